// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "testblock.h"

#include <QRegularExpression>
#include <QTest>

#include <climits>

// Checks the value type that describes one port: what a fresh port holds, which members count in a
// comparison, what a copy takes from its source and what the setters accept. Ports are built
// directly and never added to a block, which serves only as their parent. Two notions of identity
// run through the tests: operator== looks at block, name, data type and link type, while the uuid
// is new for each construction and passes on only by copying or assigning. Value and status belong
// to neither.
class tst_CPort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newPort();
    void namedPort();
    void uuidIsFreshPerConstruction();
    void equality_data();
    void equality();
    void copyKeepsIdentity();
    void dataTypeName_data();
    void dataTypeName();
    void settersStoreAnyValue();
};

void tst_CPort::newPort()
{
    const CPort port(nullptr);

    QVERIFY(port.name().isEmpty());
    QVERIFY(!port.name().isNull());
    QCOMPARE(port.parent(), nullptr);
    QCOMPARE(port.dataType(), PortDataInt);
    QCOMPARE(port.dataTypeName(), QStringLiteral("int"));
    QCOMPARE(port.linkType(), PortLinkIn);
    QCOMPARE(int(port.status()), 0);

    // "Never set" is a single NUL, not the empty text.
    QCOMPARE(port.value().size(), 1);
    QCOMPARE(port.value().at(0), QChar(0));
    QVERIFY(!port.value().isEmpty());
    QVERIFY(port.value() != QLatin1String(""));

    static const QRegularExpression braced(QStringLiteral(
        "^\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}$"));
    // 32 hexadecimal digits, four hyphens and two braces make 38. In the pattern, the fixed 4 is
    // the version digit of a random UUID and [89ab] its variant digit.
    QCOMPARE(port.uuid().size(), 38);
    QVERIFY2(braced.match(port.uuid()).hasMatch(), qPrintable(port.uuid()));
}

void tst_CPort::namedPort()
{
    TestBlock block;
    const CPort port(&block, QStringLiteral("in"), PortDataString);

    QCOMPARE(port.name(), QStringLiteral("in"));
    QCOMPARE(port.parent(), &block);
    QCOMPARE(port.dataType(), PortDataString);
    // The constructor takes no direction, so a port starts as an in-port until setLinkType() says
    // otherwise.
    QCOMPARE(port.linkType(), PortLinkIn);
    QCOMPARE(port.value(), QString(QChar(0)));
    QCOMPARE(int(port.status()), 0);
    QCOMPARE(CPort(&block, QString(), PortDataBool).name(), QString());

    // A port does not register with its block.
    QCOMPARE(block.getInPortSize(), 0);
    // Four is the number of properties a new block already has, so building ports with it as
    // parent has added none.
    QCOMPARE(block.dynamicPropertyNames().size(), 4);
}

void tst_CPort::uuidIsFreshPerConstruction()
{
    TestBlock block;
    const CPort a(&block, QStringLiteral("x"), PortDataBool);
    const CPort b(&block, QStringLiteral("x"), PortDataBool);

    QVERIFY(a.uuid() != b.uuid());
    // Same block, name and types make the ports equal although their uuids differ, so == cannot
    // tell two such ports apart; only the uuid can.
    QVERIFY(a == b);
    QVERIFY(CPort(nullptr).uuid() != CPort(nullptr).uuid());
}

// Names the single difference between the two ports of an equality row.
enum class Change {
    None,
    Parent,
    NullParent,
    NameCase,
    NullName,
    DataType,
    LinkType,
    Uuid,
    Value,
    Status
};
// Without this the enumeration could not be a column type, since Qt Test stores row data by
// meta-type.
Q_DECLARE_METATYPE(Change)

void tst_CPort::equality_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("equal");

    QTest::addRow("identical") << Change::None << true;
    QTest::addRow("other block") << Change::Parent << false;
    QTest::addRow("null block") << Change::NullParent << false;
    QTest::addRow("name in other case") << Change::NameCase << false;
    QTest::addRow("null name equals empty name") << Change::NullName << true;
    QTest::addRow("other data type") << Change::DataType << false;
    QTest::addRow("other link type") << Change::LinkType << false;
    QTest::addRow("other uuid") << Change::Uuid << true;
    QTest::addRow("other value") << Change::Value << true;
    QTest::addRow("other status") << Change::Status << true;
}

void tst_CPort::equality()
{
    QFETCH(Change, change);
    QFETCH(bool, equal);

    TestBlock block, otherBlock;
    // The name is given at construction, so this case has to be settled before the switch: the
    // first port gets an empty name and the second a null one.
    const bool emptyName = change == Change::NullName;
    const CPort a(&block, emptyName ? QStringLiteral("") : QStringLiteral("gain"), PortDataBool);
    CPort b(&block, emptyName ? QString() : QStringLiteral("gain"), PortDataBool);
    switch (change) {
    case Change::Parent:
        // Assigning a newly built port replaces all members of b, including its uuid, which does
        // not matter because the uuids differ in every row anyway.
        b = CPort(&otherBlock, b.name(), b.dataType());
        break;
    case Change::NullParent:
        b = CPort(nullptr, b.name(), b.dataType());
        break;
    case Change::NameCase:
        b = CPort(&block, QStringLiteral("Gain"), b.dataType());
        break;
    case Change::DataType:
        b.setDataType(PortDataFloat);
        break;
    case Change::LinkType:
        b.setLinkType(PortLinkOut);
        break;
    case Change::Value:
        b.setValue(QStringLiteral("1.5"));
        break;
    case Change::Status:
        b.setStatus(EDataStatusType(3));
        break;
    case Change::None:
    case Change::NullName:
    // Nothing to do here: two separate constructions already have different uuids, so this row
    // runs the same steps as "identical".
    case Change::Uuid:
        break;
    }

    // Holds in every row, so the rows that expect equality also prove that the uuid is left out of
    // the comparison.
    QVERIFY(a.uuid() != b.uuid());
    QCOMPARE(a == b, equal);
    // Asked both ways round because the operator should not depend on which port stands on the
    // left.
    QCOMPARE(b == a, equal);
}

void tst_CPort::copyKeepsIdentity()
{
    TestBlock block;
    CPort source(&block, QStringLiteral("out"), PortDataFloat);
    source.setLinkType(PortLinkOut);
    source.setValue(QStringLiteral("2.5"));
    source.setStatus(EDataStatusType(7));

    // Compares member by member because == ignores uuid, value and status and would not notice if
    // a copy lost them.
    auto sameMembers = [&](const CPort &port) {
        return port.name() == source.name() && port.parent() == source.parent()
            && port.uuid() == source.uuid() && port.dataType() == source.dataType()
            && port.linkType() == source.linkType() && port.value() == source.value()
            && port.status() == source.status();
    };

    CPort copy(source);
    QVERIFY(sameMembers(copy));
    CPort assigned(nullptr);
    CPort &result = (assigned = source);
    QCOMPARE(&result, &assigned);
    QVERIFY(sameMembers(assigned));

    copy.setValue(QStringLiteral("other"));
    copy.setStatus(DataStatusNone);
    // The copy now differs in value and status, yet it still equals its source. The next line
    // shows that the two do not share a value.
    QVERIFY(copy == source);
    QCOMPARE(source.value(), QStringLiteral("2.5"));
    copy.setDataType(PortDataInt);
    QVERIFY(!(copy == source));
    QCOMPARE(source.dataType(), PortDataFloat);
}

void tst_CPort::dataTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    QTest::addRow("int") << 0 << "int";
    QTest::addRow("float") << 1 << "float";
    QTest::addRow("bool") << 2 << "bool";
    QTest::addRow("string") << 3 << "string";
    QTest::addRow("event") << 4 << "event";
    // Numbers outside 0 to 4 all give the text "unknow". The comparison is exact, so a change of
    // spelling in the class has to be made here too.
    QTest::addRow("5") << 5 << "unknow";
    QTest::addRow("9") << 9 << "unknow";
    QTest::addRow("-1") << -1 << "unknow";
    QTest::addRow("INT_MIN") << INT_MIN << "unknow";
    QTest::addRow("INT_MAX") << INT_MAX << "unknow";
}

void tst_CPort::dataTypeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);

    CPort port(nullptr);
    port.setDataType(EPortDataType(type));
    QCOMPARE(int(port.dataType()), type);
    QCOMPARE(port.dataTypeName(), name);
    // The same number goes in through the constructor as well, so both ways of setting the type
    // must give the same name.
    QCOMPARE(CPort(nullptr, QStringLiteral("p"), EPortDataType(type)).dataTypeName(), name);
}

void tst_CPort::settersStoreAnyValue()
{
    CPort port(nullptr);

    // An empty text has size 0 and so stays distinct from the single NUL of a port whose value was
    // never set.
    port.setValue(QStringLiteral(""));
    QCOMPARE(port.value().size(), 0);
    QVERIFY(!port.value().isNull());
    port.setLinkType(EPortLinkType(1));
    QCOMPARE(port.linkType(), PortLinkOut);
    port.setLinkType(EPortLinkType(-5));
    // The setter does not check the range: -5 is no link direction, but it comes back unchanged.
    QCOMPARE(int(port.linkType()), -5);
    port.setStatus(EDataStatusType(INT_MIN));
    QCOMPARE(int(port.status()), INT_MIN);
}

QTEST_GUILESS_MAIN(tst_CPort)
#include "tst_cport.moc"
