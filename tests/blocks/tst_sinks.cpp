// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

class tst_Sinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void display_data();
    void display();
};

void tst_Sinks::display_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::addRow("number") << QStringLiteral("2.5") << QStringLiteral("2.5");
    QTest::addRow("unset") << QString(QChar(0)) << QString();
    QTest::addRow("text") << QStringLiteral("n/a") << QStringLiteral("n/a");
}

void tst_Sinks::display()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    BlockTable::Runner runner(QStringLiteral("Display"));
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    QCOMPARE(
        runner.tick(BlockTable::encode(input)), BlockTable::encode(input) + QLatin1String(" ->"));
    QCOMPARE(runner.block->property("lastValue").toString(), shown);
}

QTEST_GUILESS_MAIN(tst_Sinks)
#include "tst_sinks.moc"
