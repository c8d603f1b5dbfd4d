// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CCompositeBlock.h"

#include "CBlockRegistry.h"
#include "CDiagram.h"
#include "CDiagramFile.h"
#include "compositescope_p.h"
#include "diagramfileformat_p.h"

#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <vector>

using namespace DiagramFilePrivate;

namespace {

// "types" is the key under which a diagram keeps its definitions; the other three are keys inside
// each definition, which has the same shape as a diagram's own blocks and links and so can be
// placed with CDiagramFile::insertFragment().
const QLatin1String typesKey("types");
const QLatin1String blocksKey("blocks");
const QLatin1String linksKey("links");
const QLatin1String parametersKey("parameters");

// Finds the type by asking a throwaway port of each candidate type for its name, so the names
// accepted here are exactly those that CPort::dataTypeName() gives. On an unknown name *type is
// left untouched and must not be read.
bool dataTypeNamed(const QString &name, EPortDataType *type)
{
    for (EPortDataType candidate :
        { PortDataInt, PortDataFloat, PortDataBool, PortDataString, PortDataEvent }) {
        if (CPort(nullptr, QString(), candidate).dataTypeName() == name) {
            *type = candidate;
            return true;
        }
    }
    return false;
}

// The error text \a text of the inner block \a block, under the path of \a composite.
QString underPath(CBlock *composite, CBlock *block, const QString &text)
{
    // The text may already start with the block's name, either directly or as the head of a longer
    // path from a nested composite; then only the composite's name goes in front. For block "add"
    // in "sum1", "add: overflow" becomes "sum1/add: overflow", and so does a bare "overflow".
    const QString name = block->getInstanceName();
    const QString path = composite->getInstanceName() + QLatin1Char('/');
    if (text.startsWith(name + QLatin1String(": ")) || text.startsWith(name + QLatin1Char('/')))
        return path + text;
    return path + name + QLatin1String(": ") + text;
}

// One level of block lookup. The types are borrowed, so they must outlive the Guard that pushed
// the frame; inside tells whether the interface blocks may be made at this level.
struct ScopeFrame {
    const CCompositeTypes *types;
    bool inside;
};

// A stack, because building a composite can build further composites within it; lookups consult
// the top frame alone. Being per thread, a scope opened on one thread does not affect reading on
// another.
thread_local std::vector<ScopeFrame> scopes;

} // namespace

// ---------------------------------------------------------------------------------------
// Interface blocks

CInterfaceBlock::CInterfaceBlock(bool outlet)
    : m_outlet(outlet)
{
    // An outlet receives a value from the inner blocks, so it has an in-port; an inlet hands one
    // to them, so it has an out-port. The names "in" and "out" must match those that group()
    // writes into its port and link records.
    if (outlet)
        addInPort(CPort(this, QStringLiteral("in"), m_type));
    else
        addOutPort(CPort(this, QStringLiteral("out"), m_type));
}

CBlock *CInterfaceBlock::newBlock() const
{
    // Carries over the direction alone; the port name, show name and data type of this block are
    // not passed on here.
    return new CInterfaceBlock(m_outlet);
}

QString CInterfaceBlock::dataType() const
{
    return CPort(nullptr, QString(), m_type).dataTypeName();
}

void CInterfaceBlock::setDataType(const QString &name)
{
    // An unknown name leaves the block as it was, without a report. Port 0 is the one the
    // constructor added, on the side that m_outlet selects, and its type must change together with
    // m_type, which newBlock() of the composite reads for the outer port.
    EPortDataType type;
    if (!dataTypeNamed(name, &type))
        return;
    m_type = type;
    if (m_outlet)
        setInPortDataType(0, type);
    else
        setOutPortDataType(0, type);
}

QString CInterfaceBlock::inletType()
{
    return QStringLiteral("Inlet");
}

QString CInterfaceBlock::outletType()
{
    return QStringLiteral("Outlet");
}

// ---------------------------------------------------------------------------------------
// The reader's scope

namespace CompositeScope {

// With null types nothing is pushed, and m_open makes the destructor skip its pop as well. Guards
// must end in the reverse order of their making, since each pops whatever frame is on top; keeping
// them as local variables ensures that.
Guard::Guard(const CCompositeTypes *types, bool inside)
    : m_open(types != nullptr)
{
    if (m_open)
        scopes.push_back({ types, inside });
}

Guard::~Guard()
{
    if (m_open)
        scopes.pop_back();
}

bool active()
{
    return !scopes.empty();
}

// Answers for composite and interface types only; plug-in types are not looked up here. The order
// of the checks must stay the same as in newBlock() below, or a type could be offered and then not
// be made.
bool offers(const QString &type, const CBlockRegistry &registry)
{
    if (!scopes.empty()) {
        const ScopeFrame &frame = scopes.back();
        if (frame.inside
            && (type == CInterfaceBlock::inletType() || type == CInterfaceBlock::outletType()))
            return true;
        if (frame.types->contains(type))
            return true;
    }
    return registry.compositeTypes().contains(type);
}

// A type found in the scope is built by the scope's own collection and one found in the registry
// by the registry's. CCompositeTypes::newBlock() then opens a scope on whichever collection it
// belongs to, so the parts of a type are looked up first beside that type.
CBlock *newBlock(
    const QString &type, const CBlockRegistry &registry, QString *error, QStringList *warnings)
{
    if (!scopes.empty()) {
        const ScopeFrame &frame = scopes.back();
        if (frame.inside && type == CInterfaceBlock::inletType())
            return new CInterfaceBlock(false);
        if (frame.inside && type == CInterfaceBlock::outletType())
            return new CInterfaceBlock(true);
        if (frame.types->contains(type))
            return frame.types->newBlock(type, registry, error, warnings);
    }
    return registry.compositeTypes().newBlock(type, registry, error, warnings);
}

} // namespace CompositeScope

// ---------------------------------------------------------------------------------------
// Types

struct CCompositeTypes::Private {
    // Each type's definition, holding "blocks" and "links" and, where given, "parameters" and
    // "composite". The map is sorted, and so is what types() returns.
    QMap<QString, QJsonObject> definitions;
    // The files that define types, by type, and every file looked at.
    QHash<QString, QString> files;
    QSet<QString> seen;

    // The composite types that the definition of \a type places.
    QStringList parts(const QString &type) const
    {
        QStringList found;
        const QJsonArray blocks = definitions.value(type).value(blocksKey).toArray();
        for (const QJsonValue &block : blocks) {
            const QString part = block.toObject().value(QLatin1String("type")).toString();
            // Names not defined in this collection are left out, such as those of plug-ins and
            // interface blocks, and a part placed several times counts once, since only the names
            // matter for finding a loop.
            if (definitions.contains(part) && !found.contains(part))
                found.append(part);
        }
        return found;
    }

    // The chain from the first type of \a chain back to a type on it; empty when none.
    QStringList loop(QStringList &chain, QSet<QString> &cleared) const
    {
        // A depth-first walk in which chain is the path from the start to the current type. If A
        // places B, B places C and C places B, the chain is A, B, C when B turns up again; cutting
        // it at B and appending B gives B, C, B, without the A that merely leads there.
        for (const QString &part : parts(chain.last())) {
            if (chain.contains(part)) {
                QStringList found = chain.mid(chain.indexOf(part));
                found.append(part);
                return found;
            }
            // A cleared type has been walked to the end without meeting a loop. Skipping it keeps
            // a part that many types share from being walked again along every path to it.
            if (cleared.contains(part))
                continue;
            chain.append(part);
            const QStringList found = loop(chain, cleared);
            if (!found.isEmpty())
                return found;
            chain.removeLast();
            cleared.insert(part);
        }
        return QStringList();
    }
};

CCompositeTypes::CCompositeTypes()
    : d(std::make_shared<Private>())
{
}

CCompositeTypes::~CCompositeTypes() = default;

// The copy gets a Private of its own, so adding types to one collection does not change the other.
CCompositeTypes::CCompositeTypes(const CCompositeTypes &other)
    : d(std::make_shared<Private>(*other.d))
{
}

CCompositeTypes &CCompositeTypes::operator=(const CCompositeTypes &other)
{
    // Points this collection at a new Private instead of overwriting the old one: composites built
    // earlier share the old one and go on using the definitions they were made from.
    if (this != &other)
        d = std::make_shared<Private>(*other.d);
    return *this;
}

// Adds all of the types or none. A definition already held under the same name is replaced; a
// caller that must not replace one checks contains() first, as load() and group() do.
bool CCompositeTypes::add(const QJsonObject &types, const CBlockRegistry &registry, QString *error)
{
    auto refuse = [error](const QString &type, const QString &why) {
        if (error)
            *error = QStringLiteral("types.%1: %2").arg(type, why);
        return false;
    };
    // The changes go into a copy that is assigned only after every check has passed. The
    // assignment writes into the existing Private rather than replacing the pointer, so that
    // composites sharing it see the added types too.
    Private next = *d;
    for (auto it = types.begin(); it != types.end(); ++it) {
        if (!it.value().isObject())
            return refuse(it.key(),
                QStringLiteral("a type is defined by an object, not %1").arg(kindOf(it.value())));
        // Plug-in types and the two interface names are refused here so that a type name means one
        // thing wherever it is looked up.
        if (registry.contains(it.key()))
            return refuse(it.key(), QStringLiteral("a plug-in offers this type already"));
        if (it.key() == CInterfaceBlock::inletType() || it.key() == CInterfaceBlock::outletType())
            return refuse(it.key(), QStringLiteral("the name is the interface block's"));
        next.definitions.insert(it.key(), it.value().toObject());
    }
    // Loops are looked for once all the new types are in, so they may place one another in any
    // order. A loop that the addition closes must run through an added type, so it is enough to
    // start from those; cleared is shared between the starts to save repeated walks.
    QSet<QString> cleared;
    for (auto it = types.begin(); it != types.end(); ++it) {
        QStringList chain { it.key() };
        const QStringList found = next.loop(chain, cleared);
        if (!found.isEmpty()) {
            return refuse(found.first(),
                QStringLiteral("the type contains itself: %1")
                    .arg(found.join(QLatin1String(" -> "))));
        }
    }
    *d = std::move(next);
    return true;
}

QStringList CCompositeTypes::types() const
{
    return d->definitions.keys();
}

bool CCompositeTypes::contains(const QString &type) const
{
    return d->definitions.contains(type);
}

QJsonObject CCompositeTypes::definition(const QString &type) const
{
    return d->definitions.value(type);
}

QJsonObject CCompositeTypes::toJson() const
{
    QJsonObject types;
    for (auto it = d->definitions.cbegin(); it != d->definitions.cend(); ++it)
        types.insert(it.key(), it.value());
    return types;
}

// Picks out the diagram files that have a "composite" object and stores each as one type. Files
// that are not such diagrams are passed over silently; only a file that claims to be a type and
// cannot be taken is reported. CBlockRegistry::load() calls this after its plug-ins are in,
// because add() refuses their names.
int CCompositeTypes::load(
    const QStringList &folders, const CBlockRegistry &registry, QList<CSkippedPlugin> *skipped)
{
    auto skip = [skipped](const QString &fileName, const QString &reason) {
        if (skipped)
            skipped->append({ fileName, reason });
    };
    int added = 0;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (folder.isEmpty() || !dir.exists())
            continue;
        // Matched by suffix rather than by a name filter, which Qt runs as a compiled
        // regular expression for every folder.
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &info : files) {
            if (!info.fileName().endsWith(QLatin1String(".json")))
                continue;
            const QString canonical = info.canonicalFilePath();
            if (d->seen.contains(canonical))
                continue;
            // Marked before the file is opened, so a file that is rejected is neither tried nor
            // reported again by a later load(). The canonical path makes a symbolic link and its
            // target count as one file.
            d->seen.insert(canonical);
            QFile file(info.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Text that is not valid JSON gives an empty object, which fails the test for "format"
            // below and so is passed over like any unrelated file.
            const QJsonObject top = QJsonDocument::fromJson(file.readAll()).object();
            if (top.value(QLatin1String("format")).toString() != QLatin1String("blockmodel-diagram")
                || !top.contains(QLatin1String("composite")))
                continue;
            const QJsonObject about = top.value(QLatin1String("composite")).toObject();
            const QString type = about.value(QLatin1String("type")).toString();
            if (type.isEmpty()) {
                skip(
                    info.absoluteFilePath(), QStringLiteral("its \"composite\" names no \"type\""));
                continue;
            }
            // Only these four keys go into the definition; whatever else the file holds at its top
            // level is not stored with the type.
            QJsonObject definition;
            for (const QLatin1String key :
                { blocksKey, linksKey, parametersKey, QLatin1String("composite") }) {
                if (top.contains(key))
                    definition.insert(key, top.value(key));
            }
            QJsonObject one;
            one.insert(type, definition);
            QString why;
            // Tested before add(), which would replace the earlier definition: the first file to
            // offer a type wins.
            if (contains(type)) {
                skip(info.absoluteFilePath(),
                    QStringLiteral("type \"%1\" is already offered by %2")
                        .arg(type, d->files.value(type)));
            } else if (!add(one, registry, &why)) {
                // Loops across files surface here. If a.json defines A placing B, it is accepted
                // while B is still unknown; when b.json then defines B placing A, the walk finds B
                // -> A -> B and b.json is the one refused.
                skip(info.absoluteFilePath(), why);
            } else {
                d->files.insert(type, info.absoluteFilePath());
                ++added;
            }
        }
    }
    return added;
}

QString CCompositeTypes::fileName(const QString &type) const
{
    return d->files.value(type);
}

QString CCompositeTypes::category(const QString &type) const
{
    return definition(type)
        .value(QLatin1String("composite"))
        .toObject()
        .value(QLatin1String("category"))
        .toString();
}

QIcon CCompositeTypes::icon(const QString &type) const
{
    const QString name = definition(type)
                             .value(QLatin1String("composite"))
                             .toObject()
                             .value(QLatin1String("icon"))
                             .toString();
    if (name.isEmpty())
        return QIcon();
    // A relative icon name is resolved against the folder of the file that defines the type, so
    // the file and its icon can be moved together. A name without a file behind it gives a null
    // icon.
    const QString path = QFileInfo(fileName(type)).dir().filePath(name);
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

// Gives a collection of its own, read from the keys kept with the diagram. Changes to it reach the
// diagram only through setTypes(), which lets group() try out an addition and drop it on failure.
CCompositeTypes CCompositeTypes::of(const CDiagram &diagram)
{
    CCompositeTypes types;
    const QJsonObject kept = keptKeys(&diagram, keptKeysName).value(typesKey).toObject();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        types.d->definitions.insert(it.key(), it.value().toObject());
    return types;
}

void CCompositeTypes::setTypes(CDiagram &diagram, const CCompositeTypes &types)
{
    // Reads the kept keys, changes "types" alone and writes them back, so that the other keys kept
    // under the same name survive. With no definitions the key is removed instead of being stored
    // empty.
    QJsonObject kept = keptKeys(&diagram, keptKeysName);
    if (types.d->definitions.isEmpty())
        kept.remove(typesKey);
    else
        kept.insert(typesKey, types.toJson());
    keepKeys(&diagram, keptKeysName, kept);
}

void CCompositeTypes::setInside(CDiagram &diagram, const CCompositeTypes &types)
{
    setTypes(diagram, types);
    diagram.setProperty(CompositeScope::insideName, true);
}

// ---------------------------------------------------------------------------------------
// Instances

struct CCompositeBlock::Private {
    QString type;
    // Shares its Private with the collection that made the block, which keeps the definitions
    // alive for as long as the block lives.
    CCompositeTypes types;
    // Borrowed, not owned: newBlock() uses it again later, so the registry must still exist then.
    const CBlockRegistry *registry = nullptr;
    // Owned by the composite, as its QObject child, and deleted in its destructor.
    CDiagram *inner = nullptr;
    // The interface blocks with the index of the composite's port each stands for, found
    // again whenever a port count changes: a file may add back ports the type lacks.
    std::vector<std::pair<CInterfaceBlock *, int>> inlets;
    std::vector<std::pair<CInterfaceBlock *, int>> outlets;
    // The port counts at the last findPorts(). Comparing them with the current ones tells
    // execute() cheaply whether the indexes above need looking up again.
    int inPorts = 0;
    int outPorts = 0;

    // Looks every interface block's port up by name. A port that the composite does not have is
    // left with a negative index, which execute() skips.
    void findPorts(CCompositeBlock *block)
    {
        inPorts = block->getInPortSize();
        outPorts = block->getOutPortSize();
        for (auto &[inlet, index] : inlets)
            index = block->getInPortIndex(inlet->port());
        for (auto &[outlet, index] : outlets)
            index = block->getOutPortIndex(outlet->port());
    }
    // Maps each property of the composite to its target inside, written "instance.property".
    QHash<QString, QString> parameters;
    // Set while newBlock() copies an inner value out to the composite, so that event() does not
    // take it for an outside change and write it back in.
    bool readingParameters = false;
};

CCompositeBlock::CCompositeBlock()
    : d(std::make_unique<Private>())
{
}

CCompositeBlock::~CCompositeBlock()
{
    // The inner blocks relay to this block; it is half destroyed by now.
    QObject::disconnect(d->inner, nullptr, this, nullptr);
    // Left to QObject, the child would be deleted only after d is gone. Deleting it here also
    // takes it off the parent's list of children, so it is not deleted twice.
    delete d->inner;
}

// Builds an instance from its definition: places the inner blocks, gives the composite a port for
// each interface block, then shows the listed inner properties as its own. Until the final
// release() the unique_ptr owns the instance, so every refusal also destroys what was built so
// far.
CBlock *CCompositeTypes::newBlock(const QString &type, const CBlockRegistry &registry,
    QString *error, QStringList *warnings) const
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const auto found = d->definitions.constFind(type);
    if (found == d->definitions.constEnd())
        return refuse(QStringLiteral("no composite type is named \"%1\"").arg(type));
    const QJsonObject &definition = *found;

    std::unique_ptr<CCompositeBlock> block(new CCompositeBlock);
    CCompositeBlock::Private *b = block->d.get();
    b->type = type;
    b->types = *this;
    // Replaces the copy's Private with this collection's own. The block then follows later add()
    // calls on the collection and needs no definitions of its own, however many instances there
    // are.
    b->types.d = d;
    b->registry = &registry;
    // Its child, by which the inner diagram knows the instance whose inside it is.
    b->inner = new CDiagram(block.get());
    QString why;
    QStringList inside;
    {
        // Inner blocks are made with this collection in scope and with interface blocks allowed,
        // so a composite placed inside comes back through this method. The braces end the scope as
        // soon as the blocks are placed.
        const CompositeScope::Guard guard(this, true);
        const QList<CBlock *> placed = CDiagramFile::insertFragment(
            definition, *b->inner, registry, false, -1, &why, warnings ? &inside : nullptr);
        // No blocks and no reason means that the definition is simply empty, which is allowed.
        if (placed.isEmpty() && !why.isEmpty())
            return refuse(QStringLiteral("the type \"%1\": %2").arg(type, why));
    }
    if (warnings) {
        for (const QString &warning : std::as_const(inside))
            warnings->append(QStringLiteral("inside the type \"%1\": %2").arg(type, warning));
    }

    // The composite's ports come in the order of the interface blocks in the inner diagram: with
    // inlets for "a" and then "b", "a" is in-port 0 and "b" in-port 1. Reordering those blocks in
    // a definition therefore reorders the ports. In-ports and out-ports are checked for duplicates
    // separately, so one name may serve on both sides.
    for (CBlock *inner : b->inner->blocks()) {
        auto *port = qobject_cast<CInterfaceBlock *>(inner);
        if (!port)
            continue;
        if (port->port().isEmpty())
            return refuse(QStringLiteral("the type \"%1\": interface block \"%2\" names no port")
                              .arg(type, inner->getInstanceName()));
        if (port->isOutlet()) {
            if (block->isOutPort(port->port()))
                return refuse(QStringLiteral("the type \"%1\": two outlets name port \"%2\"")
                                  .arg(type, port->port()));
            block->addOutPort(CPort(block.get(), port->port(), port->portDataType()));
            block->setOutPortShowName(port->port(), port->portShowName());
            b->outlets.emplace_back(port, block->getOutPortSize() - 1);
        } else {
            if (block->isInPort(port->port()))
                return refuse(QStringLiteral("the type \"%1\": two inlets name port \"%2\"")
                                  .arg(type, port->port()));
            block->addInPort(CPort(block.get(), port->port(), port->portDataType()));
            block->setInPortShowName(port->port(), port->portShowName());
            b->inlets.emplace_back(port, block->getInPortSize() - 1);
        }
    }

    const QJsonObject parameters = definition.value(parametersKey).toObject();
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        const QString target = it.value().toString();
        // Split at the last dot, so an instance name may contain dots while a property name may
        // not. For "amp.gain" the dot is at 3, the instance is "amp" and the property "gain". A
        // target without a dot gives -1 and one starting with a dot gives 0, and both are refused.
        const int dot = target.lastIndexOf(QLatin1Char('.'));
        CBlock *owner = nullptr;
        if (dot > 0) {
            for (CBlock *inner : b->inner->blocks()) {
                if (inner->getInstanceName() == target.left(dot))
                    owner = inner;
            }
        }
        // Names with a leading underscore are refused because properties such as "__position_x"
        // belong to the composite itself and must not be passed on to an inner block.
        if (!owner || it.key().startsWith(QLatin1Char('_'))) {
            return refuse(QStringLiteral("the type \"%1\": parameter \"%2\" names no property of "
                                         "an inner block (\"%3\")")
                              .arg(type, it.key(), target));
        }
        b->parameters.insert(it.key(), target);
        // Setting a dynamic property sends its change event at once, within setProperty(), so the
        // flag needs to cover this call only.
        b->readingParameters = true;
        block->setProperty(it.key().toUtf8().constData(),
            owner->property(target.mid(dot + 1).toUtf8().constData()));
        b->readingParameters = false;
    }

    b->findPorts(block.get());
    CCompositeBlock *instance = block.get();
    // Passes errors of inner blocks on as the composite's own, with the path added. Through nested
    // composites each level adds its name, so the text seen outside names the whole way to the
    // block.
    QObject::connect(b->inner, &CDiagram::errorReported, instance,
        [instance](CBlock *inner, const QString &text) {
            Q_EMIT instance->signalErrorDisplay(underPath(instance, inner, text));
        });
    return block.release();
}

CBlock *CCompositeBlock::newBlock() const
{
    // Builds a fresh instance from the type's definition; parameter values changed on this block
    // are not carried over. Gives null when the type can no longer be built.
    return d->types.newBlock(d->type, *d->registry, nullptr);
}

// Runs one tick of the inner diagram for each execution: clock first, then the in-port values to
// the inlets, the tick, and the outlets' values to the out-ports. The inlets must be filled before
// the tick and the outlets read after it for the inner blocks to work on this execution's inputs.
void CCompositeBlock::execute()
{
    // The inner blocks read the clock of their own diagram: it shows the outer one's.
    if (const auto *outer = qobject_cast<const CDiagram *>(getDiagram())) {
        d->inner->setPeriod(outer->period());
        d->inner->setTickCount(outer->tickCount());
    }
    if (Q_UNLIKELY(getInPortSize() != d->inPorts || getOutPortSize() != d->outPorts))
        d->findPorts(this);
    for (const auto &[inlet, index] : d->inlets) {
        if (index >= 0)
            inlet->setOutPortValue(0, getInPortValue(index));
    }
    d->inner->tick();
    // Checked again because the tick runs other blocks' code, and an outdated index would write to
    // the wrong port. Only out-ports matter by now, as the inputs have been handed over already.
    if (Q_UNLIKELY(getOutPortSize() != d->outPorts))
        d->findPorts(this);
    for (const auto &[outlet, index] : d->outlets) {
        if (index >= 0)
            setOutPortValue(index, outlet->getInPortValue(0));
    }
}

QString CCompositeBlock::selfCheck()
{
    QStringList lines;
    for (CBlock *inner : d->inner->blocks()) {
        // A check may run over several lines; each gets the path of its own, so that every line
        // still names its block when the lines of several blocks are joined.
        const QString check = d->inner->selfCheck(inner->getUuid());
        if (check.isEmpty())
            continue;
        for (const QString &line : check.split(QLatin1Char('\n')))
            lines.append(underPath(this, inner, line));
    }
    return lines.join(QLatin1Char('\n'));
}

QString CCompositeBlock::typeName() const
{
    return d->type;
}

CDiagram *CCompositeBlock::inner() const
{
    return d->inner;
}

QHash<QString, QString> CCompositeBlock::parameters() const
{
    return d->parameters;
}

QStringList CCompositeBlock::pathThrough(const QString &in, const QString &out) const
{
    return d->inner->pathThrough(in, out);
}

// Hands a changed parameter on to the inner property behind it. If that inner block is itself a
// composite and the property one of its parameters, setting it triggers this same method there, so
// the value travels down level by level.
bool CCompositeBlock::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange && !d->readingParameters) {
        const QString name
            = QString::fromUtf8(static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName());
        // A property that is no parameter gives an empty target, which has no dot, so nothing is
        // passed on. The event goes to CBlock in either case.
        const QString target = d->parameters.value(name);
        const int dot = target.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) {
            for (CBlock *inner : d->inner->blocks()) {
                if (inner->getInstanceName() == target.left(dot)) {
                    inner->setProperty(target.mid(dot + 1).toUtf8().constData(),
                        property(name.toUtf8().constData()));
                }
            }
        }
    }
    return CBlock::event(event);
}

// ---------------------------------------------------------------------------------------
// Grouping

namespace {

// Names one out-port of one block, so that group() can recognise links leaving the same port.
struct PortKey {
    QUuid block;
    QString port;
    bool operator==(const PortKey &other) const
    {
        return block == other.block && port == other.port;
    }
};

// Numbers from 2 when the name is taken, and reserves the result: asking for "in" three times
// gives "in", "in2" and "in3".
QString freeName(const QString &wanted, QSet<QString> &taken)
{
    QString name = wanted;
    for (int n = 2; taken.contains(name); ++n)
        name = wanted + QString::number(n);
    taken.insert(name);
    return name;
}

// Writes an interface block in the form in which a fragment holds blocks. The fresh uuid is part
// of the record, and group() reads it back to link the block to its neighbour.
QJsonObject interfaceRecord(bool outlet, const QString &port, EPortDataType type,
    const QString &showName, const QString &instanceName)
{
    QJsonObject properties;
    properties.insert(QLatin1String("dataType"), CPort(nullptr, QString(), type).dataTypeName());
    properties.insert(QLatin1String("port"), port);
    properties.insert(QLatin1String("portShowName"), showName);
    QJsonObject portRecord;
    portRecord.insert(QLatin1String("name"), outlet ? QLatin1String("in") : QLatin1String("out"));
    portRecord.insert(QLatin1String("type"), CPort(nullptr, QString(), type).dataTypeName());
    QJsonObject record;
    record.insert(QLatin1String("type"),
        outlet ? CInterfaceBlock::outletType() : CInterfaceBlock::inletType());
    record.insert(QLatin1String("uuid"), QUuid::createUuid().toString());
    record.insert(QLatin1String("instanceName"), instanceName);
    record.insert(QLatin1String("properties"), properties);
    record.insert(outlet ? QLatin1String("in") : QLatin1String("out"), QJsonArray { portRecord });
    return record;
}

QJsonObject linkRecord(const QUuid &from, const QString &out, const QUuid &to, const QString &in)
{
    QJsonObject record;
    record.insert(QLatin1String("from"), from.toString());
    record.insert(QLatin1String("out"), out);
    record.insert(QLatin1String("to"), to.toString());
    record.insert(QLatin1String("in"), in);
    return record;
}

} // namespace

// Turns the blocks into a definition, adds an interface block wherever a link crosses the edge of
// the group, builds an instance and puts it in the blocks' place. The definition is made and
// instantiated first, so a refusal up to that point leaves the diagram unchanged.
CCompositeBlock *CCompositeBlock::group(CDiagram &diagram, const CBlockRegistry &registry,
    const QList<CBlock *> &blocks, const QString &type, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (blocks.isEmpty())
        return refuse(QStringLiteral("there are no blocks to group"));
    QSet<QUuid> selected;
    for (CBlock *block : blocks) {
        if (diagram.indexOf(block) < 0)
            return refuse(QStringLiteral("a block to group is not the diagram's"));
        selected.insert(block->getUuid());
    }
    CCompositeTypes types = CCompositeTypes::of(diagram);
    if (type.isEmpty() || registry.contains(type) || types.contains(type)
        || type == CInterfaceBlock::inletType() || type == CInterfaceBlock::outletType())
        return refuse(QStringLiteral("the type name \"%1\" is empty or taken").arg(type));

    const QList<CLink> links = diagram.links();

    QJsonObject fragment = CDiagramFile::fragment(diagram, blocks);
    QJsonArray records = fragment.value(blocksKey).toArray();
    QJsonArray innerLinks = fragment.value(linksKey).toArray();
    QSet<QString> inNames;
    QSet<QString> outNames;
    QSet<QString> instanceNames;
    for (CBlock *block : blocks)
        instanceNames.insert(block->getInstanceName());
    // The crossing links, each with the composite port that takes over its inner end. They are
    // copies, because they are needed after the grouped blocks have been removed.
    std::vector<std::pair<CLink, QString>> incoming;
    std::vector<std::pair<CLink, QString>> outgoing;
    // Parallel lists: the out-port at a position in outletKeys goes with the composite port name
    // at the same position in outletNames.
    QList<PortKey> outletKeys;
    QStringList outletNames;
    QHash<QString, QString> inValues;
    QHash<QString, QString> outValues;
    for (const CLink &link : links) {
        const bool fromInside = selected.contains(link.from);
        const bool toInside = selected.contains(link.to);
        // Every link coming in gets an inlet and a port of its own. Two links to in-ports both
        // called "in" make the ports "in" and "in2", fed through inlets "inlet_in" and
        // "inlet_in2". Links with both ends on the same side match neither branch and need no
        // interface block.
        if (toInside && !fromInside) {
            CBlock *to = diagram.block(link.to);
            const int index = to->getInPortIndex(link.in);
            const QString name = freeName(link.in, inNames);
            const QString inlet = freeName(QStringLiteral("inlet_") + name, instanceNames);
            const QJsonObject record = interfaceRecord(
                false, name, to->getInPortDataType(index), to->getInPortShowName(link.in), inlet);
            records.append(record);
            innerLinks.append(
                linkRecord(QUuid::fromString(record.value(QLatin1String("uuid")).toString()),
                    QStringLiteral("out"), link.to, link.in));
            inValues.insert(name, to->getInPortValue(index));
            incoming.emplace_back(link, name);
        } else if (fromInside && !toInside) {
            const PortKey key { link.from, link.out };
            // An out-port gets one outlet however many links leave it: linked to three blocks
            // outside, it makes one port on the composite and three entries in outgoing.
            int at = outletKeys.indexOf(key);
            if (at < 0) {
                CBlock *from = diagram.block(link.from);
                const int index = from->getOutPortIndex(link.out);
                const QString name = freeName(link.out, outNames);
                const QString outlet = freeName(QStringLiteral("outlet_") + name, instanceNames);
                const QJsonObject record = interfaceRecord(true, name,
                    from->getOutPortDataType(index), from->getOutPortShowName(link.out), outlet);
                records.append(record);
                innerLinks.append(linkRecord(link.from, link.out,
                    QUuid::fromString(record.value(QLatin1String("uuid")).toString()),
                    QStringLiteral("in")));
                outValues.insert(name, from->getOutPortValue(index));
                outletKeys.append(key);
                outletNames.append(name);
                at = outletKeys.size() - 1;
            }
            outgoing.emplace_back(link, outletNames.at(at));
        }
    }
    QJsonObject definition;
    definition.insert(blocksKey, records);
    definition.insert(linksKey, innerLinks);
    QJsonObject added;
    added.insert(type, definition);
    QString why;
    // types is still this method's own copy, so a refusal here has not touched the diagram.
    if (!types.add(added, registry, &why))
        return refuse(why);
    // The cast holds because a type held by the collection is always built as a CCompositeBlock.
    // The instance shares the definitions of the local types, which therefore outlive this method.
    auto *instance = static_cast<CCompositeBlock *>(types.newBlock(type, registry, &why));
    if (!instance)
        return refuse(why);
    // The ports start with the values the grouped blocks had, so the composite shows them before
    // its first execution.
    for (auto it = inValues.cbegin(); it != inValues.cend(); ++it)
        instance->setInPortValue(instance->getInPortIndex(it.key()), it.value());
    for (auto it = outValues.cbegin(); it != outValues.cend(); ++it)
        instance->setOutPortValue(instance->getOutPortIndex(it.key()), it.value());

    QString stem;
    // Makes an instance name from the type's letters, digits and underscores: "Low-Pass 2" gives
    // "lowpass2". A name that would be empty or start with a digit gets "group" in front, so
    // "3way" gives "group3way".
    for (const QChar c : type) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_'))
            stem.append(c.toLower());
    }
    if (stem.isEmpty() || stem.at(0).isDigit())
        stem.prepend(QLatin1String("group"));
    instance->setInstanceName(diagram.uniqueInstanceName(stem));
    double x = 0;
    double y = 0;
    // The composite takes the place of the first grouped block: for blocks at 2, 4 and 5 it goes
    // to 2. All the removed blocks lie at or after that index, so it is still right once they are
    // gone.
    int index = diagram.blocks().size();
    for (CBlock *block : blocks) {
        x += block->property("__position_x").toDouble();
        y += block->property("__position_y").toDouble();
        index = std::min(index, diagram.indexOf(block));
    }
    // The mean of the blocks' positions: (100, 0) and (300, 40) put the composite at (200, 20).
    instance->setProperty("__position_x", x / blocks.size());
    instance->setProperty("__position_y", y / blocks.size());

    CCompositeTypes::setTypes(diagram, types);
    for (const QUuid &uuid : std::as_const(selected))
        diagram.removeBlock(uuid);
    if (!diagram.addBlock(instance, type, index, &why))
        return refuse(why);
    const QUuid uuid = instance->getUuid();
    for (const auto &[link, port] : incoming)
        diagram.link({ link.from, link.out, uuid, port });
    for (const auto &[link, port] : outgoing)
        diagram.link({ uuid, port, link.to, link.in });
    return instance;
}

// Pastes the composite's contents into the diagram, works out the links that bypass its ports,
// removes it, and only then settles names and makes the links. An empty result with an error set
// means that the composite is still in place.
QList<CBlock *> CCompositeBlock::ungroup(
    CDiagram &diagram, const CBlockRegistry &registry, CCompositeBlock *composite, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QList<CBlock *>();
    };
    if (!composite || diagram.indexOf(composite) < 0)
        return refuse(QStringLiteral("the composite is not the diagram's"));
    CDiagram *inner = composite->d->inner;
    QList<CBlock *> contents;
    // The interface blocks by uuid. They are not pasted; they serve only to trace links across the
    // composite's edge.
    QHash<QUuid, CInterfaceBlock *> ports;
    for (CBlock *block : inner->blocks()) {
        if (auto *port = qobject_cast<CInterfaceBlock *>(block))
            ports.insert(block->getUuid(), port);
        else
            contents.append(block);
    }
    // Copied now, because the composite's links are no longer there to read once it has been
    // removed.
    const QList<CLink> outer = diagram.linksOf(composite->getUuid());
    const QList<CLink> innerLinks = inner->links();
    // Fresh uuids, given here rather than by the paste, which would number every name
    // afresh against the whole diagram; the names are sorted out below.
    QHash<QUuid, QUuid> renamed;
    QJsonObject fragment = CDiagramFile::fragment(*inner, contents);
    {
        QJsonArray records = fragment.value(blocksKey).toArray();
        for (int i = 0; i < records.size(); ++i) {
            QJsonObject record = records.at(i).toObject();
            const QUuid fresh = QUuid::createUuid();
            // Relies on the fragment listing its records in the order of contents; the map from
            // old to new uuids would be wrong otherwise.
            renamed.insert(contents.at(i)->getUuid(), fresh);
            record.insert(QLatin1String("uuid"), fresh.toString());
            records.replace(i, record);
        }
        QJsonArray links = fragment.value(linksKey).toArray();
        for (int i = 0; i < links.size(); ++i) {
            QJsonObject link = links.at(i).toObject();
            for (const QLatin1String end : { QLatin1String("from"), QLatin1String("to") })
                link.insert(
                    end, renamed.value(QUuid::fromString(link.value(end).toString())).toString());
            links.replace(i, link);
        }
        fragment.insert(blocksKey, records);
        fragment.insert(linksKey, links);
    }
    QList<CBlock *> placed;
    if (!contents.isEmpty()) {
        // The contents may include composites that only this composite's types define. Interface
        // blocks are not allowed, since these blocks now go into the open diagram.
        const CompositeScope::Guard guard(&composite->d->types, false);
        placed = CDiagramFile::insertFragment(
            fragment, diagram, registry, false, diagram.indexOf(composite), error);
        if (placed.isEmpty())
            return placed;
    }

    const QUuid self = composite->getUuid();
    std::vector<CLink> made;
    for (const CLink &link : outer) {
        if (link.to == self) {
            // Follows the link through the inlet of the same name to everything that it feeds
            // inside. If X feeds port "a" and its inlet feeds P and Q, two links result, from X to
            // P and from X to Q.
            for (const CLink &from : innerLinks) {
                CInterfaceBlock *inlet = ports.value(from.from);
                if (!inlet || inlet->isOutlet() || inlet->port() != link.in)
                    continue;
                CInterfaceBlock *outlet = ports.value(from.to);
                // When the inlet leads straight to an outlet there is no inner block between them,
                // so the source is joined to every outside target of that outlet's port.
                if (!outlet) {
                    made.push_back({ link.from, link.out, renamed.value(from.to), from.in });
                    continue;
                }
                for (const CLink &onward : outer) {
                    if (onward.from == self && onward.out == outlet->port())
                        made.push_back({ link.from, link.out, onward.to, onward.in });
                }
            }
        } else {
            for (const CLink &into : innerLinks) {
                CInterfaceBlock *outlet = ports.value(into.to);
                // An outlet fed directly by an inlet is skipped here, because the branch above has
                // already joined those ends; taking it again would make the same link twice.
                if (!outlet || !outlet->isOutlet() || outlet->port() != link.out
                    || ports.contains(into.from))
                    continue;
                made.push_back({ renamed.value(into.from), into.out, link.to, link.in });
            }
        }
    }
    // Read before the removal below, which destroys the composite and with it the blocks in
    // contents. Nothing of the composite may be used after that.
    QStringList names;
    for (CBlock *block : std::as_const(contents))
        names.append(block->getInstanceName());
    // The inner blocks go with the composite.
    diagram.removeBlock(self);
    // The blocks keep their inner names where no other block of the diagram has them.
    const QSet<CBlock *> ours(placed.begin(), placed.end());
    QSet<QString> taken;
    for (CBlock *block : diagram.blocks()) {
        if (!ours.contains(block))
            taken.insert(block->getInstanceName());
    }
    // Two passes, so that a new number never takes an inner name that could have stayed. With
    // "gain1" in the diagram and "gain1" and "gain2" inside, "gain2" is kept first, and the inner
    // "gain1" then becomes "gain3".
    QList<int> renumbered;
    for (int i = 0; i < names.size(); ++i) {
        if (taken.contains(names.at(i)))
            renumbered.append(i);
        else
            taken.insert(names.at(i));
    }
    for (int i : std::as_const(renumbered)) {
        QString stem = names.at(i);
        // Trailing digits are dropped before numbering, so "gain1" becomes another "gain" and not
        // "gain11". A name made of digits alone leaves nothing and falls back to "block".
        while (!stem.isEmpty() && stem.at(stem.size() - 1).isDigit())
            stem.chop(1);
        if (stem.isEmpty())
            stem = QStringLiteral("block");
        int number = 1;
        while (taken.contains(stem + QString::number(number)))
            ++number;
        taken.insert(stem + QString::number(number));
        // names, contents and placed run in parallel, so the same index stands for the same block
        // in each.
        placed.at(i)->setInstanceName(stem + QString::number(number));
    }
    QStringList refused;
    // Made after the composite's removal, so the new links do not meet the ones they replace.
    for (const CLink &link : made) {
        QString why;
        if (!diagram.link(link, &why))
            refused.append(why);
    }
    // A refused link does not undo the ungrouping: the placed blocks are returned and error lists
    // the reasons, one to a line. Callers must look at error even when the result is not empty.
    if (!refused.isEmpty() && error)
        *error = refused.join(QLatin1Char('\n'));
    return placed;
}
