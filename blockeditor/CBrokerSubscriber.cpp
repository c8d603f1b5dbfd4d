// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CBrokerSubscriber.h"

#include <CMqttProtocol.h>
#include <CMqttSettings.h>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>
#include <QWaitCondition>

#include <MQTTAsync.h>

#include <cstring>

namespace {

// Keeps a read-only MQTT session open and carries what Paho's threads report into the thread of
// the object that asked. start() checks the settings, makes a client and a Bridge, and begins to
// connect. Paho then calls the Bridge's static callbacks, which copy what they need and post() it
// as queued calls to onConnected(), onFailed(), onLost() or the messageArrived signal. Both sides
// share the Bridge, its mutex and a session number that start() and stop() raise, so late calls
// are dropped. stop() cuts the Bridge off from its owner before it destroys the client.
QString tr(const char *text)
{
    // Qualified, because a bare tr() here would call this function again without end.
    return CBrokerSubscriber::tr(text);
}

// What a refused connection's code means: the CONNACK codes of MQTT 3.1.1, and Paho's own.
QString whyRefused(int code, const char *message)
{
    switch (code) {
    case 1:
        return tr("the broker does not speak MQTT 3.1.1");
    case 2:
        return tr("the broker refused the client identifier");
    case 3:
        return tr("the broker is unavailable");
    case 4:
        return tr("the broker refused the user name or password");
    case 5:
        // What mosquitto answers to a wrong password as well.
        return tr("the broker refused the connection: the user name or password is wrong, or "
                  "the user may not connect");
    default:
        break;
    }
    // Codes outside 1 to 5, such as Paho's own negative ones: Paho's message is preferred, and
    // without one its description of the code goes in the brackets.
    if (message && *message)
        return QString::fromLocal8Bit(message);
    return tr("no broker answered there (%1)").arg(QString::fromLatin1(MQTTAsync_strerror(code)));
}

} // namespace

// What Paho's threads reach: the subscriber while it listens, null once it stopped. The
// lock is held while a message is posted, so that the subscriber cannot go meanwhile.
struct CBrokerSubscriber::Bridge {
    // Guards owner, disconnectDone and connectedOnce, which change while Paho's threads run. The
    // other fields are filled in start() before the connect and not written again, so callbacks
    // read them without it.
    QMutex mutex;
    QWaitCondition disconnected;
    bool disconnectDone = false;
    // Not reset once set: each start() makes a new Bridge, so each session has its own first
    // connection.
    bool connectedOnce = false;
    CBrokerSubscriber *owner = nullptr;
    quint64 session = 0;
    MQTTAsync client = nullptr;
    // Kept for the whole session, because each reconnect subscribes with it again.
    QByteArray topic;
    QByteArray user;
    QByteArray password;
    QByteArray caFile;

    // Calls call(owner) in the owner's thread, unless it stopped or began another session
    // by then.
    template <typename Call> void post(Call call)
    {
        QMutexLocker locker(&mutex);
        if (!owner)
            return;
        CBrokerSubscriber *target = owner;
        const quint64 serial = session;
        // Queued, so the call returns at once and the mutex is free before the handler runs:
        // onFailed() calls stop(), which locks the same mutex. The session is compared in the
        // owner's thread, where m_session is written, so that comparison needs no lock.
        QMetaObject::invokeMethod(
            target,
            [target, serial, call] {
                if (target->m_session == serial)
                    call(target);
            },
            Qt::QueuedConnection);
    }

    // Runs after the first connect and after each automatic reconnect. The session is a clean one,
    // so the broker holds no subscription from before and it is asked for each time; connected()
    // is announced when that succeeds, not here.
    static void connectedCallback(void *context, char *)
    {
        auto *bridge = static_cast<Bridge *>(context);
        {
            // Released before the subscribe, because a refusal ends in post(), which locks this
            // same non-recursive mutex.
            QMutexLocker locker(&bridge->mutex);
            bridge->connectedOnce = true;
        }
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.context = bridge;
        options.onSuccess = [](void *context, MQTTAsync_successData *response) {
            auto *bridge = static_cast<Bridge *>(context);
            // A refused topic still arrives here as a success: the broker's answer carries a
            // failure code in place of the granted QoS.
            if (response && response->alt.qos == MQTT_BAD_SUBSCRIBE)
                bridge->refuseSubscription();
            else
                bridge->post([](CBrokerSubscriber *owner) { owner->onConnected(); });
        };
        options.onFailure = [](void *context, MQTTAsync_failureData *) {
            static_cast<Bridge *>(context)->refuseSubscription();
        };
        const int rc = MQTTAsync_subscribe(bridge->client, bridge->topic.constData(), 1, &options);
        // The request was not accepted, so neither callback will run and the refusal has to be
        // reported here.
        if (rc != MQTTASYNC_SUCCESS)
            bridge->refuseSubscription();
    }

    // Leads to onFailed() and so to stop(), even though the connection itself stands, and also
    // when the refusal follows a reconnect.
    void refuseSubscription()
    {
        const QString message
            = tr("the broker refused the subscription to %1").arg(QString::fromUtf8(topic));
        post([message](CBrokerSubscriber *owner) { owner->onFailed(message); });
    }

    static void connectFailed(void *context, MQTTAsync_failureData *response)
    {
        auto *bridge = static_cast<Bridge *>(context);
        // Paho calls this for each failed reconnection as well; those it tries again.
        {
            QMutexLocker locker(&bridge->mutex);
            if (bridge->connectedOnce)
                return;
        }
        const QString message = response ? whyRefused(response->code, response->message)
                                         : tr("the connection failed");
        bridge->post([message](CBrokerSubscriber *owner) { owner->onFailed(message); });
    }

    static void connectionLost(void *context, char *cause)
    {
        auto *bridge = static_cast<Bridge *>(context);
        const QString message = cause && *cause ? QString::fromLocal8Bit(cause)
                                                : tr("the broker closed the connection");
        bridge->post([message](CBrokerSubscriber *owner) { owner->onLost(message); });
    }

    static int messageArrived(
        void *context, char *topicName, int topicLength, MQTTAsync_message *message)
    {
        auto *bridge = static_cast<Bridge *>(context);
        // Paho gives a length of 0 for a topic without embedded null characters; the name is then
        // null-terminated and measured here.
        const QString topic = QString::fromUtf8(
            topicName, topicLength > 0 ? topicLength : int(std::strlen(topicName)));
        // Copied by length, since a payload need not end in a null byte. The bytes and the
        // retained flag must be read before the message is freed.
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        const bool retained = message->retained != 0;
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);
        bridge->post([topic, payload, retained](CBrokerSubscriber *owner) {
            Q_EMIT owner->messageArrived(topic, payload, retained);
        });
        // 1 tells Paho that the message was taken, also when post() dropped it. With 0 it would be
        // delivered again, though its memory is already freed.
        return 1;
    }

    static void disconnectDoneCallback(void *context)
    {
        auto *bridge = static_cast<Bridge *>(context);
        QMutexLocker locker(&bridge->mutex);
        // Set under the mutex before the wake-up, so that a stop() that reaches its wait late sees
        // the flag and does not sleep.
        bridge->disconnectDone = true;
        bridge->disconnected.wakeAll();
    }
};

CBrokerSubscriber::CBrokerSubscriber(QObject *parent)
    : QObject(parent)
{
}

CBrokerSubscriber::~CBrokerSubscriber()
{
    stop();
}

// Works without the network. The first test that fails gives the message, so a person sees one
// reason at a time.
QString CBrokerSubscriber::check(const CBrokerSettings &settings)
{
    QString error;
    if (!CMqttSettings::checkBroker(settings.url, &error))
        return error;
    if (settings.prefix.isEmpty())
        return tr("no diagram prefix: the name the diagram's topics begin with");
    CMqttSettings mqtt;
    mqtt.broker = settings.url;
    if (!settings.caFile.isEmpty() && !mqtt.usesTls())
        return tr("a CA file is for TLS: write the broker as mqtts://HOST:PORT");
    if (!settings.caFile.isEmpty() && !QFileInfo(settings.caFile).isReadable())
        return tr("the CA file %1 cannot be read").arg(settings.caFile);
    // A trial read: this CMqttSettings is thrown away, and start() reads the file again.
    if (!settings.credentialsFile.isEmpty()
        && !mqtt.readCredentials(settings.credentialsFile, &error))
        return error;
    return QString();
}

bool CBrokerSubscriber::start(const CBrokerSettings &settings, QString *error)
{
    stop();
    const QString why = check(settings);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    CMqttSettings mqtt;
    mqtt.broker = settings.url;
    if (!settings.credentialsFile.isEmpty()) {
        QString why;
        // The file may have changed since check() read it, so a failure is handled here too.
        if (!mqtt.readCredentials(settings.credentialsFile, &why)) {
            if (error)
                *error = why;
            return false;
        }
    } else {
        // As the nodes take them, where no file is given.
        mqtt.readEnvironment();
    }
    const bool tls = mqtt.usesTls();
    // Paho takes tcp:// and ssl://.
    QString uri = settings.url;
    uri.replace(
        0, uri.indexOf(QLatin1String("://")), tls ? QStringLiteral("ssl") : QStringLiteral("tcp"));
    auto bridge = std::make_shared<Bridge>();
    bridge->owner = this;
    // stop() has raised the number once already: with m_session at 4 before start(), this session
    // is 6, and calls still queued from session 4 no longer match.
    bridge->session = ++m_session;
    // The diagram's topics and no other.
    bridge->topic = CMqttProtocol::prefix(settings.prefix).toUtf8() + "/#";
    bridge->user = mqtt.user.toUtf8();
    bridge->password = mqtt.password.toUtf8();
    bridge->caFile = QFile::encodeName(settings.caFile);

    // The random tail keeps two editors apart: a broker drops the older client when another
    // connects with the same identifier.
    const QByteArray clientId
        = "blockeditor-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).left(8);
    MQTTAsync client = nullptr;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.MQTTVersion = MQTTVERSION_3_1_1;
    int rc = MQTTAsync_createWithOptions(&client, uri.toUtf8().constData(), clientId.constData(),
        MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS) {
        if (error)
            *error = tr("the client cannot be made for %1: %2")
                         .arg(uri, QString::fromLatin1(MQTTAsync_strerror(rc)));
        return false;
    }
    bridge->client = client;
    MQTTAsync_setCallbacks(
        client, bridge.get(), &Bridge::connectionLost, &Bridge::messageArrived, nullptr);
    // Used in place of an onSuccess of the connect, since this one is called after automatic
    // reconnects as well. Callbacks are registered before the connect, so no early event is
    // missed.
    MQTTAsync_setConnected(client, bridge.get(), &Bridge::connectedCallback);

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 20;
    // MQTT 3.1.1, as the nodes speak it: the default tries 3.1 as well after a failure.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.cleansession = 1;
    // A broker that does not answer is given up on soon, with a message, not waited for.
    options.connectTimeout = 5;
    options.automaticReconnect = 1;
    options.minRetryInterval = 1;
    options.maxRetryInterval = 8;
    options.context = bridge.get();
    options.onFailure = &Bridge::connectFailed;
    if (!bridge->user.isEmpty())
        options.username = bridge->user.constData();
    if (!bridge->password.isEmpty())
        options.password = bridge->password.constData();
    // Declared outside the if, because options points to it when MQTTAsync_connect() is called.
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (tls) {
        ssl.trustStore = bridge->caFile.isEmpty() ? nullptr : bridge->caFile.constData();
        // The first has the broker's certificate checked against the CAs, the second its host name
        // against the certificate.
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        options.ssl = &ssl;
    }
    // Stored before the connect, so that stop() can tear the client down if that call fails at
    // once.
    m_bridge = bridge;
    m_client = client;
    rc = MQTTAsync_connect(client, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        stop();
        if (error)
            *error = tr("cannot connect to %1: %2")
                         .arg(settings.url, QString::fromLatin1(MQTTAsync_strerror(rc)));
        return false;
    }
    return true;
}

void CBrokerSubscriber::stop()
{
    m_connected = false;
    // What the last session posted and this thread has yet to deliver is dropped.
    ++m_session;
    if (!m_bridge)
        return;
    // The local reference keeps the callbacks' context alive until the client is destroyed and the
    // last lock released. m_bridge is left empty, so another stop() returns early.
    const std::shared_ptr<Bridge> bridge = std::move(m_bridge);
    auto client = static_cast<MQTTAsync>(m_client);
    m_client = nullptr;
    {
        // From here on a callback finds no owner and posts nothing. The mutex is released before
        // Paho is called, since a callback waiting for it could hold up the disconnect.
        QMutexLocker locker(&bridge->mutex);
        bridge->owner = nullptr;
    }
    if (MQTTAsync_isConnected(client)) {
        // Once the disconnect is done, Paho calls back no more; a second at most.
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 0;
        options.context = bridge.get();
        options.onSuccess = [](void *context, MQTTAsync_successData *) {
            Bridge::disconnectDoneCallback(context);
        };
        options.onFailure = [](void *context, MQTTAsync_failureData *) {
            Bridge::disconnectDoneCallback(context);
        };
        if (MQTTAsync_disconnect(client, &options) == MQTTASYNC_SUCCESS) {
            QMutexLocker locker(&bridge->mutex);
            // The callback may have run already, and its wake-up would be missed without the flag.
            // wait() releases the mutex while it sleeps, so that the callback can take it.
            if (!bridge->disconnectDone)
                bridge->disconnected.wait(&bridge->mutex, 1000);
        }
    }
    MQTTAsync_destroy(&client);
    // A callback that began before the client went holds the lock until it is done.
    QMutexLocker locker(&bridge->mutex);
}

void CBrokerSubscriber::onConnected()
{
    m_connected = true;
    Q_EMIT connected();
}

void CBrokerSubscriber::onFailed(const QString &message)
{
    // Stopped before the signal, so that a slot may call start() at once without this teardown
    // ending the new session.
    stop();
    Q_EMIT failed(message);
}

void CBrokerSubscriber::onLost(const QString &message)
{
    // The client stays: Paho reconnects, and connectedCallback() leads back to onConnected().
    m_connected = false;
    Q_EMIT connectionLost(message);
}
