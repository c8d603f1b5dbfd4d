// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMQTTLINK_H
#define CMQTTLINK_H

#include "CMqttSettings.h"
#include "blockmodel_mqtt_export.h"

#include <CDiagram.h>

#include <QString>

#include <functional>
#include <memory>

/*!
 * \file CMqttLink.h
 * \brief Runs the blocks of one node of a diagram and carries its links over a broker.
 */

/*!
 * \brief The executor of one node of a diagram spread over several (docs/distributed.md).
 *
 * Given to the diagram with CDiagram::setExecutor(), it runs the node's own blocks,
 * publishes each of their out-ports that drives a block of another node once the block
 * has run, and stands in for the blocks of the other nodes: it gives their out-ports the
 * values their nodes published, in lockstep those of the same tick, waiting for them.
 * A host calls beforeTick() and afterTick() around each CDiagram::tick() and finish() at
 * the end.
 */
class BLOCKMODEL_MQTT_EXPORT CMqttLink : public CBlockExecutor {
public:
    //! What a node is and where it keeps its state.
    struct Options {
        QString node; //!< the node this process runs
        QString diagramName; //!< the name in the topics; see CMqttProtocol::diagramName()
        QString run; //!< the run; see CMqttProtocol::runOf()
        /*!
         * Where the node keeps its journal and its send buffer; empty, no journal and a
         * buffer in a temporary folder.
         */
        QString stateDir;
        //! Whether to take up the run the journal in stateDir tells of.
        bool resume = false;
        //! How long a wait goes on before it is named in a warning.
        int waitNoticeMs = 5000;
    };

    //! A node of \a diagram, which must outlive it; nothing happens before prepare().
    CMqttLink(CDiagram &diagram, const Options &options);
    //! Disconnects.
    ~CMqttLink() override;

    /*!
     * Works out which links the broker carries. Refused, with \a error, for a node that
     * runs no block of the diagram or a diagram with a block no plug-in offers.
     */
    bool prepare(QString *error);
    //! Whether \a block runs on this node.
    bool isLocal(const CBlock *block) const;
    //! The number of out-ports the broker carries from this node's blocks to the others.
    int publishedCount() const;
    //! The number of out-ports of other nodes' blocks that this node's blocks read.
    int consumedCount() const;
    /*!
     * Takes up the journal with Options::resume, connects to the broker and says the node
     * is running. False, with \a error, when the broker cannot be reached or refuses.
     */
    bool start(const CMqttSettings &settings, QString *error);
    //! The ticks that start() ran again from the journal.
    qint64 replayedTicks() const;
    //! In lockstep, waits for every node to have run as many ticks; false when stopped.
    bool beforeTick();
    //! Ends a tick: writes the journal and says how far the node is; false when stopped.
    bool afterTick();
    /*!
     * Ends the run. In lockstep and when \a completed, first waits for the other nodes to
     * run as many ticks; then removes the node's retained values and says it stopped.
     */
    void finish(bool completed);
    //! Why the run cannot go on; empty while it can.
    QString failure() const;

    //! Runs or stands in for \a block at its place in the tick.
    void execute(CBlock *block) override;

    //! Asked while waiting: whether to give up, as on SIGINT.
    std::function<bool()> stopRequested;
    //! Takes every warning, from any thread, one at a time.
    std::function<void(const QString &)> warn;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CMQTTLINK_H
