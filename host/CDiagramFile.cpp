// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagramFile.h"

#include "CBlockRegistry.h"
#include "CDiagram.h"
#include "CPlaceholderBlock.h"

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
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

// The format is described for people in docs/diagram-format.md; keep the two in step.

namespace {

const char formatName[] = "blockmodel-diagram";
// Larger files are refused before they are read: they would not fit in a QByteArray,
// and no diagram a person draws comes near.
const qint64 maxFileSize = qint64(256) << 20;
// Whole numbers up to this magnitude are exact in a double, and so in any JSON reader.
const double exactLimit = 9007199254740992.0;

// Qt 6 moved the type functions from ints to QMetaType.
int typeFromName(const QByteArray &name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::fromName(name).id();
#else
    return QMetaType::type(name.constData());
#endif
}

QByteArray nameOfType(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(type).name();
#else
    return QMetaType::typeName(type);
#endif
}

bool convertTo(QVariant &value, int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.convert(QMetaType(type));
#else
    return value.convert(type);
#endif
}

// ---------------------------------------------------------------------------------------
// Writing. The bytes are made here rather than by QJsonDocument so that the keys of a
// record come in the order a person reads them and the layout is one of our choosing;
// everything else about the text follows JSON as QJsonDocument reads it.

const QLatin1String blockKeys[] = {
    QLatin1String("type"),
    QLatin1String("uuid"),
    QLatin1String("instanceName"),
    QLatin1String("showName"),
    QLatin1String("x"),
    QLatin1String("y"),
    QLatin1String("iconWidth"),
    QLatin1String("iconHeight"),
    QLatin1String("portSpace"),
    QLatin1String("blockIndex"),
    QLatin1String("moduleId"),
    QLatin1String("portShowNames"),
    QLatin1String("properties"),
    QLatin1String("in"),
    QLatin1String("out"),
};
const QLatin1String portKeys[] = {
    QLatin1String("name"),
    QLatin1String("type"),
    QLatin1String("showName"),
    QLatin1String("value"),
    QLatin1String("status"),
};
const QLatin1String linkKeys[] = {
    QLatin1String("from"),
    QLatin1String("out"),
    QLatin1String("to"),
    QLatin1String("in"),
};

// Keys that a file holds and the format does not know (a newer host's, a person's) are
// kept and written back after the known ones. Those of a block record stay with the block
// and those of its port records with the block by port uuid, so that they follow the
// block through a copy, a paste or an undo; those of the top level and of the links, which
// are no objects of their own, stay with the diagram, a link's under the ports it joins.
// A name beginning with "_" never becomes a saved property.
const char keptKeysName[] = "__file_keys";
const char keptPortKeysName[] = "__file_port_keys";
const char keptLinkKeysName[] = "__file_link_keys";

QJsonObject keptKeys(const QObject *object, const char *name)
{
    const QVariant kept = object->property(name);
    return kept.isValid() ? kept.value<QJsonObject>() : QJsonObject();
}

void keepKeys(QObject *object, const char *name, const QJsonObject &keys)
{
    object->setProperty(name, keys.isEmpty() ? QVariant() : QVariant::fromValue(keys));
}

// The kept keys never replace a key the record holds: a host may have put anything there.
void addKeptKeys(QJsonObject &record, const QJsonObject &kept)
{
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (!record.contains(it.key()))
            record.insert(it.key(), it.value());
    }
}

// A link by what it joins; the uuid texts have a fixed length and the out-port's name
// its length in front, so no two links share a key.
QString linkKey(const CLink &link)
{
    return link.from.toString() + link.to.toString() + QString::number(link.out.size())
        + QLatin1Char(':') + link.out + link.in;
}

template <size_t N> bool isKnown(const QLatin1String (&keys)[N], const QString &key)
{
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

class Writer {
public:
    QByteArray out;

    void string(const QString &text)
    {
        out.append('"');
        const QChar *c = text.constData();
        const QChar *end = c + text.size();
        for (; c != end; ++c) {
            const ushort u = c->unicode();
            if (u >= 0x20 && u < 0x80) {
                if (u == '"' || u == '\\')
                    out.append('\\');
                out.append(char(u));
            } else if (u < 0x20) {
                escape(u);
            } else if (u < 0x800) {
                out.append(char(0xC0 | (u >> 6)));
                out.append(char(0x80 | (u & 0x3F)));
            } else if (QChar::isHighSurrogate(u) && c + 1 != end
                && QChar::isLowSurrogate(c[1].unicode())) {
                const uint code = QChar::surrogateToUcs4(u, c[1].unicode());
                ++c;
                out.append(char(0xF0 | (code >> 18)));
                out.append(char(0x80 | ((code >> 12) & 0x3F)));
                out.append(char(0x80 | ((code >> 6) & 0x3F)));
                out.append(char(0x80 | (code & 0x3F)));
            } else if (QChar::isSurrogate(u)) {
                // A lone surrogate has no UTF-8 form; its escape reads back as itself.
                escape(u);
            } else {
                out.append(char(0xE0 | (u >> 12)));
                out.append(char(0x80 | ((u >> 6) & 0x3F)));
                out.append(char(0x80 | (u & 0x3F)));
            }
        }
        out.append('"');
    }

    void number(const QJsonValue &value)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt 6 keeps a whole number it read exactly, also beyond what a double holds.
        const qint64 none = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(none);
        if (whole != none) {
            out.append(QByteArray::number(whole));
            return;
        }
#endif
        const double d = value.toDouble();
        if (!std::isfinite(d))
            out.append("null"); // a JSON value cannot hold it; the reader never makes one
        else if (d == std::floor(d) && std::fabs(d) <= exactLimit)
            out.append(QByteArray::number(qint64(d)));
        else
            out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    }

    // A value on one line: { "a": 1, "b": [ 2, 3 ] }.
    void inlineValue(const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out.append("null");
            break;
        case QJsonValue::Bool:
            out.append(value.toBool() ? "true" : "false");
            break;
        case QJsonValue::Double:
            number(value);
            break;
        case QJsonValue::String:
            string(value.toString());
            break;
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            if (array.isEmpty()) {
                out.append("[]");
                break;
            }
            out.append("[ ");
            bool first = true;
            for (const QJsonValue &element : array) {
                if (!first)
                    out.append(", ");
                first = false;
                inlineValue(element);
            }
            out.append(" ]");
            break;
        }
        case QJsonValue::Object:
            inlineObject(value.toObject(), nullptr, 0);
            break;
        }
    }

    // Known keys first, in the order given, then the others in the order of their names.
    template <size_t N> void inlineObject(const QJsonObject &object, const QLatin1String (&keys)[N])
    {
        inlineObject(object, keys, N);
    }

    void inlineObject(const QJsonObject &object, const QLatin1String *keys, size_t count)
    {
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        out.append("{ ");
        bool first = true;
        forEachMember(object, keys, count, [&](const QString &key, const QJsonValue &value) {
            if (!first)
                out.append(", ");
            first = false;
            string(key);
            out.append(": ");
            inlineValue(value);
        });
        out.append(" }");
    }

    void block(const QJsonObject &record)
    {
        out.append("    {\n");
        bool first = true;
        forEachMember(record, blockKeys, std::size(blockKeys),
            [&](const QString &key, const QJsonValue &value) {
                if (!first)
                    out.append(",\n");
                first = false;
                out.append("      ");
                string(key);
                out.append(": ");
                if (value.isObject() && key == QLatin1String("properties"))
                    members(value.toObject());
                else if (value.isArray()
                    && (key == QLatin1String("in") || key == QLatin1String("out")))
                    ports(value.toArray());
                else
                    inlineValue(value);
            });
        out.append("\n    }");
    }

    void members(const QJsonObject &object)
    {
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        out.append("{\n");
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin())
                out.append(",\n");
            out.append("        ");
            string(it.key());
            out.append(": ");
            inlineValue(it.value());
        }
        out.append("\n      }");
    }

    void ports(const QJsonArray &array)
    {
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (int i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(",\n");
            out.append("        ");
            const QJsonValue port = array.at(i);
            if (port.isObject())
                inlineObject(port.toObject(), portKeys);
            else
                inlineValue(port);
        }
        out.append("\n      ]");
    }

private:
    void escape(ushort u)
    {
        switch (u) {
        case '\b':
            out.append("\\b");
            return;
        case '\f':
            out.append("\\f");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        default:
            break;
        }
        static const char hex[] = "0123456789abcdef";
        out.append("\\u");
        out.append(hex[(u >> 12) & 0xF]);
        out.append(hex[(u >> 8) & 0xF]);
        out.append(hex[(u >> 4) & 0xF]);
        out.append(hex[u & 0xF]);
    }

    template <typename Function>
    static void forEachMember(
        const QJsonObject &object, const QLatin1String *keys, size_t count, Function function)
    {
        int written = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto found = object.constFind(keys[i]);
            if (found != object.constEnd()) {
                function(QString(keys[i]), found.value());
                ++written;
            }
        }
        if (written == object.size())
            return;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!std::any_of(
                    keys, keys + count, [&](QLatin1String key) { return it.key() == key; }))
                function(it.key(), it.value());
        }
    }
};

// ---------------------------------------------------------------------------------------
// Property values. A class's own property has a declared type, which the reader converts
// to. A dynamic property has none, so its value is read by the rules below, and a value
// those rules would read as another type is written with its type named:
// { "$type": "double", "value": 4 }.

bool isWhole(double d)
{
    return std::isfinite(d) && d == std::floor(d);
}

QJsonValue typed(const QByteArray &type, const QJsonValue &value)
{
    QJsonObject object;
    object.insert(QLatin1String("$type"), QString::fromLatin1(type));
    object.insert(QLatin1String("value"), value);
    return object;
}

QJsonValue floatingValue(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return d;
}

QJsonValue integerValue(qlonglong n)
{
    if (std::fabs(double(n)) <= exactLimit)
        return double(n);
    return QString::number(n);
}

QJsonValue unsignedValue(qulonglong n)
{
    if (double(n) <= exactLimit)
        return double(n);
    return QString::number(n);
}

bool isIntegerType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isUnsignedType(int type)
{
    return type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::ULong
        || type == QMetaType::UShort || type == QMetaType::UChar;
}

QJsonValue encodeDynamic(const QVariant &value);

// How a value of its own type is written; an undefined value for one that has no form.
QJsonValue encodeTyped(const QVariant &value)
{
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return floatingValue(value.toDouble());
    if (isIntegerType(type))
        return isUnsignedType(type) ? unsignedValue(value.toULongLong())
                                    : integerValue(value.toLongLong());
    if (type == QMetaType::Bool)
        return value.toBool();
    if (type == QMetaType::QString)
        return value.toString();
    if (type == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toBase64());
    if (type == QMetaType::QStringList)
        return QJsonArray::fromStringList(value.toStringList());
    if (type == QMetaType::QVariantList) {
        QJsonArray array;
        for (const QVariant &element : value.toList()) {
            const QJsonValue encoded = encodeDynamic(element);
            if (encoded.isUndefined())
                return QJsonValue(QJsonValue::Undefined);
            array.append(encoded);
        }
        return array;
    }
    if (type == QMetaType::QVariantMap) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QJsonValue encoded = encodeDynamic(it.value());
            if (encoded.isUndefined())
                return QJsonValue(QJsonValue::Undefined);
            object.insert(it.key(), encoded);
        }
        return object;
    }
    // Anything else as the text QVariant makes of it, if that text makes it again.
    if (!value.canConvert<QString>() || nameOfType(type).isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QVariant back(value.toString());
    if (!convertTo(back, type) || back != value)
        return QJsonValue(QJsonValue::Undefined);
    return value.toString();
}

QJsonValue encodeDynamic(const QVariant &value)
{
    const int type = value.userType();
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::QString:
    case QMetaType::QVariantList:
        return encodeTyped(value);
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (n != qlonglong(int(n)) && std::fabs(double(n)) <= exactLimit)
            return double(n);
        break;
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && !(isWhole(d) && std::fabs(d) <= exactLimit))
            return d;
        break;
    }
    case QMetaType::QVariantMap:
        if (!value.toMap().contains(QStringLiteral("$type")))
            return encodeTyped(value);
        break;
    default:
        break;
    }
    const QJsonValue encoded = encodeTyped(value);
    if (encoded.isUndefined())
        return encoded;
    return typed(nameOfType(type), encoded);
}

// The value of a declared property: its declared type tells the reader how to take it.
QJsonValue encodeDeclared(const QVariant &value, const QMetaProperty &property)
{
    if (property.isEnumType())
        return value.toInt();
    if (property.userType() == QMetaType::QVariant)
        return encodeDynamic(value);
    return encodeTyped(value);
}

// ---------------------------------------------------------------------------------------
// Records of blocks and links.

QJsonValue positionValue(const QVariant &value)
{
    bool isNumber = false;
    const double d = value.toDouble(&isNumber);
    return isNumber && std::isfinite(d) ? QJsonValue(d) : QJsonValue(0);
}

QJsonObject propertiesOf(CBlock *block)
{
    QJsonObject properties;
    const QMetaObject *meta = block->metaObject();
    for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isStored() || !property.isWritable())
            continue;
        const QJsonValue value = encodeDeclared(property.read(block), property);
        if (!value.isUndefined())
            properties.insert(QString::fromLatin1(property.name()), value);
    }
    const QList<QByteArray> names = block->dynamicPropertyNames();
    for (const QByteArray &name : names) {
        // The reader takes no empty name back.
        if (name.isEmpty() || name.startsWith('_'))
            continue;
        const QJsonValue value = encodeDynamic(block->property(name.constData()));
        if (!value.isUndefined())
            properties.insert(QString::fromUtf8(name), value);
    }
    return properties;
}

QJsonArray portsOf(CBlock *block, bool out, const QJsonObject &kept)
{
    QJsonArray ports;
    const QList<CPort> list = out ? block->getOutPorts() : block->getInPorts();
    for (int i = 0; i < list.size(); ++i) {
        const CPort &port = list.at(i);
        QJsonObject record;
        record.insert(QLatin1String("name"), port.name());
        const EPortDataType type = port.dataType();
        if (type >= PortDataInt && type <= PortDataEvent)
            record.insert(QLatin1String("type"), port.dataTypeName());
        else
            record.insert(QLatin1String("type"), int(type));
        record.insert(QLatin1String("showName"),
            out ? block->getOutPortShowName(i) : block->getInPortShowName(i));
        const QString value = port.value();
        if (value != QString(QChar(0)))
            record.insert(QLatin1String("value"), value);
        if (port.status() != DataStatusNone)
            record.insert(QLatin1String("status"), int(port.status()));
        if (!kept.isEmpty())
            addKeptKeys(record, kept.value(port.uuid()).toObject());
        ports.append(record);
    }
    return ports;
}

QJsonObject recordOf(const CDiagram &diagram, CBlock *block)
{
    if (diagram.isPlaceholder(block))
        return static_cast<CPlaceholderBlock *>(block)->currentRecord();
    QJsonObject record;
    record.insert(QLatin1String("type"), diagram.blockType(block));
    record.insert(QLatin1String("uuid"), block->getUuid().toString());
    record.insert(QLatin1String("instanceName"), block->getInstanceName());
    record.insert(QLatin1String("showName"), block->getCustomShowName());
    record.insert(QLatin1String("x"), positionValue(block->property("__position_x")));
    record.insert(QLatin1String("y"), positionValue(block->property("__position_y")));
    record.insert(QLatin1String("iconWidth"), block->getIconWidth());
    record.insert(QLatin1String("iconHeight"), block->getIconHeight());
    record.insert(QLatin1String("portSpace"), block->getPortSpace());
    record.insert(QLatin1String("blockIndex"), block->getBlockIndex());
    record.insert(QLatin1String("moduleId"), block->property("__module_id").toString());
    record.insert(QLatin1String("portShowNames"), block->getPortShowNameFunctionEnable());
    record.insert(QLatin1String("properties"), propertiesOf(block));
    const QJsonObject keptPortKeys = keptKeys(block, keptPortKeysName);
    record.insert(QLatin1String("in"), portsOf(block, false, keptPortKeys));
    record.insert(QLatin1String("out"), portsOf(block, true, keptPortKeys));
    addKeptKeys(record, keptKeys(block, keptKeysName));
    return record;
}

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

QVariantHash keptLinkKeys(const CDiagram &diagram)
{
    return diagram.property(keptLinkKeysName).toHash();
}

// The links among the blocks that \a keep accepts, ordered by the block they drive and
// then by the in-port's position, which no two links share: the order in which they were
// made does not show.
template <typename Keep> QList<CLink> canonicalLinks(const CDiagram &diagram, Keep keep)
{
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
        if (to < 0 || from < 0 || !keep(from) || !keep(to))
            continue;
        keyed.push_back({ to, blocks.at(to)->getInPortIndex(link.in), link });
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.block != b.block)
            return a.block < b.block;
        if (a.port != b.port)
            return a.port < b.port;
        return a.link.in < b.link.in;
    });
    QList<CLink> sorted;
    sorted.reserve(int(keyed.size()));
    for (const Keyed &entry : keyed)
        sorted.append(entry.link);
    return sorted;
}

// ---------------------------------------------------------------------------------------
// Reading. Everything is checked and built aside, on blocks that no diagram holds yet;
// the diagram is touched only once the whole file has passed.

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a truth value");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Where in the file a value stands ("blocks[2].in[0].name"), spelt out only when a
// message needs it: a file of many blocks passes without building a text for each.
struct Place {
    const Place *parent;
    QLatin1String key;
    int index;
    const QString *name;

    QString text() const
    {
        const QString prefix = parent ? parent->text() : QString();
        if (index >= 0)
            return prefix + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
        const QString own = name ? *name : QString(key);
        return prefix.isEmpty() ? own : prefix + QLatin1Char('.') + own;
    }
};

Place root(QLatin1String key)
{
    return Place { nullptr, key, -1, nullptr };
}

Place at(const Place &place, int index)
{
    return Place { &place, QLatin1String(), index, nullptr };
}

Place dot(const Place &place, QLatin1String key)
{
    return Place { &place, key, -1, nullptr };
}

// The key must outlive the place.
Place dot(const Place &place, const QString &key)
{
    return Place { &place, QLatin1String(), -1, &key };
}

struct Staged {
    std::unique_ptr<CBlock> block;
    QString type;
    QString name; // for messages: the instance name, else the uuid
};

class Reader {
public:
    Reader(const CBlockRegistry &registry, QStringList *warnings)
        : m_registry(registry)
        , m_warnings(warnings)
    {
    }

    QString error;
    std::vector<Staged> blocks;
    QHash<QUuid, int> byUuid;
    std::vector<CLink> links;
    // The order in which links can be made so that each cycle check stays short: by the
    // position of the driving block in a topological order.
    std::vector<int> linkOrder;
    // The keys of links[first] that the format does not know.
    std::vector<std::pair<int, QJsonObject>> keptLinks;

    // Gives the diagram the unknown keys of the links read, all of its own with \a replace.
    void keepLinkKeys(CDiagram &diagram, bool replace) const
    {
        QVariantHash kept;
        if (!replace)
            kept = keptLinkKeys(diagram);
        for (const auto &entry : keptLinks)
            kept.insert(linkKey(links[size_t(entry.first)]), QVariant::fromValue(entry.second));
        diagram.setProperty(keptLinkKeysName, kept.isEmpty() ? QVariant() : QVariant(kept));
    }

    bool readBlocks(const QJsonValue &value, const Place &place, const CDiagram *existing);
    // Links among the staged blocks; with \a outside also to blocks of that diagram.
    bool readLinks(const QJsonValue &value, const Place &place);

private:
    bool fail(const Place &place, const QString &what)
    {
        error = place.text() + QLatin1String(": ") + what;
        return false;
    }
    void warn(const Place &place, const QString &what)
    {
        if (m_warnings)
            m_warnings->append(place.text() + QLatin1String(": ") + what);
    }
    bool wrongKind(const Place &place, const char *needed, const QJsonValue &found)
    {
        return fail(place,
            QStringLiteral("%1 is needed, not %2").arg(QLatin1String(needed), kindOf(found)));
    }

    bool readBlock(const QJsonValue &value, const Place &place, const CDiagram *existing);
    bool applySettings(CBlock *block, const QJsonObject &record, const Place &place);
    bool applyProperties(CBlock *block, const QJsonValue &value, const Place &place);
    bool applyProperty(
        CBlock *block, const QString &name, const QJsonValue &value, const Place &place);
    bool applyPorts(CBlock *block, const QJsonValue &value, bool out, const Place &place,
        const QString &type, bool placeholder, QJsonObject *kept);
    bool readLink(const QJsonValue &value, const Place &place, CLink *link, QJsonObject *kept);
    bool resolveBlock(
        const QJsonObject &record, QLatin1String key, const Place &place, QUuid *uuid, int *index);
    bool readText(const QJsonObject &record, QLatin1String key, const Place &place, QString *text,
        bool required);

    const CBlockRegistry &m_registry;
    QStringList *m_warnings;
};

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

bool Reader::readBlocks(const QJsonValue &value, const Place &place, const CDiagram *existing)
{
    if (!value.isArray())
        return wrongKind(place, "a list of blocks", value);
    const QJsonArray array = value.toArray();
    blocks.reserve(size_t(array.size()));
    byUuid.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        if (!readBlock(array.at(i), at(place, i), existing))
            return false;
    }
    return true;
}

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
    const QUuid uuid = QUuid::fromString(uuidText);
    if (uuid.isNull())
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("%1 is not a uuid").arg(quoted(uuidText)));
    const int index = int(blocks.size());
    const auto other = byUuid.constFind(uuid);
    if (other != byUuid.constEnd()) {
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("blocks[%1] has the uuid %2 already").arg(*other).arg(uuid.toString()));
    }
    if (existing && existing->block(uuid)) {
        return fail(dot(place, QLatin1String("uuid")),
            QStringLiteral("the diagram has a block of uuid %1 already").arg(uuid.toString()));
    }

    const bool placeholder = !m_registry.contains(type);
    std::unique_ptr<CBlock> block(
        placeholder ? new CPlaceholderBlock(record) : m_registry.newBlock(type));
    if (!block)
        return fail(dot(place, QLatin1String("type")),
            QStringLiteral("the plug-in of %1 made no block").arg(quoted(type)));
    block->setUuid(uuid);
    if (!applySettings(block.get(), record, place))
        return false;
    if (!placeholder
        && !applyProperties(block.get(), record.value(QLatin1String("properties")),
            dot(place, QLatin1String("properties"))))
        return false;
    if (placeholder && record.contains(QLatin1String("properties"))
        && !record.value(QLatin1String("properties")).isObject())
        return wrongKind(dot(place, QLatin1String("properties")), "an object",
            record.value(QLatin1String("properties")));
    QJsonObject keptPortKeys;
    if (!applyPorts(block.get(), record.value(QLatin1String("in")), false,
            dot(place, QLatin1String("in")), type, placeholder, &keptPortKeys)
        || !applyPorts(block.get(), record.value(QLatin1String("out")), true,
            dot(place, QLatin1String("out")), type, placeholder, &keptPortKeys))
        return false;
    keepKeys(block.get(), keptPortKeysName, keptPortKeys);

    QString name = block->getInstanceName();
    if (name.isEmpty())
        name = uuid.toString();
    if (placeholder) {
        warn(place,
            QStringLiteral("no plug-in offers the block type %1; block %2 is kept as it was read")
                .arg(quoted(type), quoted(name)));
    } else {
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
    byUuid.insert(uuid, index);
    blocks.push_back({ std::move(block), type, name });
    return true;
}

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

    double size[2] = { block->getIconWidth(), block->getIconHeight() };
    const QLatin1String sizeKeys[] = { QLatin1String("iconWidth"), QLatin1String("iconHeight") };
    bool sized = false;
    for (int i = 0; i < 2; ++i) {
        const auto found = record.constFind(sizeKeys[i]);
        if (found == record.constEnd())
            continue;
        if (!found.value().isDouble())
            return wrongKind(dot(place, sizeKeys[i]), "a number", found.value());
        size[i] = found.value().toDouble();
        sized = true;
    }
    if (sized)
        block->setIconSize(size[0], size[1]);

    const QLatin1String wholeKeys[] = { QLatin1String("portSpace"), QLatin1String("blockIndex") };
    for (int i = 0; i < 2; ++i) {
        const auto found = record.constFind(wholeKeys[i]);
        if (found == record.constEnd())
            continue;
        const double d = found.value().toDouble(0.5);
        if (!found.value().isDouble() || !isWhole(d) || std::fabs(d) > 2147483647.0)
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

// The rules by which a dynamic property's value is read; see encodeDynamic().
bool decodeDynamic(const QJsonValue &value, QVariant *result, QString *why);

bool decodeNumber(const QJsonValue &value, int type, QVariant *result, QString *why)
{
    const double d = value.toDouble();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        if (value.isString()) {
            const QString text = value.toString();
            if (text == QLatin1String("nan"))
                *result = std::nan("");
            else if (text == QLatin1String("inf"))
                *result = HUGE_VAL;
            else if (text == QLatin1String("-inf"))
                *result = -HUGE_VAL;
            else
                return (*why = QStringLiteral("a number is needed, not %1").arg(quoted(text))),
                       false;
        } else if (value.isDouble()) {
            *result = d;
        } else {
            return (*why = QStringLiteral("a number is needed, not %1").arg(kindOf(value))), false;
        }
        return convertTo(*result, type);
    }
    // A whole number, as a JSON number or, beyond what a double holds exactly, as text.
    bool ok = false;
    if (value.isString()) {
        const QString text = value.toString();
        if (isUnsignedType(type))
            *result = text.toULongLong(&ok);
        else
            *result = text.toLongLong(&ok);
    } else if (value.isDouble() && isWhole(d) && std::fabs(d) <= exactLimit) {
        ok = !(isUnsignedType(type) && d < 0);
        if (isUnsignedType(type))
            *result = qulonglong(std::fabs(d));
        else
            *result = qlonglong(d);
    }
    if (!ok)
        return (*why = QStringLiteral("a whole number is needed, not %1").arg(kindOf(value))),
               false;
    QVariant converted = *result;
    if (!convertTo(converted, type))
        return (*why = QStringLiteral("not a value of %1")
                           .arg(QString::fromLatin1(nameOfType(type)))),
               false;
    // The conversion wraps a number outside the type's range; such a number was not saved.
    QVariant back = converted;
    if (!convertTo(back, result->userType()) || back != *result)
        return (*why = QStringLiteral("the number is out of the range of %1")
                           .arg(QString::fromLatin1(nameOfType(type)))),
               false;
    *result = converted;
    return true;
}

bool decodeAs(const QJsonValue &value, int type, QVariant *result, QString *why)
{
    if (type == QMetaType::Double || type == QMetaType::Float || isIntegerType(type))
        return decodeNumber(value, type, result, why);
    if (type == QMetaType::Bool) {
        if (!value.isBool())
            return (*why = QStringLiteral("true or false is needed, not %1").arg(kindOf(value))),
                   false;
        *result = value.toBool();
        return true;
    }
    if (type == QMetaType::QString) {
        if (!value.isString())
            return (*why = QStringLiteral("a text is needed, not %1").arg(kindOf(value))), false;
        *result = value.toString();
        return true;
    }
    if (type == QMetaType::QByteArray) {
        const auto decoded = QByteArray::fromBase64Encoding(
            value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!value.isString() || !decoded)
            return (*why = QStringLiteral("base64 text is needed")), false;
        *result = *decoded;
        return true;
    }
    if (type == QMetaType::QStringList) {
        QStringList list;
        for (const QJsonValue &element : value.toArray()) {
            if (!element.isString())
                return (*why = QStringLiteral("a list of texts is needed")), false;
            list.append(element.toString());
        }
        if (!value.isArray())
            return (*why = QStringLiteral("a list of texts is needed, not %1").arg(kindOf(value))),
                   false;
        *result = list;
        return true;
    }
    if (type == QMetaType::QVariantList) {
        if (!value.isArray())
            return (*why = QStringLiteral("a list is needed, not %1").arg(kindOf(value))), false;
        QVariantList list;
        for (const QJsonValue &element : value.toArray()) {
            QVariant decoded;
            if (!decodeDynamic(element, &decoded, why))
                return false;
            list.append(decoded);
        }
        *result = list;
        return true;
    }
    if (type == QMetaType::QVariantMap) {
        if (!value.isObject())
            return (*why = QStringLiteral("an object is needed, not %1").arg(kindOf(value))), false;
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVariant decoded;
            if (!decodeDynamic(it.value(), &decoded, why))
                return false;
            map.insert(it.key(), decoded);
        }
        *result = map;
        return true;
    }
    if (!value.isString())
        return (*why = QStringLiteral("a text is needed, not %1").arg(kindOf(value))), false;
    QVariant converted(value.toString());
    if (!convertTo(converted, type))
        return (*why = QStringLiteral("%1 is no %2")
                           .arg(quoted(value.toString()), QString::fromLatin1(nameOfType(type)))),
               false;
    *result = converted;
    return true;
}

bool decodeDynamic(const QJsonValue &value, QVariant *result, QString *why)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        *result = value.toBool();
        return true;
    case QJsonValue::String:
        *result = value.toString();
        return true;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (isWhole(d) && std::fabs(d) <= exactLimit) {
            if (d >= -2147483648.0 && d <= 2147483647.0)
                *result = int(d);
            else
                *result = qlonglong(d);
        } else {
            *result = d;
        }
        return true;
    }
    case QJsonValue::Array:
        return decodeAs(value, QMetaType::QVariantList, result, why);
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (!object.contains(QLatin1String("$type")))
            return decodeAs(value, QMetaType::QVariantMap, result, why);
        const QJsonValue typeName = object.value(QLatin1String("$type"));
        if (object.size() != 2 || !typeName.isString()
            || !object.contains(QLatin1String("value"))) {
            *why = QStringLiteral("a typed value is { \"$type\": NAME, \"value\": VALUE }");
            return false;
        }
        const int type = typeFromName(typeName.toString().toLatin1());
        if (type == QMetaType::UnknownType || type == QMetaType::Void || type == QMetaType::QVariant
            || typeName.toString().endsWith(QLatin1Char('*'))) {
            *why = QStringLiteral("%1 is not a type a value can have here")
                       .arg(quoted(typeName.toString()));
            return false;
        }
        return decodeAs(object.value(QLatin1String("value")), type, result, why);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    *why = QStringLiteral("null is no value");
    return false;
}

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

bool Reader::applyProperty(
    CBlock *block, const QString &name, const QJsonValue &value, const Place &place)
{
    // A Qt property name is a C string; "_" begins the names the block keeps for itself.
    if (name.isEmpty() || name.startsWith(QLatin1Char('_')) || name.contains(QChar(0))) {
        return fail(place,
            QStringLiteral("a property name is not empty, does not begin with \"_\" and holds "
                           "no U+0000"));
    }
    const QByteArray key = name.toUtf8();
    const QMetaObject *meta = block->metaObject();
    const int index = meta->indexOfProperty(key.constData());
    QString why;
    if (index >= 0 && index < CBlock::staticMetaObject.propertyCount())
        return fail(place, QStringLiteral("not a property the file holds"));
    if (index < 0) {
        QVariant decoded;
        if (!decodeDynamic(value, &decoded, &why))
            return fail(place, why);
        block->setProperty(key.constData(), decoded);
        return true;
    }
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable()) {
        warn(place, QStringLiteral("the property cannot be written; left as the block has it"));
        return true;
    }
    QVariant decoded;
    bool decodedOk = false;
    const int type = property.userType();
    if (property.isEnumType()) {
        decodedOk = decodeAs(value, QMetaType::Int, &decoded, &why);
    } else if (type == QMetaType::QVariant) {
        decodedOk = decodeDynamic(value, &decoded, &why);
    } else if (type != QMetaType::QVariantMap && value.isObject()
        && value.toObject().contains(QLatin1String("$type"))) {
        // A value with its type named, converted to the declared one.
        decodedOk = decodeDynamic(value, &decoded, &why);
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
        EPortDataType dataType = PortDataInt;
        const auto typeValue = port.constFind(QLatin1String("type"));
        const bool typed = typeValue != port.constEnd();
        if (typed && !CPlaceholderBlock::portDataType(typeValue.value(), &dataType)) {
            return fail(dot(portPlace, QLatin1String("type")),
                QStringLiteral(
                    "a data type is needed: int, float, bool, string, event or a number"));
        }
        const auto statusValue = port.constFind(QLatin1String("status"));
        const double status
            = statusValue == port.constEnd() ? 0 : statusValue.value().toDouble(0.5);
        if (!isWhole(status) || std::fabs(status) > 2147483647.0)
            return wrongKind(
                dot(portPlace, QLatin1String("status")), "a whole number", statusValue.value());

        // The n-th port of a name in the file is the n-th of that name in the block.
        const int occurrence = seen[name]++;
        int index = -1;
        const int count = out ? block->getOutPortSize() : block->getInPortSize();
        for (int i = 0, found = 0; i < count; ++i) {
            if ((out ? block->getOutPortName(i) : block->getInPortName(i)) == name
                && found++ == occurrence) {
                index = i;
                break;
            }
        }
        const char *side = out ? "out-port" : "in-port";
        if (index < 0) {
            index = previous + 1;
            const CPort added(block, name, dataType);
            if (out)
                block->insertOutPort(index, added);
            else
                block->insertInPort(index, added);
            if (!placeholder) {
                warn(portPlace,
                    QStringLiteral("%1 makes no %2 %3; it is added back as saved")
                        .arg(type, QLatin1String(side), quoted(name)));
            }
        } else if (typed
            && dataType
                != (out ? block->getOutPortDataType(index) : block->getInPortDataType(index))) {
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
            block->removeInPort(name);
            block->insertInPort(index, changed);
            block->setInPortShowName(index, shown);
        } else if (status != 0) {
            warn(dot(portPlace, QLatin1String("status")),
                QStringLiteral("only the first in-port of a name keeps a status; left out"));
        }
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

bool Reader::resolveBlock(
    const QJsonObject &record, QLatin1String key, const Place &place, QUuid *uuid, int *index)
{
    QString text;
    if (!readText(record, key, place, &text, true))
        return false;
    *uuid = QUuid::fromString(text);
    if (uuid->isNull())
        return fail(dot(place, key), QStringLiteral("%1 is not a uuid").arg(quoted(text)));
    *index = byUuid.value(*uuid, -1);
    if (*index < 0)
        return fail(dot(place, key), QStringLiteral("no block has uuid %1").arg(uuid->toString()));
    return true;
}

bool Reader::readLink(const QJsonValue &value, const Place &place, CLink *link, QJsonObject *kept)
{
    if (!value.isObject())
        return wrongKind(place, "a link record (an object)", value);
    const QJsonObject record = value.toObject();
    int from = -1;
    int to = -1;
    if (!resolveBlock(record, QLatin1String("from"), place, &link->from, &from)
        || !readText(record, QLatin1String("out"), place, &link->out, true)
        || !resolveBlock(record, QLatin1String("to"), place, &link->to, &to)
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

bool Reader::readLinks(const QJsonValue &value, const Place &place)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return wrongKind(place, "a list of links", value);
    const QJsonArray array = value.toArray();
    const int count = int(blocks.size());
    std::vector<std::vector<int>> drives(
        static_cast<size_t>(count)); // link indices leaving each block
    std::vector<int> incoming(size_t(count), 0);
    QHash<QPair<int, QString>, int> drivers;
    links.reserve(size_t(array.size()));
    for (int k = 0; k < array.size(); ++k) {
        const Place linkPlace = at(place, k);
        CLink link;
        QJsonObject kept;
        if (!readLink(array.at(k), linkPlace, &link, &kept))
            return false;
        const int from = byUuid.value(link.from);
        const int to = byUuid.value(link.to);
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
        const auto driver = drivers.constFind(qMakePair(to, link.in));
        if (driver != drivers.constEnd()) {
            return fail(dot(linkPlace, QLatin1String("in")),
                QStringLiteral("in-port %1 of block %2 is driven already, by %3")
                    .arg(quoted(link.in), quoted(blocks[size_t(to)].name),
                        at(place, *driver).text()));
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
        drivers.insert(qMakePair(to, link.in), k);
        if (CDiagram::isFeedthrough(target)) {
            drives[size_t(from)].push_back(k);
            ++incoming[size_t(to)];
        }
        links.push_back(link);
        if (!kept.isEmpty())
            keptLinks.emplace_back(k, kept);
    }

    // Kahn's walk: whatever it cannot reach lies on a cycle or behind one.
    std::vector<int> order;
    order.reserve(size_t(count));
    std::vector<int> pending = incoming;
    for (int i = 0; i < count; ++i) {
        if (pending[size_t(i)] == 0)
            order.push_back(i);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        for (int k : drives[size_t(order[i])]) {
            const int to = byUuid.value(links[size_t(k)].to);
            if (--pending[size_t(to)] == 0)
                order.push_back(to);
        }
    }
    if (int(order.size()) < count) {
        // Walk back along the links that still wait from any block left over: every such
        // block has one, so the walk comes round to a block it met, and that is a cycle.
        std::vector<int> waiting(size_t(count), -1); // a link into each block still waiting
        for (int k = 0; k < int(links.size()); ++k) {
            const int from = byUuid.value(links[size_t(k)].from);
            const int to = byUuid.value(links[size_t(k)].to);
            if (pending[size_t(from)] > 0 && pending[size_t(to)] > 0)
                waiting[size_t(to)] = k;
        }
        int current = -1;
        for (int i = 0; i < count && current < 0; ++i) {
            if (waiting[size_t(i)] >= 0)
                current = i;
        }
        std::vector<int> step(size_t(count), -1);
        while (step[size_t(current)] < 0) {
            step[size_t(current)] = waiting[size_t(current)];
            current = byUuid.value(links[size_t(waiting[size_t(current)])].from);
        }
        // The cycle runs through current; name the last of its links in the file.
        int last = -1;
        QStringList names;
        int walk = current;
        do {
            const int k = waiting[size_t(walk)];
            last = qMax(last, k);
            names.prepend(quoted(blocks[size_t(walk)].name));
            walk = byUuid.value(links[size_t(k)].from);
        } while (walk != current);
        names.prepend(quoted(blocks[size_t(current)].name));
        return fail(at(place, last),
            QStringLiteral("the link closes a cycle: %1")
                .arg(names.join(QStringLiteral(" \u2192 "))));
    }

    std::vector<int> rank(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rank[size_t(order[size_t(i)])] = i;
    linkOrder.resize(links.size());
    for (int k = 0; k < int(links.size()); ++k)
        linkOrder[size_t(k)] = k;
    std::stable_sort(linkOrder.begin(), linkOrder.end(), [&](int a, int b) {
        return rank[size_t(byUuid.value(links[size_t(a)].from))]
            < rank[size_t(byUuid.value(links[size_t(b)].from))];
    });
    return true;
}

QString lineAndColumn(const QByteArray &data, int offset)
{
    int line = 1;
    int column = 1;
    const int end = qBound(0, offset, data.size());
    for (int i = 0; i < end; ++i) {
        if (data.at(i) == '\n') {
            ++line;
            column = 1;
        } else if ((uchar(data.at(i)) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// The offset of the first key that an object of \a data repeats, or -1. QJsonDocument
// takes the last of repeated keys without a word (and Qt 5 leaks the value it drops),
// so the reader refuses them. Only the structure is followed here; whatever is not JSON
// is left for QJsonDocument to report.
int repeatedKey(const QByteArray &data)
{
    const char *const begin = data.constData();
    const char *const end = begin + data.size();
    // The keys of each object open around the current position; an array holds none.
    // The levels keep their storage, so that the objects of a large file cost no
    // allocation each; a level of many keys looks them up in a set.
    struct Level {
        bool object;
        std::vector<std::string_view> keys;
        std::unordered_set<std::string_view> many;
    };
    std::vector<Level> open;
    size_t depth = 0;
    // QJsonDocument refuses more than 1024 levels; beyond them the scan leaves it to that.
    const size_t deepest = 1025;
    auto enter = [&](bool object) {
        if (depth == open.size())
            open.emplace_back();
        Level &level = open[depth++];
        level.object = object;
        level.keys.clear();
        level.many.clear();
    };
    std::deque<std::string> decoded; // keys with escapes, spelt out for comparison
    bool expectKey = false;
    for (const char *c = begin; c < end; ++c) {
        switch (*c) {
        case '{':
            if (depth == deepest)
                return -1;
            enter(true);
            expectKey = true;
            break;
        case '[':
            if (depth == deepest)
                return -1;
            enter(false);
            expectKey = false;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return -1;
            --depth;
            expectKey = false;
            break;
        case ',':
            expectKey = depth > 0 && open[depth - 1].object;
            break;
        case '"': {
            const char *const start = ++c;
            bool escaped = false;
            while (c < end && *c != '"') {
                if (*c == '\\') {
                    escaped = true;
                    ++c;
                }
                ++c;
            }
            if (c >= end)
                return -1;
            if (!expectKey)
                break;
            expectKey = false;
            std::string_view key(start, size_t(c - start));
            if (escaped) {
                // Spelt out as UTF-8, a lone surrogate in the three bytes no valid UTF-8
                // text holds, so that it equals no key written without escapes.
                const QByteArray quoted = "[\"" + QByteArray(start, int(c - start)) + "\"]";
                const QJsonArray parsed = QJsonDocument::fromJson(quoted).array();
                if (parsed.isEmpty())
                    return -1;
                const QString text = parsed.at(0).toString();
                std::string bytes;
                for (int i = 0; i < text.size(); ++i) {
                    uint u = text.at(i).unicode();
                    if (QChar::isHighSurrogate(u) && i + 1 < text.size()
                        && text.at(i + 1).isLowSurrogate())
                        u = QChar::surrogateToUcs4(ushort(u), text.at(++i).unicode());
                    if (u < 0x80) {
                        bytes += char(u);
                    } else if (u < 0x800) {
                        bytes += char(0xC0 | (u >> 6));
                        bytes += char(0x80 | (u & 0x3F));
                    } else if (u < 0x10000) {
                        bytes += char(0xE0 | (u >> 12));
                        bytes += char(0x80 | ((u >> 6) & 0x3F));
                        bytes += char(0x80 | (u & 0x3F));
                    } else {
                        bytes += char(0xF0 | (u >> 18));
                        bytes += char(0x80 | ((u >> 12) & 0x3F));
                        bytes += char(0x80 | ((u >> 6) & 0x3F));
                        bytes += char(0x80 | (u & 0x3F));
                    }
                }
                decoded.push_back(std::move(bytes));
                key = decoded.back();
            }
            Level &level = open[depth - 1];
            const bool seen = level.many.empty()
                ? std::find(level.keys.begin(), level.keys.end(), key) != level.keys.end()
                : level.many.count(key) > 0;
            if (seen)
                return int(start - 1 - begin);
            if (!level.many.empty()) {
                level.many.insert(key);
            } else if (level.keys.size() < 16) {
                level.keys.push_back(key);
            } else {
                level.many.insert(level.keys.begin(), level.keys.end());
                level.many.insert(key);
            }
            break;
        }
        default:
            break;
        }
    }
    return -1;
}

QString fileLabel(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

} // namespace

QByteArray CDiagramFile::toJson(const CDiagram &diagram)
{
    Writer writer;
    const QList<CBlock *> blocks = diagram.blocks();
    writer.out.reserve(1024 + blocks.size() * 900);
    writer.out.append("{\n  \"format\": \"");
    writer.out.append(formatName);
    writer.out.append("\",\n  \"version\": ");
    writer.out.append(QByteArray::number(version));
    writer.out.append(",\n  \"blocks\": [");
    for (int i = 0; i < blocks.size(); ++i) {
        writer.out.append(i > 0 ? ",\n" : "\n");
        writer.block(recordOf(diagram, blocks.at(i)));
    }
    writer.out.append(blocks.isEmpty() ? "],\n  \"links\": [" : "\n  ],\n  \"links\": [");
    const QList<CLink> links = canonicalLinks(diagram, [](int) { return true; });
    const QVariantHash keptLinks = keptLinkKeys(diagram);
    for (int i = 0; i < links.size(); ++i) {
        writer.out.append(i > 0 ? ",\n    " : "\n    ");
        writer.inlineObject(recordOf(links.at(i), keptLinks), linkKeys);
    }
    writer.out.append(links.isEmpty() ? "]" : "\n  ]");
    const QJsonObject kept = keptKeys(&diagram, keptKeysName);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        writer.out.append(",\n  ");
        writer.string(it.key());
        writer.out.append(": ");
        writer.inlineValue(it.value());
    }
    writer.out.append("\n}\n");
    return writer.out;
}

bool CDiagramFile::fromJson(const QByteArray &data, CDiagram &diagram,
    const CBlockRegistry &registry, QString *error, QStringList *warnings)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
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
    if (number > version) {
        return refuse(QStringLiteral("version: version %1 is newer than this host reads")
                          .arg(QString::number(number, 'f', 0)));
    }
    if (!top.contains(QLatin1String("blocks")))
        return refuse(QStringLiteral("blocks: missing"));

    QStringList found;
    Reader reader(registry, warnings ? &found : nullptr);
    if (!reader.readBlocks(
            top.value(QLatin1String("blocks")), root(QLatin1String("blocks")), nullptr)
        || !reader.readLinks(top.value(QLatin1String("links")), root(QLatin1String("links"))))
        return refuse(reader.error);
    QJsonObject kept;
    for (auto it = top.begin(); it != top.end(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("format") && key != QLatin1String("version")
            && key != QLatin1String("blocks") && key != QLatin1String("links")) {
            found.append(key + QLatin1String(": not a key of a diagram; kept as it was read"));
            kept.insert(key, it.value());
        }
    }

    if (!diagram.blocks().isEmpty())
        diagram.clear();
    for (Staged &staged : reader.blocks) {
        QString reason;
        if (!diagram.addBlock(staged.block.release(), staged.type, -1, &reason))
            return refuse(QStringLiteral("blocks: ") + reason);
    }
    for (int k : reader.linkOrder) {
        QString reason;
        if (!diagram.link(reader.links[size_t(k)], &reason))
            return refuse(QStringLiteral("links[%1]: %2").arg(k).arg(reason));
    }
    keepKeys(&diagram, keptKeysName, kept);
    reader.keepLinkKeys(diagram, true);
    if (warnings)
        warnings->append(found);
    return true;
}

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
    if (QFileInfo(fileName).isDir())
        return refuse(QStringLiteral("is a folder, not a diagram file"));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (file.size() > maxFileSize)
        return refuse(
            QStringLiteral("is larger than %1 MiB; no diagram is").arg(maxFileSize >> 20));
    // A file that grows while it is read is cut at the limit, and so refused as not JSON.
    const QByteArray data = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (data.size() > maxFileSize)
        return refuse(
            QStringLiteral("is larger than %1 MiB; no diagram is").arg(maxFileSize >> 20));
    QStringList found;
    QString why;
    if (!fromJson(data, diagram, registry, &why, &found))
        return refuse(why);
    if (warnings) {
        for (const QString &warning : std::as_const(found))
            warnings->append(label + QLatin1String(": ") + warning);
    }
    return true;
}

bool CDiagramFile::save(const CDiagram &diagram, const QString &fileName, QString *error)
{
    const QString label = fileLabel(fileName);
    auto refuse = [&](const QString &why) {
        if (error)
            *error = label + QLatin1String(": cannot be written: ") + why;
        return false;
    };
    const QByteArray data = toJson(diagram);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return refuse(file.errorString());
    // Written through the descriptor, so that a failure keeps its reason (a full disk,
    // a file size limit): Qt 6 reports a failed write as an unknown error.
    const char *bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(file.handle(), bytes, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString why = QString::fromLocal8Bit(strerror(written < 0 ? errno : ENOSPC));
            // The file object's end removes what was written so far.
            file.cancelWriting();
            return refuse(why);
        }
        bytes += written;
        left -= written;
    }
    if (!file.commit())
        return refuse(file.errorString());
    return true;
}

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
    const QList<CLink> sorted
        = canonicalLinks(diagram, [&kept](int i) { return kept.contains(i); });
    const QVariantHash keptLinks = keptLinkKeys(diagram);
    for (const CLink &link : sorted)
        links.append(recordOf(link, keptLinks));
    QJsonObject fragment;
    fragment.insert(QLatin1String("blocks"), records);
    fragment.insert(QLatin1String("links"), links);
    return fragment;
}

QList<CBlock *> CDiagramFile::insertFragment(const QJsonObject &fragment, CDiagram &diagram,
    const CBlockRegistry &registry, bool freshUuids, int index, QString *error,
    QStringList *warnings)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QList<CBlock *>();
    };
    QStringList found;
    Reader reader(registry, warnings ? &found : nullptr);
    if (!reader.readBlocks(fragment.value(QLatin1String("blocks")), root(QLatin1String("blocks")),
            freshUuids ? nullptr : &diagram)
        || !reader.readLinks(fragment.value(QLatin1String("links")), root(QLatin1String("links"))))
        return refuse(reader.error);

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
    int at = index < 0 || index > diagram.blocks().size() ? diagram.blocks().size() : index;
    for (Staged &staged : reader.blocks) {
        CBlock *block = staged.block.release();
        if (freshUuids) {
            // The stem of "gain12" is "gain"; the diagram numbers it afresh.
            QString stem = block->getInstanceName();
            while (!stem.isEmpty() && stem.at(stem.size() - 1).isDigit())
                stem.chop(1);
            if (stem.isEmpty())
                stem = QStringLiteral("block");
            block->setInstanceName(diagram.nextInstanceName(stem));
        }
        QString reason;
        if (!diagram.addBlock(block, staged.type, at, &reason)) {
            for (CBlock *done : std::as_const(placed))
                diagram.removeBlock(done->getUuid());
            return refuse(QStringLiteral("blocks: ") + reason);
        }
        placed.append(block);
        ++at;
    }
    for (int k : reader.linkOrder) {
        QString reason;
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
