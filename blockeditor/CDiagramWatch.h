// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CDIAGRAMWATCH_H
#define CDIAGRAMWATCH_H

#include <CMqttProtocol.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <vector>

class CBlock;
class CDiagram;
class QTimer;

// What the nodes of a running diagram publish, shown on the diagram open in the editor:
// each carried out-port's value as it arrives, on the out-port and on the in-ports it
// drives, and the in-ports fed from another node that are stale, their newest value older
// than the diagram's staleAfter periods by this program's clock, or none come yet. The
// topics and payloads are those of docs/distributed.md, read by CMqttProtocol; the
// messages come from a CBrokerSubscriber, or any other client, through receive().
//
// The diagram's port values are put back as they were when the watch ends: by end(), which
// announces them, or quietly when the watch goes.
class CDiagramWatch : public QObject {
    Q_OBJECT

public:
    // Watches diagram under the diagram name name; accepts the run run alone, every run
    // for an empty one.
    CDiagramWatch(
        CDiagram *diagram, const QString &name, const QString &run, QObject *parent = nullptr);
    ~CDiagramWatch() override;

    // "blockmodel/NAME", NAME encoded as the nodes encode it.
    QString topicPrefix() const { return m_prefix; }

    // Takes one message; one that is not the diagram's, not well formed or not of the
    // port's type changes nothing and is named by refused(), once for each topic and reason.
    void receive(const QString &topic, const QByteArray &payload);
    // Looks at the carried in-ports now, as the watch does every period by itself.
    void checkStale();
    // Puts the port values back as they were, announced by valuesChanged(); the watch
    // takes nothing more.
    void end();

    QList<int> staleInPorts(const CBlock *block) const;
    QHash<QString, CMqttNodeState> nodeStates() const { return m_nodes; }
    // The highest tick taken on any value topic; -1 before the first.
    qint64 newestTick() const { return m_newestTick; }
    int carriedOutPorts() const { return int(m_carried.size()); }

Q_SIGNALS:
    // The values of blocks changed, or their stale in-ports.
    void valuesChanged(const QList<CBlock *> &blocks);
    void staleChanged(const QList<CBlock *> &blocks);
    void nodeStateChanged(const QString &node);
    void refused(const QString &message);

private:
    struct Carried {
        QUuid from;
        int out;
        QString type;
        // The in-ports it drives: block and index, and whether the block is another node's.
        QList<QPair<QUuid, QPair<int, bool>>> ins;
        qint64 tick = -1;
        qint64 arrived = -1; // ms on m_clock; -1 for none yet
    };
    struct Snapshot {
        QUuid uuid;
        QStringList in;
        QStringList out;
        QList<int> outStatus;
    };
    void refuse(const QString &topic, const QString &reason);
    void takeValue(Carried &carried, const QString &topic, const QByteArray &payload);
    void takeState(const QString &node, const QString &topic, const QByteArray &payload);
    // The blocks whose values were put back.
    QList<CBlock *> restore();

    QPointer<CDiagram> m_diagram;
    QString m_prefix;
    QString m_run;
    qint64 m_staleAfterMs;
    QHash<QString, int> m_topics; // value topic to m_carried's index
    std::vector<Carried> m_carried;
    QHash<QString, QString> m_nodeTopics; // state topic to node
    QHash<QString, CMqttNodeState> m_nodes;
    QHash<QUuid, QList<int>> m_stale;
    QSet<QString> m_refused; // topic and reason, said once
    qint64 m_newestTick = -1;
    QElapsedTimer m_clock;
    QTimer *m_timer;
    std::vector<Snapshot> m_snapshot;
    bool m_ended = false;
};

#endif // CDIAGRAMWATCH_H
