// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagramWatch.h"

#include <CBlock.h>
#include <CDiagram.h>

#include <QTimer>

#include <algorithm>
#include <cmath>

// Shows values and node states received by topic on a diagram's ports, and puts the ports' former
// values back at the end. The constructor works out once which topics matter and takes a snapshot
// of the port values. From then on receive looks each topic up and hands the payload to takeValue
// or takeState, while a timer runs checkStale to mark in-ports whose values have stopped coming.
// Both keep m_stale, which staleInPorts reads. Either end or the destructor restores the snapshot,
// and nothing is taken in after that.
CDiagramWatch::CDiagramWatch(
    CDiagram *diagram, const QString &name, const QString &run, QObject *parent)
    : QObject(parent)
    , m_diagram(diagram)
    , m_prefix(CMqttProtocol::prefix(name))
    , m_run(run)
    , m_timer(new QTimer(this))
{
    const double period = diagram->period();
    // Rounded up to whole milliseconds: a staleAfter of 2.5 with a period of 0.125 gives 312.5, so
    // 313.
    m_staleAfterMs = qint64(std::ceil(diagram->distribution().staleAfter * period * 1000));

    // The out-ports that drive a block of another node, each a topic.
    QHash<QPair<QUuid, QString>, int> byPort;
    for (const CLink &link : diagram->links()) {
        CBlock *from = diagram->block(link.from);
        CBlock *to = diagram->block(link.to);
        if (!from || !to || diagram->node(from) == diagram->node(to))
            continue;
        const auto key = qMakePair(link.from, link.out);
        // An out-port driving several blocks of other nodes has one topic, and so one entry.
        if (byPort.contains(key))
            continue;
        const int out = from->getOutPortIndex(link.out);
        if (out < 0)
            continue;
        Carried carried;
        carried.from = link.from;
        carried.out = out;
        carried.type = from->getOutPort(link.out).dataTypeName();
        // The size before the push is the index the new entry will have; both tables refer to
        // entries by it.
        byPort.insert(key, int(m_carried.size()));
        m_topics.insert(
            CMqttProtocol::valueTopic(m_prefix, link.from, link.out), int(m_carried.size()));
        m_carried.push_back(carried);
    }
    // Every in-port such an out-port drives shows its value; those of another node's
    // blocks are the carried ones, which can go stale.
    for (const CLink &link : diagram->links()) {
        const auto found = byPort.constFind(qMakePair(link.from, link.out));
        CBlock *to = diagram->block(link.to);
        if (found == byPort.cend() || !to)
            continue;
        const int in = to->getInPortIndex(link.in);
        if (in < 0)
            continue;
        // The source block needs no check: its out-port got into byPort only because the block was
        // found.
        const bool carried = diagram->node(to) != diagram->node(diagram->block(link.from));
        m_carried[size_t(found.value())].ins.append(qMakePair(link.to, qMakePair(in, carried)));
    }
    for (const QString &node : diagram->nodes()) {
        m_nodeTopics.insert(CMqttProtocol::nodeTopic(m_prefix, node), node);
        m_nodes.insert(node, CMqttNodeState());
    }

    for (CBlock *block : diagram->blocks()) {
        Snapshot snapshot;
        // Kept by identifier rather than by pointer, so that restore can pass over a block that
        // has since gone.
        snapshot.uuid = block->getUuid();
        for (int i = 0; i < block->getInPortSize(); ++i)
            snapshot.in.append(block->getInPortValue(i));
        for (int i = 0; i < block->getOutPortSize(); ++i) {
            snapshot.out.append(block->getOutPortValue(i));
            snapshot.outStatus.append(block->getOutPortStatus(i));
        }
        m_snapshot.push_back(snapshot);
    }

    m_clock.start();
    // Often enough that a mark comes within a period of going stale, and no more often
    // than the screen can show.
    m_timer->setInterval(int(qBound(20.0, period * 1000, 250.0)));
    connect(m_timer, &QTimer::timeout, this, &CDiagramWatch::checkStale);
    m_timer->start();
}

CDiagramWatch::~CDiagramWatch()
{
    // Puts the values back without the signals that end emits.
    if (!m_ended)
        restore();
}

// Reports each pair of topic and reason once, so a sender that keeps repeating the same mistake
// does not flood the listeners.
void CDiagramWatch::refuse(const QString &topic, const QString &reason)
{
    const QString key = topic + QLatin1Char('\n') + reason;
    if (m_refused.contains(key))
        return;
    m_refused.insert(key);
    Q_EMIT refused(tr("%1: refused: %2").arg(topic, reason));
}

// The entry point for every message. Values are looked up first, then node states; a topic that is
// neither is refused unless it lies under this diagram's value topics.
void CDiagramWatch::receive(const QString &topic, const QByteArray &payload)
{
    if (m_ended || !m_diagram)
        return;
    const auto value = m_topics.constFind(topic);
    if (value != m_topics.cend()) {
        takeValue(m_carried[size_t(value.value())], topic, payload);
        return;
    }
    const auto node = m_nodeTopics.constFind(topic);
    if (node != m_nodeTopics.cend()) {
        takeState(node.value(), topic, payload);
        return;
    }
    // The value of an out-port that drives no block of another node is no concern here.
    if (topic.startsWith(m_prefix + QLatin1String("/value/")))
        return;
    refuse(topic, tr("no topic of this diagram"));
}

// Checks the payload, its run and its type before anything is recorded, so a refused message
// neither moves the tick on nor counts as an arrival.
void CDiagramWatch::takeValue(Carried &carried, const QString &topic, const QByteArray &payload)
{
    CMqttValue value;
    QString why;
    if (!CMqttProtocol::decodeValue(payload, &value, &why)) {
        refuse(topic, tr("not a value: %1").arg(why));
        return;
    }
    // An empty m_run accepts values of every run.
    if (!m_run.isEmpty() && value.run != m_run) {
        refuse(topic, tr("of the run %1, not %2").arg(value.run, m_run));
        return;
    }
    if (value.type != carried.type) {
        refuse(topic, tr("a %1 port's value, not %2").arg(carried.type, value.type));
        return;
    }
    const qint64 tick = value.tick;
    // A repeat, as after the broker or a node came back.
    if (tick <= carried.tick)
        return;
    carried.tick = tick;
    carried.arrived = m_clock.elapsed();
    m_newestTick = qMax(m_newestTick, tick);

    const QString &text = value.value;
    QList<CBlock *> changed;
    if (CBlock *from = m_diagram->block(carried.from)) {
        // The indexes date from the constructor, so they are checked against the ports the block
        // has now.
        if (carried.out < from->getOutPortSize()) {
            from->setOutPortValue(carried.out, text);
            from->setOutPortStatus(carried.out, EDataStatusType(value.status));
            changed.append(from);
        }
    }
    QList<CBlock *> fresh;
    for (const auto &in : qAsConst(carried.ins)) {
        CBlock *to = m_diagram->block(in.first);
        if (!to || in.second.first >= to->getInPortSize())
            continue;
        to->setInPortValue(in.second.first, text);
        // A block that this out-port drives at two in-ports is listed once.
        if (!changed.contains(to))
            changed.append(to);
        // A fresh value lifts the mark at once rather than at the next timer check. A block left
        // with no marks loses its entry.
        if (in.second.second) {
            auto stale = m_stale.find(in.first);
            if (stale != m_stale.end() && stale->removeAll(in.second.first) > 0) {
                if (stale->isEmpty())
                    m_stale.erase(stale);
                fresh.append(to);
            }
        }
    }
    Q_EMIT valuesChanged(changed);
    if (!fresh.isEmpty())
        Q_EMIT staleChanged(fresh);
}

// Takes a node's state under the same run check as a value, and signals only when the state or the
// tick count differs from what is known.
void CDiagramWatch::takeState(const QString &node, const QString &topic, const QByteArray &payload)
{
    CMqttNodeState state;
    QString why;
    if (!CMqttProtocol::decodeState(payload, &state, &why)) {
        refuse(topic, tr("not a node's state: %1").arg(why));
        return;
    }
    if (!m_run.isEmpty() && state.run != m_run) {
        refuse(topic, tr("of the run %1, not %2").arg(state.run, m_run));
        return;
    }
    CMqttNodeState &known = m_nodes[node];
    if (known.state == state.state && known.ticks == state.ticks)
        return;
    known = state;
    Q_EMIT nodeStateChanged(node);
}

// Works out the whole set of marks anew, compares it with m_stale and signals only the blocks
// whose marks differ.
void CDiagramWatch::checkStale()
{
    if (m_ended || !m_diagram)
        return;
    const qint64 now = m_clock.elapsed();
    QHash<QUuid, QList<int>> stale;
    for (const Carried &carried : m_carried) {
        // None yet counts from the start of the watch: retained values come at once.
        const qint64 since = carried.arrived < 0 ? 0 : carried.arrived;
        // Only a longer wait counts: with a limit of 313, a value 313 milliseconds old is still
        // fresh and one of 314 is stale.
        if (now - since <= m_staleAfterMs)
            continue;
        for (const auto &in : carried.ins) {
            if (in.second.second)
                stale[in.first].append(in.second.first);
        }
    }
    QList<CBlock *> changed;
    QSet<QUuid> uuids;
    for (auto it = stale.begin(); it != stale.end(); ++it) {
        // Sorted so that the comparison below does not depend on the order in which the out-ports
        // were visited.
        std::sort(it->begin(), it->end());
        uuids.insert(it.key());
    }
    // Blocks marked until now are compared as well, so that one whose marks have all gone is
    // signalled too; a missing entry reads as an empty list.
    for (auto it = m_stale.cbegin(); it != m_stale.cend(); ++it)
        uuids.insert(it.key());
    for (const QUuid &uuid : qAsConst(uuids)) {
        if (stale.value(uuid) == m_stale.value(uuid))
            continue;
        if (CBlock *block = m_diagram->block(uuid))
            changed.append(block);
    }
    // Replaced before the signal, so a listener that calls staleInPorts gets the new marks.
    m_stale = stale;
    if (!changed.isEmpty())
        Q_EMIT staleChanged(changed);
}

QList<int> CDiagramWatch::staleInPorts(const CBlock *block) const
{
    return block ? m_stale.value(const_cast<CBlock *>(block)->getUuid()) : QList<int>();
}

// Ends the watch; a second call does nothing. The signals come after restore, when the old values
// are back and the marks are cleared.
void CDiagramWatch::end()
{
    if (m_ended)
        return;
    const QList<CBlock *> blocks = restore();
    Q_EMIT staleChanged(blocks);
    Q_EMIT valuesChanged(blocks);
}

QList<CBlock *> CDiagramWatch::restore()
{
    // Set before anything else, as receive, checkStale and the destructor all go by it.
    m_ended = true;
    m_timer->stop();
    QList<CBlock *> blocks;
    if (!m_diagram)
        return blocks;
    for (const Snapshot &snapshot : m_snapshot) {
        CBlock *block = m_diagram->block(snapshot.uuid);
        if (!block)
            continue;
        // Bounded by both counts, since a block may have gained or lost ports since the snapshot.
        for (int i = 0; i < snapshot.in.size() && i < block->getInPortSize(); ++i)
            block->setInPortValue(i, snapshot.in.at(i));
        for (int i = 0; i < snapshot.out.size() && i < block->getOutPortSize(); ++i) {
            block->setOutPortValue(i, snapshot.out.at(i));
            block->setOutPortStatus(i, EDataStatusType(snapshot.outStatus.at(i)));
        }
        blocks.append(block);
    }
    m_stale.clear();
    m_snapshot.clear();
    return blocks;
}
