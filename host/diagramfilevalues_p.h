// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef DIAGRAMFILEVALUES_P_H
#define DIAGRAMFILEVALUES_P_H

// Not installed: a piece of CDiagramFile, shared only by its sources in this folder.

#include <QJsonValue>
#include <QMetaProperty>
#include <QString>
#include <QVariant>

namespace DiagramFilePrivate {

// Property values. A class's own property has a declared type, which the reader converts
// to. A dynamic property has none, so its value is read by the rules below, and a value
// those rules would read as another type is written with its type named:
// { "$type": "double", "value": 4 }.

// A double as JSON holds it: a number, or "nan", "inf", "-inf" for one that is not finite.
QJsonValue floatingValue(double d);
// A dynamic property's value; an undefined value for one that has no form.
QJsonValue encodeDynamic(const QVariant &value);
// The value of a declared property: its declared type tells the reader how to take it.
QJsonValue encodeDeclared(const QVariant &value, const QMetaProperty &property);

// The rules by which a dynamic property's value is read; see encodeDynamic(). On
// refusal \a why says what was needed.
bool decodeDynamic(const QJsonValue &value, QVariant *result, QString *why);
// \a value read as a value of \a type.
bool decodeAs(const QJsonValue &value, int type, QVariant *result, QString *why);

} // namespace DiagramFilePrivate

#endif // DIAGRAMFILEVALUES_P_H
