// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "observer.h"
#include "testblock.h"

#include <QTest>

#include <climits>

namespace {

// The in- or out-port twin of an operation, chosen by a table column.
struct Side {
    // True selects the out-port calls and false the in-port calls, so one test body covers both
    // lists; Side { !out } addresses the opposite list.
    bool out;
    void add(CBlock &block, const CPort &port) const
    {
        out ? block.addOutPort(port) : block.addInPort(port);
    }
    void insert(CBlock &block, int index, const CPort &port) const
    {
        out ? block.insertOutPort(index, port) : block.insertInPort(index, port);
    }
    void remove(CBlock &block, const QString &name) const
    {
        out ? block.removeOutPort(name) : block.removeInPort(name);
    }
    CPort get(CBlock &block, const QString &name) const
    {
        return out ? block.getOutPort(name) : block.getInPort(name);
    }
    int index(CBlock &block, const QString &name) const
    {
        return out ? block.getOutPortIndex(name) : block.getInPortIndex(name);
    }
    bool has(CBlock &block, const QString &name) const
    {
        return out ? block.isOutPort(name) : block.isInPort(name);
    }
    QList<CPort> ports(CBlock &block) const
    {
        return out ? block.getOutPorts() : block.getInPorts();
    }
    QString showName(CBlock &block, const QString &name) const
    {
        return out ? block.getOutPortShowName(name) : block.getInPortShowName(name);
    }
    void setShowName(CBlock &block, const QString &name, const QString &showName) const
    {
        out ? block.setOutPortShowName(name, showName) : block.setInPortShowName(name, showName);
    }
    // Must match the text that Observer::signalNames() reports for a show-name change on this
    // side.
    QString showNameSignal() const { return out ? "outShowName" : "inShowName"; }
};

// Keeps list order and duplicates, so a single QCOMPARE checks which ports are there and where
// they stand.
QStringList namesOf(const QList<CPort> &ports)
{
    QStringList names;
    for (const CPort &port : ports)
        names << port.name();
    return names;
}

// Call this before adding any other column: rows are filled in column order, so the side has to be
// the first value streamed into each row.
void addSideColumn()
{
    QTest::addColumn<bool>("out");
}

} // namespace

// Checks how CBlock keeps its in- and out-port lists: where ports land, what lookups return, which
// signals go out and when, and what a caller's copies share with the block. A slot with a _data
// twin runs once per row, and most rows come in an in and an out variant. Each test builds its own
// TestBlock, so the slots can run in any order.
class tst_PortLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newBlock();
    void startAndEnd_data();
    void startAndEnd();
    void insertBringsIndexIntoRange_data();
    void insertBringsIndexIntoRange();
    void lookups_data();
    void lookups();
    void storedLinkTypeAndOwner_data();
    void storedLinkTypeAndOwner();
    void addSetsShowName_data();
    void addSetsShowName();
    void receiverSeesPortDuringAdd_data();
    void receiverSeesPortDuringAdd();
    void removeAnnouncesInOrder_data();
    void removeAnnouncesInOrder();
    void removeTakesFirstOfDuplicates_data();
    void removeTakesFirstOfDuplicates();
    void removeOfMissingNameDoesNothing_data();
    void removeOfMissingNameDoesNothing();
    void inAndOutAreIndependent();
    void copiesAreIndependent();
    void getInPortsSharesStorage();
};

void tst_PortLists::newBlock()
{
    TestBlock block;

    QCOMPARE(block.getInPortSize(), 0);
    QCOMPARE(block.getOutPortSize(), 0);
    QVERIFY(!block.isStart());
    QVERIFY(!block.isEnd());
    // The null name finds nothing only because the list is empty; once a port with an empty name
    // is stored, a null name does find it, as lookups() shows.
    QCOMPARE(block.getInPortIndex(QString()), -1);
    QVERIFY(!block.isOutPort(QString()));
    QVERIFY(block.getInPorts().isEmpty());

    // A failed lookup still returns a port by value, so callers have to recognise it by its empty
    // name and null parent.
    const CPort missing = block.getInPort(QStringLiteral("a"));
    QVERIFY(missing.name().isEmpty());
    QCOMPARE(missing.parent(), nullptr);
    // A UUID written with braces has 32 hex digits, 4 hyphens and 2 braces, which makes 38
    // characters.
    QCOMPARE(missing.uuid().size(), 38);
    // The default port is made anew for each failed lookup, so two misses never compare equal by
    // uuid.
    QVERIFY(block.getInPort(QStringLiteral("a")).uuid() != missing.uuid());
    QVERIFY(block.getOutPort(QStringLiteral("a")).uuid() != missing.uuid());
}

void tst_PortLists::startAndEnd_data()
{
    QTest::addColumn<int>("ins");
    QTest::addColumn<int>("outs");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("end");

    // A start has out-ports but no in-ports, an end has in-ports but no out-ports; without any
    // ports, a block is neither.
    QTest::addRow("no ports") << 0 << 0 << false << false;
    QTest::addRow("one out-port") << 0 << 1 << true << false;
    QTest::addRow("one in-port") << 1 << 0 << false << true;
    QTest::addRow("one of each") << 1 << 1 << false << false;
    QTest::addRow("several of each") << 2 << 3 << false << false;
}

void tst_PortLists::startAndEnd()
{
    QFETCH(int, ins);
    QFETCH(int, outs);
    QFETCH(bool, start);
    QFETCH(bool, end);

    TestBlock block;
    for (int i = 0; i < ins; ++i)
        block.addInPort(CPort(&block, QStringLiteral("in%1").arg(i), PortDataInt));
    for (int i = 0; i < outs; ++i)
        block.addOutPort(CPort(&block, QStringLiteral("out%1").arg(i), PortDataInt));

    QCOMPARE(block.isStart(), start);
    QCOMPARE(block.isEnd(), end);
}

void tst_PortLists::insertBringsIndexIntoRange_data()
{
    addSideColumn();
    // The names in "before" fill the list, p is then inserted at "index", and "after" is the whole
    // list expected, p included.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("after");

    const QStringList ab { "a", "b" };
    for (bool out : { false, true }) {
        const char *side = out ? "out" : "in";
        QTest::addRow("%s: 1", side) << out << ab << 1 << QStringList { "a", "p", "b" };
        QTest::addRow("%s: 2, the size", side) << out << ab << 2 << QStringList { "a", "b", "p" };
        // An index past the end is lowered to the size: 5 on [a, b] becomes 2, so p is appended.
        QTest::addRow("%s: 5", side) << out << ab << 5 << QStringList { "a", "b", "p" };
        QTest::addRow("%s: INT_MAX", side) << out << ab << INT_MAX << QStringList { "a", "b", "p" };
        QTest::addRow("%s: 0", side) << out << ab << 0 << QStringList { "p", "a", "b" };
        // A negative index is raised to 0 and does not count back from the end: -3 puts p in front
        // of a.
        QTest::addRow("%s: -3", side) << out << ab << -3 << QStringList { "p", "a", "b" };
        // The extreme values would expose index arithmetic that overflows before the index is
        // brought into range.
        QTest::addRow("%s: INT_MIN", side) << out << ab << INT_MIN << QStringList { "p", "a", "b" };
        QTest::addRow("%s: 7, empty list", side)
            << out << QStringList() << 7 << QStringList { "p" };
        QTest::addRow("%s: -1, empty list", side)
            << out << QStringList() << -1 << QStringList { "p" };
    }
}

void tst_PortLists::insertBringsIndexIntoRange()
{
    QFETCH(bool, out);
    QFETCH(QStringList, before);
    QFETCH(int, index);
    QFETCH(QStringList, after);

    const Side side { out };
    TestBlock block;
    for (const QString &name : before)
        side.add(block, CPort(&block, name, PortDataInt));
    const CPort port(&block, QStringLiteral("p"), PortDataString);

    side.insert(block, index, port);

    // The list is held in a local because stored, below, refers into it; a temporary list would be
    // gone by the time the reference is used.
    const QList<CPort> ports = side.ports(block);
    QCOMPARE(namesOf(ports), after);
    // For [a, p, b] this is position 1. The comparison above leaves the test on a mismatch, so the
    // position is known to exist in ports.
    const CPort &stored = ports.at(after.indexOf(QStringLiteral("p")));
    QCOMPARE(stored.uuid(), port.uuid());
    // The link type was not set on port in this test; the list it is inserted into decides it.
    QCOMPARE(stored.linkType(), out ? PortLinkOut : PortLinkIn);
    QCOMPARE(side.showName(block, QStringLiteral("p")), QStringLiteral("p"));
}

void tst_PortLists::lookups_data()
{
    addSideColumn();
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("taken"); // position of the port get returns; -1: a default port
    QTest::addColumn<int>("index");

    // The list is [x, y, x, ""]; get takes the last x of the in-ports, the first of the
    // out-ports.
    for (bool out : { false, true }) {
        const char *side = out ? "out" : "in";
        // For the in-ports the two lookups disagree on a duplicate: get returns the port at
        // position 2 while the index lookup reports 0. Code that combines them cannot assume they
        // mean the same port.
        QTest::addRow("%s: duplicate", side) << out << "x" << (out ? 0 : 2) << 0;
        QTest::addRow("%s: single", side) << out << "y" << 1 << 1;
        QTest::addRow("%s: empty name", side) << out << "" << 3 << 3;
        // QString treats a null and an empty string as equal, so QString() matches the port stored
        // at position 3.
        QTest::addRow("%s: null name finds empty", side) << out << QString() << 3 << 3;
        QTest::addRow("%s: other case", side) << out << "X" << -1 << -1;
        // The name sought is x followed by a space; names must match exactly, without trimming.
        QTest::addRow("%s: prefix of a name", side) << out << "x " << -1 << -1;
        QTest::addRow("%s: missing", side) << out << "z" << -1 << -1;
    }
}

void tst_PortLists::lookups()
{
    QFETCH(bool, out);
    QFETCH(QString, name);
    QFETCH(int, taken);
    QFETCH(int, index);

    const Side side { out };
    TestBlock block;
    side.add(block, CPort(&block, QStringLiteral("x"), PortDataInt));
    side.add(block, CPort(&block, QStringLiteral("y"), PortDataInt));
    // The second x has another data type, so the dataType() check tells it from the first one too.
    side.add(block, CPort(&block, QStringLiteral("x"), PortDataFloat));
    // Built without a name, this port supplies the empty entry at position 3.
    side.add(block, CPort(nullptr));
    const QList<CPort> ports = side.ports(block);
    QCOMPARE(ports.size(), 4);

    const CPort found = side.get(block, name);
    if (taken >= 0) {
        QCOMPARE(found.uuid(), ports.at(taken).uuid());
        QCOMPARE(found.dataType(), ports.at(taken).dataType());
    } else {
        QVERIFY(found.name().isEmpty());
        QCOMPARE(found.parent(), nullptr);
        // The returned default port must not pass for a stored one, so its uuid has to differ from
        // all four.
        for (const CPort &port : ports)
            QVERIFY(found.uuid() != port.uuid());
    }
    QCOMPARE(side.index(block, name), index);
    QCOMPARE(side.has(block, name), index >= 0);
    // Looking up a missing name must not create an entry for it.
    QCOMPARE(side.ports(block).size(), 4);
}

void tst_PortLists::storedLinkTypeAndOwner_data()
{
    addSideColumn();
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("owner"); // 0: null, 1: the receiving block, 2: another block

    for (bool out : { false, true }) {
        for (bool insert : { false, true }) {
            for (int owner : { 0, 1, 2 }) {
                // Two sides, two ways of adding and three owners give 12 rows, with names such as
                // "in, add, owner 0".
                QTest::addRow(
                    "%s, %s, owner %d", out ? "out" : "in", insert ? "insert" : "add", owner)
                    << out << insert << owner;
            }
        }
    }
}

void tst_PortLists::storedLinkTypeAndOwner()
{
    QFETCH(bool, out);
    QFETCH(bool, insert);
    QFETCH(int, owner);

    const Side side { out };
    TestBlock block, other;
    CBlock *const owners[] = { nullptr, &block, &other };
    CPort port(owners[owner], QStringLiteral("p"), PortDataInt);
    // The port starts with the link type of the opposite side, so the right type on the stored
    // port can only have been set by add or insert.
    port.setLinkType(out ? PortLinkIn : PortLinkOut);
    port.setValue(QStringLiteral("kept"));
    port.setStatus(EDataStatusType(3));

    insert ? side.insert(block, 0, port) : side.add(block, port);

    const CPort stored = side.get(block, QStringLiteral("p"));
    QCOMPARE(stored.linkType(), out ? PortLinkOut : PortLinkIn);
    // The block does not take over the port's parent: a null parent stays null, and a port made
    // for another block still names that one.
    QCOMPARE(stored.parent(), owners[owner]);
    QCOMPARE(stored.uuid(), port.uuid());
    QCOMPARE(stored.value(), QStringLiteral("kept"));
    QCOMPARE(int(stored.status()), 3);
    // The link type is changed on the stored copy only; the caller's port keeps the one it had.
    QCOMPARE(port.linkType(), out ? PortLinkIn : PortLinkOut);
}

void tst_PortLists::addSetsShowName_data()
{
    addSideColumn();
    QTest::addColumn<bool>("insert");

    for (bool out : { false, true }) {
        for (bool insert : { false, true })
            QTest::addRow("%s, %s", out ? "out" : "in", insert ? "insert" : "add") << out << insert;
    }
}

void tst_PortLists::addSetsShowName()
{
    QFETCH(bool, out);
    QFETCH(bool, insert);

    const Side side { out };
    TestBlock block;
    // A show name can be set before a port of that name exists. Adding the port then replaces the
    // caption with the port's own name.
    side.setShowName(block, QStringLiteral("gain"), QStringLiteral("Host caption"));
    const CPort port(&block, QStringLiteral("gain"), PortDataFloat);

    // On the empty list, index 3 is brought down to 0, so insert and add give the same result
    // here.
    insert ? side.insert(block, 3, port) : side.add(block, port);

    QCOMPARE(side.showName(block, QStringLiteral("gain")), QStringLiteral("gain"));
    // Show names are kept separately for each side, so the opposite side has none for gain.
    QVERIFY(Side { !out }.showName(block, QStringLiteral("gain")).isNull());
}

void tst_PortLists::receiverSeesPortDuringAdd_data()
{
    addSetsShowName_data();
}

void tst_PortLists::receiverSeesPortDuringAdd()
{
    QFETCH(bool, out);
    QFETCH(bool, insert);

    const Side side { out };
    TestBlock block;
    // With one port already stored, the order of steps shows in the numbers: during add the
    // receiver sees size 2 and index 1, during insert size 1 and index -1.
    side.add(block, CPort(&block, QStringLiteral("first"), PortDataInt));
    // Created after "first" is added, so that port's announcement stays out of the log. The name
    // given is the one whose index and show name the entries record.
    Observer observer(&block, QStringLiteral("new"));
    const CPort port(&block, QStringLiteral("new"), PortDataInt);

    insert ? side.insert(block, 0, port) : side.add(block, port);

    QCOMPARE(observer.signalNames(), QStringList { side.showNameSignal() });
    const Observer::Seen &seen = observer.log.first();
    // Add appends before it names the port; insert names it before it places it.
    QCOMPARE(out ? seen.outSize : seen.inSize, insert ? 1 : 2);
    QCOMPARE(out ? seen.outIndex : seen.inIndex, insert ? -1 : 1);
    QCOMPARE(out ? seen.outShowName : seen.inShowName, QStringLiteral("new"));
    QCOMPARE(side.index(block, QStringLiteral("new")), insert ? 0 : 1);
}

void tst_PortLists::removeAnnouncesInOrder_data()
{
    addSideColumn();
    QTest::addRow("in") << false;
    QTest::addRow("out") << true;
}

void tst_PortLists::removeAnnouncesInOrder()
{
    QFETCH(bool, out);

    const Side side { out };
    TestBlock block;
    side.add(block, CPort(&block, QStringLiteral("a"), PortDataInt));
    const CPort port(&block, QStringLiteral("b"), PortDataInt);
    side.add(block, port);
    side.add(block, CPort(&block, QStringLiteral("c"), PortDataInt));
    Observer observer(&block, QStringLiteral("b"));

    side.remove(block, QStringLiteral("b"));

    // portRemoved goes out while the port is still listed with its show name, so receivers can
    // look it up; portChanged follows once both are gone.
    QCOMPARE(observer.signalNames(), QStringList({ "portRemoved", "portChanged" }));
    const Observer::Seen &removed = observer.log.at(0);
    // The signal carries the uuid and not the name, since names can repeat within a list.
    QCOMPARE(removed.argument, port.uuid());
    QCOMPARE(out ? removed.outIndex : removed.inIndex, 1);
    QCOMPARE(out ? removed.outShowName : removed.inShowName, QStringLiteral("b"));
    const Observer::Seen &changed = observer.log.at(1);
    QCOMPARE(out ? changed.outIndex : changed.inIndex, -1);
    QCOMPARE(out ? changed.outSize : changed.inSize, 2);
    QVERIFY((out ? changed.outShowName : changed.inShowName).isNull());
    QCOMPARE(namesOf(side.ports(block)), QStringList({ "a", "c" }));
    // Show names are stored as dynamic properties, keyed by a prefix for the side plus the port
    // name. A removal has to delete the property itself, as one holding an empty string would
    // still be listed.
    QVERIFY(
        !block.dynamicPropertyNames().contains(out ? "_OutPortShowName_b" : "_InPortShowName_b"));
}

void tst_PortLists::removeTakesFirstOfDuplicates_data()
{
    removeAnnouncesInOrder_data();
}

void tst_PortLists::removeTakesFirstOfDuplicates()
{
    QFETCH(bool, out);

    const Side side { out };
    TestBlock block;
    const CPort x1(&block, QStringLiteral("x"), PortDataInt);
    const CPort x2(&block, QStringLiteral("x"), PortDataBool);
    side.add(block, x1);
    side.add(block, x2);
    // For in-ports get returns x2, yet the removal below takes x1 on both sides: getting a port by
    // name and then removing that name can concern two different ports.
    QCOMPARE(side.get(block, QStringLiteral("x")).uuid(), out ? x1.uuid() : x2.uuid());
    Observer observer(&block);

    side.remove(block, QStringLiteral("x"));

    QCOMPARE(observer.signalNames(), QStringList({ "portRemoved", "portChanged" }));
    QCOMPARE(observer.log.first().argument, x1.uuid());
    const QList<CPort> ports = side.ports(block);
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports.first().uuid(), x2.uuid());
    // The survivor shared its show name with the removed port.
    QVERIFY(side.showName(block, QStringLiteral("x")).isEmpty());
}

void tst_PortLists::removeOfMissingNameDoesNothing_data()
{
    removeAnnouncesInOrder_data();
}

void tst_PortLists::removeOfMissingNameDoesNothing()
{
    QFETCH(bool, out);

    const Side side { out };
    TestBlock block;
    side.add(block, CPort(&block, QStringLiteral("a"), PortDataInt));
    // This show name belongs to no port, so removing "ghost" must leave it in place.
    side.setShowName(block, QStringLiteral("ghost"), QStringLiteral("Ghost"));
    const QString before = describe(block);
    Observer observer(&block);

    side.remove(block, QStringLiteral("ghost"));
    side.remove(block, QStringLiteral("A"));
    // The name a exists on the tested side only, so removing it from the opposite side must not
    // reach across.
    Side { !out }.remove(block, QStringLiteral("a"));

    QVERIFY(observer.log.isEmpty());
    QCOMPARE(describe(block), before);
}

void tst_PortLists::inAndOutAreIndependent()
{
    TestBlock block;
    block.addInPort(CPort(&block, QStringLiteral("n"), PortDataInt));
    block.addOutPort(CPort(&block, QStringLiteral("n"), PortDataInt));
    // Set after the port is added, because adding resets the show name to the port's name.
    block.setOutPortShowName(QStringLiteral("n"), QStringLiteral("N out"));

    block.removeInPort(QStringLiteral("n"));

    QCOMPARE(block.getInPortSize(), 0);
    QCOMPARE(block.getOutPortSize(), 1);
    QVERIFY(block.getInPortShowName(QStringLiteral("n")).isNull());
    QCOMPARE(block.getOutPortShowName(QStringLiteral("n")), QStringLiteral("N out"));
}

void tst_PortLists::copiesAreIndependent()
{
    TestBlock block;
    block.addInPort(CPort(&block, QStringLiteral("a"), PortDataInt));

    QList<CPort> copy = block.getInPorts();
    // Writing through the non-const operator[] detaches the list first, so the change stays in
    // this copy.
    copy[0].setValue(QStringLiteral("host's"));
    copy.append(CPort(&block, QStringLiteral("b"), PortDataInt));
    CPort single = block.getInPort(QStringLiteral("a"));
    single.setValue(QStringLiteral("also host's"));
    QCOMPARE(block.getInPortSize(), 1);
    // A port whose value was not set holds one null character, a string of length 1 that is not
    // empty.
    QCOMPARE(block.getInPortValue(0), QString(QChar(0)));

    // Now the other way round: a list handed out earlier must not follow later changes in the
    // block.
    const QList<CPort> earlier = block.getInPorts();
    block.addInPort(CPort(&block, QStringLiteral("c"), PortDataInt));
    block.setInPortValue(0, QStringLiteral("block's"));
    QCOMPARE(earlier.size(), 1);
    QCOMPARE(earlier.first().value(), QString(QChar(0)));
    QCOMPARE(copy.first().value(), QStringLiteral("host's"));
}

void tst_PortLists::getInPortsSharesStorage()
{
    TestBlock block;
    for (int i = 0; i < 64; ++i)
        block.addInPort(CPort(&block, QString::number(i), PortDataInt));

    // Both lists are const and read with at(), which does not detach; non-const access could copy
    // the ports and change the addresses compared below.
    const QList<CPort> first = block.getInPorts();
    const QList<CPort> second = block.getInPorts();
    // Both handed-out lists point at the same stored ports: no port was copied.
    QCOMPARE(&first.at(63), &second.at(63));
    QCOMPARE(&first.at(0), &second.at(0));
}

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_PortLists)
#include "tst_portlists.moc"
