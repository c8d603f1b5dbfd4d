// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "observer.h"
#include "testblock.h"

#include <QTest>

#include <climits>

// Exposes the protected event handler, to compare it with QObject's.
class EventBlock : public TestBlock {
public:
    using CBlock::event;
    // Raised when QObject::event() passes an event on to customEvent(), which it does for types
    // from QEvent::User upwards.
    int customEvents = 0;

protected:
    void customEvent(QEvent *) override { ++customEvents; }
};

// Show names are dynamic properties of the block, keyed by a prefix for the side and the port's
// name. The slots check the accessors by position and by name, direct property writes, and the
// signals that follow from both. Where earlier calls must not count, the Observer is created after
// them, so its log holds only what the calls under test cause.
class tst_ShowNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byPositionOutsideList_data();
    void byPositionOutsideList();
    void byPositionInsideList();
    void byNameWithoutShowName();
    void emptyShowNameIsStored();
    void removalIsSilent();
    void keySpacesAreSeparate();
    void duplicateNamesShareShowName();
    void keyEncoding();
    void namesKeepTheirOwnKeys_data();
    void namesKeepTheirOwnKeys();
    void directWrites_data();
    void directWrites();
    void eventIsHandedOn();
    void forgedEventType();
    void flagIsNotConsulted();
};

// Each case runs for both sides. With two ports the valid positions are 0 and 1, so 2 is the first
// one past the end; INT_MIN and INT_MAX catch a range check that overflows or tests one bound
// only.
void tst_ShowNames::byPositionOutsideList_data()
{
    QTest::addColumn<bool>("out");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("position");

    for (bool out : { false, true }) {
        const char *side = out ? "out" : "in";
        QTest::addRow("%s: 0 on an empty list", side) << out << 0 << 0;
        QTest::addRow("%s: -1 on an empty list", side) << out << 0 << -1;
        QTest::addRow("%s: the size", side) << out << 2 << 2;
        QTest::addRow("%s: -1", side) << out << 2 << -1;
        QTest::addRow("%s: INT_MIN", side) << out << 2 << INT_MIN;
        QTest::addRow("%s: INT_MAX", side) << out << 2 << INT_MAX;
    }
}

void tst_ShowNames::byPositionOutsideList()
{
    QFETCH(bool, out);
    QFETCH(int, ports);
    QFETCH(int, position);

    TestBlock block;
    for (int i = 0; i < ports; ++i) {
        const CPort port(&block, QStringLiteral("p%1").arg(i), PortDataInt);
        out ? block.addOutPort(port) : block.addInPort(port);
    }
    // Taken once the ports are in place, so that a later difference can only come from the
    // out-of-range calls.
    const QString before = describe(block);
    Observer observer(&block);

    const QString read
        = out ? block.getOutPortShowName(position) : block.getInPortShowName(position);
    // A position outside the list gives an empty string that is not null, whereas a name without a
    // show name gives a null one, as byNameWithoutShowName() checks. Callers can tell the two
    // apart.
    QVERIFY(read.isEmpty());
    QVERIFY(!read.isNull());

    // Writing outside the list changes nothing: there is no port to name.
    out ? block.setOutPortShowName(position, QStringLiteral("lost"))
        : block.setInPortShowName(position, QStringLiteral("lost"));
    QCOMPARE(describe(block), before);
    QVERIFY(observer.log.isEmpty());
}

void tst_ShowNames::byPositionInsideList()
{
    TestBlock block;
    block.addInPort(CPort(&block, QStringLiteral("a"), PortDataInt));
    block.addInPort(CPort(&block, QStringLiteral("b"), PortDataInt));
    block.addOutPort(CPort(&block, QStringLiteral("a"), PortDataInt));
    // Created after the ports, because adding a port announces a show name as well and would put
    // extra entries in the log.
    Observer observer(&block);

    block.setInPortShowName(1, QStringLiteral("Second"));
    QCOMPARE(block.getInPortShowName(1), QStringLiteral("Second"));
    // Position 1 is the port named b, so the show name is stored under that name and the lookup by
    // name finds the same text.
    QCOMPARE(block.getInPortShowName(QStringLiteral("b")), QStringLiteral("Second"));
    // A port that was not renamed shows its own name.
    QCOMPARE(block.getInPortShowName(0), QStringLiteral("a"));
    block.setOutPortShowName(0, QStringLiteral("Out A"));
    QCOMPARE(block.getOutPortShowName(0), QStringLiteral("Out A"));
    // The in-port and the out-port are both named a, yet renaming one leaves the other alone.
    QCOMPARE(block.getInPortShowName(0), QStringLiteral("a"));
    QCOMPARE(observer.signalNames(), QStringList({ "inShowName", "outShowName" }));
}

void tst_ShowNames::byNameWithoutShowName()
{
    TestBlock block;
    // The block has no ports: a show name can be stored for a name that no port carries.
    block.setOutPortShowName(QStringLiteral("x"), QStringLiteral("X"));

    // The name is known on the out side only, and the in side must not fall back to it.
    QVERIFY(block.getInPortShowName(QStringLiteral("x")).isNull());
    QVERIFY(block.getOutPortShowName(QStringLiteral("y")).isNull());
    QVERIFY(block.getOutPortShowName(QString()).isNull());
}

void tst_ShowNames::emptyShowNameIsStored()
{
    TestBlock block;
    Observer observer(&block);

    // A null QString in a QVariant is still a valid variant, so setting it stores a property. Only
    // an invalid QVariant would remove one.
    block.setInPortShowName(QStringLiteral("gain"), QString());

    QVERIFY(block.dynamicPropertyNames().contains("_InPortShowName_gain"));
    QVERIFY(block.property("_InPortShowName_gain").isValid());
    QVERIFY(block.getInPortShowName(QStringLiteral("gain")).isEmpty());
    QCOMPARE(observer.signalNames(), QStringList { "inShowName" });
}

void tst_ShowNames::removalIsSilent()
{
    TestBlock block;
    block.setInPortShowName(QStringLiteral("gain"), QStringLiteral("Gain"));
    block.setOutPortShowName(QStringLiteral("gain"), QStringLiteral("Gain out"));
    Observer observer(&block);

    // Removal takes the property itself away, so the name reads as null again; the out-port entry
    // of the same name stays.
    block.removeInPortShowName(QStringLiteral("gain"));
    QVERIFY(!block.dynamicPropertyNames().contains("_InPortShowName_gain"));
    QVERIFY(block.getInPortShowName(QStringLiteral("gain")).isNull());
    QCOMPARE(block.getOutPortShowName(QStringLiteral("gain")), QStringLiteral("Gain out"));
    const QString after = describe(block);

    // Removing an entry that is already gone, or was never there, must change nothing and announce
    // nothing.
    block.removeInPortShowName(QStringLiteral("gain"));
    block.removeOutPortShowName(QStringLiteral("never"));
    QCOMPARE(describe(block), after);
    QVERIFY(observer.log.isEmpty());
}

void tst_ShowNames::keySpacesAreSeparate()
{
    TestBlock block;
    block.setInPortShowName(QStringLiteral("v"), QStringLiteral("In V"));
    Observer observer(&block);

    block.setOutPortShowName(QStringLiteral("v"), QStringLiteral("Out V"));

    QCOMPARE(observer.signalNames(), QStringList { "outShowName" });
    QCOMPARE(block.getInPortShowName(QStringLiteral("v")), QStringLiteral("In V"));
    QCOMPARE(block.getOutPortShowName(QStringLiteral("v")), QStringLiteral("Out V"));
    // The full key is the prefix followed by the port name, here _OutPortShowName_ and v.
    QCOMPARE(block.property("_OutPortShowName_v").toString(), QStringLiteral("Out V"));
}

// The key holds the port's name and not its position, so two in-ports named x share one entry,
// even with different data types. Writing through either position changes what both show.
void tst_ShowNames::duplicateNamesShareShowName()
{
    TestBlock block;
    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataInt));
    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataFloat));

    block.setInPortShowName(0, QStringLiteral("first"));
    QCOMPARE(block.getInPortShowName(1), QStringLiteral("first"));
    block.setInPortShowName(1, QStringLiteral("second"));
    QCOMPARE(block.getInPortShowName(0), QStringLiteral("second"));
}

void tst_ShowNames::keyEncoding()
{
    TestBlock block;
    // Covers characters of one, two, three and four bytes in UTF-8; the last one is a surrogate
    // pair in UTF-16.
    const QString name = QStringLiteral("Temperatur \u00b0C \u6e29\u5ea6 \U0001F321");

    block.setInPortShowName(name, QStringLiteral("shown"));

    // QObject takes property names as C strings, so for ordinary text the key is expected to be
    // the UTF-8 form of prefix and name.
    const QByteArray key = (QStringLiteral("_InPortShowName_") + name).toUtf8();
    QCOMPARE(block.property(key.constData()).toString(), QStringLiteral("shown"));
    QCOMPARE(block.getInPortShowName(name), QStringLiteral("shown"));
    // An empty name is allowed and leaves the bare prefix as the key.
    block.setInPortShowName(QString(), QStringLiteral("unnamed"));
    QCOMPARE(block.property("_InPortShowName_").toString(), QStringLiteral("unnamed"));
}

// Pairs of different names that a plain conversion to a UTF-8 C string, or a loose comparison,
// could turn into one key.
void tst_ShowNames::namesKeepTheirOwnKeys_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    const QChar nul(0);
    const QChar high(0xd800);
    const QChar low(0xdc00);
    const QString a = QStringLiteral("a");
    // A C string ends at the first NUL, so both names would be cut to the same a.
    QTest::addRow("NUL, then different texts") << a + nul + 'b' << a + nul + 'c';
    QTest::addRow("NUL and the text before it") << a + nul + 'b' << a;
    QTest::addRow("NUL alone and the empty name") << QString(nul) << QString();
    // The bytes C0 80 are an overlong form of NUL. Decoding them gives replacement characters, so
    // the second name is ordinary text that must not meet the key of a real NUL.
    QTest::addRow("NUL and an overlong-looking text") << a + nul << QString::fromUtf8("a\xc0\x80");
    // A lone surrogate has no valid UTF-8 form. A converter may drop it or put '?' or U+FFFD in
    // its place, and this row and the next three would each expose one such merge.
    QTest::addRow("lone high surrogate and the text before it") << a + high << a;
    QTest::addRow("lone high surrogate and '?'") << a + high << QStringLiteral("a?");
    QTest::addRow("lone low surrogate and U+FFFD") << a + low << QStringLiteral("a\ufffd");
    QTest::addRow("lone high and lone low surrogate") << QString(high) << QString(low);
    // Low before high is two lone surrogates, while high before low is the single character
    // U+10000.
    QTest::addRow("swapped pair and a whole pair") << QString(low) + high << QString(high) + low;
    QTest::addRow("names differing in case") << QStringLiteral("Port") << QStringLiteral("port");
}

void tst_ShowNames::namesKeepTheirOwnKeys()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    // A fresh block for each side keeps the property and signal counts below independent of the
    // other side.
    for (bool out : { false, true }) {
        TestBlock block;
        Observer observer(&block);
        const auto set = [&](const QString &name, const QString &shown) {
            out ? block.setOutPortShowName(name, shown) : block.setInPortShowName(name, shown);
        };
        const auto get = [&](const QString &name) {
            return out ? block.getOutPortShowName(name) : block.getInPortShowName(name);
        };

        set(first, QStringLiteral("first"));
        set(second, QStringLiteral("second"));
        QCOMPARE(get(first), QStringLiteral("first"));
        QCOMPARE(get(second), QStringLiteral("second"));
        // Two properties come from the names set above, and the other four are the block's own. If
        // both names shared a key, the count would be 5.
        QCOMPARE(block.dynamicPropertyNames().size(), 4 + 2);
        QCOMPARE(observer.log.size(), 2);

        // Removing the first name must not take the second one's entry with it, which a shared key
        // would do.
        out ? block.removeOutPortShowName(first) : block.removeInPortShowName(first);
        QVERIFY(get(first).isNull());
        QCOMPARE(get(second), QStringLiteral("second"));
    }
}

// Lists which keys count as show names when written through setProperty(), without the block's own
// setters. Rows with an empty list expect no signal.
void tst_ShowNames::directWrites_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QStringList>("signalNames");

    const QStringList in { "inShowName" }, out { "outShowName" }, none;
    QTest::addRow("in-port key") << QByteArray("_InPortShowName_x") << in;
    QTest::addRow("in-port prefix alone") << QByteArray("_InPortShowName_") << in;
    QTest::addRow("out-port key") << QByteArray("_OutPortShowName_x") << out;
    // Only the start of the key decides the side; the in-port prefix further along is just part of
    // the port's name.
    QTest::addRow("out-port key naming the in prefix")
        << QByteArray("_OutPortShowName__InPortShowName_") << out;
    QTest::addRow("other case") << QByteArray("_inPortShowName_x") << none;
    // The closing underscore belongs to the prefix, so without it the key is no show name.
    QTest::addRow("prefix without its underscore") << QByteArray("_InPortShowName") << none;
    QTest::addRow("prefix inside the key") << QByteArray("x_InPortShowName_") << none;
    QTest::addRow("layout property") << QByteArray("__position_x") << none;
    QTest::addRow("level in tree") << QByteArray("_LevelInTree") << none;
}

void tst_ShowNames::directWrites()
{
    QFETCH(QByteArray, key);
    QFETCH(QStringList, signalNames);

    TestBlock block;
    Observer observer(&block);

    block.setProperty(key.constData(), QStringLiteral("direct"));
    QCOMPARE(observer.signalNames(), signalNames);
    // An invalid QVariant removes the property, and Qt sends a property change event for that too.
    // The log must not grow, so the same list is expected as after the write.
    block.setProperty(key.constData(), QVariant());
    QCOMPARE(observer.signalNames(), signalNames);
}

// The block watches its own property changes in event(), but must still pass events on to the base
// class. Its return value is therefore compared with that of a plain QObject for the same event.
void tst_ShowNames::eventIsHandedOn()
{
    EventBlock block;
    QObject plain;
    QDynamicPropertyChangeEvent showName("_InPortShowName_x");
    QDynamicPropertyChangeEvent layout("__position_x");
    QEvent custom(QEvent::Type(QEvent::User + 1));

    // Gives the first event a stored value to refer to, so it looks like a real write of a show
    // name.
    block.setProperty("_InPortShowName_x", 1);
    for (QEvent *event : { static_cast<QEvent *>(&showName), static_cast<QEvent *>(&layout) })
        QCOMPARE(block.event(event), QCoreApplication::sendEvent(&plain, event));
    // QObject::event() returns true for a custom type after calling customEvent(), so both the
    // result and the counter show that the event arrived there.
    QVERIFY(block.event(&custom));
    QCOMPARE(block.customEvents, 1);
}

void tst_ShowNames::forgedEventType()
{
    TestBlock block;
    // Set before the observer exists, so this write's own signal stays out of the log.
    block.setProperty("_InPortShowName_x", 1);
    Observer observer(&block);

    // A plain event posing as a property change: reading a property name from it would
    // read past its end.
    QEvent forged(QEvent::DynamicPropertyChange);
    QCoreApplication::sendEvent(&block, &forged);
    QVERIFY(observer.log.isEmpty());
}

void tst_ShowNames::flagIsNotConsulted()
{
    TestBlock block;
    block.setPortShowNameFunctionEnable(false);
    Observer observer(&block);

    block.addInPort(CPort(&block, QStringLiteral("a"), PortDataInt));
    block.setInPortShowName(0, QStringLiteral("A"));

    QCOMPARE(block.getInPortShowName(QStringLiteral("a")), QStringLiteral("A"));
    // One signal comes from adding the port and one from renaming it, although the function was
    // switched off beforehand.
    QCOMPARE(observer.signalNames(), QStringList({ "inShowName", "inShowName" }));
}

QTEST_GUILESS_MAIN(tst_ShowNames)
#include "tst_shownames.moc"
