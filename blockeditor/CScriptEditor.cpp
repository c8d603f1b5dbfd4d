// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CScriptEditor.h"

#include "CEditCommands.h"
#include "CEditorDocument.h"
#include "CLuaHighlighter.h"

#include <CBlock.h>
#include <CDiagram.h>

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMetaClassInfo>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QUndoStack>
#include <QVBoxLayout>

// Shows a block's code in a dialog and writes it back through the undo stack. The dialog keeps the
// block's uuid instead of a pointer, so each use looks the block up again and copes with its being
// gone. Typing, document signals and apply() all end in check(), which settles on one error text,
// shows it in the label and passes the line it names to the text edit. The edit tints that line
// and repaints its margin, a child widget that hands its paint events back to paintLineNumbers().
class CLineNumberArea : public QWidget {
public:
    explicit CLineNumberArea(CCodeEdit *edit)
        : QWidget(edit)
        , m_edit(edit)
    {
    }

    QSize sizeHint() const override { return QSize(m_edit->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent *event) override { m_edit->paintLineNumbers(event); }

private:
    CCodeEdit *m_edit;
};

namespace {

const QColor errorLineColor(0xff, 0xd0, 0xd0);
const QColor errorNumberColor(0xc0, 0x00, 0x00);

// The lookup includes the class infos of base classes. A missing name gives a null string, which
// callers read as the block not offering that feature.
QString classInfo(const CBlock *block, const char *name)
{
    const QMetaObject *meta = block->metaObject();
    const int index = meta->indexOfClassInfo(name);
    return index < 0 ? QString() : QString::fromLatin1(meta->classInfo(index).value());
}

} // namespace

CCodeEdit::CCodeEdit(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_lineNumberArea(new CLineNumberArea(this))
{
    setObjectName(QStringLiteral("codeEdit"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Where the platform names no fixed font of its own, fontconfig still finds one.
    const QFontMetrics metrics(font);
    // In a fixed font the narrowest and widest letters advance equally, so a difference means the
    // system's answer is proportional.
    if (metrics.horizontalAdvance(QLatin1Char('i'))
        != metrics.horizontalAdvance(QLatin1Char('W'))) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
    }
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Measured after setFont(), as the stop is in pixels: a space 8 wide gives a tab of 32.
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CCodeEdit::updateMargin);
    connect(this, &QPlainTextEdit::updateRequest, this, &CCodeEdit::updateLineNumberArea);
    updateMargin();
}

void CCodeEdit::setErrorLine(int line)
{
    m_errorLine = line;
    QList<QTextEdit::ExtraSelection> selections;
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (line > 0 && block.isValid()) {
        QTextEdit::ExtraSelection selection;
        selection.format.setBackground(errorLineColor);
        // The cursor selects no text, so without this property nothing would be tinted.
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selection.cursor = QTextCursor(block);
        selections.append(selection);
    }
    setExtraSelections(selections);
    m_lineNumberArea->update();
}

int CCodeEdit::lineNumberAreaWidth() const
{
    const int digits = int(QString::number(std::max(1, blockCount())).size());
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

void CCodeEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The margin lies outside the viewport, in the space updateMargin() reserves, so it has to be
    // placed by hand on each resize.
    m_lineNumberArea->setGeometry(
        QRect(area.left(), area.top(), lineNumberAreaWidth(), area.height()));
}

void CCodeEdit::updateMargin()
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CCodeEdit::updateLineNumberArea(const QRect &rect, int dy)
{
    // A non-zero dy means the text scrolled, and the margin shifts by the same pixels; otherwise
    // only the rows of rect are redrawn.
    if (dy)
        m_lineNumberArea->scroll(0, dy);
    else
        m_lineNumberArea->update(0, rect.y(), m_lineNumberArea->width(), rect.height());
}

void CCodeEdit::paintLineNumbers(QPaintEvent *event)
{
    QPainter painter(m_lineNumberArea);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    QTextBlock block = firstVisibleBlock();
    // Block geometry is in document coordinates; the content offset turns it into the viewport's,
    // whose top the margin shares.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Blocks above the exposed part are not drawn, but their height still has to be added to
        // top below.
        if (block.isVisible() && top + height >= event->rect().top()) {
            const int number = block.blockNumber() + 1;
            QFont font = painter.font();
            font.setBold(number == m_errorLine);
            painter.setFont(font);
            painter.setPen(number == m_errorLine ? errorNumberColor
                                                 : palette().color(QPalette::PlaceholderText));
            painter.drawText(0, top, m_lineNumberArea->width() - 4, height, Qt::AlignRight,
                QString::number(number));
        }
        block = block.next();
        top += height;
    }
}

QByteArray CScriptEditor::codeProperty(const CBlock *block)
{
    return block ? classInfo(block, "codeProperty").toLatin1() : QByteArray();
}

CScriptEditor *CScriptEditor::open(CEditorDocument *document, CBlock *block, QWidget *parent)
{
    // An open editor is recognised by its block's uuid among the children of parent, so neither
    // parent nor block may be null.
    for (CScriptEditor *editor : parent->findChildren<CScriptEditor *>()) {
        if (editor->m_uuid == block->getUuid()) {
            editor->raise();
            editor->activateWindow();
            return editor;
        }
    }
    auto *editor = new CScriptEditor(document, block, parent);
    // Closing deletes the dialog, so a later open() builds a new one from the code the block holds
    // then.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->show();
    return editor;
}

CScriptEditor::CScriptEditor(CEditorDocument *document, CBlock *block, QWidget *parent)
    : QDialog(parent)
    , m_document(document)
    , m_uuid(block->getUuid())
    , m_property(codeProperty(block))
    , m_checkMethod(classInfo(block, "codeCheck").toLatin1())
    , m_edit(new CCodeEdit(this))
    , m_highlighter(new CLuaHighlighter(m_edit->document()))
    , m_message(new QLabel(this))
    , m_buttons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("scriptEditor"));
    const QString name = block->getInstanceName();
    setWindowTitle(tr("Code of %1").arg(name.isEmpty() ? block->getCustomShowName() : name));
    m_message->setObjectName(QStringLiteral("codeMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_edit->setPlainText(block->property(m_property.constData()).toString());
    // A clear flag means the text is as loaded; the blockChanged handler below replaces the text
    // only in that state.
    m_edit->document()->setModified(false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(m_message);
    layout->addWidget(m_buttons);
    resize(640, 420);

    connect(m_edit, &QPlainTextEdit::textChanged, this, &CScriptEditor::check);
    // OK does not wait for a clean check: text with a syntax error is applied too.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        apply();
        accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
        &CScriptEditor::apply);
    // An undo or a tick changes what the block holds; untouched text follows it.
    connect(document, &CEditorDocument::blockChanged, this, [this](CBlock *changed) {
        if (changed != this->block() || m_edit->document()->isModified()) {
            check();
            return;
        }
        // This emits textChanged, which runs check(), so this path needs no call of its own.
        m_edit->setPlainText(changed->property(m_property.constData()).toString());
        m_edit->document()->setModified(false);
    });
    connect(document, &CEditorDocument::valuesChanged, this, &CScriptEditor::check);
    check();
}

CBlock *CScriptEditor::block() const
{
    return m_document->diagram()->block(m_uuid);
}

QString CScriptEditor::message() const
{
    return m_message->text();
}

void CScriptEditor::apply()
{
    CBlock *target = block();
    const QString text = m_edit->toPlainText();
    // Text equal to the block's pushes nothing, so OK straight after Apply adds no second undo
    // step.
    if (target && text != target->property(m_property.constData()).toString())
        m_document->undoStack()->push(new CPropertyCommand(m_document, target, m_property, text));
    // Cleared after the push: a blockChanged sent during it still finds the text modified and does
    // not reload it, which would lose the cursor's place.
    m_edit->document()->setModified(false);
    check();
}

void CScriptEditor::check()
{
    CBlock *target = block();
    QString error;
    if (!target) {
        error = tr("The block is no longer in the diagram.");
    } else {
        const QString text = m_edit->toPlainText();
        if (!m_checkMethod.isEmpty()) {
            // A direct call, since the returned error is read right below.
            QMetaObject::invokeMethod(target, m_checkMethod.constData(), Qt::DirectConnection,
                Q_RETURN_ARG(QString, error), Q_ARG(QString, text));
        }
        const QString errorProperty = classInfo(target, "errorProperty");
        // A run-time error speaks of the code the block holds, so it is shown only while the text
        // is that code and has no syntax error; elsewhere its line number could point at the wrong
        // line.
        if (error.isEmpty() && !errorProperty.isEmpty()
            && text == target->property(m_property.constData()).toString())
            error = target->property(errorProperty.toLatin1().constData()).toString();
    }
    static const QRegularExpression line(QStringLiteral("^line (\\d+)\\b"));
    const QRegularExpressionMatch match = line.match(error);
    m_edit->setErrorLine(match.hasMatch() ? match.captured(1).toInt() : 0);
    m_message->setText(error.isEmpty() ? tr("No errors.") : error);
}
