// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMqttClient.h"

#include <MQTTAsync.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The reasons a broker gives for refusing a connection, by the return code of MQTT 3.1.1.
QString refusal(int code)
{
    // Codes outside 1 to 5 give a null string, which connect() takes to mean that the broker gave
    // no final answer and that another attempt may help.
    switch (code) {
    case 1:
        return QStringLiteral("it does not speak MQTT 3.1.1");
    case 2:
        return QStringLiteral("it does not take the client id");
    case 3:
        return QStringLiteral("the broker is unavailable");
    case 4:
        return QStringLiteral("bad user name or password");
    case 5:
        return QStringLiteral("not authorized: a wrong user name or password, or none given");
    default:
        return QString();
    }
}

// Paho leaves Nagle's algorithm on, which holds back the second of two small packets
// until the first is acknowledged, and the broker acknowledges late: some 40 ms for each
// hop of a lockstep tick. Paho gives no way to its socket, so each TCP socket of the
// process that leads to the broker's port gets TCP_NODELAY, on every connection.
void sendAtOnce(int port)
{
    // Each entry is named after a descriptor number. Sockets show up as links to no existing file,
    // and QDir lists such links only with the System filter.
    const QStringList descriptors
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : descriptors) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        int type = 0;
        socklen_t length = sizeof(type);
        // getsockopt() fails on a descriptor that is not a socket, and on one closed since the
        // listing, such as the one used to read the folder. Datagram sockets are passed over by
        // their type.
        if (!isNumber || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0
            || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer {};
        // getsockopt() has overwritten length, so it is set again to the full size of the address
        // buffer, which has room for both IPv4 and IPv6.
        length = sizeof(peer);
        // Fails for a socket with no peer, such as a listening one.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
        if (peerPort != port)
            continue;
        // The result is not looked at: if the option cannot be set, the connection still works,
        // only with the delay.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
}

// The failure code of a TLS handshake that went wrong, which no attempt more mends.
constexpr int tlsFailure = -1000;

} // namespace

// State shared between the caller's threads and Paho's, whose callbacks receive a pointer to this
// object as their context. The mutex guards attempt, the failure fields, connectedOnce and
// connected. The handlers, filters and port are read by callbacks without it, so they must be set
// before connect(). The object has to outlive the Paho client.
struct CMqttClient::Private {
    MQTTAsync client = nullptr;
    MessageHandler onMessage;
    ConnectedHandler onConnected;
    LostHandler onLost;
    QStringList filters;
    QByteArray willTopic;
    QByteArray willPayload;
    // What the connect options point to, kept for the reconnections.
    QByteArray user;
    QByteArray password;
    QByteArray caFile;
    QByteArray persistence;
    std::unique_ptr<QTemporaryDir> temporary;

    std::mutex mutex;
    std::condition_variable changed;
    // 0 while a connection attempt goes on, 1 connected and subscribed, -1 failed.
    int attempt = 0;
    int failureCode = 0;
    QString failureText;
    bool connectedOnce = false;
    bool connected = false;
    int port = -1;

    // Runs on Paho's thread after each connection, the first and the automatic ones alike. The
    // connection counts as made only once the broker grants the subscriptions, and then
    // subscribed() reports it.
    void subscribe()
    {
        // TCP_NODELAY belongs to a socket, and each reconnection opens a new one, so it is set
        // again here.
        sendAtOnce(port);
        std::vector<QByteArray> topics;
        std::vector<char *> names;
        std::vector<int> qos;
        for (const QString &filter : std::as_const(filters))
            topics.push_back(filter.toUtf8());
        // The pointers are taken in a second loop, when topics no longer grows, and the arrays
        // stay alive until the call below has returned.
        for (QByteArray &topic : topics) {
            names.push_back(topic.data());
            qos.push_back(1);
        }
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.context = this;
        options.onSuccess = [](void *context, MQTTAsync_successData *) {
            static_cast<Private *>(context)->subscribed();
        };
        options.onFailure = [](void *context, MQTTAsync_failureData *response) {
            static_cast<Private *>(context)->failed(response ? response->code : -1,
                QStringLiteral("the broker refused the subscription"));
        };
        // With no filters there is no request and so no answer to wait for; the connection is
        // reported at once, or connect() would run into its timeout.
        if (names.empty()) {
            subscribed();
            return;
        }
        const int rc = MQTTAsync_subscribeMany(
            client, int(names.size()), names.data(), qos.data(), &options);
        if (rc != MQTTASYNC_SUCCESS)
            failed(rc, QString::fromUtf8(MQTTAsync_strerror(rc)));
    }

    // The handler gets false for the first connection and true for each later one, so it can tell
    // a reconnection from the start. It is called after the mutex is released: the mutex is not
    // recursive, and a handler that calls isConnected() would otherwise deadlock.
    void subscribed()
    {
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            again = connectedOnce;
            connectedOnce = true;
            connected = true;
            attempt = 1;
        }
        changed.notify_all();
        if (onConnected)
            onConnected(again);
    }

    void failed(int code, const QString &text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the first failure of an attempt is kept. A TLS error arrives before the general
            // connection failure, and its text must not be replaced. After a success attempt is 1,
            // so a later failure changes nothing here.
            if (attempt == 0) {
                attempt = -1;
                failureCode = code;
                failureText = text;
            }
        }
        changed.notify_all();
    }

    // Leaves attempt and connectedOnce alone: Paho reconnects by itself, and the next subscribed()
    // then reports a reconnection.
    void lost(const QString &cause)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connected = false;
        }
        if (onLost)
            onLost(cause);
    }
};

CMqttClient::CMqttClient()
    : d(new Private)
{
}

// Destroys the Paho client before the Private its callbacks point to. This can block: up to about
// 1 s for pending messages, then up to 1.5 s for the disconnect to be answered.
CMqttClient::~CMqttClient()
{
    disconnect(1000);
}

void CMqttClient::setMessageHandler(MessageHandler handler)
{
    d->onMessage = std::move(handler);
}

void CMqttClient::setConnectedHandler(ConnectedHandler handler)
{
    d->onConnected = std::move(handler);
}

void CMqttClient::setLostHandler(LostHandler handler)
{
    d->onLost = std::move(handler);
}

// Only stores the list. It is sent by subscribe() on each connection, so a call here does not
// itself subscribe on an open one.
void CMqttClient::setSubscriptions(const QStringList &filters)
{
    d->filters = filters;
}

void CMqttClient::setWill(const QString &topic, const QByteArray &payload)
{
    d->willTopic = topic.toUtf8();
    d->willPayload = payload;
}

// Blocks until the broker has granted the subscriptions, has given a final refusal, or timeoutMs
// has passed. The outcome comes from Paho's thread through attempt and the condition variable. On
// failure error is written without a null check, so it must be a valid pointer.
bool CMqttClient::connect(
    const CMqttSettings &settings, const QString &clientId, int timeoutMs, QString *error)
{
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("the broker at %1 %2").arg(settings.broker, why);
        return false;
    };
    QString reason;
    if (!CMqttSettings::checkBroker(settings.broker, &reason)) {
        *error = reason;
        return false;
    }
    if (settings.stateDir.isEmpty()) {
        // The folder is removed together with this object, so messages unsent by then are lost;
        // with a stateDir they stay on disk for the next client with the same id.
        d->temporary = std::make_unique<QTemporaryDir>();
        if (!d->temporary->isValid()) {
            *error = QStringLiteral("no temporary folder for the send buffer: %1")
                         .arg(d->temporary->errorString());
            return false;
        }
        d->persistence = QFile::encodeName(d->temporary->path());
    } else {
        if (!QDir().mkpath(settings.stateDir)) {
            *error = QStringLiteral("%1: the folder cannot be made").arg(settings.stateDir);
            return false;
        }
        d->persistence = QFile::encodeName(settings.stateDir);
    }
    d->port = QUrl(settings.broker).port();
    // Paho takes tcp:// and ssl://.
    QString uri = settings.broker;
    // Replaces all that stands before "://", so host and port pass through unchanged.
    uri.replace(0, uri.indexOf(QLatin1String("://")),
        settings.usesTls() ? QStringLiteral("ssl") : QStringLiteral("tcp"));
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    // Messages published while the link is down are queued up to maxBuffered. When the queue is
    // full the oldest gives way to the newest, and messages left in the persistence folder are
    // taken up again at creation.
    create.sendWhileDisconnected = 1;
    create.maxBufferedMessages = maxBuffered;
    create.MQTTVersion = MQTTVERSION_3_1_1;
    create.deleteOldestMessages = 1;
    create.restoreMessages = 1;
    int rc = MQTTAsync_createWithOptions(&d->client, uri.toUtf8().constData(),
        clientId.toUtf8().constData(), MQTTCLIENT_PERSISTENCE_DEFAULT, d->persistence.data(),
        &create);
    if (rc != MQTTASYNC_SUCCESS) {
        // publish(), flush() and disconnect() take a null client to mean that there is nothing to
        // work on.
        d->client = nullptr;
        return refuse(
            QStringLiteral("cannot be used: %1").arg(QString::fromUtf8(MQTTAsync_strerror(rc))));
    }
    // Paho requires the callbacks to be set before connecting.
    MQTTAsync_setCallbacks(
        d->client, d.get(),
        [](void *context, char *cause) {
            static_cast<Private *>(context)->lost(
                cause ? QString::fromUtf8(cause) : QStringLiteral("the connection broke"));
        },
        [](void *context, char *topicName, int topicLen, MQTTAsync_message *message) -> int {
            auto *d = static_cast<Private *>(context);
            // Paho passes a length of 0 when the topic holds no embedded null character; the name
            // is then an ordinary C string.
            const QString topic = topicLen > 0 ? QString::fromUtf8(topicName, topicLen)
                                               : QString::fromUtf8(topicName);
            // Topic, payload and flag are copied out first, because the two calls below free the
            // memory they came from.
            const QByteArray payload(
                static_cast<const char *>(message->payload), message->payloadlen);
            const bool retained = message->retained != 0;
            MQTTAsync_freeMessage(&message);
            MQTTAsync_free(topicName);
            if (d->onMessage)
                d->onMessage(topic, payload, retained);
            // Tells Paho that the message has been taken; with 0 it would deliver it again,
            // although it has been freed.
            return 1;
        },
        nullptr);
    // Called for automatic reconnections as well. With cleansession set, the broker forgets the
    // subscriptions when a connection ends, so they have to be requested anew each time.
    MQTTAsync_setConnected(d->client, d.get(),
        [](void *context, char *) { static_cast<Private *>(context)->subscribe(); });

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // The short keep-alive lets a silently broken link be noticed within seconds. Automatic
    // retries start 1 s apart, and the gap grows to at most 8 s.
    options.keepAliveInterval = 5;
    options.cleansession = 1;
    options.connectTimeout = 5;
    options.automaticReconnect = 1;
    options.minRetryInterval = 1;
    options.maxRetryInterval = 8;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    d->user = settings.user.toUtf8();
    d->password = settings.password.toUtf8();
    // An empty name or password leaves its pointer null, so the field is not sent at all, which
    // differs from sending an empty one.
    if (!settings.user.isEmpty())
        options.username = d->user.constData();
    if (!settings.password.isEmpty())
        options.password = d->password.constData();
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    if (!d->willTopic.isEmpty()) {
        will.topicName = d->willTopic.constData();
        // With message null Paho takes the payload by pointer and length, so it may contain zero
        // bytes.
        will.payload.data = d->willPayload.constData();
        will.payload.len = int(d->willPayload.size());
        will.message = nullptr;
        will.retained = 1;
        will.qos = 1;
        options.will = &will;
    }
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (settings.usesTls()) {
        d->caFile = QFile::encodeName(settings.caFile);
        if (!settings.caFile.isEmpty())
            ssl.trustStore = d->caFile.constData();
        // The certificate must come from a trusted authority, and verify also has it checked
        // against the host name.
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        // Paho tries a failed handshake again without a word: the first one ends the attempt.
        ssl.ssl_error_context = d.get();
        ssl.ssl_error_cb = [](const char *text, size_t length, void *context) -> int {
            static_cast<Private *>(context)->failed(
                tlsFailure, QString::fromUtf8(text, int(length)).trimmed());
            return 0;
        };
        options.ssl = &ssl;
    }
    options.context = d.get();
    // A connection that succeeds is reported by the connected callback, once subscribed.
    options.onFailure = [](void *context, MQTTAsync_failureData *response) {
        const int code = response ? response->code : -1;
        QString text = response && response->message ? QString::fromUtf8(response->message)
                                                     : QString::fromUtf8(MQTTAsync_strerror(code));
        static_cast<Private *>(context)->failed(code, text);
    };

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            // Reset before the call, not after it: a callback may report on Paho's thread before
            // MQTTAsync_connect() returns, and a later reset would wipe out that result.
            std::lock_guard<std::mutex> lock(d->mutex);
            d->attempt = 0;
        }
        rc = MQTTAsync_connect(d->client, &options);
        if (rc != MQTTASYNC_SUCCESS)
            return refuse(QStringLiteral("cannot be reached: %1")
                              .arg(QString::fromUtf8(MQTTAsync_strerror(rc))));
        std::unique_lock<std::mutex> lock(d->mutex);
        // The condition is tested before waiting as well, so an outcome that came before this line
        // is not missed, and a wake-up without an outcome does not end the wait.
        d->changed.wait_for(lock,
            std::chrono::milliseconds(qMax(qint64(1), deadline.remainingTime())),
            [this] { return d->attempt != 0; });
        if (d->attempt == 1)
            return true;
        // A refusal by the broker or a failed TLS handshake ends the call at once, since trying
        // again would give the same answer. Other failures, such as a broker that is not up yet,
        // are retried until the deadline.
        const QString broker = refusal(d->failureCode);
        if (d->attempt == -1 && !broker.isEmpty())
            return refuse(QStringLiteral("refused the connection: %1").arg(broker));
        if (d->attempt == -1 && d->failureCode == tlsFailure)
            return refuse(QStringLiteral("cannot be trusted: %1").arg(d->failureText));
        if (deadline.hasExpired()) {
            return refuse(
                QStringLiteral("cannot be reached: %1")
                    .arg(d->attempt == -1
                            ? d->failureText
                            : QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000)));
        }
        // The mutex must be free during the pause, or Paho's callbacks would be held up for that
        // time.
        lock.unlock();
        QThread::msleep(200);
    }
}

// Stays false between the network connection and the grant of the subscriptions, also during a
// reconnection.
bool CMqttClient::isConnected() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->connected;
}

// True means that Paho has accepted the message for sending, not that the broker has it; flush()
// waits for that. While the link is down messages are accepted into the buffer.
bool CMqttClient::publish(
    const QString &topic, const QByteArray &payload, bool retain, QString *error)
{
    if (!d->client)
        return false;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(payload.constData());
    message.payloadlen = int(payload.size());
    message.qos = 1;
    message.retained = retain ? 1 : 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const int rc = MQTTAsync_sendMessage(d->client, topic.toUtf8().constData(), &message, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        if (error)
            *error = QString::fromUtf8(MQTTAsync_strerror(rc));
        return false;
    }
    return true;
}

bool CMqttClient::flush(int timeoutMs)
{
    if (!d->client)
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        MQTTAsync_token *tokens = nullptr;
        if (MQTTAsync_getPendingTokens(d->client, &tokens) != MQTTASYNC_SUCCESS)
            return false;
        // Paho ends the list with -1, so a first entry of -1 is an empty list, as is a null
        // pointer.
        const bool none = !tokens || tokens[0] == -1;
        MQTTAsync_free(tokens);
        if (none)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

// Waits for pending messages, says goodbye to the broker and then destroys the client. A second
// call finds no client and returns at once.
void CMqttClient::disconnect(int timeoutMs)
{
    if (!d->client)
        return;
    // Without a connection nothing can be delivered, so the waiting is skipped and the client is
    // destroyed directly.
    if (MQTTAsync_isConnected(d->client)) {
        flush(timeoutMs);
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = timeoutMs;
        options.context = d.get();
        options.onSuccess = [](void *context, MQTTAsync_successData *) {
            auto *d = static_cast<Private *>(context);
            {
                std::lock_guard<std::mutex> lock(d->mutex);
                d->connected = false;
            }
            d->changed.notify_all();
        };
        // A failed disconnect clears the flag just as a successful one does, so the wait below
        // ends either way.
        options.onFailure = [](void *context, MQTTAsync_failureData *) {
            auto *d = static_cast<Private *>(context);
            {
                std::lock_guard<std::mutex> lock(d->mutex);
                d->connected = false;
            }
            d->changed.notify_all();
        };
        if (MQTTAsync_disconnect(d->client, &options) == MQTTASYNC_SUCCESS) {
            std::unique_lock<std::mutex> lock(d->mutex);
            // The extra 500 ms let Paho's own timeout report first. The wait is bounded, so a
            // missing answer cannot hang the caller.
            d->changed.wait_for(
                lock, std::chrono::milliseconds(timeoutMs + 500), [this] { return !d->connected; });
        }
    }
    // Ends the callbacks that use d, and so has to come before d is freed.
    MQTTAsync_destroy(&d->client);
    d->client = nullptr;
}
