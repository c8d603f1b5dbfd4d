// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagramFile.h"

#include "CBlockRegistry.h"
#include "CCompositeBlock.h"
#include "CDiagram.h"
#include "CPlaceholderBlock.h"
#include "CProbeRecorder.h"
#include "compositescope_p.h"
#include "diagramfileformat_p.h"
#include "diagramfilereader_p.h"
#include "diagramfilescan_p.h"
#include "diagramfilevalues_p.h"
#include "diagramfilewriter_p.h"

#include <CBlock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaProperty>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The pieces: diagramfileformat (what the files of a format share), diagramfilewriter
// (the JSON text), diagramfilevalues (property values), diagramfilereader (records
// checked and built aside) and diagramfilescan (repeated keys, places in the text).
// Here: the records a diagram makes, and the public class.

using namespace DiagramFilePrivate;

namespace {

// Larger files are refused before they are read: they would not fit in a QByteArray,
// and no diagram a person draws comes near.
const qint64 maxFileSize = qint64(256) << 20;

// Records of blocks and links.

QJsonValue positionValue(const QVariant &value)
{
    bool isNumber = false;
    const double d = value.toDouble(&isNumber);
    return isNumber && std::isfinite(d) ? QJsonValue(d) : QJsonValue(0);
}

// For messages: a block without an instance name is shown by its UUID, so that a warning or error
// still points at one block.
QString nameOf(CBlock *block)
{
    const QString name = block->getInstanceName();
    return quoted(name.isEmpty() ? block->getUuid().toString() : name);
}

// The properties a file holds; those with no form in it are named in \a unsaved.
QJsonObject propertiesOf(CBlock *block, QStringList *unsaved)
{
    // Built in two passes, first over the properties the block's class declares, then over the
    // dynamic ones set on this object. A value whose encoding comes back undefined is not inserted
    // but reported through leftOut, which does nothing when the caller passed no list.
    QJsonObject properties;
    auto leftOut = [&](const QString &name, const char *type) {
        if (unsaved) {
            unsaved->append(QStringLiteral("block %1: property %2 (%3) has no form in the "
                                           "file; not saved")
                                .arg(nameOf(block), quoted(name), QLatin1String(type)));
        }
    };
    const QMetaObject *meta = block->metaObject();
    // Counting from CBlock's own property count skips what QObject and CBlock declare and leaves
    // what the derived classes add. What a file needs of the base class is written by recordOf
    // under keys of its own.
    for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // A property that cannot be written could not be set again on loading, and one marked as
        // not stored asks to be left out. Neither counts as unsaved, so neither gives a warning.
        if (!property.isStored() || !property.isWritable())
            continue;
        const QJsonValue value = encodeDeclared(property.read(block), property);
        if (!value.isUndefined())
            properties.insert(QString::fromLatin1(property.name()), value);
        else
            leftOut(QString::fromLatin1(property.name()), property.typeName());
    }
    const QList<QByteArray> names = block->dynamicPropertyNames();
    // A leading underscore marks the host's own bookkeeping, such as "__position_x" and
    // "__module_id", which recordOf writes as "x" and "moduleId". Skipping it here keeps such
    // values from being stored twice.
    for (const QByteArray &name : names) {
        // The reader takes no empty name back.
        if (name.isEmpty() || name.startsWith('_'))
            continue;
        const QVariant variant = block->property(name.constData());
        const QJsonValue value = encodeDynamic(variant);
        if (!value.isUndefined())
            properties.insert(QString::fromUtf8(name), value);
        else
            leftOut(QString::fromUtf8(name), variant.typeName());
    }
    return properties;
}

// One record for each port, in the block's port order. The array index matters, since the
// show-name getters are asked by that index and not by the port.
QJsonArray portsOf(CBlock *block, bool out, const QJsonObject &kept)
{
    QJsonArray ports;
    const QList<CPort> list = out ? block->getOutPorts() : block->getInPorts();
    for (int i = 0; i < list.size(); ++i) {
        const CPort &port = list.at(i);
        QJsonObject record;
        record.insert(QLatin1String("name"), port.name());
        const EPortDataType type = port.dataType();
        // Types within the range from PortDataInt to PortDataEvent go out by name. One outside it
        // is written as its number, so that its value is not lost for want of a name.
        if (type >= PortDataInt && type <= PortDataEvent)
            record.insert(QLatin1String("type"), port.dataTypeName());
        else
            record.insert(QLatin1String("type"), int(type));
        record.insert(QLatin1String("showName"),
            out ? block->getOutPortShowName(i) : block->getInPortShowName(i));
        const QString value = port.value();
        // A value that is just the one character U+0000 is left out of the record. An empty text
        // differs from it and is written.
        if (value != QString(QChar(0)))
            record.insert(QLatin1String("value"), value);
        if (port.status() != DataStatusNone)
            record.insert(QLatin1String("status"), int(port.status()));
        // The kept keys of a block's ports lie in one object keyed by port UUID, shared by
        // in-ports and out-ports. For a block with none, the lookup is skipped for each port.
        if (!kept.isEmpty())
            addKeptKeys(record, kept.value(port.uuid()).toObject());
        ports.append(record);
    }
    return ports;
}

// A placeholder and an ordinary block take different ways: the first hands back a record it holds
// itself, the second has one put together from its getters, properties and ports. Both take their
// node from the diagram. With unsaved null, as fragment calls it, properties without a form are
// dropped without a message.
QJsonObject recordOf(const CDiagram &diagram, CBlock *block, QStringList *unsaved = nullptr)
{
    // The default node is no key, so that a diagram on one node saves as it did before
    // diagrams had nodes.
    const QString node = diagram.node(block);
    const bool ownNode = node != CDiagram::defaultNode();
    if (diagram.isPlaceholder(block)) {
        // The placeholder's record may still hold the node it was read with, so the key is set or
        // removed to match what the diagram says now. Without the removal, a block moved back to
        // the default node would return to its old node on the next load.
        QJsonObject record = static_cast<CPlaceholderBlock *>(block)->currentRecord();
        if (ownNode)
            record.insert(QLatin1String("node"), node);
        else
            record.remove(QLatin1String("node"));
        return record;
    }
    QJsonObject record;
    record.insert(QLatin1String("type"), diagram.blockType(block));
    record.insert(QLatin1String("uuid"), block->getUuid().toString());
    record.insert(QLatin1String("instanceName"), block->getInstanceName());
    record.insert(QLatin1String("showName"), block->getCustomShowName());
    if (ownNode)
        record.insert(QLatin1String("node"), node);
    // The position is held in dynamic properties of the block and not behind getters.
    // positionValue turns a missing one into 0.
    record.insert(QLatin1String("x"), positionValue(block->property("__position_x")));
    record.insert(QLatin1String("y"), positionValue(block->property("__position_y")));
    record.insert(QLatin1String("iconWidth"), floatingValue(block->getIconWidth()));
    record.insert(QLatin1String("iconHeight"), floatingValue(block->getIconHeight()));
    record.insert(QLatin1String("portSpace"), block->getPortSpace());
    record.insert(QLatin1String("blockIndex"), block->getBlockIndex());
    record.insert(QLatin1String("moduleId"), block->property("__module_id").toString());
    record.insert(QLatin1String("portShowNames"), block->getPortShowNameFunctionEnable());
    record.insert(QLatin1String("properties"), propertiesOf(block, unsaved));
    // Fetched once and used for both port lists, since the object covers the ports of both
    // directions.
    const QJsonObject keptPortKeys = keptKeys(block, keptPortKeysName);
    record.insert(QLatin1String("in"), portsOf(block, false, keptPortKeys));
    record.insert(QLatin1String("out"), portsOf(block, true, keptPortKeys));
    // The block's own kept keys come last, when the record already holds the keys written above.
    addKeptKeys(record, keptKeys(block, keptKeysName));
    return record;
}

// The ends are named by block UUID and port name, not by index, so a link record stays valid when
// blocks are reordered. Kept keys are found through linkKey, which is made from the link itself.
QJsonObject recordOf(const CLink &link, const QVariantHash &kept)
{
    QJsonObject record;
    record.insert(QLatin1String("from"), link.from.toString());
    record.insert(QLatin1String("out"), link.out);
    record.insert(QLatin1String("to"), link.to.toString());
    record.insert(QLatin1String("in"), link.in);
    if (!kept.isEmpty())
        addKeptKeys(record, kept.value(linkKey(link)).value<QJsonObject>());
    return record;
}

// The links among the blocks that \a keep accepts, ordered by the block they drive and
// then by the in-port's position, which no two links share: the order in which they were
// made does not show.
template <typename Keep> QList<CLink> canonicalLinks(const CDiagram &diagram, Keep keep)
{
    // Both the sort and the keep test work on a block's index in diagram.blocks(), so a map from
    // UUID to index is made first. That saves a search through the blocks for each end of each
    // link.
    const QList<CBlock *> blocks = diagram.blocks();
    QHash<QUuid, int> position;
    position.reserve(blocks.size());
    for (int i = 0; i < blocks.size(); ++i)
        position.insert(blocks.at(i)->getUuid(), i);
    struct Keyed {
        int block;
        int port;
        CLink link;
    };
    std::vector<Keyed> keyed;
    const QList<CLink> links = diagram.links();
    keyed.reserve(size_t(links.size()));
    for (const CLink &link : links) {
        const int to = position.value(link.to, -1);
        const int from = position.value(link.from, -1);
        // An end that is not among the diagram's blocks has position -1 and drops the link. This
        // test has to stand before the calls of keep, which expect a valid index.
        if (to < 0 || from < 0 || !keep(from) || !keep(to))
            continue;
        keyed.push_back({ to, blocks.at(to)->getInPortIndex(link.in), link });
    }
    // Links into block 2 port 0, block 0 port 1 and block 0 port 0 come out as (0,0), (0,1),
    // (2,0). The same diagram therefore gives the same text, whatever order the user linked it in.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.block != b.block)
            return a.block < b.block;
        if (a.port != b.port)
            return a.port < b.port;
        // Reached when both in-port lookups gave the same index, as they can for ports the block
        // no longer has. Comparing the names keeps the order settled even then, since std::sort
        // does not preserve the order of equal entries.
        return a.link.in < b.link.in;
    });
    QList<CLink> sorted;
    sorted.reserve(int(keyed.size()));
    for (const Keyed &entry : keyed)
        sorted.append(entry.link);
    return sorted;
}

// The reader's checks of a link that a diagram can fail after the link was made: a block
// may remove a port, or change a port's data type, while it runs.
bool linksReadBack(const CDiagram &diagram, const QList<CLink> &links, QString *error)
{
    // Both blocks are used without a null check, so the links must come from canonicalLinks, which
    // drops a link with an end outside the diagram. The check stops at the first link that fails
    // and describes that one.
    for (const CLink &link : links) {
        CBlock *source = diagram.block(link.from);
        CBlock *target = diagram.block(link.to);
        const int out = source->getOutPortIndex(link.out);
        const int in = target->getInPortIndex(link.in);
        // When both ports are gone, the message names the out-port. Once that is mended, a further
        // save would report the in-port.
        if (out < 0 || in < 0) {
            *error = QStringLiteral("block %1 has no %2 %3 for its link")
                         .arg(out < 0 ? nameOf(source) : nameOf(target),
                             QLatin1String(out < 0 ? "out-port" : "in-port"),
                             quoted(out < 0 ? link.out : link.in));
            return false;
        }
        const EPortDataType outType = source->getOutPortDataType(out);
        const EPortDataType inType = target->getInPortDataType(in);
        // The types are asked of the ports as they are now, by the same rule the class offers for
        // making links. The nameless ports in the message exist just to turn a type into its name.
        if (!CDiagram::typesFit(outType, inType)) {
            *error = QStringLiteral("out-port %1 of block %2 carries %3 now, which in-port %4 of "
                                    "block %5, a port of %6, does not take; unlink them first")
                         .arg(quoted(link.out), nameOf(source),
                             CPort(nullptr, QString(), outType).dataTypeName(), quoted(link.in),
                             nameOf(target), CPort(nullptr, QString(), inType).dataTypeName());
            return false;
        }
    }
    return true;
}

// Gives the file of \a fd the owner and group of \a old where the process may (root saving
// another user's file), or the group alone (a group the user is in); where it may not, the
// file keeps the process's, as any new file. Returns whether one of them was given.
bool keepOwner(int fd, const struct stat &old)
{
    // The second call runs only if the first fails. An owner of -1 tells fchown to leave the owner
    // alone, so a user without the right to give files away can still keep a shared group.
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
}

// A number in a message, as the file has it.
QString shortest(double d)
{
    // Gives the fewest digits that read back as the same double, so 0.1 shows as "0.1" and
    // 1.0000001 is not rounded to "1", as the default six digits would have it.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString fileLabel(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

// The settings that differ from a new diagram's: none for a diagram on one node.
QJsonObject distributionRecord(const CDistribution &distribution)
{
    // Compared against a freshly made CDistribution, so the defaults are written down in one
    // place. An empty result makes write leave the key out, and readDistribution takes a missing
    // key as these same defaults.
    const CDistribution defaults;
    QJsonObject record;
    if (distribution.mode != defaults.mode)
        record.insert(QLatin1String("mode"), CDistribution::modeName(distribution.mode));
    if (distribution.name != defaults.name)
        record.insert(QLatin1String("name"), distribution.name);
    if (distribution.staleAfter != defaults.staleAfter)
        record.insert(QLatin1String("staleAfter"), distribution.staleAfter);
    return record;
}

// Reads the key "distribution" of the top level into \a distribution; false, with
// \a error, when it is no such record.
bool readDistribution(const QJsonValue &value, CDistribution *distribution, QString *error)
{
    // The place is appended to "distribution", so ".mode" gives "distribution.mode: ..." and an
    // empty place speaks of the whole record. The lambda returns false so that a caller can refuse
    // in one statement.
    auto refuse = [error](const QString &place, const QString &why) {
        *error = QLatin1String("distribution") + place + QLatin1String(": ") + why;
        return false;
    };
    // A missing key is no error: the caller's record keeps the defaults it was made with. The same
    // holds for each of the three keys below.
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return refuse(QString(), QStringLiteral("an object is needed, not %1").arg(kindOf(value)));
    const QJsonObject record = value.toObject();
    for (auto it = record.begin(); it != record.end(); ++it) {
        // Unknown keys are refused here, whereas at the top level and in the scope they are kept
        // with a warning. A new setting must therefore be added to distributionKeys, or files that
        // hold it will not load.
        if (!isKnown(distributionKeys, it.key())) {
            return refuse(QLatin1Char('.') + it.key(),
                QStringLiteral("not a key of the distribution; it holds mode, name and "
                               "staleAfter"));
        }
    }
    const QJsonValue mode = record.value(QLatin1String("mode"));
    // modeFromName stores the mode directly in the result. A refusal further down can leave the
    // record partly filled, so callers should pass one they can throw away, as fromJson does.
    if (!mode.isUndefined()
        && (!mode.isString() || !CDistribution::modeFromName(mode.toString(), &distribution->mode)))
        return refuse(QStringLiteral(".mode"),
            QStringLiteral("the mode is \"lockstep\" or \"free-running\", not %1")
                .arg(mode.isString() ? quoted(mode.toString()) : kindOf(mode)));
    const QJsonValue name = record.value(QLatin1String("name"));
    if (!name.isUndefined()) {
        if (!name.isString())
            return refuse(QStringLiteral(".name"),
                QStringLiteral("a text is needed, not %1").arg(kindOf(name)));
        distribution->name = name.toString();
    }
    const QJsonValue stale = record.value(QLatin1String("staleAfter"));
    if (!stale.isUndefined()) {
        const double periods = stale.toDouble(0.5);
        // 3 is accepted, while 2.5, 0 and anything above the maximum are refused. The upper bound
        // is tested on the double, before the cast to int below, so the cast cannot overflow.
        if (!stale.isDouble() || !isWhole(periods) || periods < 1
            || periods > CDistribution::maxStaleAfter)
            return refuse(QStringLiteral(".staleAfter"),
                QStringLiteral("an input goes stale after a whole number of 1 to %1 periods, "
                               "not %2")
                    .arg(CDistribution::maxStaleAfter)
                    .arg(stale.isDouble() ? shortest(periods) : kindOf(stale)));
        distribution->staleAfter = int(periods);
    }
    return true;
}

// The diagram as file contents; with \a error, none when the reader would refuse them.
QByteArray write(const CDiagram &diagram, QString *error, QStringList *unsaved)
{
    // Every block index is accepted, so the file gets each link whose two ends are in the diagram.
    const QList<CLink> links = canonicalLinks(diagram, [](int) { return true; });
    // The checks depend on error being given: a caller that passes null gets the text even where
    // the reader would refuse it. They come before any text is built, so an empty result stands
    // for a refusal and nothing else.
    if (error && !linksReadBack(diagram, links, error))
        return QByteArray();
    // JSON numbers are read and written here as doubles, which hold whole numbers exactly up to
    // 2^53. A count of 2^53 + 1 would become 2^53 without notice, so it is refused.
    if (error && diagram.tickCount() > qint64(exactLimit)) {
        *error = QStringLiteral("the tick count %1 is beyond the 2^53 a file holds exactly")
                     .arg(diagram.tickCount());
        return QByteArray();
    }
    JsonWriter writer;
    const QList<CBlock *> blocks = diagram.blocks();
    // Just a guess at the final size, to avoid growing the buffer again and again; ten blocks
    // reserve 10024 bytes. A longer text still fits, as append enlarges the buffer.
    writer.out.reserve(1024 + blocks.size() * 900);
    writer.out.append("{\n  \"format\": \"");
    writer.out.append(formatName);
    writer.out.append("\",\n  \"version\": ");
    writer.out.append(QByteArray::number(CDiagramFile::version));
    // The clock only where it differs from a new diagram's: a file of a diagram that never
    // ran stays as it was before the format held a clock.
    const CDiagramClock clock;
    if (diagram.period() != clock.period) {
        writer.out.append(",\n  \"period\": ");
        writer.number(diagram.period());
    }
    if (diagram.tickCount() != clock.tickCount) {
        writer.out.append(",\n  \"tickCount\": ");
        writer.number(double(diagram.tickCount()));
    }
    const QJsonObject distribution = distributionRecord(diagram.distribution());
    if (!distribution.isEmpty()) {
        writer.out.append(",\n  \"distribution\": ");
        writer.inlineObject(distribution, distributionKeys);
    }
    writer.out.append(",\n  \"blocks\": [");
    for (int i = 0; i < blocks.size(); ++i) {
        // The separator goes before each entry and not after it, so the last one has no trailing
        // comma, which JSON forbids. The closing text below likewise depends on whether there were
        // entries: an empty list stays "[]" on one line.
        writer.out.append(i > 0 ? ",\n" : "\n");
        writer.block(recordOf(diagram, blocks.at(i), unsaved));
    }
    writer.out.append(blocks.isEmpty() ? "],\n  \"links\": [" : "\n  ],\n  \"links\": [");
    // Fetched once for the whole list; recordOf then picks each link's keys out of it.
    const QVariantHash keptLinks = keptLinkKeys(diagram);
    for (int i = 0; i < links.size(); ++i) {
        writer.out.append(i > 0 ? ",\n    " : "\n    ");
        writer.inlineObject(recordOf(links.at(i), keptLinks), linkKeys);
    }
    writer.out.append(links.isEmpty() ? "]" : "\n  ]");
    writer.scope(keptKeys(&diagram, scopeName));
    // Among these is "types", which fromJson keeps unread by the diagram proper, so the composite
    // types travel back into the file by this way.
    const QJsonObject kept = keptKeys(&diagram, keptKeysName);
    writer.topLevel(kept);
    writer.out.append("\n}\n");
    return writer.out;
}

// The top level's "scope": checked, its unknown keys named in \a found. False, with
// \a error, for a value of the wrong kind, a path that names no port, or a path repeated.
bool readScope(const QJsonValue &value, QJsonObject *scope, QStringList *found, QString *error)
{
    // The result is assigned before the keys inside it are checked, so after a refusal it may hold
    // a bad scope. fromJson passes a local object and drops it in that case.
    if (!value.isObject()) {
        *error = QStringLiteral("scope: an object is needed, not %1").arg(kindOf(value));
        return false;
    }
    *scope = value.toObject();
    const QJsonValue probes = scope->value(QLatin1String("probes"));
    if (!probes.isUndefined()) {
        if (!probes.isArray()) {
            *error = QStringLiteral("scope.probes: a list of port paths is needed, not %1")
                         .arg(kindOf(probes));
            return false;
        }
        const QJsonArray paths = probes.toArray();
        for (int i = 0; i < paths.size(); ++i) {
            const QString place = QStringLiteral("scope.probes[%1]").arg(i);
            if (!paths.at(i).isString()) {
                *error = place
                    + QStringLiteral(": a port path is a text, not %1").arg(kindOf(paths.at(i)));
                return false;
            }
            CProbePath path;
            QString why;
            // The parsed path itself is dropped: parsing serves to refuse a malformed text here,
            // with its place in the list. Whether the diagram has such a port is not looked up.
            if (!CProbePath::parse(paths.at(i).toString(), &path, &why)) {
                *error = place + QLatin1String(": ") + why;
                return false;
            }
            // Each path is compared with those before it, so the message can name both places: the
            // same path at 0 and 2 is refused as scope.probes[2], with a pointer to
            // scope.probes[0].
            for (int k = 0; k < i; ++k) {
                if (paths.at(k) == paths.at(i)) {
                    *error = place
                        + QStringLiteral(": scope.probes[%1] names the port already").arg(k);
                    return false;
                }
            }
        }
    }
    const QJsonValue span = scope->value(QLatin1String("span"));
    if (!span.isUndefined()) {
        const double seconds = span.toDouble(-1);
        // 0 is accepted and means the same as no span, since CDiagramFile::scope reads a missing
        // key as 0 too.
        if (!span.isDouble() || !std::isfinite(seconds) || seconds < 0) {
            *error = QStringLiteral("scope.span: a span is a finite number of seconds from 0 on, "
                                    "not %1")
                         .arg(span.isDouble() ? shortest(seconds) : kindOf(span));
            return false;
        }
    }
    for (auto it = scope->begin(); it != scope->end(); ++it) {
        // The key is reported but stays in the object, so it is stored with the diagram and handed
        // to the writer on the next save.
        if (!isKnown(scopeKeys, it.key()))
            found->append(QLatin1String("scope.") + it.key()
                + QLatin1String(": not a key of a scope; kept as it was read"));
    }
    return true;
}

} // namespace

// With nowhere to put an error, write skips its checks, so this form yields text even for a
// diagram that would not load again. Use the form with an error for anything that must be read
// back.
QByteArray CDiagramFile::toJson(const CDiagram &diagram)
{
    return write(diagram, nullptr, nullptr);
}

// The local text is passed down even when the caller wants no error, since it is what turns the
// checks in write on. Empty data means refusal; even a diagram without blocks gives a few lines of
// text.
QByteArray CDiagramFile::toJson(const CDiagram &diagram, QString *error, QStringList *warnings)
{
    QString why;
    const QByteArray data = write(diagram, &why, warnings);
    if (data.isEmpty() && error)
        *error = why;
    return data;
}

// Works in two stages: the text is checked and the blocks and links are built aside, then the
// diagram is cleared and filled. A refusal in the first stage leaves the diagram as it was, so new
// checks belong before the clear. Warnings are handed over at the very end, when the load has
// succeeded.
bool CDiagramFile::fromJson(const QByteArray &data, CDiagram &diagram,
    const CBlockRegistry &registry, QString *error, QStringList *warnings)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // JSON has no raw U+0000, and Qt 5's reader loses memory on a key that begins with one.
    const int nul = int(data.indexOf('\0'));
    if (nul >= 0)
        return refuse(lineAndColumn(data, nul)
            + QLatin1String(": not JSON (a raw U+0000; a text writes it as \\u0000)"));
    // QJsonObject holds one value for a key, so after parsing a repeated key could no longer be
    // seen. It has to be looked for in the bytes, at a point where the text is not yet known to be
    // valid JSON.
    const int repeated = repeatedKey(data);
    if (repeated >= 0)
        return refuse(
            lineAndColumn(data, repeated) + QLatin1String(": a key is repeated in its object"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return refuse(lineAndColumn(data, parseError.offset) + QLatin1String(": not JSON (")
            + parseError.errorString() + QLatin1Char(')'));
    }
    // QJsonDocument holds either an object or an array, which is why the message can speak of a
    // list without asking.
    if (!document.isObject())
        return refuse(QStringLiteral("the top level: a diagram is an object, not a list"));
    const QJsonObject top = document.object();
    const QJsonValue format = top.value(QLatin1String("format"));
    if (format.isUndefined())
        return refuse(QStringLiteral("format: missing; not a blockmodel diagram"));
    if (format.toString() != QLatin1String(formatName)) {
        return refuse(QStringLiteral("format: %1 is not a blockmodel diagram")
                          .arg(format.isString() ? quoted(format.toString()) : kindOf(format)));
    }
    const QJsonValue versionValue = top.value(QLatin1String("version"));
    if (versionValue.isUndefined())
        return refuse(QStringLiteral("version: missing"));
    const double number = versionValue.toDouble(0);
    if (!versionValue.isDouble() || !isWhole(number) || number < 1)
        return refuse(
            QStringLiteral("version: a format version is a whole number from 1 on, not %1")
                .arg(versionValue.isDouble() ? QString::number(number) : kindOf(versionValue)));
    // Compared as a double, so a huge number needs no cast that could overflow. The 'f' format
    // prints 1000000 in full, where the default would give 1e+06.
    if (number > version) {
        return refuse(QStringLiteral("version: version %1 is newer than this host reads")
                          .arg(QString::number(number, 'f', 0)));
    }
    // Just the presence is checked; what kind of value it is and what it holds is left to
    // readBlocks.
    if (!top.contains(QLatin1String("blocks")))
        return refuse(QStringLiteral("blocks: missing"));
    // The clock, so that a saved run goes on with its time; absent, a new diagram's.
    const CDiagramClock clock;
    double period = clock.period;
    const QJsonValue periodValue = top.value(QLatin1String("period"));
    if (!periodValue.isUndefined()) {
        period = periodValue.toDouble(-1);
        // A value that is no number reads as -1, and isDouble then picks the message that names
        // its kind. A period of 0 is refused, since time would not advance from tick to tick.
        if (!periodValue.isDouble() || !std::isfinite(period) || period <= 0)
            return refuse(
                QStringLiteral("period: a period is a finite number of seconds above 0, not %1")
                    .arg(periodValue.isDouble() ? shortest(period) : kindOf(periodValue)));
    }
    double ticks = double(clock.tickCount);
    const QJsonValue ticksValue = top.value(QLatin1String("tickCount"));
    if (!ticksValue.isUndefined()) {
        ticks = ticksValue.toDouble(-1);
        // The limits make the later cast to qint64 exact, and they match what write agrees to put
        // in a file.
        if (!ticksValue.isDouble() || !isWhole(ticks) || ticks < 0 || ticks > exactLimit)
            return refuse(
                QStringLiteral("tickCount: a tick count is a whole number from 0 to 2^53, not %1")
                    .arg(ticksValue.isDouble() ? shortest(ticks) : kindOf(ticksValue)));
    }

    CDistribution distribution;
    QString distributionError;
    if (!readDistribution(
            top.value(QLatin1String("distribution")), &distribution, &distributionError))
        return refuse(distributionError);

    CCompositeTypes types;
    if (top.contains(QLatin1String("types"))) {
        const QJsonValue value = top.value(QLatin1String("types"));
        if (!value.isObject())
            return refuse(QStringLiteral("types: an object of composite types is needed, not %1")
                              .arg(kindOf(value)));
        QString why;
        // The types come before the blocks, because a block in the list may be an instance of one
        // of them.
        if (!types.add(value.toObject(), registry, &why))
            return refuse(why);
    }
    // From here to the return, these types are the active ones while blocks are made. The guard is
    // given the address of types, so types must be declared first: locals are destroyed in reverse
    // order, and the guard goes before what it points to.
    const CompositeScope::Guard scope(&types, false);

    QStringList found;
    QJsonObject probeScope;
    if (top.contains(QLatin1String("scope"))) {
        QString why;
        if (!readScope(top.value(QLatin1String("scope")), &probeScope, &found, &why))
            return refuse(why);
    }

    Reader reader(registry, warnings ? &found : nullptr);
    // Blocks are read before links, as a link is checked against the blocks at its ends. No
    // diagram is passed along, because the blocks it has now make way for these.
    if (!reader.readBlocks(
            top.value(QLatin1String("blocks")), root(QLatin1String("blocks")), nullptr)
        || !reader.readLinks(top.value(QLatin1String("links")), root(QLatin1String("links"))))
        return refuse(reader.error);
    QJsonObject kept;
    for (auto it = top.begin(); it != top.end(); ++it) {
        const QString key = it.key();
        if (!isKnown(topKeys, key)) {
            // The composite types are kept as read and handed to the blocks that use them.
            if (key != QLatin1String("types"))
                found.append(key + QLatin1String(": not a key of a diagram; kept as it was read"));
            kept.insert(key, it.value());
        }
    }

    // The point of no return: up to here nothing has touched the diagram.
    if (!diagram.blocks().isEmpty())
        diagram.clear();
    for (Staged &staged : reader.blocks) {
        QString reason;
        // Until now the staged entry owned the block, so a refusal freed it. release gives that up
        // and leaves a plain pointer to hand to the diagram.
        CBlock *block = staged.block.release();
        if (!diagram.addBlock(block, staged.type, -1, &reason))
            return refuse(QStringLiteral("blocks: ") + reason);
        diagram.setNode(block, staged.node);
    }
    // linkOrder holds indices into reader.links, and the links are made in that order rather than
    // as listed. The message uses the index itself, so it still names the link's own entry. All
    // blocks are in place by now, which a link needs.
    for (int k : reader.linkOrder) {
        QString reason;
        if (!diagram.link(reader.links[size_t(k)], &reason))
            return refuse(QStringLiteral("links[%1]: %2").arg(k).arg(reason));
    }
    // Stored on the diagram itself, from where write fetches them under the same two names.
    keepKeys(&diagram, keptKeysName, kept);
    keepKeys(&diagram, scopeName, probeScope);
    diagram.setPeriod(period);
    diagram.setTickCount(qint64(ticks));
    diagram.setDistribution(distribution);
    reader.keepLinkKeys(diagram, true);
    if (warnings)
        warnings->append(found);
    return true;
}

// Reads the bytes within the size limit and leaves their meaning to fromJson. Each error and
// warning gets the file name in front, since fromJson knows nothing of files.
bool CDiagramFile::load(const QString &fileName, CDiagram &diagram, const CBlockRegistry &registry,
    QString *error, QStringList *warnings)
{
    const QString label = fileLabel(fileName);
    auto refuse = [&](const QString &why) {
        if (error)
            *error = label + QLatin1String(": ") + why;
        return false;
    };
    QFile file(fileName);
    // Asked before opening, so that a folder gets a plain message instead of the system's error
    // text.
    if (QFileInfo(fileName).isDir())
        return refuse(QStringLiteral("is a folder, not a diagram file"));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // Turns away a large regular file before any memory is taken. A pipe reports size 0 and
    // passes, so the limit is tested again once the bytes are read.
    if (file.size() > maxFileSize)
        return refuse(
            QStringLiteral("is larger than %1 MiB; no diagram is").arg(maxFileSize >> 20));
    // What the file holds, and no more: room for its size and one byte, to see its end in
    // one read; a file that tells no size (a pipe, a device) or grows is read by doubling.
    // Reading stops one byte beyond the limit.
    const qint64 size = file.size();
    QByteArray data;
    // For a file of 1000 bytes the buffer has 1001: the first read leaves one byte free, and the
    // next returns 0 without the buffer having to grow. The largest size asked for is 256 MiB plus
    // one byte, which fits in an int.
    data.resize(int(size > 0 ? size + 1 : qMin<qint64>(64 * 1024, maxFileSize + 1)));
    qint64 used = 0;
    for (;;) {
        // A full buffer means the end was not yet seen. From 64 KiB it grows to 128 KiB, 256 KiB
        // and so on, capped at one byte over the limit; filling that extra byte proves the file
        // too large and ends the loop.
        if (used == data.size()) {
            if (used > maxFileSize)
                break;
            data.resize(int(qMin<qint64>(used * 2, maxFileSize + 1)));
        }
        // data.data() is fetched anew on each pass, because a resize may have moved the buffer.
        const qint64 got = file.read(data.data() + used, data.size() - used);
        if (got < 0)
            return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
        if (got == 0)
            break;
        used += got;
    }
    // Cuts off the unused tail. Its bytes were never filled in, and the parser must not see them.
    data.resize(int(used));
    if (data.size() > maxFileSize)
        return refuse(
            QStringLiteral("is larger than %1 MiB; no diagram is").arg(maxFileSize >> 20));
    QStringList found;
    QString why;
    // The warnings go to a local list first, so that each can be given the file name before the
    // caller sees it, and none are passed on when the load is refused.
    if (!fromJson(data, diagram, registry, &why, &found))
        return refuse(why);
    if (warnings) {
        for (const QString &warning : std::as_const(found))
            warnings->append(label + QLatin1String(": ") + warning);
    }
    return true;
}

// The whole text is made before the file system is touched, so a diagram that cannot be written
// leaves an existing file alone. After that the bytes go to a temporary file, and commit puts it
// in the place of the old one.
bool CDiagramFile::save(
    const CDiagram &diagram, const QString &fileName, QString *error, QStringList *warnings)
{
    const QString label = fileLabel(fileName);
    auto refuse = [&](const QString &why) {
        if (error)
            *error = label + QLatin1String(": cannot be written: ") + why;
        return false;
    };
    QString why;
    QStringList unsaved;
    const QByteArray data = toJson(diagram, &why, warnings ? &unsaved : nullptr);
    if (data.isEmpty())
        return refuse(why);
    // An atomic save writes a new file and renames it over the old one: onto a FIFO, a
    // device or a socket that would put a plain file in its place, so it is refused. A
    // folder is left for QSaveFile to refuse.
    struct stat old;
    // stat follows symbolic links, so a link to a device is judged as the device. Any failure of
    // stat counts as no existing file, and a real obstacle then shows up when the file is opened.
    const bool exists = ::stat(QFile::encodeName(fileName).constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        const char *kind = S_ISFIFO(old.st_mode) ? "a FIFO"
            : S_ISCHR(old.st_mode)               ? "a character device"
            : S_ISBLK(old.st_mode)               ? "a block device"
            : S_ISSOCK(old.st_mode)              ? "a socket"
                                                 : "a file of another kind";
        return refuse(QStringLiteral("it is %1, not a regular file, and a save would put one "
                                     "in its place")
                          .arg(QLatin1String(kind)));
    }
    QSaveFile file(fileName);
    // Unbuffered, because the bytes below go straight to the descriptor and would bypass a buffer
    // held by the file object.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return refuse(file.errorString());
    // The temporary file starts out owned by the process, and the rename would pass that on to the
    // saved file. The result is ignored: a save does not fail because the ownership could not be
    // kept.
    if (exists && S_ISREG(old.st_mode))
        keepOwner(file.handle(), old);
    // Written through the descriptor, so that a failure keeps its reason (a full disk,
    // a file size limit): Qt 6 reports a failed write as an unknown error.
    const char *bytes = data.constData();
    qint64 left = data.size();
    // write may take less than it was offered: if 4096 of 10000 bytes go out, the pointer moves on
    // by 4096 and 5904 are left for the next pass. A call interrupted by a signal before it wrote
    // anything is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(file.handle(), bytes, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The reason is turned into text before cancelWriting, whose own system calls could
            // change errno. A write of 0 bytes sets no errno, so it is reported as a full disk
            // rather than retried forever.
            const QString why = QString::fromLocal8Bit(strerror(written < 0 ? errno : ENOSPC));
            // The file object's end removes what was written so far.
            file.cancelWriting();
            return refuse(why);
        }
        bytes += written;
        left -= written;
    }
    // The old file is replaced here and not before; until commit succeeds its contents are
    // untouched.
    if (!file.commit())
        return refuse(file.errorString());
    // warnings is used without a null check: unsaved is filled only when warnings was given, so
    // with a null pointer the list is empty and the loop body does not run.
    for (const QString &warning : std::as_const(unsaved))
        warnings->append(label + QLatin1String(": ") + warning);
    return true;
}

// Records come in the diagram's order, whatever the order of the list passed in. A block listed
// twice is written once, and one that is not in this diagram is passed over.
QJsonObject CDiagramFile::fragment(const CDiagram &diagram, const QList<CBlock *> &blocks)
{
    const QList<CBlock *> all = diagram.blocks();
    QSet<const CBlock *> chosen;
    for (CBlock *block : blocks)
        chosen.insert(block);
    QJsonArray records;
    QHash<int, bool> kept;
    for (int i = 0; i < all.size(); ++i) {
        if (chosen.contains(all.at(i))) {
            records.append(recordOf(diagram, all.at(i)));
            kept.insert(i, true);
        }
    }
    QJsonArray links;
    // kept holds the diagram indices of the chosen blocks, the same numbering canonicalLinks hands
    // to keep. A link with one end outside the choice is left out, as the fragment could not name
    // that end.
    const QList<CLink> sorted
        = canonicalLinks(diagram, [&kept](int i) { return kept.contains(i); });
    const QVariantHash keptLinks = keptLinkKeys(diagram);
    for (const CLink &link : sorted)
        links.append(recordOf(link, keptLinks));
    // Just the two lists: a fragment has no format, version, clock or types. Composite types are
    // taken from the diagram it is inserted into.
    QJsonObject fragment;
    fragment.insert(QLatin1String("blocks"), records);
    fragment.insert(QLatin1String("links"), links);
    return fragment;
}

// Adds to a diagram instead of replacing it, so a failure has to undo what was placed. An empty
// list is returned on refusal, but also for a fragment without blocks; the error text tells the
// two apart.
QList<CBlock *> CDiagramFile::insertFragment(const QJsonObject &fragment, CDiagram &diagram,
    const CBlockRegistry &registry, bool freshUuids, int index, QString *error,
    QStringList *warnings)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QList<CBlock *>();
    };
    // A paste places the diagram's composite types, and inside one the interface blocks too;
    // an instance being made, its own.
    const CCompositeTypes types = CCompositeTypes::of(diagram);
    // The second argument says whether this diagram is the inside of a composite, which fromJson
    // answers with a plain false. As there, types is declared before the guard so that it outlives
    // it.
    const CompositeScope::Guard scope(CompositeScope::active() ? nullptr : &types,
        diagram.property(CompositeScope::insideName).toBool());
    QStringList found;
    Reader reader(registry, warnings ? &found : nullptr);
    // The diagram is passed when the blocks keep their UUIDs, since these then have to live beside
    // the ones already there. With fresh UUIDs a fragment may hold copies of blocks still in the
    // diagram.
    if (!reader.readBlocks(fragment.value(QLatin1String("blocks")), root(QLatin1String("blocks")),
            freshUuids ? nullptr : &diagram)
        || !reader.readLinks(fragment.value(QLatin1String("links")), root(QLatin1String("links"))))
        return refuse(reader.error);

    // Done after both lists are read, because the links name blocks by the UUIDs of the fragment.
    // If A becomes X and B becomes Y, a link from A to B is rewritten as X to Y. Skipping the
    // second loop would leave the links pointing at the originals.
    if (freshUuids) {
        QHash<QUuid, QUuid> renamed;
        for (Staged &staged : reader.blocks) {
            const QUuid fresh = QUuid::createUuid();
            renamed.insert(staged.block->getUuid(), fresh);
            staged.block->setUuid(fresh);
        }
        for (CLink &link : reader.links) {
            link.from = renamed.value(link.from);
            link.to = renamed.value(link.to);
        }
    }
    QList<CBlock *> placed;
    // An index outside the list means the end. With five blocks, index 2 puts the new ones at 2,
    // 3, 4 and so on in the fragment's order, while -1 and 9 both start at 5.
    int at = index < 0 || index > diagram.blocks().size() ? diagram.blocks().size() : index;
    for (Staged &staged : reader.blocks) {
        CBlock *block = staged.block.release();
        if (freshUuids) {
            // The stem of "gain12" is "gain"; the diagram numbers it afresh.
            QString stem = block->getInstanceName();
            // A name of digits alone, such as "12", loses everything and becomes the stem "block".
            // Each name is asked for after the earlier copies were added, so two copies from the
            // stem "gain" do not get the same one.
            while (!stem.isEmpty() && stem.at(stem.size() - 1).isDigit())
                stem.chop(1);
            if (stem.isEmpty())
                stem = QStringLiteral("block");
            block->setInstanceName(diagram.nextInstanceName(stem));
        }
        QString reason;
        if (!diagram.addBlock(block, staged.type, at, &reason)) {
            // Takes back the blocks added so far, by UUID. The refused block is not in placed,
            // because it is appended after addBlock has succeeded.
            for (CBlock *done : std::as_const(placed))
                diagram.removeBlock(done->getUuid());
            return refuse(QStringLiteral("blocks: ") + reason);
        }
        diagram.setNode(block, staged.node);
        placed.append(block);
        ++at;
    }
    for (int k : reader.linkOrder) {
        QString reason;
        // By now every block of the fragment is placed, so undoing means removing the whole list.
        if (!diagram.link(reader.links[size_t(k)], &reason)) {
            for (CBlock *done : std::as_const(placed))
                diagram.removeBlock(done->getUuid());
            return refuse(QStringLiteral("links[%1]: %2").arg(k).arg(reason));
        }
    }
    reader.keepLinkKeys(diagram, false);
    if (warnings)
        warnings->append(found);
    return placed;
}

// Reads the object that fromJson or setScope stored. Missing keys give an empty list and a span of
// 0, so a diagram without a scope needs no case of its own.
CDiagramScope CDiagramFile::scope(const CDiagram &diagram)
{
    const QJsonObject kept = keptKeys(&diagram, scopeName);
    CDiagramScope scope;
    const QJsonArray probes = kept.value(QLatin1String("probes")).toArray();
    for (const QJsonValue &path : probes)
        scope.probes.append(path.toString());
    scope.span = kept.value(QLatin1String("span")).toDouble(0);
    return scope;
}

void CDiagramFile::setScope(CDiagram &diagram, const CDiagramScope &scope)
{
    // Starts from what is stored and not from an empty object, so keys the host does not know
    // survive a change of probes or span.
    QJsonObject kept = keptKeys(&diagram, scopeName);
    // An empty list takes the key out altogether, so that clearing the probes leaves the same
    // record as never having set them.
    if (scope.probes.isEmpty())
        kept.remove(QLatin1String("probes"));
    else
        kept.insert(QLatin1String("probes"), QJsonArray::fromStringList(scope.probes));
    // A span that is no finite number above 0 is none: a file refuses what it could not read.
    if (std::isfinite(scope.span) && scope.span > 0)
        kept.insert(QLatin1String("span"), scope.span);
    else
        kept.remove(QLatin1String("span"));
    keepKeys(&diagram, scopeName, kept);
}
