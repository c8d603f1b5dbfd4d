// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The property panel: captions from propertyShowName(), an editor that fits each value,
// edits through the panel's own keys becoming one command each, and what stays read-only.
#include "editorfixture.h"

#include "CPropertyModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>

using namespace editortest; // NOLINT: the suite's own fixture

namespace {

// Properties of every type the default editors know, declared and dynamic.
class CSettingsBlock : public CBlock {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER m_count)
    Q_PROPERTY(bool enabled MEMBER m_enabled)
    Q_PROPERTY(double ratio MEMBER m_ratio)
    Q_PROPERTY(QString unit MEMBER m_unit)
    Q_PROPERTY(QString computed READ computed)

public:
    // Sets up the one in-port, at index 0, and the one dynamic property that the tests rely on.
    // Each adds rows to the panel, so a change here also changes the list expected in rows().
    CSettingsBlock()
    {
        addInPort(CPort(this, QStringLiteral("level"), PortDataFloat));
        // No property of this name is declared, so Qt creates a dynamic one that takes its type
        // from the value.
        setProperty("note", QStringLiteral("free text"));
    }
    // Gives a block with the default values; the current ones are not carried over.
    CBlock *newBlock() const override { return new CSettingsBlock; }
    void execute() override { }
    // Only ratio gets a caption that differs from its name, which shows whether the panel asks for
    // captions. The tests must look its row up as "Mixing ratio".
    QString propertyShowName(QString property) override
    {
        return property == QLatin1String("ratio") ? QStringLiteral("Mixing ratio") : property;
    }
    // Has no setter, so its row is read-only. It follows from two other properties: 3 * 0.5 gives
    // 1.5, and after ratio is set to 2.25 it gives 6.75.
    QString computed() const { return QStringLiteral("%1").arg(m_count * m_ratio); }

    // The tests compare against these defaults after undoing. The properties have no NOTIFY
    // signal, so writing a member directly tells nobody.
    int m_count = 3;
    bool m_enabled = true;
    double m_ratio = 0.5;
    QString m_unit = QStringLiteral("l/s");
};

} // namespace

// Each test starts with a new window whose only block is a selected CSettingsBlock. The tests edit
// through the table's keys or through setData() and then compare three places: the block or
// diagram, the text in the panel, and the undo stack. Rows are found by caption and not by number,
// because links, show names and the selection add, drop and rename them.
class tst_CPropertyModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void rows();
    void editorFitsTheType_data();
    void editorFitsTheType();
    void editThroughThePanel();
    void followsTheSelection();
    void unlinkedInPortValues();
    void nodeRow();
    void severalBlocksShareTheNodeRow();
    void readOnlyRefusesEveryEdit();

private:
    // Gives -1 when no row has the caption, which the tests use to check that a row has gone.
    int row(const QString &caption) const { return m_window->propertyModel()->rowOf(caption); }
    // Makes a new index at each call. An index kept across an edit could point at another row once
    // the rows have changed.
    QModelIndex value(const QString &caption) const
    {
        return m_window->propertyModel()->index(row(caption), CPropertyModel::ValueColumn);
    }

    // Owns the window, and with it the document, model and view that the tests reach through it.
    std::unique_ptr<CMainWindow> m_window;
    // Set anew by init() and not deleted here. Once a test has removed the block from the diagram,
    // it must not use this pointer again.
    CSettingsBlock *m_block = nullptr;
};

void tst_CPropertyModel::initTestCase()
{
    isolateSettings();
}

// Runs before every test function and every data row; a check that fails here keeps that test from
// running. The block is added to the diagram directly and not by a command, so the undo stack
// starts empty and tests can count steps from zero.
void tst_CPropertyModel::init()
{
    m_window = openWindow();
    QVERIFY(m_window);
    m_block = new CSettingsBlock;
    m_block->setInstanceName(QStringLiteral("mixer1"));
    // The type name is passed by hand, since this class is made here and not by the registry. It
    // is the text the Type row shows.
    QVERIFY(m_window->document()->diagram()->addBlock(m_block, QStringLiteral("Settings")));
    // The panel follows the scene's selection, so selecting the block is what fills the model.
    m_window->scene()->selectBlocks({ m_block });
    QCOMPARE(m_window->propertyModel()->block(), m_block);
}

void tst_CPropertyModel::cleanup()
{
    // Qt Test calls this after a failed test too, so no block, selection or undo step reaches the
    // next one.
    m_window.reset();
}

void tst_CPropertyModel::rows()
{
    CPropertyModel *model = m_window->propertyModel();
    QStringList captions;
    for (int i = 0; i < model->rowCount(); ++i)
        captions << model->index(i, CPropertyModel::CaptionColumn).data().toString();
    // The order is part of the check: the rows common to blocks, the declared properties in order
    // of declaration, the dynamic one, and the port's value and show name.
    QCOMPARE(captions,
        (QStringList { "Type", "Instance", "Show name", "Node", "count", "enabled", "Mixing ratio",
            "unit", "computed", "note", "Value of level", "In-port level" }));
    QCOMPARE(value(QStringLiteral("Type")).data().toString(), QStringLiteral("Settings"));
    QCOMPARE(value(QStringLiteral("Instance")).data().toString(), QStringLiteral("mixer1"));
    // The edit role carries the typed value, here a double, where the other rows are compared as
    // display text.
    QCOMPARE(value(QStringLiteral("Mixing ratio")).data(Qt::EditRole), QVariant(0.5));
    QCOMPARE(value(QStringLiteral("In-port level")).data().toString(), QStringLiteral("level"));
    // These three and the nine below make up all twelve rows, so each row's editable flag is
    // checked one way or the other.
    for (const char *readOnly : { "Type", "Instance", "computed" })
        QVERIFY(!(value(QLatin1String(readOnly)).flags() & Qt::ItemIsEditable));
    for (const char *editable : { "Show name", "Node", "count", "enabled", "Mixing ratio", "unit",
             "note", "Value of level", "In-port level" })
        QVERIFY(value(QLatin1String(editable)).flags() & Qt::ItemIsEditable);
}

void tst_CPropertyModel::editorFitsTheType_data()
{
    // Editors are named by class and compared through the meta-object, so the table needs only
    // strings.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("editorClass");
    QTest::addRow("int") << "count"
                         << "QSpinBox";
    QTest::addRow("double") << "Mixing ratio"
                            << "QDoubleSpinBox";
    QTest::addRow("bool") << "enabled"
                          << "QComboBox";
    QTest::addRow("string") << "unit"
                            << "QLineEdit";
    // A dynamic property has no declared type, so the editor has to be chosen by the type of its
    // value.
    QTest::addRow("dynamic string") << "note"
                                    << "QLineEdit";
    QTest::addRow("node") << "Node"
                          << "QComboBox";
}

void tst_CPropertyModel::editorFitsTheType()
{
    QFETCH(QString, caption);
    QFETCH(QString, editorClass);
    QTableView *table = m_window->propertyView();
    table->setFocus();
    // F2 opens the editor on the current cell, so the cell is set first. The open editor takes the
    // focus, which is how it is found below.
    table->setCurrentIndex(value(caption));
    QTest::keyClick(table, Qt::Key_F2);
    QWidget *editor = QApplication::focusWidget();
    QVERIFY(editor);
    // A spin box's focus is on its line edit.
    if (qobject_cast<QLineEdit *>(editor)
        && qobject_cast<QAbstractSpinBox *>(editor->parentWidget()))
        editor = editor->parentWidget();
    // inherits() accepts subclasses as well, since a delegate may create its own kind of combo box
    // or line edit.
    QVERIFY2(
        editor->inherits(editorClass.toLatin1().constData()), editor->metaObject()->className());
}

void tst_CPropertyModel::editThroughThePanel()
{
    QTableView *table = m_window->propertyView();
    QUndoStack *stack = m_window->document()->undoStack();
    table->setFocus();
    table->setCurrentIndex(value(QStringLiteral("Mixing ratio")));
    QTest::keyClick(table, Qt::Key_F2);
    // Only an open editor exists as a child of the table, so finding a double spin box also shows
    // that F2 worked.
    auto *spin = table->findChild<QDoubleSpinBox *>();
    QVERIFY(spin);
    // Without selecting the old text, the typed digits would be added to it instead of replacing
    // it.
    QTest::keySequence(spin, QKeySequence::SelectAll);
    QTest::keyClicks(spin, QStringLiteral("2.25"));
    QTest::keyClick(spin, Qt::Key_Return);
    // The delegate commits once the key has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(m_block->m_ratio, 2.25, patience);
    QCOMPARE(stack->count(), 1);
    // The step is named by the caption of the row, not by the property's name ratio.
    QCOMPARE(stack->text(0), QStringLiteral("Set Mixing ratio of mixer1"));
    // 3 * 2.25. The row of a value that was not edited itself must show the new result too.
    QCOMPARE(value(QStringLiteral("computed")).data().toString(), QStringLiteral("6.75"));

    // A port's show name, then the dynamic property; each a step of its own.
    table->setCurrentIndex(value(QStringLiteral("In-port level")));
    QTest::keyClick(table, Qt::Key_F2);
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::SelectAll);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tank level"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(m_block->getInPortShowName(QStringLiteral("level")),
        QStringLiteral("tank level"), patience);
    // From here on the model is called directly, which leaves out the editor but takes the same
    // path to the undo stack.
    QCOMPARE(m_window->propertyModel()->setData(
                 value(QStringLiteral("note")), QStringLiteral("checked")),
        true);
    QCOMPARE(m_block->property("note"), QVariant(QStringLiteral("checked")));
    // A value of another type is stored in the property's own type.
    QVERIFY(
        m_window->propertyModel()->setData(value(QStringLiteral("count")), QStringLiteral("7")));
    QCOMPARE(m_block->m_count, 7);
    // This text cannot become an int, so the edit is refused and leaves neither a value nor a
    // step.
    QVERIFY(!m_window->propertyModel()->setData(
        value(QStringLiteral("count")), QStringLiteral("seven")));
    // Ratio, show name, note and count make four; the refused edit adds none.
    QCOMPARE(stack->count(), 4);

    // Undoes everything, so the checks below compare with the values the block was built with.
    while (stack->canUndo())
        stack->undo();
    QCOMPARE(m_block->m_ratio, 0.5);
    QCOMPARE(m_block->m_count, 3);
    QCOMPARE(m_block->getInPortShowName(QStringLiteral("level")), QStringLiteral("level"));
    QCOMPARE(m_block->property("note"), QVariant(QStringLiteral("free text")));
    QCOMPARE(value(QStringLiteral("Mixing ratio")).data(Qt::EditRole), QVariant(0.5));
}

void tst_CPropertyModel::followsTheSelection()
{
    CPropertyModel *model = m_window->propertyModel();
    // With nothing selected the panel has no rows at all, not a set of empty ones.
    m_window->scene()->clearSelection();
    QCOMPARE(model->rowCount(), 0);
    m_window->scene()->selectBlocks({ m_block });
    QVERIFY(model->rowCount() > 0);
    // The block goes, and the panel lets go of it.
    QVERIFY(m_window->document()->diagram()->removeBlock(m_block->getUuid()));
    QCOMPARE(model->rowCount(), 0);
    // The model must drop its pointer along with the rows, as the block is no longer part of the
    // diagram.
    QCOMPARE(model->block(), nullptr);
}

// An in-port that no link drives keeps the value a person gives it, under its show name,
// one step of the history each, and the file keeps it; a linked in-port has no such row.
void tst_CPropertyModel::unlinkedInPortValues()
{
    CPropertyModel *model = m_window->propertyModel();
    QUndoStack *stack = m_window->document()->undoStack();
    // Remembers whatever the port holds before an edit, so the end of the test can compare with it
    // without assuming a value. The panel shows it as an empty text.
    const QString unset = m_block->getInPortValue(0);
    QCOMPARE(value(QStringLiteral("Value of level")).data().toString(), QString());

    QVERIFY(model->setData(value(QStringLiteral("Value of level")), QStringLiteral("4.5")));
    QCOMPARE(m_block->getInPortValue(0), QStringLiteral("4.5"));
    QCOMPARE(stack->count(), 1);
    // The step names the port itself, without the "Value of" that the caption has.
    QCOMPARE(stack->text(0), QStringLiteral("Set level of mixer1"));
    QCOMPARE(value(QStringLiteral("Value of level")).data().toString(), QStringLiteral("4.5"));
    // A tick leaves it, as no link writes it.
    m_window->step();
    QCOMPARE(m_block->getInPortValue(0), QStringLiteral("4.5"));

    // The row follows the port's show name.
    m_block->setInPortShowName(QStringLiteral("level"), QStringLiteral("tank level"));
    QVERIFY(row(QStringLiteral("Value of tank level")) >= 0);
    QCOMPARE(row(QStringLiteral("Value of level")), -1);

    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("kept.json"));
    QString error;
    QVERIFY2(m_window->document()->save(fileName, &error), qPrintable(error));
    // Reads the JSON itself instead of loading the diagram again, so the check is on what the file
    // holds.
    const QJsonArray blocks = QJsonDocument::fromJson(readFile(fileName))
                                  .object()
                                  .value(QLatin1String("blocks"))
                                  .toArray();
    // Only the settings block has been placed so far, so entry 0 is that block and its first
    // in-port is level.
    QCOMPARE(blocks.size(), 1);
    const QJsonObject port
        = blocks.at(0).toObject().value(QLatin1String("in")).toArray().at(0).toObject();
    QCOMPARE(port.value(QLatin1String("value")).toString(), QStringLiteral("4.5"));

    // Linked, the port takes its driver's value, and the row goes; unlinked, it is back.
    CBlock *source = m_window->placeBlock(QStringLiteral("Constant"), QPointF(-300, 0), false);
    QVERIFY(source);
    // Selects the settings block again, so that the panel shows it whatever placing the source did
    // to the selection.
    m_window->scene()->selectBlocks({ m_block });
    // Links go by the port's name, which is still level although it is shown as "tank level".
    const CLink link { source->getUuid(), source->getOutPortName(0), m_block->getUuid(),
        QStringLiteral("level") };
    QVERIFY(m_window->document()->diagram()->link(link));
    // Only the row of the value goes. The row of the show name stays, as a linked port can still
    // be renamed.
    QCOMPARE(row(QStringLiteral("Value of tank level")), -1);
    QVERIFY(row(QStringLiteral("In-port level")) >= 0);
    QVERIFY(m_window->document()->diagram()->unlink(link));
    QVERIFY(row(QStringLiteral("Value of tank level")) >= 0);

    // Linking was done on the diagram and made no step; the steps undone here are the value and
    // the placed Constant.
    while (stack->canUndo())
        stack->undo();
    QCOMPARE(m_block->getInPortValue(0), unset);
}

// The Node row names the node that runs the block, offers the diagram's nodes and takes a
// new one, each edit one step of the history; a name no node may have is refused, saying why.
void tst_CPropertyModel::nodeRow()
{
    CPropertyModel *model = m_window->propertyModel();
    QUndoStack *stack = m_window->document()->undoStack();
    CDiagram *diagram = m_window->document()->diagram();
    QCOMPARE(value(QStringLiteral("Node")).data().toString(), CDiagram::defaultNode());

    // Through the panel's editor: the diagram's nodes are offered, and a new name is taken.
    CBlock *other = m_window->placeBlock(QStringLiteral("Constant"), QPointF(-300, 0), false);
    QVERIFY(other);
    // Set on the diagram itself, so it makes no step. It gives the combo box a second node to
    // offer.
    QVERIFY(diagram->setNode(other, QStringLiteral("plant")));
    m_window->scene()->selectBlocks({ m_block });
    QTableView *table = m_window->propertyView();
    table->setFocus();
    table->setCurrentIndex(value(QStringLiteral("Node")));
    QTest::keyClick(table, Qt::Key_F2);
    auto *combo = table->findChild<QComboBox *>();
    QVERIFY(combo);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    // The list holds the nodes in use, the default one from the settings block and "plant" from
    // the Constant.
    QCOMPARE(offered, (QStringList { "default", "plant" }));
    QCOMPARE(combo->currentText(), QStringLiteral("default"));
    // The combo box is editable, and its text is changed through its line edit. "controller" is
    // not among the offered names, so this checks that a new one is accepted.
    QTest::keySequence(combo->lineEdit(), QKeySequence::SelectAll);
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("controller"));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(diagram->node(m_block), QStringLiteral("controller"), patience);
    // Two steps: placing the Constant and this edit. The newest therefore has index 1.
    QCOMPARE(stack->count(), 2);
    QCOMPARE(stack->text(1), QStringLiteral("Run mixer1 on node controller"));
    QCOMPARE(value(QStringLiteral("Node")).data().toString(), QStringLiteral("controller"));

    // The same name again is no step; an empty one is the default node.
    QVERIFY(model->setData(value(QStringLiteral("Node")), QStringLiteral("controller")));
    QCOMPARE(stack->count(), 2);
    QVERIFY(model->setData(value(QStringLiteral("Node")), QString()));
    QCOMPARE(diagram->node(m_block), CDiagram::defaultNode());
    QCOMPARE(stack->count(), 3);

    // The spy starts after the accepted edits, so it counts only the refusal that follows.
    QSignalSpy refused(model, &CPropertyModel::editRefused);
    QVERIFY(!model->setData(value(QStringLiteral("Node")), QStringLiteral("plant/2")));
    QCOMPARE(refused.count(), 1);
    // The message must repeat the refused name, so that a person can see which entry it is about.
    QVERIFY(refused.at(0).at(0).toString().contains(QLatin1String("plant/2")));
    QCOMPARE(stack->count(), 3);
    QCOMPARE(diagram->node(m_block), CDiagram::defaultNode());

    // Takes back the empty name first, which returns to "controller"; the second undo returns to
    // the default. The step that placed the Constant stays on the stack.
    stack->undo();
    QCOMPARE(diagram->node(m_block), QStringLiteral("controller"));
    QCOMPARE(value(QStringLiteral("Node")).data().toString(), QStringLiteral("controller"));
    stack->undo();
    QCOMPARE(diagram->node(m_block), CDiagram::defaultNode());
}

// Several blocks selected: the panel shows what they share, their node, and sets it for
// all of them as one step.
void tst_CPropertyModel::severalBlocksShareTheNodeRow()
{
    CPropertyModel *model = m_window->propertyModel();
    QUndoStack *stack = m_window->document()->undoStack();
    CDiagram *diagram = m_window->document()->diagram();
    // Placing these two adds steps of its own, so the count is read afterwards and the test
    // compares with steps + 1.
    CBlock *a = m_window->placeBlock(QStringLiteral("Constant"), QPointF(-300, 0), false);
    CBlock *b = m_window->placeBlock(QStringLiteral("Gain"), QPointF(-300, 200), false);
    QVERIFY(a && b);
    QVERIFY(diagram->setNode(a, QStringLiteral("plant")));
    const int steps = stack->count();
    // The three start on different nodes: m_block and b on the default one, a on "plant".
    m_window->scene()->selectBlocks({ m_block, a, b });
    QCOMPARE(model->blocks().size(), 3);
    // Only two rows remain, Blocks and Node; the properties of the single blocks are not shown.
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(value(QStringLiteral("Blocks")).data().toString(), QStringLiteral("3 selected"));
    QVERIFY(!(value(QStringLiteral("Blocks")).flags() & Qt::ItemIsEditable));
    QVERIFY(value(QStringLiteral("Node")).flags() & Qt::ItemIsEditable);
    // They differ, so no node is shown.
    QCOMPARE(value(QStringLiteral("Node")).data().toString(), QString());
    QVERIFY(m_window->propertyView()->isVisibleTo(m_window.get()));

    QVERIFY(model->setData(value(QStringLiteral("Node")), QStringLiteral("controller")));
    // One step for three blocks, so a person undoes the whole edit at once.
    QCOMPARE(stack->count(), steps + 1);
    for (CBlock *block : QList<CBlock *> { m_block, a, b })
        QCOMPARE(diagram->node(block), QStringLiteral("controller"));
    QCOMPARE(value(QStringLiteral("Node")).data().toString(), QStringLiteral("controller"));
    // The single undo must give each block its own former node back, "plant" for a and the default
    // for the others, not one node for all.
    stack->undo();
    QCOMPARE(diagram->node(a), QStringLiteral("plant"));
    QCOMPARE(diagram->node(b), CDiagram::defaultNode());
    QCOMPARE(diagram->node(m_block), CDiagram::defaultNode());

    // One of them goes: the panel shows the two left.
    QVERIFY(diagram->removeBlock(b->getUuid()));
    QCOMPARE(model->blocks().size(), 2);
    QCOMPARE(value(QStringLiteral("Blocks")).data().toString(), QStringLiteral("2 selected"));
}

void tst_CPropertyModel::readOnlyRefusesEveryEdit()
{
    CPropertyModel *model = m_window->propertyModel();
    QUndoStack *stack = m_window->document()->undoStack();
    model->setReadOnly(true);
    // Covers every row, including the nine that rows() finds editable for the same block.
    for (int i = 0; i < model->rowCount(); ++i)
        QVERIFY(!(model->index(i, CPropertyModel::ValueColumn).flags() & Qt::ItemIsEditable));
    // Calling setData() directly passes by the flags that keep a view from opening an editor, so
    // the model has to refuse by itself, for a property as for the node.
    QVERIFY(!model->setData(value(QStringLiteral("count")), 9));
    QVERIFY(!model->setData(value(QStringLiteral("Node")), QStringLiteral("plant")));
    QCOMPARE(m_block->m_count, 3);
    QCOMPARE(stack->count(), 0);
    // Turning it off must make the same model editable again, without a new selection.
    model->setReadOnly(false);
    QVERIFY(model->setData(value(QStringLiteral("count")), 9));
    QCOMPARE(m_block->m_count, 9);
}

QTEST_MAIN(tst_CPropertyModel)
#include "tst_cpropertymodel.moc"
