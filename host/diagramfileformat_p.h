// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef DIAGRAMFILEFORMAT_P_H
#define DIAGRAMFILEFORMAT_P_H

// Not installed: a piece of CDiagramFile, shared only by its sources in this folder.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantHash>

#include <algorithm>
#include <cmath>
#include <iterator>

class CDiagram;
struct CLink;

// The format is described for people in docs/diagram-format.md; keep the two in step.
namespace DiagramFilePrivate {

inline constexpr char formatName[] = "blockmodel-diagram";
// Whole numbers up to this magnitude are exact in a double, and so in any JSON reader.
inline constexpr double exactLimit = 9007199254740992.0;

// Qt 6 moved the type functions from ints to QMetaType.
inline int typeFromName(const QByteArray &name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::fromName(name).id();
#else
    return QMetaType::type(name.constData());
#endif
}

inline QByteArray nameOfType(int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QMetaType(type).name();
#else
    return QMetaType::typeName(type);
#endif
}

inline bool convertTo(QVariant &value, int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.convert(QMetaType(type));
#else
    return value.convert(type);
#endif
}

// The known keys of each record, in the order they are written.
const QLatin1String topKeys[] = {
    QLatin1String("format"),
    QLatin1String("version"),
    QLatin1String("period"),
    QLatin1String("tickCount"),
    QLatin1String("distribution"),
    QLatin1String("blocks"),
    QLatin1String("links"),
    QLatin1String("scope"),
};
const QLatin1String blockKeys[] = {
    QLatin1String("type"),
    QLatin1String("uuid"),
    QLatin1String("instanceName"),
    QLatin1String("showName"),
    QLatin1String("node"),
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
const QLatin1String scopeKeys[] = {
    QLatin1String("probes"),
    QLatin1String("span"),
};
const QLatin1String distributionKeys[] = {
    QLatin1String("mode"),
    QLatin1String("name"),
    QLatin1String("staleAfter"),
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
inline constexpr char keptKeysName[] = "__file_keys";
inline constexpr char keptPortKeysName[] = "__file_port_keys";
inline constexpr char keptLinkKeysName[] = "__file_link_keys";
// The top level's "scope" object, as read or as a host set it (CDiagramFile::setScope()).
inline constexpr char scopeName[] = "__file_scope";

QJsonObject keptKeys(const QObject *object, const char *name);
void keepKeys(QObject *object, const char *name, const QJsonObject &keys);
// The kept keys never replace a key the record holds: a host may have put anything there.
void addKeptKeys(QJsonObject &record, const QJsonObject &kept);
// A link by what it joins; no two links share a key.
QString linkKey(const CLink &link);
// The kept keys of the diagram's links, by linkKey().
QVariantHash keptLinkKeys(const CDiagram &diagram);

template <size_t N> bool isKnown(const QLatin1String (&keys)[N], const QString &key)
{
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

inline bool isWhole(double d)
{
    return std::isfinite(d) && d == std::floor(d);
}

// Whole and within the range of int, INT_MIN included.
inline bool fitsInt(double d)
{
    return isWhole(d) && d >= -2147483648.0 && d <= 2147483647.0;
}

QString quoted(const QString &text);
// What a value is, for messages: "a number", "a list".
QString kindOf(const QJsonValue &value);

} // namespace DiagramFilePrivate

#endif // DIAGRAMFILEFORMAT_P_H
