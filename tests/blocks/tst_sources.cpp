// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

class tst_Sources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
};

void tst_Sources::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("ticks");

    QTest::addRow("Constant") << QStringLiteral("Constant")
                              << QStringList { QStringLiteral("value=2.5") }
                              << QStringList { QStringLiteral("-> 2.5"), QStringLiteral("-> 2.5") };
}

void tst_Sources::table()
{
    QFETCH(QString, type);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, ticks);
    BlockTable::compare(type, properties, ticks);
}

QTEST_GUILESS_MAIN(tst_Sources)
#include "tst_sources.moc"
