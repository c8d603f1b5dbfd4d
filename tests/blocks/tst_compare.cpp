// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

// Checks the six comparison blocks against small truth tables. Each row names a block type and
// lists cases as text: two inputs, an arrow, the expected output and, after a bar, the error
// expected with it. table_data() sets up the columns through BlockTable before adding rows, and
// table() hands each row to BlockTable::compareRow(), so the case format is shared and not parsed
// here.
class tst_Compare : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
};

void tst_Compare::table_data()
{
    BlockTable::addColumns();

    // IEEE comparisons: NaN compares false with everything, and so is unequal to itself.
    QTest::addRow("EQ") << QStringLiteral("EQ") << QStringList()
                        << QStringList { QStringLiteral("1 1 -> true"),
                               QStringLiteral("1 2 -> false"), QStringLiteral("0 -0 -> true"),
                               QStringLiteral("_ 0 -> true"), QStringLiteral("true 1 -> true"),
                               QStringLiteral("inf inf -> true"),
                               QStringLiteral("nan nan -> false"),
                               QStringLiteral("x 0 -> true | input \"IN1\" is not a number") };
    // The exact opposite of EQ, even for NaN, where EQ is false and NE true.
    QTest::addRow("NE") << QStringLiteral("NE") << QStringList()
                        << QStringList { QStringLiteral("1 1 -> false"),
                               QStringLiteral("1 2 -> true"), QStringLiteral("nan nan -> true"),
                               QStringLiteral("nan 1 -> true") };
    // "1 nan" is false here and under LE as well, so GT cannot be had by negating LE. Infinity is
    // above the largest finite values.
    QTest::addRow("GT") << QStringLiteral("GT") << QStringList()
                        << QStringList { QStringLiteral("2 1 -> true"),
                               QStringLiteral("1 1 -> false"), QStringLiteral("1 2 -> false"),
                               QStringLiteral("inf 1e308 -> true"),
                               QStringLiteral("nan 1 -> false"), QStringLiteral("1 nan -> false") };
    // Equality counts, also between two infinities of the same sign, but not between two NaNs.
    QTest::addRow("GE") << QStringLiteral("GE") << QStringList()
                        << QStringList { QStringLiteral("2 1 -> true"),
                               QStringLiteral("1 1 -> true"), QStringLiteral("1 2 -> false"),
                               QStringLiteral("-inf -inf -> true"),
                               QStringLiteral("nan nan -> false") };
    QTest::addRow("LT") << QStringLiteral("LT") << QStringList()
                        << QStringList { QStringLiteral("1 2 -> true"),
                               QStringLiteral("1 1 -> false"), QStringLiteral("2 1 -> false"),
                               QStringLiteral("-inf -1e308 -> true"),
                               QStringLiteral("nan 1 -> false") };
    // -0 and 0 are equal, so LE holds although their signs differ.
    QTest::addRow("LE") << QStringLiteral("LE") << QStringList()
                        << QStringList { QStringLiteral("1 2 -> true"),
                               QStringLiteral("1 1 -> true"), QStringLiteral("2 1 -> false"),
                               QStringLiteral("-0 0 -> true"), QStringLiteral("1 nan -> false") };
}

// The row's data is fetched inside the helper, so the columns must be those that addColumns()
// declares.
void tst_Compare::table()
{
    BlockTable::compareRow();
}

QTEST_GUILESS_MAIN(tst_Compare)
#include "tst_compare.moc"
