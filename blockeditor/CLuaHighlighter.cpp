// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CLuaHighlighter.h"

#include <QColor>
#include <QFont>

namespace {

// A block's state is the level of the long bracket it ends inside, "[==[" being level 2,
// plus one, so that -1 (Qt's default) and 0 both mean none; comments add 1000.
const int commentState = 1000;

} // namespace

// Fills the format table and the pattern rules. highlightBlock applies the rules in this order,
// and a later setFormat replaces an earlier one where two of them overlap.
CLuaHighlighter::CLuaHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    m_formats[Keyword].setForeground(QColor(0x00, 0x33, 0x99));
    m_formats[Keyword].setFontWeight(QFont::Bold);
    m_formats[Library].setForeground(QColor(0x80, 0x00, 0x80));
    m_formats[Number].setForeground(QColor(0x00, 0x80, 0x80));
    m_formats[String].setForeground(QColor(0x00, 0x80, 0x00));
    m_formats[Comment].setForeground(QColor(0x80, 0x80, 0x80));
    m_formats[Comment].setFontItalic(true);

    m_rules.append({ QRegularExpression(QStringLiteral(
                         "\\b(and|break|do|else|elseif|end|false|for|function|goto|if|in|"
                         "local|nil|not|or|repeat|return|then|true|until|while)\\b")),
        Keyword });
    m_rules.append({ QRegularExpression(QStringLiteral(
                         "\\b(string|table|math|utf8|coroutine|time|period|assert|error|"
                         "ipairs|pairs|next|pcall|xpcall|select|tonumber|tostring|type|"
                         "setmetatable|getmetatable|rawget|rawset|rawequal|rawlen|load|"
                         "collectgarbage)\\b")),
        Library });
    // The hexadecimal form is tried first, or the decimal one would take the 0 of 0x1F and stop
    // there. The leading \b keeps the digits of a name such as gain1 plain.
    m_rules.append(
        { QRegularExpression(QStringLiteral("\\b(0[xX][0-9a-fA-F]+(\\.[0-9a-fA-F]*)?([pP][+-]?\\d+)"
                                            "?|\\d+(\\.\\d*)?([eE][+-]?\\d+)?)")),
            Number });
}

void CLuaHighlighter::highlightBlock(const QString &text)
{
    for (const Rule &rule : std::as_const(m_rules)) {
        for (auto it = rule.pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            setFormat(
                int(match.capturedStart()), int(match.capturedLength()), m_formats[rule.kind]);
        }
    }

    // Strings and comments last, over whatever they hold; scanned by hand, since quotes,
    // escapes and long brackets do not fit a regular expression.
    int at = 0;
    const int size = int(text.size());
    const int previous = previousBlockState();
    // A state of 1003 is a comment of level 2, as 1003 - 1000 - 1 = 2, and is closed by ]==]. A
    // state of 1 is a string opened by [[ and closed by ]].
    if (previous > 0) {
        const bool comment = previous >= commentState;
        const int level = (comment ? previous - commentState : previous) - 1;
        const QString close
            = QLatin1Char(']') + QString(level, QLatin1Char('=')) + QLatin1Char(']');
        const int end = int(text.indexOf(close));
        const Kind kind = comment ? Comment : String;
        if (end < 0) {
            setFormat(0, size, m_formats[kind]);
            // Handed on unchanged, so that the next block looks for the same closing bracket.
            setCurrentBlockState(previous);
            return;
        }
        at = end + int(close.size());
        setFormat(0, at, m_formats[kind]);
    }
    // Set before the scan, so that a return below leaves the next block uncoloured unless an
    // unclosed long bracket sets another state.
    setCurrentBlockState(0);
    static const QRegularExpression longOpen(QStringLiteral("^\\[(=*)\\["));
    while (at < size) {
        const QChar c = text.at(at);
        const bool comment = QStringView(text).mid(at, 2) == QLatin1String("--");
        const int bracketAt = comment ? at + 2 : at;
        // The pattern is anchored at the start of the copied rest, so a bracket counts right here
        // or right after the two dashes, not further along.
        const QRegularExpressionMatch open = c == QLatin1Char('[') || comment
            ? longOpen.match(text.mid(bracketAt))
            : QRegularExpressionMatch();
        if (open.hasMatch()) {
            const int level = int(open.captured(1).size());
            const QString close
                = QLatin1Char(']') + QString(level, QLatin1Char('=')) + QLatin1Char(']');
            const int end = int(text.indexOf(close, bracketAt + int(open.capturedLength())));
            const Kind kind = comment ? Comment : String;
            if (end < 0) {
                setFormat(at, size - at, m_formats[kind]);
                // An unclosed --[==[ gives 1000 + 2 + 1 = 1003, an unclosed [[ gives 0 + 0 + 1 =
                // 1.
                setCurrentBlockState((comment ? commentState : 0) + level + 1);
                return;
            }
            setFormat(at, end + int(close.size()) - at, m_formats[kind]);
            at = end + int(close.size());
        } else if (comment) {
            setFormat(at, size - at, m_formats[Comment]);
            return;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = at + 1;
            // A backslash takes the next character with it, so "a\"b" ends at its last quote. A
            // backslash at the end of the line moves end past the text, which the std::min below
            // brings back to size.
            while (end < size && text.at(end) != c)
                end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
            end = std::min(end + 1, size);
            setFormat(at, end - at, m_formats[String]);
            at = end;
        } else {
            ++at;
        }
    }
}
