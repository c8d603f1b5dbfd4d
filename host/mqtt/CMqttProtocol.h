// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMQTTPROTOCOL_H
#define CMQTTPROTOCOL_H

#include "blockmodel_mqtt_export.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class CDiagram;

/*!
 * \file CMqttProtocol.h
 * \brief The topics and payloads of a diagram on a broker (docs/distributed.md).
 */

//! The value of one carried out-port at one tick.
struct BLOCKMODEL_MQTT_EXPORT CMqttValue {
    QString run; //!< the run it belongs to
    qint64 tick = 0; //!< the tick that wrote it, the topic's sequence number
    double time = 0; //!< the diagram time of that tick
    QString type; //!< the out-port's data type name
    QString value; //!< the out-port's value as its block left it
    int status = 0; //!< the out-port's data status
};

//! What a node says of itself.
struct BLOCKMODEL_MQTT_EXPORT CMqttNodeState {
    QString run; //!< the run it belongs to
    QString state; //!< "running", "stopped" or "offline"
    qint64 ticks = -1; //!< the ticks the node has run; -1 when it does not say
};

/*!
 * \brief Names the topics of a diagram and writes and reads their payloads.
 */
class BLOCKMODEL_MQTT_EXPORT CMqttProtocol {
public:
    //! The data status of a stand-in's out-port whose value is stale.
    static constexpr int StaleStatus = 2;

    /*!
     * \a text as one topic level: each byte of its UTF-8 that is no ASCII letter, digit,
     * "-", "_", "." or "~" as %XX, so that it makes no level and no wildcard.
     */
    static QString level(const QString &text);
    /*!
     * The name a diagram's topics use: its distribution's name, else the complete base
     * name of \a fileName ("pid" of "pid.json"), else "diagram".
     */
    static QString diagramName(const CDiagram &diagram, const QString &fileName);
    //! "blockmodel/NAME" for the diagram name \a name.
    static QString prefix(const QString &name);
    //! The topic of the out-port \a port of the block \a block.
    static QString valueTopic(const QString &prefix, const QUuid &block, const QString &port);
    //! The topic of the state of \a node.
    static QString nodeTopic(const QString &prefix, const QString &node);
    //! The run of a diagram file: the first 16 hex digits of the SHA-256 of its bytes.
    static QString runOf(const QByteArray &file);

    //! \a value as a payload: a JSON object of one line.
    static QByteArray encodeValue(const CMqttValue &value);
    //! Reads a value's payload; false, with \a why, when it is not well formed.
    static bool decodeValue(const QByteArray &payload, CMqttValue *value, QString *why);
    //! \a state as a payload.
    static QByteArray encodeState(const CMqttNodeState &state);
    //! Reads a node's state; false, with \a why, when it is not well formed.
    static bool decodeState(const QByteArray &payload, CMqttNodeState *state, QString *why);
};

#endif // CMQTTPROTOCOL_H
