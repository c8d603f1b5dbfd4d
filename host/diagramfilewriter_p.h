// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef DIAGRAMFILEWRITER_P_H
#define DIAGRAMFILEWRITER_P_H

// Not installed: a piece of CDiagramFile, shared only by its sources in this folder.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <cstddef>

namespace DiagramFilePrivate {

// The bytes of a diagram file are made here rather than by QJsonDocument so that the keys
// of a record come in the order a person reads them and the layout is one of our
// choosing; everything else about the text follows JSON as QJsonDocument reads it.
class JsonWriter {
public:
    QByteArray out;

    void string(const QString &text);
    void number(const QJsonValue &value);
    // A value on one line: { "a": 1, "b": [ 2, 3 ] }.
    void inlineValue(const QJsonValue &value);
    // Known keys first, in the order given, then the others by their UTF-16 code units.
    template <size_t N> void inlineObject(const QJsonObject &object, const QLatin1String (&keys)[N])
    {
        inlineObject(object, keys, N);
    }
    void inlineObject(const QJsonObject &object, const QLatin1String *keys, size_t count);
    // A block record over several lines, its properties and ports one to a line.
    void block(const QJsonObject &record);
    void members(const QJsonObject &object);
    void ports(const QJsonArray &array);
    // The "scope" member of the top level: its probes one to a line; nothing when empty.
    void scope(const QJsonObject &scope);
    // The members of the top level that follow the known ones, each on a line of its own.
    void topLevel(const QJsonObject &kept);

private:
    void escape(ushort u);
};

} // namespace DiagramFilePrivate

#endif // DIAGRAMFILEWRITER_P_H
