// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BLOCKVALUE_H
#define BLOCKVALUE_H

#include <QChar>
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <cmath>

/*!
 * \file blockvalue.h
 * \brief How the standard blocks read and write the texts their ports carry.
 *
 * Every value travels as text. Numbers are written as the shortest text that reads back
 * to the same double, so a chain of blocks loses nothing at any hop; booleans as "true"
 * and "false"; whole numbers in decimal. Reading follows one rule for every block:
 *
 * - An unset input (a port that was never given a value) reads as the type's zero: 0,
 *   false or the empty text, and is no error.
 * - A number is read from any text QString::toDouble() accepts ("inf" and "nan"
 *   included), and from "true" (1) and "false" (0).
 * - A boolean is read from "true" and "false", and from any number: non-zero is true.
 * - Anything else is unreadable: it reads as the type's zero, and the block relays
 *   "INSTANCE: input "PORT" is not a number" (or "... not a boolean").
 *
 * The header needs only Qt Core: plug-ins include it without linking anything else.
 */
namespace BlockValue {

//! The value of a port that was never given one.
inline bool isUnset(const QString &value)
{
    return value.size() == 1 && value.at(0) == QChar(0);
}

//! \a value as the shortest text that reads back to the same double, -0 included.
inline QString fromNumber(double value)
{
    // Qt writes -0 as "0", which reads back as +0, and 1 / -0 is -inf.
    if (value == 0.0 && std::signbit(value))
        return QStringLiteral("-0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

//! \a value as "true" or "false".
inline QString fromBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

//! \a value in decimal.
inline QString fromInt(qint64 value)
{
    return QString::number(value);
}

/*!
 * \a value as a number, by the rule above; \a ok tells whether it was readable (an unset
 * value is, and reads as 0).
 */
inline double toNumber(const QString &value, bool *ok = nullptr)
{
    bool readable = true;
    double number = 0.0;
    if (value == QLatin1String("true"))
        number = 1.0;
    else if (value != QLatin1String("false") && !isUnset(value))
        number = value.toDouble(&readable);
    if (ok)
        *ok = readable;
    return readable ? number : 0.0;
}

/*!
 * \a value as a boolean, by the rule above; \a ok tells whether it was readable (an unset
 * value is, and reads as false).
 */
inline bool toBool(const QString &value, bool *ok = nullptr)
{
    bool readable = true;
    bool result = false;
    if (value == QLatin1String("true"))
        result = true;
    else if (value != QLatin1String("false") && !isUnset(value)) {
        const double number = value.toDouble(&readable);
        result = readable && number != 0.0;
    }
    if (ok)
        *ok = readable;
    return result;
}

/*!
 * \a value as text: an unset value reads as the empty text. Every value is readable as
 * text.
 */
inline QString toText(const QString &value)
{
    return isUnset(value) ? QString() : value;
}

} // namespace BlockValue

#endif // BLOCKVALUE_H
