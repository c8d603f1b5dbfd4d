// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "ticktable.h"

#include <QtTest>

// The bistables and edge detectors, tick by tick as the standard defines them.
class TestBistables : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    // This slot and extreme_data() build their rows from types(), so a type added to that list
    // gets both checks without further code.
    void unreadable_data() { TickTableChecks::addInPortRows(types()); }
    void unreadable();
    void extreme_data() { TickTableChecks::addExtremeRows(types()); }
    void extreme();
    void presentation()
    {
        TickTableChecks::checkPresentation(types(), QStringLiteral("Bistables"));
    }

private:
    // The one list of the types under test, shared by the unreadable, extreme and presentation
    // checks. The rows of table_data() name their types themselves and have to be extended by
    // hand.
    static QStringList types()
    {
        return { QStringLiteral("SR"), QStringLiteral("RS"), QStringLiteral("R_TRIG"),
            QStringLiteral("F_TRIG") };
    }
};

// Each string is one step: in-ports to set, then ">" and the out-ports to expect. A leading "2*"
// stands for that many ticks. An in-port not named keeps its last value, and many rows depend on
// that.
void TestBistables::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("ticks");

    QTest::addRow("SR starts reset") << "SR" << QStringList { "2* > Q1=false" };
    QTest::addRow("SR sets, holds, resets, holds")
        << "SR"
        << QStringList { "S1=true R=false > Q1=true", "S1=false > Q1=true", "2* > Q1=true",
               "R=true > Q1=false", "R=false > Q1=false" };
    // R is still true in the second tick, so the output falls as soon as S1 no longer overrides
    // it.
    QTest::addRow("SR: set dominates a reset at once")
        << "SR" << QStringList { "S1=true R=true > Q1=true", "S1=false > Q1=false" };
    QTest::addRow("SR: set dominates while set")
        << "SR" << QStringList { "S1=true > Q1=true", "R=true > Q1=true", "S1=false > Q1=false" };
    // 2 and -0.5 both read as true and 0 as false. The negative fraction matters: cutting it to a
    // whole number, or testing for more than 0, would miss the reset.
    QTest::addRow("SR reads numbers as booleans")
        << "SR" << QStringList { "S1=2 R=0 > Q1=true", "S1=0 > Q1=true", "R=-0.5 > Q1=false" };

    QTest::addRow("RS starts reset") << "RS" << QStringList { "2* > Q1=false" };
    QTest::addRow("RS sets, holds, resets, holds")
        << "RS"
        << QStringList { "S=true R1=false > Q1=true", "S=false > Q1=true", "R1=true > Q1=false",
               "R1=false > Q1=false" };
    // The mirror image of SR: S stays true throughout, so the output rises once R1 lets go.
    QTest::addRow("RS: reset dominates a set at once")
        << "RS" << QStringList { "S=true R1=true > Q1=false", "R1=false > Q1=true" };
    QTest::addRow("RS: reset dominates while set")
        << "RS" << QStringList { "S=true > Q1=true", "R1=true > Q1=false", "R1=false > Q1=true" };

    // The five ticks held high must give nothing more, and CLK has to fall before a second pulse
    // can come.
    QTest::addRow("R_TRIG held high gives one tick")
        << "R_TRIG"
        << QStringList { "CLK=false > Q=false", "CLK=true > Q=true", "5* CLK=true > Q=false",
               "CLK=false > Q=false", "CLK=true > Q=true", "CLK=true > Q=false" };
    // The remembered clock starts low, so a CLK that is true at once counts as having risen.
    QTest::addRow("R_TRIG high from the first tick is an edge")
        << "R_TRIG" << QStringList { "CLK=true > Q=true", "CLK=true > Q=false" };
    QTest::addRow("R_TRIG unset is low") << "R_TRIG" << QStringList { "3* > Q=false" };
    QTest::addRow("R_TRIG every other tick")
        << "R_TRIG"
        << QStringList { "CLK=1 > Q=true", "CLK=0 > Q=false", "CLK=1 > Q=true", "CLK=0 > Q=false" };
    // The value changes from 1 to 2 to 0.5, but its truth does not, so only the first tick is an
    // edge.
    QTest::addRow("R_TRIG: a number stays true")
        << "R_TRIG" << QStringList { "CLK=1 > Q=true", "CLK=2 > Q=false", "CLK=0.5 > Q=false" };

    QTest::addRow("F_TRIG low from the first tick is no edge")
        << "F_TRIG" << QStringList { "3* CLK=false > Q=false" };
    // Covers two falls with a rise between them: each fall gives a single tick, and the rise
    // itself gives none.
    QTest::addRow("F_TRIG fires one tick on the fall")
        << "F_TRIG"
        << QStringList { "CLK=true > Q=false", "2* CLK=true > Q=false", "CLK=false > Q=true",
               "3* CLK=false > Q=false", "CLK=true > Q=false", "CLK=false > Q=true" };
}

void TestBistables::table()
{
    TickTableChecks::runRow();
}

void TestBistables::unreadable()
{
    TickTableChecks::checkUnreadableRow();
}

void TestBistables::extreme()
{
    TickTableChecks::checkExtremeRow();
}

// Unlike a guiless main, this one sets up a GUI application where the test is linked to Qt Gui or
// Widgets.
QTEST_MAIN(TestBistables)
#include "tst_bistables.moc"
