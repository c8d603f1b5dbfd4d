// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The editor's window as a person uses it: files, the title, the prompt before changes
// are dropped, the standard shortcuts on the canvas, running, the log, placeholders and
// undoing every kind of edit back to the file's bytes.
#include "editorfixture.h"

#include "CDiagramWatch.h"
#include "brokerfixture.h"

#include "CLinkItem.h"
#include "CPaletteWidget.h"
#include "CPropertyModel.h"
#include "CScriptEditor.h"

#include <CMqttClient.h>
#include <CMqttProtocol.h>

#include <CCompositeBlock.h>
#include <CPlotPainter.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPolygonF>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>

using namespace editortest; // NOLINT: the suite's own fixture

namespace {

// Answers the next message box with button, once it shows.
void answerMessageBox(QMessageBox::StandardButton button)
{
    QTimer::singleShot(0, [button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box)
            box->button(button)->click();
    });
}

// Answers the message boxes that show next, in turn, with a button by its object name or
// "cancel". A box that fits no answer is closed by its escape button and noted, so that
// a wrong question fails the test instead of waiting forever.
class CAnswerer : public QObject {
public:
    explicit CAnswerer(const QStringList &answers)
        : m_answers(answers)
    {
        startTimer(20);
    }
    int left() const { return int(m_answers.size()); }
    QStringList questions; // the text of every box answered
    QStringList unexpected;

protected:
    void timerEvent(QTimerEvent *) override
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        const QString answer = m_answers.value(0);
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        QAbstractButton *button = answer == QLatin1String("cancel")
            ? box->button(QMessageBox::Cancel)
            : box->findChild<QAbstractButton *>(answer);
        if (answer.isEmpty() || !button) {
            unexpected.append(box->text());
            button = box->escapeButton() ? box->escapeButton() : box->button(QMessageBox::Cancel);
            if (button)
                button->click();
            else
                box->reject();
            return;
        }
        m_answers.removeFirst();
        questions.append(box->text());
        button->click();
    }

private:
    QStringList m_answers;
};

// The sample with gain1 under another show name, as another program would write it.
QByteArray otherVersion(const QString &fileName, const QString &showName)
{
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::load(fileName, diagram, registry(), &error))
        return QByteArray();
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == QLatin1String("gain1"))
            block->setCustomShowName(showName);
    }
    return CDiagramFile::toJson(diagram);
}

// Writes fileName as another program would: in place, or by a new file renamed over it.
bool writeOutside(const QString &fileName, const QByteArray &data, bool rename)
{
    if (!rename)
        return writeFile(fileName, data);
    const QString temporary = fileName + QStringLiteral(".new");
    return writeFile(temporary, data)
        && ::rename(
               QFile::encodeName(temporary).constData(), QFile::encodeName(fileName).constData())
        == 0;
}

// Records the argument of every customWindow() call, for the context menu.
class CWindowBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new CWindowBlock; }
    void execute() override { }
    void customWindow(QString argument) override { calls.append(argument); }
    QStringList calls;
};

// Whether the canvas shows every block and link of the diagram and nothing else, and its
// selection holds blocks of the diagram alone; says what differs otherwise.
QString canvasMismatch(CMainWindow &window)
{
    CDiagram *diagram = window.document()->diagram();
    CDiagramScene *scene = window.scene();
    QStringList found;
    int blockItems = 0;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *blockItem = dynamic_cast<CBlockItem *>(item)) {
            ++blockItems;
            if (diagram->indexOf(blockItem->block()) < 0)
                found.append(QStringLiteral("an item of a block that is gone"));
        }
    }
    if (blockItems != diagram->blocks().size())
        found.append(QStringLiteral("%1 block items for %2 blocks")
                         .arg(blockItems)
                         .arg(diagram->blocks().size()));
    for (CBlock *block : diagram->blocks()) {
        if (!scene->blockItem(block))
            found.append(QStringLiteral("no item for ") + block->getInstanceName());
    }
    if (scene->linkItems().size() != diagram->links().size())
        found.append(QStringLiteral("%1 link items for %2 links")
                         .arg(scene->linkItems().size())
                         .arg(diagram->links().size()));
    for (CBlock *block : scene->selectedBlocks()) {
        if (diagram->indexOf(block) < 0)
            found.append(QStringLiteral("a selected block that is gone"));
    }
    return found.join(QLatin1String("; "));
}

// Answers the group dialog, once it shows, by typing name over its text and Return; a
// null name presses Escape. The text it offered is kept in offered.
void answerGroupDialog(const QString &name, QString *offered)
{
    QTimer::singleShot(0, [name, offered] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *offered = dialog->textValue();
        auto *field = dialog->findChild<QLineEdit *>();
        if (name.isNull() || !field) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        field->selectAll();
        if (name.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    });
}

QPointF positionOf(CBlock *block)
{
    return QPointF(
        block->property("__position_x").toDouble(), block->property("__position_y").toDouble());
}

// The block menu that a right-click on block pops up, as a person opens it.
QMenu *openBlockMenu(CMainWindow &window, CBlock *block)
{
    const QPoint at = centerOf(window, block);
    QWidget *viewport = window.view()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    QMenu *menu = nullptr;
    const bool shown = QTest::qWaitFor(
        [&menu] {
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu != nullptr;
        },
        patience);
    return shown ? menu : nullptr;
}

// Its behaviour is code, which the editor's code window edits.
class CCodeBlock : public CBlock {
    Q_OBJECT
    Q_CLASSINFO("codeProperty", "code")
    Q_PROPERTY(QString code MEMBER m_code)

public:
    CBlock *newBlock() const override { return new CCodeBlock; }
    void execute() override { }
    QString m_code = QStringLiteral("out = 1");
};

} // namespace

class tst_CMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shortcuts_data();
    void shortcuts();
    void canvasHasFocusOnceOpen();
    void firstViewIsFitted_data();
    void firstViewIsFitted();
    void titleAndModifiedMark();
    void promptBeforeDroppingChanges_data();
    void promptBeforeDroppingChanges();
    void saveAndReopen();
    void saveNamesWhatItLeavesOut();
    void refusedFileLeavesTheOpenOne();
    void openRecent();
    void undoEverythingGivesBackTheBytes_data();
    void undoEverythingGivesBackTheBytes();
    void placeholderKeptThroughSave();
    void runStepStop();
    void contextMenuOpensBlockWindow();
    void scopeBlockWindowFollowsTheRun();
    void externalChangeIsReadAgain_data();
    void externalChangeIsReadAgain();
    void externalChangeWithEditsAsks_data();
    void externalChangeWithEditsAsks();
    void conflictingSaveAsks_data();
    void conflictingSaveAsks();
    void twoEditorsOnOneFile();
    void screenshot();
    void placementLeavesNoOverlap_data();
    void placementLeavesNoOverlap();
    void snapToGrid();
    void alignSelected_data();
    void alignSelected();
    void canvasMenu();
    void desktopConventions();
    void redoAnswersBothKeys_data();
    void redoAnswersBothKeys();
    void tooltipsOnPortsAndTitles_data();
    void tooltipsOnPortsAndTitles();
    void layoutRemembered();
    void messagesUseShowNames();
    void saveRefusedByTheFolder_data();
    void saveRefusedByTheFolder();
    void openRecentRestoresTheView();
    void groupAndUngroupWithTheKeys();
    void refusedGroupSaysWhy_data();
    void refusedGroupSaysWhy();
    void instanceMenuMakesLocal();
    void saveCompositeTypeIntoAFolder();
    void refusedCompositeTypeNames_data();
    void refusedCompositeTypeNames();
    void typeOfThisDiagramInsideIsRefused();
    void screenshotsOfGrouping();
    void watchBroker();
    void watchRefusesBadSettings_data();
    void watchRefusesBadSettings();
    void watchAWrongBroker();

private:
    // The sample with source1 on the node plant, saved, and its run.
    QString splitSample(QString *run);
    QTemporaryDir m_dir;
    QString m_sample;
};

void tst_CMainWindow::initTestCase()
{
    isolateSettings();
    QVERIFY(registry().contains(QStringLiteral("Gain")));
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
}

void tst_CMainWindow::shortcuts_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    const struct {
        const char *action;
        QKeySequence::StandardKey key;
    } rows[] = {
        { "actionNew", QKeySequence::New },
        { "actionOpen", QKeySequence::Open },
        { "actionSave", QKeySequence::Save },
        { "actionSaveAs", QKeySequence::SaveAs },
        { "actionUndo", QKeySequence::Undo },
        { "actionRedo", QKeySequence::Redo },
        { "actionCut", QKeySequence::Cut },
        { "actionCopy", QKeySequence::Copy },
        { "actionPaste", QKeySequence::Paste },
        { "actionSelectAll", QKeySequence::SelectAll },
        { "actionDelete", QKeySequence::Delete },
        { "actionZoomIn", QKeySequence::ZoomIn },
        { "actionZoomOut", QKeySequence::ZoomOut },
        { "actionQuit", QKeySequence::Quit },
    };
    for (const auto &row : rows)
        QTest::addRow("%s", row.action) << QString::fromLatin1(row.action) << QKeySequence(row.key);
}

// Every standard action carries the platform's key, and a menu names it.
void tst_CMainWindow::shortcuts()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    CMainWindow window(registry());
    auto *found = window.findChild<QAction *>(action);
    QVERIFY(found);
    QCOMPARE(found->shortcut(), keys);
    bool inMenu = false;
    for (QMenu *menu : window.findChildren<QMenu *>())
        inMenu = inMenu || menu->actions().contains(found);
    QVERIFY(inMenu);
}

void tst_CMainWindow::canvasHasFocusOnceOpen()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->openFile(m_sample));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), window->view(), patience);
    // Select All and Delete typed at once act on the canvas.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::SelectAll);
    QCOMPARE(
        window->scene()->selectedBlocks().size(), window->document()->diagram()->blocks().size());
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Delete);
    QVERIFY(window->document()->diagram()->blocks().isEmpty());
}

void tst_CMainWindow::firstViewIsFitted_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("from the command line") << "command line";
    QTest::addRow("from Open Recent") << "recent";
    QTest::addRow("then resized") << "resized";
}

// As a person starts it: the file opened before the window shows (the command line), or
// from Open Recent in a shown window. Nothing but the window's own code fits the view.
void tst_CMainWindow::firstViewIsFitted()
{
    QFETCH(QString, how);
    CMainWindow window(registry());
    QLabel *zoomLabel = window.findChild<QLabel *>(QStringLiteral("zoomLabel"));
    QVERIFY(zoomLabel);
    if (how == QLatin1String("recent")) {
        // No view of it kept from before: it comes back fitted.
        QSettings().remove(QStringLiteral("recentViews"));
        CMainWindow earlier(registry());
        QVERIFY(earlier.openFile(m_sample));
    } else {
        QVERIFY(window.openFile(m_sample));
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patience));
    if (how == QLatin1String("recent")) {
        auto *menu = window.findChild<QMenu *>(QStringLiteral("recentMenu"));
        QVERIFY(menu);
        QMetaObject::invokeMethod(menu, "aboutToShow");
        menu->actions().at(0)->trigger();
        QCOMPARE(window.document()->fileName(), QFileInfo(m_sample).absoluteFilePath());
    } else if (how == QLatin1String("resized")) {
        window.resize(window.width() * 3 / 4, window.height() * 3 / 4);
    }
    CDiagramView *view = window.view();
    const QRectF diagram = window.scene()->diagramRect();
    auto fitted = [&] {
        const QRect shown = view->mapFromScene(diagram).boundingRect();
        const QRect viewport = view->viewport()->rect();
        // Whole, at most at its natural size, and filling the view one way unless it is
        // shown at its natural size.
        return viewport.contains(shown) && view->zoom() <= 1 + 1e-9
            && (qFuzzyCompare(view->zoom(), 1) || shown.width() > viewport.width() * 0.8
                || shown.height() > viewport.height() * 0.8);
    };
    QTRY_VERIFY_WITH_TIMEOUT(fitted(), patience);
    QCOMPARE(zoomLabel->text(), QStringLiteral("%1%").arg(qRound(view->zoom() * 100)));
    // Once the person zooms, a resize leaves the view as they made it.
    QTest::keySequence(view, QKeySequence::ZoomIn);
    const qreal zoomed = view->zoom();
    window.resize(window.width() - 40, window.height() - 40);
    QCoreApplication::processEvents();
    QCOMPARE(view->zoom(), zoomed);
    QCOMPARE(zoomLabel->text(), QStringLiteral("%1%").arg(qRound(zoomed * 100)));
}

void tst_CMainWindow::titleAndModifiedMark()
{
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Untitled[*]"));
    QVERIFY(window->openFile(m_sample));
    QCOMPARE(window->windowTitle(), QStringLiteral("sample.json[*]"));
    QVERIFY(!window->isWindowModified());
    window->scene()->selectBlocks({ window->document()->diagram()->blocks().first() });
    QTest::keyClick(window->view(), Qt::Key_Right);
    QVERIFY(window->isWindowModified());
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QVERIFY(!window->isWindowModified());
}

void tst_CMainWindow::promptBeforeDroppingChanges_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addRow("cancel keeps the window") << int(QMessageBox::Cancel) << false;
    QTest::addRow("discard closes it") << int(QMessageBox::Discard) << true;
}

void tst_CMainWindow::promptBeforeDroppingChanges()
{
    QFETCH(int, answer);
    QFETCH(bool, closed);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QByteArray before = readFile(m_sample);
    window->scene()->selectBlocks({ window->document()->diagram()->blocks().first() });
    QTest::keySequence(window->view(), QKeySequence::Delete);
    answerMessageBox(QMessageBox::StandardButton(answer));
    QCOMPARE(window->close(), closed);
    QCOMPARE(window->isVisible(), !closed);
    QCOMPARE(readFile(m_sample), before);
}

// A property the file has no form for is named in the log and the status bar, not
// dropped without a word.
void tst_CMainWindow::saveNamesWhatItLeavesOut()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("outline.json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto window = openWindow(fileName);
    QVERIFY(window);
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    QVERIFY(gain);
    gain->setProperty("outline", QVariant::fromValue(QPolygonF(QVector<QPointF> { { 0, 0 } })));
    QVERIFY(window->saveFile(fileName));
    QVERIFY2(window->log()->toPlainText().contains(
                 QLatin1String("block \"gain1\": property \"outline\" (QPolygonF) has no form")),
        qPrintable(window->log()->toPlainText()));
    QVERIFY2(window->statusBar()->currentMessage().contains(QLatin1String("1 warning")),
        qPrintable(window->statusBar()->currentMessage()));
}

void tst_CMainWindow::saveAndReopen()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("edited.json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    {
        auto window = openWindow(fileName);
        QVERIFY(window);
        CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
        QVERIFY(gain);
        window->scene()->selectBlocks({ gain });
        QTest::keyClick(window->view(), Qt::Key_Down, Qt::ShiftModifier);
        QVERIFY(window->isWindowModified());
        QTest::keySequence(window->view(), QKeySequence::Save);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(readFile(fileName), CDiagramFile::toJson(*window->document()->diagram()));
        QCOMPARE(window->recentFiles().value(0), QFileInfo(fileName).absoluteFilePath());
    }
    auto reopened = openWindow(fileName);
    QVERIFY(reopened);
    CBlock *gain = blockNamed(*reopened, QStringLiteral("gain1"));
    QCOMPARE(gain->property("__position_y").toDouble(),
        CDiagramFile::fragment(*reopened->document()->diagram(), { gain })
            .value(QLatin1String("blocks"))
            .toArray()
            .at(0)
            .toObject()
            .value(QLatin1String("y"))
            .toDouble());
    QCOMPARE(CDiagramFile::toJson(*reopened->document()->diagram()), readFile(fileName));
    QVERIFY(readFile(fileName) != readFile(m_sample));
}

void tst_CMainWindow::refusedFileLeavesTheOpenOne()
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QVERIFY(
        writeFile(broken, "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": ["));
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    QString error;
    QVERIFY(!window->openFile(broken, &error));
    QVERIFY2(error.contains(QLatin1String("broken.json")), qPrintable(error));
    QCOMPARE(window->statusBar()->currentMessage(), error);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
    QCOMPARE(window->document()->fileName(), m_sample);
    QCOMPARE(window->scene()->items().size(),
        window->document()->diagram()->blocks().size()
            + window->document()->diagram()->links().size());
}

void tst_CMainWindow::openRecent()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.json"));
    const QString second = dir.filePath(QStringLiteral("second.json"));
    QVERIFY(QFile::copy(m_sample, first));
    QVERIFY(QFile::copy(m_sample, second));
    {
        auto window = openWindow(first);
        QVERIFY(window);
        QVERIFY(window->openFile(second));
        QVERIFY(window->openFile(first));
    }
    auto window = openWindow();
    QVERIFY(window);
    // Newest first, each file once.
    QCOMPARE(window->recentFiles().mid(0, 2),
        (QStringList {
            QFileInfo(first).absoluteFilePath(), QFileInfo(second).absoluteFilePath() }));
    auto *menu = window->findChild<QMenu *>(QStringLiteral("recentMenu"));
    QVERIFY(menu);
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QVERIFY(menu->actions().size() >= 2);
    QCOMPARE(menu->actions().at(1)->toolTip(), QFileInfo(second).absoluteFilePath());
    menu->actions().at(1)->trigger();
    QCOMPARE(window->document()->fileName(), QFileInfo(second).absoluteFilePath());
    QCOMPARE(window->windowTitle(), QStringLiteral("second.json[*]"));
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), readFile(second));
}

void tst_CMainWindow::undoEverythingGivesBackTheBytes_data()
{
    QTest::addColumn<QStringList>("edits");
    const QString all = QStringLiteral(
        "place drag link rename property portname nudge delete-link delete copy paste duplicate "
        "step cut paste run");
    QTest::addRow("every kind of edit") << all.split(QLatin1Char(' '));
    QTest::addRow("select all, delete") << QStringList { QStringLiteral("delete-all") };
    QTest::addRow("delete the middle, then the first")
        << QStringList { QStringLiteral("delete"), QStringLiteral("delete-first") };
    QTest::addRow("edits after a run") << QStringList { QStringLiteral("step"),
        QStringLiteral("rename"), QStringLiteral("delete-all"), QStringLiteral("paste") };
}

// Undo gives back the file as it was read, byte for byte, after any mix of edits; and
// redo then undo again does the same.
void tst_CMainWindow::undoEverythingGivesBackTheBytes()
{
    QFETCH(QStringList, edits);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QByteArray original = readFile(m_sample);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), original);
    CDiagramView *view = window->view();
    CDiagram *diagram = window->document()->diagram();
    auto select = [&](const QString &name) {
        CBlock *block = blockNamed(*window, name);
        QVERIFY2(block, qPrintable(name));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centerOf(*window, block));
        QVERIFY2(window->scene()->selectedBlocks() == QList<CBlock *> { block }, qPrintable(name));
    };
    for (const QString &edit : qAsConst(edits)) {
        const QByteArray before = CDiagramFile::toJson(*diagram);
        if (edit == QLatin1String("place")) {
            QVERIFY(window->placeBlock(QStringLiteral("Display")));
            window->fitToView();
        } else if (edit == QLatin1String("drag")) {
            CBlock *block = blockNamed(*window, QStringLiteral("gain2"));
            drag(view->viewport(), centerOf(*window, block),
                centerOf(*window, block) + QPoint(40, 25));
        } else if (edit == QLatin1String("link")) {
            // The new display takes the zero gain's output too.
            CBlock *display = window->scene()->selectedBlocks().value(0);
            if (!display
                || window->document()->diagram()->blockType(display) != QLatin1String("Display"))
                display = blockNamed(*window, QStringLiteral("display3"));
            QVERIFY(display);
            CBlock *gain = blockNamed(*window, QStringLiteral("gain2"));
            drag(view->viewport(), outPort(*window, gain), inPort(*window, display));
        } else if (edit == QLatin1String("rename")) {
            select(QStringLiteral("gain1"));
            QTest::keyClick(view, Qt::Key_F2);
            QVERIFY(view->nameEditor());
            QTest::keyClicks(view->nameEditor(), QStringLiteral("Pump"));
            QTest::keyClick(view->nameEditor(), Qt::Key_Return);
        } else if (edit == QLatin1String("property")) {
            select(QStringLiteral("gain1"));
            QModelIndex index = window->propertyModel()->index(
                window->propertyModel()->rowOf(QStringLiteral("Gain factor")),
                CPropertyModel::ValueColumn);
            QVERIFY(window->propertyModel()->setData(index, 2.5));
        } else if (edit == QLatin1String("portname")) {
            select(QStringLiteral("display1"));
            QModelIndex index = window->propertyModel()->index(
                window->propertyModel()->rowOf(QStringLiteral("In-port in")),
                CPropertyModel::ValueColumn);
            QVERIFY(window->propertyModel()->setData(index, QStringLiteral("reading")));
        } else if (edit == QLatin1String("nudge")) {
            select(QStringLiteral("source1"));
            QTest::keyClick(view, Qt::Key_Left);
            QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
        } else if (edit == QLatin1String("delete-link")) {
            CLinkItem *link = window->scene()->linkItems().first();
            window->scene()->clearSelection();
            link->setSelected(true);
            QTest::keySequence(view, QKeySequence::Delete);
        } else if (edit == QLatin1String("delete")) {
            select(QStringLiteral("gain1"));
            QTest::keySequence(view, QKeySequence::Delete);
        } else if (edit == QLatin1String("delete-first")) {
            window->scene()->selectBlocks({ diagram->blocks().first() });
            QTest::keySequence(view, QKeySequence::Delete);
        } else if (edit == QLatin1String("delete-all")) {
            QTest::keySequence(view, QKeySequence::SelectAll);
            QTest::keySequence(view, QKeySequence::Delete);
            QVERIFY(diagram->blocks().isEmpty());
        } else if (edit == QLatin1String("copy")) {
            QTest::keySequence(view, QKeySequence::SelectAll);
            QTest::keySequence(view, QKeySequence::Copy);
        } else if (edit == QLatin1String("cut")) {
            // Pasted copies lie over it now; a click would take the top one.
            window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("source2")) });
            QTest::keySequence(view, QKeySequence::Cut);
        } else if (edit == QLatin1String("paste")) {
            QTest::keySequence(view, QKeySequence::Paste);
        } else if (edit == QLatin1String("duplicate")) {
            QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
        } else if (edit == QLatin1String("step")) {
            QTest::keyClick(view, Qt::Key_F10);
        } else if (edit == QLatin1String("run")) {
            // However many ticks a loaded machine fits in before the stop, the run is one
            // step of the history.
            QSignalSpy ticks(diagram, &CDiagram::ticked);
            QTest::keyClick(view, Qt::Key_F5);
            QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, patience);
            QTest::keyClick(view, Qt::Key_F5, Qt::ShiftModifier);
            QUndoStack *stack = window->document()->undoStack();
            QCOMPARE(stack->command(stack->index() - 1)->text(),
                QStringLiteral("Run %1 ticks").arg(ticks.count()));
        } else {
            QFAIL(qPrintable(edit));
        }
        // Copying changes nothing, and a run may compute the values already there.
        if (edit != QLatin1String("copy") && edit != QLatin1String("run"))
            QVERIFY2(CDiagramFile::toJson(*diagram) != before, qPrintable(edit));
    }
    QVERIFY(CDiagramFile::toJson(*diagram) != original);
    const QByteArray edited = CDiagramFile::toJson(*diagram);
    undoEverything(*window);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), original);
    QVERIFY(!window->isWindowModified());
    QUndoStack *stack = window->document()->undoStack();
    while (stack->canRedo())
        QTest::keySequence(view, QKeySequence::Redo);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), edited);
    undoEverything(*window);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), original);
}

void tst_CMainWindow::placeholderKeptThroughSave()
{
    // The sample with its first gain made a type that no plug-in offers.
    QJsonObject file = QJsonDocument::fromJson(readFile(m_sample)).object();
    QJsonArray blocks = file.value(QLatin1String("blocks")).toArray();
    int index = -1;
    for (int i = 0; i < blocks.size(); ++i) {
        if (blocks.at(i).toObject().value(QLatin1String("instanceName")) == QLatin1String("gain1"))
            index = i;
    }
    QVERIFY(index >= 0);
    QJsonObject record = blocks.at(index).toObject();
    record.insert(QLatin1String("type"), QStringLiteral("Pump"));
    record.insert(QLatin1String("properties"), QJsonObject { { QStringLiteral("stroke"), 7 } });
    blocks.replace(index, record);
    file.insert(QLatin1String("blocks"), blocks);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("pump.json"));
    QVERIFY(writeFile(fileName, QJsonDocument(file).toJson()));

    auto window = openWindow(fileName);
    QVERIFY(window);
    CBlock *pump = blockNamed(*window, QStringLiteral("gain1"));
    QVERIFY(pump);
    CBlockItem *item = window->scene()->blockItem(pump);
    QVERIFY(item->isPlaceholder());
    QVERIFY(!(item->flags() & QGraphicsItem::ItemIsMovable));
    QVERIFY2(window->log()->toPlainText().contains(QLatin1String("Pump")),
        qPrintable(window->log()->toPlainText()));
    // Its links are kept and drawn, and the other blocks stay editable.
    QCOMPARE(window->scene()->linkItems().size(), window->document()->diagram()->links().size());
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("display2")) });
    QTest::keySequence(window->view(), QKeySequence::Delete);
    QTest::keySequence(window->view(), QKeySequence::Save);

    const QJsonArray saved = QJsonDocument::fromJson(readFile(fileName))
                                 .object()
                                 .value(QLatin1String("blocks"))
                                 .toArray();
    bool kept = false;
    for (const QJsonValue &value : saved)
        kept = kept || value.toObject() == record;
    QVERIFY2(kept, readFile(fileName).constData());
    QCOMPARE(saved.size(), blocks.size() - 1);
}

void tst_CMainWindow::runStepStop()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CBlock *display = blockNamed(*window, QStringLiteral("display1"));
    CBlock *zero = blockNamed(*window, QStringLiteral("gain2"));
    QVERIFY(display && zero);
    // The run's timer sets the pace; the suite counts the ticks the diagram announces and
    // waits for counts, never for an amount of time, so that a slow machine only slows it.
    QSignalSpy ticks(window->document()->diagram(), &CDiagram::ticked);
    const auto errorLines
        = [&] { return window->log()->toPlainText().count(QLatin1String(" [Gain gain2] ")); };
    QTest::keyClick(window->view(), Qt::Key_F10);
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(display->getInPortValue(0), QStringLiteral("10"));
    QVERIFY2(window->log()->toPlainText().contains(QLatin1String("tick 1 [Gain gain2] ")),
        qPrintable(window->log()->toPlainText()));
    QVERIFY(!window->scene()->blockItem(zero)->check().isEmpty());

    // A new constant changes what the display shows, tick after tick.
    CBlock *source = blockNamed(*window, QStringLiteral("source1"));
    window->scene()->selectBlocks({ source });
    QModelIndex value = window->propertyModel()->index(
        window->propertyModel()->rowOf(QStringLiteral("Constant value")),
        CPropertyModel::ValueColumn);
    QVERIFY(value.isValid());
    QVERIFY(window->propertyModel()->setData(value, QStringLiteral("3")));
    QElapsedTimer running;
    running.start();
    QTest::keyClick(window->view(), Qt::Key_F5);
    QVERIFY(window->isRunning());
    QVERIFY(!action(*window, "actionRun")->isEnabled());
    QVERIFY(!action(*window, "actionStep")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, patience);
    // What two ticks of the run took here and now: the time in which another would come.
    const int twoTicks = int(running.elapsed());
    QCOMPARE(display->getInPortValue(0), QStringLiteral("12"));
    QTest::keyClick(window->view(), Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(!window->isRunning());
    QVERIFY(action(*window, "actionRun")->isEnabled());
    const int ran = ticks.count();
    // Every tick logs the zero gain's error once, naming the block.
    QCOMPARE(errorLines(), ran);
    QTest::qWait(twoTicks);
    QCOMPARE(ticks.count(), ran);
    QCOMPARE(errorLines(), ran);

    // Undo while running stops the run, so that what was undone stays undone: the run
    // goes on in the last step, and undo takes the display back to before the first run.
    QTest::keyClick(window->view(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() > ran, patience);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QVERIFY(!window->isRunning());
    QCOMPARE(display->getInPortValue(0), QStringLiteral("10"));
    const int undone = ticks.count();
    QTest::qWait(twoTicks);
    QCOMPARE(ticks.count(), undone);
    QVERIFY(window->document()->undoStack()->canRedo());
    QCOMPARE(display->getInPortValue(0), QStringLiteral("10"));
}

void tst_CMainWindow::contextMenuOpensBlockWindow()
{
    auto window = openWindow();
    QVERIFY(window);
    auto *block = new CWindowBlock;
    QVERIFY(window->document()->diagram()->addBlock(block, QStringLiteral("Window")));
    std::unique_ptr<QMenu> menu(window->createBlockMenu(block, window.get()));
    auto *open = menu->findChild<QAction *>(QStringLiteral("actionBlockWindow"));
    QVERIFY(open);
    QVERIFY(open->isEnabled());
    QVERIFY(menu->actions().contains(action(*window, "actionRename")));
    open->trigger();
    QCOMPARE(block->calls.size(), 1);

    // The example plug-ins name no window in their metadata.
    QVERIFY(window->openFile(m_sample));
    std::unique_ptr<QMenu> gainMenu(
        window->createBlockMenu(blockNamed(*window, QStringLiteral("gain1")), window.get()));
    auto *none = gainMenu->findChild<QAction *>(QStringLiteral("actionBlockWindow"));
    QVERIFY(none);
    QVERIFY(!none->isEnabled());
}

// The library's Scope opens its own window from the block menu; the window plots what
// the block records while the diagram runs, and goes with the block.
void tst_CMainWindow::scopeBlockWindowFollowsTheRun()
{
    auto window = openWindow(QString(), libraryRegistry());
    QVERIFY(window);
    CBlock *scope = window->placeBlock(QStringLiteral("Scope"));
    CBlock *sine = window->placeBlock(QStringLiteral("Sine"));
    QVERIFY(scope && sine);
    QVERIFY(window->document()->diagram()->link(
        { sine->getUuid(), QStringLiteral("OUT"), scope->getUuid(), QStringLiteral("in1") }));
    std::unique_ptr<QMenu> menu(window->createBlockMenu(scope, window.get()));
    auto *open = menu->findChild<QAction *>(QStringLiteral("actionBlockWindow"));
    QVERIFY(open);
    QVERIFY(open->isEnabled());
    open->trigger();
    QPointer<QWidget> plot;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("scopeWindow"))
            plot = widget;
    }
    QVERIFY(plot);
    QVERIFY(QTest::qWaitForWindowExposed(plot.data(), patience));
    QCOMPARE(plot->windowTitle(), QStringLiteral("Scope ") + scope->getInstanceName());

    // The sine's colour, counted in the plot: a legend mark before the run, a curve across
    // the plot after it.
    const QRgb curve = CPlotPainter::color(0).rgb();
    const auto pixelsOfCurve = [&] {
        const QImage image = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xffffff) == (curve & 0xffffff);
        }
        return count;
    };
    const int before = pixelsOfCurve();
    for (int i = 0; i < 200; ++i)
        window->step();
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOfCurve() > before + plot->width() / 2, patience);

    // A second Open Block Window shows the same window.
    open->trigger();
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        windows += widget->objectName() == QLatin1String("scopeWindow");
    QCOMPARE(windows, 1);

    window->scene()->selectBlocks({ scope });
    window->deleteSelection();
    QVERIFY(!plot);
}

void tst_CMainWindow::externalChangeIsReadAgain_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addRow("written in place") << false;
    QTest::addRow("renamed over") << true;
}

// With no unsaved edits, a file another program writes is read again at once, as a step
// of the history, and again at the next write: the watch outlives a rename.
void tst_CMainWindow::externalChangeIsReadAgain()
{
    QFETCH(bool, rename);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("watched.json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto window = openWindow(fileName);
    QVERIFY(window);
    CDiagram *diagram = window->document()->diagram();
    QUndoStack *stack = window->document()->undoStack();
    const QByteArray original = readFile(fileName);
    const QByteArray first = otherVersion(fileName, QStringLiteral("Pump"));
    const QByteArray second = otherVersion(fileName, QStringLiteral("Valve"));
    QVERIFY(!first.isEmpty() && first != original && second != first);

    QVERIFY(writeOutside(fileName, first, rename));
    QTRY_COMPARE_WITH_TIMEOUT(CDiagramFile::toJson(*diagram), first, patience);
    QVERIFY(!window->isWindowModified());
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->text(0), QStringLiteral("Reload watched.json"));
    QVERIFY2(window->log()->toPlainText().contains(QLatin1String("read again")),
        qPrintable(window->log()->toPlainText()));
    QCOMPARE(window->scene()->linkItems().size(), diagram->links().size());

    QVERIFY(writeOutside(fileName, second, rename));
    QTRY_COMPARE_WITH_TIMEOUT(CDiagramFile::toJson(*diagram), second, patience);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*diagram), first);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*diagram), original);
    // The diagram is no longer what the file holds.
    QVERIFY(window->isWindowModified());
    QCOMPARE(readFile(fileName), second);
}

void tst_CMainWindow::externalChangeWithEditsAsks_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addRow("reload") << "reloadButton";
    QTest::addRow("keep mine") << "keepButton";
    QTest::addRow("save mine beside it") << "saveBesideButton";
}

// With unsaved edits, a file another program writes makes the editor ask; no answer
// loses either side.
void tst_CMainWindow::externalChangeWithEditsAsks()
{
    QFETCH(QString, answer);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("watched.json"));
    const QString mine = dir.filePath(QStringLiteral("watched (mine).json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto window = openWindow(fileName);
    QVERIFY(window);
    CDiagram *diagram = window->document()->diagram();
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    QTest::keyClick(window->view(), Qt::Key_Down, Qt::ShiftModifier);
    QVERIFY(window->isWindowModified());
    const QByteArray edited = CDiagramFile::toJson(*diagram);
    const QByteArray outside = otherVersion(fileName, QStringLiteral("Pump"));

    CAnswerer answerer({ answer });
    QVERIFY(writeOutside(fileName, outside, true));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.left(), 0, patience);
    QCOMPARE(answerer.unexpected, QStringList());
    QVERIFY2(answerer.questions.value(0).contains(QLatin1String("unsaved changes")),
        qPrintable(answerer.questions.value(0)));

    if (answer == QLatin1String("reloadButton")) {
        QCOMPARE(CDiagramFile::toJson(*diagram), outside);
        QVERIFY(!window->isWindowModified());
        // The edits are a step of the history still.
        window->document()->undoStack()->undo();
        QCOMPARE(CDiagramFile::toJson(*diagram), edited);
    } else if (answer == QLatin1String("keepButton")) {
        QCOMPARE(CDiagramFile::toJson(*diagram), edited);
        QVERIFY(window->isWindowModified());
        // Asked once for these contents, not at every look.
        window->document()->checkDisk();
        QTest::qWait(300);
        QCOMPARE(answerer.unexpected, QStringList());
    } else {
        QCOMPARE(readFile(mine), edited);
        QCOMPARE(window->document()->fileName(), mine);
        QVERIFY(!window->isWindowModified());
    }
    QCOMPARE(readFile(fileName), outside);
}

void tst_CMainWindow::conflictingSaveAsks_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::addRow("cancel") << "cancel" << false;
    QTest::addRow("replace") << "replaceButton" << true;
    QTest::addRow("save beside it") << "saveBesideButton" << false;
}

// A save over a file that another program wrote since it was read asks first.
void tst_CMainWindow::conflictingSaveAsks()
{
    QFETCH(QString, answer);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("watched.json"));
    // Taken already: the copy goes under the next free name.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("watched (mine).json")), "taken"));
    const QString mine = dir.filePath(QStringLiteral("watched (mine 2).json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto window = openWindow(fileName);
    QVERIFY(window);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    QTest::keyClick(window->view(), Qt::Key_Down, Qt::ShiftModifier);
    const QByteArray edited = CDiagramFile::toJson(*window->document()->diagram());
    const QByteArray outside = otherVersion(fileName, QStringLiteral("Pump"));

    CAnswerer answerer({ QStringLiteral("keepButton"), answer });
    QVERIFY(writeOutside(fileName, outside, false));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.left(), 1, patience);
    QVERIFY(window->document()->isChangedOnDisk());
    QCOMPARE(window->save(), answer != QLatin1String("cancel"));
    QCOMPARE(answerer.left(), 0);
    QCOMPARE(answerer.unexpected, QStringList());
    QVERIFY2(answerer.questions.value(1).contains(QLatin1String("changed by another program")),
        qPrintable(answerer.questions.value(1)));
    QCOMPARE(readFile(fileName), replaced ? edited : outside);
    QCOMPARE(window->isWindowModified(), answer == QLatin1String("cancel"));
    if (answer == QLatin1String("saveBesideButton"))
        QCOMPARE(readFile(mine), edited);
}

// Two windows on one file: each save of one is read by the other, and a save over the
// other's unread work asks first.
void tst_CMainWindow::twoEditorsOnOneFile()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("shared.json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto first = openWindow(fileName);
    auto second = openWindow(fileName);
    QVERIFY(first && second);
    auto nudge = [](CMainWindow &window, const char *name) {
        window.scene()->selectBlocks({ blockNamed(window, QLatin1String(name)) });
        QTest::keyClick(window.view(), Qt::Key_Right, Qt::ShiftModifier);
    };

    nudge(*first, "gain1");
    QVERIFY(first->save());
    QTRY_COMPARE_WITH_TIMEOUT(
        CDiagramFile::toJson(*second->document()->diagram()), readFile(fileName), patience);

    // Both edit; the first saves; the second keeps its edit, then replaces the file on
    // purpose, and the first, with nothing unsaved, reads that.
    nudge(*second, "source2");
    nudge(*first, "display1");
    CAnswerer answerer({ QStringLiteral("keepButton"), QStringLiteral("replaceButton") });
    QVERIFY(first->save());
    QTRY_COMPARE_WITH_TIMEOUT(answerer.left(), 1, patience);
    const QByteArray byFirst = readFile(fileName);
    QVERIFY(second->save());
    QCOMPARE(answerer.left(), 0);
    QCOMPARE(answerer.unexpected, QStringList());
    const QByteArray bySecond = readFile(fileName);
    QVERIFY(bySecond != byFirst);
    QCOMPARE(CDiagramFile::toJson(*second->document()->diagram()), bySecond);
    QTRY_COMPARE_WITH_TIMEOUT(
        CDiagramFile::toJson(*first->document()->diagram()), bySecond, patience);
    // The first's edit is one Undo away.
    first->document()->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*first->document()->diagram()), byFirst);
}

void tst_CMainWindow::screenshot()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QTest::keyClick(window->view(), Qt::Key_F10);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    const QImage image = window->grab().toImage();
    QCOMPARE(image.size(), window->size() * window->devicePixelRatio());
    const QString fileName = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/tst_cmainwindow.png");
    QVERIFY(image.save(fileName));
    qInfo("wrote %s", qPrintable(fileName));
}

namespace {

QRectF boxOf(CBlock *block)
{
    return CBlockPainter::boxRect(block).translated(
        block->property("__position_x").toDouble(), block->property("__position_y").toDouble());
}

// The pairs of blocks whose outlines overlap, for a failure to name.
QString overlaps(CDiagram *diagram)
{
    QStringList found;
    const QList<CBlock *> blocks = diagram->blocks();
    for (int i = 0; i < blocks.size(); ++i) {
        for (int j = i + 1; j < blocks.size(); ++j) {
            if (boxOf(blocks.at(i)).intersects(boxOf(blocks.at(j))))
                found.append(blocks.at(i)->getInstanceName() + QLatin1Char('/')
                    + blocks.at(j)->getInstanceName());
        }
    }
    return found.join(QLatin1String(", "));
}

QPoint emptyCanvasPoint(CMainWindow &window)
{
    // Below the diagram, where no block is.
    const QRectF diagram = window.scene()->diagramRect();
    return window.view()->mapFromScene(diagram.bottomLeft() + QPointF(20, 60));
}

} // namespace

void tst_CMainWindow::placementLeavesNoOverlap_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("palette") << "palette";
    QTest::addRow("duplicate") << "duplicate";
    QTest::addRow("paste") << "paste";
}

// Placing from the palette, duplicating and pasting, again and again, put every block in
// free space: near the middle of the view, or beside its source.
void tst_CMainWindow::placementLeavesNoOverlap()
{
    QFETCH(QString, how);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CDiagram *diagram = window->document()->diagram();
    CBlock *source = blockNamed(*window, QStringLiteral("gain1"));
    const QRectF sourceBox = boxOf(source);
    const QPointF middle = window->view()->mapToScene(window->view()->viewport()->rect().center());
    auto *tree = window->palette()->findChild<QTreeWidget *>();
    QVERIFY(tree);
    const int before = diagram->blocks().size();
    for (int i = 0; i < 4; ++i) {
        if (how == QLatin1String("palette")) {
            const QList<QTreeWidgetItem *> gains
                = tree->findItems(QStringLiteral("Gain"), Qt::MatchExactly | Qt::MatchRecursive);
            QVERIFY(!gains.isEmpty());
            tree->setCurrentItem(gains.first());
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Return);
        } else {
            window->scene()->selectBlocks({ source });
            QTest::keySequence(window->view(),
                how == QLatin1String("duplicate") ? QKeySequence(Qt::CTRL | Qt::Key_D)
                                                  : QKeySequence(QKeySequence::Copy));
            if (how == QLatin1String("paste"))
                QTest::keySequence(window->view(), QKeySequence::Paste);
        }
        QCOMPARE(diagram->blocks().size(), before + i + 1);
        const QString overlapping = overlaps(diagram);
        QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping));
        CBlock *placed = diagram->blocks().last();
        // Near where it was asked for: a few block sizes away at most.
        const QPointF near = how == QLatin1String("palette") ? middle : sourceBox.center();
        QVERIFY2(QLineF(boxOf(placed).center(), near).length() < 700,
            qPrintable(QStringLiteral("%1,%2").arg(boxOf(placed).x()).arg(boxOf(placed).y())));
    }
}

// With Snap to Grid on, a block dragged by the mouse lands on the grid; undo puts it back
// where it was, off the grid.
void tst_CMainWindow::snapToGrid()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    QAction *snap = action(*window, "actionSnapToGrid");
    QVERIFY(snap && snap->isCheckable());
    // Off the grid first, as a file may have it.
    window->scene()->selectBlocks({ gain });
    QTest::keyClick(window->view(), Qt::Key_Right);
    QTest::keyClick(window->view(), Qt::Key_Down);
    const QPointF offGrid = window->scene()->blockItem(gain)->pos();
    // A move of another block in between keeps the drag its own step of the history.
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain2")) });
    QTest::keyClick(window->view(), Qt::Key_Left);
    snap->trigger();
    QVERIFY(window->scene()->snapsToGrid());
    const QPoint from = centerOf(*window, gain);
    drag(window->view()->viewport(), from, from + QPoint(37, 29));
    const QPointF at(
        gain->property("__position_x").toDouble(), gain->property("__position_y").toDouble());
    QVERIFY(at != offGrid);
    QCOMPARE(std::fmod(at.x(), 20.0), 0.0);
    QCOMPARE(std::fmod(at.y(), 20.0), 0.0);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(window->scene()->blockItem(gain)->pos(), offGrid);
    snap->trigger();
    QVERIFY(!window->scene()->snapsToGrid());
}

void tst_CMainWindow::alignSelected_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("edge"); // 0 left, 1 centre across, 2 right, 3 top, 4 middle, 5 bottom
    QTest::addRow("left") << "actionAlignLeft" << 0;
    QTest::addRow("centres across") << "actionAlignHCenter" << 1;
    QTest::addRow("right") << "actionAlignRight" << 2;
    QTest::addRow("top") << "actionAlignTop" << 3;
    QTest::addRow("middles down") << "actionAlignVCenter" << 4;
    QTest::addRow("bottom") << "actionAlignBottom" << 5;
}

void tst_CMainWindow::alignSelected()
{
    QFETCH(QString, action);
    QFETCH(int, edge);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QList<CBlock *> blocks { blockNamed(*window, QStringLiteral("source1")),
        blockNamed(*window, QStringLiteral("gain2")),
        blockNamed(*window, QStringLiteral("display1")) };
    QAction *align = window->findChild<QAction *>(action);
    QVERIFY(align);
    window->scene()->selectBlocks({ blocks.first() });
    QVERIFY(!align->isEnabled());
    window->scene()->selectBlocks(blocks);
    QVERIFY(align->isEnabled());
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    align->trigger();
    auto edgeOf = [edge](CBlock *block) {
        const QRectF box = boxOf(block);
        const qreal edges[] = { box.left(), box.center().x(), box.right(), box.top(),
            box.center().y(), box.bottom() };
        return edges[edge];
    };
    for (CBlock *block : blocks)
        QCOMPARE(edgeOf(block), edgeOf(blocks.first()));
    // One step of the history.
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
}

// A right-click where no block is offers Paste Here and Add Block, which place there.
void tst_CMainWindow::canvasMenu()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QWidget *viewport = window->view()->viewport();
    const QPoint at = emptyCanvasPoint(*window);
    QVERIFY(viewport->rect().contains(at));
    const QPointF scenePos = window->view()->mapToScene(at);
    QApplication::clipboard()->clear();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    QMenu *menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (menu = window->findChild<QMenu *>(QStringLiteral("canvasMenu"))) != nullptr, patience);
    auto *pasteHere = menu->findChild<QAction *>(QStringLiteral("actionPasteHere"));
    QVERIFY(!pasteHere || !pasteHere->isEnabled());
    auto *add = menu->findChild<QMenu *>(QStringLiteral("addBlockMenu"));
    QVERIFY(add);
    QAction *gain = nullptr;
    for (QAction *entry : add->actions())
        gain = entry->text() == QLatin1String("Gain") ? entry : gain;
    QVERIFY(gain);
    CDiagram *diagram = window->document()->diagram();
    const int before = diagram->blocks().size();
    gain->trigger();
    menu->close();
    QCOMPARE(diagram->blocks().size(), before + 1);
    CBlock *placed = diagram->blocks().last();
    QVERIFY(QLineF(boxOf(placed).topLeft(), scenePos).length() < 2);

    // Copied, then pasted at another empty point.
    window->scene()->selectBlocks({ placed });
    QTest::keySequence(window->view(), QKeySequence::Copy);
    const QPoint other = at + QPoint(0, 120);
    QContextMenuEvent again(QContextMenuEvent::Mouse, other, viewport->mapToGlobal(other));
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QMenu *>(QStringLiteral("canvasMenu")), patience);
    QCoreApplication::sendEvent(viewport, &again);
    QTRY_VERIFY_WITH_TIMEOUT(
        (menu = window->findChild<QMenu *>(QStringLiteral("canvasMenu"))) != nullptr, patience);
    pasteHere = menu->findChild<QAction *>(QStringLiteral("actionPasteHere"));
    QVERIFY(pasteHere && pasteHere->isEnabled());
    pasteHere->trigger();
    menu->close();
    QCOMPARE(diagram->blocks().size(), before + 2);
    QVERIFY(QLineF(boxOf(diagram->blocks().last()).topLeft(), window->view()->mapToScene(other))
                .length()
        < 2);
    QVERIFY(overlaps(diagram).isEmpty());
}

// A Help menu with About; the View menu lists every panel; the tool bar's tooltips name
// the keys; the first window fits the screen.
void tst_CMainWindow::desktopConventions()
{
    QSettings().remove(QStringLiteral("window"));
    auto window = openWindow();
    QVERIFY(window);
    QMenu *help = nullptr;
    QMenu *view = nullptr;
    for (QAction *entry : window->menuBar()->actions()) {
        if (entry->text() == QLatin1String("&Help"))
            help = entry->menu();
        if (entry->text() == QLatin1String("&View"))
            view = entry->menu();
    }
    QVERIFY(help && view);
    QAction *about = action(*window, "actionAbout");
    QVERIFY(about && help->actions().contains(about));
    answerMessageBox(QMessageBox::Ok);
    about->trigger();
    for (QDockWidget *dock : window->findChildren<QDockWidget *>())
        QVERIFY2(
            view->actions().contains(dock->toggleViewAction()), qPrintable(dock->objectName()));
    for (QToolBar *bar : window->findChildren<QToolBar *>()) {
        QVERIFY(view->actions().contains(bar->toggleViewAction()));
        for (QAction *entry : bar->actions()) {
            if (entry->shortcut().isEmpty())
                continue;
            QVERIFY2(
                entry->toolTip().contains(entry->shortcut().toString(QKeySequence::NativeText)),
                qPrintable(entry->toolTip()));
        }
    }
    const QRect screen = window->screen()->availableGeometry();
    QVERIFY2(screen.contains(window->frameGeometry()),
        qPrintable(QStringLiteral("%1x%2 on %3x%4")
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(screen.width())
                       .arg(screen.height())));
}

void tst_CMainWindow::redoAnswersBothKeys_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addRow("Ctrl+Shift+Z") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    QTest::addRow("Ctrl+Y") << QKeySequence(Qt::CTRL | Qt::Key_Y);
}

void tst_CMainWindow::redoAnswersBothKeys()
{
    QFETCH(QKeySequence, keys);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    QTest::keyClick(window->view(), Qt::Key_Right);
    QUndoStack *stack = window->document()->undoStack();
    QCOMPARE(stack->index(), 1);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(stack->index(), 0);
    QTest::keySequence(window->view(), keys);
    QCOMPARE(stack->index(), 1);
}

void tst_CMainWindow::tooltipsOnPortsAndTitles_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("says");
    QTest::addRow("in-port") << "in"
                             << "In-port signal (in) = 2.5";
    QTest::addRow("out-port") << "out"
                              << "Out-port k·x (out) = 10";
    QTest::addRow("title") << "title"
                           << "A rather long show name that the block elides";
}

// Hovering a port tells its full show name, name and value; hovering the title tells the
// name the drawing elides.
void tst_CMainWindow::tooltipsOnPortsAndTitles()
{
    QFETCH(QString, where);
    QFETCH(QString, says);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QTest::keyClick(window->view(), Qt::Key_F10);
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    gain->setCustomShowName(QStringLiteral("A rather long show name that the block elides"));
    QPoint at;
    if (where == QLatin1String("in"))
        at = inPort(*window, gain);
    else if (where == QLatin1String("out"))
        at = outPort(*window, gain);
    else
        at = viewPoint(*window, gain, QPointF(60, 12));
    QWidget *viewport = window->view()->viewport();
    QTest::mouseMove(viewport, at);
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &help);
    QTRY_VERIFY2_WITH_TIMEOUT(
        QToolTip::text().contains(says), qPrintable(QToolTip::text()), patience);
}

// The window's size and its panels come back as they were left.
void tst_CMainWindow::layoutRemembered()
{
    {
        auto window = openWindow();
        QVERIFY(window);
        window->resize(700, 520);
        auto *log = window->findChild<QDockWidget *>(QStringLiteral("logDock"));
        QVERIFY(log);
        log->toggleViewAction()->trigger();
        QVERIFY(log->isHidden());
        QVERIFY(window->close());
    }
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(700, 520));
    QVERIFY(window->findChild<QDockWidget *>(QStringLiteral("logDock"))->isHidden());
    window.reset();
    QSettings().remove(QStringLiteral("window"));
}

// The status bar, the log and the history name blocks and ports as the canvas shows them,
// with the instance name where two blocks show the same name.
void tst_CMainWindow::messagesUseShowNames()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CBlock *source = blockNamed(*window, QStringLiteral("source1"));
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    CBlock *twin = blockNamed(*window, QStringLiteral("gain2"));
    QTest::keyClick(window->view(), Qt::Key_F10);
    const QString log = window->log()->toPlainText();
    QVERIFY2(log.contains(QLatin1String("tick 1 [Gain gain2] ")), qPrintable(log));

    window->scene()->selectBlocks({ gain });
    QTest::keyClick(window->view(), Qt::Key_Right);
    QUndoStack *stack = window->document()->undoStack();
    QCOMPARE(stack->command(stack->index() - 1)->text(), QStringLiteral("Move Gain gain1"));

    twin->setCustomShowName(QStringLiteral("Gain gain1"));
    QTest::keyClick(window->view(), Qt::Key_F10);
    QVERIFY2(window->log()->toPlainText().contains(QLatin1String("tick 2 [Gain gain1 (gain2)] ")),
        qPrintable(window->log()->toPlainText()));
    window->scene()->selectBlocks({ twin });
    QTest::keyClick(window->view(), Qt::Key_Left);
    QCOMPARE(stack->command(stack->index() - 1)->text(), QStringLiteral("Move Gain gain1 (gain2)"));

    // A link dragged from an out-port names it by its show name.
    QWidget *viewport = window->view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, outPort(*window, source));
    const QString message = window->statusBar()->currentMessage();
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, outPort(*window, source));
    QVERIFY2(message.contains(QLatin1String("Constant source1.value")), qPrintable(message));
}

void tst_CMainWindow::saveRefusedByTheFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("says");
    QTest::addRow("removed") << "removed"
                             << "no longer exists";
    QTest::addRow("read-only") << "read-only"
                               << "does not let this program write in it";
}

// A save that the folder refuses says the folder is the cause and offers Save As; the
// diagram stays as it was, unsaved.
void tst_CMainWindow::saveRefusedByTheFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, says);
    auto dir = std::make_unique<QTemporaryDir>();
    const QString fileName = dir->filePath(QStringLiteral("sample.json"));
    QVERIFY(QFile::copy(m_sample, fileName));
    auto window = openWindow(fileName);
    QVERIFY(window);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    QTest::keyClick(window->view(), Qt::Key_Right);
    QFile::Permissions permissions;
    if (folder == QLatin1String("removed")) {
        dir.reset();
    } else {
        permissions = QFile::permissions(dir->path());
        QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(dir->filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(dir->path(), permissions);
            // Not QSKIP: clang rejects its one-argument form under -Wpedantic.
            QTest::qSkip("the folder's mode does not bind this user (root); the removed folder "
                         "shows the same kind of message",
                __FILE__, __LINE__);
            return;
        }
    }
    QString text;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text() + QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        box->button(QMessageBox::Cancel)->click();
    });
    QVERIFY(!window->save());
    if (dir)
        QFile::setPermissions(dir->path(), permissions);
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(buttons.contains(QStringLiteral("Save &As...")),
        qPrintable(buttons.join(QLatin1Char(','))));
    QVERIFY(window->document()->isModified());
}

// Open Recent shows a file as it was last seen, zoomed and scrolled; a file opened
// otherwise, or one left fitted, is fitted.
void tst_CMainWindow::openRecentRestoresTheView()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.json"));
    const QString second = dir.filePath(QStringLiteral("second.json"));
    QVERIFY(QFile::copy(m_sample, first));
    QVERIFY(QFile::copy(m_sample, second));
    auto window = openWindow(first);
    QVERIFY(window);
    CDiagramView *view = window->view();
    QTest::keySequence(view, QKeySequence::ZoomIn);
    QTest::keySequence(view, QKeySequence::ZoomIn);
    view->centerOn(window->scene()->blockItem(blockNamed(*window, QStringLiteral("display2"))));
    const qreal zoom = view->zoom();
    const QPointF centre = view->viewCentre();
    QVERIFY(window->openFile(second));
    QVERIFY(view->isFitted());

    auto *menu = window->findChild<QMenu *>(QStringLiteral("recentMenu"));
    QVERIFY(menu);
    auto openRecent = [&](const QString &fileName) {
        QMetaObject::invokeMethod(menu, "aboutToShow");
        for (QAction *entry : menu->actions()) {
            if (entry->toolTip() == QFileInfo(fileName).absoluteFilePath()) {
                entry->trigger();
                return true;
            }
        }
        return false;
    };
    QVERIFY(openRecent(first));
    QCOMPARE(window->document()->fileName(), QFileInfo(first).absoluteFilePath());
    QVERIFY(!view->isFitted());
    QVERIFY(qAbs(view->zoom() - zoom) < 1e-9);
    QVERIFY(QLineF(view->viewCentre(), centre).length() < 2 / zoom + 1);
    // The second was left fitted, and comes back fitted.
    QVERIFY(openRecent(second));
    QVERIFY(view->isFitted());

    // From the command line, the first is fitted as ever.
    CMainWindow other(registry());
    QVERIFY(other.openFile(first));
    QVERIFY(other.view()->isFitted());
}

// Ctrl+G asks for the new type's name, offering a free one, and groups the selection
// into an instance where it was; Ctrl+Shift+G puts the blocks back. Each is one step that
// Ctrl+Z takes back to the file's bytes, and the canvas, its selection and the palette
// follow every step.
void tst_CMainWindow::groupAndUngroupWithTheKeys()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CDiagram *diagram = window->document()->diagram();
    QUndoStack *stack = window->document()->undoStack();
    CPaletteWidget *palette = window->palette();
    const QByteArray original = CDiagramFile::toJson(*diagram);
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    CBlock *display = blockNamed(*window, QStringLiteral("display1"));
    const QPointF middle = (positionOf(gain) + positionOf(display)) / 2;
    window->scene()->selectBlocks({ gain, display });
    QVERIFY(action(*window, "actionGroup")->isEnabled());
    QVERIFY(!action(*window, "actionUngroup")->isEnabled());

    QString offered;
    answerGroupDialog(QStringLiteral("Amplifier"), &offered);
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::Key_G));
    QCOMPARE(offered, QStringLiteral("Group1"));
    // The window's own keys reach it once it is active again after the dialog; offscreen,
    // no window manager gives it back.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get(), patience));
    QCOMPARE(stack->count(), 1);
    QCOMPARE(diagram->blocks().size(), 5);
    QCOMPARE(window->scene()->selectedBlocks().size(), 1);
    auto *instance = qobject_cast<CCompositeBlock *>(window->scene()->selectedBlocks().first());
    QVERIFY(instance);
    QCOMPARE(instance->typeName(), QStringLiteral("Amplifier"));
    QCOMPARE(positionOf(instance), middle);
    QCOMPARE(diagram->linksOf(instance->getUuid()).size(), 1);
    QVERIFY(action(*window, "actionUngroup")->isEnabled());
    QString mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QTreeWidgetItem *item = palette->typeItem(QStringLiteral("Amplifier"));
    QVERIFY(item);
    QCOMPARE(item->parent()->text(0), CPaletteWidget::diagramCategory());
    const QByteArray grouped = CDiagramFile::toJson(*diagram);

    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*diagram), original);
    mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(window->scene()->selectedBlocks(),
        QList<CBlock *>({ blockNamed(*window, QStringLiteral("gain1")),
            blockNamed(*window, QStringLiteral("display1")) }));
    QVERIFY(!palette->typeItem(QStringLiteral("Amplifier")));
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QCOMPARE(CDiagramFile::toJson(*diagram), grouped);
    QVERIFY(palette->typeItem(QStringLiteral("Amplifier")));

    CBlock *again = blockNamed(*window, QStringLiteral("amplifier1"));
    QVERIFY(again);
    QCOMPARE(window->scene()->selectedBlocks(), QList<CBlock *> { again });
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    QCOMPARE(stack->count(), 2);
    QCOMPARE(diagram->blocks().size(), 6);
    const QList<CBlock *> back = window->scene()->selectedBlocks();
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0)->getInstanceName(), QStringLiteral("gain1"));
    QCOMPARE(back.at(1)->getInstanceName(), QStringLiteral("display1"));
    mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    const QByteArray ungrouped = CDiagramFile::toJson(*diagram);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*diagram), grouped);
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QCOMPARE(CDiagramFile::toJson(*diagram), ungrouped);
    undoEverything(*window);
    QCOMPARE(CDiagramFile::toJson(*diagram), original);
    mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void tst_CMainWindow::refusedGroupSaysWhy_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("type"); // null: the dialog is cancelled
    QTest::addColumn<QString>("message");
    QTest::addRow("a plug-in's type") << QStringList { "gain1" } << QStringLiteral("Gain")
                                      << QStringLiteral("Cannot group: the type name \"Gain\"");
    QTest::addRow("no name") << QStringList { "gain1" } << QStringLiteral("")
                             << QStringLiteral("Cannot group: the type name \"\"");
    QTest::addRow("cancelled") << QStringList { "gain1" } << QString() << QString();
}

// A refused group changes nothing and says why in the status bar and the log.
void tst_CMainWindow::refusedGroupSaysWhy()
{
    QFETCH(QStringList, names);
    QFETCH(QString, type);
    QFETCH(QString, message);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QByteArray original = CDiagramFile::toJson(*window->document()->diagram());
    QList<CBlock *> blocks;
    for (const QString &name : qAsConst(names))
        blocks << blockNamed(*window, name);
    window->scene()->selectBlocks(blocks);
    window->statusBar()->clearMessage();
    QString offered;
    answerGroupDialog(type, &offered);
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::Key_G));
    QCOMPARE(offered, QStringLiteral("Group1"));
    QCOMPARE(window->document()->undoStack()->count(), 0);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), original);
    if (message.isEmpty()) {
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
        return;
    }
    QVERIFY2(window->statusBar()->currentMessage().contains(message),
        qPrintable(window->statusBar()->currentMessage()));
    QVERIFY2(
        window->log()->toPlainText().contains(message), qPrintable(window->log()->toPlainText()));
    QCOMPARE(window->scene()->selectedBlocks(), blocks);
}

// The menu of an instance offers what only an instance can do; Make Local turns it into
// an instance of a copy of its type, in one step that undo takes back.
void tst_CMainWindow::instanceMenuMakesLocal()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CDiagram *diagram = window->document()->diagram();
    const QByteArray original = CDiagramFile::toJson(*diagram);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain2")) });
    QString offered;
    answerGroupDialog(QStringLiteral("Twice"), &offered);
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::Key_G));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get(), patience));
    CBlock *instance = blockNamed(*window, QStringLiteral("twice1"));
    QVERIFY(instance);
    const QByteArray grouped = CDiagramFile::toJson(*diagram);

    // A plain block's menu has none of an instance's actions.
    QMenu *plain = openBlockMenu(*window, blockNamed(*window, QStringLiteral("gain1")));
    QVERIFY(plain);
    QVERIFY(!plain->actions().contains(action(*window, "actionUngroup")));
    QVERIFY(plain->actions().contains(action(*window, "actionGroup")));
    plain->close();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), patience);

    QMenu *menu = openBlockMenu(*window, instance);
    QVERIFY(menu);
    QCOMPARE(window->scene()->selectedBlocks(), QList<CBlock *> { instance });
    for (const char *name : { "actionUngroup", "actionMakeLocal", "actionSaveCompositeType" }) {
        QVERIFY2(menu->actions().contains(action(*window, name)), name);
        QVERIFY2(action(*window, name)->isEnabled(), name);
    }
    menu->setActiveAction(action(*window, "actionMakeLocal"));
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(window->document()->undoStack()->count(), 2, patience);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), patience);
    // Offscreen, a closed menu stays the active window until the window is made it again.
    window->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), window.get(), patience);
    auto *local = qobject_cast<CCompositeBlock *>(blockNamed(*window, QStringLiteral("twice1")));
    QVERIFY(local);
    QCOMPARE(local->typeName(), QStringLiteral("Twice_local1"));
    QCOMPARE(window->scene()->selectedBlocks(), QList<CBlock *> { local });
    QVERIFY(window->palette()->typeItem(QStringLiteral("Twice_local1")));
    QString mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*diagram), grouped);
    QVERIFY(!window->palette()->typeItem(QStringLiteral("Twice_local1")));
    mismatch = canvasMismatch(*window);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    undoEverything(*window);
    QCOMPARE(CDiagramFile::toJson(*diagram), original);
}

// Save Composite Type As writes the type as a file of its own into the first folder of
// the search path it may write in; the registry finds it, the palette offers it under the
// category given, and it places as any type.
void tst_CMainWindow::saveCompositeTypeIntoAFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    CBlockRegistry own;
    own.load({ QStringLiteral("/nonexistent/blockmodel"), folder.path(),
        QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    CMainWindow window(own);
    QVERIFY(window.openFile(m_sample));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patience));
    QCOMPARE(window.writableTypeFolder(), folder.path());
    window.scene()->selectBlocks({ blockNamed(window, QStringLiteral("gain1")) });
    QString offered;
    answerGroupDialog(QStringLiteral("Amplifier"), &offered);
    window.group();
    CBlock *instance = blockNamed(window, QStringLiteral("amplifier1"));
    QVERIFY(instance);
    const QByteArray grouped = CDiagramFile::toJson(*window.document()->diagram());

    QString shownFolder;
    QTimer::singleShot(0, [&shownFolder] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != QLatin1String("saveTypeDialog"))
            return;
        shownFolder = dialog->findChild<QComboBox *>(QStringLiteral("typeFolder"))->currentText();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("typeName"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Booster"));
        QTest::keyClicks(
            dialog->findChild<QLineEdit *>(QStringLiteral("typeCategory")), QStringLiteral("Mine"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    });
    action(window, "actionSaveCompositeType")->trigger();
    QCOMPARE(shownFolder, QDir::toNativeSeparators(folder.path()));
    const QString fileName = folder.filePath(QStringLiteral("Booster.json"));
    QVERIFY2(QFileInfo::exists(fileName), qPrintable(window.log()->toPlainText()));
    const QJsonObject top = QJsonDocument::fromJson(readFile(fileName)).object();
    QCOMPARE(top.value(QLatin1String("format")).toString(), QStringLiteral("blockmodel-diagram"));
    QCOMPARE(top.value(QLatin1String("composite")).toObject().value(QLatin1String("type")),
        QJsonValue(QStringLiteral("Booster")));
    QCOMPARE(top.value(QLatin1String("composite")).toObject().value(QLatin1String("category")),
        QJsonValue(QStringLiteral("Mine")));
    // The Gain, an Inlet and an Outlet, linked through.
    QCOMPARE(top.value(QLatin1String("blocks")).toArray().size(), 3);
    QCOMPARE(top.value(QLatin1String("links")).toArray().size(), 2);
    // Saving the type is no edit of the diagram.
    QCOMPARE(CDiagramFile::toJson(*window.document()->diagram()), grouped);
    QCOMPARE(window.document()->undoStack()->count(), 1);

    QVERIFY(own.compositeTypes().contains(QStringLiteral("Booster")));
    QCOMPARE(own.compositeTypes().fileName(QStringLiteral("Booster")), fileName);
    QTreeWidgetItem *item = window.palette()->typeItem(QStringLiteral("Booster"));
    QVERIFY(item);
    QCOMPARE(item->parent()->text(0), QStringLiteral("Mine"));

    // Placed from the palette, it computes what the blocks it was made of computed.
    window.palette()->tree()->setCurrentItem(item);
    Q_EMIT window.palette()->tree()->itemActivated(item, 0);
    QCOMPARE(window.document()->undoStack()->count(), 2);
    auto *booster = qobject_cast<CCompositeBlock *>(window.scene()->selectedBlocks().value(0));
    QVERIFY(booster);
    QCOMPARE(booster->typeName(), QStringLiteral("Booster"));
    booster->setInPortValue(0, QStringLiteral("2"));
    window.step();
    QCOMPARE(booster->getOutPortValue(0), QStringLiteral("8"));
    window.document()->undoStack()->undo();
    window.document()->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*window.document()->diagram()), grouped);
}

void tst_CMainWindow::refusedCompositeTypeNames_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("reason");
    QTest::addRow("a plug-in's type") << QStringLiteral("Gain") << QStringLiteral("taken by");
    QTest::addRow("a type of the registry")
        << QStringLiteral("Saved") << QStringLiteral("taken by");
    QTest::addRow("a file the registry has not seen")
        << QStringLiteral("Later") << QStringLiteral("later.json");
    QTest::addRow("a file name in the folder")
        << QStringLiteral("taken") << QStringLiteral("taken.json exists");
    QTest::addRow("another type of the diagram")
        << QStringLiteral("Other") << QStringLiteral("a type of this diagram");
    QTest::addRow("no name") << QString() << QStringLiteral("needs a name");
}

// A name that another type has, in the folder or in the registry, is refused with the
// reason, and no file is written.
void tst_CMainWindow::refusedCompositeTypeNames()
{
    QFETCH(QString, type);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto write = [&folder](const QString &file, const QString &type) {
        QJsonObject about;
        about.insert(QLatin1String("type"), type);
        QJsonObject top;
        top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
        top.insert(QLatin1String("version"), 1);
        top.insert(QLatin1String("composite"), about);
        return writeFile(folder.filePath(file), QJsonDocument(top).toJson());
    };
    QVERIFY(write(QStringLiteral("saved.json"), QStringLiteral("Saved")));
    CBlockRegistry own;
    own.load({ folder.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    QVERIFY(own.compositeTypes().contains(QStringLiteral("Saved")));
    QVERIFY(write(QStringLiteral("later.json"), QStringLiteral("Later")));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("taken.json")), "{}"));
    CMainWindow window(own);
    QVERIFY(window.openFile(m_sample));
    window.scene()->selectBlocks({ blockNamed(window, QStringLiteral("gain1")) });
    QString offered;
    answerGroupDialog(QStringLiteral("Amplifier"), &offered);
    window.group();
    window.scene()->selectBlocks({ blockNamed(window, QStringLiteral("gain2")) });
    answerGroupDialog(QStringLiteral("Other"), &offered);
    window.group();
    auto *instance
        = qobject_cast<CCompositeBlock *>(blockNamed(window, QStringLiteral("amplifier1")));
    QVERIFY(instance);
    const QStringList before = QDir(folder.path()).entryList(QDir::Files);

    QString error;
    QVERIFY(!window.saveCompositeType(instance, folder.path(), type, QString(), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), before);
    // The same type under a free name is written.
    QVERIFY2(window.saveCompositeType(
                 instance, folder.path(), QStringLiteral("Amplifier"), QString(), &error),
        qPrintable(error));
    QVERIFY(own.compositeTypes().contains(QStringLiteral("Amplifier")));
}

// Another diagram would not know a type of this one that the saved type places inside.
void tst_CMainWindow::typeOfThisDiagramInsideIsRefused()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    CBlockRegistry own;
    own.load({ folder.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    CMainWindow window(own);
    QVERIFY(window.openFile(m_sample));
    window.scene()->selectBlocks({ blockNamed(window, QStringLiteral("gain1")) });
    QString offered;
    answerGroupDialog(QStringLiteral("Inner"), &offered);
    window.group();
    window.scene()->selectBlocks({ blockNamed(window, QStringLiteral("inner1")) });
    answerGroupDialog(QStringLiteral("Outer"), &offered);
    window.group();
    auto *outer = qobject_cast<CCompositeBlock *>(blockNamed(window, QStringLiteral("outer1")));
    QVERIFY(outer);
    QString error;
    QVERIFY(!window.saveCompositeType(
        outer, folder.path(), QStringLiteral("Outer"), QString(), &error));
    QVERIFY2(
        error.contains(QLatin1String("Inner, a type of this diagram alone")), qPrintable(error));
    QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(!own.compositeTypes().contains(QStringLiteral("Outer")));
}

// Before and after grouping, near and far: the pictures are looked at by a person.
void tst_CMainWindow::screenshotsOfGrouping()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    window->resize(1280, 800);
    QTest::keyClick(window->view(), Qt::Key_F10);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")),
        blockNamed(*window, QStringLiteral("display1")) });
    QImage before[2];
    const qreal zooms[2] = { 1.0, 0.5 };
    const QPointF centre = window->scene()->diagramRect().center();
    for (int i = 0; i < 2; ++i) {
        window->view()->showAround(zooms[i], centre);
        before[i] = window->grab().toImage();
        QVERIFY(before[i].save(QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/grouping-before-%1.png")
                                   .arg(qRound(zooms[i] * 100))));
    }
    QString offered;
    answerGroupDialog(QStringLiteral("Amplifier"), &offered);
    QTest::keySequence(window->view(), QKeySequence(Qt::CTRL | Qt::Key_G));
    QCOMPARE(window->document()->undoStack()->count(), 2);
    for (int i = 0; i < 2; ++i) {
        window->view()->showAround(zooms[i], centre);
        const QImage after = window->grab().toImage();
        QVERIFY(after != before[i]);
        const QString fileName = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/grouping-after-%1.png")
                                     .arg(qRound(zooms[i] * 100));
        QVERIFY(after.save(fileName));
        qInfo("wrote %s", qPrintable(fileName));
    }
}

QString tst_CMainWindow::splitSample(QString *run)
{
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::load(m_sample, diagram, registry(), &error))
        return QString();
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == QLatin1String("source1"))
            diagram.setNode(block, QStringLiteral("plant"));
    }
    // Stale after 5 periods of 20 ms: soon enough for a suite.
    diagram.setPeriod(0.02);
    const QString fileName = m_dir.filePath(QStringLiteral("split.json"));
    if (!CDiagramFile::save(diagram, fileName, &error))
        return QString();
    *run = CMqttProtocol::runOf(readFile(fileName));
    return fileName;
}

// A broker of the suite's own carries what a node would publish: the watched diagram
// shows the values as they come and marks the input that gets nothing newer, refuses
// every edit meanwhile, and Stop Watching gives back the diagram as it was, editable.
void tst_CMainWindow::watchBroker()
{
    brokertest::Broker broker;
    QString error;
    // Not QSKIP: its one-argument form leaves the variadic part empty, which clang refuses.
    if (brokertest::Broker::program().isEmpty()) {
        QTest::qSkip("mosquitto is not installed", __FILE__, __LINE__);
        return;
    }
    QVERIFY2(broker.start(&error), qPrintable(error));
    QString run;
    const QString fileName = splitSample(&run);
    QVERIFY(!fileName.isEmpty());
    std::unique_ptr<CMainWindow> window = openWindow(fileName);
    QVERIFY(window);
    CBlock *source = blockNamed(*window, QStringLiteral("source1"));
    CBlock *gain = blockNamed(*window, QStringLiteral("gain1"));
    CBlockItem *gainItem = window->scene()->blockItem(gain);
    const QString gainIn = gain->getInPortValue(0);
    const QString name = CMqttProtocol::diagramName(*window->document()->diagram(), fileName);
    QCOMPARE(name, QStringLiteral("split"));
    const QString prefix = CMqttProtocol::prefix(name);
    const QString topic
        = CMqttProtocol::valueTopic(prefix, source->getUuid(), source->getOutPortName(0));

    // What the plant node published before the editor came: retained, it comes at once.
    CMqttClient node;
    CMqttSettings settings;
    settings.broker = broker.url();
    QVERIFY2(
        node.connect(settings, QStringLiteral("test-plant"), patience, &error), qPrintable(error));
    CMqttValue value;
    value.run = run;
    value.tick = 1;
    value.type = source->getOutPort(source->getOutPortName(0)).dataTypeName();
    value.value = QStringLiteral("42.5");
    QVERIFY(node.publish(topic, CMqttProtocol::encodeValue(value), true));
    CMqttNodeState state;
    state.run = run;
    state.state = QStringLiteral("running");
    state.ticks = 2;
    QVERIFY(node.publish(CMqttProtocol::nodeTopic(prefix, QStringLiteral("plant")),
        CMqttProtocol::encodeState(state), true));
    QVERIFY(node.flush(patience));

    // A code window open before the watch: it edits nothing while the watch lasts.
    auto *code = new CCodeBlock;
    code->setInstanceName(QStringLiteral("code1"));
    QVERIFY(window->document()->diagram()->addBlock(code, QStringLiteral("Code")));
    // Not shown, so that the window stays the active one for the keys below.
    auto *editor = new CScriptEditor(window->document(), code, window.get());
    QVERIFY(editor->isEnabled());

    CBrokerSettings watched;
    watched.url = broker.url();
    watched.prefix = name;
    watched.run = run;
    QVERIFY2(window->watchBroker(watched, &error), qPrintable(error));
    QVERIFY(window->isWatching());
    QVERIFY(!editor->isEnabled());
    const auto *banner = window->findChild<QLabel *>(QStringLiteral("watchBanner"));
    QVERIFY(banner && banner->isVisibleTo(window.get()));
    QVERIFY2(banner->text().startsWith(
                 QStringLiteral("Watching %1 (blockmodel/split), read-only").arg(broker.url())),
        qPrintable(banner->text()));
    QTRY_COMPARE_WITH_TIMEOUT(gain->getInPortValue(0), QStringLiteral("42.5"), patience);
    QCOMPARE(source->getOutPortValue(0), QStringLiteral("42.5"));
    QVERIFY(
        gainItem->toolTipAt(CBlockPainter::inPortAnchor(gain, 0)).contains(QLatin1String("42.5")));
    QTRY_VERIFY_WITH_TIMEOUT(
        banner->text().contains(QLatin1String("plant: running, 2 ticks")), patience);

    // Nothing newer for five periods: the carried input goes stale, and a value clears it.
    QTRY_COMPARE_WITH_TIMEOUT(gainItem->staleInPorts(), QList<int> { 0 }, patience);
    QVERIFY(
        gainItem->toolTipAt(CBlockPainter::inPortAnchor(gain, 0)).contains(QLatin1String("stale")));
    QVERIFY2(
        banner->text().contains(QLatin1String("1 input(s) stale")), qPrintable(banner->text()));
    value.tick = 2;
    value.value = QStringLiteral("43");
    QVERIFY(node.publish(topic, CMqttProtocol::encodeValue(value), true));
    QTRY_COMPARE_WITH_TIMEOUT(gain->getInPortValue(0), QStringLiteral("43"), patience);
    QVERIFY(window->diagramWatch()->staleInPorts(gain).isEmpty());

    // Every edit is refused: keys, actions, the panel, the palette and the canvas.
    QUndoStack *stack = window->document()->undoStack();
    const int steps = stack->count();
    const int blocks = window->document()->diagram()->blocks().size();
    window->scene()->selectBlocks({ gain });
    for (const char *name : { "actionDelete", "actionCut", "actionDuplicate", "actionRename",
             "actionPaste", "actionUndo", "actionRun", "actionStep", "actionNew", "actionOpen",
             "actionSave", "actionWatchBroker" })
        QVERIFY2(!action(*window, name)->isEnabled(), name);
    QVERIFY(action(*window, "actionCopy")->isEnabled());
    QVERIFY(action(*window, "actionStopWatching")->isEnabled());
    QTest::keySequence(window->view(), QKeySequence::Delete);
    QTest::keyClick(window->view(), Qt::Key_F5);
    QTest::keyClick(window->view(), Qt::Key_F10);
    QVERIFY(!window->isRunning());
    QVERIFY(!window->placeBlock(QStringLiteral("Gain")));
    window->deleteSelection();
    const QPointF at = gainItem->pos();
    drag(window->view()->viewport(), centerOf(*window, gain),
        centerOf(*window, gain) + QPoint(50, 30));
    QCOMPARE(gainItem->pos(), at);
    CPropertyModel *properties = window->propertyModel();
    QVERIFY(!properties->setData(
        properties->index(properties->rowOf(QStringLiteral("Node")), CPropertyModel::ValueColumn),
        QStringLiteral("plant")));
    QVERIFY(!window->palette()->isEnabled());
    QCOMPARE(window->document()->diagram()->blocks().size(), blocks);
    QCOMPARE(stack->count(), steps);
    QVERIFY(!window->document()->isModified());

    // Stop Watching: the diagram's own values, and editing, come back.
    action(*window, "actionStopWatching")->trigger();
    QVERIFY(!window->isWatching());
    QVERIFY(!banner->isVisibleTo(window.get()));
    QCOMPARE(gain->getInPortValue(0), gainIn);
    QVERIFY(gainItem->staleInPorts().isEmpty());
    QVERIFY(action(*window, "actionDelete")->isEnabled());
    QVERIFY(action(*window, "actionWatchBroker")->isEnabled());
    QVERIFY(!action(*window, "actionStopWatching")->isEnabled());
    QVERIFY(window->palette()->isEnabled());
    QVERIFY(editor->isEnabled());
    QTest::keySequence(window->view(), QKeySequence::Delete);
    QCOMPARE(window->document()->diagram()->blocks().size(), blocks - 1);
    QCOMPARE(stack->count(), steps + 1);
    // What comes now changes nothing.
    value.tick = 3;
    value.value = QStringLiteral("44");
    QVERIFY(node.publish(topic, CMqttProtocol::encodeValue(value), true));
    QVERIFY(node.flush(patience));
    QTest::qWait(50);
    QCOMPARE(source->getOutPortValue(0) == QLatin1String("44"), false);
}

void tst_CMainWindow::watchRefusesBadSettings_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("credentials"); // written, readable by others, when "open"
    QTest::addColumn<QString>("reason");
    QTest::addRow("another scheme") << "http://127.0.0.1:1883" << QString() << "mqtt://HOST:PORT";
    QTest::addRow("no port") << "mqtt://127.0.0.1" << QString() << "mqtt://HOST:PORT";
    QTest::addRow("a password in the URL")
        << "mqtt://user:secret@127.0.0.1:1883" << QString() << "no user or password";
    QTest::addRow("a credentials file others may read") << "mqtt://127.0.0.1:1883"
                                                        << "open"
                                                        << "chmod 600";
    QTest::addRow("no credentials file") << "mqtt://127.0.0.1:1883"
                                         << "missing"
                                         << "cannot be read";
}

// Settings that cannot work are refused before anything connects, with the reason; the
// diagram stays editable.
void tst_CMainWindow::watchRefusesBadSettings()
{
    QFETCH(QString, url);
    QFETCH(QString, credentials);
    QFETCH(QString, reason);
    std::unique_ptr<CMainWindow> window = openWindow(m_sample);
    QVERIFY(window);
    CBrokerSettings settings;
    settings.url = url;
    settings.prefix = QStringLiteral("sample");
    if (!credentials.isEmpty()) {
        settings.credentialsFile = m_dir.filePath(QStringLiteral("credentials"));
        QFile::remove(settings.credentialsFile);
        if (credentials == QLatin1String("open")) {
            QVERIFY(writeFile(settings.credentialsFile, "user\nsecret\n"));
            QVERIFY(QFile::setPermissions(settings.credentialsFile,
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
    }
    QString error;
    QVERIFY(!window->watchBroker(settings, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot watch %1: ").arg(url)), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!window->isWatching());
    QVERIFY(window->palette()->isEnabled());
    QVERIFY(action(*window, "actionRun")->isEnabled());
}

// A broker that is not there: the window says so without holding up, and edits again.
void tst_CMainWindow::watchAWrongBroker()
{
    std::unique_ptr<CMainWindow> window = openWindow(m_sample);
    QVERIFY(window);
    CBrokerSettings settings;
    settings.url = QStringLiteral("mqtt://127.0.0.1:%1").arg(brokertest::freePort());
    settings.prefix = QStringLiteral("sample");
    QElapsedTimer clock;
    clock.start();
    QString error;
    QVERIFY2(window->watchBroker(settings, &error), qPrintable(error));
    // Connecting goes on in the background; the window answers meanwhile.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(window->isWatching());
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (box = window->findChild<QMessageBox *>(QStringLiteral("watchFailedBox"))), patience);
    QVERIFY2(box->text().startsWith(QStringLiteral("Cannot watch %1: ").arg(settings.url)),
        qPrintable(box->text()));
    QVERIFY(!window->isWatching());
    QVERIFY(action(*window, "actionDelete")->isEnabled()
        || window->scene()->selectedBlocks().isEmpty());
    QVERIFY(action(*window, "actionRun")->isEnabled());
    QVERIFY(window->log()->toPlainText().contains(box->text()));
    box->close();
}

QTEST_MAIN(tst_CMainWindow)
#include "tst_cmainwindow.moc"
