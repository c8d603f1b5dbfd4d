// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CLUAHIGHLIGHTER_H
#define CLUAHIGHLIGHTER_H

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

// Lua as the script editor colours it: keywords, the libraries, numbers, strings and
// comments, long comments and long strings across lines included.
class CLuaHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit CLuaHighlighter(QTextDocument *document);

    // The format that the highlighter gives each kind of text, for the tests to read.
    enum Kind { Keyword, Library, Number, String, Comment };
    QTextCharFormat format(Kind kind) const { return m_formats[kind]; }

protected:
    void highlightBlock(const QString &text) override;

private:
    struct Rule {
        QRegularExpression pattern;
        Kind kind;
    };
    QVector<Rule> m_rules;
    QTextCharFormat m_formats[Comment + 1];
};

#endif // CLUAHIGHLIGHTER_H
