// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// A composite type given a new definition, and the instances of a diagram made to follow
// it: the edit of a type's inside, applied to every block that shows it.

#include "CCompositeBlock.h"

#include "CBlockRegistry.h"
#include "CDiagram.h"
#include "CDiagramFile.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

const QLatin1String blocksKey("blocks");
const QLatin1String linksKey("links");
const QLatin1String parametersKey("parameters");
const QLatin1String typeKey("type");
const QLatin1String uuidKey("uuid");
const QLatin1String nameKey("name");
const QLatin1String propertiesKey("properties");
const QLatin1String inKey("in");
const QLatin1String outKey("out");

// The definitions a diagram sees: its own types first, then its registry's folders'.
struct Definitions {
    // Held by value, so that redefine() can add definitions here and hand them to the diagram with
    // setTypes() only once its checks have passed. The folders are held by reference, so the
    // registry has to outlive this struct.
    CCompositeTypes own;
    const CCompositeTypes &folders;

    bool contains(const QString &type) const
    {
        return own.contains(type) || folders.contains(type);
    }
    // A type in both places gets the diagram's own definition, so adding a folder type's name to
    // own overrides the folder's definition for that diagram.
    QJsonObject definition(const QString &type) const
    {
        return own.contains(type) ? own.definition(type) : folders.definition(type);
    }
    QStringList types() const
    {
        // A folder type that an own type overrides is skipped, so its name isn't listed twice.
        QStringList all = own.types();
        for (const QString &type : folders.types()) {
            if (!own.contains(type))
                all.append(type);
        }
        return all;
    }

    // The types whose definition places one of \a types, directly or deeper, with them.
    QSet<QString> placing(const QString &type) const
    {
        QSet<QString> found { type };
        const QStringList all = types();
        // Passes repeat until one adds nothing, since a type may be listed before the one it
        // places. If C places B, B places A, and the order is C, B, then placing(A) finds B in the
        // first pass, C in the second, and stops after the third. The set only grows, so the loop
        // ends even if definitions place each other.
        for (bool grew = true; grew;) {
            grew = false;
            for (const QString &candidate : all) {
                if (found.contains(candidate))
                    continue;
                const QJsonArray blocks = definition(candidate).value(blocksKey).toArray();
                for (const QJsonValue &block : blocks) {
                    if (found.contains(block.toObject().value(typeKey).toString())) {
                        found.insert(candidate);
                        grew = true;
                        break;
                    }
                }
            }
        }
        return found;
    }
};

// The ports and parameters an instance of a type has.
struct Interface {
    // Names only: a port or parameter that keeps its name counts as kept, whatever else the new
    // definition changes about it.
    QSet<QString> in;
    QSet<QString> out;
    QSet<QString> parameters;
};

// Takes a block already made from the definition, so the names are those an instance really has.
Interface interfaceOf(CCompositeBlock &block)
{
    Interface found;
    for (int i = 0; i < block.getInPortSize(); ++i)
        found.in.insert(block.getInPortName(i));
    for (int i = 0; i < block.getOutPortSize(); ++i)
        found.out.insert(block.getOutPortName(i));
    const QHash<QString, QString> parameters = block.parameters();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        found.parameters.insert(it.key());
    return found;
}

QString linkText(const QString &from, const QString &out, const QString &to, const QString &in)
{
    return QStringLiteral("%1.%2 -> %3.%4").arg(from, out, to, in);
}

// \a record, an instance of \a type, without the ports and the parameter values that the
// type's new interface lacks; each left out named in \a reports under \a where.
QJsonObject trimmed(QJsonObject record, const QString &type, const Interface &now,
    const QSet<QString> &dropped, const QString &where, QStringList *reports)
{
    for (const QLatin1String side : { inKey, outKey }) {
        // A record without a list for this side stays without one. Ports left out here add no
        // report; the links that used them are reported by the callers.
        if (!record.contains(side))
            continue;
        const QSet<QString> &kept = side == inKey ? now.in : now.out;
        QJsonArray ports;
        for (const QJsonValue &port : record.value(side).toArray()) {
            if (kept.contains(port.toObject().value(nameKey).toString()))
                ports.append(port);
        }
        record.insert(side, ports);
    }
    QJsonObject properties = record.value(propertiesKey).toObject();
    bool changed = false;
    // Only parameters that the old definition had and the new one lacks are removed. Any other
    // property the record holds stays as it is.
    for (const QString &parameter : dropped) {
        if (!properties.contains(parameter))
            continue;
        properties.remove(parameter);
        changed = true;
        if (reports) {
            reports->append(QStringLiteral("%1: the value of parameter \"%2\" is dropped: %3 "
                                           "has no such parameter")
                                .arg(where, parameter, type));
        }
    }
    // The properties object is a copy and has to be written back. It is left alone when nothing
    // was removed, so that an unaffected record still equals the one passed in, which redefine()
    // relies on when it compares definitions.
    if (changed) {
        if (properties.isEmpty())
            record.remove(propertiesKey);
        else
            record.insert(propertiesKey, properties);
    }
    return record;
}

// \a definition, of \a owner, with its instances of \a type trimmed to the interface
// \a now, and without the links and parameters that named what they lost.
QJsonObject followed(const QJsonObject &definition, const QString &owner, const QString &type,
    const Interface &now, const QSet<QString> &dropped, QStringList *reports)
{
    QJsonArray blocks = definition.value(blocksKey).toArray();
    // Links name a block by uuid and parameter targets name it by instance name, so both are kept.
    QHash<QString, QString> instances; // uuid to instance name
    for (int i = 0; i < blocks.size(); ++i) {
        const QJsonObject record = blocks.at(i).toObject();
        if (record.value(typeKey).toString() != type)
            continue;
        const QString name = record.value(QLatin1String("instanceName")).toString();
        instances.insert(record.value(uuidKey).toString(), name);
        blocks.replace(i,
            trimmed(record, type, now, dropped, QStringLiteral("%1/%2").arg(owner, name), reports));
    }
    // The owner places no instance of the type directly, so its definition comes back equal and
    // redefine() doesn't count it as changed.
    if (instances.isEmpty())
        return definition;
    // Covers the owner's other blocks too, as a report names both ends of a link.
    QHash<QString, QString> names;
    for (const QJsonValue &block : std::as_const(blocks)) {
        const QJsonObject record = block.toObject();
        names.insert(record.value(uuidKey).toString(),
            record.value(QLatin1String("instanceName")).toString());
    }
    QJsonArray links;
    for (const QJsonValue &value : definition.value(linksKey).toArray()) {
        const QJsonObject link = value.toObject();
        const QString from = link.value(QLatin1String("from")).toString();
        const QString to = link.value(QLatin1String("to")).toString();
        const QString out = link.value(outKey).toString();
        const QString in = link.value(inKey).toString();
        QString lost;
        // The out-port is tested first, so a link between two instances that lost both its ports
        // is reported once, for the out-port.
        if (instances.contains(from) && !now.out.contains(out))
            lost = QStringLiteral("out-port \"%1\"").arg(out);
        else if (instances.contains(to) && !now.in.contains(in))
            lost = QStringLiteral("in-port \"%1\"").arg(in);
        if (lost.isEmpty()) {
            links.append(link);
        } else if (reports) {
            reports->append(
                QStringLiteral("%1: the link %2 is dropped: %3 has no %4")
                    .arg(owner, linkText(names.value(from), out, names.value(to), in), type, lost));
        }
    }
    QJsonObject parameters = definition.value(parametersKey).toObject();
    for (auto it = parameters.begin(); it != parameters.end();) {
        const QString target = it.value().toString();
        // A target is an instance name, a dot and a parameter name: "pid1.gain" has its dot at 4
        // and splits into "pid1" and "gain". Splitting at the last dot lets the instance name hold
        // dots. A target with no dot gives -1, and one with nothing before the dot gives 0; both
        // are kept.
        const int dot = target.lastIndexOf(QLatin1Char('.'));
        const bool lost = dot > 0 && dropped.contains(target.mid(dot + 1))
            && std::find(instances.cbegin(), instances.cend(), target.left(dot))
                != instances.cend();
        if (!lost) {
            ++it;
            continue;
        }
        if (reports) {
            reports->append(
                QStringLiteral("%1: parameter \"%2\" is dropped: %3 has no parameter \"%4\"")
                    .arg(owner, it.key(), type, target.mid(dot + 1)));
        }
        // erase() returns the next entry, so the iterator is advanced only when an entry is kept.
        it = parameters.erase(it);
    }
    QJsonObject result = definition;
    result.insert(blocksKey, blocks);
    result.insert(linksKey, links);
    // Adding an empty object where there was none would make an unchanged definition look changed.
    if (definition.contains(parametersKey))
        result.insert(parametersKey, parameters);
    return result;
}

} // namespace

// Looks only at the blocks placed directly in the diagram. One whose type holds the given type
// deeper inside is found through placing().
QList<CCompositeBlock *> CCompositeBlock::followers(
    const CDiagram &diagram, const CBlockRegistry &registry, const QString &type)
{
    const Definitions definitions { CCompositeTypes::of(diagram), registry.compositeTypes() };
    const QSet<QString> types = definitions.placing(type);
    QList<CCompositeBlock *> found;
    for (CBlock *block : diagram.blocks()) {
        auto *composite = qobject_cast<CCompositeBlock *>(block);
        if (composite && types.contains(composite->typeName()))
            found.append(composite);
    }
    return found;
}

// Works in two halves. Up to setTypes() it changes only a copy of the types and makes trial
// blocks, so returning false leaves the diagram and the reports as they were. After that it
// doesn't return false: a block or link that can't be restored is named in the reports and the
// rest carries on.
bool CCompositeBlock::redefine(CDiagram &diagram, const CBlockRegistry &registry,
    const QString &type, const QJsonObject &definition, QString *error, QStringList *reports)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    Definitions next { CCompositeTypes::of(diagram), registry.compositeTypes() };
    if (!next.contains(type))
        return refuse(QStringLiteral("no composite type is named \"%1\"").arg(type));
    // Has to be read before add() puts the new definition under the same name, as the dropped
    // parameters are worked out from it.
    const QJsonObject before = next.definition(type);
    QString why;
    QJsonObject one;
    one.insert(type, definition);
    if (!next.own.add(one, registry, &why))
        return refuse(why);
    // The trial block shows that the definition can be built, and supplies the new interface.
    std::unique_ptr<CBlock> trial(next.own.newBlock(type, registry, &why));
    if (!trial)
        return refuse(why);
    const Interface now = interfaceOf(*static_cast<CCompositeBlock *>(trial.get()));
    // The old parameters minus the new: with "gain" and "limit" before and only "gain" now, this
    // holds "limit".
    QSet<QString> dropped;
    for (const QString &parameter : before.value(parametersKey).toObject().keys()) {
        if (!now.parameters.contains(parameter))
            dropped.insert(parameter);
    }

    // The types that place this one lose what named its lost ports, so that they load.
    QStringList found;
    // Gathered first and added in one call. A folder type that changes here becomes one of the
    // diagram's own types.
    QJsonObject changed;
    for (const QString &owner : next.types()) {
        if (owner == type)
            continue;
        const QJsonObject old = next.definition(owner);
        const QJsonObject made = followed(old, owner, type, now, dropped, &found);
        if (made != old)
            changed.insert(owner, made);
    }
    if (!changed.isEmpty() && !next.own.add(changed, registry, &why))
        return refuse(why);
    const QSet<QString> types = next.placing(type);
    // Each type that holds this one, directly or deeper, is made once on trial, so that a
    // definition that no longer builds is refused while the diagram is still untouched.
    for (const QString &owner : types) {
        if (owner == type)
            continue;
        trial.reset(next.own.newBlock(owner, registry, &why));
        if (!trial)
            return refuse(why);
    }

    // Every instance is made again from its record, as a file read anew makes it.
    QList<CCompositeBlock *> doomed;
    // Gathered before any change, because the loop below removes and inserts blocks in the list
    // walked here.
    for (CBlock *block : diagram.blocks()) {
        auto *composite = qobject_cast<CCompositeBlock *>(block);
        if (composite && types.contains(composite->typeName()))
            doomed.append(composite);
    }
    // Comes before any block is made again, as insertFragment() is given the diagram and the
    // registry but not these definitions.
    CCompositeTypes::setTypes(diagram, next.own);
    for (CCompositeBlock *block : std::as_const(doomed)) {
        // Whatever is needed of the old block is taken before removeBlock(); nothing after that
        // uses the old pointer. The links are read in each block's own turn: one between two such
        // blocks is restored with the first and read again with the second, and one dropped with
        // the first is not reported twice.
        const QUuid uuid = block->getUuid();
        const int index = diagram.indexOf(block);
        const QString name = block->getInstanceName();
        const QList<CLink> links = diagram.linksOf(uuid);
        QJsonObject record = CDiagramFile::fragment(diagram, { block })
                                 .value(blocksKey)
                                 .toArray()
                                 .first()
                                 .toObject();
        // Instances of types that merely hold this one keep their records whole.
        if (block->typeName() == type)
            record = trimmed(record, type, now, dropped, name, &found);
        QJsonObject fragment;
        fragment.insert(blocksKey, QJsonArray { record });
        diagram.removeBlock(uuid);
        // Put back at the old index, so the order of the blocks is kept. The links below still
        // name the old uuid, so the new block has to carry it.
        const QList<CBlock *> placed
            = CDiagramFile::insertFragment(fragment, diagram, registry, false, index, &why);
        // The block stays out of the diagram and its links are not tried; this one report stands
        // for them all.
        if (placed.isEmpty()) {
            found.append(QStringLiteral("%1: not made again: %2").arg(name, why));
            continue;
        }
        CBlock *made = placed.first();
        for (const CLink &link : links) {
            // Only this block's end is checked here. For a link from the block to itself that is
            // the out-port, and the in-port is left to link().
            const bool out = link.from == uuid;
            const QString port = out ? link.out : link.in;
            const bool kept = out ? made->isOutPort(port) : made->isInPort(port);
            // Either end may be missing from the diagram, in which case the report shows an empty
            // name.
            CBlock *from = diagram.block(link.from);
            CBlock *to = diagram.block(link.to);
            const QString text = linkText(from ? from->getInstanceName() : QString(), link.out,
                to ? to->getInstanceName() : QString(), link.in);
            if (!kept) {
                found.append(
                    QStringLiteral("%1: the link %2 is dropped: %3 has no %4 \"%5\"")
                        .arg(name, text, type,
                            out ? QLatin1String("out-port") : QLatin1String("in-port"), port));
            } else if (!diagram.link(link, &why)) {
                found.append(QStringLiteral("%1: the link %2 is dropped: %3").arg(name, text, why));
            }
        }
    }
    if (reports)
        reports->append(found);
    return true;
}
