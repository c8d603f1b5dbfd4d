// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMQTTCLIENT_H
#define CMQTTCLIENT_H

#include "CMqttSettings.h"
#include "blockmodel_mqtt_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/*!
 * \file CMqttClient.h
 * \brief One connection to a broker, on Eclipse Paho's asynchronous C client.
 */

/*!
 * \brief A connection to a broker that reconnects by itself and buffers while it cannot.
 *
 * Everything is published with QoS 1. While the broker cannot be reached, what is
 * published waits in a buffer on disk (CMqttSettings::stateDir) of at most
 * maxBuffered messages, the oldest dropped first beyond it, and is sent on reconnecting.
 * On every connection, the first and each one after a loss, the client subscribes again
 * to its filters and then calls the connected handler.
 *
 * The handlers run on the client library's own thread; they must not block it long.
 */
class BLOCKMODEL_MQTT_EXPORT CMqttClient {
public:
    //! The most messages the buffer holds while there is no broker.
    static constexpr int maxBuffered = 10000;

    //! A message arrived on \a topic; \a retained when the broker kept it for a newcomer.
    using MessageHandler
        = std::function<void(const QString &topic, const QByteArray &payload, bool retained)>;
    //! The client is connected, the first time or again, and subscribed.
    using ConnectedHandler = std::function<void(bool again)>;
    //! The connection is lost, because of \a cause; the client tries to reconnect.
    using LostHandler = std::function<void(const QString &cause)>;

    CMqttClient();
    //! Disconnects, waiting a moment for what is still to be sent.
    ~CMqttClient();
    CMqttClient(const CMqttClient &) = delete;
    CMqttClient &operator=(const CMqttClient &) = delete;

    //! Set before connect().
    void setMessageHandler(MessageHandler handler);
    //! Set before connect().
    void setConnectedHandler(ConnectedHandler handler);
    //! Set before connect().
    void setLostHandler(LostHandler handler);
    //! The topic filters subscribed to on every connection (QoS 1); set before connect().
    void setSubscriptions(const QStringList &filters);
    //! The message the broker publishes, retained, when the connection breaks.
    void setWill(const QString &topic, const QByteArray &payload);

    /*!
     * Connects to the broker of \a settings as \a clientId and waits for it. A broker that
     * cannot be reached is tried again until \a timeoutMs have passed; one that refuses
     * the connection (a wrong password, say) ends the attempt at once. Returns false with
     * \a error, naming the broker, when no connection was made.
     */
    bool connect(
        const CMqttSettings &settings, const QString &clientId, int timeoutMs, QString *error);
    //! Whether the client is connected now.
    bool isConnected() const;
    /*!
     * Publishes \a payload on \a topic with QoS 1, retained when \a retain; buffered
     * while the broker cannot be reached. False, with \a error, when the client library
     * refused it.
     */
    bool publish(
        const QString &topic, const QByteArray &payload, bool retain, QString *error = nullptr);
    /*!
     * Waits up to \a timeoutMs for every message published to reach the broker; returns
     * whether they all did.
     */
    bool flush(int timeoutMs);
    //! Disconnects, waiting up to \a timeoutMs for what is still to be sent.
    void disconnect(int timeoutMs);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CMQTTCLIENT_H
