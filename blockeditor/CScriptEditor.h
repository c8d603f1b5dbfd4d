// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CSCRIPTEDITOR_H
#define CSCRIPTEDITOR_H

#include <QByteArray>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUuid>

class CBlock;
class CEditorDocument;
class CLuaHighlighter;
class QDialogButtonBox;
class QLabel;

// A plain text editor for code: monospace, line numbers in a margin, and one line marked
// as the one an error names.
class CCodeEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CCodeEdit(QWidget *parent = nullptr);

    // The line marked, from 1; 0 for none.
    int errorLine() const { return m_errorLine; }
    void setErrorLine(int line);
    int lineNumberAreaWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class CLineNumberArea;
    void paintLineNumbers(QPaintEvent *event);
    void updateMargin();
    void updateLineNumberArea(const QRect &rect, int dy);

    QWidget *m_lineNumberArea;
    int m_errorLine = 0;
};

// The code editor of a block whose class names its code property by the class info
// "codeProperty" (and, by "codeCheck", a method that tells a text's syntax error): opened
// on a double-click or the block's window, it marks the line of the syntax error as the
// text is typed, and of the block's run-time error, and applies the text as one step of
// the undo history.
class CScriptEditor : public QDialog {
    Q_OBJECT

public:
    // The name of block's code property; empty when it has none.
    static QByteArray codeProperty(const CBlock *block);
    // Opens an editor on block's code, or raises the one open already.
    static CScriptEditor *open(CEditorDocument *document, CBlock *block, QWidget *parent);

    CScriptEditor(CEditorDocument *document, CBlock *block, QWidget *parent = nullptr);

    CCodeEdit *codeEdit() const { return m_edit; }
    // What the editor says of the text: its syntax error, or the block's run-time error.
    QString message() const;
    // Pushes the text onto the undo history as the block's code, unless it is the code.
    void apply();

private:
    void check();
    CBlock *block() const;

    CEditorDocument *m_document;
    QUuid m_uuid;
    QByteArray m_property;
    QByteArray m_checkMethod;
    CCodeEdit *m_edit;
    CLuaHighlighter *m_highlighter;
    QLabel *m_message;
    QDialogButtonBox *m_buttons;
};

#endif // CSCRIPTEDITOR_H
