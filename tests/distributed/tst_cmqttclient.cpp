// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// CMqttClient on a broker of the suite's own, which it kills and starts again.
#include "broker.h"

#include <CMqttClient.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

class tst_CMqttClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buffersOnDiskWhileTheBrokerIsAway();
};

// What is published while the broker is away waits on disk, one file a message, and
// reaches the broker once it is back; nothing is left once the broker has it.
void tst_CMqttClient::buffersOnDiskWhileTheBrokerIsAway()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    QTemporaryDir state;
    CMqttSettings settings;
    settings.broker = broker.url();
    settings.stateDir = state.path();
    std::atomic<int> lost { 0 };
    std::atomic<int> again { 0 };
    std::atomic<int> received { 0 };
    std::atomic<bool> back { false };
    CMqttClient client;
    client.setSubscriptions({ QStringLiteral("buffer/#") });
    client.setLostHandler([&](const QString &) { ++lost; });
    client.setConnectedHandler([&](bool reconnected) { again += reconnected ? 1 : 0; });
    client.setMessageHandler([&](const QString &topic, const QByteArray &, bool) {
        ++received;
        back = back || topic == QLatin1String("buffer/21");
    });
    QVERIFY2(
        client.connect(settings, QStringLiteral("buffering"), 10000, &error), qPrintable(error));
    // Paho's file persistence keeps a folder for each client, a file in it for each message
    // the broker has not acknowledged.
    auto files = [&] {
        int count = 0;
        for (QDirIterator it(state.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();
             it.next())
            ++count;
        return count;
    };

    QVERIFY(client.publish(QStringLiteral("buffer/0"), "connected", false));
    QTRY_COMPARE(received.load(), 1);
    QVERIFY(client.flush(10000));
    QCOMPARE(files(), 0);

    broker.kill();
    QTRY_COMPARE_WITH_TIMEOUT(lost.load(), 1, 10000);
    for (int i = 1; i <= 20; ++i)
        QVERIFY(client.publish(QStringLiteral("buffer/%1").arg(i), "away", false));
    QVERIFY(files() >= 20);

    QVERIFY2(broker.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(again.load(), 1, 30000);
    QVERIFY(client.flush(10000));
    QCOMPARE(files(), 0);
    // Subscribed again on the new connection.
    QVERIFY(client.publish(QStringLiteral("buffer/21"), "back", false));
    QTRY_VERIFY(back.load());
}

QTEST_GUILESS_MAIN(tst_CMqttClient)
#include "tst_cmqttclient.moc"
