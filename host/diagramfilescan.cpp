// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "diagramfilescan_p.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace DiagramFilePrivate {

// Works on the raw bytes of a JSON text, before or beside its parsing. One function walks the text
// once with a stack of open brackets and stops at the first key that its object already holds; the
// other turns a byte offset, such as the one found there, into a line and column for a message.
// Neither keeps anything between calls. Columns skip UTF-8 continuation bytes, so a two-byte
// letter moves the column by one, and an offset outside the data is clamped to its ends.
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

// Gives the offset of the key's opening quote: {"a":1,"a":2} yields 7. The views compared point
// into data or into decoded, so both have to stay unchanged during the scan.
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
    // The levels in use, which can be fewer than open.size(): closing a bracket only lowers this
    // count.
    size_t depth = 0;
    // QJsonDocument refuses more than 1024 levels; beyond them the scan leaves it to that.
    const size_t deepest = 1025;
    auto enter = [&](bool object) {
        if (depth == open.size())
            open.emplace_back();
        // Taken after the growth above, which may move the levels.
        Level &level = open[depth++];
        level.object = object;
        level.keys.clear();
        level.many.clear();
    };
    // A deque, because push_back leaves its elements where they are; in a growing vector the views
    // of earlier short keys would dangle.
    std::deque<std::string> decoded; // keys with escapes, spelt out for comparison
    // True only between the start of a member and its key, so that a text standing as a value is
    // not taken for a key.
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
            // The innermost open level decides: after a comma in a list comes another element, not
            // a key.
            expectKey = depth > 0 && open[depth - 1].object;
            break;
        case '"': {
            // A text is consumed whole, so brackets and commas inside it do not count as
            // structure. The loop stops on the closing quote, which the outer loop then steps
            // over.
            const char *const start = ++c;
            bool escaped = false;
            while (c < end && *c != '"') {
                if (*c == '\\') {
                    escaped = true;
                    // Skips the escaped character too, so that \" does not end the text.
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
            // There is a level here: expectKey is set only with an object open, and each closing
            // bracket clears it.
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
                // The 17th key moves the 16 before it into the set; from then on only the set is
                // searched and extended.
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

} // namespace DiagramFilePrivate
