// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMQTTWATCH_H
#define CMQTTWATCH_H

#include "CMqttProtocol.h"
#include "CMqttSettings.h"
#include "blockmodel_mqtt_export.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class CDiagram;

/*!
 * \file CMqttWatch.h
 * \brief Watches a diagram that runs over several nodes, read-only.
 */

/*!
 * \brief Follows the values and nodes of a running distributed diagram on its broker.
 *
 * It subscribes to the diagram's topics and publishes nothing: what it reports is what
 * the nodes publish, the carried out-ports and the nodes' states, checked as a node
 * checks them. A value is stale once nothing newer came for the diagram's staleAfter
 * periods. Every signal comes on the thread the watch lives on.
 */
class BLOCKMODEL_MQTT_EXPORT CMqttWatch : public QObject {
    Q_OBJECT

public:
    /*!
     * Watches \a diagram under the name \a diagramName (CMqttProtocol::diagramName()).
     * The diagram must outlive the watch and keep its blocks and links while it runs.
     */
    CMqttWatch(const CDiagram &diagram, const QString &diagramName, QObject *parent = nullptr);
    //! Stops watching.
    ~CMqttWatch() override;

    /*!
     * Connects to the broker of \a settings and subscribes; false, with \a error, when the
     * broker cannot be reached or refuses.
     */
    bool start(const CMqttSettings &settings, QString *error);
    //! Disconnects.
    void stop();
    //! The topics of the carried out-ports watched.
    QStringList topics() const;

Q_SIGNALS:
    //! The out-port \a port of the block \a block holds \a value on its node.
    void valueChanged(const QUuid &block, const QString &port, const CMqttValue &value);
    //! The value of \a port of \a block is stale, or fresh again.
    void staleChanged(const QUuid &block, const QString &port, bool stale);
    //! The node \a node says \a state.
    void nodeStateChanged(const QString &node, const CMqttNodeState &state);
    //! A message on \a topic was refused, because of \a reason.
    void refused(const QString &topic, const QString &reason);
    //! The watch is connected to the broker, or has lost it because of \a reason.
    void connectionChanged(bool connected, const QString &reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CMQTTWATCH_H
