// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfileformat_p.h"

#include "CDiagram.h"

#include <QObject>

namespace DiagramFilePrivate {

QJsonObject keptKeys(const QObject *object, const char *name)
{
    const QVariant kept = object->property(name);
    return kept.isValid() ? kept.value<QJsonObject>() : QJsonObject();
}

void keepKeys(QObject *object, const char *name, const QJsonObject &keys)
{
    object->setProperty(name, keys.isEmpty() ? QVariant() : QVariant::fromValue(keys));
}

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

QVariantHash keptLinkKeys(const CDiagram &diagram)
{
    return diagram.property(keptLinkKeysName).toHash();
}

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

} // namespace DiagramFilePrivate
