// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CProbeRecorder.h"

#include "CCompositeBlock.h"
#include "CDiagram.h"

#include <CBlock.h>

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <vector>

bool CProbePath::parse(const QString &text, CProbePath *path, QString *error)
{
    const QString outSide = QStringLiteral(".out.");
    const QString inSide = QStringLiteral(".in.");
    const int out = text.lastIndexOf(outSide);
    const int in = text.lastIndexOf(inSide);
    const bool isOut = out > in;
    const int at = isOut ? out : in;
    const int portAt = at + (isOut ? outSide.size() : inSide.size());
    if (at <= 0 || portAt >= text.size()) {
        if (error) {
            *error = QStringLiteral("\"%1\" names no port: write INSTANCE.out.PORT or "
                                    "INSTANCE.in.PORT")
                         .arg(text);
        }
        return false;
    }
    path->instance = text.left(at);
    path->out = isOut;
    path->port = text.mid(portAt);
    return true;
}

QString CProbePath::toString() const
{
    return instance + (out ? QLatin1String(".out.") : QLatin1String(".in.")) + port;
}

namespace {

struct Probe {
    explicit Probe(qsizetype capacity)
        : buffer(capacity)
    {
    }

    int id = 0;
    QString path;
    CProbePath where;
    QString label;
    bool found = false;
    bool active = true;
    bool boolean = false;
    QString reason;
    // Why it ends unless its port is back by the end of the change that removed a block
    // on its path; empty while nothing on its path is away.
    QString away;
    // The uuids of the instances on its path and of its block: a block that comes back
    // with the same path and uuid is the one it recorded.
    std::vector<QUuid> uuids;
    // The composite instances the path walks through, outermost first: a probe inside
    // ends when any of them goes, as the inner blocks go with it.
    std::vector<QPointer<CCompositeBlock>> instances;
    std::vector<QMetaObject::Connection> innerRemovals;
    QPointer<CBlock> block;
    QString portUuid;
    int index = -1;
    int portCount = 0;
    QMetaObject::Connection portRemoved;
    CProbeBuffer buffer;
};

using Ended = std::vector<QPair<int, QString>>;

} // namespace

struct CProbeRecorder::Private {
    CProbeRecorder *q;
    // Guarded, so that a recorder that outlives its diagram refuses new probes.
    QPointer<CDiagram> diagram;
    qsizetype capacity;
    mutable QMutex mutex;
    std::vector<std::unique_ptr<Probe>> probes;
    int lastId = 0;
    bool settling = false;

    Probe *probe(int id) const
    {
        for (const std::unique_ptr<Probe> &probe : probes) {
            if (probe->id == id)
                return probe.get();
        }
        return nullptr;
    }
    int portCount(const Probe &probe) const
    {
        return probe.where.out ? probe.block->getOutPortSize() : probe.block->getInPortSize();
    }
    int portIndex(const Probe &probe) const
    {
        return probe.where.out ? probe.block->getOutPortIndex(probe.where.port)
                               : probe.block->getInPortIndex(probe.where.port);
    }
    QString find(Probe &probe);
    QString findAgain(Probe &probe);
    static QString lostInstance(const Probe &probe, size_t level, const char *verb);
    static void disconnect(Probe &probe);
    void hold(Probe &probe, const QString &reason);
    void settle();
    void end(Probe &probe, const QString &reason, Ended &ended);
    void record();
    void blockRemoved(CBlock *block);
    void portRemoved(CBlock *block, const QString &uuid);
    void announce(const Ended &ended);
};

namespace {

CBlock *blockNamed(const CDiagram &diagram, const QString &name)
{
    const QList<CBlock *> blocks = diagram.blocks();
    for (CBlock *block : blocks) {
        if (block->getInstanceName() == name)
            return block;
    }
    return nullptr;
}

} // namespace

// Why a probe ends when the instance at \a level of its path went, as \a verb says.
QString CProbeRecorder::Private::lostInstance(const Probe &probe, size_t level, const char *verb)
{
    const QString instance = probe.where.instance.section(QLatin1Char('/'), 0, int(level));
    return QStringLiteral("block \"%1\" was %2, and with it \"%3\"")
        .arg(instance, QLatin1String(verb), probe.where.instance);
}

// Where the probe's port is now, from the diagram's thread; empty, or why it is not. A
// path "ctl1/pid1" walks into the inner diagram of the composite instance "ctl1", unless
// the diagram has a block of that very name.
QString CProbeRecorder::Private::find(Probe &probe)
{
    const QString &path = probe.where.instance;
    probe.instances.clear();
    CBlock *block = blockNamed(*diagram, path);
    if (!block) {
        const QStringList names = path.split(QLatin1Char('/'));
        const CDiagram *inside = diagram;
        for (int i = 0; i < names.size(); ++i) {
            const QString walked = names.mid(0, i + 1).join(QLatin1Char('/'));
            block = blockNamed(*inside, names.at(i));
            if (!block && i == 0)
                return QStringLiteral("no block is named \"%1\"").arg(walked);
            if (!block) {
                return QStringLiteral("no block is named \"%1\" in \"%2\"")
                    .arg(names.at(i), names.mid(0, i).join(QLatin1Char('/')));
            }
            if (i == names.size() - 1)
                break;
            auto *composite = qobject_cast<CCompositeBlock *>(block);
            if (!composite) {
                return QStringLiteral("block \"%1\" is no composite block, so it holds no \"%2\"")
                    .arg(walked, path);
            }
            probe.instances.emplace_back(composite);
            inside = composite->inner();
        }
    }
    std::vector<QUuid> uuids;
    uuids.reserve(probe.instances.size() + 1);
    for (const QPointer<CCompositeBlock> &instance : probe.instances)
        uuids.push_back(instance->getUuid());
    uuids.push_back(block->getUuid());
    // Another block of that path: the one recorded is not back.
    if (!probe.uuids.empty() && uuids != probe.uuids)
        return probe.away;
    probe.uuids = std::move(uuids);
    probe.block = block;
    const int index = portIndex(probe);
    if (index < 0) {
        return QStringLiteral("block \"%1\" has no %2-port \"%3\"")
            .arg(probe.where.instance, QLatin1String(probe.where.out ? "out" : "in"),
                probe.where.port);
    }
    probe.found = true;
    probe.index = index;
    probe.portCount = portCount(probe);
    if (probe.where.out) {
        probe.portUuid = block->getOutPortUuid(index);
        probe.boolean = block->getOutPortDataType(index) == PortDataBool;
        probe.label = block->getOutPortShowName(index);
    } else {
        probe.portUuid = block->getInPortUuid(index);
        probe.boolean = block->getInPortDataType(index) == PortDataBool;
        probe.label = block->getInPortShowName(index);
    }
    if (probe.label.isEmpty())
        probe.label = probe.where.port;
    probe.label = probe.where.instance + QLatin1Char(' ') + probe.label;
    // Connected to the recorder, so that it goes with the recorder or the block.
    probe.portRemoved = QObject::connect(
        block, &CBlock::signalPortRemoved, q,
        [this, block](const QString &uuid) { portRemoved(block, uuid); }, Qt::DirectConnection);
    // The top diagram's removals come through the recorder's own connection.
    for (const QPointer<CCompositeBlock> &instance : probe.instances) {
        probe.innerRemovals.push_back(QObject::connect(
            instance->inner(), &CDiagram::blockAboutToBeRemoved, q,
            [this](CBlock *removed) { blockRemoved(removed); }, Qt::DirectConnection));
    }
    return QString();
}

// The probe of blocks that are away finds them again, if the change that took them put
// back blocks of the same path and uuids; empty, or why it ends.
QString CProbeRecorder::Private::findAgain(Probe &probe)
{
    probe.block = nullptr;
    const QString why = find(probe);
    if (why.isEmpty()) {
        probe.away.clear();
        return why;
    }
    // Its blocks came back, but without its port.
    if (probe.block)
        return QStringLiteral("port \"%1\" was removed").arg(probe.path);
    return probe.away;
}

void CProbeRecorder::Private::disconnect(Probe &probe)
{
    QObject::disconnect(probe.portRemoved);
    for (const QMetaObject::Connection &removal : probe.innerRemovals)
        QObject::disconnect(removal);
    probe.innerRemovals.clear();
}

// A block on the probe's path is going: an edit may be making it again (a composite type
// given a new definition makes its instances again, and so does its undo), so the probe
// ends, for \a reason, only if the change is over and its port is not back.
void CProbeRecorder::Private::hold(Probe &probe, const QString &reason)
{
    disconnect(probe);
    probe.away = reason;
    if (settling)
        return;
    settling = true;
    // The change is over once control is back in the event loop; a tick before then
    // finds the port itself.
    QMetaObject::invokeMethod(
        q, [this] { settle(); }, Qt::QueuedConnection);
}

void CProbeRecorder::Private::settle()
{
    Ended ended;
    {
        const QMutexLocker locker(&mutex);
        settling = false;
        // Off the diagram's thread its blocks are not to be read: the next tick settles.
        if (diagram && QThread::currentThread() != diagram->thread())
            return;
        for (const std::unique_ptr<Probe> &probe : probes) {
            if (!probe->active || probe->away.isEmpty())
                continue;
            const QString why = diagram ? findAgain(*probe) : probe->away;
            if (!why.isEmpty())
                end(*probe, why, ended);
        }
    }
    announce(ended);
}

void CProbeRecorder::Private::end(Probe &probe, const QString &reason, Ended &ended)
{
    probe.active = false;
    probe.reason = reason;
    disconnect(probe);
    ended.emplace_back(probe.id, reason);
}

void CProbeRecorder::Private::announce(const Ended &ended)
{
    // Outside the lock, so that a receiver may use the recorder.
    for (const auto &[id, reason] : ended)
        Q_EMIT q->probeEnded(id, reason);
}

void CProbeRecorder::Private::record()
{
    Ended ended;
    {
        const QMutexLocker locker(&mutex);
        // The tick that has just run; the clock already counts it.
        const double time = double(diagram->tickCount() - 1) * diagram->period();
        for (const std::unique_ptr<Probe> &owned : probes) {
            Probe &probe = *owned;
            if (!probe.active)
                continue;
            if (!probe.found) {
                const QString why = find(probe);
                if (!why.isEmpty()) {
                    end(probe, why, ended);
                    continue;
                }
            } else if (Q_UNLIKELY(!probe.away.isEmpty())) {
                const QString why = findAgain(probe);
                if (!why.isEmpty()) {
                    end(probe, why, ended);
                    continue;
                }
            }
            const auto gone = std::find_if(probe.instances.cbegin(), probe.instances.cend(),
                [](const QPointer<CCompositeBlock> &instance) { return instance.isNull(); });
            if (Q_UNLIKELY(gone != probe.instances.cend())) {
                end(probe,
                    lostInstance(probe, size_t(gone - probe.instances.cbegin()), "destroyed"),
                    ended);
                continue;
            }
            CBlock *block = probe.block.data();
            if (!block) {
                end(probe, QStringLiteral("block \"%1\" was destroyed").arg(probe.where.instance),
                    ended);
                continue;
            }
            // A block may insert a port without a signal; every insertion changes a count.
            if (Q_UNLIKELY(portCount(probe) != probe.portCount)) {
                probe.index = portIndex(probe);
                probe.portCount = portCount(probe);
                if (probe.index < 0) {
                    end(probe, QStringLiteral("port \"%1\" was removed").arg(probe.path), ended);
                    continue;
                }
            }
            probe.buffer.append(time,
                probe.where.out ? block->getOutPortValue(probe.index)
                                : block->getInPortValue(probe.index),
                probe.boolean);
        }
    }
    announce(ended);
}

void CProbeRecorder::Private::blockRemoved(CBlock *block)
{
    const QMutexLocker locker(&mutex);
    for (const std::unique_ptr<Probe> &probe : probes) {
        if (!probe->active || !probe->found || !probe->away.isEmpty())
            continue;
        if (probe->block == block) {
            hold(*probe, QStringLiteral("block \"%1\" was removed").arg(probe->where.instance));
            continue;
        }
        const auto held = std::find_if(probe->instances.cbegin(), probe->instances.cend(),
            [block](
                const QPointer<CCompositeBlock> &instance) { return instance.data() == block; });
        if (held != probe->instances.cend())
            hold(*probe, lostInstance(*probe, size_t(held - probe->instances.cbegin()), "removed"));
    }
}

void CProbeRecorder::Private::portRemoved(CBlock *block, const QString &uuid)
{
    Ended ended;
    {
        const QMutexLocker locker(&mutex);
        for (const std::unique_ptr<Probe> &probe : probes) {
            if (probe->active && probe->away.isEmpty() && probe->block == block
                && probe->portUuid == uuid)
                end(*probe, QStringLiteral("port \"%1\" was removed").arg(probe->path), ended);
        }
    }
    announce(ended);
}

CProbeRecorder::CProbeRecorder(CDiagram *diagram, qsizetype capacity, QObject *parent)
    : QObject(parent)
    , d(new Private { this, diagram, qMax<qsizetype>(1, capacity), {}, {}, 0 })
{
    connect(
        diagram, &CDiagram::ticked, this, [this] { d->record(); }, Qt::DirectConnection);
    connect(
        diagram, &CDiagram::blockAboutToBeRemoved, this,
        [this](CBlock *block) { d->blockRemoved(block); }, Qt::DirectConnection);
}

CProbeRecorder::~CProbeRecorder() = default;

qsizetype CProbeRecorder::capacity() const
{
    return d->capacity;
}

int CProbeRecorder::addProbe(const QString &path, QString *error)
{
    CProbePath where;
    if (!CProbePath::parse(path, &where, error))
        return 0;
    if (!d->diagram) {
        if (error)
            *error = QStringLiteral("%1: the diagram is gone").arg(path);
        return 0;
    }
    auto probe = std::make_unique<Probe>(d->capacity);
    probe->path = path;
    probe->where = where;
    probe->label = path;
    const QMutexLocker locker(&d->mutex);
    if (QThread::currentThread() == d->diagram->thread()) {
        const QString why = d->find(*probe);
        if (!why.isEmpty()) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, why);
            return 0;
        }
    }
    probe->id = ++d->lastId;
    d->probes.push_back(std::move(probe));
    return d->lastId;
}

bool CProbeRecorder::removeProbe(int id)
{
    const QMutexLocker locker(&d->mutex);
    const auto found = std::find_if(d->probes.begin(), d->probes.end(),
        [id](const std::unique_ptr<Probe> &probe) { return probe->id == id; });
    if (found == d->probes.end())
        return false;
    Private::disconnect(**found);
    d->probes.erase(found);
    return true;
}

QList<int> CProbeRecorder::probes() const
{
    const QMutexLocker locker(&d->mutex);
    QList<int> ids;
    ids.reserve(int(d->probes.size()));
    for (const std::unique_ptr<Probe> &probe : d->probes)
        ids.append(probe->id);
    return ids;
}

QString CProbeRecorder::path(int id) const
{
    const QMutexLocker locker(&d->mutex);
    const Probe *probe = d->probe(id);
    return probe ? probe->path : QString();
}

QString CProbeRecorder::label(int id) const
{
    const QMutexLocker locker(&d->mutex);
    const Probe *probe = d->probe(id);
    return probe ? probe->label : QString();
}

bool CProbeRecorder::isActive(int id) const
{
    const QMutexLocker locker(&d->mutex);
    const Probe *probe = d->probe(id);
    return probe && probe->active;
}

QString CProbeRecorder::endReason(int id) const
{
    const QMutexLocker locker(&d->mutex);
    const Probe *probe = d->probe(id);
    return probe ? probe->reason : QString();
}

bool CProbeRecorder::read(int id, const std::function<void(const CProbeBuffer &)> &reader) const
{
    const QMutexLocker locker(&d->mutex);
    const Probe *probe = d->probe(id);
    if (!probe)
        return false;
    reader(probe->buffer);
    return true;
}

void CProbeRecorder::read(const QList<int> &ids,
    const std::function<void(const QList<const CProbeBuffer *> &)> &reader) const
{
    const QMutexLocker locker(&d->mutex);
    QList<const CProbeBuffer *> buffers;
    buffers.reserve(ids.size());
    for (int id : ids) {
        const Probe *probe = d->probe(id);
        buffers.append(probe ? &probe->buffer : nullptr);
    }
    reader(buffers);
}

void CProbeRecorder::clear()
{
    const QMutexLocker locker(&d->mutex);
    for (const std::unique_ptr<Probe> &probe : d->probes)
        probe->buffer.clear();
}

QString CProbeRecorder::csvField(const QString &text)
{
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
        || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    QString field = text;
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}
