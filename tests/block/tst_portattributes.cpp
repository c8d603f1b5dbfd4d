// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "observer.h"
#include "testblock.h"

#include <QTest>

#include <climits>
#include <functional>

namespace {

// A block with the in-ports [a, b] and the out-ports [a, c]: "a" on both sides, so that
// a write to one side can be seen not to reach the other.
class TwoByTwo : public TestBlock {
public:
    // The order of the calls fixes the positions the tests rely on: "a" is 0 on both sides, "b"
    // and "c" are 1, and 2 is the first position outside. The four data types differ, so an answer
    // taken from the wrong side or position shows.
    TwoByTwo()
    {
        addInPort(CPort(this, QStringLiteral("a"), PortDataFloat));
        addInPort(CPort(this, QStringLiteral("b"), PortDataString));
        addOutPort(CPort(this, QStringLiteral("a"), PortDataBool));
        addOutPort(CPort(this, QStringLiteral("c"), PortDataEvent));
    }
};

using Operation = std::function<QVariant(CBlock &, int)>;

// A by-position operation: the list it concerns, what it answers outside that list
// (invalid for a writer), and whether it reaches the port itself or only its name.
struct PositionOperation {
    // Becomes the row name in both tables, so a failure tells which operation was running.
    const char *name;
    bool out;
    Operation operation;
    // Whether a text is null matters here: names and values answer a null text outside the list,
    // uuids and shown names an empty one that is not null.
    QVariant outside;
    // False for the four operations on shown names, which are left out of the storage test for
    // that reason.
    bool reachesPort;
};

// One table feeds two tests, so a by-position operation added here is tried outside the list and,
// if it reaches the port, against a list handed out earlier. Both tests run on a TwoByTwo, and an
// entry must work at positions 0 and 1 of its side.
QList<PositionOperation> positionOperations()
{
    // An invalid QVariant stands for "no answer". The writers return nothing, so their lambdas use
    // the comma operator to make the call first and then hand back an invalid QVariant that
    // compares equal to this one.
    const QVariant written;
    return {
        { "getInPortName", false, [](CBlock &b, int i) { return QVariant(b.getInPortName(i)); },
            QString(), true },
        { "getOutPortName", true, [](CBlock &b, int i) { return QVariant(b.getOutPortName(i)); },
            QString(), true },
        { "getInPortUuid", false, [](CBlock &b, int i) { return QVariant(b.getInPortUuid(i)); },
            QString(""), true },
        { "getOutPortUuid", true, [](CBlock &b, int i) { return QVariant(b.getOutPortUuid(i)); },
            QString(""), true },
        { "getInPortValue", false, [](CBlock &b, int i) { return QVariant(b.getInPortValue(i)); },
            QString(), true },
        { "getOutPortValue", true, [](CBlock &b, int i) { return QVariant(b.getOutPortValue(i)); },
            QString(), true },
        { "getOutPortStatus", true,
            [](CBlock &b, int i) { return QVariant(b.getOutPortStatus(i)); }, 0, true },
        { "getInPortDataType", false,
            [](CBlock &b, int i) { return QVariant(int(b.getInPortDataType(i))); }, 0, true },
        { "getOutPortDataType", true,
            [](CBlock &b, int i) { return QVariant(int(b.getOutPortDataType(i))); }, 0, true },
        { "getInPortShowName", false,
            [](CBlock &b, int i) { return QVariant(b.getInPortShowName(i)); }, QString(""), false },
        { "getOutPortShowName", true,
            [](CBlock &b, int i) { return QVariant(b.getOutPortShowName(i)); }, QString(""),
            false },
        { "setInPortValue", false,
            [](CBlock &b, int i) { return b.setInPortValue(i, "w"), QVariant(); }, written, true },
        { "setOutPortValue", true,
            [](CBlock &b, int i) { return b.setOutPortValue(i, "w"), QVariant(); }, written, true },
        { "setOutPortStatus", true,
            [](CBlock &b, int i) { return b.setOutPortStatus(i, EDataStatusType(5)), QVariant(); },
            written, true },
        { "setInPortDataType", false,
            [](CBlock &b, int i) { return b.setInPortDataType(i, PortDataEvent), QVariant(); },
            written, true },
        { "setOutPortDataType", true,
            [](CBlock &b, int i) { return b.setOutPortDataType(i, PortDataEvent), QVariant(); },
            written, true },
        { "setInPortShowName", false,
            [](CBlock &b, int i) { return b.setInPortShowName(i, "w"), QVariant(); }, written,
            false },
        { "setOutPortShowName", true,
            [](CBlock &b, int i) { return b.setOutPortShowName(i, "w"), QVariant(); }, written,
            false },
    };
}

} // namespace

// Lets an operation travel as a column of a test table. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class tst_PortAttributes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uuidReaders_data();
    void uuidReaders();
    void namesByPosition();
    void writeInPlace();
    void writesReachOneSideOnly();
    void copiesTakenEarlierKeepOldValue();
    void duplicateNamesWriteOnePort();
    void unsetValueIsNul();
    void status_data();
    void status();
    void dataType();
    void outsideListIsHarmless_data();
    void outsideListIsHarmless();
    void handedOutListIsLeftAlone_data();
    void handedOutListIsLeftAlone();
};

void tst_PortAttributes::uuidReaders_data()
{
    QTest::addColumn<bool>("out");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("inside");

    // Both sides hold two ports, so the same positions can serve for each: 0 and 1 are inside, and
    // 2 is the first one past the end.
    for (bool out : { false, true }) {
        const char *side = out ? "out" : "in";
        QTest::addRow("%s: 0", side) << out << 0 << true;
        QTest::addRow("%s: 1", side) << out << 1 << true;
        QTest::addRow("%s: -1", side) << out << -1 << false;
        QTest::addRow("%s: the size", side) << out << 2 << false;
        QTest::addRow("%s: INT_MIN", side) << out << INT_MIN << false;
        QTest::addRow("%s: INT_MAX", side) << out << INT_MAX << false;
    }
}

void tst_PortAttributes::uuidReaders()
{
    QFETCH(bool, out);
    QFETCH(int, position);
    QFETCH(bool, inside);

    TwoByTwo block;
    // The list has the ports in position order, which makes it an independent source for the uuid
    // expected at each position.
    const QList<CPort> ports = out ? block.getOutPorts() : block.getInPorts();

    const QString uuid = out ? block.getOutPortUuid(position) : block.getInPortUuid(position);
    if (inside) {
        QCOMPARE(uuid, ports.at(position).uuid());
    } else {
        QVERIFY(uuid.isEmpty());
        // A caller that tests isNull() to detect a bad position would miss it here; isEmpty() is
        // the test that works.
        QVERIFY(!uuid.isNull());
    }
    // In a block without ports even position 0 lies outside.
    QVERIFY(TestBlock().getOutPortUuid(0).isEmpty());
}

void tst_PortAttributes::namesByPosition()
{
    TwoByTwo block;

    QCOMPARE(block.getInPortName(1), QStringLiteral("b"));
    QCOMPARE(block.getOutPortName(1), QStringLiteral("c"));
    // Going from name to index and back must give the same name. This holds because no name occurs
    // twice on one side; "a" occurs once on each.
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") })
        QCOMPARE(block.getInPortName(block.getInPortIndex(name)), name);
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("c") })
        QCOMPARE(block.getOutPortName(block.getOutPortIndex(name)), name);
}

void tst_PortAttributes::writeInPlace()
{
    TwoByTwo block;
    // Taken before the writes so that the uuid and name of the port can be compared afterwards.
    const CPort a = block.getInPort(QStringLiteral("a"));
    // Connected after the constructor has added the ports, so the log starts empty and holds only
    // what the writes below emit.
    Observer observer(&block);

    block.setInPortValue(0, QStringLiteral("4.5"));
    block.setInPortDataType(0, PortDataInt);
    // A null text is stored as null. It is not turned into the single NUL that marks a value never
    // set, as the check on c below shows.
    block.setOutPortValue(1, QString());
    block.setOutPortStatus(1, EDataStatusType(2));
    block.setOutPortDataType(1, PortDataFloat);

    QCOMPARE(block.getInPortValue(0), QStringLiteral("4.5"));
    const CPort stored = block.getInPort(QStringLiteral("a"));
    QCOMPARE(stored.value(), QStringLiteral("4.5"));
    QCOMPARE(stored.dataType(), PortDataInt);
    // The same uuid shows that the port was changed where it stands; a port built anew in its
    // place would have a fresh one.
    QCOMPARE(stored.uuid(), a.uuid());
    QCOMPARE(stored.name(), a.name());
    QCOMPARE(stored.linkType(), PortLinkIn);
    QCOMPARE(stored.parent(), &block);
    QCOMPARE(int(stored.status()), 0);
    const CPort c = block.getOutPort(QStringLiteral("c"));
    QVERIFY(c.value().isNull());
    QCOMPARE(int(c.status()), 2);
    QCOMPARE(c.dataType(), PortDataFloat);
    QCOMPARE(block.getInPortSize(), 2);
    QCOMPARE(block.getInPortShowName(0), QStringLiteral("a"));
    // None of these writers emits a signal, so a host that displays values, types or states has to
    // read them again by itself.
    QVERIFY(observer.log.isEmpty());
}

void tst_PortAttributes::writesReachOneSideOnly()
{
    TwoByTwo block;

    block.setOutPortValue(0, QStringLiteral("true"));
    block.setOutPortDataType(0, PortDataInt);
    // The in-port at position 0 is also called "a", so a writer that looked the port up by name
    // across both sides would change it too.
    QCOMPARE(block.getInPortValue(0), QString(QChar(0)));
    QCOMPARE(block.getInPortDataType(0), PortDataFloat);

    block.setInPortValue(0, QStringLiteral("1"));
    QCOMPARE(block.getOutPortValue(0), QStringLiteral("true"));
}

void tst_PortAttributes::copiesTakenEarlierKeepOldValue()
{
    TwoByTwo block;
    // The list and the single port are copies. A later write to the block does not reach them, so
    // code that needs the current value must ask the block again.
    const QList<CPort> before = block.getInPorts();
    const CPort single = block.getInPort(QStringLiteral("b"));

    block.setInPortValue(1, QStringLiteral("new"));

    QCOMPARE(before.at(1).value(), QString(QChar(0)));
    QCOMPARE(single.value(), QString(QChar(0)));
    QCOMPARE(block.getInPorts().at(1).value(), QStringLiteral("new"));
}

void tst_PortAttributes::duplicateNamesWriteOnePort()
{
    TestBlock block;
    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataInt));
    // A second port of the same name is accepted and gets the next position.
    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataInt));

    block.setInPortValue(1, QStringLiteral("v"));

    // The write goes by position alone, so the other port named "x" keeps its unset value.
    QCOMPARE(block.getInPortValue(0), QString(QChar(0)));
    QCOMPARE(block.getInPortValue(1), QStringLiteral("v"));
    // The value belongs to the port at position 1, so with equal names the lookup by name finds
    // the later one. The first can be reached only by position.
    QCOMPARE(block.getInPort(QStringLiteral("x")).value(), QStringLiteral("v"));
}

void tst_PortAttributes::unsetValueIsNul()
{
    TwoByTwo block;
    // The marker of an unset value is still there after the port has been added. A reader that
    // treats only an empty text as unset would take it for a real value.
    QCOMPARE(block.getInPortValue(1).size(), 1);
    QCOMPARE(block.getInPortValue(1).at(0), QChar(0));
    QCOMPARE(block.getOutPortValue(0), QString(QChar(0)));
}

void tst_PortAttributes::status_data()
{
    QTest::addColumn<int>("status");
    // The status is stored as any int, including negative numbers and both limits, and the number
    // also serves as the row name.
    for (int status : { 0, 1, 9, -1, INT_MIN, INT_MAX })
        QTest::addRow("%d", status) << status;
}

void tst_PortAttributes::status()
{
    QFETCH(int, status);

    TwoByTwo block;
    block.setOutPortStatus(0, EDataStatusType(status));
    QCOMPARE(block.getOutPortStatus(0), status);
    QCOMPARE(int(block.getOutPort(QStringLiteral("a")).status()), status);
    // The write to position 0 must not spill over to the other out-port.
    QCOMPARE(block.getOutPortStatus(1), 0);
}

void tst_PortAttributes::dataType()
{
    TwoByTwo block;

    block.setInPortDataType(0, PortDataEvent);
    QCOMPARE(block.getInPortDataType(0), PortDataEvent);
    // Goes from position to name to a copy of the port, so the type written by position must also
    // be seen through the lookup by name.
    QCOMPARE(block.getInPort(block.getInPortName(0)).dataTypeName(), QStringLiteral("event"));
    block.setOutPortDataType(0, EPortDataType(9));
    // 9 is not one of the named types, but it is stored as given; only its text falls back to
    // "unknow".
    QCOMPARE(int(block.getOutPortDataType(0)), 9);
    QCOMPARE(block.getOutPort(QStringLiteral("a")).dataTypeName(), QStringLiteral("unknow"));
    QCOMPARE(block.getOutPortDataType(1), PortDataEvent);
}

void tst_PortAttributes::outsideListIsHarmless_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("position");
    QTest::addColumn<QVariant>("answer"); // invalid for a writer

    for (const PositionOperation &operation : positionOperations()) {
        // With two ports on each side, 2 catches a check that uses <= instead of <. The negative
        // positions catch one that tests only the upper end.
        for (int position : { -1, 2, INT_MIN, INT_MAX }) {
            QTest::addRow("%s(%d)", operation.name, position)
                << operation.operation << position << operation.outside;
        }
    }
}

void tst_PortAttributes::outsideListIsHarmless()
{
    QFETCH(Operation, operation);
    QFETCH(int, position);
    QFETCH(QVariant, answer);

    TwoByTwo block;
    // Taken as text before the call, so one comparison afterwards covers the ports on both sides
    // and the dynamic properties.
    const QString before = describe(block);
    Observer observer(&block);

    const QVariant result = operation(block, position);

    QCOMPARE(result, answer);
    // Equality does not separate null from empty: getInPortName(2) must give a null text and
    // getInPortUuid(2) one that is empty but not null. Writers and number readers skip this step
    // by their type.
    if (answer.userType() == QMetaType::QString)
        QCOMPARE(result.toString().isNull(), answer.toString().isNull());
    QCOMPARE(describe(block), before);
    QVERIFY(observer.log.isEmpty());
}

void tst_PortAttributes::handedOutListIsLeftAlone_data()
{
    QTest::addColumn<bool>("out");
    QTest::addColumn<Operation>("operation");

    for (const PositionOperation &operation : positionOperations()) {
        // Operations on shown names do not touch the port itself, so they need not separate the
        // lists and would fail the check for new storage.
        if (operation.reachesPort)
            QTest::newRow(operation.name) << operation.out << operation.operation;
    }
}

// Every by-position attribute operation, a reader too, first gives the block's list
// storage of its own when a list handed out still shares it, and then keeps that storage.
void tst_PortAttributes::handedOutListIsLeftAlone()
{
    QFETCH(bool, out);
    QFETCH(Operation, operation);

    TwoByTwo block;
    // The temporary list shares its storage with the block, so the address stays valid after the
    // temporary is gone. at() is used because it never detaches; a non-const access could give the
    // temporary a copy of its own and return the wrong address.
    const auto stored = [&] { return &(out ? block.getOutPorts() : block.getInPorts()).at(1); };
    const QList<CPort> handedOut = out ? block.getOutPorts() : block.getInPorts();
    // Makes sure that the two lists do share storage at first; otherwise the difference found
    // below would prove nothing.
    QCOMPARE(stored(), &handedOut.at(1));

    operation(block, 0);
    const CPort *own = stored();
    // Holds for readers too, so reading by position can move the ports in memory. An address taken
    // from a list before the call is no longer that of the block's port.
    QVERIFY(own != &handedOut.at(1));
    // For a writer such as setInPortValue(0, "w") this shows that the text went to the block and
    // not into the list handed out.
    QCOMPARE(handedOut.at(0).value(), QString(QChar(0)));

    operation(block, 1);
    // The block's storage is no longer shared, since the temporaries made by stored() are gone, so
    // a second call must not copy the list again.
    QCOMPARE(stored(), own);
}

QTEST_GUILESS_MAIN(tst_PortAttributes)
#include "tst_portattributes.moc"
