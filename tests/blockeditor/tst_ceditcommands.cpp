// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The edit commands on a document, without the window: what undo puts back (block order,
// link order, the same uuids on redo), fresh uuids on paste, refusals that leave nothing
// on the stack, and runs that merge.
#include "editorfixture.h"

#include "CEditCommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>

using namespace editortest; // NOLINT: the suite's own fixture

// Tests the edit commands by pushing them on a document's undo stack and comparing the diagram,
// written out as JSON bytes, before and after undo and redo. Each test function, and each data
// row, starts from a newly loaded sample of six blocks in two source, gain and display chains
// joined by four links. The helpers look blocks up by instance name in the current document, so
// they must run after init(). The stack owns the commands pushed on it, while the tick test drives
// commands by hand on the C++ stack. Refusals come back through an error string, and the step
// count must then stay as it was.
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
    void groupAndUngroupUndoToTheBytes_data();
    void groupAndUngroupUndoToTheBytes();
    void refusedGroupLeavesNoStep_data();
    void refusedGroupLeavesNoStep();
    void placeCompositeType();
    void localCopyNoLongerFollows();

private:
    // Searches the document's current blocks and returns null when none has the name. The pointer
    // belongs to the diagram, so look the block up again after an undo or redo that may have
    // replaced it.
    CBlock *block(const QString &name) const
    {
        for (CBlock *block : m_document->diagram()->blocks()) {
            if (block->getInstanceName() == name)
                return block;
        }
        return nullptr;
    }

    // Keeps the order of the names rather than that of the diagram, which lets a data row hand
    // blocks to a command out of order. A name that isn't found would add a null entry, so the
    // rows name only blocks of the sample.
    QList<CBlock *> blocks(const QStringList &names) const
    {
        QList<CBlock *> found;
        for (const QString &name : names)
            found << block(name);
        return found;
    }
    QByteArray bytes() const { return CDiagramFile::toJson(*m_document->diagram()); }
    // Every block's instance name and position, to see where ungrouping puts them.
    QMap<QString, QPointF> positions() const
    {
        // Keyed by instance name, so two snapshots compare equal even if ungrouping leaves the
        // blocks in another order in the diagram.
        QMap<QString, QPointF> at;
        for (CBlock *block : m_document->diagram()->blocks())
            at.insert(block->getInstanceName(),
                QPointF(block->property("__position_x").toDouble(),
                    block->property("__position_y").toDouble()));
        return at;
    }
    // Pushes the group command as a user's edit would be and returns the new instance, or null
    // with a warning when the command reports an error.
    CCompositeBlock *groupInto(const QStringList &names, const QString &type)
    {
        QString error;
        auto *command = new CGroupCommand(m_document.get(), blocks(names), type, &error);
        m_document->undoStack()->push(command);
        // The error is looked at before the command is touched again: a refused command leaves no
        // step, so the stack has already deleted it and the pointer must not be used.
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return qobject_cast<CCompositeBlock *>(command->placed().value(0));
    }

    // Holds the sample file and deletes it when the test object goes, so m_sample is usable only
    // as long as this member lives.
    QTemporaryDir m_dir;
    QString m_sample;
    // The sample file exactly as read, the baseline for undo. Comparing it with toJson() works
    // only because the sample is already in the form that the writer produces; a sample with other
    // spacing or key order would fail every such check.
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

// Runs before every row. Replacing the document also replaces its undo stack, which is why tests
// can expect step counts that start at zero.
void tst_CEditCommands::init()
{
    m_document = std::make_unique<CEditorDocument>(registry());
    QString error;
    QVERIFY2(m_document->load(m_sample, &error), qPrintable(error));
}

// The rows cover what makes restoring an order hard: a gap in the middle, gaps at both ends, and
// blocks given in another order than the diagram's. The last two rows remove a link in its own
// right, without and with a block that takes its own link along.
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
    // This local hides the helper blocks() inside the function, so the removed blocks are gathered
    // one by one with block().
    QFETCH(QStringList, blocks);
    QFETCH(int, links);
    CDiagram *diagram = m_document->diagram();
    QList<CBlock *> removed;
    for (const QString &name : qAsConst(blocks))
        removed << block(name);
    // Links that go alone, from the middle of the order of those the blocks do not take.
    QList<CLink> free;
    // A link with an end on a removed block goes with that block, so it is left out here. Removing
    // display1, for example, takes the link from gain1 and leaves three free.
    for (const CLink &link : diagram->links()) {
        bool touches = false;
        for (CBlock *b : qAsConst(removed))
            touches = touches || link.from == b->getUuid() || link.to == b->getUuid();
        if (!touches)
            free << link;
    }
    // For a link alone, four are free and mid(2, 1) picks the third; with display1 removed, three
    // are free and mid(1, 1) picks the second. With links at 0 the list is empty.
    const QList<CLink> unlinked = free.mid(free.size() / 2, links);
    // Guards the test itself: if too few links were free, the row would pass without removing what
    // it claims to.
    QCOMPARE(unlinked.size(), links);

    m_document->undoStack()->push(
        new CRemoveCommand(m_document.get(), removed, unlinked, QStringLiteral("Delete")));
    QCOMPARE(diagram->blocks().size(), 6 - blocks.size());
    for (const CLink &link : unlinked)
        QVERIFY(!diagram->links().contains(link));
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
    // The second round shows that redo leaves the command able to undo again, not only the first
    // push.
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
    // The fragment is taken while both originals are still in the diagram, so the paste has to
    // resolve clashes of uuid and instance name.
    const QJsonObject fragment = CDiagramFile::fragment(*diagram, { source, gain });
    QString error;
    auto *paste = new CPasteCommand(
        m_document.get(), fragment, QPointF(24, 48), QStringLiteral("Paste"), &error);
    m_document->undoStack()->push(paste);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<CBlock *> pasted = paste->blocks();
    QCOMPARE(pasted.size(), 2);
    // The six original blocks keep their places and the pasted ones follow at the end, in the
    // order that blocks() returns them. The loop below relies on that order to pair index 0 with
    // source1 and index 1 with gain1.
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
    // The original gain1 has two links, one from source1 and one to display1. The pasted gain must
    // have exactly one, from the pasted source and not from the original.
    QCOMPARE(diagram->linksOf(pasted.at(1)->getUuid()), QList<CLink> { inside });
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
}

void tst_CEditCommands::redoBringsBackTheSameBlocks()
{
    CDiagram *diagram = m_document->diagram();
    // The fractional position shows the rounding to whole units: 10.4 becomes 10 and 19.6 becomes
    // 20.
    auto *place = new CPlaceCommand(m_document.get(), QStringLiteral("Gain"), QPointF(10.4, 19.6));
    m_document->undoStack()->push(place);
    CBlock *placed = place->blocks().value(0);
    QVERIFY(placed);
    QCOMPARE(placed->property("__position_x").toDouble(), 10.0);
    QCOMPARE(placed->property("__position_y").toDouble(), 20.0);
    const QUuid uuid = placed->getUuid();
    const QString name = placed->getInstanceName();
    // A second step that refers to the block made by the first. After both are undone and redone,
    // it must find the block again although the placing was replayed in between.
    m_document->undoStack()->push(new CPropertyCommand(m_document.get(), placed, "gain", 3.0));
    const QByteArray edited = CDiagramFile::toJson(*diagram);
    m_document->undoStack()->undo();
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), m_bytes);
    m_document->undoStack()->redo();
    m_document->undoStack()->redo();
    // Read back through the diagram, as the last block, rather than through the earlier pointer,
    // which need not survive the undo. The same uuid is what lets later steps and links still
    // refer to the block.
    QCOMPARE(diagram->blocks().last()->getUuid(), uuid);
    QCOMPARE(diagram->blocks().last()->getInstanceName(), name);
    QCOMPARE(diagram->blocks().last()->property("gain"), QVariant(3.0));
    QCOMPARE(CDiagramFile::toJson(*diagram), edited);
}

void tst_CEditCommands::refusedPlacementLeavesNoStep()
{
    QString error;
    // push() runs the command at once, so the error is set when it returns. A count of 0
    // afterwards means that the stack dropped the command, and the document must not count as
    // modified either.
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
    // The count is compared relative to where the sample starts, so the test does not depend on
    // its being zero.
    const qint64 ticks = diagram->tickCount();
    for (int i = 0; i < 3; ++i)
        stack->push(new CTickCommand(m_document.get()));
    // The three commands merged into one step, so the single undo below takes back all three
    // ticks, both the port values and the tick count.
    QCOMPARE(stack->count(), 1);
    QCOMPARE(diagram->tickCount(), ticks + 3);
    QCOMPARE(stack->text(0), QStringLiteral("Run 3 ticks"));
    // The source gives 2.5 and the gain is 4, hence 10.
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
    // This first tick brings the loaded values to rest. Without it the next tick would still
    // change ports and the count of 0 below would not hold; the spy is made afterwards so that it
    // does not hear this tick.
    stack->push(new CTickCommand(m_document.get()));
    QSignalSpy announced(m_document.get(), &CEditorDocument::valuesChanged);

    // Kept off the undo stack on purpose: pushed, it would merge into the step before and be
    // deleted, and its own changedPorts() could not be read.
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
    // Four ports changed but only three blocks are announced: gain1 is listed once for its in-port
    // and its out-port.
    QCOMPARE(announced.at(0).at(0).value<QList<CBlock *>>(),
        (QList<CBlock *> { block(QStringLiteral("source1")), block(QStringLiteral("gain1")),
            block(QStringLiteral("display1")) }));
    // 7 times the gain of 4.
    QCOMPARE(block(QStringLiteral("display1"))->getInPortValue(0), QStringLiteral("28"));
    moved.undo();
    QCOMPARE(block(QStringLiteral("display1"))->getInPortValue(0), QStringLiteral("10"));
    QCOMPARE(announced.count(), 2);
    QCOMPARE(announced.at(1).at(0).value<QList<CBlock *>>().size(), 3);

    // A later tick that changes the same ports merges into the same records.
    QVERIFY(moved.mergeWith(&still));
    QCOMPARE(moved.changedPorts(), 4);
    // The constant was set directly on the block, not through a command, so undoing the tick does
    // not bring it back. It must be reset by hand before the bytes can match.
    block(QStringLiteral("source1"))->setProperty("value", QStringLiteral("2.5"));
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), settled);
}

// The expected ports follow from the links that cross the group's edge. For source1 with display1,
// the link to gain1 leaves and the link from gain1 enters, giving one of each; with both whole
// chains inside, nothing crosses and there are none.
void tst_CEditCommands::groupAndUngroupUndoToTheBytes_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("inPorts");
    QTest::addColumn<int>("outPorts");
    QTest::addRow("one block inside a chain") << QStringList { "gain1" } << 1 << 1;
    QTest::addRow("the end of a chain") << QStringList { "gain2", "display2" } << 1 << 0;
    QTest::addRow("the start of a chain") << QStringList { "source1", "gain1" } << 0 << 1;
    QTest::addRow("a path that leaves and comes back")
        << QStringList { "source1", "display1" } << 1 << 1;
    QTest::addRow("apart in the block order")
        << QStringList { "display2", "source1", "gain1" } << 1 << 1;
    QTest::addRow("both chains") << QStringList { "source1", "gain1", "display1", "source2",
        "gain2", "display2" } << 0
                                 << 0;
}

// Grouping and ungrouping are one step each, and undo gives back the file byte for byte;
// redo gives back what the step made, and ungrouping puts every block back where it was.
void tst_CEditCommands::groupAndUngroupUndoToTheBytes()
{
    QFETCH(QStringList, names);
    QFETCH(int, inPorts);
    QFETCH(int, outPorts);
    CDiagram *diagram = m_document->diagram();
    QUndoStack *stack = m_document->undoStack();
    const QMap<QString, QPointF> before = positions();

    CCompositeBlock *instance = groupInto(names, QStringLiteral("Part"));
    QVERIFY(instance);
    QCOMPARE(stack->count(), 1);
    // The grouped blocks leave the top level and one instance takes their place: grouping three of
    // six leaves four, grouping all six leaves one.
    QCOMPARE(diagram->blocks().size(), 6 - names.size() + 1);
    QCOMPARE(instance->typeName(), QStringLiteral("Part"));
    QCOMPARE(instance->getInPortSize(), inPorts);
    QCOMPARE(instance->getOutPortSize(), outPorts);
    QCOMPARE(CCompositeTypes::of(*diagram).types(), QStringList { QStringLiteral("Part") });
    // Undo destroys the instance; redo makes another of the same uuid.
    const QUuid uuid = instance->getUuid();
    const QByteArray grouped = bytes();
    QVERIFY(grouped.contains("\"types\""));

    stack->undo();
    QCOMPARE(bytes(), m_bytes);
    stack->redo();
    QCOMPARE(bytes(), grouped);
    stack->undo();
    stack->redo();
    QCOMPARE(bytes(), grouped);

    // Looked up by uuid because the pointer from the grouping died with the first undo.
    auto *again = qobject_cast<CCompositeBlock *>(diagram->block(uuid));
    QVERIFY(again);
    QString error;
    QStringList warnings;
    auto *ungroup = new CUngroupCommand(m_document.get(), again, &error, &warnings);
    stack->push(ungroup);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(stack->count(), 2);
    QCOMPARE(ungroup->placed().size(), names.size());
    // All four links are back between the blocks themselves, including those that had been cut at
    // the group's ports.
    QCOMPARE(diagram->links().size(), 4);
    QCOMPARE(positions(), before);
    // Kept as a result of its own rather than compared with the sample's bytes: after ungrouping,
    // the test asks for the same names, positions and number of links, and only undoing both steps
    // must give the original file.
    const QByteArray ungrouped = bytes();
    stack->undo();
    QCOMPARE(bytes(), grouped);
    stack->redo();
    QCOMPARE(bytes(), ungrouped);
    stack->undo();
    stack->undo();
    QCOMPARE(bytes(), m_bytes);
}

// One row for each refusal: a type name already used by the registry, an empty type name, and an
// empty selection. Each reason is a fragment of the message, so the wording around it may change.
void tst_CEditCommands::refusedGroupLeavesNoStep_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("reason");
    QTest::addRow("a plug-in's type name")
        << QStringList { "gain1" } << QStringLiteral("Gain") << QStringLiteral("taken");
    QTest::addRow("no name") << QStringList { "gain1" } << QString() << QStringLiteral("empty");
    QTest::addRow("nothing selected")
        << QStringList() << QStringLiteral("Part") << QStringLiteral("no blocks");
}

void tst_CEditCommands::refusedGroupLeavesNoStep()
{
    QFETCH(QStringList, names);
    QFETCH(QString, type);
    QFETCH(QString, reason);
    QString error;
    m_document->undoStack()->push(new CGroupCommand(m_document.get(), blocks(names), type, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 0);
    QCOMPARE(bytes(), m_bytes);
}

// The palette places the diagram's own types and the registry's folders' alike.
void tst_CEditCommands::placeCompositeType()
{
    // Grouping first defines the type Scale in the diagram; its instance takes the name scale1,
    // which is why the one placed below becomes scale2.
    QVERIFY(groupInto({ QStringLiteral("gain1") }, QStringLiteral("Scale")));
    const QByteArray grouped = bytes();
    QString error;
    auto *place = new CPlaceCompositeCommand(
        m_document.get(), QStringLiteral("Scale"), QPointF(100.4, 300.6), &error);
    m_document->undoStack()->push(place);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto *instance = qobject_cast<CCompositeBlock *>(place->blocks().value(0));
    QVERIFY(instance);
    QCOMPARE(instance->getInstanceName(), QStringLiteral("scale2"));
    QCOMPARE(instance->property("__position_x").toDouble(), 100.0);
    QCOMPARE(instance->property("__position_y").toDouble(), 301.0);
    QCOMPARE(m_document->undoStack()->count(), 2);
    const QByteArray placed = bytes();
    m_document->undoStack()->undo();
    QCOMPARE(bytes(), grouped);
    m_document->undoStack()->redo();
    QCOMPARE(bytes(), placed);

    m_document->undoStack()->push(
        new CPlaceCompositeCommand(m_document.get(), QStringLiteral("Nowhere"), QPointF(), &error));
    // The refused placement leaves the two steps before it, the grouping and the first placing,
    // untouched.
    QVERIFY2(error.contains(QLatin1String("Nowhere")), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 2);
}

// A local copy of a type keeps what the type was when it was made: a changed type
// changes its other instances, not this one.
void tst_CEditCommands::localCopyNoLongerFollows()
{
    CCompositeBlock *first = groupInto({ QStringLiteral("gain1") }, QStringLiteral("Scale"));
    QVERIFY(first);
    QString error;
    auto *place = new CPlaceCompositeCommand(
        m_document.get(), QStringLiteral("Scale"), QPointF(0, 300), &error);
    m_document->undoStack()->push(place);
    CBlock *second = place->blocks().value(0);
    QVERIFY(second);
    // The uuids are kept because they outlast the instances: undo and redo may replace the
    // objects, and the reloaded diagram at the end has objects of its own under the same uuids.
    const QUuid firstUuid = first->getUuid();
    const QUuid secondUuid = second->getUuid();
    const QList<CLink> links = m_document->diagram()->linksOf(firstUuid);
    const QByteArray before = bytes();

    auto *local = new CMakeLocalCommand(m_document.get(),
        qobject_cast<CCompositeBlock *>(m_document->diagram()->block(firstUuid)), &error);
    m_document->undoStack()->push(local);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 3);
    auto *copy = qobject_cast<CCompositeBlock *>(local->placed().value(0));
    QVERIFY(copy);
    // The copy takes over the uuid and name of the instance it replaces, so the links, which refer
    // to blocks by uuid, stay as they were. Only its type is new.
    QCOMPARE(copy->getUuid(), firstUuid);
    QCOMPARE(copy->getInstanceName(), QStringLiteral("scale1"));
    QCOMPARE(copy->typeName(), QStringLiteral("Scale_local1"));
    QCOMPARE(m_document->diagram()->linksOf(firstUuid), links);
    QCOMPARE(CCompositeTypes::of(*m_document->diagram()).types(),
        QStringList({ QStringLiteral("Scale"), QStringLiteral("Scale_local1") }));
    const QByteArray after = bytes();
    m_document->undoStack()->undo();
    QCOMPARE(bytes(), before);
    m_document->undoStack()->redo();
    QCOMPARE(bytes(), after);

    // The type Scale changed in the file: its gain doubles.
    QJsonObject top = QJsonDocument::fromJson(after).object();
    QJsonObject types = top.value(QLatin1String("types")).toObject();
    QJsonObject scale = types.value(QLatin1String("Scale")).toObject();
    QJsonArray inner = scale.value(QLatin1String("blocks")).toArray();
    for (int i = 0; i < inner.size(); ++i) {
        QJsonObject record = inner.at(i).toObject();
        if (record.value(QLatin1String("type")).toString() != QLatin1String("Gain"))
            continue;
        QJsonObject properties = record.value(QLatin1String("properties")).toObject();
        properties.insert(QLatin1String("gain"), 8);
        record.insert(QLatin1String("properties"), properties);
        inner.replace(i, record);
    }
    scale.insert(QLatin1String("blocks"), inner);
    types.insert(QLatin1String("Scale"), scale);
    top.insert(QLatin1String("types"), types);
    // A separate diagram, so the edited type is read as from a changed file and the document with
    // its undo stack is left alone.
    CDiagram changed;
    QVERIFY2(CDiagramFile::fromJson(QJsonDocument(top).toJson(), changed, registry(), &error),
        qPrintable(error));
    CBlock *follows = changed.block(secondUuid);
    CBlock *kept = changed.block(firstUuid);
    QVERIFY(follows && kept);
    // The second instance was placed without links, so its input is set by hand. With an input of
    // 1 the output is the gain itself: 8 if it follows the type, 4 if it does not.
    follows->setInPortValue(0, QStringLiteral("1"));
    changed.tick();
    QCOMPARE(follows->getOutPortValue(0), QStringLiteral("8"));
    // The copy keeps the gain of 4 it had; its input comes from source1.
    CBlock *source = nullptr;
    // The helper block() searches the document, not this reloaded diagram, so the source is found
    // here by its own loop.
    for (CBlock *block : changed.blocks())
        source = block->getInstanceName() == QLatin1String("source1") ? block : source;
    QVERIFY(source);
    // With the source at 2.5 this expects 10; a copy that still followed Scale would give 20.
    QCOMPARE(kept->getOutPortValue(0), QString::number(source->getOutPortValue(0).toDouble() * 4));
}

QTEST_MAIN(tst_CEditCommands)
#include "tst_ceditcommands.moc"
