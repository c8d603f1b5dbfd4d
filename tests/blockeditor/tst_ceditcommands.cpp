// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The edit commands on a document, without the window: what undo puts back (block order,
// link order, the same uuids on redo), fresh uuids on paste, refusals that leave nothing
// on the stack, and runs that merge.
#include "editorfixture.h"

#include "CEditCommands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace editortest; // NOLINT: the suite's own fixture

class tst_CEditCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void removeAndUndo_data();
    void removeAndUndo();
    void pasteMakesFreshBlocks();
    void redoBringsBackTheSameBlocks();
    void refusedPlacementLeavesNoStep();
    void ticksMergeAndUndoTheirValues();
    void tickRecordsOnlyWhatChanged();

private:
    CBlock *block(const QString &name) const
    {
        for (CBlock *block : m_document->diagram()->blocks()) {
            if (block->getInstanceName() == name)
                return block;
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
    QString m_sample;
    QByteArray m_bytes;
    std::unique_ptr<CEditorDocument> m_document;
};

void tst_CEditCommands::initTestCase()
{
    // For the spy on the document's announcements.
    qRegisterMetaType<QList<CBlock *>>();
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
    m_bytes = readFile(m_sample);
}

void tst_CEditCommands::init()
{
    m_document = std::make_unique<CEditorDocument>(registry());
    QString error;
    QVERIFY2(m_document->load(m_sample, &error), qPrintable(error));
}

void tst_CEditCommands::removeAndUndo_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<int>("links"); // how many links go alone
    QTest::addRow("the middle block") << QStringList { "gain1" } << 0;
    QTest::addRow("the first and the last") << QStringList { "source1", "display2" } << 0;
    QTest::addRow("blocks out of order") << QStringList { "gain2", "source1", "display1" } << 0;
    QTest::addRow("a link alone") << QStringList() << 1;
    QTest::addRow("a block and another link") << QStringList { "display1" } << 1;
}

// Undo puts every block back at its place in the block order and every link at its place
// in the link order, so the file's bytes come back.
void tst_CEditCommands::removeAndUndo()
{
    QFETCH(QStringList, blocks);
    QFETCH(int, links);
    CDiagram *diagram = m_document->diagram();
    QList<CBlock *> removed;
    for (const QString &name : qAsConst(blocks))
        removed << block(name);
    // Links that go alone, from the middle of the order of those the blocks do not take.
    QList<CLink> free;
    for (const CLink &link : diagram->links()) {
        bool touches = false;
        for (CBlock *b : qAsConst(removed))
            touches = touches || link.from == b->getUuid() || link.to == b->getUuid();
        if (!touches)
            free << link;
    }
    const QList<CLink> unlinked = free.mid(free.size() / 2, links);
    QCOMPARE(unlinked.size(), links);

    m_document->undoStack()->push(
        new CRemoveCommand(m_document.get(), removed, unlinked, QStringLiteral("Delete")));
    QCOMPARE(diagram->blocks().size(), 6 - blocks.size());
    for (const CLink &link : unlinked)
        QVERIFY(!diagram->links().contains(link));
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
    m_document->undoStack()->redo();
    QCOMPARE(diagram->blocks().size(), 6 - blocks.size());
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
}

void tst_CEditCommands::pasteMakesFreshBlocks()
{
    CDiagram *diagram = m_document->diagram();
    CBlock *source = block(QStringLiteral("source1"));
    CBlock *gain = block(QStringLiteral("gain1"));
    const QJsonObject fragment = CDiagramFile::fragment(*diagram, { source, gain });
    QString error;
    auto *paste = new CPasteCommand(
        m_document.get(), fragment, QPointF(24, 48), QStringLiteral("Paste"), &error);
    m_document->undoStack()->push(paste);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<CBlock *> pasted = paste->blocks();
    QCOMPARE(pasted.size(), 2);
    QCOMPARE(diagram->blocks().mid(6), pasted);
    QCOMPARE(m_document->undoStack()->text(0), QStringLiteral("Paste 2 blocks"));
    for (int i = 0; i < 2; ++i) {
        CBlock *original = i == 0 ? source : gain;
        QVERIFY(pasted.at(i)->getUuid() != original->getUuid());
        QVERIFY(pasted.at(i)->getInstanceName() != original->getInstanceName());
        QCOMPARE(pasted.at(i)->property("__position_x").toDouble(),
            original->property("__position_x").toDouble() + 24);
        QCOMPARE(pasted.at(i)->property("__position_y").toDouble(),
            original->property("__position_y").toDouble() + 48);
    }
    // The link between the two came along; the one to the display, outside, did not.
    const CLink inside { pasted.at(0)->getUuid(), QStringLiteral("out"), pasted.at(1)->getUuid(),
        QStringLiteral("in") };
    QCOMPARE(diagram->linksOf(pasted.at(1)->getUuid()), QList<CLink> { inside });
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
}

void tst_CEditCommands::redoBringsBackTheSameBlocks()
{
    CDiagram *diagram = m_document->diagram();
    auto *place = new CPlaceCommand(m_document.get(), QStringLiteral("Gain"), QPointF(10.4, 19.6));
    m_document->undoStack()->push(place);
    CBlock *placed = place->blocks().value(0);
    QVERIFY(placed);
    QCOMPARE(placed->property("__position_x").toDouble(), 10.0);
    QCOMPARE(placed->property("__position_y").toDouble(), 20.0);
    const QUuid uuid = placed->getUuid();
    const QString name = placed->getInstanceName();
    m_document->undoStack()->push(new CPropertyCommand(m_document.get(), placed, "gain", 3.0));
    const QByteArray edited = CDiagramFile::toJson(*diagram);
    m_document->undoStack()->undo();
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
    m_document->undoStack()->redo();
    m_document->undoStack()->redo();
    QCOMPARE(diagram->blocks().last()->getUuid(), uuid);
    QCOMPARE(diagram->blocks().last()->getInstanceName(), name);
    QCOMPARE(diagram->blocks().last()->property("gain"), QVariant(3.0));
    QCOMPARE(CDiagramFile::toJson(*diagram), edited);
}

void tst_CEditCommands::refusedPlacementLeavesNoStep()
{
    QString error;
    m_document->undoStack()->push(
        new CPlaceCommand(m_document.get(), QStringLiteral("Valve"), QPointF(), &error));
    QVERIFY2(error.contains(QLatin1String("Valve")), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 0);
    QVERIFY(!m_document->isModified());
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), m_bytes);
}

void tst_CEditCommands::ticksMergeAndUndoTheirValues()
{
    CBlock *display = block(QStringLiteral("display1"));
    const QString before = display->getInPortValue(0);
    QUndoStack *stack = m_document->undoStack();
    CDiagram *diagram = m_document->diagram();
    const qint64 ticks = diagram->tickCount();
    for (int i = 0; i < 3; ++i)
        stack->push(new CTickCommand(m_document.get()));
    QCOMPARE(stack->count(), 1);
    QCOMPARE(diagram->tickCount(), ticks + 3);
    QCOMPARE(stack->text(0), QStringLiteral("Run 3 ticks"));
    QCOMPARE(display->getInPortValue(0), QStringLiteral("10"));
    const QByteArray ran = CDiagramFile::toJson(*m_document->diagram());
    stack->undo();
    QCOMPARE(display->getInPortValue(0), before);
    QCOMPARE(diagram->tickCount(), ticks);
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), m_bytes);
    stack->redo();
    QCOMPARE(diagram->tickCount(), ticks + 3);
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), ran);
}

// A tick keeps, and announces, the ports whose values it changed and nothing else, so
// that a run on a large diagram costs what changes.
void tst_CEditCommands::tickRecordsOnlyWhatChanged()
{
    QUndoStack *stack = m_document->undoStack();
    stack->push(new CTickCommand(m_document.get()));
    QSignalSpy announced(m_document.get(), &CEditorDocument::valuesChanged);

    CTickCommand still(m_document.get());
    still.redo();
    // The values as they settled, at the tick count that the ticks below undo back to.
    const QByteArray settled = CDiagramFile::toJson(*m_document->diagram());
    QCOMPARE(still.changedPorts(), 0);
    QVERIFY(announced.isEmpty());

    // A new constant changes its out-port, the gain's in and out, and the display's in.
    block(QStringLiteral("source1"))->setProperty("value", QStringLiteral("7"));
    CTickCommand moved(m_document.get());
    moved.redo();
    QCOMPARE(moved.changedPorts(), 4);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).value<QList<CBlock *>>(),
        (QList<CBlock *> { block(QStringLiteral("source1")), block(QStringLiteral("gain1")),
            block(QStringLiteral("display1")) }));
    QCOMPARE(block(QStringLiteral("display1"))->getInPortValue(0), QStringLiteral("28"));
    moved.undo();
    QCOMPARE(block(QStringLiteral("display1"))->getInPortValue(0), QStringLiteral("10"));
    QCOMPARE(announced.count(), 2);
    QCOMPARE(announced.at(1).at(0).value<QList<CBlock *>>().size(), 3);

    // A later tick that changes the same ports merges into the same records.
    QVERIFY(moved.mergeWith(&still));
    QCOMPARE(moved.changedPorts(), 4);
    block(QStringLiteral("source1"))->setProperty("value", QStringLiteral("2.5"));
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), settled);
}

QTEST_MAIN(tst_CEditCommands)
#include "tst_ceditcommands.moc"
