// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

// Checks AND, OR, XOR and NOT against worked lines of text. table_data fills the rows and Qt Test
// runs table once per row, which hands the row to the shared BlockTable comparison. A row holds a
// block type, its property settings (none here) and lines such as "true -> false", with the
// expected error after a bar where an input cannot be read.
class tst_Logic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
};

void tst_Logic::table_data()
{
    // The columns must exist before the first addRow, because the values streamed into a row are
    // matched to them by position.
    BlockTable::addColumns();

    // A number is true when it is not zero; an unset input is false.
    QTest::addRow("AND") << QStringLiteral("AND") << QStringList()
                         << QStringList { QStringLiteral("false false -> false"),
                                QStringLiteral("false true -> false"),
                                QStringLiteral("true false -> false"),
                                QStringLiteral("true true -> true"), QStringLiteral("2 -1 -> true"),
                                QStringLiteral("0.5 1 -> true"), QStringLiteral("_ true -> false"),
                                QStringLiteral(
                                    "x true -> false | input \"IN1\" is not a boolean") };
    // nan does not equal zero, so it counts as true.
    QTest::addRow("OR") << QStringLiteral("OR") << QStringList()
                        << QStringList { QStringLiteral("false false -> false"),
                               QStringLiteral("false true -> true"),
                               QStringLiteral("true false -> true"),
                               QStringLiteral("true true -> true"), QStringLiteral("0 0 -> false"),
                               QStringLiteral("_ _ -> false"), QStringLiteral("nan 0 -> true") };
    // Inputs become truth values before they are compared: 1 and 2 are both true and give false,
    // where a bitwise 1 ^ 2 = 3 would give true.
    QTest::addRow("XOR") << QStringLiteral("XOR") << QStringList()
                         << QStringList { QStringLiteral("false false -> false"),
                                QStringLiteral("false true -> true"),
                                QStringLiteral("true false -> true"),
                                QStringLiteral("true true -> false"),
                                QStringLiteral("1 2 -> false") };
    // Unreadable text counts as false, so NOT gives true for "yes" and still reports the error.
    QTest::addRow("NOT") << QStringLiteral("NOT") << QStringList()
                         << QStringList { QStringLiteral("true -> false"),
                                QStringLiteral("false -> true"), QStringLiteral("0 -> true"),
                                QStringLiteral("0.5 -> false"), QStringLiteral("_ -> true"),
                                QStringLiteral("yes -> true | input \"IN\" is not a boolean") };
}

void tst_Logic::table()
{
    BlockTable::compareRow();
}

QTEST_GUILESS_MAIN(tst_Logic)
#include "tst_logic.moc"
