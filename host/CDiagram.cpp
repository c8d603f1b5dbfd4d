// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagram.h"

#include "CBlockRegistry.h"
#include "CCompositeBlock.h"
#include "CPlaceholderBlock.h"
#include "plugincall.h"

#include <QHash>
#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <atomic>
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

struct Entry;

// An ordering link: a link into a block whose outputs may depend on its inputs within a
// tick. The port names tell, at a composite instance, which of its Inlets and Outlets
// the link continues at.
struct Drive {
    Entry *to;
    QString out;
    QString in;
};

// Serials for the marks of a tick and of a walk, unique over every diagram: a tick and a
// walk cross the diagrams inside composite instances.
std::atomic<quint64> serials { 0 };

struct Entry {
    CBlock *block = nullptr;
    // The diagram that placed the block; read only while the block is placed there.
    CDiagram *diagram = nullptr;
    // A composite instance, not a placeholder: its inner blocks run in its stead.
    CCompositeBlock *composite = nullptr;
    // An Inlet or an Outlet: inside an instance, it carries a value across the boundary.
    CInterfaceBlock *interface = nullptr;
    QUuid uuid;
    QString type;
    // The instance name as the diagram last read it.
    QString name;
    // The node that runs the block; empty for the default node.
    QString runBy;
    bool placeholder = false;
    // Whether the block's outputs may depend on its inputs within a tick, so that the
    // links into it order the tick.
    bool feedthrough = true;
    QStringList errors;
    // One element per ordering link that leaves this block.
    std::vector<Drive> drives;

    // Scratch for building a plan and for walking the links.
    int node = -1;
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

// A value carried across the boundary of a composite instance: from its in-port to its
// Inlet's out-port, or from an Outlet's in-port to the instance's out-port.
struct Relay {
    CBlock *from;
    int in;
    CBlock *to;
    int out;
    int inPorts;
    int outPorts;

    bool fits() const
    {
        return from->getInPortSize() == inPorts && to->getOutPortSize() == outPorts;
    }
};

// A block to execute, or a value to relay, and the copies into its block first: into an
// instance's in-port before its Inlet relays it, into an Outlet before it relays.
struct Step {
    CBlock *block;
    Entry *entry;
    int inPorts;
    int firstCopy;
    int endCopy;
    // The relay of an Inlet or an Outlet inside an instance; -1 for a block to execute.
    int relay;

    bool fits() const { return block->getInPortSize() == inPorts; }
};

struct Plan {
    std::vector<Step> steps;
    // The copies into the blocks that are no feedthrough, made once a tick has run all
    // its blocks: they give a block its drivers' values of the tick before.
    std::vector<Step> held;
    std::vector<Copy> copies;
    std::vector<Relay> relays;
    // The diagrams inside composite instances, at any depth, whose blocks the plan runs.
    std::vector<QPointer<CDiagram>> inside;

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

    // Makes the copies of \a step, and its relay; false when a position is stale.
    bool run(const Step &step) const
    {
        if (!copyInto(step))
            return false;
        if (step.relay < 0)
            return true;
        const Relay &relay = relays[size_t(step.relay)];
        if (Q_UNLIKELY(!relay.fits()))
            return false;
        relay.to->setOutPortValue(relay.out, relay.from->getInPortValue(relay.in));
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
    // The Inlets and Outlets, which a walk across an instance's boundary looks up.
    std::vector<Entry *> interfaces;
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
    // The blocks that relayed an error since the last tick began.
    std::vector<Entry *> erred;
    // Entries of blocks removed during a tick stay readable until it ends, those of the
    // diagrams inside its instances too.
    std::vector<std::unique_ptr<Entry>> removedDuringTick;

    static Private *of(QObject *diagram);
    // The composite instance whose inside this diagram is; null for any other diagram.
    CCompositeBlock *instance() const;
    // The diagram that placed instance(), and the instance's entry there.
    Private *outer() const;
    Entry *instanceEntry() const;
    Private *ticker();
    void markDirty();
    Entry *interfaceEntry(const QString &port, bool outlet) const;
    static Private *inside(const Entry *composite);
    static Entry *throughInlet(const Drive &drive);
    template <typename Visit>
    static void forEachDriven(Entry *node, const Private *root, Visit visit);

    Entry *entry(const QUuid &uuid) const { return byUuid.value(uuid); }
    QString describe(const Entry *entry) const;
    static QString path(const Entry *entry, const Private *root);
    static bool reaches(Entry *start, const Entry *target, const Private *root);
    static QString loop(const Entry *start, const Entry *target);
    void watch(Entry *entry);
    void relayError(const QObject *block, const QString &text);
    void portRemoved(const QObject *block, const QString &portUuid);
    void blockDestroyed(const QObject *block);
    template <typename Predicate> void removeLinks(Predicate matches);
    void dropLinkAt(int index);
    std::unique_ptr<Entry> takeEntry(Entry *entry);
    void dispose(std::unique_ptr<Entry> entry);
    void gather(std::vector<Entry *> &nodes, std::vector<QPointer<CDiagram>> &inside);
    Plan buildPlan();
    bool stillPlaced(const Entry *entry) const;
    void execute(CBlock *block, Entry *entry);
    void runFrom(size_t first);
    void copyHeld();
};

CDiagram::Private *CDiagram::Private::of(QObject *diagram)
{
    auto *found = qobject_cast<CDiagram *>(diagram);
    return found ? found->d.get() : nullptr;
}

CCompositeBlock *CDiagram::Private::instance() const
{
    // An instance makes its inner diagram its child; no other parent is a composite.
    return qobject_cast<CCompositeBlock *>(q->parent());
}

CDiagram::Private *CDiagram::Private::outer() const
{
    CCompositeBlock *composite = instance();
    return composite ? of(composite->getDiagram()) : nullptr;
}

Entry *CDiagram::Private::instanceEntry() const
{
    const Private *diagram = outer();
    return diagram ? diagram->byBlock.value(instance()) : nullptr;
}

// The diagram whose tick is running this one's blocks: itself or one it lies inside.
CDiagram::Private *CDiagram::Private::ticker()
{
    for (Private *diagram = this; diagram; diagram = diagram->outer()) {
        if (diagram->ticking)
            return diagram;
    }
    return nullptr;
}

// A change inside an instance changes the plans of the diagrams around it too.
void CDiagram::Private::markDirty()
{
    for (Private *diagram = this; diagram; diagram = diagram->outer())
        diagram->planDirty = true;
}

// Looked up by name: CInterfaceBlock::setPort() tells no one.
Entry *CDiagram::Private::interfaceEntry(const QString &port, bool outlet) const
{
    for (Entry *entry : interfaces) {
        if (entry->interface->isOutlet() == outlet && entry->interface->port() == port)
            return entry;
    }
    return nullptr;
}

CDiagram::Private *CDiagram::Private::inside(const Entry *composite)
{
    return composite->composite->inner()->d.get();
}

// The block that an ordering link reaches: at an instance, the Inlet of its in-port, or
// none when the type has no Inlet for it.
Entry *CDiagram::Private::throughInlet(const Drive &drive)
{
    if (!drive.to->composite)
        return drive.to;
    return inside(drive.to)->interfaceEntry(drive.in, false);
}

// Calls visit with every block whose outputs depend within a tick on those of \a node,
// none an instance: the inner blocks stand for it. The walk leaves the instance that an
// Outlet lies in by the instance's links, but not that of \a root; null leaves every one.
template <typename Visit>
void CDiagram::Private::forEachDriven(Entry *node, const Private *root, Visit visit)
{
    for (const Drive &drive : node->drives) {
        if (Entry *next = throughInlet(drive))
            visit(next);
    }
    if (!node->interface || !node->interface->isOutlet())
        return;
    const Private *diagram = node->diagram->d.get();
    if (diagram == root)
        return;
    const Entry *instance = diagram->instanceEntry();
    if (!instance)
        return;
    const QString port = node->interface->port();
    for (const Drive &drive : instance->drives) {
        if (drive.out != port)
            continue;
        if (Entry *next = throughInlet(drive))
            visit(next);
    }
}

QString CDiagram::Private::describe(const Entry *entry) const
{
    const QString name = entry->block->getInstanceName();
    return name.isEmpty() ? QStringLiteral("block %1").arg(entry->uuid.toString())
                          : QStringLiteral("block \"%1\"").arg(name);
}

// "ctl1/pid1": the block's instance name under those of the instances it lies in, from
// \a root, or from the outermost diagram for a null root; a block with no name goes by
// its uuid.
QString CDiagram::Private::path(const Entry *entry, const Private *root)
{
    QString name = entry->block->getInstanceName();
    if (name.isEmpty())
        name = entry->uuid.toString();
    for (const Private *diagram = entry->diagram->d.get(); diagram != root;
         diagram = diagram->outer()) {
        CCompositeBlock *composite = diagram->instance();
        if (!composite)
            break;
        name.prepend(composite->getInstanceName() + QLatin1Char('/'));
    }
    return name;
}

// Whether target can be reached from start by following ordering links downstream,
// across the boundaries of instances, within \a root (see forEachDriven()). Each block
// reached keeps the block it was reached from, for loop() to follow back.
bool CDiagram::Private::reaches(Entry *start, const Entry *target, const Private *root)
{
    const quint64 mark = ++serials;
    std::vector<Entry *> stack { start };
    start->mark = mark;
    start->reachedFrom = nullptr;
    while (!stack.empty()) {
        Entry *current = stack.back();
        stack.pop_back();
        if (current == target)
            return true;
        forEachDriven(current, root, [&](Entry *next) {
            if (next->mark != mark) {
                next->mark = mark;
                next->reachedFrom = current;
                stack.push_back(next);
            }
        });
    }
    return false;
}

// The loop that a link into \a start from \a target would close, after reaches(start,
// target) found it: "a" -> "b" -> "c" -> "a", each block by its path.
QString CDiagram::Private::loop(const Entry *start, const Entry *target)
{
    auto name
        = [](const Entry *entry) { return QStringLiteral("\"%1\"").arg(path(entry, nullptr)); };
    QStringList names { name(start) };
    for (const Entry *entry = target; entry != start && entry; entry = entry->reachedFrom)
        names.prepend(name(entry));
    names.prepend(name(start));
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
    markDirty();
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
        const auto driven
            = std::find_if(from->drives.begin(), from->drives.end(), [&](const Drive &drive) {
                  return drive.to == to && drive.out == link.out && drive.in == link.in;
              });
        if (driven != from->drives.end())
            from->drives.erase(driven);
    }
    markDirty();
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
    interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), entry), interfaces.end());
    QObject::disconnect(taken->block, nullptr, &watcher, nullptr);
    markDirty();
    return taken;
}

void CDiagram::Private::dispose(std::unique_ptr<Entry> entry)
{
    if (Private *running = ticker())
        running->removedDuringTick.push_back(std::move(entry));
}

// The blocks that the plan orders, of this diagram and, in place of each instance, of
// its inside, and the diagrams inside.
void CDiagram::Private::gather(
    std::vector<Entry *> &nodes, std::vector<QPointer<CDiagram>> &insides)
{
    for (const std::unique_ptr<Entry> &owned : entries) {
        Entry *entry = owned.get();
        entry->level = 0;
        if (entry->composite) {
            entry->node = -1;
            Private *inner = inside(entry);
            insides.emplace_back(inner->q);
            inner->gather(nodes, insides);
        } else {
            entry->node = int(nodes.size());
            nodes.push_back(entry);
        }
    }
}

Plan CDiagram::Private::buildPlan()
{
    Plan plan;
    std::vector<Entry *> nodes;
    nodes.reserve(entries.size());
    gather(nodes, plan.inside);
    const size_t count = nodes.size();

    std::vector<std::vector<int>> driven(count);
    std::vector<int> pending(count, 0);
    for (Entry *node : nodes) {
        forEachDriven(node, this, [&](Entry *next) {
            driven[size_t(node->node)].push_back(next->node);
            ++pending[size_t(next->node)];
        });
    }
    std::vector<int> order;
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (pending[i] == 0)
            order.push_back(int(i));
    }
    // Kahn's walk: a block is reached once every block driving it has been, so its level
    // is final by then.
    for (size_t i = 0; i < order.size(); ++i) {
        const Entry *node = nodes[size_t(order[i])];
        for (int next : driven[size_t(order[i])]) {
            Entry *target = nodes[size_t(next)];
            target->level = std::max(target->level, node->level + 1);
            if (--pending[size_t(next)] == 0)
                order.push_back(next);
        }
    }
    std::sort(order.begin(), order.end(), [&nodes](int a, int b) {
        const int levelA = nodes[size_t(a)]->level;
        const int levelB = nodes[size_t(b)]->level;
        return levelA != levelB ? levelA < levelB : a < b;
    });

    // Into each block, by its node; into the in-ports of instances that no Inlet takes up,
    // by instance, once the tick has run.
    std::vector<std::vector<Copy>> copiesInto(count);
    std::vector<std::pair<Entry *, std::vector<Copy>>> intoInstances;
    auto copyLinks = [&](const Private *diagram) {
        for (const CLink &link : std::as_const(diagram->links)) {
            Entry *from = diagram->entry(link.from);
            Entry *to = diagram->entry(link.to);
            if (!from || !to || to->placeholder)
                continue;
            const int out = from->block->getOutPortIndex(link.out);
            const int in = to->block->getInPortIndex(link.in);
            if (out < 0 || in < 0)
                continue;
            const Copy copy { from->block, out, in, from->block->getOutPortSize() };
            if (!to->composite) {
                copiesInto[size_t(to->node)].push_back(copy);
            } else if (const Entry *inlet = inside(to)->interfaceEntry(link.in, false)) {
                copiesInto[size_t(inlet->node)].push_back(copy);
            } else {
                if (intoInstances.empty() || intoInstances.back().first != to)
                    intoInstances.emplace_back(to, std::vector<Copy>());
                intoInstances.back().second.push_back(copy);
            }
        }
    };
    copyLinks(this);
    for (const QPointer<CDiagram> &inner : plan.inside)
        copyLinks(inner->d.get());

    plan.steps.reserve(order.size());
    plan.copies.reserve(size_t(links.size()));
    auto addCopies = [&plan](const std::vector<Copy> &copies) {
        plan.copies.insert(plan.copies.end(), copies.begin(), copies.end());
        return int(plan.copies.size());
    };
    for (int index : order) {
        Entry *entry = nodes[size_t(index)];
        CBlock *block = entry->block;
        if (block->getLevelInTree() != entry->level)
            block->setLevelInTree(entry->level);
        if (entry->placeholder)
            continue;
        const std::vector<Copy> &copies = copiesInto[size_t(index)];
        const int first = int(plan.copies.size());
        CCompositeBlock *instance
            = entry->interface && entry->diagram != q ? entry->diagram->d->instance() : nullptr;
        if (instance) {
            // Inside an instance: the Inlet relays the instance's in-port, after the copy
            // into it; the Outlet relays its own in-port to the instance's out-port.
            const bool outlet = entry->interface->isOutlet();
            const QString port = entry->interface->port();
            CBlock *into = outlet ? block : instance;
            const int relayed
                = outlet ? instance->getOutPortIndex(port) : instance->getInPortIndex(port);
            int relay = -1;
            if (relayed >= 0) {
                relay = int(plan.relays.size());
                plan.relays.push_back(outlet
                        ? Relay { block, 0, instance, relayed, block->getInPortSize(),
                            instance->getOutPortSize() }
                        : Relay { instance, relayed, block, 0, instance->getInPortSize(),
                            block->getOutPortSize() });
            }
            plan.steps.push_back(
                { into, entry, into->getInPortSize(), first, addCopies(copies), relay });
            continue;
        }
        const Step step { block, entry, block->getInPortSize(), first, addCopies(copies), -1 };
        if (entry->feedthrough) {
            plan.steps.push_back(step);
        } else {
            plan.steps.push_back({ block, entry, step.inPorts, first, first, -1 });
            if (step.firstCopy != step.endCopy)
                plan.held.push_back(step);
        }
    }
    for (const auto &[instance, copies] : intoInstances) {
        CBlock *block = instance->block;
        const int first = int(plan.copies.size());
        plan.held.push_back(
            { block, instance, block->getInPortSize(), first, addCopies(copies), -1 });
    }
    // An instance takes the level of its Inlet reached last: there its inputs are in.
    for (const QPointer<CDiagram> &inner : plan.inside) {
        const Private *diagram = inner->d.get();
        int level = 0;
        for (const Entry *entry : diagram->interfaces) {
            if (!entry->interface->isOutlet())
                level = std::max(level, entry->level);
        }
        CCompositeBlock *composite = diagram->instance();
        if (composite->getLevelInTree() != level)
            composite->setLevelInTree(level);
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
        markDirty();
    }
}

// Whether the diagram that placed the block of \a entry still holds it: a block may have
// destroyed the instance it lay in, and the diagram inside with it.
bool CDiagram::Private::stillPlaced(const Entry *entry) const
{
    const Private *diagram = nullptr;
    if (entry->diagram == q) {
        diagram = this;
    } else {
        for (const QPointer<CDiagram> &inner : plan.inside) {
            if (inner == entry->diagram)
                diagram = inner->d.get();
        }
    }
    return diagram && diagram->byBlock.value(entry->block) == entry;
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
            if (stillPlaced(entry)) {
                Q_EMIT block->signalErrorDisplay(
                    QStringLiteral("execute() of %1 threw: %2")
                        .arg(entry->diagram->d->describe(entry), failure));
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
            if (!plan.run(step)) {
                stale = true;
                break;
            }
            step.entry->ran = tickSerial;
            if (step.relay < 0)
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
    // The inside of an instance that a block destroys during a tick: the tick's plan still
    // marks the entries.
    Private *running = d->ticker();
    for (std::unique_ptr<Entry> &entry : d->entries) {
        QObject::disconnect(entry->block, nullptr, &d->watcher, nullptr);
        delete entry->block;
        if (running && running != d.get())
            running->removedDuringTick.push_back(std::move(entry));
    }
    if (Private *diagram = d->outer())
        diagram->markDirty();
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
    entry->diagram = this;
    entry->placeholder = CPlaceholderBlock::isPlaceholder(block);
    entry->feedthrough = isFeedthrough(block);
    if (!entry->placeholder) {
        entry->composite = qobject_cast<CCompositeBlock *>(block);
        entry->interface = qobject_cast<CInterfaceBlock *>(block);
    }
    if (entry->interface)
        d->interfaces.push_back(entry);
    if (index < 0 || index > int(d->entries.size()))
        index = int(d->entries.size());
    d->entries.insert(d->entries.begin() + index, std::move(owned));
    d->byUuid.insert(uuid, entry);
    d->byBlock.insert(block, entry);
    d->names.add(entry->name);
    d->markDirty();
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

QString CDiagram::instanceStem(const QString &type)
{
    QString stem;
    for (const QChar c : type) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_'))
            stem.append(c.toLower());
    }
    if (stem.isEmpty() || stem.at(0).isDigit())
        stem.prepend(QLatin1String("block"));
    return stem;
}

CBlock *CDiagram::placeBlock(
    const CBlockRegistry &registry, const QString &type, const QPointF &position, QString *reason)
{
    CBlock *block = registry.newBlock(type, reason);
    if (!block)
        return nullptr;
    block->setInstanceName(nextInstanceName(instanceStem(type)));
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
    // Across an instance's boundary the link goes on from the Outlet of its out-port and to
    // the Inlet of its in-port; a port that neither stands for depends on nothing.
    Entry *source = from->composite ? Private::inside(from)->interfaceEntry(link.out, true) : from;
    Entry *start = to->feedthrough ? Private::throughInlet({ to, link.out, link.in }) : nullptr;
    if (source && start && (source == start || Private::reaches(start, source, nullptr))) {
        return QStringLiteral("the link would close a cycle: %1 depends on %2 already: %3")
            .arg(d->describe(from), d->describe(to), Private::loop(start, source));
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
    if (to->feedthrough)
        from->drives.push_back({ to, link.out, link.in });
    d->markDirty();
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

QStringList CDiagram::pathThrough(const QString &in, const QString &out) const
{
    Entry *start = d->interfaceEntry(in, false);
    Entry *target = d->interfaceEntry(out, true);
    if (!start || !target || !Private::reaches(start, target, d.get()))
        return QStringList();
    QStringList names;
    for (const Entry *entry = target; entry; entry = entry->reachedFrom)
        names.prepend(Private::path(entry, d.get()));
    return names;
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
    for (const Step &step : plan.steps) {
        if (step.relay < 0)
            order.append(step.block);
    }
    // A tick under way keeps the plan it runs and takes up the new one after the block
    // that asked.
    if (Private *running = d->ticker()) {
        running->markDirty();
    } else {
        d->plan = std::move(plan);
        d->planDirty = false;
    }
    return order;
}

void CDiagram::tick()
{
    if (d->ticker())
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
    d->tickSerial = ++serials;
    if (d->planDirty) {
        d->plan = d->buildPlan();
        d->planDirty = false;
    }
    // The diagrams inside instances show this one's clock, and their blocks' errors begin
    // afresh with its tick.
    auto forEachDiagram = [this](auto visit) {
        visit(d.get());
        for (const QPointer<CDiagram> &inner : d->plan.inside) {
            if (inner)
                visit(inner->d.get());
        }
    };
    forEachDiagram([this](Private *diagram) {
        for (Entry *entry : diagram->erred)
            entry->errors.clear();
        diagram->erred.clear();
        diagram->clock = d->clock;
    });

    const Plan &plan = d->plan;
    const size_t count = plan.steps.size();
    for (size_t i = 0; i < count; ++i) {
        const Step &step = plan.steps[i];
        if (Q_UNLIKELY(!plan.run(step))) {
            d->runFrom(i);
            break;
        }
        if (step.relay >= 0)
            continue;
        d->execute(step.block, step.entry);
        if (Q_UNLIKELY(d->planDirty)) {
            d->runFrom(i + 1);
            break;
        }
    }
    d->copyHeld();
    ++d->clock.tickCount;
    d->clock.time = double(d->clock.tickCount) * d->clock.period;
    forEachDiagram([this](Private *diagram) { diagram->clock = d->clock; });
    // Each diagram inside announces its tick as it would have run it, innermost first;
    // a receiver may remove an instance meanwhile, which leaves the plan as it is until
    // the next tick.
    const std::vector<QPointer<CDiagram>> &inside = d->plan.inside;
    for (auto inner = inside.rbegin(); inner != inside.rend(); ++inner) {
        if (*inner)
            Q_EMIT(*inner)->ticked();
    }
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
    return entry->runBy.isEmpty() ? defaultNode() : entry->runBy;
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
    if (stored == entry->runBy)
        return true;
    entry->runBy = stored;
    Q_EMIT nodeChanged(block, this->node(block));
    return true;
}

QStringList CDiagram::nodes() const
{
    QSet<QString> found;
    for (const std::unique_ptr<Entry> &entry : d->entries)
        found.insert(entry->runBy.isEmpty() ? defaultNode() : entry->runBy);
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
