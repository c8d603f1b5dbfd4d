// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

// Checks the two blocks that pass on one of several inputs, SEL by a boolean and MUX by an index.
// Rows list the selector first and then the candidates, and the shared BlockTable code runs them
// line by line on one block. An unreadable value matters when it is selected, and then gives 0
// with an error.
class tst_Selection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
};

void tst_Selection::table_data()
{
    // An equals sign keeps the input of the line before, so the order of lines counts: in SEL, "=
    // 3 =" still has G true and IN1 at 2, hence 2.
    BlockTable::addColumns();

    // G IN0 IN1: only the selected input is read, so only it can report an error.
    QTest::addRow("SEL") << QStringLiteral("SEL") << QStringList()
                         << QStringList { QStringLiteral("false 1 2 -> 1"),
                                QStringLiteral("true 1 2 -> 2"), QStringLiteral("= 3 = -> 2"),
                                QStringLiteral("0 3 = -> 3"), QStringLiteral("_ 4 5 -> 4"),
                                QStringLiteral("true x 5 -> 5"),
                                QStringLiteral("false x 5 -> 0 | input \"IN0\" is not a number") };
    // K IN0 IN1 IN2 IN3
    QTest::addRow("MUX")
        << QStringLiteral("MUX") << QStringList()
        << QStringList { QStringLiteral("0 10 11 12 13 -> 10"), QStringLiteral("3 = = = = -> 13"),
               QStringLiteral("1 = = = = -> 11"), QStringLiteral("_ = = = = -> 10"),
               QStringLiteral("2 = = x = -> 0 | input \"IN2\" is not a number"),
               QStringLiteral("4 = = = = -> 0 | K = 4 selects no input (0 to 3)"),
               QStringLiteral("-1 = = = = -> 0 | K = -1 selects no input (0 to 3)"),
               QStringLiteral("1.5 = = = = -> 0 | K = 1.5 selects no input (0 to 3)"),
               QStringLiteral("nan = = = = -> 0 | K = nan selects no input (0 to 3)") };
}

void tst_Selection::table()
{
    BlockTable::compareRow();
}

QTEST_GUILESS_MAIN(tst_Selection)
#include "tst_selection.moc"
