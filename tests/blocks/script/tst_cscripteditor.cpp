// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "editorfixture.h"

#include "CLuaHighlighter.h"
#include "CPropertyModel.h"
#include "CScriptEditor.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>

using namespace editortest;

// Drives the Lua code editor of a Script block through real key presses and clicks, and checks
// what follows in three places that must agree: the edited text, the block's code property and the
// document's undo stack. Typing is checked for syntax as it goes and touches the editor alone;
// Apply and OK turn the text into one undo step on the block. The property panel changes ports
// through the same stack. Tests that need a main window open it first, place a block in its
// diagram and then bring up the editor or the panel on that block.
class tst_CScriptEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void typingMarksTheSyntaxErrorLine();
    void applyIsOneUndoStep();
    void runTimeErrorLineIsMarked();
    void doubleClickAndBlockWindowOpenIt();
    void panelEditsThePortsAsOneStep();
    void highlightsLua_data();
    void highlightsLua();
    void screenshotWithErrorLine();

private:
    // A Script block placed in window's diagram with this code.
    CBlock *placeScript(CMainWindow &window, const QString &code);
};

void tst_CScriptEditor::initTestCase()
{
    isolateSettings();
    QVERIFY(registry().contains(QStringLiteral("Script")));
}

CBlock *tst_CScriptEditor::placeScript(CMainWindow &window, const QString &code)
{
    CBlock *block = window.document()->diagram()->placeBlock(
        registry(), QStringLiteral("Script"), QPointF(40, 40));
    // Null when the block cannot be placed, which callers check. The properties are set on the
    // block directly and so leave the undo stack empty: counts in the tests start at 0. Code may
    // read the inputs a and b.
    if (block) {
        block->setProperty("inputs", QStringLiteral("a, b"));
        block->setProperty("code", code);
    }
    return block;
}

void tst_CScriptEditor::typingMarksTheSyntaxErrorLine()
{
    auto window = openWindow();
    QVERIFY(window);
    CBlock *block = placeScript(*window, QStringLiteral("out = a"));
    QVERIFY(block);
    // The editor is on the stack although it has a parent: declared after the window, it is
    // destroyed first and leaves the parent's child list, so it is not deleted twice.
    CScriptEditor editor(window->document(), block, window.get());
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, patience));
    CCodeEdit *edit = editor.codeEdit();
    QCOMPARE(edit->toPlainText(), QStringLiteral("out = a"));
    // Lines count from 1, so 0 stands for no error.
    QCOMPARE(edit->errorLine(), 0);
    QCOMPARE(edit->extraSelections().size(), 0);
    const QFontMetrics metrics(edit->font());
    // A narrow and a wide letter of equal width show a fixed-pitch font.
    QCOMPARE(
        metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));

    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("x = = 1"));
    QCOMPARE(edit->errorLine(), 2);
    // The second = of "x = = 1" is the fifth character.
    QCOMPARE(editor.message(), QStringLiteral("line 2, column 5: unexpected symbol near '='"));
    QCOMPARE(edit->extraSelections().size(), 1);
    QCOMPARE(edit->extraSelections().first().cursor.blockNumber(), 1);
    // Typing changes nothing in the block until it is applied.
    QCOMPARE(block->property("code").toString(), QStringLiteral("out = a"));
    QCOMPARE(window->document()->undoStack()->count(), 0);

    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QStringLiteral("y"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("out = a\ny = = 1"));
    QTest::keyClick(edit, Qt::Key_End);
    // Takes away "1", the space and the second =, leaving an assignment without a value. That is
    // still an error, until the b typed below completes it.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->toPlainText(), QStringLiteral("out = a\ny = "));
    QCOMPARE(edit->errorLine(), 2);
    QTest::keyClicks(edit, QStringLiteral("b"));
    QCOMPARE(edit->errorLine(), 0);
    QCOMPARE(editor.message(), QStringLiteral("No errors."));
}

void tst_CScriptEditor::applyIsOneUndoStep()
{
    auto window = openWindow();
    QVERIFY(window);
    CBlock *block = placeScript(*window, QStringLiteral("a + b"));
    QVERIFY(block);
    QUndoStack *stack = window->document()->undoStack();
    CScriptEditor editor(window->document(), block, window.get());
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, patience));
    CCodeEdit *edit = editor.codeEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("a * 2 + b"));

    QAbstractButton *apply
        = editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply);
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(stack->count(), 1);
    QCOMPARE(block->property("code").toString(), QStringLiteral("a * 2 + b"));
    // Applying the same text again is no edit.
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(stack->count(), 1);

    // A tick shows that the block runs the applied text: 3 * 2 + 4 = 10, where the old one would
    // give 7.
    block->setInPortValue(0, QStringLiteral("3"));
    block->setInPortValue(1, QStringLiteral("4"));
    window->document()->diagram()->tick();
    QCOMPARE(block->getOutPortValue(0), QStringLiteral("10"));

    // Undo and redo act on the block, and the open editor must follow with its text.
    stack->undo();
    QCOMPARE(block->property("code").toString(), QStringLiteral("a + b"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("a + b"));
    stack->redo();
    QCOMPARE(block->property("code").toString(), QStringLiteral("a * 2 + b"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("a * 2 + b"));

    // OK applies and closes.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral(" + 1"));
    QTest::mouseClick(
        editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(stack->count(), 2);
    QVERIFY(!editor.isVisible());
    QCOMPARE(block->property("code").toString(), QStringLiteral("a * 2 + b + 1"));
}

void tst_CScriptEditor::runTimeErrorLineIsMarked()
{
    auto window = openWindow();
    QVERIFY(window);
    // The text compiles, so the fault shows at run time alone. The input a is set to 1, which
    // leaves the nil literal as the operand at fault.
    CBlock *block = placeScript(*window, QStringLiteral("out = 1\nout = a .. nil"));
    QVERIFY(block);
    block->setInPortValue(0, QStringLiteral("1"));
    // The tick comes before the editor exists: the editor must show an error the block already
    // has.
    window->document()->diagram()->tick();
    CScriptEditor editor(window->document(), block, window.get());
    QCOMPARE(editor.codeEdit()->errorLine(), 2);
    QCOMPARE(editor.message(), QStringLiteral("line 2: attempt to concatenate a nil value"));
}

void tst_CScriptEditor::doubleClickAndBlockWindowOpenIt()
{
    auto window = openWindow();
    QVERIFY(window);
    CBlock *block = placeScript(*window, QStringLiteral("a"));
    QVERIFY(block);
    window->fitToView();
    QTest::mouseDClick(window->view()->viewport(), Qt::LeftButton, {}, centerOf(*window, block));
    CScriptEditor *editor = window->findChild<CScriptEditor *>();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->codeEdit()->toPlainText(), QStringLiteral("a"));
    editor->close();
    // The closed editor may go later, from the event loop, so the test waits for that; a leftover
    // would spoil the count of 1 below.
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<CScriptEditor *>(), patience);

    // The block's window is the code editor too, and only one a block.
    for (int i = 0; i < 2; ++i) {
        // The caller owns the menu and drops it at the end of each round. The second trigger must
        // find the editor already open.
        std::unique_ptr<QMenu> menu(window->createBlockMenu(block, window.get()));
        QAction *action = menu->findChild<QAction *>(QStringLiteral("actionBlockWindow"));
        QVERIFY(action->isEnabled());
        action->trigger();
    }
    QCOMPARE(window->findChildren<CScriptEditor *>().size(), 1);
}

void tst_CScriptEditor::panelEditsThePortsAsOneStep()
{
    auto window = openWindow();
    QVERIFY(window);
    CBlock *block = placeScript(*window, QStringLiteral("out = a"));
    QVERIFY(block);
    // The property model shows what is selected, so this comes before rows are looked up.
    window->scene()->selectBlocks({ block });
    CPropertyModel *model = window->propertyModel();
    QUndoStack *stack = window->document()->undoStack();
    const int inputs = model->rowOf(QStringLiteral("Inputs"));
    QVERIFY(inputs >= 0);
    QVERIFY(model->setData(model->index(inputs, CPropertyModel::ValueColumn),
        QStringLiteral("a, b, c:string:Command")));
    QCOMPARE(stack->count(), 1);
    QCOMPARE(block->getInPortSize(), 3);
    // The panel lists the port the declaration added.
    const int added = model->rowOf(QStringLiteral("In-port c"));
    QVERIFY(added >= 0);
    QCOMPARE(model->index(added, CPropertyModel::ValueColumn).data().toString(),
        QStringLiteral("Command"));

    // A port the declaration drops takes its link; undo brings both back.
    CBlock *source = placeScript(*window, QStringLiteral("out = 1"));
    QVERIFY(source);
    const CLink link { source->getUuid(), QStringLiteral("out"), block->getUuid(),
        QStringLiteral("b") };
    QVERIFY(window->document()->diagram()->link(link));
    // Comparing the saved form after undo checks the block's ports and the link as a whole, down
    // to their order.
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    QVERIFY(model->setData(
        model->index(model->rowOf(QStringLiteral("Inputs")), CPropertyModel::ValueColumn),
        QStringLiteral("c:string:Command, a")));
    QCOMPARE(window->document()->diagram()->links(), QList<CLink>());
    stack->undo();
    QCOMPARE(window->document()->diagram()->links(), QList<CLink>({ link }));
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
    // The link was made on the diagram itself and not through the undo stack, so it is removed by
    // hand before the first port edit is undone.
    window->document()->diagram()->unlink(link);

    stack->undo();
    QCOMPARE(block->getInPortSize(), 2);
    QCOMPARE(model->rowOf(QStringLiteral("In-port c")), -1);

    // A limit is raised as text typed into the panel.
    const int memory = model->rowOf(QStringLiteral("Memory limit (bytes)"));
    QVERIFY(memory >= 0);
    QVERIFY(model->setData(
        model->index(memory, CPropertyModel::ValueColumn), QStringLiteral("16777216")));
    QCOMPARE(block->property("memoryLimit").toLongLong(), qint64(16777216));
    // Text that is no number is refused: setData returns false and the limit keeps 16777216.
    QVERIFY(
        !model->setData(model->index(memory, CPropertyModel::ValueColumn), QStringLiteral("lots")));
    QCOMPARE(block->property("memoryLimit").toLongLong(), qint64(16777216));
    QCOMPARE(model->index(model->rowOf(QStringLiteral("Inputs")), CPropertyModel::ValueColumn)
                 .data()
                 .toString(),
        QStringLiteral("a, b"));
}

void tst_CScriptEditor::highlightsLua_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("kind");

    // Position counts characters from 0 within the line and points inside the token: in the
    // "number" row below it is 11, the 2 of 12.5.
    QTest::addRow("keyword") << "local x = 1" << 0 << 0 << int(CLuaHighlighter::Keyword);
    QTest::addRow("number") << "local x = 12.5" << 0 << 11 << int(CLuaHighlighter::Number);
    QTest::addRow("library") << "x = math.floor(y)" << 0 << 5 << int(CLuaHighlighter::Library);
    QTest::addRow("string") << "x = 'if then'" << 0 << 7 << int(CLuaHighlighter::String);
    // Position 10 is the n of end: a keyword within a comment keeps the comment's colour.
    QTest::addRow("comment") << "x = 1 -- end" << 0 << 10 << int(CLuaHighlighter::Comment);
    QTest::addRow("long comment, next line")
        << "--[[ a\nlocal b ]] x = 1" << 1 << 2 << int(CLuaHighlighter::Comment);
    QTest::addRow("after a long comment")
        << "--[[ a\nb ]] local x" << 1 << 6 << int(CLuaHighlighter::Keyword);
    // Two brackets do not end a string opened with [==[; position 8 lies after them, in "still",
    // and must count as string.
    QTest::addRow("long string") << "s = [==[\nend ]] still\n]==]" << 1 << 8
                                 << int(CLuaHighlighter::String);
}

void tst_CScriptEditor::highlightsLua()
{
    QFETCH(QString, code);
    QFETCH(int, line);
    QFETCH(int, position);
    QFETCH(int, kind);
    CCodeEdit edit;
    // The highlighter is attached before the text arrives, so that setPlainText has it format the
    // lines at once.
    CLuaHighlighter highlighter(edit.document());
    edit.setPlainText(code);
    const QTextBlock block = edit.document()->findBlockByNumber(line);
    QTextCharFormat found;
    // A highlighter keeps its formats in the block's layout and not in the document's text, so
    // they are read from there. Where ranges overlap, the last one wins.
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        if (range.start <= position && position < range.start + range.length)
            found = range.format;
    }
    const QTextCharFormat wanted = highlighter.format(CLuaHighlighter::Kind(kind));
    QCOMPARE(found.foreground().color(), wanted.foreground().color());
}

void tst_CScriptEditor::screenshotWithErrorLine()
{
    auto window = openWindow();
    QVERIFY(window);
    CBlock *block = placeScript(*window,
        QStringLiteral("-- a moving average of the last 4 values\n"
                       "values = values or {}\n"
                       "values[#values + 1] = a\n"
                       "if #values > 4 then table.remove(values, 1) end\n"
                       "local sum = 0\n"
                       "for _, v in ipairs(values) do sum = sum + v end\n"
                       "out = sum / #values"));
    QVERIFY(block);
    CScriptEditor editor(window->document(), block, window.get());
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, patience));
    CCodeEdit *edit = editor.codeEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("if out > 10 then out = 10"));
    QCOMPARE(edit->errorLine(), 8);
    const QString file = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/script-editor.png");
    QVERIFY(editor.grab().save(file));
}

QTEST_MAIN(tst_CScriptEditor)
#include "tst_cscripteditor.moc"
