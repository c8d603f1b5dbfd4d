// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CBROKERSUBSCRIBER_H
#define CBROKERSUBSCRIBER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// Where and how to reach a broker, as File > Watch Broker... asks for it. The password is
// never kept here: it stays in the credentials file, which is read when connecting.
struct CBrokerSettings {
    QString url; // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    QString prefix; // the diagram's name in its topics (CMqttProtocol::prefix())
    QString credentialsFile; // empty: BLOCKMODEL_MQTT_USER and _PASSWORD, if set
    QString caFile; // empty: the system's CAs, for mqtts
    QString run; // the run whose values are shown; empty for any
};

// Listens to every topic of a diagram, read-only, with Eclipse Paho's asynchronous C
// client, and hands each message to the thread that made it. It reconnects by itself and
// subscribes again when the broker comes back; only the first connection's failure ends
// it. Unlike CMqttClient::connect(), which waits for the broker, it never holds up the
// thread that starts it: a window stays live while a broker is being reached or cannot
// be. The watch knows a broker only through this class, so that another client may
// take its place.
class CBrokerSubscriber : public QObject {
    Q_OBJECT

public:
    explicit CBrokerSubscriber(QObject *parent = nullptr);
    ~CBrokerSubscriber() override;

    // Checks the settings and begins to connect; false, with why, for settings that
    // cannot work (a URL of another scheme, an unreadable credentials or CA file).
    bool start(const CBrokerSettings &settings, QString *error);
    // Disconnects at once; nothing is announced afterwards.
    void stop();
    bool isConnected() const { return m_connected; }
    // Why settings cannot work, for a person; empty when they may: the URL, the prefix and
    // the files, the credentials read as the nodes read them (CMqttSettings).
    static QString check(const CBrokerSettings &settings);

Q_SIGNALS:
    // Connected, first or again, and subscribed.
    void connected();
    // The first connection failed, or the subscription was refused: why, for a person.
    void failed(const QString &message);
    // The broker went away; the client tries again by itself.
    void connectionLost(const QString &message);
    void messageArrived(const QString &topic, const QByteArray &payload, bool retained);

private:
    struct Bridge;
    void onConnected();
    void onFailed(const QString &message);
    void onLost(const QString &message);

    std::shared_ptr<Bridge> m_bridge;
    void *m_client = nullptr;
    QByteArray m_topic;
    quint64 m_session = 0;
    bool m_connected = false;
};

#endif // CBROKERSUBSCRIBER_H
