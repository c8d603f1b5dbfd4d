// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "readme_adder.h"
#include "readme_delay.h"

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

// Checks how a CDiagram places, links, orders, ticks and removes blocks, chiefly with probe blocks
// that record what they read and when they ran. A test builds local diagrams, hands them blocks
// made with new, links these by uuid and port name, and compares the diagram's lists, its signals
// and the probes' records with expected values. The probes write to one journal, which init()
// empties, so a test that wants a later tick alone clears it first. Registry tests load plug-ins
// from the folders of paths given as macros. The declaration below lets EPortDataType travel
// through the QVariant-based columns of typesFit_data().
Q_DECLARE_METATYPE(EPortDataType)

namespace {

// A block whose ports are given by name. It writes to its journal which block ran and
// keeps what its in-ports held; out-port i gets the sum of its numeric inputs plus its
// offset plus i, so that a copy from the wrong position shows. It relays errors when told to.
class CProbe : public CBlock {
    Q_OBJECT

public:
    // The journal is borrowed and may be null; execute() checks it before writing. The port names
    // are kept beside the ports themselves so that newBlock() can build a probe with the same
    // ones. All ports made here share one type, so a test that needs mixed types adds the others
    // afterwards.
    CProbe(QStringList *journal, const QStringList &ins, const QStringList &outs,
        EPortDataType type = PortDataFloat)
        : m_journal(journal)
        , m_ins(ins)
        , m_outs(outs)
        , m_type(type)
    {
        // Ports are made in list order, so a name's place in the list is its first port index: {
        // "x", "y" } gives x index 0 and y index 1.
        for (const QString &in : ins)
            addInPort(CPort(this, in, type));
        for (const QString &out : outs)
            addOutPort(CPort(this, out, type));
    }

    // Passes on the journal, the names and the type given to the constructor. Ports added later,
    // the offset, the errors to relay and the action are not copied; the new probe starts with
    // their defaults.
    CBlock *newBlock() const override { return new CProbe(m_journal, m_ins, m_outs, m_type); }

    // Records first and acts afterwards: the inputs, the journal entry and the out-ports are done
    // before errors are relayed or an action runs, because those steps may throw or destroy this
    // block. With offset 1 and inputs "2" and "abc" the sum is 3, so out-port 0 gets "3" and
    // out-port 1 gets "4".
    void execute() override
    {
        QStringList inputs;
        double sum = offset;
        // An input that is no number, such as that of a port not written yet, is recorded as it
        // stands but adds nothing to the sum.
        for (int i = 0; i < getInPortSize(); ++i) {
            inputs << getInPortValue(i);
            bool isNumber = false;
            const double value = getInPortValue(i).toDouble(&isNumber);
            if (isNumber)
                sum += value;
        }
        // Replaced as a whole on each run, so a test sees the inputs of the latest run alone.
        lastInputs = inputs;
        if (m_journal)
            m_journal->append(getInstanceName());
        // QString::number() writes 10.0 as "10", which is why the tests can compare plain texts.
        // It keeps six significant digits, so expected sums should stay within that.
        for (int i = 0; i < getOutPortSize(); ++i)
            setOutPortValue(i, QString::number(sum + i));
        // A receiver runs inside this loop and must leave the probe alive, since the loop and the
        // lines after it still use its members.
        for (const QString &error : std::as_const(errorsToRelay))
            Q_EMIT signalErrorDisplay(error);
        // No member may be touched once the object is gone, hence the return right after the
        // delete.
        if (deleteItself) {
            delete this;
            return;
        }
        // Called from a copy: the call may destroy this block, and onExecute with it.
        if (const std::function<void()> action = onExecute)
            action();
    }

    // The empty default stands for a block with nothing to complain of; errorsAndSelfChecks()
    // tells the two cases apart.
    QString selfCheck() override { return check; }

    // With the default of 1, each probe on a path adds 1 to what it reads: a 10 given by a source
    // leaves the next probe as 11.
    double offset = 1;
    // Relayed in list order on each run until a test changes the list.
    QStringList errorsToRelay;
    QString check;
    // Holds the inputs as they stood when execute() began. For a delay this differs from the
    // in-port after the tick, which by then has the value of the tick just done.
    QStringList lastInputs;
    // Called at the very end of execute(), on each run until it is reset. By then the journal and
    // the out-ports are written, so an action may remove this block or change ports and links.
    std::function<void()> onExecute;
    // Takes precedence over onExecute: the probe is gone before the action would be looked at.
    bool deleteItself = false;

private:
    // Not owned. The journal must outlive the ticks in which the probe runs; here it belongs to
    // the test object, which outlives the diagrams made inside the test functions.
    QStringList *m_journal;
    QStringList m_ins;
    QStringList m_outs;
    EPortDataType m_type;
};

// A probe that is no feedthrough; with an offset of 0 it hands on its input, which the
// diagram gives it a tick late, as a unit delay does.
class CDelayProbe : public CProbe {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "false")

public:
    using CProbe::CProbe;
};

// Meant as a delay, but the marker takes "false" alone.
class CMisspeltDelayProbe : public CProbe {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "no")

public:
    using CProbe::CProbe;
};

} // namespace

// Test functions share no diagram: each makes its own as a local, whose end deletes the blocks
// placed in it. Slots ending in _data fill the table from which Qt Test runs the function of the
// same name once per row.
class TestCDiagram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and, where there is a table, before each row,
    // so no row sees the names left by the one before it.
    void init() { journal.clear(); }

    void addBlockPlacesAndOwns();
    void addBlockRefusals_data();
    void addBlockRefusals();
    void placeBlockNamesAndPlaces();
    void instanceStem_data();
    void instanceStem();
    void nextInstanceNameAgreesWithScan();

    void linkRefusals_data();
    void linkRefusals();
    void typesFit_data();
    void typesFit();
    void linkAndUnlinkAnnounce();

    void linksSurviveInsertedPorts();
    void removedPortTakesItsLinks();
    void removeBlockOrder();
    void externallyDeletedBlock();
    void clearAnnouncesEverything();

    void levelOrder();
    void tickCopiesThenExecutes();
    void errorsAndSelfChecks();
    void placeholderNeverExecuted();
    void placeholderKnownByIdentity();
    void removalDuringTick();
    void blockGoesDuringItsTurn_data();
    void blockGoesDuringItsTurn();
    void portAddedDuringTick();
    void outPortInsertedDuringTick_data();
    void outPortInsertedDuringTick();
    void pluginCodeThrows_data();
    void pluginCodeThrows();
    void receiverThrowsThroughTick();

    void counterThroughDelay_data();
    void counterThroughDelay();
    void loopWithoutDelayRefused_data();
    void loopWithoutDelayRefused();
    void levelsInLoops();
    void delayLeavesLoop();
    void delaysInOrder_data();
    void delaysInOrder();
    void loopThroughPluginDelayReads();

    void clockCountsTicks();

    void nodes_data();
    void nodes();
    void distributionRefusals_data();
    void distributionRefusals();
    void executorStandsIn();
    void periodRefusals_data();
    void periodRefusals();

private:
    // The diagram owns the block once it is placed, so the returned pointer is borrowed and
    // dangles after a removal. The name is set before placing, which lets receivers of blockAdded
    // and the diagram's numbering see it. Null means that the diagram refused the block.
    CProbe *probe(CDiagram &diagram, const QString &name,
        const QStringList &ins = { QStringLiteral("in") },
        const QStringList &outs = { QStringLiteral("out") }, EPortDataType type = PortDataFloat)
    {
        auto *block = new CProbe(&journal, ins, outs, type);
        block->setInstanceName(name);
        if (!diagram.addBlock(block, QStringLiteral("Probe")))
            return nullptr;
        return block;
    }
    // Only builds the value; nothing changes until it is passed to CDiagram::link() or unlink().
    // Both blocks must be alive, as their uuids are read here. Since the ends are named by uuid
    // and port name, the value stays good for comparison when blocks or ports change position.
    static CLink link(CBlock *from, const QString &out, CBlock *to, const QString &in)
    {
        return CLink { from->getUuid(), out, to->getUuid(), in };
    }
    // Probes a, b and c, each driving the next; none if a link is refused.
    QList<CProbe *> chain(CDiagram &diagram)
    {
        CProbe *a = probe(diagram, QStringLiteral("a"));
        CProbe *b = probe(diagram, QStringLiteral("b"));
        CProbe *c = probe(diagram, QStringLiteral("c"));
        // The second link is tried only if the first was taken. On a refusal the three blocks stay
        // in the diagram, and the empty list lets the caller fail with its own QVERIFY, since that
        // macro returns only from the function it stands in.
        if (!diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in")))
            || !diagram.link(link(b, QStringLiteral("out"), c, QStringLiteral("in"))))
            return {};
        return { a, b, c };
    }

    // Names in the order in which the probes ran, across all diagrams of a test. It tells which
    // blocks ran and how often, not in which tick.
    QStringList journal;
};

// The diagram lives in an inner scope while the QPointers live outside it, so that after the scope
// they show whether the diagram deleted its blocks.
void TestCDiagram::addBlockPlacesAndOwns()
{
    QPointer<CBlock> a;
    QPointer<CBlock> c;
    {
        CDiagram diagram;
        QSignalSpy added(&diagram, &CDiagram::blockAdded);
        a = probe(diagram, QStringLiteral("a"));
        CProbe *b = probe(diagram, QStringLiteral("b"));
        auto *inserted = new CProbe(&journal, {}, { QStringLiteral("out") });
        // Position 0 puts the block in front of a and b.
        QVERIFY(diagram.addBlock(inserted, QStringLiteral("Other"), 0));
        c = inserted;
        auto *appended = new CProbe(&journal, {}, {});
        // 99 lies far behind the last position and is taken as "at the end"; the block becomes the
        // fourth.
        QVERIFY(diagram.addBlock(appended, QStringLiteral("Probe"), 99));

        QCOMPARE(diagram.blocks(), (QList<CBlock *> { c, a, b, appended }));
        QCOMPARE(added.size(), 4);
        // Announcements follow the order of the calls, not the positions: the third block placed
        // is the third announced, though it stands at index 0.
        QCOMPARE(added.at(2).at(0).value<CBlock *>(), c.data());
        // b was placed at index 1 and moved to 2 when the other block was put in front.
        QCOMPARE(diagram.indexOf(b), 2);
        QCOMPARE(diagram.indexOf(nullptr), -1);
        QCOMPARE(diagram.block(b->getUuid()), b);
        QVERIFY(!diagram.block(QUuid::createUuid()));
        QCOMPARE(diagram.blockType(c), QStringLiteral("Other"));
        QCOMPARE(diagram.blockType(a), QStringLiteral("Probe"));
        QCOMPARE(b->getDiagram(), &diagram);

        // The diagram relays the block's error texts under its own signal.
        QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
        Q_EMIT b->signalErrorDisplay(QStringLiteral("boom"));
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed.at(0).at(0).toString(), QStringLiteral("boom"));
    }
    // Both pointers are null only because the diagram's destructor deleted the blocks, one
    // appended and one inserted.
    QVERIFY(!a);
    QVERIFY(!c);
}

// The last column tells what a refusal does to the block handed over. One that belongs to no
// diagram is deleted, so the caller must not use it again; one that is already placed, here or in
// another diagram, stays with its owner.
void TestCDiagram::addBlockRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("deleted");

    QTest::addRow("null") << "null"
                          << "there is no block to place" << false;
    QTest::addRow("uuid taken") << "uuid"
                                << "block \"first\" has the uuid" << true;
    QTest::addRow("placed here") << "twice"
                                 << "placed in this diagram already" << false;
    QTest::addRow("another diagram") << "other"
                                     << "belongs to another diagram" << false;
}

void TestCDiagram::addBlockRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    QFETCH(bool, deleted);

    CDiagram diagram;
    CDiagram other;
    CProbe *first = probe(diagram, QStringLiteral("first"));
    CProbe *elsewhere = probe(other, QStringLiteral("elsewhere"));
    // Stays null for the row that hands over no block.
    CProbe *block = nullptr;
    if (situation == QLatin1String("uuid")) {
        // A different object with the uuid of a placed one: the clash of uuids alone causes the
        // refusal.
        block = new CProbe(&journal, {}, {});
        block->setUuid(first->getUuid());
    } else if (situation == QLatin1String("twice")) {
        block = first;
    } else if (situation == QLatin1String("other")) {
        block = elsewhere;
    }
    // The refusal may delete the block, so only this QPointer may be asked about it afterwards.
    QPointer<CBlock> watched = block;
    QSignalSpy added(&diagram, &CDiagram::blockAdded);

    QString why;
    QVERIFY(!diagram.addBlock(block, QStringLiteral("Probe"), -1, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(added.size(), 0);
    // A refusal leaves both diagrams as they were, including the one that owns the block.
    QCOMPARE(diagram.blocks(), QList<CBlock *> { first });
    QCOMPARE(other.blocks(), QList<CBlock *> { elsewhere });
    // The raw pointer may dangle here and is only compared with null. Without this check the
    // "null" row would fail, as an empty QPointer looks like one whose block was deleted.
    if (block)
        QCOMPARE(watched.isNull(), deleted);
}

// Uses a real registry with a plug-in on disk, since placeBlock() makes the block from its type
// name, names it and stores its position.
void TestCDiagram::placeBlockNamesAndPlaces()
{
    // Removed so that a value set in the caller's shell cannot influence the test.
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    CBlockRegistry registry;
    // load() takes folders: absolutePath() of the plug-in's file is the folder that holds it.
    registry.load({ QFileInfo(QStringLiteral(PLUGIN_SOURCE)).absolutePath() });
    CDiagram diagram;

    QString why;
    CBlock *first = diagram.placeBlock(registry, QStringLiteral("Source"), QPointF(10, 20.5), &why);
    QVERIFY2(first, qPrintable(why));
    CBlock *second = diagram.placeBlock(registry, QStringLiteral("Source"));
    CBlock *third = diagram.placeBlock(registry, QStringLiteral("Source"));
    QCOMPARE(first->getInstanceName(), QStringLiteral("source1"));
    QCOMPARE(second->getInstanceName(), QStringLiteral("source2"));
    QCOMPARE(third->getInstanceName(), QStringLiteral("source3"));
    // The position is kept in two dynamic properties of the block itself, one for each coordinate.
    QCOMPARE(first->property("__position_x").toDouble(), 10.0);
    QCOMPARE(first->property("__position_y").toDouble(), 20.5);
    QCOMPARE(diagram.blockType(first), QStringLiteral("Source"));

    // The lowest free number, judged by the names the blocks have now.
    QVERIFY(diagram.removeBlock(second->getUuid()));
    // "source01" does not count as number 1 or 3 of the stem. With source2 removed and source3
    // renamed, only source1 is in use, so the next block gets 2.
    third->setInstanceName(QStringLiteral("source01"));
    CBlock *again = diagram.placeBlock(registry, QStringLiteral("Source"));
    QCOMPARE(again->getInstanceName(), QStringLiteral("source2"));
    // The names are now "renamed", "source01" and "source2", so 1 is free again although 2 is
    // taken.
    first->setInstanceName(QStringLiteral("renamed"));
    QCOMPARE(diagram.uniqueInstanceName(QStringLiteral("source")), QStringLiteral("source1"));

    QVERIFY(!diagram.placeBlock(registry, QStringLiteral("Missing"), QPointF(), &why));
    QCOMPARE(why, QStringLiteral("no plug-in offers the block type \"Missing\""));
    // Three placed, one removed and one placed again make three; the refused type added none.
    QCOMPARE(diagram.blocks().size(), 3);
}

// Blocks placed, named by hand and removed in a random order of fixed seed: after each
// step the diagram's numbering gives what a look at every block's name gives.
void TestCDiagram::instanceStem_data()
{
    // The rows give the rule: letters become lower case, digits and underscores stay, spaces and
    // signs go. "Rate-Limiter 2" becomes "ratelimiter2". A stem may not start with a digit or be
    // empty, so "2nd Order" gets "block" put in front and "+" becomes "block" alone. Letters
    // outside ASCII are kept.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("stem");
    QTest::addRow("a word") << QStringLiteral("Gain") << QStringLiteral("gain");
    QTest::addRow("spaces and signs")
        << QStringLiteral("Rate-Limiter 2") << QStringLiteral("ratelimiter2");
    QTest::addRow("underscores kept") << QStringLiteral("R_TRIG") << QStringLiteral("r_trig");
    QTest::addRow("a digit first")
        << QStringLiteral("2nd Order") << QStringLiteral("block2ndorder");
    QTest::addRow("no letter") << QStringLiteral("+") << QStringLiteral("block");
    QTest::addRow("not ASCII") << QStringLiteral("\u00dcbung") << QStringLiteral("\u00fcbung");
}

// The stem a type's instances are numbered by, which the editor's commands share.
void TestCDiagram::instanceStem()
{
    QFETCH(QString, type);
    QFETCH(QString, stem);
    QCOMPARE(CDiagram::instanceStem(type), stem);
}

// Compares nextInstanceName() with a plain model, smallestFree(), after each of 2000 random steps.
// The model collects all names anew and counts up from 1, so it holds no state that could go wrong
// along with the diagram's.
void TestCDiagram::nextInstanceNameAgreesWithScan()
{
    // The stems overlap on purpose: "a12" is number 12 of "a" and number 2 of "a1", and "12" is
    // number 12 of the empty stem. One name may thus use up a number of several stems.
    const QStringList stems { "a", "a1", "b", "" };
    // Names that are numbers of some stems and not of others.
    const QStringList given { "a01", "a1", "a12", "a2", "a2147483648", "b0", "12", "b", "a1x" };
    auto namesOf = [](const CDiagram &diagram) {
        QSet<QString> taken;
        for (CBlock *block : diagram.blocks())
            taken.insert(block->getInstanceName());
        return taken;
    };
    // With a1, a2 and a4 taken, the stem "a" gives a3: gaps are filled before the count goes on.
    auto smallestFree = [](const QSet<QString> &taken, const QString &stem) {
        int number = 1;
        while (taken.contains(stem + QString::number(number)))
            ++number;
        return stem + QString::number(number);
    };

    CDiagram diagram;
    // The same seed gives the same steps on each run, so a failure can be repeated.
    QRandomGenerator random(20260101);
    for (int step = 0; step < 2000; ++step) {
        // Of the ten values, 0 to 4 place a numbered block, 5 and 6 place one with a name from the
        // list, and 7 to 9 remove a random block if there is one.
        const int what = random.bounded(10);
        const QList<CBlock *> blocks = diagram.blocks();
        if (what < 5) {
            const QString stem = stems.at(random.bounded(stems.size()));
            auto *block = new CProbe(&journal, {}, {});
            block->setInstanceName(diagram.nextInstanceName(stem));
            QVERIFY(diagram.addBlock(block, QStringLiteral("Probe")));
        } else if (what < 7) {
            auto *block = new CProbe(&journal, {}, {});
            // The same few names come up again and again, and the diagram takes duplicates.
            // Removing one of two blocks called "a1" must therefore not free the name while the
            // other still has it.
            block->setInstanceName(given.at(random.bounded(given.size())));
            QVERIFY(diagram.addBlock(block, QStringLiteral("Probe")));
        } else if (!blocks.isEmpty()) {
            QVERIFY(diagram.removeBlock(blocks.at(random.bounded(blocks.size()))->getUuid()));
        }
        // Both sides are asked for all four stems after the step, as a single name can change the
        // answer for more than one of them.
        const QSet<QString> taken = namesOf(diagram);
        for (const QString &stem : stems)
            QCOMPARE(diagram.nextInstanceName(stem), smallestFree(taken, stem));
    }
    // Seven steps in ten add a block and three remove one, so some 0.4 * 2000 = 800 blocks are to
    // be expected. The bound makes sure that the run had names enough to be worth comparing.
    QVERIFY(diagram.blocks().size() > 100);

    // A name given to a placed block is seen once uniqueInstanceName() has read them all.
    const QString b = QStringLiteral("b");
    auto *block = new CProbe(&journal, {}, {});
    // The name is asked for, given and placed, so the diagram's numbering counts it as taken
    // before the block is renamed.
    const QString freed = diagram.nextInstanceName(b);
    block->setInstanceName(freed);
    QVERIFY(diagram.addBlock(block, QStringLiteral("Probe")));
    block->setInstanceName(QStringLiteral("renamed"));
    // The rename has not reached the numbering yet, so nextInstanceName() still passes over the
    // old name. uniqueInstanceName() reads the names of the blocks afresh and offers it, and from
    // then on nextInstanceName() agrees with the scan again. The order of these checks matters:
    // the second call changes what the first would give.
    QVERIFY(diagram.nextInstanceName(b) != freed);
    QCOMPARE(diagram.uniqueInstanceName(b), freed);
    for (const QString &stem : stems)
        QCOMPARE(diagram.nextInstanceName(stem), smallestFree(namesOf(diagram), stem));
}

void TestCDiagram::linkRefusals_data()
{
    // The link as from, out-port, to, in-port; "ghost" names a block the diagram lacks.
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QString>("reason");

    QTest::addRow("no source block")
        << QStringList { "ghost", "out", "sink", "in" } << "no block has the uuid";
    // An unknown uuid is reported in the same words whichever end it is at.
    QTest::addRow("no target block")
        << QStringList { "src", "out", "ghost", "in" } << "no block has the uuid";
    QTest::addRow("no out-port") << QStringList { "src", "nope", "sink", "n" }
                                 << "block \"src\" has no out-port \"nope\"";
    QTest::addRow("no in-port") << QStringList { "src", "count", "sink", "nope" }
                                << "block \"sink\" has no in-port \"nope\"";
    // The int out-port would fit the float in-port, so the link already leading there is the only
    // reason for the refusal. The text names that link's source.
    QTest::addRow("in-port driven") << QStringList { "src", "count", "sink", "in" }
                                    << "in-port \"in\" of block \"sink\" is driven already, by "
                                       "out-port \"out\" of block \"src\"";
    // In-port "n" is not driven, which leaves the types as the only reason.
    QTest::addRow("float to int")
        << QStringList { "src", "out", "sink", "n" }
        << "out-port \"out\" of block \"src\" carries float, which "
           "in-port \"n\" of block \"sink\", a port of int, does not take";
    QTest::addRow("string to float")
        << QStringList { "src", "text", "mid", "in" } << "carries string";
    QTest::addRow("bool to int") << QStringList { "src", "flag", "sink", "n" } << "carries bool";
    // A link from a block to itself is a cycle of length one. In-port "in" of "mid" is free and
    // the types are equal, so nothing else stands in the way.
    QTest::addRow("onto itself") << QStringList { "mid", "out", "mid", "in" }
                                 << "the link would close a cycle: block \"mid\" depends on "
                                    "block \"mid\" already: \"mid\" -> \"mid\"";
    // The test links a to b and b to c beforehand. The text lists the path from the target of the
    // refused link to its source and back to the target.
    QTest::addRow("closing a cycle") << QStringList { "c", "out", "a", "in" }
                                     << "the link would close a cycle: block \"c\" depends on "
                                        "block \"a\" already: \"a\" -> \"b\" -> \"c\" -> \"a\"";
}

// Each row tries one link on the same small diagram and expects the reason, unchanged links and no
// signal.
void TestCDiagram::linkRefusals()
{
    QFETCH(QStringList, ends);
    QFETCH(QString, reason);
    const QString &from = ends.at(0);
    const QString &to = ends.at(2);

    CDiagram diagram;
    QMap<QString, CBlock *> blocks;
    // The probe's constructor gives one type to all its ports, so the ports of other types are
    // added one by one before the block is placed.
    auto *src = new CProbe(&journal, {}, { QStringLiteral("out") });
    src->addOutPort(CPort(src, QStringLiteral("count"), PortDataInt));
    src->addOutPort(CPort(src, QStringLiteral("text"), PortDataString));
    src->addOutPort(CPort(src, QStringLiteral("flag"), PortDataBool));
    src->setInstanceName(QStringLiteral("src"));
    QVERIFY(diagram.addBlock(src, QStringLiteral("Probe")));
    blocks.insert(QStringLiteral("src"), src);
    auto *sink = new CProbe(&journal, { QStringLiteral("in") }, {});
    sink->addInPort(CPort(sink, QStringLiteral("n"), PortDataInt));
    sink->setInstanceName(QStringLiteral("sink"));
    QVERIFY(diagram.addBlock(sink, QStringLiteral("Probe")));
    blocks.insert(QStringLiteral("sink"), sink);
    for (const QString name : { "mid", "a", "b", "c" })
        blocks.insert(name, probe(diagram, name));
    // The row "in-port driven" relies on this link, and the row "closing a cycle" on the two after
    // it.
    QVERIFY(diagram.link(link(src, QStringLiteral("out"), sink, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(blocks["a"], "out", blocks["b"], "in")));
    QVERIFY(diagram.link(link(blocks["b"], "out", blocks["c"], "in")));
    const QList<CLink> before = diagram.links();

    // A fresh uuid, which no placed block has; it stands in for an end that is not in the map.
    const QUuid ghost = QUuid::createUuid();
    const CLink refused { blocks.contains(from) ? blocks[from]->getUuid() : ghost, ends.at(1),
        blocks.contains(to) ? blocks[to]->getUuid() : ghost, ends.at(3) };
    QSignalSpy added(&diagram, &CDiagram::linkAdded);
    QString why;
    QVERIFY(!diagram.link(refused, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    // linkError() answers the same question without trying to link, and must give the very text
    // that link() gave.
    QCOMPARE(diagram.linkError(refused), why);
    QCOMPARE(diagram.links(), before);
    QCOMPARE(added.size(), 0);
}

// The rows amount to this rule: a type fits itself, int fits float, and a string port takes
// anything. Nothing else fits, not even bool into float or event into bool. A value without a name
// of its own follows the same rule.
void TestCDiagram::typesFit_data()
{
    QTest::addColumn<EPortDataType>("out");
    QTest::addColumn<EPortDataType>("in");
    QTest::addColumn<bool>("fits");

    QTest::addRow("int to int") << PortDataInt << PortDataInt << true;
    QTest::addRow("event to event") << PortDataEvent << PortDataEvent << true;
    QTest::addRow("int to float") << PortDataInt << PortDataFloat << true;
    QTest::addRow("float to int") << PortDataFloat << PortDataInt << false;
    QTest::addRow("bool to float") << PortDataBool << PortDataFloat << false;
    QTest::addRow("event to bool") << PortDataEvent << PortDataBool << false;
    QTest::addRow("string to int") << PortDataString << PortDataInt << false;
    QTest::addRow("float to string") << PortDataFloat << PortDataString << true;
    QTest::addRow("event to string") << PortDataEvent << PortDataString << true;
    QTest::addRow("unnamed to string") << EPortDataType(77) << PortDataString << true;
    QTest::addRow("unnamed to itself") << EPortDataType(77) << EPortDataType(77) << true;
    QTest::addRow("unnamed to int") << EPortDataType(77) << PortDataInt << false;
}

void TestCDiagram::typesFit()
{
    QFETCH(EPortDataType, out);
    QFETCH(EPortDataType, in);
    QFETCH(bool, fits);
    QCOMPARE(CDiagram::typesFit(out, in), fits);

    // link() applies the same rule.
    CDiagram diagram;
    // Each probe has a single port of the row's type and nothing is linked yet, so only the type
    // rule can refuse the link.
    auto *from = new CProbe(&journal, {}, { QStringLiteral("out") }, out);
    auto *to = new CProbe(&journal, { QStringLiteral("in") }, {}, in);
    QVERIFY(diagram.addBlock(from, QStringLiteral("Probe")));
    QVERIFY(diagram.addBlock(to, QStringLiteral("Probe")));
    QCOMPARE(diagram.link(link(from, QStringLiteral("out"), to, QStringLiteral("in"))), fits);
}

// One out-port drives two in-ports of the same block. Links are listed in the order they were
// made, and each change is announced with the link itself as the argument.
void TestCDiagram::linkAndUnlinkAnnounce()
{
    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"));
    CProbe *b = probe(diagram, QStringLiteral("b"), { QStringLiteral("x"), QStringLiteral("y") });
    QSignalSpy added(&diagram, &CDiagram::linkAdded);
    QSignalSpy removed(&diagram, &CDiagram::linkRemoved);

    const CLink first = link(a, QStringLiteral("out"), b, QStringLiteral("x"));
    const CLink second = link(a, QStringLiteral("out"), b, QStringLiteral("y"));
    // Set to a known text to show that success leaves the caller's string alone.
    QString why = QStringLiteral("untouched");
    QVERIFY(diagram.link(first, &why));
    QCOMPARE(why, QStringLiteral("untouched"));
    QVERIFY(diagram.link(second));
    QCOMPARE(diagram.links(), (QList<CLink> { first, second }));
    QCOMPARE(diagram.linksOf(b->getUuid()), (QList<CLink> { first, second }));
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.at(1).at(0).value<CLink>(), second);

    QVERIFY(diagram.unlink(first));
    // Removing a link that is gone returns false and announces nothing, so the count below stays
    // at 1.
    QVERIFY(!diagram.unlink(first));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).value<CLink>(), first);
    QCOMPARE(diagram.links(), QList<CLink> { second });
    // The in-port is free again.
    QVERIFY(diagram.link(first));
}

// Links name their ports, so a port that changes its index must go on carrying the same link. Each
// phase moves ports and then looks at the value that arrives; since out-port i of a probe holds
// the sum plus i, a copy from an old index would show.
void TestCDiagram::linksSurviveInsertedPorts()
{
    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"));
    CProbe *b = probe(diagram, QStringLiteral("b"));
    a->offset = 5;
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    diagram.tick();
    QCOMPARE(b->lastInputs, QStringList { QStringLiteral("5") });

    // Announced: a new name gets its show name.
    b->insertInPort(0, CPort(b, QStringLiteral("front"), PortDataFloat));
    // Unannounced: the name's show name was set before, so nothing changes when the port
    // comes; only the port count tells.
    b->setInPortShowName(QStringLiteral("quiet"), QStringLiteral("quiet"));
    a->setOutPortShowName(QStringLiteral("early"), QStringLiteral("early"));
    // The spies are created after the show names are set, so they count only what the insertions
    // below announce.
    QSignalSpy bNames(b, &CBlock::signalInPortShowNameChanged);
    QSignalSpy aNames(a, &CBlock::signalOutPortShowNameChanged);
    QSignalSpy bPorts(b, &CBlock::signalPortChanged);
    // Takes in the announced port first. What is inserted next is then the only change the
    // following tick has to notice without a signal.
    diagram.tick();
    b->insertInPort(0, CPort(b, QStringLiteral("quiet"), PortDataFloat));
    a->insertOutPort(0, CPort(a, QStringLiteral("early"), PortDataFloat));
    QCOMPARE(bNames.size() + aNames.size() + bPorts.size(), 0);

    // a now has "early" at 0 and "out" at 1, so the linked port carries 7 + 1 = 8; reading index 0
    // would give 7. The in-ports of b are "quiet", "front" and "in", which puts the linked one at
    // index 2.
    a->offset = 7;
    diagram.tick();
    QCOMPARE(b->getInPortIndex(QStringLiteral("in")), 2);
    QCOMPARE(b->lastInputs.at(2), QStringLiteral("8"));
    // Ports without a link and without a value hold a string of one null character, so the copy
    // went to neither of them.
    QCOMPARE(b->getInPortValue(0), QString(QChar(0)));
    QCOMPARE(b->getInPortValue(1), QString(QChar(0)));
    QCOMPARE(diagram.links().size(), 1);

    // Reordered: out and back in at the end.
    b->removeInPort(QStringLiteral("front"));
    // The in-ports are now "quiet", "in" and "front": the linked one moved from 2 to 1 while the
    // number of ports is what it was before the removal. The value is 9 + 1 = 10.
    b->addInPort(CPort(b, QStringLiteral("front"), PortDataFloat));
    a->offset = 9;
    diagram.tick();
    QCOMPARE(b->getInPortIndex(QStringLiteral("in")), 1);
    QCOMPARE(b->getInPortValue(1), QStringLiteral("10"));
}

// a drives b over two links and c over a third that shares the out-port of the first. Removing a
// port at either end must take the links at that port and no others.
void TestCDiagram::removedPortTakesItsLinks()
{
    CDiagram diagram;
    CProbe *a = probe(
        diagram, QStringLiteral("a"), {}, { QStringLiteral("out"), QStringLiteral("more") });
    CProbe *b
        = probe(diagram, QStringLiteral("b"), { QStringLiteral("in"), QStringLiteral("other") });
    CProbe *c = probe(diagram, QStringLiteral("c"));
    const CLink ab = link(a, QStringLiteral("out"), b, QStringLiteral("in"));
    const CLink abOther = link(a, QStringLiteral("more"), b, QStringLiteral("other"));
    const CLink ac = link(a, QStringLiteral("out"), c, QStringLiteral("in"));
    QVERIFY(diagram.link(ab));
    QVERIFY(diagram.link(abOther));
    QVERIFY(diagram.link(ac));
    // Run once so that the removals meet a diagram that has already ticked with the old positions.
    diagram.tick();
    QSignalSpy removed(&diagram, &CDiagram::linkRemoved);

    // The link is announced as removed within this call, not at the next tick. The link to c
    // stays, although it starts at the same out-port.
    b->removeInPort(QStringLiteral("in"));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).value<CLink>(), ab);
    QCOMPARE(diagram.links(), (QList<CLink> { abOther, ac }));

    // Only the link to c is left at this port; the one from "more" stays and now starts at index
    // 0.
    a->removeOutPort(QStringLiteral("out"));
    QCOMPARE(removed.size(), 2);
    QCOMPARE(removed.at(1).at(0).value<CLink>(), ac);
    QCOMPARE(diagram.links(), QList<CLink> { abOther });

    // The remaining link still carries, now from and to position 0.
    a->offset = 3;
    diagram.tick();
    // "more" moved from index 1 to 0, so it carries 3 + 0 = 3 where it would have carried 4
    // before.
    QCOMPARE(b->getInPortValue(0), QStringLiteral("3"));
    // A port of the same name, added back, is not linked.
    b->addInPort(CPort(b, QStringLiteral("in"), PortDataFloat));
    QCOMPARE(diagram.links(), QList<CLink> { abOther });
}

// Pins down the order of a removal: first the links go, one signal each, while the block can still
// be looked up; then comes blockAboutToBeRemoved, with no links left but the index still valid;
// then the block is deleted.
void TestCDiagram::removeBlockOrder()
{
    CDiagram diagram;
    const QList<CProbe *> blocks = chain(diagram);
    QVERIFY(!blocks.isEmpty());
    CProbe *a = blocks[0];
    CProbe *b = blocks[1];
    CProbe *c = blocks[2];
    // Copied beforehand, as the removal deletes b and the receivers and later checks still need
    // its uuid.
    const QUuid uuid = b->getUuid();

    QStringList events;
    connect(&diagram, &CDiagram::linkRemoved, this, [&](const CLink &removed) {
        events << QStringLiteral("link %1 %2")
                      .arg(removed.in, diagram.block(uuid) ? "placed" : "gone");
    });
    connect(&diagram, &CDiagram::blockAboutToBeRemoved, this, [&](CBlock *block) {
        events << QStringLiteral("block %1 links %2 index %3")
                      .arg(block->getInstanceName())
                      .arg(diagram.linksOf(uuid).size())
                      .arg(diagram.indexOf(block));
    });
    QPointer<CBlock> watched = b;
    QVERIFY(diagram.removeBlock(uuid));
    // Both links end at an in-port called "in", one on b and one on c, so the two texts are equal.
    // Index 1 is the place of b between a and c.
    QCOMPARE(
        events, (QStringList { "link in placed", "link in placed", "block b links 0 index 1" }));
    QVERIFY(!watched);
    QCOMPARE(diagram.blocks(), (QList<CBlock *> { a, c }));
    QVERIFY(diagram.links().isEmpty());

    events.clear();
    // A uuid that is no longer placed gives false and sets off no signal.
    QVERIFY(!diagram.removeBlock(uuid));
    QVERIFY(events.isEmpty());
    diagram.tick();
    // c still runs, though the block that drove it is gone.
    QCOMPARE(journal, (QStringList { "a", "c" }));
}

// A block may be destroyed by plain delete, past removeBlock(). Its links are then still announced
// as removed, but blockAboutToBeRemoved does not come, so a receiver that keeps track of blocks
// cannot rely on that signal alone.
void TestCDiagram::externallyDeletedBlock()
{
    CDiagram diagram;
    const QList<CProbe *> blocks = chain(diagram);
    QVERIFY(!blocks.isEmpty());
    CProbe *a = blocks[0];
    CProbe *b = blocks[1];
    CProbe *c = blocks[2];
    // b takes part in this tick, so the tick after the deletion has to do without a block that was
    // in its order before.
    diagram.tick();
    QSignalSpy removed(&diagram, &CDiagram::linkRemoved);
    QSignalSpy aboutToGo(&diagram, &CDiagram::blockAboutToBeRemoved);

    const QUuid uuid = b->getUuid();
    delete b;
    QCOMPARE(removed.size(), 2);
    QCOMPARE(aboutToGo.size(), 0);
    QVERIFY(!diagram.block(uuid));
    QCOMPARE(diagram.blocks(), (QList<CBlock *> { a, c }));
    journal.clear();
    diagram.tick();
    QCOMPARE(journal, (QStringList { "a", "c" }));
}

// clear() announces what single removals would: two links and three blocks for a chain of three.
void TestCDiagram::clearAnnouncesEverything()
{
    CDiagram diagram;
    QList<QPointer<CBlock>> blocks;
    for (CProbe *block : chain(diagram))
        blocks << block;
    // chain() gives an empty list if a link was refused; without this check the loop at the end
    // would pass with nothing to look at.
    QCOMPARE(blocks.size(), 3);
    QSignalSpy removed(&diagram, &CDiagram::linkRemoved);
    QSignalSpy aboutToGo(&diagram, &CDiagram::blockAboutToBeRemoved);
    diagram.clear();
    QCOMPARE(removed.size(), 2);
    QCOMPARE(aboutToGo.size(), 3);
    QVERIFY(diagram.blocks().isEmpty());
    QVERIFY(diagram.links().isEmpty());
    for (const QPointer<CBlock> &block : blocks)
        QVERIFY(!block);
}

// A block's level is 0 if nothing drives it, otherwise one more than the highest level among its
// drivers. Blocks run by level and, within a level, in order of placement. Here a and e are at 0,
// b and c at 1 and d at 2.
void TestCDiagram::levelOrder()
{
    CDiagram diagram;
    // Placed out of their order of dependency.
    CProbe *d = probe(diagram, QStringLiteral("d"),
        { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") });
    CProbe *b = probe(diagram, QStringLiteral("b"));
    CProbe *c = probe(diagram, QStringLiteral("c"));
    CProbe *a = probe(diagram, QStringLiteral("a"), {});
    CProbe *e = probe(diagram, QStringLiteral("e"), {}, {});
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), c, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(c, QStringLiteral("out"), d, QStringLiteral("x"))));
    QVERIFY(diagram.link(link(b, QStringLiteral("out"), d, QStringLiteral("y"))));
    // A direct link from level 0 does not pull d down to level 1: the longest path, over b or c,
    // decides.
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), d, QStringLiteral("z"))));
    // A level written by anyone else is put right.
    d->setLevelInTree(17);

    QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { a, e, b, c, d }));
    QCOMPARE(a->getLevelInTree(), 0);
    QCOMPARE(e->getLevelInTree(), 0);
    QCOMPARE(b->getLevelInTree(), 1);
    QCOMPARE(c->getLevelInTree(), 1);
    QCOMPARE(d->getLevelInTree(), 2);
    diagram.tick();
    QCOMPARE(journal, (QStringList { "a", "e", "b", "c", "d" }));

    // A block placed first leads its level; one that lengthens a path lifts what follows.
    auto *first = new CProbe(&journal, { QStringLiteral("in") }, { QStringLiteral("out") });
    first->setInstanceName(QStringLiteral("first"));
    QVERIFY(diagram.addBlock(first, QStringLiteral("Probe"), 0));
    QVERIFY(diagram.link(link(d, QStringLiteral("out"), first, QStringLiteral("in"))));
    // Without its driver b drops to level 0 and leads it, being placed before a and e. d stays at
    // 2 because of c, and the block behind d gets 3.
    QVERIFY(diagram.unlink(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { b, a, e, c, d, first }));
    QCOMPARE(b->getLevelInTree(), 0);
    QCOMPARE(first->getLevelInTree(), 3);
    journal.clear();
    diagram.tick();
    QCOMPARE(journal, (QStringList { "b", "a", "e", "c", "d", "first" }));
}

// Before a block runs, the values of its drivers are copied into its in-ports. With src at 10, mid
// reads 10 and gives 11, and end reads 11, all within one tick.
void TestCDiagram::tickCopiesThenExecutes()
{
    CDiagram diagram;
    // Placed against the flow, so that only the level order lets one tick carry through.
    CProbe *end = probe(
        diagram, QStringLiteral("end"), { QStringLiteral("in"), QStringLiteral("free") }, {});
    CProbe *mid = probe(diagram, QStringLiteral("mid"));
    CProbe *fan = probe(diagram, QStringLiteral("fan"));
    CProbe *src = probe(diagram, QStringLiteral("src"), {});
    QVERIFY(diagram.link(link(src, QStringLiteral("out"), mid, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(mid, QStringLiteral("out"), end, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(src, QStringLiteral("out"), fan, QStringLiteral("in"))));
    // No link leads to "free", so the ticks must leave the value set by hand alone.
    end->setInPortValue(1, QStringLiteral("kept"));
    QSignalSpy ticked(&diagram, &CDiagram::ticked);

    src->offset = 10;
    diagram.tick();
    QCOMPARE(ticked.size(), 1);
    // Each block saw, when it ran, the value its driver wrote in this same tick.
    QCOMPARE(mid->lastInputs, QStringList { QStringLiteral("10") });
    QCOMPARE(fan->lastInputs, QStringList { QStringLiteral("10") });
    QCOMPARE(end->lastInputs, (QStringList { QStringLiteral("11"), QStringLiteral("kept") }));

    src->offset = 20;
    diagram.tick();
    QCOMPARE(end->lastInputs, (QStringList { QStringLiteral("21"), QStringLiteral("kept") }));
    // mid and fan are both at level 1 and run in order of placement; end, placed first of all,
    // runs last.
    QCOMPARE(journal, (QStringList { "src", "mid", "fan", "end", "src", "mid", "fan", "end" }));
    // Out-ports of a block that no longer runs first are copied as they stand.
    QVERIFY(diagram.unlink(link(src, QStringLiteral("out"), mid, QStringLiteral("in"))));
    // With no link into it, mid keeps what is set by hand. 100 plus its offset of 1 is the 101
    // that end reads.
    mid->setInPortValue(0, QStringLiteral("100"));
    diagram.tick();
    QCOMPARE(end->lastInputs.at(0), QStringLiteral("101"));
}

// The diagram keeps the errors of the latest tick under the block's uuid, while selfCheck() asks
// for the block's own verdict. The two do not mix: the self-check text does not appear among the
// errors.
void TestCDiagram::errorsAndSelfChecks()
{
    CDiagram diagram;
    CProbe *quiet = probe(diagram, QStringLiteral("quiet"));
    CProbe *loud = probe(diagram, QStringLiteral("loud"));
    loud->errorsToRelay = QStringList { QStringLiteral("first"), QStringLiteral("second") };
    loud->check = QStringLiteral("needs care");
    QSignalSpy reported(&diagram, &CDiagram::errorReported);
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);

    diagram.tick();
    QCOMPARE(diagram.errors(loud->getUuid()), loud->errorsToRelay);
    QVERIFY(diagram.errors(quiet->getUuid()).isEmpty());
    // errorReported tells which block spoke and what it said; signalErrorDisplay carries the text
    // alone. Each fires once per error.
    QCOMPARE(reported.size(), 2);
    QCOMPARE(reported.at(1).at(0).value<CBlock *>(), loud);
    QCOMPARE(reported.at(1).at(1).toString(), QStringLiteral("second"));
    QCOMPARE(relayed.size(), 2);
    QCOMPARE(diagram.selfCheck(loud->getUuid()), QStringLiteral("needs care"));
    QVERIFY(diagram.selfCheck(quiet->getUuid()).isEmpty());
    // A uuid that no block has gives an empty answer, not an error.
    QVERIFY(diagram.selfCheck(QUuid::createUuid()).isEmpty());
    QVERIFY(diagram.errors(QUuid::createUuid()).isEmpty());

    // Each tick starts afresh.
    loud->errorsToRelay = QStringList { QStringLiteral("third") };
    diagram.tick();
    QCOMPARE(diagram.errors(loud->getUuid()), QStringList { QStringLiteral("third") });
    // A tick in which the block relays nothing empties its list, so an old error does not linger.
    loud->errorsToRelay.clear();
    diagram.tick();
    QVERIFY(diagram.errors(loud->getUuid()).isEmpty());
}

void TestCDiagram::placeholderNeverExecuted()
{
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    CBlockRegistry registry;
    // The folders of two plug-ins are loaded. The type "Vanished" is offered by none of them, so
    // the reader puts a placeholder with the ports and values from the file in its place.
    registry.load({ QFileInfo(QStringLiteral(PLUGIN_SOURCE)).absolutePath(),
        QFileInfo(QStringLiteral(PLUGIN_UNRULY)).absolutePath() });
    // A source drives a block whose plug-in is missing, which drives a block.
    const QByteArray file = R"({ "format": "blockmodel-diagram", "version": 1,
        "blocks": [
          { "type": "Source", "uuid": "{00000000-0000-4000-8000-000000000001}" },
          { "type": "Vanished", "uuid": "{00000000-0000-4000-8000-000000000002}",
            "in": [ { "name": "in", "type": "float" } ],
            "out": [ { "name": "out", "type": "float", "value": "40" } ] },
          { "type": "Unruly", "uuid": "{00000000-0000-4000-8000-000000000003}" } ],
        "links": [
          { "from": "{00000000-0000-4000-8000-000000000001}", "out": "out",
            "to": "{00000000-0000-4000-8000-000000000002}", "in": "in" },
          { "from": "{00000000-0000-4000-8000-000000000002}", "out": "out",
            "to": "{00000000-0000-4000-8000-000000000003}", "in": "in" } ] })";
    CDiagram diagram;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(file, diagram, registry, &error), qPrintable(error));
    const QList<CBlock *> blocks = diagram.blocks();
    QCOMPARE(blocks.size(), 3);
    CBlock *a = blocks[0];
    CBlock *placeholder = blocks[1];
    CBlock *c = blocks[2];

    QVERIFY(diagram.isPlaceholder(placeholder));
    QVERIFY(!diagram.isPlaceholder(a));
    QVERIFY(!diagram.isPlaceholder(nullptr));
    // The link into it does not order: what it gives out does not depend on it.
    QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { a, c }));
    // The placeholder is missing from the order but still lifts what it drives: c is at level 1
    // because of the link out of it.
    QCOMPARE(placeholder->getLevelInTree(), 0);
    QCOMPARE(c->getLevelInTree(), 1);
    diagram.tick();
    // Never executed, nor copied into; the block it drives reads what the file held.
    QCOMPARE(placeholder->getInPortValue(0), QString(QChar(0)));
    QCOMPARE(c->getInPortValue(0), QStringLiteral("40"));
    QCOMPARE(diagram.links().size(), 2);

    // A loop through it, as through a delay whose plug-in is missing, reads and runs.
    const QByteArray loop = R"({ "format": "blockmodel-diagram", "version": 1,
        "blocks": [
          { "type": "Unruly", "uuid": "{00000000-0000-4000-8000-000000000001}" },
          { "type": "Delay", "uuid": "{00000000-0000-4000-8000-000000000002}",
            "in": [ { "name": "in", "type": "float" } ],
            "out": [ { "name": "out", "type": "float", "value": "40" } ] } ],
        "links": [
          { "from": "{00000000-0000-4000-8000-000000000001}", "out": "out",
            "to": "{00000000-0000-4000-8000-000000000002}", "in": "in" },
          { "from": "{00000000-0000-4000-8000-000000000002}", "out": "out",
            "to": "{00000000-0000-4000-8000-000000000001}", "in": "in" } ] })";
    // The same registry has no "Delay" to offer, so that block becomes a placeholder too. As the
    // link into a placeholder does not order, the loop is no cycle and the file is accepted.
    CDiagram looped;
    QVERIFY2(CDiagramFile::fromJson(loop, looped, registry, &error), qPrintable(error));
    QCOMPARE(looped.links().size(), 2);
    CBlock *unruly = looped.blocks().at(0);
    looped.tick();
    QCOMPARE(unruly->getInPortValue(0), QStringLiteral("40"));
    // Unruly writes "done" when it runs to its end, which shows that it ran inside the loop.
    QCOMPARE(unruly->getOutPortValue(0), QStringLiteral("done"));
}

// A plug-in may name its block class as the kit names its placeholders: its blocks run,
// are saved as blocks of their type and load again as such.
void TestCDiagram::placeholderKnownByIdentity()
{
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    CBlockRegistry registry;
    registry.load({ QFileInfo(QStringLiteral(PLUGIN_IMPOSTOR)).absolutePath(),
        QFileInfo(QStringLiteral(PLUGIN_SOURCE)).absolutePath() });
    const QString type = QStringLiteral("Impostor");
    CDiagram diagram;
    CBlock *source = diagram.placeBlock(registry, QStringLiteral("Source"));
    CBlock *impostor = diagram.placeBlock(registry, type);
    QVERIFY(source && impostor);
    // Neither the class name nor inherits() can tell this block from a real placeholder, so
    // isPlaceholder() must go by something else.
    QCOMPARE(impostor->metaObject()->className(), "CPlaceholderBlock");
    QVERIFY(impostor->inherits("CPlaceholderBlock"));
    QVERIFY(diagram.link(link(source, QStringLiteral("out"), impostor, QStringLiteral("in"))));

    QVERIFY(!diagram.isPlaceholder(impostor));
    // A real placeholder would be missing from this list; the value checked after the tick shows
    // that the block also ran.
    QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { source, impostor }));
    diagram.tick();
    QCOMPARE(impostor->getOutPortValue(0), QStringLiteral("2"));

    const QByteArray saved = CDiagramFile::toJson(diagram);
    // Saved under its own type name, which lets the registry make the same kind of block on
    // loading.
    QVERIFY2(saved.contains("\"type\": \"Impostor\""), saved.constData());
    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, registry, &error, &warnings), qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(loaded.blocks().size(), 2);
    CBlock *again = loaded.blocks().at(1);
    QVERIFY(!loaded.isPlaceholder(again));
    QCOMPARE(loaded.blockType(again), type);
    // Saving what was loaded gives the same bytes, so the way through the file lost nothing that
    // the format holds.
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    loaded.tick();
    QCOMPARE(again->getOutPortValue(0), QStringLiteral("2"));
}

// Blocks are removed from two places while a tick is under way: a receiver of the diagram's signal
// and the action of a running block. The tick must neither run what is gone nor leave out or
// repeat what remains.
void TestCDiagram::removalDuringTick()
{
    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"), {});
    CProbe *b = probe(diagram, QStringLiteral("b"));
    CProbe *c = probe(diagram, QStringLiteral("c"));
    CProbe *d = probe(diagram, QStringLiteral("d"));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(b, QStringLiteral("out"), c, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(c, QStringLiteral("out"), d, QStringLiteral("in"))));
    diagram.tick();
    journal.clear();

    // While the tick runs, a receiver of a's error takes out c, which is yet to run, and
    // b takes out a, which has run, and asks for the order; neither may disturb the tick.
    QPointer<CBlock> goneA = a;
    QPointer<CBlock> goneC = c;
    a->errorsToRelay = QStringList { QStringLiteral("stop") };
    // Taken before the tick, as both blocks are deleted in the course of it.
    const QUuid aUuid = a->getUuid();
    const QUuid cUuid = c->getUuid();
    connect(&diagram, &CDiagram::errorReported, this, [&] { diagram.removeBlock(cUuid); });
    b->onExecute = [&] {
        diagram.removeBlock(aUuid);
        // Asking in mid-tick makes the diagram give out its order while it is still working
        // through one.
        diagram.executionOrder();
    };
    diagram.tick();
    QVERIFY(!goneA);
    QVERIFY(!goneC);
    // Without c, d depends on nothing and runs at level 0, before b; every block that is
    // left runs once.
    QCOMPARE(journal, (QStringList { "a", "d", "b" }));
    QCOMPARE(diagram.blocks(), (QList<CBlock *> { b, d }));
    journal.clear();
    diagram.tick();
    // With a gone as well, b has no driver left. b and d are both at level 0 and run in order of
    // placement.
    QCOMPARE(journal, (QStringList { "b", "d" }));
}

void TestCDiagram::blockGoesDuringItsTurn_data()
{
    // In the chain a -> b -> c -> d, b takes out the block named "gone" as it runs.
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("how");
    // The names that run in the tick in which the block goes, as against the tick after it. If b
    // removes a, then a has already run: "ran" is a, b, c, d and "ranNext" is b, c, d.
    QTest::addColumn<QStringList>("ran");
    QTest::addColumn<QStringList>("ranNext");

    // Without c, d depends on nothing and leads its level from then on.
    const QStringList afterC { "a", "d", "b" };
    // b stands in its own list, since a probe writes to the journal before it deletes itself. The
    // blocks behind it still get their turn.
    QTest::addRow("b deletes itself")
        << "b"
        << "delete this" << QStringList { "a", "b", "c", "d" } << QStringList { "a", "c", "d" };
    QTest::addRow("b removes itself")
        << "b"
        << "removeBlock" << QStringList { "a", "b", "c", "d" } << QStringList { "a", "c", "d" };
    QTest::addRow("b removes its driver")
        << "a"
        << "removeBlock" << QStringList { "a", "b", "c", "d" } << QStringList { "b", "c", "d" };
    QTest::addRow("b deletes its driver")
        << "a"
        << "delete" << QStringList { "a", "b", "c", "d" } << QStringList { "b", "c", "d" };
    QTest::addRow("b removes the next") << "c"
                                        << "removeBlock" << QStringList { "a", "b", "d" } << afterC;
    QTest::addRow("b deletes the next") << "c"
                                        << "delete" << QStringList { "a", "b", "d" } << afterC;
    QTest::addRow("b removes the last")
        << "d"
        << "removeBlock" << QStringList { "a", "b", "c" } << QStringList { "a", "b", "c" };
    QTest::addRow("b deletes the last")
        << "d"
        << "delete" << QStringList { "a", "b", "c" } << QStringList { "a", "b", "c" };
}

// The tick holds on to nothing of a block that goes while a block runs; under the address
// sanitizer any such read fails the test.
void TestCDiagram::blockGoesDuringItsTurn()
{
    QFETCH(QString, gone);
    QFETCH(QString, how);
    QFETCH(QStringList, ran);
    QFETCH(QStringList, ranNext);

    CDiagram diagram;
    QList<CProbe *> blocks = chain(diagram);
    QVERIFY(!blocks.isEmpty());
    CProbe *d = probe(diagram, QStringLiteral("d"));
    QVERIFY(diagram.link(link(blocks[2], QStringLiteral("out"), d, QStringLiteral("in"))));
    blocks << d;
    // A first tick with nothing unusual, so that the next one starts from a diagram that has run
    // with all four blocks.
    diagram.tick();
    journal.clear();

    CProbe *b = blocks[1];
    // Turns the letter into an index into the chain: "a" gives 0 and "d" gives 3.
    CProbe *target = blocks[int(gone.at(0).unicode() - 'a')];
    QPointer<CBlock> watched = target;
    // Kept by value, since target may not be followed once the tick is over.
    const QUuid uuid = target->getUuid();
    QSignalSpy removed(&diagram, &CDiagram::linkRemoved);
    // Three ways to go: the block deletes itself in execute(), b deletes the target with plain
    // delete, or b goes through removeBlock(). When b is the target of removeBlock(), its own
    // action destroys it, which is why execute() calls a copy.
    if (how == QLatin1String("delete this"))
        b->deleteItself = true;
    else if (how == QLatin1String("delete"))
        b->onExecute = [target] { delete target; };
    else
        b->onExecute = [&diagram, uuid] { QVERIFY(diagram.removeBlock(uuid)); };
    diagram.tick();
    QVERIFY(!watched);
    QCOMPARE(journal, ran);
    QVERIFY(!diagram.block(uuid));
    // The chain has three links, and each is either announced as removed or still there. Without b
    // it is 2 + 1, without a or d it is 1 + 2.
    QCOMPARE(removed.size() + diagram.links().size(), 3);
    for (const CLink &left : diagram.links())
        QVERIFY(left.from != uuid && left.to != uuid);

    // The action would act on the target a second time, so it is cleared, but only if b itself is
    // still there to be written to.
    if (target != b)
        b->onExecute = nullptr;
    journal.clear();
    diagram.tick();
    QCOMPARE(journal, ranNext);
}

// a and b are at level 0 and c at level 1, so b acts between the turn of a and that of c.
void TestCDiagram::portAddedDuringTick()
{
    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"), {});
    CProbe *b = probe(diagram, QStringLiteral("b"), {}, {});
    CProbe *c = probe(diagram, QStringLiteral("c"));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), c, QStringLiteral("in"))));
    a->offset = 4;
    diagram.tick();
    QCOMPARE(c->lastInputs, QStringList { QStringLiteral("4") });

    // b runs after a, whose turn has passed, and moves a's out-port; c must still read it.
    b->onExecute = [&] {
        // The value 6 that a has written moves with its port from index 0 to 1. c must read it
        // there and not the new, empty port in front of it.
        a->insertOutPort(0, CPort(a, QStringLiteral("new"), PortDataFloat));
        // One insertion is enough. execute() calls a copy, so the action can clear onExecute while
        // it runs.
        b->onExecute = nullptr;
    };
    a->offset = 6;
    journal.clear();
    diagram.tick();
    QCOMPARE(a->getOutPortIndex(QStringLiteral("out")), 1);
    QCOMPARE(c->lastInputs, QStringList { QStringLiteral("6") });
    QCOMPARE(journal, (QStringList { "a", "b", "c" }));
}

// The clock is read by blocks through the diagram's properties, and by multiplication, so
// that ten thousand ticks land on exactly tickCount times the period.
void TestCDiagram::clockCountsTicks()
{
    CDiagram diagram;
    CProbe *block = probe(diagram, QStringLiteral("p"));
    // A block reaches the clock through the diagram it is placed in, and gets the very object that
    // clock() returns. The pointer is read again on each tick below and shows the new time.
    const CDiagramClock *clock = diagramClock(block->getDiagram());
    QCOMPARE(clock, diagram.clock());
    QList<double> seen;
    block->onExecute = [&] { seen << clock->time; };

    QVERIFY(diagram.setPeriod(0.001));
    for (int i = 0; i < 10000; ++i)
        diagram.tick();
    QCOMPARE(seen.size(), 10000);
    // The clock moves on after the blocks have run: the first tick sees 0, and tick number 10000
    // sees 9999 periods.
    QCOMPARE(seen.first(), 0.0);
    QCOMPARE(seen.at(9999), 9999 * 0.001);
    QCOMPARE(diagram.property("tickCount").toLongLong(), 10000);
    // After the last tick the clock stands one period beyond what the blocks saw last.
    QCOMPARE(diagram.property("time").toDouble(), 10000 * 0.001);
    QCOMPARE(diagram.property("period").toDouble(), 0.001);

    QSignalSpy clockChanged(&diagram, &CDiagram::clockChanged);
    // Setting the count sets the time with it, 3 * 0.001, and is announced once.
    QVERIFY(diagram.setTickCount(3));
    QCOMPARE(clockChanged.count(), 1);
    QCOMPARE(clock->time, 3 * 0.001);
    // A negative count is refused and leaves the old one in place.
    QVERIFY(!diagram.setTickCount(-1));
    QCOMPARE(diagram.tickCount(), 3);
}

// "stored" is the node the block has after the call. A refused name leaves it on the default node,
// so these rows expect "default" together with a reason; an accepted one expects an empty reason.
void TestCDiagram::nodes_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error");

    QTest::addRow("a name") << "plant"
                            << "plant" << QString();
    QTest::addRow("every kind of character") << "Node-2_b.x"
                                             << "Node-2_b.x" << QString();
    // The longest name allowed; the row with 65 characters lies just past the limit.
    QTest::addRow("64 characters")
        << QString(64, QLatin1Char('n')) << QString(64, QLatin1Char('n')) << QString();
    // The empty name is accepted as a way to ask for the default node, and it is stored under the
    // default's name.
    QTest::addRow("empty is the default") << ""
                                          << "default" << QString();
    QTest::addRow("the default by name") << "default"
                                         << "default" << QString();
    QTest::addRow("65 characters") << QString(65, QLatin1Char('n')) << "default"
                                   << "a node name has 1 to 64 characters, not 65";
    QTest::addRow("a topic level") << "a/b"
                                   << "default"
                                   << "the node name \"a/b\" holds \"/\": a node name holds "
                                      "ASCII letters, digits, \"-\", \"_\" and \".\" alone";
    QTest::addRow("a wildcard") << "a+"
                                << "default"
                                << "the node name \"a+\" holds \"+\": a node name holds ASCII "
                                   "letters, digits, \"-\", \"_\" and \".\" alone";
    QTest::addRow("a space") << "a b"
                             << "default"
                             << "the node name \"a b\" holds \" \": a node name holds ASCII "
                                "letters, digits, \"-\", \"_\" and \".\" alone";
    QTest::addRow("not ASCII") << "n\u00e9"
                               << "default"
                               << "the node name \"n\u00e9\" holds \"\u00e9\": a node name holds "
                                  "ASCII letters, digits, \"-\", \"_\" and \".\" alone";
}

// A block runs on the default node until given another; each change is announced once.
void TestCDiagram::nodes()
{
    QFETCH(QString, node);
    QFETCH(QString, stored);
    QFETCH(QString, error);

    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"));
    CProbe *b = probe(diagram, QStringLiteral("b"));
    QVERIFY(a && b);
    QCOMPARE(diagram.node(a), CDiagram::defaultNode());
    QCOMPARE(diagram.nodes(), QStringList { CDiagram::defaultNode() });
    // b is moved before the spy exists, so the counts below concern a alone. It also gives nodes()
    // a second entry.
    QVERIFY(diagram.setNode(b, QStringLiteral("other")));
    QSignalSpy changed(&diagram, &CDiagram::nodeChanged);

    QString reason;
    QCOMPARE(diagram.setNode(a, node, &reason), error.isEmpty());
    QCOMPARE(reason, error);
    // isValidNode() says no to the empty name, although setNode() takes it: empty is a request for
    // the default, not a name.
    QCOMPARE(CDiagram::isValidNode(node), error.isEmpty() && !node.isEmpty());
    QCOMPARE(diagram.node(a), stored);
    // A move from the default to the default is no change, so the refused names and the two
    // default rows announce nothing.
    QCOMPARE(changed.size(), stored == CDiagram::defaultNode() ? 0 : 1);
    if (!changed.isEmpty()) {
        QCOMPARE(changed.at(0).at(0).value<CBlock *>(), a);
        QCOMPARE(changed.at(0).at(1).toString(), stored);
    }
    QStringList nodes { stored, QStringLiteral("other") };
    // nodes() gives its list sorted, and by code unit: "Node-2_b.x" comes before "other", and
    // "plant" after it.
    nodes.sort();
    QCOMPARE(diagram.nodes(), nodes);
    // Set again to the same, nothing is announced.
    QVERIFY(!error.isEmpty() || diagram.setNode(a, node));
    QCOMPARE(changed.size(), stored == CDiagram::defaultNode() ? 0 : 1);

    // A block of no diagram, or another's, has no node here.
    CDiagram other;
    CProbe *foreign = probe(other, QStringLiteral("f"));
    // An empty string means "not placed here", which cannot be mistaken for a node, as the default
    // node has a name.
    QCOMPARE(diagram.node(foreign), QString());
    QVERIFY(!diagram.setNode(foreign, QStringLiteral("x"), &reason));
    QCOMPARE(reason, QStringLiteral("the block is not placed in this diagram"));
    QCOMPARE(other.node(foreign), CDiagram::defaultNode());
}

// The limits are 1 and maxStaleAfter, both included; each is tried together with its nearest
// neighbour outside.
void TestCDiagram::distributionRefusals_data()
{
    QTest::addColumn<int>("staleAfter");
    QTest::addColumn<bool>("taken");

    QTest::addRow("0") << 0 << false;
    QTest::addRow("-1") << -1 << false;
    QTest::addRow("1") << 1 << true;
    QTest::addRow("the largest") << CDistribution::maxStaleAfter << true;
    QTest::addRow("above the largest") << CDistribution::maxStaleAfter + 1 << false;
}

void TestCDiagram::distributionRefusals()
{
    QFETCH(int, staleAfter);
    QFETCH(bool, taken);

    CDiagram diagram;
    QCOMPARE(diagram.distribution(), CDistribution());
    QCOMPARE(diagram.distribution().mode, CDistribution::Lockstep);
    QSignalSpy changed(&diagram, &CDiagram::distributionChanged);
    CDistribution distribution;
    distribution.mode = CDistribution::FreeRunning;
    distribution.name = QStringLiteral("cell");
    distribution.staleAfter = staleAfter;
    QString reason;
    QCOMPARE(diagram.setDistribution(distribution, &reason), taken);
    // A refusal turns down the whole value: mode and name are valid in each row, yet they are not
    // taken over when staleAfter is out of range.
    QCOMPARE(diagram.distribution() == distribution, taken);
    QCOMPARE(changed.size(), taken ? 1 : 0);
    QCOMPARE(reason.isEmpty(), taken);
    if (!taken) {
        QCOMPARE(reason,
            QStringLiteral("an input goes stale after 1 to 1000000 periods, not %1")
                .arg(staleAfter));
    }
    // Setting what is already set succeeds without a signal, so the count below does not move.
    QVERIFY(diagram.setDistribution(diagram.distribution()));
    QCOMPARE(changed.size(), taken ? 1 : 0);

    CDistribution::Mode mode = CDistribution::Lockstep;
    QVERIFY(CDistribution::modeFromName(QStringLiteral("free-running"), &mode));
    QCOMPARE(mode, CDistribution::FreeRunning);
    // Names are matched by case: "Lockstep" is unknown, while "lockstep" is the name. A failed
    // look-up leaves the caller's variable as it was.
    QVERIFY(!CDistribution::modeFromName(QStringLiteral("Lockstep"), &mode));
    QCOMPARE(mode, CDistribution::FreeRunning);
    QCOMPARE(CDistribution::modeName(CDistribution::Lockstep), QStringLiteral("lockstep"));
}

// An executor runs at each block's place in the tick: it may run the block, or stand in for
// one run elsewhere by setting its out-ports, which the copies after it read, also those
// into a block that is no feedthrough.
void TestCDiagram::executorStandsIn()
{
    // Notes each block it is called for. It runs the block itself unless that is the remote one,
    // for which it only writes the out-port.
    struct Executor : CBlockExecutor {
        QList<CBlock *> called;
        CBlock *remote = nullptr;
        // Not advanced in this test, so the text written for the remote block is "remote 0".
        qint64 tick = 0;
        void execute(CBlock *block) override
        {
            called.append(block);
            if (block == remote)
                block->setOutPortValue(0, QStringLiteral("remote %1").arg(tick));
            else
                block->execute();
        }
    };

    CDiagram diagram;
    const QList<CProbe *> abc = chain(diagram);
    QVERIFY(!abc.isEmpty());
    auto *delay = new CDelayProbe(&journal, { QStringLiteral("in") }, { QStringLiteral("out") });
    delay->setInstanceName(QStringLiteral("delay"));
    QVERIFY(diagram.addBlock(delay, QStringLiteral("Delay")));
    QVERIFY(diagram.link(link(abc[1], QStringLiteral("out"), delay, QStringLiteral("in"))));

    Executor executor;
    executor.remote = abc[1];
    // The diagram is given the address of a local object and does not own it. The executor must
    // stay alive for as long as ticks use it.
    diagram.setExecutor(&executor);
    QCOMPARE(diagram.executor(), &executor);
    diagram.tick();
    // The delay is at level 0 despite the link into it, so it comes second, after a; b is at level
    // 1 and c at level 2. The executor is asked for all four.
    QCOMPARE(executor.called, (QList<CBlock *> { abc[0], delay, abc[1], abc[2] }));
    // b is missing, since the executor wrote its out-port without calling execute().
    QCOMPARE(journal, (QStringList { "a", "delay", "c" }));
    QCOMPARE(abc[2]->lastInputs, QStringList { "remote 0" });
    // The delay ran before b had its turn, yet after the tick its in-port holds the value of this
    // tick, ready for the next one.
    QCOMPARE(delay->getInPortValue(0), QStringLiteral("remote 0"));

    // What the executor throws is the block's error, as the block's own would be.
    executor.remote = nullptr;
    // The action throws inside execute(), which the executor calls, so the exception passes
    // through the executor before the diagram catches it.
    abc[0]->onExecute = [] { throw std::runtime_error("no broker"); };
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    QCOMPARE(diagram.errors(abc[0]->getUuid()),
        QStringList { "execute() of block \"a\" threw: no broker" });

    // Without it the blocks run themselves again.
    abc[0]->onExecute = nullptr;
    diagram.setExecutor(nullptr);
    // Emptied so that the next tick would show any call still made to the executor.
    executor.called.clear();
    journal.clear();
    diagram.tick();
    QVERIFY(executor.called.isEmpty());
    QCOMPARE(journal, (QStringList { "a", "delay", "b", "c" }));
}

// A period must be a finite number above zero; the rows try one value for each way to miss that.
void TestCDiagram::periodRefusals_data()
{
    QTest::addColumn<double>("period");
    QTest::addRow("zero") << 0.0;
    QTest::addRow("negative") << -0.01;
    QTest::addRow("nan") << qQNaN();
    QTest::addRow("inf") << qInf();
}

void TestCDiagram::periodRefusals()
{
    QFETCH(double, period);
    CDiagram diagram;
    QSignalSpy periodChanged(&diagram, &CDiagram::periodChanged);
    QVERIFY(!diagram.setPeriod(period));
    // 0.01 is the period a new diagram starts with, and a refused value leaves it in force without
    // a signal.
    QCOMPARE(diagram.period(), 0.01);
    QCOMPARE(periodChanged.count(), 0);
    QVERIFY(diagram.setPeriod(0.5));
    QCOMPARE(periodChanged.count(), 1);
}

void TestCDiagram::outPortInsertedDuringTick_data()
{
    // "a" inserts the port into itself during its own turn, and "b" does it to a from outside,
    // after a has run. "silent" tells whether the insertion sets off a show-name signal or has to
    // be noticed without one.
    QTest::addColumn<QString>("inserter");
    QTest::addColumn<bool>("silent");

    QTest::addRow("by the driver, announced") << "a" << false;
    QTest::addRow("by the driver, silent") << "a" << true;
    QTest::addRow("by another block, announced") << "b" << false;
    QTest::addRow("by another block, silent") << "b" << true;
}

// An out-port inserted in front of a linked one, after the driver has run: the blocks
// that run later in the same tick still read the linked port.
void TestCDiagram::outPortInsertedDuringTick()
{
    QFETCH(QString, inserter);
    QFETCH(bool, silent);

    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"), {});
    CProbe *b = probe(diagram, QStringLiteral("b"), {}, {});
    CProbe *c = probe(diagram, QStringLiteral("c"));
    CProbe *d = probe(diagram, QStringLiteral("d"));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), c, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(c, QStringLiteral("out"), d, QStringLiteral("in"))));
    diagram.tick();
    // A name whose show name is set already gets a port without any signal.
    if (silent)
        a->setOutPortShowName(QStringLiteral("new"), QStringLiteral("new"));
    QSignalSpy names(a, &CBlock::signalOutPortShowNameChanged);

    // a and b are both at level 0 with a in front, so in either case the port comes after a has
    // written its out-port and before c reads it.
    CProbe *by = inserter == QLatin1String("a") ? a : b;
    by->onExecute = [a, by] {
        a->insertOutPort(0, CPort(a, QStringLiteral("new"), PortDataFloat));
        by->onExecute = nullptr;
    };
    // a writes 6 to "out" at index 0, and the insertion then moves that port to index 1. c reads 6
    // and gives 7, which d reads.
    a->offset = 6;
    journal.clear();
    diagram.tick();
    // Makes sure that the row is what it claims to be: a signal in the announced rows, none in the
    // silent ones.
    QCOMPARE(names.isEmpty(), silent);
    QCOMPARE(a->getOutPortIndex(QStringLiteral("out")), 1);
    QCOMPARE(c->lastInputs, QStringList { QStringLiteral("6") });
    QCOMPARE(d->lastInputs, QStringList { QStringLiteral("7") });
    QCOMPARE(journal, (QStringList { "a", "b", "c", "d" }));

    // a now writes both ports, 8 to "new" at index 0 and 9 to "out" at index 1.
    a->offset = 8;
    diagram.tick();
    // Out-port i of a probe carries its sum plus i.
    QCOMPARE(c->lastInputs, QStringList { QStringLiteral("9") });
}

// The text names the call and the instance; "unruly1" is the name placeBlock() gives the first
// block of this type. An exception that carries no text gets a fixed wording.
void TestCDiagram::pluginCodeThrows_data()
{
    QTest::addColumn<QString>("misdeed");
    QTest::addColumn<QString>("error");

    QTest::addRow("std::exception") << "throw"
                                    << "execute() of block \"unruly1\" threw: the valve is stuck";
    QTest::addRow("anything else") << "throw other"
                                   << "execute() of block \"unruly1\" threw: an exception that "
                                      "is no std::exception";
}

// A plug-in block that throws as it runs relays the error as its own, and the tick, and
// every tick after it, goes on.
void TestCDiagram::pluginCodeThrows()
{
    QFETCH(QString, misdeed);
    QFETCH(QString, error);
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    CBlockRegistry registry;
    registry.load({ QFileInfo(QStringLiteral(PLUGIN_UNRULY)).absolutePath() });
    CDiagram diagram;
    const QString type = QStringLiteral("Unruly");
    CBlock *unruly = diagram.placeBlock(registry, type);
    QVERIFY(unruly);
    CBlock *after = diagram.placeBlock(registry, type);
    // A string port takes whatever type the plug-in's out-port has, and the values compared below
    // are words.
    CProbe *c = probe(diagram, QStringLiteral("c"), { QStringLiteral("x") }, {}, PortDataString);
    QVERIFY(diagram.link(link(unruly, QStringLiteral("out"), after, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(after, QStringLiteral("out"), c, QStringLiteral("x"))));
    // Set on the first block alone; the second, of the same type, runs to its end and shows that
    // the tick went on.
    unruly->setProperty("misdeed", misdeed);
    QSignalSpy reported(&diagram, &CDiagram::errorReported);
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);

    // Two rounds, to show that a block which threw is run again in the next tick and that its
    // error list holds one entry, not a growing number.
    for (int tick = 1; tick <= 2; ++tick) {
        diagram.tick();
        QCOMPARE(diagram.errors(unruly->getUuid()), QStringList { error });
        QCOMPARE(reported.size(), tick);
        QCOMPARE(reported.last().at(0).value<CBlock *>(), unruly);
        QCOMPARE(relayed.size(), tick);
        QCOMPARE(relayed.last().at(0).toString(), error);
        // What the block wrote before it threw is carried on.
        QCOMPARE(after->getInPortValue(0), QStringLiteral("half"));
        QCOMPARE(c->lastInputs, QStringList { QStringLiteral("done") });
        QCOMPARE(diagram.tickCount(), tick);
    }

    // An exception from the self-check comes back as the text of the check. It is not reported as
    // an error of a tick, so the count of reports is still 2 further down.
    unruly->setProperty("misdeed", QStringLiteral("throw on check"));
    QCOMPARE(
        diagram.selfCheck(unruly->getUuid()), QStringLiteral("the self-check threw: cannot check"));

    // A plug-in block that deletes itself as it runs.
    const QUuid uuid = unruly->getUuid();
    // A block that deletes itself is simply gone after the tick; no error is reported for it.
    unruly->setProperty("misdeed", QStringLiteral("delete"));
    diagram.tick();
    QVERIFY(!diagram.block(uuid));
    QCOMPARE(diagram.blocks().size(), 2);
    QCOMPARE(reported.size(), 2);

    QString why;
    // The type's newBlock() is to throw here, and there is no block yet on which a property could
    // be set, hence the environment variable. It is removed right after the call.
    qputenv("UNRULY_MISDEED", "throw on new");
    QVERIFY(!diagram.placeBlock(registry, type, QPointF(), &why));
    qunsetenv("UNRULY_MISDEED");
    QCOMPARE(why, QStringLiteral("newBlock() of block type \"Unruly\" threw: std::bad_alloc"));
    // The failed placement added nothing: the second plug-in block and c are left.
    QCOMPARE(diagram.blocks().size(), 2);
}

// The host's own code may throw through a tick; the diagram still runs afterwards.
void TestCDiagram::receiverThrowsThroughTick()
{
    // What a block throws becomes its error, but what a receiver of the diagram's signal throws
    // comes out of tick(). The caller has to deal with it, and the diagram must not be left
    // believing that a tick is still under way.
    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"));
    a->errorsToRelay = QStringList { QStringLiteral("boom") };
    auto connection = connect(&diagram, &CDiagram::errorReported, this,
        [] { throw std::runtime_error("the host gave up"); });
    // Qt 6 renamed the check and deprecated the old name; a plain catch serves both.
    bool thrown = false;
    try {
        diagram.tick();
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // The probe goes on relaying "boom", so with the receiver still connected the second tick
    // would throw as well.
    disconnect(connection);
    journal.clear();
    diagram.tick();
    QCOMPARE(journal, QStringList { QStringLiteral("a") });
}

// The two columns vary what might affect the order of a loop: which block is placed first, and
// which of the two links closes it.
void TestCDiagram::counterThroughDelay_data()
{
    QTest::addColumn<bool>("delayFirst");
    QTest::addColumn<bool>("inLinkFirst");

    QTest::addRow("delay placed first, its in-link made first") << true << true;
    QTest::addRow("delay placed first, its in-link closing the loop") << true << false;
    QTest::addRow("adder placed first, its in-link made first") << false << true;
    QTest::addRow("adder placed first, its in-link closing the loop") << false << false;
}

// The README's adder adds 1 to what the README's delay gives out and drives the delay:
// 1, 2, 3, ... tick by tick, whichever is placed or linked first.
void TestCDiagram::counterThroughDelay()
{
    QFETCH(bool, delayFirst);
    QFETCH(bool, inLinkFirst);

    CDiagram diagram;
    // Has no in-ports, so with its offset of 1 it gives "1" in each tick: the constant the adder
    // adds.
    CProbe *one = probe(diagram, QStringLiteral("one"), {});
    auto *adder = new CAdder;
    auto *delay = new CUnitDelay;
    adder->setInstanceName(QStringLiteral("adder"));
    delay->setInstanceName(QStringLiteral("delay"));
    // The cast gives both branches of the conditional a common type, as the two classes are not
    // related to each other.
    QVERIFY(diagram.addBlock(delayFirst ? static_cast<CBlock *>(delay) : adder, "Block"));
    QVERIFY(diagram.addBlock(delayFirst ? static_cast<CBlock *>(adder) : delay, "Block"));
    const CLink into = link(adder, QStringLiteral("sum"), delay, QStringLiteral("in"));
    const CLink back = link(delay, QStringLiteral("out"), adder, QStringLiteral("a"));
    QString why;
    QVERIFY(diagram.link(link(one, QStringLiteral("out"), adder, QStringLiteral("b"))));
    // The first of the two links makes a plain chain; the second closes the loop and is taken only
    // because the loop passes through the delay.
    QVERIFY2(diagram.link(inLinkFirst ? into : back, &why), qPrintable(why));
    QVERIFY2(diagram.link(inLinkFirst ? back : into, &why), qPrintable(why));
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);

    QStringList counts;
    QStringList held;
    for (int tick = 0; tick < 6; ++tick) {
        // In the first tick the delay gives 0 and the adder 0 + 1 = 1; in the second the delay
        // gives that 1 and the adder 2.
        diagram.tick();
        counts << adder->getOutPortValue(0);
        held << delay->getInPortValue(0);
    }
    QCOMPARE(counts, (QStringList { "1", "2", "3", "4", "5", "6" }));
    // After a tick, both ends of every link hold the same value.
    QCOMPARE(held, counts);
    QCOMPARE(relayed.size(), 0);
}

// An empty error means that the closing link is taken. The misspelt marker gets the same refusal
// as no marker at all.
void TestCDiagram::loopWithoutDelayRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::addRow("a delay") << "delay" << QString();
    QTest::addRow("a delay whose marker is not \"false\"")
        << "misspelt"
        << "the link would close a cycle: block \"c\" depends on block \"a\" already: \"a\" -> "
           "\"b\" -> \"d\" -> \"c\" -> \"a\"";
    QTest::addRow("no delay") << "probe"
                              << "the link would close a cycle: block \"c\" depends on block "
                                 "\"a\" already: \"a\" -> \"b\" -> \"d\" -> \"c\" -> \"a\"";
}

// A loop a -> b -> d -> c -> a, closed by its last link, is taken only if d is a delay.
void TestCDiagram::loopWithoutDelayRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    CDiagram diagram;
    CProbe *a = probe(diagram, QStringLiteral("a"));
    CProbe *b = probe(diagram, QStringLiteral("b"));
    CProbe *c = probe(diagram, QStringLiteral("c"));
    CProbe *d = nullptr;
    const QStringList ports { QStringLiteral("in") };
    if (kind == QLatin1String("delay"))
        d = new CDelayProbe(&journal, ports, { QStringLiteral("out") });
    else if (kind == QLatin1String("misspelt"))
        d = new CMisspeltDelayProbe(&journal, ports, { QStringLiteral("out") });
    else
        d = new CProbe(&journal, ports, { QStringLiteral("out") });
    d->setInstanceName(QStringLiteral("d"));
    QVERIFY(diagram.addBlock(d, QStringLiteral("Probe")));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(b, QStringLiteral("out"), d, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(d, QStringLiteral("out"), c, QStringLiteral("in"))));

    // Leads from the last block of the chain back to its first, so with a d that passes its input
    // straight on it would close a cycle of four.
    const CLink closing = link(c, QStringLiteral("out"), a, QStringLiteral("in"));
    // Asked before the link is tried; an empty answer means that it would be taken.
    QCOMPARE(diagram.linkError(closing), error);
    QString why;
    QCOMPARE(diagram.link(closing, &why), error.isEmpty());
    QCOMPARE(why, error);
    QCOMPARE(diagram.links().size(), error.isEmpty() ? 4 : 3);
}

// Links into a delay do not lift it: it stays at level 0, and the loop's other blocks
// stand on it.
void TestCDiagram::levelsInLoops()
{
    CDiagram diagram;
    CProbe *a
        = probe(diagram, QStringLiteral("a"), { QStringLiteral("in"), QStringLiteral("back") });
    CProbe *b = probe(diagram, QStringLiteral("b"));
    auto *d = new CDelayProbe(&journal, { QStringLiteral("in") }, { QStringLiteral("out") });
    // Makes d hand on its input unchanged, so that the numbers below come from s, a and b alone.
    d->offset = 0;
    d->setInstanceName(QStringLiteral("d"));
    QVERIFY(diagram.addBlock(d, QStringLiteral("Delay")));
    CProbe *s = probe(diagram, QStringLiteral("s"), {});
    CProbe *tail = probe(diagram, QStringLiteral("tail"));
    QVERIFY(diagram.link(link(s, QStringLiteral("out"), a, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(b, QStringLiteral("out"), d, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(d, QStringLiteral("out"), a, QStringLiteral("back"))));
    QVERIFY(diagram.link(link(d, QStringLiteral("out"), tail, QStringLiteral("in"))));

    // Placement is a, b, d, s, tail. Within level 0 that puts d before s, and within level 1 a
    // before tail; b follows at level 2.
    QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { d, s, a, tail, b }));
    QCOMPARE(d->getLevelInTree(), 0);
    QCOMPARE(s->getLevelInTree(), 0);
    QCOMPARE(a->getLevelInTree(), 1);
    QCOMPARE(tail->getLevelInTree(), 1);
    QCOMPARE(b->getLevelInTree(), 2);
    diagram.tick();
    QCOMPARE(journal, (QStringList { "d", "s", "a", "tail", "b" }));
    // s gives 1, a adds 1, b adds 1: the delay gives 3 one tick late, and a adds it.
    QCOMPARE(d->getInPortValue(0), QStringLiteral("3"));
    diagram.tick();
    // d ran first in this tick and gave the 3 it had held since the last one. s still gives 1, so
    // a reads 1 and 3.
    QCOMPARE(a->lastInputs, (QStringList { QStringLiteral("1"), QStringLiteral("3") }));
    QCOMPARE(tail->lastInputs, QStringList { QStringLiteral("3") });
}

// A delay removed between ticks, or by a block of the loop as it runs, takes its links;
// the loop cannot then be closed without it.
void TestCDiagram::delayLeavesLoop()
{
    for (const bool duringTick : { false, true }) {
        CDiagram diagram;
        CProbe *a = probe(diagram, QStringLiteral("a"));
        CProbe *b = probe(diagram, QStringLiteral("b"));
        auto *d = new CDelayProbe(&journal, { QStringLiteral("in") }, { QStringLiteral("out") });
        d->setInstanceName(QStringLiteral("d"));
        QVERIFY(diagram.addBlock(d, QStringLiteral("Delay")));
        QVERIFY(diagram.link(link(a, QStringLiteral("out"), b, QStringLiteral("in"))));
        QVERIFY(diagram.link(link(b, QStringLiteral("out"), d, QStringLiteral("in"))));
        QVERIFY(diagram.link(link(d, QStringLiteral("out"), a, QStringLiteral("in"))));
        diagram.tick();
        const QUuid uuid = d->getUuid();
        if (duringTick) {
            // Captures the uuid and not d, which may not be followed once it is removed. The
            // action clears itself, so that it runs in this one tick only.
            b->onExecute = [&diagram, b, uuid] {
                b->onExecute = nullptr;
                diagram.removeBlock(uuid);
            };
            journal.clear();
            diagram.tick();
            // d is at level 0 and had its turn before b removed it, so it still appears in this
            // tick.
            QCOMPARE(journal, (QStringList { "d", "a", "b" }));
        } else {
            QVERIFY(diagram.removeBlock(uuid));
        }
        QCOMPARE(diagram.links().size(), 1);
        QCOMPARE(diagram.executionOrder(), (QList<CBlock *> { a, b }));
        // Without the delay between them, b depends directly on a, and the link back would be a
        // plain cycle.
        QCOMPARE(diagram.linkError(link(b, QStringLiteral("out"), a, QStringLiteral("in"))),
            QStringLiteral("the link would close a cycle: block \"b\" depends on block \"a\" "
                           "already: \"a\" -> \"b\" -> \"a\""));
        journal.clear();
        diagram.tick();
        QCOMPARE(journal, (QStringList { "a", "b" }));
    }
}

void TestCDiagram::delaysInOrder_data()
{
    // src, d1 and d2 are all at level 0, where placement decides who runs first. The rows
    // therefore run the two delays in both orders, before and after the source.
    QTest::addColumn<QStringList>("placement");
    QTest::addRow("along the chain") << QStringList { "src", "d1", "d2", "sink" };
    QTest::addRow("against the chain") << QStringList { "sink", "d2", "d1", "src" };
    QTest::addRow("mixed") << QStringList { "d2", "src", "sink", "d1" };
}

// Two delays in a row delay by two ticks, whatever order they run in.
void TestCDiagram::delaysInOrder()
{
    QFETCH(QStringList, placement);

    CDiagram diagram;
    QMap<QString, CProbe *> blocks;
    for (const QString &name : std::as_const(placement)) {
        CProbe *block = nullptr;
        // Names that begin with "d" become delays, "src" gets no in-port and "sink" no out-port.
        if (name.startsWith(QLatin1Char('d'))) {
            block = new CDelayProbe(&journal, { QStringLiteral("in") }, { QStringLiteral("out") });
            block->offset = 0;
        } else if (name == QLatin1String("src")) {
            block = new CProbe(&journal, {}, { QStringLiteral("out") });
        } else {
            block = new CProbe(&journal, { QStringLiteral("in") }, {});
        }
        block->setInstanceName(name);
        QVERIFY(diagram.addBlock(block, QStringLiteral("Probe")));
        blocks.insert(name, block);
    }
    CProbe *src = blocks.value(QStringLiteral("src"));
    src->offset = 0;
    // The action runs after the out-port is written, so the first tick gives 0 and the increase
    // shows from the second tick on.
    src->onExecute = [src] { ++src->offset; };
    QVERIFY(diagram.link(link(src, "out", blocks["d1"], "in")));
    QVERIFY(diagram.link(link(blocks["d1"], "out", blocks["d2"], "in")));
    QVERIFY(diagram.link(link(blocks["d2"], "out", blocks["sink"], "in")));

    QStringList seen;
    for (int tick = 0; tick < 5; ++tick) {
        diagram.tick();
        seen << blocks["sink"]->lastInputs.value(0);
    }
    // The source gives 0, 1, 2, ...; a delay's input starts unset, which it reads as 0.
    QCOMPARE(seen, (QStringList { "0", "0", "0", "1", "2" }));
}

// A diagram file with a loop through a plug-in's delay reads, runs and saves as it read.
void TestCDiagram::loopThroughPluginDelayReads()
{
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    CBlockRegistry registry;
    registry.load({ QFileInfo(QStringLiteral(PLUGIN_DELAY)).absolutePath(),
        QFileInfo(QStringLiteral(PLUGIN_UNRULY)).absolutePath() });
    CDiagram diagram;
    CBlock *unruly = diagram.placeBlock(registry, QStringLiteral("Unruly"));
    CBlock *delay = diagram.placeBlock(registry, QStringLiteral("Delay"));
    QVERIFY(unruly && delay);
    // The marker is read from the block that the plug-in made; a block without it counts as
    // feedthrough.
    QVERIFY(!CDiagram::isFeedthrough(delay));
    QVERIFY(CDiagram::isFeedthrough(unruly));
    QVERIFY(diagram.link(link(unruly, QStringLiteral("out"), delay, QStringLiteral("in"))));
    QVERIFY(diagram.link(link(delay, QStringLiteral("out"), unruly, QStringLiteral("in"))));
    diagram.tick();
    // The delay runs first, but after the tick its in-port already holds what Unruly wrote in that
    // tick.
    QCOMPARE(delay->getInPortValue(0), QStringLiteral("done"));

    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram loaded;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, registry, &error), qPrintable(error));
    QCOMPARE(loaded.links().size(), 2);
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    loaded.tick();
    // The delay hands on "done" in the first tick after loading, so the value it held in its
    // in-port came through the file.
    QCOMPARE(loaded.blocks().at(0)->getInPortValue(0), QStringLiteral("done"));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output included after
// it supplies the meta-objects for the Q_OBJECT classes defined in this source file.
QTEST_GUILESS_MAIN(TestCDiagram)

#include "tst_cdiagram.moc"
