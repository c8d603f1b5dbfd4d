// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfilewriter_p.h"

#include "diagramfileformat_p.h"

#include <QChar>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace DiagramFilePrivate {

namespace {

    // The members of \a object in the order they are written: the \a keys in the order
    // given, then the others by their UTF-16 code units, one total order of our own. A
    // QJsonObject iterates in an order that is not one of its keys alone: keys holding
    // control characters come in one order read raw and in another read escaped, and a
    // save must read back to itself.
    template <typename Function>
    void forEachMember(
        const QJsonObject &object, const QLatin1String *keys, size_t count, Function function)
    {
        // The rank is the key's index in keys, or count for a key that is not among them. With
        // keys "a" and "b", "b" gets 1 and "x" gets 2, so unlisted keys sort behind the listed
        // ones.
        struct Member {
            size_t rank;
            QString key;
            QJsonValue value;
        };
        std::vector<Member> members;
        members.reserve(size_t(object.size()));
        bool sorted = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            QString key = it.key();
            // With a null keys and a count of 0 the search covers an empty range, so each member
            // gets rank 0, which equals count, and the order comes from the key text alone.
            const size_t rank = size_t(std::find(keys, keys + count, key) - keys);
            // Comparing with the previous member is enough to tell whether the whole list is in
            // order. Key text counts only between two unlisted keys, since two members cannot
            // share a listed rank: the keys of an object are unique.
            if (!members.empty()
                && (rank < members.back().rank
                    || (rank == count && members.back().rank == count
                        && !(members.back().key < key))))
                sorted = false;
            members.push_back({ rank, std::move(key), it.value() });
        }
        if (!sorted) {
            // Unique keys mean that no two members compare equal, so the result does not depend on
            // std::sort being unstable.
            std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) {
                return a.rank != b.rank ? a.rank < b.rank : a.key < b.key;
            });
        }
        for (const Member &member : members)
            function(member.key, member.value);
    }

} // namespace

// Turns UTF-16 into UTF-8 in one pass and writes the quotes too, so callers pass the raw text of a
// key or value. Only the quote, the backslash, control characters below 0x20 and lone surrogates
// are escaped.
void JsonWriter::string(const QString &text)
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
            // Two bytes: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
            out.append(char(0xC0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && c + 1 != end
            && QChar::isLowSurrogate(c[1].unicode())) {
            const uint code = QChar::surrogateToUcs4(u, c[1].unicode());
            // The low half is consumed here; without this step the loop would meet it again and
            // escape it as a lone surrogate. The pair D83D DE00 is U+1F600 and comes out as F0 9F
            // 98 80.
            ++c;
            out.append(char(0xF0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3F)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        } else if (QChar::isSurrogate(u)) {
            // A lone surrogate has no UTF-8 form; its escape reads back as itself.
            escape(u);
        } else {
            // Three bytes for the rest of the 16-bit range: U+20AC gives E2 82 AC.
            out.append(char(0xE0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3F)));
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
    out.append('"');
}

void JsonWriter::number(const QJsonValue &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 keeps a whole number it read exactly, also beyond what a double holds.
    const qint64 none = std::numeric_limits<qint64>::min();
    // toInteger() returns its argument when the value is not a whole number, so the smallest
    // qint64 serves as the "no" answer. 9007199254740993, which a double would round to
    // 9007199254740992, is written here with all its digits. The smallest qint64 itself falls
    // through to the double below, which holds it exactly.
    const qint64 whole = value.toInteger(none);
    if (whole != none) {
        out.append(QByteArray::number(whole));
        return;
    }
#endif
    // Whole numbers up to exactLimit are written as plain integers, so 4.0 becomes 4. Others get
    // the fewest digits that read back as the same double, so 0.1 stays 0.1.
    const double d = value.toDouble();
    if (!std::isfinite(d))
        out.append("null"); // a JSON value cannot hold it; the reader never makes one
    else if (d == std::floor(d) && std::fabs(d) <= exactLimit)
        out.append(QByteArray::number(qint64(d)));
    else
        out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

// Recurses through arrays and, by way of inlineObject(), through objects, so a value of any depth
// stays on one line. It adds no comma or line break around the value; that is the caller's part.
void JsonWriter::inlineValue(const QJsonValue &value)
{
    switch (value.type()) {
    // JSON has no undefined, so it is written as null, which keeps the text valid after a key or
    // in an array.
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
        // A nested object has no preferred keys, so its members are ordered by key text alone.
        inlineObject(value.toObject(), nullptr, 0);
        break;
    }
}

void JsonWriter::inlineObject(const QJsonObject &object, const QLatin1String *keys, size_t count)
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

// Starts with its own indentation but ends without a comma or line break, so the caller separates
// one record from the next.
void JsonWriter::block(const QJsonObject &record)
{
    out.append("    {\n");
    bool first = true;
    forEachMember(
        record, blockKeys, std::size(blockKeys), [&](const QString &key, const QJsonValue &value) {
            if (!first)
                out.append(",\n");
            first = false;
            out.append("      ");
            string(key);
            out.append(": ");
            // The layout over several lines is chosen by key and type together. A "properties"
            // that is not an object, or an "in" that is not an array, still gets written, on one
            // line by inlineValue().
            if (value.isObject() && key == QLatin1String("properties"))
                members(value.toObject());
            else if (value.isArray() && (key == QLatin1String("in") || key == QLatin1String("out")))
                ports(value.toArray());
            else
                inlineValue(value);
        });
    out.append("\n    }");
}

// The indents fit a member of block(): entries at eight spaces, the closing brace at six, level
// with the key that opened it.
void JsonWriter::members(const QJsonObject &object)
{
    if (object.isEmpty()) {
        out.append("{}");
        return;
    }
    out.append("{\n");
    bool first = true;
    forEachMember(object, nullptr, 0, [&](const QString &key, const QJsonValue &value) {
        if (!first)
            out.append(",\n");
        first = false;
        out.append("        ");
        string(key);
        out.append(": ");
        inlineValue(value);
    });
    out.append("\n      }");
}

// The text begins with a comma, so at least one top-level member must have been written before the
// call. The early return comes ahead of that comma, so an empty scope leaves no trace.
void JsonWriter::scope(const QJsonObject &scope)
{
    if (scope.isEmpty())
        return;
    out.append(",\n  \"scope\": {");
    bool first = true;
    // toArray() gives an empty array when the key is missing, so that case needs no test of its
    // own. Probes are written ahead of the other members, wherever scopeKeys places them.
    const QJsonArray probes = scope.value(QLatin1String("probes")).toArray();
    if (!probes.isEmpty()) {
        out.append("\n    \"probes\": [");
        for (int i = 0; i < probes.size(); ++i) {
            out.append(i > 0 ? ",\n      " : "\n      ");
            inlineValue(probes.at(i));
        }
        out.append("\n    ]");
        first = false;
    }
    forEachMember(
        scope, scopeKeys, std::size(scopeKeys), [&](const QString &key, const QJsonValue &value) {
            // Leaving this key out here keeps it from appearing twice, as the probes have been
            // dealt with above.
            if (key == QLatin1String("probes"))
                return;
            // The flag carries over from the probes: if they were written, the first member here
            // needs a comma before it.
            out.append(first ? "\n    " : ",\n    ");
            first = false;
            string(key);
            out.append(": ");
            inlineValue(value);
        });
    out.append("\n  }");
}

// Each member brings its leading comma, so this too must follow a member already written. Nothing
// here checks for repeated keys: kept must not hold one that the caller has written.
void JsonWriter::topLevel(const QJsonObject &kept)
{
    forEachMember(kept, nullptr, 0, [&](const QString &key, const QJsonValue &value) {
        out.append(",\n  ");
        string(key);
        out.append(": ");
        inlineValue(value);
    });
}

void JsonWriter::ports(const QJsonArray &array)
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
        // An entry that is not an object has no keys to order and is written as it stands, so no
        // element of the array is dropped.
        if (port.isObject())
            inlineObject(port.toObject(), portKeys);
        else
            inlineValue(port);
    }
    out.append("\n      ]");
}

void JsonWriter::escape(ushort u)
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

} // namespace DiagramFilePrivate
