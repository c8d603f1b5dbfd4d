// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfilereader_p.h"

#include "CBlockRegistry.h"
#include "CCompositeBlock.h"
#include "CPlaceholderBlock.h"
#include "compositescope_p.h"
#include "diagramfileformat_p.h"
#include "diagramfilevalues_p.h"

#include <CBlock.h>

#include <QJsonArray>
#include <QMetaProperty>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace DiagramFilePrivate {

// Stores the unknown keys of the links read with the diagram, each set filed under its link's
// linkKey(). With replace false the diagram's present entries stay and those of the links read are
// added, overwriting an entry of the same key; with replace true the earlier entries are dropped.
void Reader::keepLinkKeys(CDiagram &diagram, bool replace) const
{
    QVariantHash kept;
    if (!replace)
        kept = keptLinkKeys(diagram);
    for (const auto &entry : keptLinks)
        kept.insert(linkKey(links[size_t(entry.first)]), QVariant::fromValue(entry.second));
    // Setting an invalid QVariant removes a dynamic property, so a diagram without kept link keys
    // carries no empty hash.
    diagram.setProperty(keptLinkKeysName, kept.isEmpty() ? QVariant() : QVariant(kept));
}

// An absent optional key returns true and leaves text as the caller set it, so a caller that must
// tell absent from empty asks record.contains() itself. A value of another kind fails even when
// the key is optional.
bool Reader::readText(
    const QJsonObject &record, QLatin1String key, const Place &place, QString *text, bool required)
{
    const auto found = record.constFind(key);
    if (found == record.constEnd()) {
        if (required)
            return fail(dot(place, key), QStringLiteral("missing"));
        return true;
    }
    if (!found.value().isString())
        return wrongKind(dot(place, key), "a text", found.value());
    *text = found.value().toString();
    return true;
}

// Finds the position in the file's block list of the first record with this uuid, or -1. It is a
// binary search, so m_uuids must be sorted already, as readBlocks() leaves it.
int Reader::indexOf(const QUuid &uuid) const
{
    // The pairs sort by uuid, then by index, and -1 is below every index, so the search lands on
    // the lowest index of that uuid.
    const auto found = std::lower_bound(m_uuids.begin(), m_uuids.end(), std::make_pair(uuid, -1));
    return found != m_uuids.end() && found->first == uuid ? found->second : -1;
}

// Works in two passes: the first gathers the uuids of the whole list, the second builds the
// blocks, which lets readBlock() find a duplicate by a search instead of comparing with every
// earlier block. The first failing record ends the read.
bool Reader::readBlocks(const QJsonValue &value, const Place &place, const CDiagram *existing)
{
    if (!value.isArray())
        return wrongKind(place, "a list of blocks", value);
    const QJsonArray array = value.toArray();
    blocks.reserve(size_t(array.size()));
    m_uuids.reserve(size_t(array.size()));
    for (int i = 0; i < array.size(); ++i) {
        const QUuid uuid
            = QUuid::fromString(array.at(i).toObject().value(QLatin1String("uuid")).toString());
        // A record that is no object, or whose uuid is absent or malformed, comes out as a null
        // uuid here and is passed over silently; readBlock() reports it with its place.
        if (!uuid.isNull())
            m_uuids.emplace_back(uuid, i);
    }
    std::sort(m_uuids.begin(), m_uuids.end());
    for (int i = 0; i < array.size(); ++i) {
        if (!readBlock(array.at(i), at(place, i), existing))
            return false;
    }
    return true;
}

// Builds one block from its record and appends it to blocks. Identity is checked before anything
// is made, and the block belongs to a local unique_ptr until the end, so a failure on the way
// destroys the half-configured block and leaves blocks as it was.
bool Reader::readBlock(const QJsonValue &value, const Place &place, const CDiagram *existing)
{
    if (!value.isObject())
        return wrongKind(place, "a block record (an object)", value);
    const QJsonObject record = value.toObject();
    QString type;
    QString uuidText;
    if (!readText(record, QLatin1String("type"), place, &type, true)
        || !readText(record, QLatin1String("uuid"), place, &uuidText, true))
        return false;
    if (type.isEmpty())
        return fail(dot(place, QLatin1String("type")), QStringLiteral("the block type is empty"));
    // insert() returns the set's element, so blocks of one type share a single string's data
    // instead of each holding a copy.
    type = *m_types.insert(type);
    const QUuid uuid = QUuid::fromString(uuidText);
    if (uuid.isNull())
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("%1 is not a uuid").arg(quoted(uuidText)));
    // Each record appends exactly one block or ends the read, so the size of blocks is this
    // record's index in the file and matches the indices in m_uuids.
    const int index = int(blocks.size());
    const int other = indexOf(uuid);
    // The search yields the first record with the uuid. If records 0 and 2 share one, record 0
    // finds itself and passes, while record 2 finds 0 and is refused with blocks[0] named.
    if (other < index) {
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("blocks[%1] has the uuid %2 already").arg(other).arg(uuid.toString()));
    }
    // When the blocks are to join a diagram that exists already, their uuids must be new to that
    // diagram too; a null existing skips the test.
    if (existing && existing->block(uuid)) {
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("the diagram has a block of uuid %1 already").arg(uuid.toString()));
    }

    // A plug-in's type wins over a composite type of the same name, and what neither offers
    // becomes a placeholder.
    const bool composite = !m_registry.contains(type) && CompositeScope::offers(type, m_registry);
    const bool placeholder = !m_registry.contains(type) && !composite;
    std::unique_ptr<CBlock> block;
    if (composite) {
        QString why;
        QStringList inside;
        // The list is passed on only when this reader collects warnings itself; otherwise
        // newBlock() gets null.
        block.reset(
            CompositeScope::newBlock(type, m_registry, &why, m_warnings ? &inside : nullptr));
        if (!block)
            return fail(dot(place, QLatin1String("type")), why);
        // What was noted while the composite's definition was read is reported at the place of the
        // block that uses it.
        for (const QString &warning : std::as_const(inside))
            warn(place, warning);
    } else {
        block.reset(placeholder ? new CPlaceholderBlock(record) : m_registry.newBlock(type));
    }
    if (!block)
        return fail(dot(place, QLatin1String("type")),
            QStringLiteral("the plug-in of %1 made no block").arg(quoted(type)));
    block->setUuid(uuid);
    if (!applySettings(block.get(), record, place))
        return false;
    // A placeholder was made from the whole record, so its properties are not decoded, merely
    // checked to be an object if present.
    if (!placeholder
        && !applyProperties(block.get(), record.value(QLatin1String("properties")),
            dot(place, QLatin1String("properties"))))
        return false;
    if (placeholder && record.contains(QLatin1String("properties"))
        && !record.value(QLatin1String("properties")).isObject())
        return wrongKind(dot(place, QLatin1String("properties")), "an object",
            record.value(QLatin1String("properties")));
    // One object serves both sides, since it is keyed by port uuid. The ports come after the
    // settings and properties, so that the records are matched with the ports the block has once
    // those are set.
    QJsonObject keptPortKeys;
    if (!applyPorts(block.get(), record.value(QLatin1String("in")), false,
            dot(place, QLatin1String("in")), type, placeholder, &keptPortKeys)
        || !applyPorts(block.get(), record.value(QLatin1String("out")), true,
            dot(place, QLatin1String("out")), type, placeholder, &keptPortKeys))
        return false;
    keepKeys(block.get(), keptPortKeysName, keptPortKeys);

    // The node is checked and handed on in the block's entry rather than set on the block; it
    // stays empty when the record has none.
    QString node;
    if (record.contains(QLatin1String("node"))) {
        QString why;
        if (!readText(record, QLatin1String("node"), place, &node, false))
            return false;
        if (!CDiagram::isValidNode(node, &why))
            return fail(dot(place, QLatin1String("node")), why);
    }

    // The name is for messages here and in readLinks(); a block without an instance name goes by
    // its uuid.
    QString name = block->getInstanceName();
    if (name.isEmpty())
        name = uuid.toString();
    if (placeholder) {
        warn(place,
            QStringLiteral("no plug-in offers the block type %1; block %2 is kept as it was read")
                .arg(quoted(type), quoted(name)));
    } else {
        // Keys outside blockKeys are saved with the block. A placeholder skips this because its
        // record holds them already.
        QJsonObject kept;
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (!isKnown(blockKeys, it.key())) {
                warn(dot(place, it.key()),
                    QStringLiteral("not a key of a block record; kept as it was read"));
                kept.insert(it.key(), it.value());
            }
        }
        keepKeys(block.get(), keptKeysName, kept);
    }
    blocks.push_back({ std::move(block), type, name, node });
    return true;
}

// Applies the record's fixed settings. A key that is absent leaves the block's own value alone, so
// a sparse record is valid; a key of the wrong kind fails the read.
bool Reader::applySettings(CBlock *block, const QJsonObject &record, const Place &place)
{
    QString text;
    if (record.contains(QLatin1String("instanceName"))) {
        if (!readText(record, QLatin1String("instanceName"), place, &text, false))
            return false;
        block->setInstanceName(text);
    }
    if (record.contains(QLatin1String("showName"))) {
        if (!readText(record, QLatin1String("showName"), place, &text, false))
            return false;
        block->setCustomShowName(text);
    }
    if (record.contains(QLatin1String("moduleId"))) {
        if (!readText(record, QLatin1String("moduleId"), place, &text, false))
            return false;
        block->setProperty("__module_id", text);
    }

    static const struct {
        QLatin1String key;
        const char *property;
    } positions[]
        = { { QLatin1String("x"), "__position_x" }, { QLatin1String("y"), "__position_y" } };
    // 120 is stored as an int and 120.5 as a double. The test on the magnitude keeps int(d) in
    // range, and also leaves -2147483648 a double.
    for (const auto &position : positions) {
        const auto found = record.constFind(position.key);
        if (found == record.constEnd())
            continue;
        if (!found.value().isDouble())
            return wrongKind(dot(place, position.key), "a number", found.value());
        // A whole number stays an int, as CBlock and CDiagram::placeBlock() make it.
        const double d = found.value().toDouble();
        if (isWhole(d) && std::fabs(d) <= 2147483647.0)
            block->setProperty(position.property, int(d));
        else
            block->setProperty(position.property, d);
    }

    // Both sizes go to the block in one call, so they start from the block's own. A record with an
    // iconWidth of 80 and no iconHeight changes the width and passes the present height back.
    double size[2] = { block->getIconWidth(), block->getIconHeight() };
    const QLatin1String sizeKeys[] = { QLatin1String("iconWidth"), QLatin1String("iconHeight") };
    bool sized = false;
    for (int i = 0; i < 2; ++i) {
        const auto found = record.constFind(sizeKeys[i]);
        if (found == record.constEnd())
            continue;
        // A size that is not finite is written as a property's double is: "inf", "nan".
        QVariant decoded;
        QString why;
        // A text is accepted here if decodeAs() can read it as a double; other kinds that are not
        // numbers are refused just below.
        if (found.value().isString() && !decodeAs(found.value(), QMetaType::Double, &decoded, &why))
            return fail(dot(place, sizeKeys[i]), why);
        if (!found.value().isDouble() && !found.value().isString())
            return wrongKind(dot(place, sizeKeys[i]), "a number", found.value());
        size[i] = found.value().isString() ? decoded.toDouble() : found.value().toDouble();
        sized = true;
    }
    if (sized)
        block->setIconSize(size[0], size[1]);

    const QLatin1String wholeKeys[] = { QLatin1String("portSpace"), QLatin1String("blockIndex") };
    for (int i = 0; i < 2; ++i) {
        const auto found = record.constFind(wholeKeys[i]);
        if (found == record.constEnd())
            continue;
        // The fallback of 0.5 is not whole, so a value that is no number can never pass for one
        // that fits. 12.5 and 5000000000 are refused as well.
        const double d = found.value().toDouble(0.5);
        if (!found.value().isDouble() || !fitsInt(d))
            return wrongKind(dot(place, wholeKeys[i]), "a whole number", found.value());
        if (i == 0)
            block->setPortSpace(int(d));
        else
            block->setBlockIndex(int(d));
    }

    const auto enable = record.constFind(QLatin1String("portShowNames"));
    if (enable != record.constEnd()) {
        if (!enable.value().isBool())
            return wrongKind(
                dot(place, QLatin1String("portShowNames")), "true or false", enable.value());
        block->setPortShowNameFunctionEnable(enable.value().toBool());
    }
    return true;
}

// Sets the properties one by one and stops at the first that fails; those before it have been set
// by then, which does no harm as readBlock() discards the block. An absent object means there is
// nothing to set.
bool Reader::applyProperties(CBlock *block, const QJsonValue &value, const Place &place)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return wrongKind(place, "an object", value);
    const QJsonObject properties = value.toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!applyProperty(block, it.key(), it.value(), dot(place, it.key())))
            return false;
    }
    return true;
}

// A name ends up in one of three ways: refused, stored as a dynamic property because the class
// declares none, or written through the declared property after conversion to its type.
bool Reader::applyProperty(
    CBlock *block, const QString &name, const QJsonValue &value, const Place &place)
{
    // A Qt property name is a C string; "_" begins the dynamic names the block keeps for
    // itself, while a class may declare a property of any name.
    const QByteArray key = name.toUtf8();
    const QMetaObject *meta = block->metaObject();
    // A name holding U+0000 would be cut short as a C string and could match another property, so
    // it is not looked up at all.
    const int index
        = name.isEmpty() || name.contains(QChar(0)) ? -1 : meta->indexOfProperty(key.constData());
    if (name.isEmpty() || name.contains(QChar(0))
        || (name.startsWith(QLatin1Char('_'))
            && index < CBlock::staticMetaObject.propertyCount())) {
        return fail(place,
            QStringLiteral("a property name is not empty, does not begin with \"_\" and holds "
                           "no U+0000"));
    }
    QString why;
    // Meta-object indices count the base classes first, so an index below CBlock's propertyCount()
    // belongs to CBlock or its bases, and a higher one to the block's own class. If that count
    // were 3, indices 0 to 2 would be refused here and 3 would be the first accepted.
    if (index >= 0 && index < CBlock::staticMetaObject.propertyCount())
        return fail(place, QStringLiteral("not a property the file holds"));
    if (index < 0) {
        QVariant decoded;
        if (!decodeDynamic(value, &decoded, &why))
            return fail(place, why);
        // The result is not checked, because setProperty() returns false for a dynamic property
        // even when it has stored it.
        block->setProperty(key.constData(), decoded);
        return true;
    }
    const QMetaProperty property = meta->property(index);
    // A read-only property is no reason to reject the file, so its value is dropped with a
    // warning.
    if (!property.isWritable()) {
        warn(place, QStringLiteral("the property cannot be written; left as the block has it"));
        return true;
    }
    QVariant decoded;
    bool decodedOk = false;
    const int type = property.userType();
    // The kind of the property picks the decoder: an enum is read as its int, a QVariant takes
    // whatever the value decodes to, and others are decoded as the declared type. A QVariantMap is
    // kept out of the "$type" branch because a plain map may itself hold a key of that name.
    if (property.isEnumType()) {
        decodedOk = decodeAs(value, QMetaType::Int, &decoded, &why);
    } else if (type == QMetaType::QVariant) {
        decodedOk = decodeDynamic(value, &decoded, &why);
    } else if (type != QMetaType::QVariantMap && value.isObject()
        && value.toObject().contains(QLatin1String("$type"))) {
        // A value with its type named, converted to the declared one.
        decodedOk = decodeDynamic(value, &decoded, &why);
        // The type named in the file may differ from the declared one, as when the property's type
        // has changed since; the value is accepted if Qt can convert it.
        if (decodedOk && !convertTo(decoded, type)) {
            why = QStringLiteral("not a value of %1").arg(QString::fromLatin1(nameOfType(type)));
            decodedOk = false;
        }
    } else {
        decodedOk = decodeAs(value, type, &decoded, &why);
    }
    if (!decodedOk)
        return fail(place, why);
    if (!property.write(block, decoded))
        return fail(place, QStringLiteral("the block does not take the value"));
    return true;
}

// Reconciles the file's ports on one side with those the block has made. A record is matched by
// name and occurrence; a port the block lacks is inserted, a differing data type is set to the
// saved one, and then status, show name, value and unknown keys follow. Ports of the block that
// the file does not list stay as they are.
bool Reader::applyPorts(CBlock *block, const QJsonValue &value, bool out, const Place &place,
    const QString &type, bool placeholder, QJsonObject *kept)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return wrongKind(place, "a list of ports", value);
    const QJsonArray ports = value.toArray();
    // Where the last port of the file stands in the block, so that a port added back
    // lands behind the one it followed when it was saved.
    int previous = -1;
    QHash<QString, int> seen;
    for (int j = 0; j < ports.size(); ++j) {
        const Place portPlace = at(place, j);
        if (!ports.at(j).isObject())
            return wrongKind(portPlace, "a port record (an object)", ports.at(j));
        const QJsonObject port = ports.at(j).toObject();
        QString name;
        QString showName;
        QString portValue;
        if (!readText(port, QLatin1String("name"), portPlace, &name, false)
            || !readText(port, QLatin1String("showName"), portPlace, &showName, false)
            || !readText(port, QLatin1String("value"), portPlace, &portValue, false))
            return false;
        // This default is used when a port without a "type" has to be added; a port that exists
        // keeps its own type then.
        EPortDataType dataType = PortDataInt;
        const auto typeValue = port.constFind(QLatin1String("type"));
        const bool typed = typeValue != port.constEnd();
        if (typed && !CPlaceholderBlock::portDataType(typeValue.value(), &dataType)) {
            return fail(dot(portPlace, QLatin1String("type")),
                QStringLiteral(
                    "a data type is needed: int, float, bool, string, event or a number"));
        }
        // An absent status counts as 0, which leaves the port's status untouched below. A value
        // that is no number becomes 0.5 and is refused as not whole.
        const auto statusValue = port.constFind(QLatin1String("status"));
        const double status
            = statusValue == port.constEnd() ? 0 : statusValue.value().toDouble(0.5);
        if (!fitsInt(status))
            return wrongKind(
                dot(portPlace, QLatin1String("status")), "a whole number", statusValue.value());

        // The n-th port of a name in the file is the n-th of that name in the block.
        const int occurrence = seen[name]++;
        int index = -1;
        const int count = out ? block->getOutPortSize() : block->getInPortSize();
        // found advances on a matching name alone, as && stops earlier otherwise. With ports a, b,
        // a, the file's second "a" has occurrence 1: position 0 raises found to 1, and position 2
        // is the match.
        for (int i = 0, found = 0; i < count; ++i) {
            if ((out ? block->getOutPortName(i) : block->getInPortName(i)) == name
                && found++ == occurrence) {
                index = i;
                break;
            }
        }
        const char *side = out ? "out-port" : "in-port";
        if (index < 0) {
            // If the file lists a, x, b and the block makes a, b, then a is found at 0, x is
            // inserted at 1, and b is found afterwards at 2. With previous still -1 the port goes
            // to the front.
            index = previous + 1;
            const CPort added(block, name, dataType);
            if (out)
                block->insertOutPort(index, added);
            else
                block->insertInPort(index, added);
            // For a placeholder readBlock() gives one warning for the whole block instead.
            if (!placeholder) {
                warn(portPlace,
                    QStringLiteral("%1 makes no %2 %3; it is added back as saved")
                        .arg(type, QLatin1String(side), quoted(name)));
            }
        } else if (typed
            && dataType
                != (out ? block->getOutPortDataType(index) : block->getInPortDataType(index))) {
            // Taken before the type is changed, since the warning names both. The ports built on a
            // null block there just supply the types' names.
            const EPortDataType made
                = out ? block->getOutPortDataType(index) : block->getInPortDataType(index);
            if (out)
                block->setOutPortDataType(index, dataType);
            else
                block->setInPortDataType(index, dataType);
            warn(portPlace,
                QStringLiteral("%1 %2 is kept a port of %3 as saved; %4 makes it a port of %5")
                    .arg(QLatin1String(side), quoted(name),
                        CPort(nullptr, QString(), dataType).dataTypeName(), type,
                        CPort(nullptr, QString(), made).dataTypeName()));
        }
        previous = index;
        if (status != 0 && out) {
            block->setOutPortStatus(index, EDataStatusType(int(status)));
        } else if (status != 0 && block->getInPortIndex(name) == index) {
            // Only an out-port's status has a setter by position; an in-port is swapped
            // for a copy that carries it, uuid and all. The swap resets its show name.
            CPort changed = block->getInPorts().at(index);
            changed.setStatus(EDataStatusType(int(status)));
            const QString shown = block->getInPortShowName(index);
            // Removal goes by name, which is why the branch requires that the name's lookup yields
            // this very index; a later port of the same name would otherwise cost the first one
            // its place. Inserting at the same index leaves the order unchanged.
            block->removeInPort(name);
            block->insertInPort(index, changed);
            block->setInPortShowName(index, shown);
        } else if (status != 0) {
            warn(dot(portPlace, QLatin1String("status")),
                QStringLiteral("only the first in-port of a name keeps a status; left out"));
        }
        // Tested by presence and not by content, so a saved empty text is applied too. It comes
        // after the status swap, which would undo it.
        if (port.contains(QLatin1String("showName"))) {
            if (out)
                block->setOutPortShowName(index, showName);
            else
                block->setInPortShowName(index, showName);
        }
        if (port.contains(QLatin1String("value"))) {
            if (out)
                block->setOutPortValue(index, portValue);
            else
                block->setInPortValue(index, portValue);
        }
        // A placeholder's record holds them already.
        if (!placeholder) {
            QJsonObject unknown;
            for (auto it = port.begin(); it != port.end(); ++it) {
                if (!isKnown(portKeys, it.key())) {
                    warn(dot(portPlace, it.key()),
                        QStringLiteral("not a key of a port record; kept as it was read"));
                    unknown.insert(it.key(), it.value());
                }
            }
            // Taken by uuid once the port stands where it stays; a status swap keeps it.
            if (!unknown.isEmpty())
                kept->insert(
                    out ? block->getOutPortUuid(index) : block->getInPortUuid(index), unknown);
        }
    }
    return true;
}

// Turns a link's uuid text into a uuid and a position in blocks. The upper bound makes sure the
// position can index blocks even if the uuid's record has not become a block.
bool Reader::resolveBlock(
    const QJsonObject &record, QLatin1String key, const Place &place, QUuid *uuid, int *index)
{
    QString text;
    if (!readText(record, key, place, &text, true))
        return false;
    *uuid = QUuid::fromString(text);
    if (uuid->isNull())
        return fail(dot(place, key), QStringLiteral("%1 is not a uuid").arg(quoted(text)));
    *index = indexOf(*uuid);
    if (*index < 0 || *index >= int(blocks.size()))
        return fail(dot(place, key), QStringLiteral("no block has uuid %1").arg(uuid->toString()));
    return true;
}

// Reads a link record on its own: both blocks must exist and the port names must be texts. Whether
// the ports exist, fit and are free is checked by readLinks().
bool Reader::readLink(
    const QJsonValue &value, const Place &place, CLink *link, int *from, int *to, QJsonObject *kept)
{
    if (!value.isObject())
        return wrongKind(place, "a link record (an object)", value);
    const QJsonObject record = value.toObject();
    if (!resolveBlock(record, QLatin1String("from"), place, &link->from, from)
        || !readText(record, QLatin1String("out"), place, &link->out, true)
        || !resolveBlock(record, QLatin1String("to"), place, &link->to, to)
        || !readText(record, QLatin1String("in"), place, &link->in, true))
        return false;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!isKnown(linkKeys, it.key())) {
            warn(dot(place, it.key()),
                QStringLiteral("not a key of a link record; kept as it was read"));
            kept->insert(it.key(), it.value());
        }
    }
    return true;
}

// Fills links in file order and linkOrder with their indices in an order that follows the data.
// Each link is checked for its ports, a single driver per in-port and fitting types, then turned
// into ordering edges; a topological sort of these either ranks the nodes or exposes a cycle,
// which fails the read. It needs the blocks read with their final ports.
bool Reader::readLinks(const QJsonValue &value, const Place &place)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return wrongKind(place, "a list of links", value);
    const QJsonArray array = value.toArray();
    const int count = int(blocks.size());
    // The out-ports of composite instances are nodes of their own, after the blocks: an
    // out-port depends on an in-port only where no delay lies on the path inside.
    std::vector<int> firstOutNode(size_t(count), -1);
    // Maps a node back to its block. With three blocks, of which block 1 is an instance with two
    // out-ports, nodes 0 to 2 are the blocks and 3 and 4 the out-ports: firstOutNode is -1, 3, -1
    // and blockOf is 0, 1, 2, 1, 1. Node 1 itself gets no edges.
    std::vector<int> blockOf(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        blockOf[size_t(i)] = i;
    for (int i = 0; i < count; ++i) {
        CBlock *block = blocks[size_t(i)].block.get();
        if (qobject_cast<CCompositeBlock *>(block)) {
            firstOutNode[size_t(i)] = int(blockOf.size());
            blockOf.insert(blockOf.end(), size_t(block->getOutPortSize()), i);
        }
    }
    const int nodes = int(blockOf.size());
    // An ordering link: from a block, or an instance's out-port, to a block that is a
    // feedthrough, or to an instance's out-port through the path inside.
    struct Edge {
        int from;
        int to;
        // The index of the link in the file; one link into an instance may give several edges with
        // the same index.
        int link;
        // What pathThrough() returned for an instance, empty for a plain block; it is used to word
        // the cycle message.
        QStringList through;
    };
    std::vector<Edge> edges;
    edges.reserve(size_t(array.size()));
    std::vector<int> incoming(size_t(nodes), 0);
    std::vector<int> linkFrom;
    linkFrom.reserve(size_t(array.size()));
    // Edges are added through here so that incoming stays equal to the number of edges into each
    // node, which the walk below relies on.
    auto addEdge = [&](int from, int to, int k, const QStringList &through) {
        ++incoming[size_t(to)];
        edges.push_back({ from, to, k, through });
    };
    // The link that drives each in-port, by the block's first in-port and the port's index.
    std::vector<int> firstIn(size_t(count) + 1, 0);
    // Running totals: blocks with 2, 0 and 3 in-ports give 0, 2, 2, 5, so in-port 1 of block 2 has
    // its driver at 2 + 1 = 3, and the last total is the size of drivers.
    for (int i = 0; i < count; ++i)
        firstIn[size_t(i) + 1] = firstIn[size_t(i)] + blocks[size_t(i)].block->getInPortSize();
    std::vector<int> drivers(size_t(firstIn.back()), -1);
    links.reserve(size_t(array.size()));
    for (int k = 0; k < array.size(); ++k) {
        const Place linkPlace = at(place, k);
        CLink link;
        int from = -1;
        int to = -1;
        QJsonObject kept;
        if (!readLink(array.at(k), linkPlace, &link, &from, &to, &kept))
            return false;
        CBlock *source = blocks[size_t(from)].block.get();
        CBlock *target = blocks[size_t(to)].block.get();
        const int out = source->getOutPortIndex(link.out);
        if (out < 0) {
            return fail(dot(linkPlace, QLatin1String("out")),
                QStringLiteral("block %1 has no out-port %2")
                    .arg(quoted(blocks[size_t(from)].name), quoted(link.out)));
        }
        const int in = target->getInPortIndex(link.in);
        if (in < 0) {
            return fail(dot(linkPlace, QLatin1String("in")),
                QStringLiteral("block %1 has no in-port %2")
                    .arg(quoted(blocks[size_t(to)].name), quoted(link.in)));
        }
        // A reference into drivers, so the assignment further down records this link as the port's
        // driver. An in-port takes one link at most, and the message names the one that came
        // first.
        int &driver = drivers[size_t(firstIn[size_t(to)] + in)];
        if (driver >= 0) {
            return fail(dot(linkPlace, QLatin1String("in")),
                QStringLiteral("in-port %1 of block %2 is driven already, by %3")
                    .arg(quoted(link.in), quoted(blocks[size_t(to)].name),
                        at(place, driver).text()));
        }
        const EPortDataType outType = source->getOutPortDataType(out);
        const EPortDataType inType = target->getInPortDataType(in);
        if (!CDiagram::typesFit(outType, inType)) {
            return fail(linkPlace,
                QStringLiteral(
                    "out-port %1 carries %2, which in-port %3, a port of %4, does not take")
                    .arg(quoted(link.out), CPort(nullptr, QString(), outType).dataTypeName(),
                        quoted(link.in), CPort(nullptr, QString(), inType).dataTypeName()));
        }
        driver = k;
        const int fromNode
            = firstOutNode[size_t(from)] < 0 ? from : firstOutNode[size_t(from)] + out;
        // Recorded for links that order nothing too, so linkFrom runs parallel to links and the
        // final sort can place each of them.
        linkFrom.push_back(fromNode);
        // A link into a block that is no feedthrough orders nothing and closes no cycle.
        if (auto *composite = qobject_cast<CCompositeBlock *>(target)) {
            // The link constrains just those out-ports that its in-port reaches without a delay;
            // an empty path adds no edge. This is what allows a loop through an instance whose
            // inside delays it.
            for (int j = 0; j < target->getOutPortSize(); ++j) {
                const QStringList through
                    = composite->pathThrough(link.in, target->getOutPortName(j));
                if (!through.isEmpty())
                    addEdge(fromNode, firstOutNode[size_t(to)] + j, k, through);
            }
        } else if (CDiagram::isFeedthrough(target)) {
            addEdge(fromNode, to, k, QStringList());
        }
        links.push_back(link);
        // k is also the link's index in links, since a failing record ends the read;
        // keepLinkKeys() depends on that.
        if (!kept.isEmpty())
            keptLinks.emplace_back(k, kept);
    }

    // The edges leaving each node, in the order of the links: node n's are
    // drives[firstDrive[n]] up to drives[firstDrive[n + 1]].
    std::vector<int> firstDrive(size_t(nodes) + 1, 0);
    // Counts go one place to the right so that the running sum turns them into starts. Edges
    // leaving nodes 0, 2, 0 of three give counts 0, 2, 0, 1, then starts 0, 2, 2, 3, and drives
    // becomes 0, 2, 1.
    for (const Edge &edge : edges)
        ++firstDrive[size_t(edge.from) + 1];
    for (int n = 0; n < nodes; ++n)
        firstDrive[size_t(n) + 1] += firstDrive[size_t(n)];
    std::vector<int> drives(edges.size());
    {
        // A copy serves as the write positions, because firstDrive is still needed to bound each
        // node's range.
        std::vector<int> next(firstDrive.begin(), firstDrive.end() - 1);
        for (int e = 0; e < int(edges.size()); ++e)
            drives[size_t(next[size_t(edges[size_t(e)].from)]++)] = e;
    }

    // Kahn's walk: whatever it cannot reach lies on a cycle or behind one.
    std::vector<int> order;
    order.reserve(size_t(nodes));
    // Counts the edges into a node whose source has not been ordered yet; the node may be ordered
    // when it reaches 0.
    std::vector<int> pending = incoming;
    for (int i = 0; i < nodes; ++i) {
        if (pending[size_t(i)] == 0)
            order.push_back(i);
    }
    // The list grows while it is walked, so its size is asked anew each time; a range-for would
    // fix the end beforehand.
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t node = size_t(order[i]);
        for (int d = firstDrive[node]; d < firstDrive[node + 1]; ++d) {
            const int to = edges[size_t(drives[size_t(d)])].to;
            if (--pending[size_t(to)] == 0)
                order.push_back(to);
        }
    }
    if (int(order.size()) < nodes) {
        // Walk back along the edges that still wait from any node left over: every such
        // node has one, so the walk comes round to a node it met, and that is a cycle.
        std::vector<int> waiting(size_t(nodes), -1); // an edge into each node still waiting
        // Both ends must be left over, so following these edges backwards never leaves the
        // unordered nodes. Where several qualify for a node, the last one is kept, and one is
        // enough to find a cycle.
        for (int e = 0; e < int(edges.size()); ++e) {
            const Edge &edge = edges[size_t(e)];
            if (pending[size_t(edge.from)] > 0 && pending[size_t(edge.to)] > 0)
                waiting[size_t(edge.to)] = e;
        }
        int current = -1;
        for (int i = 0; i < nodes && current < 0; ++i) {
            if (waiting[size_t(i)] >= 0)
                current = i;
        }
        std::vector<bool> met(size_t(nodes), false);
        // Starting from a node that lies merely behind a cycle is fine: the first node met twice
        // is on the cycle, and that is where current stops.
        while (!met[size_t(current)]) {
            met[size_t(current)] = true;
            current = edges[size_t(waiting[size_t(current)])].from;
        }
        // The cycle runs through current; it is read from a block on it where there is one,
        // an instance's out-port by the path inside that leads to it.
        for (int walk = edges[size_t(waiting[size_t(current)])].from;
             current >= count && walk != current;
             walk = edges[size_t(waiting[size_t(walk)])].from) {
            if (walk < count) {
                current = walk;
                break;
            }
        }
        // Gives the text for a node in the message: a block's quoted name, or for an instance's
        // out-port the inner names of its path, each with the instance's name and a slash in
        // front.
        auto names = [&](int node) {
            const Edge &edge = edges[size_t(waiting[size_t(node)])];
            if (node < count)
                return QStringList { quoted(blocks[size_t(node)].name) };
            const QString prefix = blocks[size_t(blockOf[size_t(node)])].name + QLatin1Char('/');
            QStringList path;
            for (const QString &name : edge.through)
                path.append(quoted(prefix + name));
            return path;
        };
        // Name the last of its links in the file.
        int last = -1;
        QStringList ring;
        int walk = current;
        // The walk goes against the links, so names are put in front to read forwards. With A to B
        // as link 0 and B to A as link 1, it collects A, then B before it, and the closing name
        // gives A → B → A, reported at link 1.
        do {
            const Edge &edge = edges[size_t(waiting[size_t(walk)])];
            last = qMax(last, edge.link);
            ring = names(walk) + ring;
            walk = edge.from;
        } while (walk != current);
        ring.prepend(names(current).last());
        return fail(at(place, last),
            QStringLiteral("the link closes a cycle: %1")
                .arg(ring.join(QStringLiteral(" \u2192 "))));
    }

    // The inverse of order: a node's position in it. Every node is in order by now, so no entry
    // stays unset.
    std::vector<int> rank(static_cast<size_t>(nodes));
    for (int i = 0; i < nodes; ++i)
        rank[size_t(order[size_t(i)])] = i;
    linkOrder.resize(links.size());
    for (int k = 0; k < int(links.size()); ++k)
        linkOrder[size_t(k)] = k;
    // Links sort by the rank of the node they leave, so the edges into that node come first. With
    // blocks A, B, C in a feedthrough chain and the file listing B to C before A to B, linkFrom is
    // 1, 0 and linkOrder becomes 1, 0. The stable sort keeps links that leave the same node in
    // file order.
    std::stable_sort(linkOrder.begin(), linkOrder.end(), [&](int a, int b) {
        return rank[size_t(linkFrom[size_t(a)])] < rank[size_t(linkFrom[size_t(b)])];
    });
    return true;
}

} // namespace DiagramFilePrivate
