// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfilevalues_p.h"

#include "diagramfileformat_p.h"

#include <QByteArray>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QLine>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <initializer_list>

namespace DiagramFilePrivate {

namespace {

    // Turns QVariant values into JSON and back without losing their type. Where a property
    // declares the type, encodeDeclared() writes the bare value and decodeAs() reads it by that
    // type. Where nothing declares it, encodeDynamic() adds a { "$type", "value" } wrapper if the
    // bare JSON would come back as another type, and decodeDynamic() reads the type from the
    // wrapper or from the kind of JSON. Lists and maps recurse through the dynamic pair. An
    // encoder reports a value without a form as Undefined; a decoder returns false. The two
    // directions must change together.
    QJsonValue typed(const QByteArray &type, const QJsonValue &value)
    {
        QJsonObject object;
        object.insert(QLatin1String("$type"), QString::fromLatin1(type));
        object.insert(QLatin1String("value"), value);
        return object;
    }

    // A JSON number is a double, so a number beyond exactLimit is written as decimal text, which
    // decodeNumber() reads as well. The comparison is made in double, where the lowest qlonglong
    // has a magnitude; its negation would not fit the integer.
    QJsonValue integerValue(qlonglong n)
    {
        if (std::fabs(double(n)) <= exactLimit)
            return double(n);
        return QString::number(n);
    }

    // Kept apart from integerValue(), since a number above the largest qlonglong would turn
    // negative there: 18446744073709551615 is written as that text.
    QJsonValue unsignedValue(qulonglong n)
    {
        if (double(n) <= exactLimit)
            return double(n);
        return QString::number(n);
    }

    // Bool is left out, as it has a JSON kind of its own. The character types are in, so they are
    // saved as numbers.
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

    // Chooses between the toULongLong and toLongLong paths, in writing and in reading alike. Asked
    // only about types that isIntegerType() accepts; Char takes the signed path.
    bool isUnsignedType(int type)
    {
        return type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::ULong
            || type == QMetaType::UShort || type == QMetaType::UChar;
    }

    // Each number passes through floatingValue(), so a point with an infinite coordinate becomes a
    // list with a text in it, which decodeNumber() accepts for the floating types.
    QJsonArray numbers(std::initializer_list<double> list)
    {
        QJsonArray array;
        for (double d : list)
            array.append(floatingValue(d));
        return array;
    }

    // Points, sizes, rectangles and lines as lists of numbers: [x, y], [width, height],
    // [x, y, width, height], [x1, y1, x2, y2]; an undefined value for any other type.
    QJsonValue encodeGeometry(const QVariant &value)
    {
        switch (value.userType()) {
        case QMetaType::QPoint: {
            const QPoint p = value.toPoint();
            return numbers({ double(p.x()), double(p.y()) });
        }
        case QMetaType::QPointF: {
            const QPointF p = value.toPointF();
            return numbers({ p.x(), p.y() });
        }
        case QMetaType::QSize: {
            const QSize size = value.toSize();
            return numbers({ double(size.width()), double(size.height()) });
        }
        case QMetaType::QSizeF: {
            const QSizeF size = value.toSizeF();
            return numbers({ size.width(), size.height() });
        }
        case QMetaType::QRect: {
            // In 64 bits: the width of a rectangle across the whole int range is not an int.
            const QRect r = value.toRect();
            // For left -2147483648 and right 2147483647 the width written is 4294967296, which
            // QRect::width() could not return as an int.
            return numbers(
                { double(r.left()), double(r.top()), double(qint64(r.right()) - r.left() + 1),
                    double(qint64(r.bottom()) - r.top() + 1) });
        }
        case QMetaType::QRectF: {
            const QRectF r = value.toRectF();
            return numbers({ r.x(), r.y(), r.width(), r.height() });
        }
        case QMetaType::QLine: {
            const QLine l = value.toLine();
            return numbers({ double(l.x1()), double(l.y1()), double(l.x2()), double(l.y2()) });
        }
        case QMetaType::QLineF: {
            const QLineF l = value.toLineF();
            return numbers({ l.x1(), l.y1(), l.x2(), l.y2() });
        }
        default:
            return QJsonValue(QJsonValue::Undefined);
        }
    }

    // How a value of its own type is written; an undefined value for one that has no form.
    QJsonValue encodeTyped(const QVariant &value)
    {
        const int type = value.userType();
        // A float widens to double without loss and is narrowed again in decodeNumber().
        if (type == QMetaType::Double || type == QMetaType::Float)
            return floatingValue(value.toDouble());
        if (isIntegerType(type))
            return isUnsignedType(type) ? unsignedValue(value.toULongLong())
                                        : integerValue(value.toLongLong());
        if (type == QMetaType::Bool)
            return value.toBool();
        if (type == QMetaType::QString)
            return value.toString();
        // Base64 is plain ASCII, so Latin-1 carries it unchanged; bytes that are no valid text
        // survive this way.
        if (type == QMetaType::QByteArray)
            return QString::fromLatin1(value.toByteArray().toBase64());
        if (type == QMetaType::QStringList)
            return QJsonArray::fromStringList(value.toStringList());
        if (type == QMetaType::QVariantList) {
            QJsonArray array;
            for (const QVariant &element : value.toList()) {
                // Elements of a list have no declared type, so each one carries its own where
                // needed. One element without a form leaves the whole list without one, rather
                // than a shorter list that looks complete.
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
        // The same form as a map's; only the declared type or the wrapper tells the two apart on
        // reading.
        if (type == QMetaType::QVariantHash) {
            QJsonObject object;
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end(); ++it) {
                const QJsonValue encoded = encodeDynamic(it.value());
                if (encoded.isUndefined())
                    return QJsonValue(QJsonValue::Undefined);
                object.insert(it.key(), encoded);
            }
            return object;
        }
        // Tried before the text conversion at the end, so that the geometry types keep their lists
        // of numbers.
        const QJsonValue geometry = encodeGeometry(value);
        if (!geometry.isUndefined())
            return geometry;
        if (type == QMetaType::QColor) {
            // By name, "#rrggbb" or "#aarrggbb"; no colour as "", which QVariant does not
            // convert back.
            const QColor color = value.value<QColor>();
            const QString name = !color.isValid() ? QString()
                : color.alpha() == 255            ? color.name(QColor::HexRgb)
                                                  : color.name(QColor::HexArgb);
            // The name holds 8 bits per channel and reads back as RGB. A colour in HSV, or one
            // with finer channels, does not compare equal and has no form, so it is not saved
            // rounded.
            return QColor(name) == color ? QJsonValue(name) : QJsonValue(QJsonValue::Undefined);
        }
        // Anything else as the text QVariant makes of it, if that text makes it again.
        if (value.canConvert<QString>() && !nameOfType(type).isEmpty()) {
            // The same conversion that decodeAs() ends with, tried out at once: a type whose text
            // loses part of the value is reported as Undefined when saving, not found out when
            // loading.
            QVariant back(value.toString());
            if (convertTo(back, type) && back == value)
                return value.toString();
        }
        return QJsonValue(QJsonValue::Undefined);
    }

    // Reads both forms the encoders write, number and text. On failure the result may already hold
    // an intermediate value, so a caller may use it only after true is returned.
    bool decodeNumber(const QJsonValue &value, int type, QVariant *result, QString *why)
    {
        // Zero for anything but a JSON number; it is used below only where isDouble() holds.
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
            // For Float this narrows the double just stored; for Double it changes nothing.
            return convertTo(*result, type);
        }
        // A whole number, as a JSON number or, beyond what a double holds exactly, as text.
        bool ok = false;
        // Text is accepted for an integer of any size, not only for one beyond exactLimit. A minus
        // sign makes the unsigned reading fail.
        if (value.isString()) {
            const QString text = value.toString();
            if (isUnsignedType(type))
                *result = text.toULongLong(&ok);
            else
                *result = text.toLongLong(&ok);
        } else if (value.isDouble() && isWhole(d) && std::fabs(d) <= exactLimit) {
            // A negative number for an unsigned type is refused through ok. The assignment below
            // still runs, and fabs() keeps it from casting a negative double to unsigned, which
            // C++ leaves undefined.
            ok = !(isUnsignedType(type) && d < 0);
            if (isUnsignedType(type))
                *result = qulonglong(std::fabs(d));
            else
                *result = qlonglong(d);
        }
        if (!ok)
            return (*why = QStringLiteral("a whole number is needed, not %1").arg(kindOf(value))),
                   false;
        // Converted in a copy, because the 64-bit original is needed for the comparison that
        // follows.
        QVariant converted = *result;
        if (!convertTo(converted, type))
            return (*why = QStringLiteral("not a value of %1")
                               .arg(QString::fromLatin1(nameOfType(type)))),
                   false;
        // The conversion wraps a number outside the type's range; such a number was not saved.
        QVariant back = converted;
        // Back in the 64-bit type, so that like is compared with like. With 300 for a UChar the
        // conversion gives 44, which comes back as 44 and not 300, and the number is refused.
        if (!convertTo(back, result->userType()) || back != *result)
            return (*why = QStringLiteral("the number is out of the range of %1")
                               .arg(QString::fromLatin1(nameOfType(type)))),
                   false;
        *result = converted;
        return true;
    }

    // Has to name the same types as encodeGeometry(). decodeGeometry() relies on it as well: its
    // last case takes whatever is left for a QLineF.
    bool isGeometryType(int type)
    {
        switch (type) {
        case QMetaType::QPoint:
        case QMetaType::QPointF:
        case QMetaType::QSize:
        case QMetaType::QSizeF:
        case QMetaType::QRect:
        case QMetaType::QRectF:
        case QMetaType::QLine:
        case QMetaType::QLineF:
            return true;
        default:
            return false;
        }
    }

    // The lists of encodeGeometry().
    bool decodeGeometry(const QJsonValue &value, int type, QVariant *result, QString *why)
    {
        // The int-based types. Their numbers are read as qlonglong first, so that a fraction is
        // refused and not cut off, and are checked against int afterwards.
        const bool whole = type == QMetaType::QPoint || type == QMetaType::QSize
            || type == QMetaType::QRect || type == QMetaType::QLine;
        const int count = type == QMetaType::QPoint || type == QMetaType::QPointF
                || type == QMetaType::QSize || type == QMetaType::QSizeF
            ? 2
            : 4;
        const QJsonArray array = value.toArray();
        // The kind is checked along with the size, since toArray() gives an empty list for
        // anything else.
        if (!value.isArray() || array.size() != count) {
            *why = QStringLiteral("a list of %1 %2 is needed")
                       .arg(count)
                       .arg(QLatin1String(whole ? "whole numbers" : "numbers"));
            return false;
        }
        // Room for the longest list; a point or a size uses the first two.
        double n[4] = {};
        for (int i = 0; i < count; ++i) {
            QVariant number;
            // A rectangle's width is as wide as its corners are far apart, beyond int.
            if (!decodeNumber(
                    array.at(i), whole ? QMetaType::LongLong : QMetaType::Double, &number, why))
                return false;
            n[i] = number.toDouble();
            // The width and height of a QRect are exempt here; the far corners computed from them
            // are checked below instead.
            if (whole && !(type == QMetaType::QRect && i >= 2) && !fitsInt(n[i])) {
                *why = QStringLiteral("the number is out of the range of int");
                return false;
            }
        }
        switch (type) {
        case QMetaType::QPoint:
            *result = QPoint(int(n[0]), int(n[1]));
            return true;
        case QMetaType::QPointF:
            *result = QPointF(n[0], n[1]);
            return true;
        case QMetaType::QSize:
            *result = QSize(int(n[0]), int(n[1]));
            return true;
        case QMetaType::QSizeF:
            *result = QSizeF(n[0], n[1]);
            return true;
        case QMetaType::QRect: {
            // The width and height are those of a rectangle whose corners are ints.
            const double right = n[0] + n[2] - 1;
            // Undoes the sum of encodeGeometry(): left -2147483648 and width 4294967296 give right
            // 2147483647, which fits. A width of 0 gives right = left - 1, as in QRect's own empty
            // rectangle.
            const double bottom = n[1] + n[3] - 1;
            if (!fitsInt(right) || !fitsInt(bottom)) {
                *why = QStringLiteral("the rectangle reaches beyond the range of int");
                return false;
            }
            *result = QRect(QPoint(int(n[0]), int(n[1])), QPoint(int(right), int(bottom)));
            return true;
        }
        case QMetaType::QRectF:
            *result = QRectF(n[0], n[1], n[2], n[3]);
            return true;
        case QMetaType::QLine:
            *result = QLine(int(n[0]), int(n[1]), int(n[2]), int(n[3]));
            return true;
        default:
            *result = QLineF(n[0], n[1], n[2], n[3]);
            return true;
        }
    }

} // namespace

// JSON numbers have no NaN or infinity, so these become the texts that decodeNumber() knows. For a
// value without a declared type encodeDynamic() also adds the wrapper, or the text would come back
// as a QString.
QJsonValue floatingValue(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return d;
}

// Writes a value bare only if decodeDynamic() would choose the very same type for it. An int 5
// stays 5, while a double 5.0 is wrapped with its type's name, as a bare 5 would return as an int.
// Each case that leaves the switch by break is wrapped.
QJsonValue encodeDynamic(const QVariant &value)
{
    const int type = value.userType();
    switch (type) {
    // These four match what decodeDynamic() makes of true, a small whole number, a text and a
    // list. A QStringList is not among them: its bare list would come back as a QVariantList.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::QString:
    case QMetaType::QVariantList:
        return encodeTyped(value);
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        // Bare only outside the int range, where the reader picks qlonglong by itself. One that
        // fits an int would return as an int, and one beyond exactLimit is written as text, so
        // both need the wrapper.
        if (n != qlonglong(int(n)) && std::fabs(double(n)) <= exactLimit)
            return double(n);
        break;
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A fraction such as 0.5, or a number beyond exactLimit, is read as a double anyway. A
        // whole one within the limit would become an integer, and NaN or infinity a text.
        if (std::isfinite(d) && !(isWhole(d) && std::fabs(d) <= exactLimit))
            return d;
        break;
    }
    case QMetaType::QVariantMap:
        // A map with a "$type" key of its own would be mistaken for a wrapper, so it is put inside
        // a real one. There decodeAs() reads it as a plain map and gives that key no meaning.
        if (!value.toMap().contains(QStringLiteral("$type")))
            return encodeTyped(value);
        break;
    default:
        break;
    }
    const QJsonValue encoded = encodeTyped(value);
    // Passed on before wrapping: inserting Undefined into a QJsonObject drops the key, and a
    // wrapper without its value would look like a success.
    if (encoded.isUndefined())
        return encoded;
    return typed(nameOfType(type), encoded);
}

// Writes no type name for a declared type, as the property supplies it on reading. encodeTyped()
// goes by the type the value holds, so that must be the property's own.
QJsonValue encodeDeclared(const QVariant &value, const QMetaProperty &property)
{
    // Enums and flags go first, as plain numbers: their types are not among those isIntegerType()
    // lists.
    if (property.isEnumType())
        return value.toInt();
    if (property.userType() == QMetaType::QVariant)
        return encodeDynamic(value);
    return encodeTyped(value);
}

// The counterpart of encodeTyped(): the type alone decides which kind of JSON is accepted, and no
// other kind is coerced. A "$type" in the value itself means nothing here; only elements of lists
// and maps are looked at for it.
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
        // Strict decoding, since the default skips characters that are not base64 and would return
        // altered bytes. A value that is no text decodes as empty without an error, which is why
        // isString() is asked as well.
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
        // Needed after the loop too: for a value that is no list the loop has nothing to visit,
        // and an empty list would be returned.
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
            // A failure inside leaves by way of every enclosing list or map, with the innermost
            // reason in why. The result is assigned only once all elements have been read.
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
    if (type == QMetaType::QVariantHash) {
        QVariant map;
        // Read as a map first, so both types accept the same objects and give the same messages.
        if (!decodeAs(value, QMetaType::QVariantMap, &map, why))
            return false;
        QVariantHash hash;
        const QVariantMap entries = map.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            hash.insert(it.key(), it.value());
        *result = hash;
        return true;
    }
    if (isGeometryType(type))
        return decodeGeometry(value, type, result, why);
    // The types left are those encodeTyped() writes as text: colours and whatever converts to a
    // QString and back.
    if (!value.isString())
        return (*why = QStringLiteral("a text is needed, not %1").arg(kindOf(value))), false;
    if (type == QMetaType::QColor) {
        const QString name = value.toString();
        // An empty text stands for the invalid colour, as written by encodeTyped(), and has to be
        // let through before isValidColor(), which refuses it.
        if (!name.isEmpty() && !QColor::isValidColor(name))
            return (*why = QStringLiteral("%1 is no colour").arg(quoted(name))), false;
        *result = name.isEmpty() ? QColor() : QColor(name);
        return true;
    }
    QVariant converted(value.toString());
    if (!convertTo(converted, type))
        return (*why = QStringLiteral("%1 is no %2")
                           .arg(quoted(value.toString()), QString::fromLatin1(nameOfType(type)))),
               false;
    *result = converted;
    return true;
}

// Chooses the type from the JSON alone. encodeDynamic() mirrors these choices, so a change to one
// of them alters what values already written come back as.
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
            // The bounds of int: 5 becomes an int, 3000000000 is beyond them and becomes a
            // qlonglong if exactLimit allows, and 0.5 stays a double.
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
        // Exactly the two keys: an object with "$type" and anything else besides is refused, not
        // read as a map, so no key is dropped unnoticed.
        if (object.size() != 2 || !typeName.isString()
            || !object.contains(QLatin1String("value"))) {
            *why = QStringLiteral("a typed value is { \"$type\": NAME, \"value\": VALUE }");
            return false;
        }
        const int type = typeFromName(typeName.toString().toLatin1());
        // Refuses names that stand for no usable value type: unknown ones, void, QVariant itself,
        // whose content would again lack a type, and pointers, recognized by the star at the end.
        if (type == QMetaType::UnknownType || type == QMetaType::Void || type == QMetaType::QVariant
            || typeName.toString().endsWith(QLatin1Char('*'))) {
            *why = QStringLiteral("%1 is not a type a value can have here")
                       .arg(quoted(typeName.toString()));
            return false;
        }
        // The named type overrides the choice by kind: a wrapped 5 of type double comes back as a
        // double.
        return decodeAs(object.value(QLatin1String("value")), type, result, why);
    }
    // Both leave the switch for the failure at the end, so a null inside a list or map refuses the
    // whole of it.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    *why = QStringLiteral("null is no value");
    return false;
}

} // namespace DiagramFilePrivate
