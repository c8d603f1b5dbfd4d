// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "ticktable.h"

#include <QtTest>

/*
 * The standard's timers on diagram time, tick by tick. Most tables run at a period of
 * 0.25 s, which a double holds exactly, so that ET compares as text; the ones at 0.01 s
 * show that a preset is reached at the very tick it falls on, where adding up periods or
 * dividing PT by the period would miss it by one.
 */
class TestTimers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    void selfCheck_data();
    void selfCheck();
    void unreadable_data() { TickTableChecks::addInPortRows(types()); }
    void unreadable();
    void extreme_data() { TickTableChecks::addExtremeRows(types()); }
    void extreme();
    void presentation() { TickTableChecks::checkPresentation(types(), QStringLiteral("Timers")); }

private:
    // One list feeds the self-check, unreadable, extreme and presentation tests, so a type added
    // here gets those at once. Its timing rows in table_data() are written by hand.
    static QStringList types()
    {
        return { QStringLiteral("TON"), QStringLiteral("TOF"), QStringLiteral("TP") };
    }
};

// Each string is one tick: inputs to set before the ">", outputs expected after it. Inputs keep
// their values until set again, a leading "3*" repeats the tick, and an output left out is not
// compared, as ET in "3* > Q=false", where it changes from tick to tick.
void TestTimers::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("period");
    QTest::addColumn<QStringList>("ticks");

    QTest::addRow("TON unset is off") << "TON" << 0.25 << QStringList { "3* > Q=false ET=0" };
    // The tick on which IN rises counts as 0 s, so PT=1 takes four more ticks of 0.25 s. Dropping
    // IN at 0.75 discards the elapsed time, and the second run needs all four again.
    QTest::addRow("TON: the input drops one tick before the preset")
        << "TON" << 0.25
        << QStringList { "PT=1 IN=true > Q=false ET=0", "> Q=false ET=0.25", "> ET=0.5",
               "> Q=false ET=0.75", "IN=false > Q=false ET=0", "IN=true > Q=false ET=0",
               "3* > Q=false", "> Q=true ET=1", "2* > Q=true ET=1", "IN=false > Q=false ET=0" };
    QTest::addRow("TON with PT 0 is on at once")
        << "TON" << 0.25 << QStringList { "PT=0 IN=true > Q=true ET=0", "IN=false > Q=false" };
    // 0.6 / 0.25 is 2.4, so Q waits for the third period, at 0.75 s. ET is then capped at PT and
    // shows 0.6.
    QTest::addRow("TON rounds PT up to whole ticks and shows it as given")
        << "TON" << 0.25
        << QStringList { "PT=0.6 IN=true > ET=0", "> ET=0.25", "> Q=false ET=0.5",
               "> Q=true ET=0.6" };
    // ET moves on from 0.5 to 0.75 when PT grows, so reaching the preset must not throw away the
    // elapsed time. Q is worked out afresh against the new PT and falls.
    QTest::addRow("TON follows a PT raised while on")
        << "TON" << 0.25
        << QStringList { "PT=0.5 IN=true > Q=false", "> Q=false", "> Q=true ET=0.5",
               "PT=1 > Q=false ET=0.75", "> Q=true ET=1" };
    QTest::addRow("TON times a negative PT as 0")
        << "TON" << 0.25 << QStringList { "PT=-1 IN=true > Q=true ET=0" };
    // Seven periods have passed at the 8th tick, since the first is at 0 s. In doubles 0.07 / 0.01
    // comes out just above 7, and rounding that up would cost a tick.
    QTest::addRow("TON reaches 0.07 s at its 8th tick of 0.01 s")
        << "TON" << 0.01 << QStringList { "7* PT=0.07 IN=true > Q=false", "> Q=true ET=0.07" };
    // Ten additions of 0.01 end just below 0.1 in doubles, so a running sum would still be short
    // of PT here.
    QTest::addRow("TON reaches 0.1 s at its 11th tick of 0.01 s")
        << "TON" << 0.01 << QStringList { "10* PT=0.1 IN=true > Q=false", "> Q=true ET=0.1" };
    QTest::addRow("TON reaches 0.14 s at its 15th tick of 0.01 s")
        << "TON" << 0.01 << QStringList { "14* PT=0.14 IN=true > Q=false", "> Q=true ET=0.14" };
    // The infinite preset keeps Q off for good. After 100000 periods ET must read exactly 1000,
    // which a sum with rounding errors would not give.
    QTest::addRow("TON counts ticks, never adds up periods")
        << "TON" << 0.01 << QStringList { "100000* PT=inf IN=true > Q=false", "> ET=1000" };

    QTest::addRow("TOF unset is off") << "TOF" << 0.25 << QStringList { "3* > Q=false ET=0" };
    // With IN false from the start there is no fall to time, so Q stays off. After the fall, ET
    // stops at PT and returns to 0 only when IN is true again.
    QTest::addRow("TOF holds Q for PT after the input falls")
        << "TOF" << 0.25
        << QStringList { "PT=1 IN=false > Q=false ET=0", "IN=true > Q=true ET=0",
               "2* > Q=true ET=0", "IN=false > Q=true ET=0", "> Q=true ET=0.25", "> ET=0.5",
               "> Q=true ET=0.75", "> Q=false ET=1", "2* > Q=false ET=1", "IN=true > Q=true ET=0" };
    QTest::addRow("TOF: the input returns one tick before the preset")
        << "TOF" << 0.25
        << QStringList { "PT=1 IN=true > Q=true", "IN=false > Q=true ET=0", "2* > Q=true",
               "> Q=true ET=0.75", "IN=true > Q=true ET=0", "IN=false > Q=true ET=0", "3* > Q=true",
               "> Q=false ET=1" };
    QTest::addRow("TOF with PT 0 falls with its input")
        << "TOF" << 0.25 << QStringList { "PT=0 IN=true > Q=true", "IN=false > Q=false ET=0" };
    QTest::addRow("TOF reaches 0.07 s at its 8th tick of 0.01 s")
        << "TOF" << 0.01
        << QStringList { "PT=0.07 IN=true > Q=true", "7* IN=false > Q=true", "> Q=false ET=0.07" };

    QTest::addRow("TP unset is off") << "TP" << 0.25 << QStringList { "3* > Q=false ET=0" };
    // IN is already false when the pulse ends, so ET goes straight to 0 and never shows 1.
    QTest::addRow("TP: a pulse lasts PT whatever the input does")
        << "TP" << 0.25
        << QStringList { "PT=1 IN=true > Q=true ET=0", "IN=false > Q=true ET=0.25",
               "IN=true > Q=true ET=0.5", "IN=false > Q=true ET=0.75", "> Q=false ET=0",
               "> Q=false ET=0" };
    // ET doubles as the sign of a finished pulse: it stays at PT until IN falls, and only a rise
    // after that starts the next pulse.
    QTest::addRow("TP: ET holds PT while the input stays true")
        << "TP" << 0.25
        << QStringList { "PT=1 IN=true > Q=true ET=0", "3* > Q=true", "> Q=false ET=1",
               "2* > Q=false ET=1", "IN=false > Q=false ET=0", "IN=true > Q=true ET=0" };
    // The second rise comes on the third tick, at 0.5 s, just where the pulse ends. It is not kept
    // for later: Q stays off while IN is held.
    QTest::addRow("TP: an edge during the pulse starts none after it")
        << "TP" << 0.25
        << QStringList { "PT=0.5 IN=true > Q=true", "IN=false > Q=true", "IN=true > Q=false ET=0.5",
               "3* > Q=false ET=0.5" };
    // Unlike TON, which is on when 0 s have passed with PT 0, a pulse needs elapsed time below PT,
    // and 0 is not below 0.
    QTest::addRow("TP with PT 0 gives no pulse")
        << "TP" << 0.25 << QStringList { "PT=0 IN=true > Q=false ET=0" };
    QTest::addRow("TP lasts 0.07 s at 0.01 s a tick: 7 ticks")
        << "TP" << 0.01 << QStringList { "7* PT=0.07 IN=true > Q=true", "> Q=false ET=0.07" };
}

void TestTimers::table()
{
    QFETCH(QString, type);
    QFETCH(double, period);
    QFETCH(QStringList, ticks);
    CTickTable table(type, period);
    const QString fault = table.run(ticks);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// PT 0 and an infinite PT are legitimate presets and draw no report; a negative one and NaN do,
// although TON still runs with -1 as if it were 0.
void TestTimers::selfCheck_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("reports");

    for (const QString &type : types()) {
        QTest::addRow("%s, PT 2", qPrintable(type)) << type << "2" << false;
        QTest::addRow("%s, PT 0", qPrintable(type)) << type << "0" << false;
        QTest::addRow("%s, PT inf", qPrintable(type)) << type << "inf" << false;
        QTest::addRow("%s, PT -1", qPrintable(type)) << type << "-1" << true;
        QTest::addRow("%s, PT nan", qPrintable(type)) << type << "nan" << true;
    }
}

void TestTimers::selfCheck()
{
    QFETCH(QString, type);
    QFETCH(QString, preset);
    QFETCH(bool, reports);
    CTickTable table(type);
    // Checked because a refused input would leave the self-check looking at some other preset.
    QVERIFY(table.setInput(QStringLiteral("PT"), preset));
    const QString check = table.diagram.selfCheck(table.block->getUuid());
    QCOMPARE(!check.isEmpty(), reports);
    if (reports)
        QVERIFY2(check.contains(QLatin1String("PT")), qPrintable(check));
}

void TestTimers::unreadable()
{
    TickTableChecks::checkUnreadableRow();
}

void TestTimers::extreme()
{
    TickTableChecks::checkExtremeRow();
}

QTEST_MAIN(TestTimers)
#include "tst_timers.moc"
