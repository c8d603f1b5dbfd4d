// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagram.h"

#include "CBlockRegistry.h"
#include "CPlaceholderBlock.h"
#include "plugincall.h"

#include <QHash>
#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QPair>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

bool CLink::operator==(const CLink &other) const
{
    return from == other.from && out == other.out && to == other.to && in == other.in;
}

QString CDistribution::modeName(Mode mode)
{
    return mode == FreeRunning ? QStringLiteral("free-running") : QStringLiteral("lockstep");
}

bool CDistribution::modeFromName(const QString &name, Mode *mode)
{
    for (const Mode known : { Lockstep, FreeRunning }) {
        if (name == modeName(known)) {
            *mode = known;
            return true;
        }
    }
    return false;
}

bool CDistribution::operator==(const CDistribution &other) const
{
    return mode == other.mode && name == other.name && staleAfter == other.staleAfter;
}

CBlockExecutor::~CBlockExecutor() = default;

namespace {

struct Entry {
    CBlock *block = nullptr;
    QUuid uuid;
    QString type;
    // The instance name as the diagram last read it.
    QString name;
    // Empty for the default node.
    QString node;
    bool placeholder = false;
    // Whether the block's outputs may depend on its inputs within a tick, so that the
    // links into it order the tick.
    bool feedthrough = true;
    QStringList errors;
    // One element per ordering link that leaves this block, naming the block it drives.
    std::vector<Entry *> drives;
    int incoming = 0;

    // Scratch for building a plan and for walking the links.
    int index = 0;
    int level = 0;
    int pending = 0;
    quint64 mark = 0;
    quint64 ran = 0;
    Entry *reachedFrom = nullptr;
};

// One value copy of a tick, with both port positions resolved for the port counts they
// were resolved at. A block can insert a port without any signal (a port whose name has
// its show name already), into itself or any other block, at any time during a tick;
// every insertion changes a count, so a copy checks its driver's before it reads, and a
// step its block's in-ports before the copies into them.
struct Copy {
    CBlock *from;
    int out;
    int in;
    int outPorts;

    bool fits() const { return from->getOutPortSize() == outPorts; }
};

// A block to execute and the copies into it.
struct Step {
    CBlock *block;
    Entry *entry;
    int inPorts;
    int firstCopy;
    int endCopy;

    bool fits() const { return block->getInPortSize() == inPorts; }
};

struct Plan {
    std::vector<Step> steps;
    // The copies into the blocks that are no feedthrough, made once a tick has run all
    // its blocks: they give a block its drivers' values of the tick before.
    std::vector<Step> held;
    std::vector<Copy> copies;

    // Copies the values into the block of \a step; false when a position is stale.
    bool copyInto(const Step &step) const
    {
        if (!step.fits())
            return false;
        CBlock *block = step.block;
        for (int c = step.firstCopy; c < step.endCopy; ++c) {
            const Copy &copy = copies[size_t(c)];
            if (Q_UNLIKELY(!copy.fits()))
                return false;
            block->setInPortValue(copy.in, copy.from->getOutPortValue(copy.out));
        }
        return true;
    }
};

using InPortKey = QPair<QUuid, QString>;

// The instance names of the blocks, as the diagram read them, and for each stem asked for
// where the search for a free number goes on: numbering n blocks takes time linear in n.
class InstanceNames {
public:
    void add(const QString &name) { ++m_count[name]; }
    void remove(const QString &name);
    void clear()
    {
        m_count.clear();
        m_stems.clear();
    }
    QString free(const QString &stem);

private:
    // Every number below next makes a name that is taken, or is one of the holes.
    struct Stem {
        int next = 1;
        std::set<int> holes;
    };
    QHash<QString, int> m_count;
    QHash<QString, Stem> m_stems;
};

void InstanceNames::remove(const QString &name)
{
    const auto found = m_count.find(name);
    if (found == m_count.end() || --*found > 0)
        return;
    m_count.erase(found);
    // "gain12" is number 12 of "gain" and number 2 of "gain1"; "gain012" no number of "gain".
    for (int cut = name.size() - 1; cut >= 0; --cut) {
        const QChar c = name.at(cut);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (c == QLatin1Char('0'))
            continue;
        bool isNumber = false;
        const int number = name.mid(cut).toInt(&isNumber);
        if (!isNumber)
            break;
        const auto stem = m_stems.find(name.left(cut));
        if (stem != m_stems.end() && number < stem->next)
            stem->holes.insert(number);
    }
}

QString InstanceNames::free(const QString &stem)
{
    Stem &known = m_stems[stem];
    // A hole may have been taken again since.
    while (!known.holes.empty()) {
        const QString name = stem + QString::number(*known.holes.begin());
        if (!m_count.contains(name))
            return name;
        known.holes.erase(known.holes.begin());
    }
    QString name = stem + QString::number(known.next);
    while (m_count.contains(name))
        name = stem + QString::number(++known.next);
    return name;
}

QString typeName(EPortDataType type)
{
    return CPort(nullptr, QString(), type).dataTypeName();
}

// Receives the signals of every block of a diagram. Connected by meta-method, so that
// watching a block costs the connections alone, with no slot object for each; the
// sender tells which block spoke.
class CBlockWatcher : public QObject {
    Q_OBJECT

public:
    std::function<void(const QObject *, const QString &)> onError;
    std::function<void(const QObject *, const QString &)> onPortRemoved;
    std::function<void(const QObject *)> onDestroyed;

    void watch(CBlock *block)
    {
        static const QMetaMethod error = QMetaMethod::fromSignal(&CBlock::signalErrorDisplay);
        static const QMetaMethod portRemoved = QMetaMethod::fromSignal(&CBlock::signalPortRemoved);
        static const QMetaMethod destroyed = QMetaMethod::fromSignal(
            static_cast<void (QObject::*)(QObject *)>(&QObject::destroyed));
        static const QMetaMethod receivers[] = { slot("errorRelayed(QString)"),
            slot("portRemoved(QString)"), slot("blockDestroyed()") };
        connect(block, error, this, receivers[0]);
        connect(block, portRemoved, this, receivers[1]);
        connect(block, destroyed, this, receivers[2]);
    }

private Q_SLOTS:
    void errorRelayed(const QString &text) { onError(sender(), text); }
    void portRemoved(const QString &portUuid) { onPortRemoved(sender(), portUuid); }
    void blockDestroyed() { onDestroyed(sender()); }

private:
    static QMetaMethod slot(const char *signature)
    {
        return staticMetaObject.method(staticMetaObject.indexOfSlot(signature));
    }
};

} // namespace

struct CDiagram::Private {
    explicit Private(CDiagram *diagram)
        : q(diagram)
    {
        // A child, so that it moves to another thread with the diagram.
        watcher.setParent(diagram);
        watcher.onError
            = [this](const QObject *block, const QString &text) { relayError(block, text); };
        watcher.onPortRemoved = [this](const QObject *block, const QString &portUuid) {
            portRemoved(block, portUuid);
        };
        watcher.onDestroyed = [this](const QObject *block) { blockDestroyed(block); };
    }

    CDiagram *q;
    std::vector<std::unique_ptr<Entry>> entries;
    QHash<QUuid, Entry *> byUuid;
    // By the block's address, which its signals' sender gives, even while it is destroyed.
    QHash<const QObject *, Entry *> byBlock;
    CBlockWatcher watcher;
    QList<CLink> links;
    QHash<InPortKey, CLink> drivers;
    InstanceNames names;
    // One copy of each block type's name, which the entries share: a file read gives each
    // block a string of its own.
    QSet<QString> types;

    Plan plan;
    bool planDirty = true;
    bool ticking = false;
    quint64 tickSerial = 0;
    CDiagramClock clock;
    CDistribution distribution;
    CBlockExecutor *executor = nullptr;
    quint64 markSerial = 0;
    // The blocks that relayed an error since the last tick began.
    std::vector<Entry *> erred;
    // Entries of blocks removed during a tick stay readable until it ends.
    std::vector<std::unique_ptr<Entry>> removedDuringTick;

    Entry *entry(const QUuid &uuid) const { return byUuid.value(uuid); }
    QString describe(const Entry *entry) const;
    bool reaches(Entry *start, const Entry *target);
    QString loop(const Entry *from, const Entry *to) const;
    void watch(Entry *entry);
    void relayError(const QObject *block, const QString &text);
    void portRemoved(const QObject *block, const QString &portUuid);
    void blockDestroyed(const QObject *block);
    template <typename Predicate> void removeLinks(Predicate matches);
    void dropLinkAt(int index);
    std::unique_ptr<Entry> takeEntry(Entry *entry);
    void dispose(std::unique_ptr<Entry> entry);
    Plan buildPlan();
    void execute(CBlock *block, Entry *entry);
    void runFrom(size_t first);
    void copyHeld();
};

QString CDiagram::Private::describe(const Entry *entry) const
{
    const QString name = entry->block->getInstanceName();
    return name.isEmpty() ? QStringLiteral("block %1").arg(entry->uuid.toString())
                          : QStringLiteral("block \"%1\"").arg(name);
}

// Whether target can be reached from start by following ordering links downstream. Each
// block reached keeps the block it was reached from, for loop() to follow back.
bool CDiagram::Private::reaches(Entry *start, const Entry *target)
{
    const quint64 mark = ++markSerial;
    std::vector<Entry *> stack { start };
    start->mark = mark;
    start->reachedFrom = nullptr;
    while (!stack.empty()) {
        Entry *current = stack.back();
        stack.pop_back();
        if (current == target)
            return true;
        for (Entry *next : current->drives) {
            if (next->mark != mark) {
                next->mark = mark;
                next->reachedFrom = current;
                stack.push_back(next);
            }
        }
    }
    return false;
}

// The loop that a link from \a from to \a to would close, after reaches(to, from) found
// it: "a" -> "b" -> "c" -> "a", each block by its instance name, else its uuid.
QString CDiagram::Private::loop(const Entry *from, const Entry *to) const
{
    auto name = [](const Entry *entry) {
        const QString instanceName = entry->block->getInstanceName();
        return instanceName.isEmpty() ? entry->uuid.toString()
                                      : QStringLiteral("\"%1\"").arg(instanceName);
    };
    QStringList names { name(to) };
    for (const Entry *entry = from; entry != to && entry; entry = entry->reachedFrom)
        names.prepend(name(entry));
    names.prepend(name(to));
    return names.join(QLatin1String(" -> "));
}

void CDiagram::Private::watch(Entry *entry)
{
    // A removal is announced by signalPortRemoved(); every insertion changes a port count,
    // which the tick checks before each copy (see Copy).
    watcher.watch(entry->block);
}

// Looked up by the sender on every call: a queued call from another thread may arrive
// after the block has gone.
void CDiagram::Private::relayError(const QObject *block, const QString &text)
{
    Entry *found = byBlock.value(block);
    if (!found)
        return;
    if (found->errors.isEmpty())
        erred.push_back(found);
    found->errors.append(text);
    Q_EMIT q->errorReported(found->block, text);
}

void CDiagram::Private::portRemoved(const QObject *sender, const QString &portUuid)
{
    Entry *found = byBlock.value(sender);
    if (!found)
        return;
    CBlock *block = found->block;
    planDirty = true;
    const QUuid uuid = found->uuid;
    // A link names the first port of its name; the removal of a later namesake leaves it.
    for (int i = 0; i < block->getInPortSize(); ++i) {
        if (block->getInPortUuid(i) != portUuid)
            continue;
        const QString name = block->getInPortName(i);
        if (block->getInPortIndex(name) == i)
            removeLinks([&](const CLink &link) { return link.to == uuid && link.in == name; });
        return;
    }
    for (int i = 0; i < block->getOutPortSize(); ++i) {
        if (block->getOutPortUuid(i) != portUuid)
            continue;
        const QString name = block->getOutPortName(i);
        if (block->getOutPortIndex(name) == i)
            removeLinks([&](const CLink &link) { return link.from == uuid && link.out == name; });
        return;
    }
}

// A block deleted by someone other than the diagram: forget it and its links. It is half
// destroyed already, so nothing may call it and no one is told of it but by its links.
void CDiagram::Private::blockDestroyed(const QObject *block)
{
    Entry *found = byBlock.value(block);
    if (!found)
        return;
    const QUuid uuid = found->uuid;
    removeLinks([&](const CLink &link) { return link.from == uuid || link.to == uuid; });
    found = byBlock.value(block);
    if (found)
        dispose(takeEntry(found));
}

// Each matching link is removed and announced in turn; a receiver may change the links
// in between, so every one is looked up again.
template <typename Predicate> void CDiagram::Private::removeLinks(Predicate matches)
{
    QList<CLink> doomed;
    for (const CLink &link : std::as_const(links)) {
        if (matches(link))
            doomed.append(link);
    }
    for (const CLink &link : std::as_const(doomed)) {
        const int index = links.indexOf(link);
        if (index < 0)
            continue;
        dropLinkAt(index);
        Q_EMIT q->linkRemoved(link);
    }
}

void CDiagram::Private::dropLinkAt(int index)
{
    const CLink link = links.takeAt(index);
    drivers.remove(InPortKey(link.to, link.in));
    Entry *from = entry(link.from);
    Entry *to = entry(link.to);
    if (from && to && to->feedthrough) {
        const auto driven = std::find(from->drives.begin(), from->drives.end(), to);
        if (driven != from->drives.end())
            from->drives.erase(driven);
        --to->incoming;
    }
    planDirty = true;
}

std::unique_ptr<Entry> CDiagram::Private::takeEntry(Entry *entry)
{
    // From the back: clear() takes the last block first.
    const auto found = std::find_if(entries.rbegin(), entries.rend(),
        [entry](const std::unique_ptr<Entry> &owned) { return owned.get() == entry; });
    std::unique_ptr<Entry> taken = std::move(*found);
    entries.erase(std::next(found).base());
    byUuid.remove(taken->uuid);
    byBlock.remove(taken->block);
    names.remove(taken->name);
    erred.erase(std::remove(erred.begin(), erred.end(), entry), erred.end());
    QObject::disconnect(taken->block, nullptr, &watcher, nullptr);
    planDirty = true;
    return taken;
}

void CDiagram::Private::dispose(std::unique_ptr<Entry> entry)
{
    if (ticking)
        removedDuringTick.push_back(std::move(entry));
}

Plan CDiagram::Private::buildPlan()
{
    const int count = int(entries.size());
    std::vector<Entry *> order;
    order.reserve(entries.size());
    for (int i = 0; i < count; ++i) {
        Entry *entry = entries[size_t(i)].get();
        entry->index = i;
        entry->level = 0;
        entry->pending = entry->incoming;
        if (entry->pending == 0)
            order.push_back(entry);
    }
    // Kahn's walk: a block is reached once every block driving it has been, so its level
    // is final by then.
    for (size_t i = 0; i < order.size(); ++i) {
        Entry *entry = order[i];
        for (Entry *driven : entry->drives) {
            driven->level = std::max(driven->level, entry->level + 1);
            if (--driven->pending == 0)
                order.push_back(driven);
        }
    }
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) {
        return a->level != b->level ? a->level < b->level : a->index < b->index;
    });

    // Into each block, by its index.
    std::vector<std::vector<Copy>> copiesInto(entries.size());
    for (const CLink &link : std::as_const(links)) {
        Entry *from = entry(link.from);
        Entry *to = entry(link.to);
        if (!from || !to || to->placeholder)
            continue;
        const int out = from->block->getOutPortIndex(link.out);
        const int in = to->block->getInPortIndex(link.in);
        if (out >= 0 && in >= 0) {
            copiesInto[size_t(to->index)].push_back(
                { from->block, out, in, from->block->getOutPortSize() });
        }
    }

    Plan plan;
    plan.steps.reserve(order.size());
    plan.copies.reserve(size_t(links.size()));
    for (Entry *entry : order) {
        CBlock *block = entry->block;
        if (block->getLevelInTree() != entry->level)
            block->setLevelInTree(entry->level);
        if (entry->placeholder)
            continue;
        const std::vector<Copy> &copies = copiesInto[size_t(entry->index)];
        const int first = int(plan.copies.size());
        plan.copies.insert(plan.copies.end(), copies.begin(), copies.end());
        const Step step { block, entry, block->getInPortSize(), first, int(plan.copies.size()) };
        if (entry->feedthrough) {
            plan.steps.push_back(step);
        } else {
            plan.steps.push_back({ block, entry, step.inPorts, first, first });
            if (step.firstCopy != step.endCopy)
                plan.held.push_back(step);
        }
    }
    return plan;
}

// The copies into the blocks that are no feedthrough, once every block of a tick has run.
// No plug-in code runs meanwhile, so a plan built afresh fits.
void CDiagram::Private::copyHeld()
{
    for (;;) {
        if (planDirty) {
            plan = buildPlan();
            planDirty = false;
        }
        const auto stale = std::find_if(plan.held.begin(), plan.held.end(),
            [this](const Step &step) { return !plan.copyInto(step); });
        if (stale == plan.held.end())
            return;
        planDirty = true;
    }
}

// Runs \a block, the block of \a entry, which is read only when the block throws: the
// tick touches no entry on its way. What the block throws becomes an error it relays, and
// the tick goes on; if it threw after destroying itself, the diagram relays the error.
void CDiagram::Private::execute(CBlock *block, Entry *entry)
{
    pluginCall::guard(
        [this, block] {
            if (executor)
                executor->execute(block);
            else
                block->execute();
        },
        [this, block, entry](const QString &failure) {
            if (byBlock.value(block) == entry) {
                Q_EMIT block->signalErrorDisplay(
                    QStringLiteral("execute() of %1 threw: %2").arg(describe(entry), failure));
            } else {
                Q_EMIT q->signalErrorDisplay(QStringLiteral("execute() of block %1 threw: %2")
                                                 .arg(entry->uuid.toString(), failure));
            }
        });
}

// The rest of a tick whose plan no longer fits the diagram: the steps before first have
// run. Then on a new plan, the blocks not yet executed in this tick. Entries of blocks
// removed meanwhile are still readable, so marking is safe.
void CDiagram::Private::runFrom(size_t first)
{
    for (size_t i = 0; i < first; ++i)
        plan.steps[i].entry->ran = tickSerial;
    bool stale = true;
    while (stale) {
        plan = buildPlan();
        planDirty = false;
        stale = false;
        for (const Step &step : plan.steps) {
            if (step.entry->ran == tickSerial)
                continue;
            if (!plan.copyInto(step)) {
                stale = true;
                break;
            }
            step.entry->ran = tickSerial;
            execute(step.block, step.entry);
            if (planDirty) {
                stale = true;
                break;
            }
        }
    }
}

CDiagram::CDiagram(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    qRegisterMetaType<CLink>("CLink");
}

CDiagram::~CDiagram()
{
    for (const std::unique_ptr<Entry> &entry : d->entries) {
        QObject::disconnect(entry->block, nullptr, &d->watcher, nullptr);
        delete entry->block;
    }
}

bool CDiagram::addBlock(CBlock *block, const QString &type, int index, QString *reason)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!block)
        return refuse(QStringLiteral("there is no block to place"));
    if (block->getDiagram()) {
        return refuse(block->getDiagram() == this
                ? QStringLiteral("the block is placed in this diagram already")
                : QStringLiteral("the block belongs to another diagram"));
    }
    const QUuid uuid = block->getUuid();
    if (Entry *other = d->entry(uuid)) {
        const QString why
            = QStringLiteral("%1 has the uuid %2 already").arg(d->describe(other), uuid.toString());
        delete block;
        return refuse(why);
    }

    auto owned = std::make_unique<Entry>();
    Entry *entry = owned.get();
    entry->block = block;
    entry->uuid = uuid;
    entry->type = *d->types.insert(type);
    entry->name = block->getInstanceName();
    entry->placeholder = CPlaceholderBlock::isPlaceholder(block);
    entry->feedthrough = isFeedthrough(block);
    if (index < 0 || index > int(d->entries.size()))
        index = int(d->entries.size());
    d->entries.insert(d->entries.begin() + index, std::move(owned));
    d->byUuid.insert(uuid, entry);
    d->byBlock.insert(block, entry);
    d->names.add(entry->name);
    d->planDirty = true;
    block->setDiagram(this);
    d->watch(entry);
    Q_EMIT blockAdded(block);
    return true;
}

QString CDiagram::uniqueInstanceName(const QString &stem) const
{
    // CBlock::setInstanceName() tells no one, so every name is read again.
    d->names.clear();
    for (const std::unique_ptr<Entry> &entry : d->entries) {
        entry->name = entry->block->getInstanceName();
        d->names.add(entry->name);
    }
    return d->names.free(stem);
}

QString CDiagram::nextInstanceName(const QString &stem) const
{
    return d->names.free(stem);
}

CBlock *CDiagram::placeBlock(
    const CBlockRegistry &registry, const QString &type, const QPointF &position, QString *reason)
{
    CBlock *block = registry.newBlock(type, reason);
    if (!block)
        return nullptr;
    QString stem;
    for (const QChar c : type) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_'))
            stem.append(c.toLower());
    }
    if (stem.isEmpty() || stem.at(0).isDigit())
        stem.prepend(QLatin1String("block"));
    block->setInstanceName(nextInstanceName(stem));
    block->setProperty("__position_x", position.x());
    block->setProperty("__position_y", position.y());
    return addBlock(block, type, -1, reason) ? block : nullptr;
}

bool CDiagram::removeBlock(const QUuid &uuid)
{
    Entry *entry = d->entry(uuid);
    if (!entry)
        return false;
    CBlock *block = entry->block;
    const auto touches
        = [&uuid](const CLink &link) { return link.from == uuid || link.to == uuid; };
    d->removeLinks(touches);
    Q_EMIT blockAboutToBeRemoved(block);
    // A receiver may have removed the block itself, or linked it again.
    entry = d->entry(uuid);
    if (!entry || entry->block != block)
        return true;
    d->removeLinks(touches);
    entry = d->entry(uuid);
    if (!entry || entry->block != block)
        return true;
    d->dispose(d->takeEntry(entry));
    delete block;
    return true;
}

void CDiagram::clear()
{
    // The links go first and everything from the back, so that no removal searches the
    // rest: clearing stays linear in the size of the diagram.
    while (!d->links.isEmpty()) {
        const CLink link = d->links.last();
        d->dropLinkAt(d->links.size() - 1);
        Q_EMIT linkRemoved(link);
    }
    while (!d->entries.empty())
        removeBlock(d->entries.back()->uuid);
}

QList<CBlock *> CDiagram::blocks() const
{
    QList<CBlock *> blocks;
    blocks.reserve(int(d->entries.size()));
    for (const std::unique_ptr<Entry> &entry : d->entries)
        blocks.append(entry->block);
    return blocks;
}

CBlock *CDiagram::block(const QUuid &uuid) const
{
    Entry *entry = d->entry(uuid);
    return entry ? entry->block : nullptr;
}

int CDiagram::indexOf(const CBlock *block) const
{
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (d->entries[i]->block == block)
            return int(i);
    }
    return -1;
}

QString CDiagram::blockType(const CBlock *block) const
{
    Entry *entry = d->byBlock.value(block);
    return entry ? entry->type : QString();
}

bool CDiagram::isFeedthrough(const CBlock *block)
{
    // A placeholder never runs: what it gives out is what its file held, so a loop through
    // the missing block, a delay say, still reads.
    if (!block || CPlaceholderBlock::isPlaceholder(block))
        return false;
    const QMetaObject *metaObject = block->metaObject();
    const int marker = metaObject->indexOfClassInfo("feedthrough");
    return marker < 0 || qstrcmp(metaObject->classInfo(marker).value(), "false") != 0;
}

bool CDiagram::isPlaceholder(const CBlock *block) const
{
    const Entry *entry = d->byBlock.value(block);
    return entry ? entry->placeholder : CPlaceholderBlock::isPlaceholder(block);
}

QString CDiagram::linkError(const CLink &link) const
{
    Entry *from = d->entry(link.from);
    if (!from)
        return QStringLiteral("no block has the uuid %1").arg(link.from.toString());
    Entry *to = d->entry(link.to);
    if (!to)
        return QStringLiteral("no block has the uuid %1").arg(link.to.toString());
    const int out = from->block->getOutPortIndex(link.out);
    if (out < 0)
        return QStringLiteral("%1 has no out-port \"%2\"").arg(d->describe(from), link.out);
    const int in = to->block->getInPortIndex(link.in);
    if (in < 0)
        return QStringLiteral("%1 has no in-port \"%2\"").arg(d->describe(to), link.in);
    const auto driver = d->drivers.constFind(InPortKey(link.to, link.in));
    if (driver != d->drivers.constEnd()) {
        const Entry *source = d->entry(driver->from);
        return QStringLiteral("in-port \"%1\" of %2 is driven already, by out-port \"%3\" of %4")
            .arg(link.in, d->describe(to), driver->out,
                source ? d->describe(source) : driver->from.toString());
    }
    const EPortDataType outType = from->block->getOutPortDataType(out);
    const EPortDataType inType = to->block->getInPortDataType(in);
    if (!typesFit(outType, inType)) {
        return QStringLiteral("out-port \"%1\" of %2 carries %3, which in-port \"%4\" of %5, "
                              "a port of %6, does not take")
            .arg(link.out, d->describe(from), typeName(outType), link.in, d->describe(to),
                typeName(inType));
    }
    if (to->feedthrough && (from == to || d->reaches(to, from))) {
        return QStringLiteral("the link would close a cycle: %1 depends on %2 already: %3")
            .arg(d->describe(from), d->describe(to), d->loop(from, to));
    }
    return QString();
}

bool CDiagram::link(const CLink &link, QString *reason)
{
    const QString error = linkError(link);
    if (!error.isEmpty()) {
        if (reason)
            *reason = error;
        return false;
    }
    Entry *from = d->entry(link.from);
    Entry *to = d->entry(link.to);
    d->links.append(link);
    d->drivers.insert(InPortKey(link.to, link.in), link);
    if (to->feedthrough) {
        from->drives.push_back(to);
        ++to->incoming;
    }
    d->planDirty = true;
    Q_EMIT linkAdded(link);
    return true;
}

bool CDiagram::unlink(const CLink &link)
{
    const int index = d->links.indexOf(link);
    if (index < 0)
        return false;
    d->dropLinkAt(index);
    Q_EMIT linkRemoved(link);
    return true;
}

QList<CLink> CDiagram::links() const
{
    return d->links;
}

QList<CLink> CDiagram::linksOf(const QUuid &uuid) const
{
    QList<CLink> found;
    for (const CLink &link : std::as_const(d->links)) {
        if (link.from == uuid || link.to == uuid)
            found.append(link);
    }
    return found;
}

bool CDiagram::typesFit(EPortDataType out, EPortDataType in)
{
    return out == in || (out == PortDataInt && in == PortDataFloat) || in == PortDataString;
}

QList<CBlock *> CDiagram::executionOrder()
{
    Plan plan = d->buildPlan();
    QList<CBlock *> order;
    order.reserve(int(plan.steps.size()));
    for (const Step &step : plan.steps)
        order.append(step.block);
    // A tick under way keeps the plan it runs and takes up the new one after the block
    // that asked.
    if (d->ticking) {
        d->planDirty = true;
    } else {
        d->plan = std::move(plan);
        d->planDirty = false;
    }
    return order;
}

void CDiagram::tick()
{
    if (d->ticking)
        return;
    // A receiver of the blocks' signals may throw through the tick; the diagram must
    // still run again afterwards.
    struct Ticking {
        Private *d;
        ~Ticking()
        {
            d->ticking = false;
            d->removedDuringTick.clear();
        }
    } ticking { d.get() };
    d->ticking = true;
    ++d->tickSerial;
    for (Entry *entry : d->erred)
        entry->errors.clear();
    d->erred.clear();
    if (d->planDirty) {
        d->plan = d->buildPlan();
        d->planDirty = false;
    }

    const Plan &plan = d->plan;
    const size_t count = plan.steps.size();
    for (size_t i = 0; i < count; ++i) {
        const Step &step = plan.steps[i];
        if (Q_UNLIKELY(!plan.copyInto(step))) {
            d->runFrom(i);
            break;
        }
        d->execute(step.block, step.entry);
        if (Q_UNLIKELY(d->planDirty)) {
            d->runFrom(i + 1);
            break;
        }
    }
    d->copyHeld();
    ++d->clock.tickCount;
    d->clock.time = double(d->clock.tickCount) * d->clock.period;
    Q_EMIT ticked();
}

double CDiagram::period() const
{
    return d->clock.period;
}

bool CDiagram::setPeriod(double seconds)
{
    if (!(seconds > 0.0) || !qIsFinite(seconds))
        return false;
    if (seconds == d->clock.period)
        return true;
    d->clock.period = seconds;
    d->clock.time = double(d->clock.tickCount) * seconds;
    Q_EMIT periodChanged(seconds);
    return true;
}

qint64 CDiagram::tickCount() const
{
    return d->clock.tickCount;
}

bool CDiagram::setTickCount(qint64 count)
{
    if (count < 0)
        return false;
    if (count == d->clock.tickCount)
        return true;
    d->clock.tickCount = count;
    d->clock.time = double(count) * d->clock.period;
    Q_EMIT clockChanged();
    return true;
}

double CDiagram::time() const
{
    return d->clock.time;
}

const CDiagramClock *CDiagram::clock() const
{
    return &d->clock;
}

QString CDiagram::defaultNode()
{
    return QStringLiteral("default");
}

bool CDiagram::isValidNode(const QString &name, QString *reason)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (name.isEmpty() || name.size() > 64)
        return refuse(
            QStringLiteral("a node name has 1 to 64 characters, not %1").arg(name.size()));
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool fits = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        if (!fits) {
            return refuse(QStringLiteral("the node name \"%1\" holds \"%2\": a node name holds "
                                         "ASCII letters, digits, \"-\", \"_\" and \".\" alone")
                              .arg(name, QString(c)));
        }
    }
    return true;
}

QString CDiagram::node(const CBlock *block) const
{
    const Entry *entry = d->byBlock.value(block);
    if (!entry)
        return QString();
    return entry->node.isEmpty() ? defaultNode() : entry->node;
}

bool CDiagram::setNode(CBlock *block, const QString &node, QString *reason)
{
    Entry *entry = d->byBlock.value(block);
    if (!entry) {
        if (reason)
            *reason = QStringLiteral("the block is not placed in this diagram");
        return false;
    }
    if (!node.isEmpty() && !isValidNode(node, reason))
        return false;
    const QString stored = node == defaultNode() ? QString() : node;
    if (stored == entry->node)
        return true;
    entry->node = stored;
    Q_EMIT nodeChanged(block, this->node(block));
    return true;
}

QStringList CDiagram::nodes() const
{
    QSet<QString> found;
    for (const std::unique_ptr<Entry> &entry : d->entries)
        found.insert(entry->node.isEmpty() ? defaultNode() : entry->node);
    QStringList sorted(found.begin(), found.end());
    sorted.sort();
    return sorted;
}

CDistribution CDiagram::distribution() const
{
    return d->distribution;
}

bool CDiagram::setDistribution(const CDistribution &distribution, QString *reason)
{
    if (distribution.staleAfter < 1 || distribution.staleAfter > CDistribution::maxStaleAfter) {
        if (reason) {
            *reason = QStringLiteral("an input goes stale after 1 to %1 periods, not %2")
                          .arg(CDistribution::maxStaleAfter)
                          .arg(distribution.staleAfter);
        }
        return false;
    }
    if (distribution == d->distribution)
        return true;
    d->distribution = distribution;
    Q_EMIT distributionChanged();
    return true;
}

void CDiagram::setExecutor(CBlockExecutor *executor)
{
    d->executor = executor;
}

CBlockExecutor *CDiagram::executor() const
{
    return d->executor;
}

QStringList CDiagram::errors(const QUuid &uuid) const
{
    Entry *entry = d->entry(uuid);
    return entry ? entry->errors : QStringList();
}

QString CDiagram::selfCheck(const QUuid &uuid) const
{
    Entry *entry = d->entry(uuid);
    if (!entry)
        return QString();
    CBlock *block = entry->block;
    QString check;
    QString failure;
    if (!pluginCall::guard([block, &check] { check = block->selfCheck(); }, &failure))
        return QStringLiteral("the self-check threw: %1").arg(failure);
    return check;
}

#include "CDiagram.moc"
