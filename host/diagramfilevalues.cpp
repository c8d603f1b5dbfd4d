// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfilevalues_p.h"

#include "diagramfileformat_p.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace DiagramFilePrivate {

namespace {

    QJsonValue typed(const QByteArray &type, const QJsonValue &value)
    {
        QJsonObject object;
        object.insert(QLatin1String("$type"), QString::fromLatin1(type));
        object.insert(QLatin1String("value"), value);
        return object;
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
                return (*why = QStringLiteral("a number is needed, not %1").arg(kindOf(value))),
                       false;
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

} // namespace

QJsonValue floatingValue(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return d;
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

QJsonValue encodeDeclared(const QVariant &value, const QMetaProperty &property)
{
    if (property.isEnumType())
        return value.toInt();
    if (property.userType() == QMetaType::QVariant)
        return encodeDynamic(value);
    return encodeTyped(value);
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

} // namespace DiagramFilePrivate
