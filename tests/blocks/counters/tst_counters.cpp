// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "ticktable.h"

#include <QtTest>

// The standard's counters, tick by tick: they count rising edges, never held levels.
class TestCounters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    void unreadable_data() { TickTableChecks::addInPortRows(types()); }
    void unreadable();
    void extreme_data() { TickTableChecks::addExtremeRows(types()); }
    void extreme();
    void presentation() { TickTableChecks::checkPresentation(types(), QStringLiteral("Counters")); }

private:
    // The types that the unreadable, extreme and presentation checks go through; table_data() has
    // its own rows for each.
    static QStringList types()
    {
        return { QStringLiteral("CTU"), QStringLiteral("CTD"), QStringLiteral("CTUD") };
    }
};

// Ticks are written as in-ports to set, ">" and out-ports to expect. Ports left out on the right
// are not compared, and a step without ">" only moves the inputs, mostly to let a clock fall
// before its next edge.
void TestCounters::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("ticks");

    QTest::addRow("CTU counts rising edges, not levels")
        << "CTU"
        << QStringList { "PV=3 > Q=false CV=0", "CU=true > Q=false CV=1", "2* > CV=1",
               "CU=false > CV=1", "CU=true > CV=2 Q=false", "CU=false", "CU=true > CV=3 Q=true",
               "CU=false > Q=true", "CU=true > CV=4 Q=true" };
    // CU rises while R holds the count at 0. That edge is used up, so releasing R adds nothing; CU
    // has to fall and rise again to reach 1.
    QTest::addRow("CTU: reset wins over an edge, and a CU held through it does not count")
        << "CTU"
        << QStringList { "PV=1 CU=true > CV=1 Q=true", "CU=false R=true > CV=0 Q=false",
               "CU=true > CV=0", "R=false > CV=0 Q=false", "CU=false > CV=0",
               "CU=true > CV=1 Q=true" };
    // Q is worked out anew in each tick as CV >= PV. With CV at 1, lowering PV from 5 to 1 turns
    // it on without an edge, and after a reset 0 >= 0 keeps it on.
    QTest::addRow("CTU: Q follows a changed PV")
        << "CTU"
        << QStringList { "PV=5 CU=true > CV=1 Q=false", "PV=1 > CV=1 Q=true",
               "PV=0 R=true > CV=0 Q=true" };
    // CV stays at 1 throughout. PV=1.9 must act as 1, or Q would be false, and 2.9 acts as 2.
    // Values far outside INT keep their sense: 1e9 is out of reach, -1e9 is already passed.
    QTest::addRow("CTU: PV is cut to a whole INT")
        << "CTU"
        << QStringList { "PV=1.9 CU=true > CV=1 Q=true", "PV=2.9 > Q=false", "PV=1e9 > Q=false",
               "PV=-1e9 > Q=true", "PV=nan > Q=true" };
    QStringList toTop { QStringLiteral("PV=32767") };
    // Gives 32768 rising edges, one more than the 32767 needed to reach the top from 0, so the
    // last edge must leave the count where it is instead of wrapping.
    for (int i = 0; i < 32768; ++i)
        toTop << QStringLiteral("CU=true") << QStringLiteral("CU=false");
    toTop << QStringLiteral("> CV=32767 Q=true");
    QTest::addRow("CTU counts no further than the top of INT") << "CTU" << toTop;

    // Q means that the count is at or below 0, so a counter never loaded reports true from the
    // first tick.
    QTest::addRow("CTD starts empty") << "CTD" << QStringList { "> Q=true CV=0" };
    QTest::addRow("CTD loads and counts falling towards and past 0")
        << "CTD"
        << QStringList { "LD=true PV=3 > CV=3 Q=false", "LD=false CD=true > CV=2 Q=false",
               "CD=false > CV=2", "CD=true > CV=1", "CD=true > CV=1", "CD=false",
               "CD=true > CV=0 Q=true", "CD=false", "CD=true > CV=-1 Q=true" };
    // CD rose during the load and is still true afterwards, so it takes a fall and a new rise to
    // go from 5 to 4.
    QTest::addRow("CTD: load wins over an edge held through it")
        << "CTD"
        << QStringList { "LD=true CD=true PV=5 > CV=5", "LD=false > CV=5 Q=false",
               "CD=false > CV=5", "CD=true > CV=4" };
    // Loads the lowest INT value directly, so a single edge is enough to try the limit.
    QTest::addRow("CTD counts no further than the bottom of INT")
        << "CTD"
        << QStringList { "LD=true PV=-32768 > CV=-32768", "LD=false CD=true > CV=-32768 Q=true" };

    // The pair is tried at 0 and again at 1. In the last tick the count stays 1, which is below
    // PV=2 and above 0, so both outputs are false.
    QTest::addRow("CTUD: edges of both inputs at once cancel")
        << "CTUD"
        << QStringList { "PV=2 CU=true CD=true > CV=0 QU=false QD=true", "CU=false CD=false > CV=0",
               "CU=true > CV=1 QD=false", "CU=false CD=false",
               "CU=true CD=true > CV=1 QU=false QD=false" };
    // Only a level is held on the other input, not an edge, so nothing cancels: CU rises while CD
    // is still true and takes the count from 1 back to 2.
    QTest::addRow("CTUD: an edge counts while the other input is held")
        << "CTUD"
        << QStringList { "PV=2 CU=true > CV=1", "CU=false", "CU=true > CV=2 QU=true",
               "CD=true > CV=1 QU=false", "CU=false > CV=1", "CU=true > CV=2", "CD=false > CV=2",
               "CU=false CD=true > CV=1", "CD=false", "CD=true > CV=0 QD=true", "CD=false",
               "CD=true > CV=-1 QD=true QU=false" };
    // With R, LD and CU all true the count is 0. Releasing R lets the load through and gives 5,
    // and the CD edge during the load is lost. Only the later CD edge counts, giving 4, which is
    // below PV.
    QTest::addRow("CTUD: reset wins over load, load over counting")
        << "CTUD"
        << QStringList { "R=true LD=true PV=5 CU=true > CV=0 QU=false QD=true",
               "R=false > CV=5 QU=true QD=false", "CU=false CD=true > CV=5", "LD=false > CV=5",
               "CD=false > CV=5", "CD=true > CV=4 QU=false" };
    // Tries both limits in one row by loading each end and then counting one edge beyond it.
    QTest::addRow("CTUD stays within INT")
        << "CTUD"
        << QStringList { "LD=true PV=32767 > CV=32767 QU=true", "LD=false CU=true > CV=32767",
               "CU=false LD=true PV=-32768 > CV=-32768 QD=true",
               "LD=false CD=true > CV=-32768 QD=true" };
}

void TestCounters::table()
{
    TickTableChecks::runRow();
}

void TestCounters::unreadable()
{
    TickTableChecks::checkUnreadableRow();
}

void TestCounters::extreme()
{
    TickTableChecks::checkExtremeRow();
}

QTEST_MAIN(TestCounters)
#include "tst_counters.moc"
