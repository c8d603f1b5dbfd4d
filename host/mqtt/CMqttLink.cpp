// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMqttLink.h"

#include "CMqttClient.h"
#include "CMqttProtocol.h"

#include <CBlock.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace {

// Runs one node's blocks within a diagram tick and swaps out-port values with the other nodes
// through retained broker messages. prepare() finds the links that cross nodes, start() runs the
// journal again and connects, and each tick then goes through beforeTick(), execute() for its
// blocks and afterTick(), until finish(). A block of this node is run and its carried out-ports
// published; a block of another node gets its values from the inbox, which the client's thread
// fills under a mutex. In lockstep the ticking thread waits for the value of the very tick;
// otherwise it takes the newest there is and marks it stale once it is too old.
QString typeName(EPortDataType type)
{
    return CPort(nullptr, QString(), type).dataTypeName();
}

// One out-port whose values the broker carries from one node to another.
struct Carried {
    CBlock *block;
    QString port;
    QString topic;
    // Compared with the type named in each value that comes in; a mismatch is refused.
    QString type;
    QString node; // the node of its block
    bool published; // its block runs here
    bool consumed; // its block runs elsewhere and drives a block of here
};

// The newest value taken on a topic.
struct Received {
    // -1 while nothing was taken, so that a value of tick 0 already counts as newer.
    qint64 tick = -1;
    QString value;
    int status = 0;
    qint64 at = -1; // when it came, in ms of the link's clock
};

// An in-port of this node driven by a carried out-port.
struct CarriedInput {
    QString in;
    // Index into Private::carried, which stays valid while that vector still grows in prepare().
    int carried;
};

} // namespace

// The tables filled by prepare() are read by the client's thread without a lock, so they must not
// change once start() connects. What both threads write stands behind the mutex or is atomic.
struct CMqttLink::Private {
    Private(CMqttLink *link, CDiagram &d, const Options &o)
        : q(link)
        , diagram(d)
        , options(o)
    {
    }

    CMqttLink *q;
    CDiagram &diagram;
    Options options;
    QString prefix;
    QString nodeTopic;
    bool lockstep = true;
    // The age in ms beyond which a value is stale, worked out in prepare(); not used in lockstep.
    qint64 staleMs = 0;
    std::vector<Carried> carried;
    QHash<const CBlock *, QVector<int>> carriedOf;
    QHash<const CBlock *, QVector<CarriedInput>> inputsOf;
    QSet<const CBlock *> local;
    QHash<QString, int> byTopic;
    QHash<QString, QString> nodeOfTopic;
    QStringList peers;
    CMqttClient client;
    QElapsedTimer clock;
    // By index into carried, what standIn() last found; kept so that a change is told once and
    // execute() can name a block's stale inputs.
    QHash<int, bool> staleNow;

    // Shared with the client's thread.
    mutable std::mutex mutex;
    // Notified when a value, a peer's tick count or a failure is stored; wait() sleeps on it.
    std::condition_variable arrived;
    QHash<QString, Received> inbox;
    // The highest count each other node has told; it never goes down.
    QHash<QString, qint64> peerTicks;
    // The newest payload of each topic, sent again by publishAll(). What is published before the
    // first connection reaches the broker this way.
    QHash<QString, QByteArray> lastPublished;
    QSet<QString> warned;
    // The first reason given stays and is never cleared, so once it is set the run is over.
    QString failure;
    // The ticks this node has run, or will have once its journal is taken up.
    std::atomic<qint64> reference { 0 };
    // Apart from mutex, so that a slow warning handler does not hold up the messages coming in.
    std::mutex sayMutex;

    // The journal, and while it is taken up, the values of the tick run again.
    QFile journal;
    // Until the first connection, what is published is kept for it.
    bool live = false;
    bool replaying = false;
    // A wait of this tick gave up: the tick ran on values it did not wait for.
    bool interrupted = false;
    qint64 replayed = 0;
    // By topic, an array of the value as text and its status, the same form as tickInputs.
    QJsonObject replayInputs;
    // What standIn() gave the out-ports in this tick; beforeTick() empties it and afterTick()
    // writes it to the journal.
    QJsonObject tickInputs;

    // The lock is held while the handler runs, so warn must not do anything that leads back here
    // on the same thread.
    void say(const QString &text)
    {
        std::lock_guard<std::mutex> lock(sayMutex);
        if (q->warn)
            q->warn(text);
    }
    void warnOnce(const QString &key, const QString &text);
    void fail(const QString &why);
    // The reason is part of the key: the same reason is told once for a topic, another reason
    // again.
    void refuse(const QString &topic, const QString &why)
    {
        warnOnce(
            topic + QLatin1Char('\n') + why, QStringLiteral("%1: refused: %2").arg(topic, why));
    }
    void onMessage(const QString &topic, const QByteArray &payload);
    void takeValue(const QString &topic, const Carried &port, const QByteArray &payload);
    void takeState(const QString &topic, const QString &node, const QByteArray &payload);
    void publishAll();
    void publish(const QString &topic, const QByteArray &payload);
    bool wait(const std::function<bool()> &ready, const QString &what);
    void standIn(CBlock *block);
    void publishOutputs(CBlock *block);
    bool takeUpJournal(QString *error);
    bool writeJournal(const QJsonObject &line, QString *error);
    QByteArray state(const QString &name, qint64 ticks) const
    {
        return CMqttProtocol::encodeState({ options.run, name, ticks });
    }
};

// The mutex is released before say(), since the host's handler may well call failure(), which
// takes it too.
void CMqttLink::Private::warnOnce(const QString &key, const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (warned.contains(key))
            return;
        warned.insert(key);
    }
    say(text);
}

// Wakes a wait in progress, which then returns false. A later reason is dropped, as it is often a
// consequence of the first.
void CMqttLink::Private::fail(const QString &why)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure.isEmpty())
            return;
        failure = why;
    }
    arrived.notify_all();
}

// On the client's thread.
void CMqttLink::Private::onMessage(const QString &topic, const QByteArray &payload)
{
    // An empty retained message takes a retained value away: no value at all.
    const auto port = byTopic.constFind(topic);
    // The subscription covers the whole prefix, so this node's own values come back too, as do
    // those exchanged between other nodes. They are known topics but not consumed here, and are
    // passed over without a warning.
    if (port != byTopic.constEnd()) {
        const Carried &known = carried[size_t(*port)];
        if (known.consumed && !payload.isEmpty())
            takeValue(topic, known, payload);
        return;
    }
    const auto node = nodeOfTopic.constFind(topic);
    if (node != nodeOfTopic.constEnd()) {
        // This node's own state comes back as well and must not count as a peer's.
        if (*node != options.node && !payload.isEmpty())
            takeState(topic, *node, payload);
        return;
    }
    // Out-ports that drive no block of another node have no topic, nor have blocks that
    // are not in the diagram.
    refuse(topic, QStringLiteral("not a topic of this diagram"));
}

// Takes a value only when it decodes, is of this run and has the port's type, and then only when
// it is newer than the one held. What fails the first three checks is told once and otherwise
// ignored.
void CMqttLink::Private::takeValue(
    const QString &topic, const Carried &port, const QByteArray &payload)
{
    CMqttValue value;
    QString why;
    if (!CMqttProtocol::decodeValue(payload, &value, &why))
        return refuse(topic, QStringLiteral("not a value: %1").arg(why));
    if (value.run != options.run)
        return refuse(topic,
            QStringLiteral("a value of the run %1, not of this run %2")
                .arg(value.run, options.run));
    if (value.type != port.type)
        return refuse(
            topic, QStringLiteral("a %1 port's value, not %2").arg(port.type, value.type));
    QString gap;
    QString ahead;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Makes an entry of tick -1 even when the value is then turned down; readers therefore
        // look at the tick, not just at whether the topic is there.
        Received &received = inbox[topic];
        // QoS 1 may deliver twice, and publishAll() repeats values on every connection; both end
        // here.
        if (value.tick <= received.tick)
            return;
        // In lockstep a node starts tick 6 only after this one has said it ran 6 ticks, and
        // reference is raised before that is said. With reference at 5, a value of tick 5 is fine
        // and one of tick 6 cannot belong to this run.
        if (lockstep && value.tick > reference.load())
            ahead = QStringLiteral("%1 holds tick %2 while this node has run %3 ticks")
                        .arg(topic)
                        .arg(value.tick)
                        .arg(reference.load());
        // With tick 3 held and tick 6 arriving, ticks 4 to 5 are named. The first value on a topic
        // has nothing before it to compare with.
        if (received.tick >= 0 && value.tick > received.tick + 1)
            gap = QStringLiteral("%1: ticks %2 to %3 never came")
                      .arg(topic)
                      .arg(received.tick + 1)
                      .arg(value.tick - 1);
        if (ahead.isEmpty()) {
            received.tick = value.tick;
            received.value = value.value;
            received.status = value.status;
            received.at = clock.elapsed();
        }
    }
    // fail() and warnOnce() lock the mutex themselves, so the texts are made under the lock and
    // used after it.
    if (!ahead.isEmpty()) {
        fail(ahead
            + QLatin1String(": another run of this diagram under the same run name left "
                            "it on the broker; start every node with a new --run"));
        return;
    }
    // The key leaves out the tick numbers, so just the first gap of a topic is told.
    if (!gap.isEmpty())
        warnOnce(topic + QLatin1String("\ngap"), gap);
    arrived.notify_all();
}

void CMqttLink::Private::takeState(
    const QString &topic, const QString &node, const QByteArray &payload)
{
    CMqttNodeState state;
    QString why;
    if (!CMqttProtocol::decodeState(payload, &state, &why))
        return refuse(topic, QStringLiteral("not a node's state: %1").arg(why));
    if (state.run != options.run) {
        return refuse(topic,
            QStringLiteral("the state of the run %1, not of this run %2")
                .arg(state.run, options.run));
    }
    // The will carries -1 ticks: a node that drops off leaves the count it had reached untouched.
    if (state.ticks < 0)
        return;
    const qint64 ours = reference.load();
    // A peer may be one tick ahead, having ended the tick this node is still in. With ours at 4 it
    // can say 5, but 6 would need this node to have said 5 first.
    if (lockstep && state.ticks > ours + 1) {
        // A run that ended left its last word; one that did not is another run's.
        if (state.state == QLatin1String("stopped"))
            return;
        fail(QStringLiteral("node %1 says it has run %2 ticks while this node has run %3: another "
                            "run of this diagram under the same run name left it on the broker; "
                            "start every node with a new --run")
                 .arg(node)
                 .arg(state.ticks)
                 .arg(ours));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        qint64 &ticks = peerTicks[node];
        // A repeated or older state must not lower the count. A new entry starts at 0, which suits
        // as negative counts were left out above.
        ticks = qMax(ticks, state.ticks);
    }
    arrived.notify_all();
}

// The payload is stored before it is sent, so a reconnection in between sends the newest one.
void CMqttLink::Private::publish(const QString &topic, const QByteArray &payload)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastPublished.insert(topic, payload);
    }
    // While the journal runs again, or before start() has connected, storing is enough: the
    // connected handler sends what is stored.
    if (replaying || !live)
        return;
    QString why;
    if (!client.publish(topic, payload, true, &why))
        warnOnce(topic + QLatin1String("\npublish"),
            QStringLiteral("%1: cannot be published: %2").arg(topic, why));
}

// Again on every connection: a broker that kept nothing on disk has lost them, and the
// repeats are dropped where they arrive.
void CMqttLink::Private::publishAll()
{
    // A copy, so that the mutex is not held during the calls into the client.
    QHash<QString, QByteArray> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        all = lastPublished;
    }
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        client.publish(it.key(), it.value(), true);
}

// Returns true once ready() holds, false on a failure or when the host asks to stop. Call it
// without the mutex; ready() runs with it held and must not lock it again.
bool CMqttLink::Private::wait(const std::function<bool()> &ready, const QString &what)
{
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Looked at before ready(), so that a failed run does not go on just because its value has
        // come.
        if (!failure.isEmpty())
            return false;
        if (ready())
            return true;
        // Short sleeps, so that stopRequested is asked about every 50 ms even when no message
        // arrives.
        arrived.wait_for(lock, std::chrono::milliseconds(50));
        if (q->stopRequested) {
            // The host's code runs without the mutex, letting messages in meanwhile. Whatever they
            // change is seen at the top of the loop, before the next sleep.
            lock.unlock();
            const bool stop = q->stopRequested();
            lock.lock();
            if (stop)
                return false;
        }
        if (!told && waited.elapsed() >= options.waitNoticeMs) {
            told = true;
            lock.unlock();
            say(QStringLiteral("tick %1: waiting for %2").arg(diagram.tickCount()).arg(what));
            lock.lock();
        }
    }
}

// A block of another node: its out-ports get what its node published.
void CMqttLink::Private::standIn(CBlock *block)
{
    const qint64 tick = diagram.tickCount();
    for (int c : carriedOf.value(block)) {
        const Carried &port = carried[size_t(c)];
        // The port drives blocks of other nodes but none here, so waiting for it would be of no
        // use.
        if (!port.consumed)
            continue;
        const int index = block->getOutPortIndex(port.port);
        if (index < 0)
            continue;
        if (replaying) {
            const QJsonArray value = replayInputs.value(port.topic).toArray();
            // An entry must be text and a status. Anything else ends the run, since a guessed
            // value would make this node differ from the run it repeats.
            if (value.size() != 2 || !value.at(0).isString()) {
                fail(QStringLiteral("the journal holds no value of %1 for tick %2")
                         .arg(port.topic)
                         .arg(tick));
                return;
            }
            block->setOutPortValue(index, value.at(0).toString());
            block->setOutPortStatus(index, EDataStatusType(value.at(1).toInt()));
            continue;
        }
        Received received;
        if (lockstep) {
            const bool ok = wait(
                [&] {
                    // Runs under wait()'s lock, so the copy is whole. The tick found is exactly
                    // this one, as takeValue() turns down later ones in lockstep.
                    const auto found = inbox.constFind(port.topic);
                    if (found == inbox.constEnd() || found->tick < tick)
                        return false;
                    received = *found;
                    return true;
                },
                QStringLiteral("%1 of node %2").arg(port.topic, port.node));
            if (!ok) {
                // execute() now passes over the rest of the blocks, and afterTick() neither
                // journals nor announces this tick, so a resumed run does it afresh.
                interrupted = true;
                return;
            }
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            received = inbox.value(port.topic);
        }
        bool stale = false;
        if (!lockstep) {
            // When nothing ever came, the age counts from the start of the clock, so the port
            // turns stale staleMs after start() rather than at once.
            const qint64 since = received.at >= 0 ? received.at : 0;
            stale = clock.elapsed() - since > staleMs;
            // A port not yet looked at counts as fresh, so the first good value is not announced.
            if (stale != staleNow.value(c)) {
                staleNow.insert(c, stale);
                say(stale ? QStringLiteral("%1: stale: nothing newer for %2 periods")
                                .arg(port.topic)
                                .arg(diagram.distribution().staleAfter)
                          : QStringLiteral("%1: fresh again").arg(port.topic));
            }
        }
        // Until a first value comes, the out-port keeps the value it has and just its status is
        // set.
        if (received.tick >= 0) {
            block->setOutPortValue(index, received.value);
            tickInputs.insert(port.topic, QJsonArray { received.value, received.status });
        }
        // Staleness overrides the status that was sent, while the last value stays in place.
        block->setOutPortStatus(
            index, EDataStatusType(stale ? CMqttProtocol::StaleStatus : received.status));
    }
}

// To be called after the block ran but within the same tick, as the tick count goes into the
// message and the receiving node waits for exactly that number.
void CMqttLink::Private::publishOutputs(CBlock *block)
{
    const qint64 tick = diagram.tickCount();
    for (int c : carriedOf.value(block)) {
        const Carried &port = carried[size_t(c)];
        if (!port.published)
            continue;
        const int index = block->getOutPortIndex(port.port);
        if (index < 0)
            continue;
        const CMqttValue value { options.run, tick, diagram.time(), port.type,
            block->getOutPortValue(index), block->getOutPortStatus(index) };
        publish(port.topic, CMqttProtocol::encodeValue(value));
    }
}

// Writes one compact JSON object on a line. The newline at its end is what later marks the line as
// complete, and a short write counts as a failure.
bool CMqttLink::Private::writeJournal(const QJsonObject &line, QString *error)
{
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (journal.write(text) != text.size() || !journal.flush()) {
        *error = QStringLiteral("%1: cannot be written: %2")
                     .arg(journal.fileName(), journal.errorString());
        return false;
    }
    return true;
}

// Runs again every tick the journal holds, on the values it holds, without the broker.
bool CMqttLink::Private::takeUpJournal(QString *error)
{
    const QString fileName = QDir(options.stateDir).filePath(QStringLiteral("journal"));
    journal.setFileName(fileName);
    // A journal is taken up only when its first line equals this object, the starting tick
    // included. The tick is a double because JSON numbers are.
    const QJsonObject header { { QStringLiteral("journal"), 1 },
        { QStringLiteral("run"), options.run }, { QStringLiteral("node"), options.node },
        { QStringLiteral("start"), double(diagram.tickCount()) } };
    if (!options.resume) {
        // A run that is not resumed wipes the journal an earlier one left in the folder.
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error
                = QStringLiteral("%1: cannot be written: %2").arg(fileName, journal.errorString());
            return false;
        }
        return writeJournal(header, error);
    }
    if (!journal.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(fileName, journal.errorString());
        return false;
    }
    const QByteArray first = journal.readLine();
    if (QJsonDocument::fromJson(first).object() != header) {
        *error = QStringLiteral("%1: the journal is of another run, node or start: %2")
                     .arg(fileName, QString::fromUtf8(first.trimmed()));
        return false;
    }
    // From here standIn() reads the journal and publish() sends nothing.
    replaying = true;
    // The end of the last line that was run again; what lies beyond is cut off below.
    qint64 kept = journal.pos();
    while (!journal.atEnd()) {
        const QByteArray text = journal.readLine();
        // A line the process did not end when it died is no tick.
        if (!text.endsWith('\n'))
            break;
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        // A line without a tick, or one that is not JSON, gives -1 and so fails here too.
        if (line.value(QLatin1String("tick")).toDouble(-1) != double(diagram.tickCount())) {
            *error = QStringLiteral("%1: the line after tick %2 is not of the next tick")
                         .arg(fileName)
                         .arg(diagram.tickCount() - 1);
            replaying = false;
            return false;
        }
        replayInputs = line.value(QLatin1String("inputs")).toObject();
        // The diagram calls back into execute(), so the link must already be its executor.
        // beforeTick() and afterTick() are left out: there is nobody to wait for and the line is
        // already written.
        diagram.tick();
        if (!failure.isEmpty()) {
            *error = failure;
            replaying = false;
            return false;
        }
        kept = journal.pos();
        ++replayed;
    }
    replaying = false;
    // Cuts off a half-written line, so that the next tick is written on a line of its own.
    journal.resize(kept);
    journal.seek(kept);
    return true;
}

CMqttLink::CMqttLink(CDiagram &diagram, const Options &options)
    : d(new Private(this, diagram, options))
{
}

CMqttLink::~CMqttLink()
{
    // Done here while everything the handlers use still exists: the members declared after client,
    // the mutex among them, are destroyed before it.
    d->client.disconnect(1000);
}

// Call once, before start(): the tables are added to, not emptied first.
bool CMqttLink::prepare(QString *error)
{
    CDiagram &diagram = d->diagram;
    const QStringList nodes = diagram.nodes();
    if (!nodes.contains(d->options.node)) {
        *error = QStringLiteral("node %1 runs no block of the diagram; its nodes are %2")
                     .arg(d->options.node, nodes.join(QLatin1String(", ")));
        return false;
    }
    const QList<CBlock *> blocks = diagram.blocks();
    for (CBlock *block : blocks) {
        if (diagram.isPlaceholder(block)) {
            *error = QStringLiteral("block \"%1\": no plug-in offers its type %2; every node "
                                    "needs the plug-ins of every block, to run the same order")
                         .arg(block->getInstanceName(), diagram.blockType(block));
            return false;
        }
        if (diagram.node(block) == d->options.node)
            d->local.insert(block);
    }
    const CDistribution distribution = diagram.distribution();
    d->lockstep = distribution.mode == CDistribution::Lockstep;
    // With staleAfter 3 and a period of 0.1 s this is 300 ms.
    d->staleMs = qint64(distribution.staleAfter * diagram.period() * 1000.0);
    d->prefix = CMqttProtocol::prefix(d->options.diagramName);
    d->nodeTopic = CMqttProtocol::nodeTopic(d->prefix, d->options.node);
    for (const QString &node : nodes) {
        // This node's topic is entered too, so that its own state coming back is not refused as
        // unknown.
        d->nodeOfTopic.insert(CMqttProtocol::nodeTopic(d->prefix, node), node);
        if (node != d->options.node)
            d->peers.append(node);
    }
    const QList<CLink> links = diagram.links();
    for (const CLink &link : links) {
        CBlock *from = diagram.block(link.from);
        CBlock *to = diagram.block(link.to);
        const QString fromNode = diagram.node(from);
        if (fromNode == diagram.node(to))
            continue;
        const QString topic = CMqttProtocol::valueTopic(d->prefix, link.from, link.out);
        // An out-port that drives several blocks of other nodes has one topic and one entry. If
        // two blocks here read it, inputsOf gets two inputs with the same index.
        int index = d->byTopic.value(topic, -1);
        if (index < 0) {
            index = int(d->carried.size());
            const int out = from->getOutPortIndex(link.out);
            // Links between two other nodes are entered as well, neither published nor consumed
            // here, so that their topics are known.
            d->carried.push_back({ from, link.out, topic, typeName(from->getOutPortDataType(out)),
                fromNode, fromNode == d->options.node, false });
            d->byTopic.insert(topic, index);
            d->carriedOf[from].append(index);
        }
        if (d->local.contains(to)) {
            d->carried[size_t(index)].consumed = true;
            d->inputsOf[to].append({ link.in, index });
        }
    }
    return true;
}

bool CMqttLink::isLocal(const CBlock *block) const
{
    return d->local.contains(block);
}

qint64 CMqttLink::replayedTicks() const
{
    return d->replayed;
}

int CMqttLink::publishedCount() const
{
    return int(std::count_if(
        d->carried.begin(), d->carried.end(), [](const Carried &port) { return port.published; }));
}

int CMqttLink::consumedCount() const
{
    return int(std::count_if(
        d->carried.begin(), d->carried.end(), [](const Carried &port) { return port.consumed; }));
}

// The order matters: the journal is run again first, then the tick count and state are set from
// where it ended, and the handlers are in place before connecting.
bool CMqttLink::start(const CMqttSettings &settings, QString *error)
{
    d->clock.start();
    d->reference = d->diagram.tickCount();
    CMqttSettings own = settings;
    if (!d->options.stateDir.isEmpty()) {
        if (!QDir().mkpath(d->options.stateDir)) {
            *error = QStringLiteral("%1: the folder cannot be made").arg(d->options.stateDir);
            return false;
        }
        if (d->lockstep && !d->takeUpJournal(error))
            return false;
        // The client gets a folder of its own beside the journal.
        own.stateDir = QDir(d->options.stateDir).filePath(QStringLiteral("buffer"));
    } else if (d->options.resume) {
        *error = QStringLiteral("--resume takes up the journal in --state DIR, and none is given");
        return false;
    }
    d->reference = d->diagram.tickCount();
    // Kept rather than sent, as there is no connection yet; publishAll() sends it.
    d->publish(d->nodeTopic, d->state(QStringLiteral("running"), d->diagram.tickCount()));

    d->client.setSubscriptions({ d->prefix + QLatin1String("/#") });
    d->client.setWill(d->nodeTopic, d->state(QStringLiteral("offline"), -1));
    d->client.setMessageHandler([this](const QString &topic, const QByteArray &payload, bool) {
        d->onMessage(topic, payload);
    });
    d->client.setConnectedHandler([this](bool again) {
        if (again)
            d->say(QStringLiteral("connected to the broker again"));
        d->publishAll();
    });
    d->client.setLostHandler([this](const QString &cause) {
        d->say(QStringLiteral("lost the broker (%1); trying again").arg(cause));
    });
    // A broker drops the older of two clients with the same id, so the process id and up to five
    // digits of the clock tell processes apart.
    const QString clientId = QStringLiteral("blockmodel-%1-%2-%3")
                                 .arg(d->options.node)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(d->clock.nsecsElapsed() % 100000);
    if (!d->client.connect(own, clientId, 10000, error))
        return false;
    d->live = true;
    return true;
}

bool CMqttLink::beforeTick()
{
    d->tickInputs = QJsonObject();
    const qint64 tick = d->diagram.tickCount();
    if (!d->lockstep)
        return d->failure.isEmpty();
    for (const QString &peer : std::as_const(d->peers)) {
        // Before tick 7 each peer must have said 7. A peer not heard from counts as -1, so even
        // tick 0 waits for its first state.
        const bool ok = d->wait([&] { return d->peerTicks.value(peer, -1) >= tick; },
            QStringLiteral("node %1 to run %2 ticks").arg(peer).arg(tick));
        if (!ok)
            return false;
    }
    return true;
}

bool CMqttLink::afterTick()
{
    if (!failure().isEmpty() || d->interrupted)
        return false;
    const qint64 ticks = d->diagram.tickCount();
    if (d->lockstep && d->journal.isOpen()) {
        QString error;
        // Written before the count goes out: on hearing it the others may go on and replace their
        // retained values, and then this tick's inputs stand in the journal alone.
        if (!d->writeJournal({ { QStringLiteral("tick"), double(ticks - 1) },
                                 { QStringLiteral("inputs"), d->tickInputs } },
                &error)) {
            d->fail(error);
            return false;
        }
    }
    // Raised before publishing, since a peer may answer at once with a value of the next tick,
    // which takeValue() would otherwise take for another run's.
    d->reference = ticks;
    d->publish(d->nodeTopic, d->state(QStringLiteral("running"), ticks));
    return true;
}

void CMqttLink::finish(bool completed)
{
    const qint64 ticks = d->diagram.tickCount();
    // The values are removed below, so the others must first have run the last tick, which may
    // still need them.
    if (completed && d->lockstep) {
        for (const QString &peer : std::as_const(d->peers)) {
            if (!d->wait([&] { return d->peerTicks.value(peer, -1) >= ticks; },
                    QStringLiteral("node %1 to run %2 ticks").arg(peer).arg(ticks)))
                break;
        }
    }
    for (const Carried &port : d->carried) {
        // An empty retained message makes the broker forget the value. It goes straight to the
        // client, so that it is not stored for sending again.
        if (port.published)
            d->client.publish(port.topic, QByteArray(), true);
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Otherwise a reconnection during the final sending would put the removed values back.
        d->lastPublished.clear();
    }
    d->client.publish(d->nodeTopic, d->state(QStringLiteral("stopped"), ticks), true);
    d->client.disconnect(5000);
}

QString CMqttLink::failure() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->failure;
}

void CMqttLink::execute(CBlock *block)
{
    // After a failure or an abandoned wait the remaining blocks do nothing, so that the tick ends
    // quickly.
    if (!failure().isEmpty() || d->interrupted)
        return;
    if (!d->local.contains(block)) {
        d->standIn(block);
        return;
    }
    if (!d->lockstep) {
        QStringList stale;
        for (const CarriedInput &input : d->inputsOf.value(block)) {
            if (d->staleNow.value(input.carried))
                stale.append(input.in);
        }
        // Set on every run, also to an empty list, so that an input that is fresh again disappears
        // from it.
        block->setProperty("__stale_inputs", stale);
    }
    // What a block throws still leaves its values to publish: the other nodes wait for them.
    std::exception_ptr thrown;
    try {
        block->execute();
    } catch (...) {
        thrown = std::current_exception();
    }
    d->publishOutputs(block);
    // Passed on unchanged once the values are out, so the caller sees the block's own exception.
    if (thrown)
        std::rethrow_exception(thrown);
}
