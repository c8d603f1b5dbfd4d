// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

class tst_Math : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
};

void tst_Math::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("ticks");

    QTest::addRow("Gain") << QStringLiteral("Gain") << QStringList { QStringLiteral("gain=2.5") }
                          << QStringList { QStringLiteral("4 -> 10"),
                                 QStringLiteral("-0.1 -> -0.25"), QStringLiteral("_ -> 0"),
                                 QStringLiteral("true -> 2.5"), QStringLiteral("1e308 -> inf"),
                                 QStringLiteral("nan -> nan"),
                                 QStringLiteral("x -> 0 | input \"in\" is not a number"),
                                 QStringLiteral("'' -> 0 | input \"in\" is not a number") };
}

void tst_Math::table()
{
    QFETCH(QString, type);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, ticks);
    BlockTable::compare(type, properties, ticks);
}

QTEST_GUILESS_MAIN(tst_Math)
#include "tst_math.moc"
