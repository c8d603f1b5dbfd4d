// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The watch's client against a broker of the suite's own: the diagram's topics and no
// other, retained values at once, subscribed again after the broker comes back, a wrong
// password refused with the broker's reason, and nothing more once stopped.
#include "brokerfixture.h"

#include "CBrokerSubscriber.h"

#include <CMqttClient.h>
#include <CMqttSettings.h>

#include <QSignalSpy>
#include <QTest>

namespace {

const int patience = 60000;

} // namespace

class tst_CBrokerSubscriber : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void takesTheDiagramsTopicsOnly();
    void subscribesAgainAfterTheBrokerCameBack();
    void wrongPasswordIsRefused();
    void stoppedItTellsNothing();

private:
    // A client that publishes, as a node would, on the broker of the case.
    bool publish(const QString &topic, const QByteArray &payload, bool retain = true);
    CBrokerSettings settings() const;

    std::unique_ptr<brokertest::Broker> m_broker;
    std::unique_ptr<CMqttClient> m_node;
    QTemporaryDir m_dir;
};

void tst_CBrokerSubscriber::init()
{
    // Not QSKIP: its one-argument form leaves the variadic part empty, which clang refuses.
    if (brokertest::Broker::program().isEmpty()) {
        QTest::qSkip("mosquitto is not installed", __FILE__, __LINE__);
        return;
    }
    m_broker = std::make_unique<brokertest::Broker>();
}

void tst_CBrokerSubscriber::cleanup()
{
    m_node.reset();
    m_broker.reset();
}

bool tst_CBrokerSubscriber::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    if (!m_node) {
        m_node = std::make_unique<CMqttClient>();
        CMqttSettings node;
        node.broker = m_broker->url();
        node.user = QStringLiteral("node");
        node.password = QStringLiteral("right");
        QString error;
        if (!m_node->connect(node, QStringLiteral("test-node"), patience, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    return m_node->publish(topic, payload, retain) && m_node->flush(patience);
}

CBrokerSettings tst_CBrokerSubscriber::settings() const
{
    CBrokerSettings settings;
    settings.url = m_broker->url();
    settings.prefix = QStringLiteral("pid");
    return settings;
}

void tst_CBrokerSubscriber::takesTheDiagramsTopicsOnly()
{
    QString error;
    QVERIFY2(m_broker->start(&error), qPrintable(error));
    QVERIFY(publish(QStringLiteral("blockmodel/pid/value/a/out"), "kept"));
    QVERIFY(publish(QStringLiteral("blockmodel/other/value/a/out"), "foreign"));

    CBrokerSubscriber subscriber;
    QSignalSpy connected(&subscriber, &CBrokerSubscriber::connected);
    QSignalSpy messages(&subscriber, &CBrokerSubscriber::messageArrived);
    QVERIFY2(subscriber.start(settings(), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, patience);
    QVERIFY(subscriber.isConnected());
    // The retained value comes at once, marked so.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, patience);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("blockmodel/pid/value/a/out"));
    QCOMPARE(messages.at(0).at(1).toByteArray(), QByteArray("kept"));
    QCOMPARE(messages.at(0).at(2).toBool(), true);

    // Another diagram's topic, then this one's: the broker keeps the order, so once the
    // second came the first would have.
    QVERIFY(publish(QStringLiteral("blockmodel/other/value/b/out"), "foreign", false));
    QVERIFY(publish(QStringLiteral("blockmodel/pid/node/plant"), "new", false));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, patience);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("blockmodel/pid/node/plant"));
    QCOMPARE(messages.at(1).at(2).toBool(), false);
}

// A broker that goes and comes back on its port: the client says the loss, reconnects by
// itself, subscribes again, and takes what is published afterwards.
void tst_CBrokerSubscriber::subscribesAgainAfterTheBrokerCameBack()
{
    QString error;
    QVERIFY2(m_broker->start(&error), qPrintable(error));
    CBrokerSubscriber subscriber;
    QSignalSpy connected(&subscriber, &CBrokerSubscriber::connected);
    QSignalSpy lost(&subscriber, &CBrokerSubscriber::connectionLost);
    QSignalSpy messages(&subscriber, &CBrokerSubscriber::messageArrived);
    QVERIFY2(subscriber.start(settings(), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, patience);

    const int port = m_broker->port();
    m_node.reset();
    m_broker->stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, patience);
    QVERIFY(!subscriber.isConnected());
    QVERIFY2(m_broker->start(&error, port), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, patience);
    QVERIFY(publish(QStringLiteral("blockmodel/pid/value/a/out"), "after"));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, patience);
    QCOMPARE(messages.at(0).at(1).toByteArray(), QByteArray("after"));
}

void tst_CBrokerSubscriber::wrongPasswordIsRefused()
{
    QString error;
    QVERIFY2(m_broker->requirePassword(QStringLiteral("node"), QStringLiteral("right"), &error),
        qPrintable(error));
    QVERIFY2(m_broker->start(&error), qPrintable(error));
    const QString credentials = m_dir.filePath(QStringLiteral("credentials"));
    CBrokerSettings wrong = settings();
    wrong.credentialsFile = credentials;
    for (const char *password : { "wrong", "right" }) {
        QFile file(credentials);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("node\n") + password + '\n');
        file.close();
        QVERIFY(QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner));
        CBrokerSubscriber subscriber;
        QSignalSpy connected(&subscriber, &CBrokerSubscriber::connected);
        QSignalSpy failed(&subscriber, &CBrokerSubscriber::failed);
        QVERIFY2(subscriber.start(wrong, &error), qPrintable(error));
        if (qstrcmp(password, "wrong") == 0) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, patience);
            const QString message = failed.at(0).at(0).toString();
            QVERIFY2(message.startsWith(QLatin1String("the broker refused"))
                    && message.contains(QLatin1String("user name or password")),
                qPrintable(message));
            QCOMPARE(connected.count(), 0);
            QVERIFY(!subscriber.isConnected());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, patience);
            QCOMPARE(failed.count(), 0);
        }
    }
}

void tst_CBrokerSubscriber::stoppedItTellsNothing()
{
    QString error;
    QVERIFY2(m_broker->start(&error), qPrintable(error));
    CBrokerSubscriber subscriber;
    QSignalSpy connected(&subscriber, &CBrokerSubscriber::connected);
    QSignalSpy messages(&subscriber, &CBrokerSubscriber::messageArrived);
    QVERIFY2(subscriber.start(settings(), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, patience);
    subscriber.stop();
    QVERIFY(!subscriber.isConnected());
    // Started anew, only the new session's messages come: the retained one, once.
    QVERIFY(publish(QStringLiteral("blockmodel/pid/value/a/out"), "1"));
    QVERIFY2(subscriber.start(settings(), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, patience);
    subscriber.stop();
    QVERIFY(publish(QStringLiteral("blockmodel/pid/value/a/out"), "2"));
    QTest::qWait(100);
    QCOMPARE(messages.count(), 1);
}

QTEST_MAIN(tst_CBrokerSubscriber)
#include "tst_cbrokersubscriber.moc"
