// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMainWindow.h"

#include "CBlockItem.h"
#include "CCompositeNavigator.h"
#include "CDiagramScene.h"
#include "CDiagramView.h"
#include "CDiagramWatch.h"
#include "CEditCommands.h"
#include "CEditorDocument.h"
#include "CPaletteWidget.h"
#include "CPropertyModel.h"
#include "CScopeWidget.h"
#include "CScriptEditor.h"
#include "CShowNames.h"
#include "CTypeCommands.h"
#include "CWatchDialog.h"

#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CProbeRecorder.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUndoView>
#include <QVBoxLayout>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <memory>

namespace {

// Ties the editor together: menus, docks, the canvas, the run timer and the watch of a broker.
// Edits such as placing, pasting and deleting go as commands onto the undo stack of
// shownDocument(), the document of the level on the canvas, while ticks, probes and files work on
// m_document. Signals of the document, scene and navigator then bring the title, actions and
// panels up to date. A replaced diagram passes through watchDiagram, which gives it a new
// recorder. While a broker is watched, refuseEdit and setEditable keep edits out until
// stopWatching.
const int maxRecentFiles = 8;
// Run ticks what is due in slices of three quarters of a frame at 60 Hz at the most, and
// leaves the rest to drawing and input: the canvas repaints once a slice.
const int runSlice = 12;
// The shift on both axes, in scene units, between a copy and its original. freeOffset also
// searches in steps of this size while the grid is off.
const qreal pasteStep = 24;

// The clipboard format that copy writes the compact JSON under. clipboardFragment asks for it
// first and falls back to plain text.
QString fragmentMimeType()
{
    return QStringLiteral("application/x-blockmodel-fragment");
}

QString fileFilter()
{
    return CMainWindow::tr("Diagrams (*.json);;All files (*)");
}

// The banner of a watch: it takes the width the tool bar has left, and cuts its text at
// the right rather than widen the window.
class CBannerLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The width is fixed at 200 whatever the text, so a long banner asks for no more room than a
    // short one. The height follows the font, with 8 pixels added.
    QSize sizeHint() const override { return QSize(200, QLabel::sizeHint().height() + 8); }
    QSize minimumSizeHint() const override { return QSize(50, sizeHint().height()); }

protected:
    // Paints the background and the text itself, since a plain QLabel cuts a long text without an
    // ellipsis. The text is elided to the same inset width it is drawn in, so the ellipsis stays 8
    // pixels off the edge.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xFF, 0xF3, 0xCD));
        painter.setPen(QColor(0x5C, 0x44, 0x00));
        const QRect inside = rect().adjusted(8, 0, -8, 0);
        painter.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter,
            fontMetrics().elidedText(text(), Qt::ElideRight, inside.width()));
    }
};

} // namespace

// Makes the parts first and connects them afterwards, then fills in what no signal has reported
// yet: the zoom, the node legend, the plug-ins passed over, the title and the actions.
// readSettings comes at the very end, when the docks and tool bars that the stored layout names
// exist.
CMainWindow::CMainWindow(CBlockRegistry &registry, QWidget *parent)
    : QMainWindow(parent)
    , m_registry(registry)
    , m_document(new CEditorDocument(registry, this))
    , m_scene(new CDiagramScene(m_document, this))
    , m_view(new CDiagramView(m_scene, this))
    , m_palette(new CPaletteWidget(registry, this))
    , m_propertyModel(new CPropertyModel(m_document, this))
    , m_propertyView(new QTableView(this))
    , m_log(new QPlainTextEdit(this))
    , m_scope(new CScopeWidget(this))
    , m_runTimer(new QTimer(this))
    , m_navigator(new CCompositeNavigator(m_document, this))
    , m_breadcrumb(new CBreadcrumbBar(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    auto *canvas = new QWidget(this);
    auto *canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    canvasLayout->addWidget(m_breadcrumb);
    canvasLayout->addWidget(m_view);
    setCentralWidget(canvas);
    connect(
        m_breadcrumb, &CBreadcrumbBar::depthClicked, m_navigator, &CCompositeNavigator::goToDepth);
    // Stores the view of the level being left, while pathKey() still names that level. showLevel
    // looks it up again when the user comes back.
    connect(m_navigator, &CCompositeNavigator::levelAboutToChange, this, [this] {
        m_levelViews.insert(
            m_navigator->pathKey(), { m_view->isFitted(), m_view->zoom(), m_view->viewCentre() });
    });
    connect(m_navigator, &CCompositeNavigator::levelChanged, this, &CMainWindow::showLevel);
    connect(m_navigator, &CCompositeNavigator::message, this, [this](const QString &text) {
        logLine(text);
        statusBar()->showMessage(text, 15000);
    });
    // The timer has to be a repeating one. A single-shot timer is inactive by the time its timeout
    // arrives, so isRunning() would be false and the loop would end before the first tick.
    connect(m_runTimer, &QTimer::timeout, this, [this] {
        QElapsedTimer slice;
        slice.start();
        // The time is checked before a tick, not within it. With ticks of 5 ms, they start at 0, 5
        // and 10 ms, and at 15 ms the slice is over. isRunning() is asked again in each round, so
        // a tick that leads to stop() ends the slice.
        while (isRunning() && m_runPacer.isDue() && slice.elapsed() < runSlice) {
            step();
            m_runPacer.ticked();
        }
        m_runPacer.dropBacklog();
        // Behind, the next slice comes as soon as the canvas has drawn this one; ahead, once
        // the next tick is due.
        if (isRunning())
            m_runTimer->start(m_runPacer.msecsToNext());
    });

    // The order matters: createDocks puts its toggles into the View menu that createActions makes,
    // and watchDiagram ends in followScope, which needs the span box made by createDocks.
    createActions();
    createDocks();
    watchDiagram();

    connect(m_scene, &CDiagramScene::statusMessage, this,
        [this](const QString &message) { statusBar()->showMessage(message, 15000); });
    // The last argument is false, so the block goes to the given point, without the search for
    // free space that a request from the palette gets.
    connect(m_scene, &CDiagramScene::placeRequested, this,
        [this](
            const QString &type, const QPointF &position) { placeBlock(type, position, false); });
    connect(m_scene, &CDiagramScene::codeEditRequested, this,
        [this](CBlock *block) { CScriptEditor::open(shownDocument(), block, this); });
    connect(m_scene, &CDiagramScene::openRequested, this, &CMainWindow::openInside);
    connect(m_view, &CDiagramView::openRequested, this, &CMainWindow::openInside);
    connect(m_scene, &CDiagramScene::contextMenuRequested, this,
        [this](CBlock *block, const QPoint &screenPos) {
            QMenu *menu = createBlockMenu(block, this);
            // popup() returns at once, so the menu has to free itself when it closes. The window's
            // own actions that it borrows have the window as parent and outlive it.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(screenPos);
        });
    connect(m_scene, &CDiagramScene::portMenuRequested, this,
        [this](CBlock *block, bool out, const QString &port, const QPoint &screenPos) {
            QMenu *menu = createPortMenu(block, out, port, this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(screenPos);
        });
    connect(m_view, &CDiagramView::canvasMenuRequested, this,
        [this](const QPointF &scenePos, const QPoint &screenPos) {
            QMenu *menu = createCanvasMenu(scenePos, this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(screenPos);
        });
    connect(m_scene, &QGraphicsScene::selectionChanged, this, [this] {
        showSelection();
        updateActions();
    });
    connect(m_palette, &CPaletteWidget::placeRequested, this,
        [this](const QString &type) { placeBlock(type); });
    connect(m_document->undoStack(), &QUndoStack::cleanChanged, this, &CMainWindow::updateTitle);
    // Grouping and its undo change the diagram's types; the palette keeps up, and the
    // selection goes to the blocks the step put in place.
    connect(m_document->undoStack(), &QUndoStack::indexChanged, this, [this](int index) {
        const int last = m_lastUndoIndex;
        m_lastUndoIndex = index;
        showDiagramTypes();
        QUndoStack *stack = m_document->undoStack();
        // An undo from 5 to 4 has taken back command(4), and a redo from 4 to 5 has run command(4)
        // as well, hence index in one case and index - 1 in the other. A jump over several steps
        // in the history looks at the last of them. Outside the stack, as after clearing it,
        // command() gives null, and so does the cast.
        const bool undone = index < last;
        const auto *step
            = dynamic_cast<const CRestructureCommand *>(stack->command(undone ? index : index - 1));
        // A command merged into the one before reports the same index again. No step was added or
        // taken back then, so the selection stays as it is.
        if (step && index != last)
            m_scene->selectBlocks(undone ? step->restored() : step->placed());
    });
    connect(m_document, &CEditorDocument::fileNameChanged, this, &CMainWindow::updateTitle);
    connect(m_document, &CEditorDocument::fileNameChanged, this, &CMainWindow::updateBreadcrumb);
    // What belongs to the old diagram goes first: the stored level views, the watch, the run and
    // the counters. After that watchDiagram sets up a recorder for the new diagram and the palette
    // lists its types.
    connect(m_document, &CEditorDocument::diagramReplaced, this, [this] {
        m_levelViews.clear();
        stopWatching();
        stop();
        m_tickCount = 0;
        m_pasteCount = 0;
        watchDiagram();
        showDiagramTypes();
    });
    connect(m_document, &CEditorDocument::scopeChanged, this, &CMainWindow::followScope);
    connect(m_document, &CEditorDocument::changedOnDisk, this, [this] { askAboutFileChange(); });
    connect(m_document, &CEditorDocument::reloaded, this, [this](const QStringList &warnings) {
        for (const QString &warning : warnings)
            logLine(warning);
        const QString message = tr("%1 was changed by another program and read again; Undo "
                                   "takes the change back")
                                    .arg(m_document->fileName());
        logLine(message);
        statusBar()->showMessage(message, 15000);
    });
    connect(m_document, &CEditorDocument::reloadFailed, this, [this](const QString &error) {
        const QString message
            = tr("The file was changed by another program and cannot be read: %1").arg(error);
        logLine(message);
        statusBar()->showMessage(message);
    });

    auto *zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    zoomLabel->setToolTip(tr("The zoom of the canvas"));
    statusBar()->addPermanentWidget(zoomLabel);
    // Turns the factor into a percentage, so that 0.75 shows as 75%. It is also called once by
    // hand below, as zoomChanged has nothing to report before the first change.
    auto showZoom
        = [zoomLabel](qreal zoom) { zoomLabel->setText(tr("%1%").arg(qRound(zoom * 100))); };
    connect(m_view, &CDiagramView::zoomChanged, zoomLabel, showZoom);
    showZoom(m_view->zoom());

    // Which colour marks which node: the blocks' bands name them too, but far out only
    // the colours can be seen.
    auto *legend = new QLabel(this);
    legend->setObjectName(QStringLiteral("nodeLegend"));
    legend->setTextFormat(Qt::RichText);
    legend->setToolTip(tr("The colours of the nodes (processes) that run the blocks; the "
                          "blocks of the default node are not marked"));
    statusBar()->addPermanentWidget(legend);
    // The names are sorted, since the keys of a hash come in no fixed order and the legend would
    // shuffle. They are escaped because the label reads its text as HTML, where a name holding a <
    // would break the markup.
    auto showNodes = [this, legend] {
        const QHash<QString, QColor> colors = m_scene->nodeColors();
        QStringList nodes = colors.keys();
        nodes.sort();
        QString text;
        for (const QString &node : qAsConst(nodes)) {
            text += QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2 ")
                        .arg(colors.value(node).name(), node.toHtmlEscaped());
        }
        legend->setText(text.trimmed());
        legend->setVisible(!nodes.isEmpty());
    };
    connect(m_scene, &CDiagramScene::nodeColorsChanged, legend, showNodes);
    showNodes();

    for (const CSkippedPlugin &skipped : registry.skipped())
        logLine(tr("Passed over %1: %2").arg(skipped.fileName, skipped.reason));
    updateTitle();
    updateActions();
    updateBreadcrumb();
    statusBar()->showMessage(tr("%n block type(s) loaded", nullptr, registry.types().size()));
    readSettings();
}

void CMainWindow::readSettings()
{
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    // A window fits the screen with its frame, the status bar and the log in sight, on a
    // laptop's 1366 by 768 as well, and when it was left on a larger screen.
    const QRect available = screen()->availableGeometry();
    // The frame's title bar and borders take some 40 and 10 pixels; the window manager
    // places a new window.
    const QSize fitting = available.size() - QSize(40, 80);
    // Used on the first start, and when the stored bytes cannot be restored. With the full 1366 by
    // 768 available, fitting is 1326 by 688, so the window becomes 1280 by 688.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        resize(QSize(1280, 800).boundedTo(fitting));
    } else if (!available.contains(frameGeometry())) {
        // A window that reaches outside the available area is first cut to what fits and then
        // moved to the area's corner, so that its title bar can be reached.
        resize(size().boundedTo(fitting));
        move(available.topLeft());
    }
    // Qt matches the stored state to docks and tool bars by their object names. This needs them
    // all to be made by now, and renaming one makes its stored place unusable.
    restoreState(settings.value(QStringLiteral("window/state")).toByteArray());
}

// Called from closeEvent once the window is really going to close. readSettings reads the same two
// keys.
void CMainWindow::writeSettings() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/state"), saveState());
}

// Takes the parts down by hand and in order: the run and an open name edit end while everything
// still lives, then the signals are cut, then the scene, the navigator and the document go. Left
// to Qt, the children would be deleted in the order they were added, the document before the scene
// that points into it.
CMainWindow::~CMainWindow()
{
    m_runTimer->stop();
    m_view->cancelNameEdit();
    // The document goes before the window's other parts, and tells this half-destroyed
    // window nothing as it clears its history; the scene's items point into its diagram,
    // so they go first.
    disconnect(m_document, nullptr, this, nullptr);
    disconnect(m_document->undoStack(), nullptr, this, nullptr);
    disconnect(m_scene, nullptr, this, nullptr);
    // The view lets go of the scene before it is deleted, as the view itself lives on until the
    // window's children are deleted.
    m_view->setScene(nullptr);
    delete m_scene;
    m_scene = nullptr;
    // The inside it shows belongs to the document's diagram.
    delete m_navigator;
    m_navigator = nullptr;
    delete m_document;
    m_document = nullptr;
}

// Builds the menus, the tool bar and the actions. The object names are more than labels:
// setEditable finds the file actions by them, and createCanvasMenu finds Select All, so a renamed
// action would drop out of both without an error.
void CMainWindow::createActions()
{
    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    QToolBar *toolBar = addToolBar(tr("Main"));
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // The slot's type is left open, so that a member function, a lambda or a static function such
    // as QApplication::aboutQt can be passed. The window is parent and context of the connection,
    // so both end with it.
    auto add = [this](QMenu *menu, const QString &name, const QString &text,
                   const QKeySequence &keys, auto slot) {
        auto *action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        menu->addAction(action);
        return action;
    };

    QAction *newAction
        = add(fileMenu, QStringLiteral("actionNew"), tr("&New"), QKeySequence::New, [this] {
              if (maybeSave())
                  newDiagram();
          });
    newAction->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    QAction *openAction = add(fileMenu, QStringLiteral("actionOpen"), tr("&Open..."),
        QKeySequence::Open, &CMainWindow::open);
    openAction->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    m_recentMenu = fileMenu->addMenu(tr("Open &Recent"));
    m_recentMenu->setObjectName(QStringLiteral("recentMenu"));
    // The menu is filled each time it is about to open, so it shows what the settings hold at that
    // moment, also when the list was cleared in between.
    connect(m_recentMenu, &QMenu::aboutToShow, this, &CMainWindow::updateRecentMenu);
    add(fileMenu, QStringLiteral("actionOpenRecording"), tr("Open Recor&ding..."), QKeySequence(),
        &CMainWindow::openRecordingDialog);
    m_saveAction = add(fileMenu, QStringLiteral("actionSave"), tr("&Save"), QKeySequence::Save,
        &CMainWindow::save);
    m_saveAction->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    add(fileMenu, QStringLiteral("actionSaveAs"), tr("Save &As..."), QKeySequence::SaveAs,
        &CMainWindow::saveAs);
    fileMenu->addSeparator();
    m_watchAction = add(fileMenu, QStringLiteral("actionWatchBroker"), tr("&Watch Broker..."),
        QKeySequence(), &CMainWindow::watchBrokerDialog);
    m_watchAction->setStatusTip(
        tr("Show the values of the diagram running on several nodes, read-only"));
    m_stopWatchingAction = add(fileMenu, QStringLiteral("actionStopWatching"), tr("Stop &Watching"),
        QKeySequence(), &CMainWindow::stopWatching);
    // Starts out disabled, as there is no watch yet. From then on setEditable turns this action
    // and Watch Broker on and off in opposition.
    m_stopWatchingAction->setEnabled(false);
    fileMenu->addSeparator();
    QAction *quitAction = add(
        fileMenu, QStringLiteral("actionQuit"), tr("&Quit"), QKeySequence::Quit, &QWidget::close);
    quitAction->setMenuRole(QAction::QuitRole);

    QMenu *editMenu = menuBar()->addMenu(tr("&Edit"));
    m_editMenu = editMenu;
    QUndoStack *stack = m_document->undoStack();
    // An action from the stack keeps its text and its enabled state in step with the stack by
    // itself, so updateActions leaves it and Redo alone.
    QAction *undoAction = stack->createUndoAction(this, tr("&Undo"));
    undoAction->setObjectName(QStringLiteral("actionUndo"));
    undoAction->setShortcut(QKeySequence::Undo);
    undoAction->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    // The menu names the step ("Undo Move gain1"); the tool bar keeps a short label.
    undoAction->setIconText(tr("Undo"));
    QAction *redoAction = stack->createRedoAction(this, tr("&Redo"));
    redoAction->setObjectName(QStringLiteral("actionRedo"));
    // Both of the usual keys, whichever the platform names first.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence &keys :
        { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y) }) {
        // Adds a key only if the platform's list lacks it, so that no key stands twice in the
        // action's shortcuts.
        if (!redoKeys.contains(keys))
            redoKeys.append(keys);
    }
    redoAction->setShortcuts(redoKeys);
    redoAction->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    redoAction->setIconText(tr("Redo"));
    // A run going on would push its next tick over what was just undone.
    connect(undoAction, &QAction::triggered, this, &CMainWindow::stop);
    connect(redoAction, &QAction::triggered, this, &CMainWindow::stop);
    editMenu->addAction(undoAction);
    editMenu->addAction(redoAction);
    editMenu->addSeparator();
    m_cutAction = add(
        editMenu, QStringLiteral("actionCut"), tr("Cu&t"), QKeySequence::Cut, &CMainWindow::cut);
    m_copyAction = add(editMenu, QStringLiteral("actionCopy"), tr("&Copy"), QKeySequence::Copy,
        &CMainWindow::copy);
    QAction *pasteAction = add(editMenu, QStringLiteral("actionPaste"), tr("&Paste"),
        QKeySequence::Paste, &CMainWindow::paste);
    m_duplicateAction = add(editMenu, QStringLiteral("actionDuplicate"), tr("D&uplicate"),
        QKeySequence(Qt::CTRL | Qt::Key_D), &CMainWindow::duplicate);
    m_deleteAction = add(editMenu, QStringLiteral("actionDelete"), tr("&Delete"),
        QKeySequence::Delete, &CMainWindow::deleteSelection);
    editMenu->addSeparator();
    QAction *selectAllAction = add(editMenu, QStringLiteral("actionSelectAll"), tr("Select &All"),
        QKeySequence::SelectAll, &CMainWindow::selectAll);
    m_renameAction = add(editMenu, QStringLiteral("actionRename"), tr("&Rename"),
        QKeySequence(Qt::Key_F2), &CMainWindow::rename);

    QMenu *alignMenu = editMenu->addMenu(tr("A&lign"));
    alignMenu->setObjectName(QStringLiteral("alignMenu"));
    // QT_TR_NOOP only marks the texts for the translators. They stay plain English in the table,
    // and tr() in the loop below looks the translation up.
    const struct {
        const char *name;
        const char *text;
        Qt::Alignment alignment;
    } alignments[] = {
        { "actionAlignLeft", QT_TR_NOOP("&Left Edges"), Qt::AlignLeft },
        { "actionAlignHCenter", QT_TR_NOOP("&Centres Across"), Qt::AlignHCenter },
        { "actionAlignRight", QT_TR_NOOP("&Right Edges"), Qt::AlignRight },
        { "actionAlignTop", QT_TR_NOOP("&Top Edges"), Qt::AlignTop },
        { "actionAlignVCenter", QT_TR_NOOP("&Middles Down"), Qt::AlignVCenter },
        { "actionAlignBottom", QT_TR_NOOP("&Bottom Edges"), Qt::AlignBottom },
    };
    for (const auto &entry : alignments) {
        // Copied out of the entry, because the lambda is called long after the local table is
        // gone.
        const Qt::Alignment alignment = entry.alignment;
        m_alignActions.append(add(alignMenu, QString::fromLatin1(entry.name), tr(entry.text),
            QKeySequence(), [this, alignment] { align(alignment); }));
    }

    createCompositeActions(editMenu);

    // The edits of the selection act on the canvas, so that the same keys keep their
    // meaning in the palette's search field and in the property panel (F2 edits a cell).
    for (QAction *action : { m_cutAction, m_copyAction, pasteAction, m_duplicateAction,
             m_deleteAction, selectAllAction, m_renameAction }) {
        // With this context a key works in the widgets that hold the action and in their children,
        // so the action has to be added to the view as well. The Edit menu it hangs in does not
        // give it the canvas.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_view->addAction(action);
    }

    QMenu *viewMenu = menuBar()->addMenu(tr("&View"));
    m_viewMenu = viewMenu;
    QAction *zoomInAction = add(viewMenu, QStringLiteral("actionZoomIn"), tr("Zoom &In"),
        QKeySequence::ZoomIn, [this] { m_view->zoomIn(); });
    QAction *zoomOutAction = add(viewMenu, QStringLiteral("actionZoomOut"), tr("Zoom &Out"),
        QKeySequence::ZoomOut, [this] { m_view->zoomOut(); });
    QAction *fitAction = add(viewMenu, QStringLiteral("actionFit"), tr("&Fit to View"),
        QKeySequence(Qt::CTRL | Qt::Key_0), &CMainWindow::fitToView);
    m_snapAction = add(viewMenu, QStringLiteral("actionSnapToGrid"), tr("&Snap to Grid"),
        QKeySequence(), [this](bool checked) { m_scene->setSnapToGrid(checked); });
    m_snapAction->setCheckable(true);
    viewMenu->addSeparator();
    m_goUpAction = add(viewMenu, QStringLiteral("actionGoUp"), tr("&Go Up"),
        QKeySequence(Qt::ALT | Qt::Key_Up), [this] { m_navigator->goUp(); });
    // Where Backspace deletes, as on macOS, Alt+Up alone goes up.
    QList<QKeySequence> upKeys { QKeySequence(Qt::ALT | Qt::Key_Up) };
    if (!QKeySequence::keyBindings(QKeySequence::Delete).contains(QKeySequence(Qt::Key_Backspace)))
        upKeys.append(QKeySequence(Qt::Key_Backspace));
    // Replaces the single key given to add() above, which is why Alt+Up is in the list again.
    m_goUpAction->setShortcuts(upKeys);
    m_goUpAction->setStatusTip(tr("Show the diagram around the composite block shown"));
    // Backspace keeps its meaning in the palette's search field and the property panel.
    m_goUpAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_view->addAction(m_goUpAction);

    QMenu *runMenu = menuBar()->addMenu(tr("&Run"));
    m_runMenu = runMenu;
    m_runAction = add(runMenu, QStringLiteral("actionRun"), tr("&Run"), QKeySequence(Qt::Key_F5),
        &CMainWindow::run);
    m_runAction->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_stepAction = add(runMenu, QStringLiteral("actionStep"), tr("&Step"),
        QKeySequence(Qt::Key_F10), &CMainWindow::step);
    m_stepAction->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    m_stopAction = add(runMenu, QStringLiteral("actionStop"), tr("S&top"),
        QKeySequence(Qt::SHIFT | Qt::Key_F5), &CMainWindow::stop);
    m_stopAction->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

    toolBar->addAction(newAction);
    toolBar->addAction(openAction);
    toolBar->addAction(m_saveAction);
    toolBar->addSeparator();
    toolBar->addAction(undoAction);
    toolBar->addAction(redoAction);
    toolBar->addSeparator();
    toolBar->addAction(zoomInAction);
    toolBar->addAction(zoomOutAction);
    toolBar->addAction(fitAction);
    toolBar->addSeparator();
    toolBar->addAction(m_runAction);
    toolBar->addAction(m_stepAction);
    toolBar->addAction(m_stopAction);
    // The tool bar's buttons name their keys, as the menus do.
    for (QAction *action : toolBar->actions()) {
        // Undo and Redo have their keys here too. shortcut() gives the first key of an action that
        // has several.
        if (!action->shortcut().isEmpty()) {
            // iconText() leaves out the mnemonic and the dots of the menu text, so "&Open..."
            // becomes "Open (Ctrl+O)" where Ctrl is the command key.
            action->setToolTip(tr("%1 (%2)").arg(
                action->iconText(), action->shortcut().toString(QKeySequence::NativeText)));
        }
    }
    viewMenu->addSection(tr("Panels"));
    viewMenu->addAction(toolBar->toggleViewAction());

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    QAction *aboutAction = add(helpMenu, QStringLiteral("actionAbout"), tr("&About Block Editor"),
        QKeySequence(), &CMainWindow::about);
    aboutAction->setMenuRole(QAction::AboutRole);
    QAction *aboutQtAction = add(helpMenu, QStringLiteral("actionAboutQt"), tr("About &Qt"),
        QKeySequence(), &QApplication::aboutQt);
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
}

void CMainWindow::about()
{
    // QT_VERSION_STR is the Qt the program was built with, qVersion() the one it has loaded. The
    // two can differ with shared libraries.
    QMessageBox::about(this, tr("About Block Editor"),
        tr("<h3>Block Editor %1</h3>"
           "<p>Draws, edits and runs function-block diagrams of block plug-ins.</p>"
           "<p>Built on Qt %2, running on Qt %3.</p>")
            .arg(QStringLiteral(BLOCKEDITOR_VERSION), QStringLiteral(QT_VERSION_STR),
                QString::fromLatin1(qVersion())));
}

// Puts the panels into docks and lays them out as a first start shows them; readSettings puts the
// user's stored layout over it afterwards. It sets m_spanBox by way of createScope.
void CMainWindow::createDocks()
{
    auto dock = [this](const QString &name, const QString &title, QWidget *widget,
                    Qt::DockWidgetArea area) {
        auto *dock = new QDockWidget(title, this);
        // saveState and restoreState know a dock by this name. Changing it loses the place users
        // have given the dock.
        dock->setObjectName(name);
        dock->setWidget(widget);
        addDockWidget(area, dock);
        m_viewMenu->addAction(dock->toggleViewAction());
        return dock;
    };
    dock(QStringLiteral("paletteDock"), tr("Blocks"), m_palette, Qt::LeftDockWidgetArea);

    m_propertyView->setObjectName(QStringLiteral("properties"));
    m_propertyView->setModel(m_propertyModel);
    m_propertyView->setItemDelegate(new CPropertyDelegate(m_propertyView));
    m_propertyView->verticalHeader()->hide();
    m_propertyView->horizontalHeader()->setStretchLastSection(true);
    m_propertyView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_propertyView->setEditTriggers(QAbstractItemView::DoubleClicked
        | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_propertyView->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_propertyView->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no single block selected, the panel says how to fill it.
    auto *properties = new QStackedWidget(this);
    auto *hint = new QLabel(tr("Select a block to see and edit its properties, or several to set "
                               "the node that runs them."),
        properties);
    hint->setObjectName(QStringLiteral("propertyHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setMargin(16);
    // The dock keeps the table's width; the hint wraps into it.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Disabled so that the style draws the text greyed; the hint takes no input anyway.
    hint->setEnabled(false);
    properties->addWidget(hint);
    properties->addWidget(m_propertyView);
    connect(m_propertyModel, &QAbstractItemModel::modelReset, properties, [this, properties] {
        // The hint was added to the stack first and so is page 0, which has to stay that way. The
        // cast gives both sides of the choice the same type. Several blocks show the table as
        // well, since the model then offers what they share.
        properties->setCurrentWidget(!m_propertyModel->blocks().isEmpty()
                ? static_cast<QWidget *>(m_propertyView)
                : properties->widget(0));
    });
    connect(m_propertyModel, &CPropertyModel::editRefused, this,
        [this](const QString &message) { statusBar()->showMessage(message, 15000); });
    dock(QStringLiteral("propertyDock"), tr("Properties"), properties, Qt::RightDockWidgetArea);

    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    // Beyond 2000 lines the oldest go, so a long run that logs an error in each tick cannot fill
    // the memory.
    m_log->setMaximumBlockCount(2000);
    m_log->setPlaceholderText(tr("Messages of the blocks and of the files appear here."));
    QDockWidget *logDock
        = dock(QStringLiteral("logDock"), tr("Log"), m_log, Qt::BottomDockWidgetArea);
    // The scope beside the log, split before the history joins the log as a tab, where a
    // split would make the scope a tab as well: a signal over time wants the width.
    QDockWidget *scopeDock = createScope();
    splitDockWidget(logDock, scopeDock, Qt::Horizontal);
    // The sizes work as a ratio here, as Qt stretches them to the width there is: one third for
    // the log, two thirds for the scope.
    resizeDocks({ logDock, scopeDock }, { 1, 2 }, Qt::Horizontal);
    auto *history = new QUndoView(m_document->undoStack(), this);
    history->setObjectName(QStringLiteral("history"));
    history->setEmptyLabel(tr("<opened>"));
    QDockWidget *historyDock
        = dock(QStringLiteral("historyDock"), tr("History"), history, Qt::BottomDockWidgetArea);
    // Comes after the split for the reason given above. The log is then raised, so that it and not
    // the history is in front.
    tabifyDockWidget(logDock, historyDock);
    logDock->raise();
    resizeDocks({ logDock }, { 240 }, Qt::Vertical);
}

// Builds the dock with the scope and its row of buttons. It also makes m_spanBox, which
// followScope reads, so it has to run before watchDiagram. The dock is returned because
// createDocks still has to split it off the log.
QDockWidget *CMainWindow::createScope()
{
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A row of buttons, not a tool bar: the window's tool bars are its own, each listed in
    // the View menu, and this row belongs to the panel.
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(4, 2, 4, 2);
    const auto addTool = [panel, tools](const QString &text) {
        auto *action = new QAction(text, panel);
        auto *button = new QToolButton(panel);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        tools->addWidget(button);
        return action;
    };
    QAction *pause = addTool(tr("Pause"));
    pause->setObjectName(QStringLiteral("actionScopePause"));
    pause->setCheckable(true);
    pause->setToolTip(tr("Freeze the window of time while the diagram runs on"));
    // Button and scope are tied in both directions, so the button also follows a pause set by the
    // scope itself. This cannot go round in circles, as toggled is sent only when the state
    // changes.
    connect(pause, &QAction::toggled, m_scope, &CScopeWidget::setPaused);
    connect(m_scope, &CScopeWidget::pausedChanged, pause, &QAction::setChecked);
    QAction *reset = addTool(tr("Reset"));
    reset->setObjectName(QStringLiteral("actionScopeReset"));
    reset->setToolTip(tr("Drop every sample and follow the newest again"));
    connect(reset, &QAction::triggered, m_scope, &CScopeWidget::reset);
    // The window of time followed, kept with the diagram.
    m_spanBox = new QComboBox(panel);
    m_spanBox->setObjectName(QStringLiteral("scopeSpan"));
    m_spanBox->setToolTip(tr("The time shown up to the newest sample"));
    m_spanBox->addItem(tr("All samples"), 0.0);
    for (const double seconds : { 1.0, 10.0, 60.0, 600.0 }) {
        // 10 reads "Last 10 s" and 600 reads "Last 10 min". The seconds are kept as the entry's
        // data, by which followScope finds the entry for a stored span.
        m_spanBox->addItem(
            seconds < 60 ? tr("Last %1 s").arg(seconds) : tr("Last %1 min").arg(seconds / 60),
            seconds);
    }
    // activated comes when the user picks an entry, not when setCurrentIndex is called. With
    // currentIndexChanged, followScope would push a new command while it shows the result of an
    // undo.
    connect(m_spanBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        CDiagramScope scope = CDiagramFile::scope(*m_document->diagram());
        const double span = m_spanBox->itemData(index).toDouble();
        // Picking the entry that is already in force must not leave an empty step in the history.
        if (span == scope.span)
            return;
        scope.span = span;
        m_document->undoStack()->push(new CScopeCommand(
            m_document, scope, tr("Scope Window %1").arg(m_spanBox->itemText(index))));
    });
    tools->addWidget(m_spanBox);
    tools->addSpacing(12);
    QAction *csv = addTool(tr("Export CSV..."));
    csv->setObjectName(QStringLiteral("actionScopeExportCsv"));
    connect(csv, &QAction::triggered, this, [this] {
        const QString fileName = QFileDialog::getSaveFileName(
            this, tr("Export Visible Range"), QString(), tr("CSV files (*.csv)"));
        QString error;
        // A cancelled dialog gives an empty name, and then nothing is exported and no warning
        // shown.
        if (!fileName.isEmpty() && !m_scope->exportCsv(fileName, &error))
            QMessageBox::warning(this, tr("Export CSV"),
                tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), error));
    });
    QAction *png = addTool(tr("Export PNG..."));
    png->setObjectName(QStringLiteral("actionScopeExportPng"));
    connect(png, &QAction::triggered, this, [this] {
        const QString fileName = QFileDialog::getSaveFileName(
            this, tr("Export Visible Range"), QString(), tr("PNG pictures (*.png)"));
        QString error;
        if (!fileName.isEmpty() && !m_scope->exportPng(fileName, &error))
            QMessageBox::warning(this, tr("Export PNG"),
                tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), error));
    });
    tools->addStretch(1);
    layout->addLayout(tools);
    layout->addWidget(m_scope, 1);
    m_scope->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_scope, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = createScopeMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_scope->mapToGlobal(at));
    });

    auto *dock = new QDockWidget(tr("Scope"), this);
    dock->setObjectName(QStringLiteral("scopeDock"));
    dock->setWidget(panel);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    m_viewMenu->addAction(dock->toggleViewAction());
    return dock;
}

// Gives the current diagram a fresh recorder; the old one goes with its probes and samples. It
// runs at start and whenever the diagram is replaced, and ends in followScope, which probes the
// paths stored with the diagram.
void CMainWindow::watchDiagram()
{
    delete m_recorder;
    CDiagram *diagram = m_document->diagram();
    m_recorder = new CProbeRecorder(diagram, CProbeRecorder::defaultCapacity, this);
    connect(m_recorder, &CProbeRecorder::probeEnded, this, [this](int id, const QString &reason) {
        const QString text = tr("Probe %1 ended: %2").arg(m_recorder->path(id), reason);
        logLine(text);
        statusBar()->showMessage(text, 15000);
        m_scope->update();
    });
    // Connected after the recorder, so that a frame holds the tick's samples.
    connect(diagram, &CDiagram::ticked, m_scope, &CScopeWidget::markChanged);
    m_scope->setRecorder(m_recorder);
    // Paths that found no port in the old diagram may find one in the new, so they are tried
    // again.
    m_unprobed.clear();
    followScope();
}

// Gives the id of the probe with this path, recording or ended, and 0 if there is none. addProbe
// of the recorder reports failure with 0 too, so 0 is no valid id in this class.
int CMainWindow::probeOf(const QString &path) const
{
    for (int id : m_recorder->probes()) {
        if (m_recorder->path(id) == path)
            return id;
    }
    return 0;
}

// Brings the recorder in line with the list of probes stored in the diagram, which is the one that
// undo and redo change. Example: the recorder holds A and C, and an undo makes the list A, B, C. A
// is in its place and keeps its samples; at B, C is removed, then B and C are added, so both lists
// have the same order again.
void CMainWindow::followScope()
{
    const CDiagramScope scope = CDiagramFile::scope(*m_document->diagram());
    QList<int> kept;
    // First the probes that the list no longer names are dropped. The rest are gathered in the
    // recorder's order, to be compared with the list one by one.
    for (int id : m_recorder->probes()) {
        if (scope.probes.contains(m_recorder->path(id)))
            kept.append(id);
        else
            m_recorder->removeProbe(id);
    }
    // The probes that are in their place keep their samples; from the first that is not,
    // as after an undo that puts a probe back among others, the rest are probed anew.
    int next = 0;
    for (int i = 0; i < scope.probes.size(); ++i) {
        const QString &path = scope.probes.at(i);
        // Both lists are walked together. next moves on only when the paths agree, so kept before
        // next is what already stands in its place.
        if (next < kept.size() && m_recorder->path(kept.at(next)) == path) {
            ++next;
            continue;
        }
        // A path known to find no port has no probe to compare with. It is passed over, as
        // otherwise each call would drop the good probes behind it: with X unprobed, the list X, A
        // and the recorder's A still agree.
        if (m_unprobed.contains(path))
            continue;
        for (int k = next; k < kept.size(); ++k)
            m_recorder->removeProbe(kept.at(k));
        // Adds everything from the first difference to the end of the list in one go, which is why
        // the outer loop is left afterwards.
        for (int k = i; k < scope.probes.size(); ++k) {
            const QString &added = scope.probes.at(k);
            QString error;
            if (m_unprobed.contains(added) || m_recorder->addProbe(added, &error) != 0)
                continue;
            // Remembered, so that the complaint comes once and not at each change of the scope.
            // addProbe and watchDiagram forget it again.
            m_unprobed.insert(added);
            const QString text = tr("Cannot probe %1: %2").arg(added, error);
            logLine(text);
            statusBar()->showMessage(text, 15000);
        }
        break;
    }
    m_scope->setSpan(scope.span);
    int index = m_spanBox->findData(scope.span);
    if (index < 0) {
        // A span a person wrote into the file.
        m_spanBox->addItem(tr("Last %1 s").arg(scope.span), scope.span);
        index = m_spanBox->count() - 1;
    }
    m_spanBox->setCurrentIndex(index);
    m_scope->update();
}

// Starts to record a port and gives the probe's id, or 0 if it cannot. A probe that records
// already is returned as it is. A path in the stored list without a live probe is started again
// with no undo step. A new path becomes an undoable edit of the list.
int CMainWindow::addProbe(const QString &path)
{
    // Brings the scope back to this diagram's recorder if it shows another one, since the new
    // probe would not be seen there.
    if (m_scope->recorder() != m_recorder)
        m_scope->setRecorder(m_recorder);
    CDiagramScope scope = CDiagramFile::scope(*m_document->diagram());
    int id = probeOf(path);
    if (id != 0 && m_recorder->isActive(id))
        return id;
    if (scope.probes.contains(path)) {
        // An ended probe, or one that found no port, starts again in its place.
        if (id != 0)
            m_recorder->removeProbe(id);
        // Both traces of the earlier attempt have to be gone before followScope runs. With the
        // ended probe still there it would take the path as in place, and with the mark still set
        // it would pass the path over.
        m_unprobed.remove(path);
        followScope();
        id = probeOf(path);
        if (id == 0)
            return 0;
    } else {
        // Probed first, so that a path that names no port is no edit.
        QString error;
        id = m_recorder->addProbe(path, &error);
        if (id == 0) {
            const QString text = tr("Cannot probe %1: %2").arg(path, error);
            logLine(text);
            statusBar()->showMessage(text, 15000);
            return 0;
        }
        // The new path stands last in the list as it does in the recorder, so followScope finds
        // the probe in its place and keeps it.
        scope.probes.append(path);
        m_document->undoStack()->push(
            new CScopeCommand(m_document, scope, tr("Probe %1").arg(path)));
    }
    if (auto *dock = findChild<QDockWidget *>(QStringLiteral("scopeDock"))) {
        dock->show();
        dock->raise();
    }
    m_scope->update();
    statusBar()->showMessage(tr("Probing %1").arg(path), 5000);
    return id;
}

// Changes the stored list alone, as an undoable step. The recorder's probe goes when scopeChanged
// leads to followScope.
void CMainWindow::removeProbe(const QString &path)
{
    CDiagramScope scope = CDiagramFile::scope(*m_document->diagram());
    // removeAll gives the number taken out. A path that is not in the list makes no step in the
    // history.
    if (scope.probes.removeAll(path) == 0)
        return;
    m_document->undoStack()->push(
        new CScopeCommand(m_document, scope, tr("Remove Probe %1").arg(path)));
    statusBar()->showMessage(tr("No longer probing %1").arg(path), 5000);
}

QMenu *CMainWindow::createScopeMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("scopeMenu"));
    // A probe whose block was deleted has no port to right-click: it is taken out here.
    const QStringList probes = CDiagramFile::scope(*m_document->diagram()).probes;
    for (const QString &path : probes) {
        QAction *remove = menu->addAction(tr("Remove Probe %1").arg(path));
        remove->setObjectName(QStringLiteral("actionRemoveProbe"));
        remove->setData(path);
        // The path is captured by value, since the menu outlives this call and the list it came
        // from.
        connect(remove, &QAction::triggered, this, [this, path] { removeProbe(path); });
    }
    if (probes.isEmpty())
        menu->addAction(tr("No probes: right-click a port and choose Probe"))->setEnabled(false);
    return menu;
}

// Shows a recording in the scope and leaves the diagram as it is. On failure the reason goes to
// the log and, if the caller passed a string, to *error. No dialog is opened here;
// openRecordingDialog adds that for the user.
bool CMainWindow::openRecording(const QString &fileName, QString *error)
{
    QString why;
    if (!m_scope->openRecording(fileName, &why)) {
        const QString text
            = tr("%1 cannot be shown: %2").arg(QDir::toNativeSeparators(fileName), why);
        logLine(text);
        if (error)
            *error = text;
        return false;
    }
    if (auto *dock = findChild<QDockWidget *>(QStringLiteral("scopeDock"))) {
        dock->show();
        dock->raise();
    }
    statusBar()->showMessage(
        tr("Showing the recording %1").arg(QDir::toNativeSeparators(fileName)), 5000);
    return true;
}

void CMainWindow::openRecordingDialog()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open Recording"), QString(), tr("Recordings (*.csv);;All files (*)"));
    QString error;
    if (!fileName.isEmpty() && !openRecording(fileName, &error))
        QMessageBox::warning(this, tr("Open Recording"), error);
}

QStringList CMainWindow::recentFiles() const
{
    return QSettings().value(QStringLiteral("recentFiles")).toStringList();
}

// Moves the file to the front of the list. The absolute path makes one entry of a file opened
// under different relative names, and removing it before adding it keeps it from standing there
// twice. With eight entries held, a ninth pushes out the oldest.
void CMainWindow::addRecentFile(const QString &fileName)
{
    QStringList files = recentFiles();
    const QString path = QFileInfo(fileName).absoluteFilePath();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > maxRecentFiles)
        files.removeLast();
    QSettings().setValue(QStringLiteral("recentFiles"), files);
}

namespace {

// Holds a map from a file's absolute path to a list of three numbers: zoom, centre x and centre y.
// rememberView writes it, openRecent reads it.
QString viewsKey()
{
    return QStringLiteral("recentViews");
}

} // namespace

// Stores the view of the diagram about to be left, so it has to be called while m_document still
// has the old file name. An untitled diagram has no path to store it under.
void CMainWindow::rememberView() const
{
    const QString fileName = m_document->fileName();
    if (fileName.isEmpty())
        return;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    QSettings settings;
    QVariantMap views = settings.value(viewsKey()).toMap();
    // A fitted view is stored as no entry at all, since opening a file fits it anyway. An old
    // entry has to go then, or it would come back.
    if (m_view->isFitted()) {
        views.remove(path);
    } else {
        const QPointF centre = m_view->viewCentre();
        views.insert(path, QVariantList { m_view->zoom(), centre.x(), centre.y() });
    }
    // Only the recent files' views are kept.
    const QStringList recent = recentFiles();
    // Drops the views of files that have fallen off the recent list. The current file is kept by
    // name as well, as it need not be in the list after the user has cleared it.
    for (auto it = views.begin(); it != views.end();) {
        if (recent.contains(it.key()) || it.key() == path)
            ++it;
        else
            it = views.erase(it);
    }
    settings.setValue(viewsKey(), views);
}

// Opens the file and goes back to the view it was last left with. It does not ask about unsaved
// changes; the menu does so before the call.
void CMainWindow::openRecent(const QString &fileName)
{
    QString error;
    if (!openFile(fileName, &error)) {
        QMessageBox::warning(this, tr("Open Recent"), error);
        return;
    }
    // Read after openFile, which stores the view of the diagram being left. Opening the same file
    // anew thus comes back to where the user just was.
    const QVariantList view = QSettings()
                                  .value(viewsKey())
                                  .toMap()
                                  .value(QFileInfo(fileName).absoluteFilePath())
                                  .toList();
    // Without an entry the list is empty and the view stays fitted, as openFile left it. The
    // length is checked before the three values are taken.
    if (view.size() == 3) {
        m_view->showAround(
            view.at(0).toDouble(), QPointF(view.at(1).toDouble(), view.at(2).toDouble()));
    }
}

void CMainWindow::updateRecentMenu()
{
    m_recentMenu->clear();
    const QStringList files = recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString file = files.at(i);
        // The numbers become the keys of the entries: the first file reads "&1 plant.json" and
        // answers to 1. With at most eight files, one digit is enough.
        QAction *action
            = m_recentMenu->addAction(tr("&%1 %2").arg(i + 1).arg(QFileInfo(file).fileName()));
        action->setToolTip(file);
        // The user is asked about unsaved changes first, and Cancel leaves both the diagram and
        // the list as they are.
        connect(action, &QAction::triggered, this, [this, file] {
            if (maybeSave())
                openRecent(file);
        });
    }
    m_recentMenu->addSeparator();
    QAction *clear = m_recentMenu->addAction(tr("Clear the List"));
    clear->setEnabled(!files.isEmpty());
    connect(clear, &QAction::triggered, this,
        [] { QSettings().remove(QStringLiteral("recentFiles")); });
}

// The [*] in the title is where Qt puts its mark for a changed document. setWindowModified turns
// the mark on and off, and does nothing visible without it.
void CMainWindow::updateTitle()
{
    const QString fileName = m_document->fileName();
    const QString shown = fileName.isEmpty() ? tr("Untitled") : QFileInfo(fileName).fileName();
    // The platform adds the application's name, as it does for every program.
    setWindowTitle(tr("%1[*]").arg(shown));
    setWindowModified(m_document->isModified());
}

// Works out what can be done now from the selection, the level shown and the run, so it has to be
// called when one of these changes. While a broker is watched, the connections made in setEditable
// turn off again what is enabled here.
void CMainWindow::updateActions()
{
    const bool blocks = !m_scene->selectedBlocks().isEmpty();
    m_cutAction->setEnabled(blocks);
    m_copyAction->setEnabled(blocks);
    m_duplicateAction->setEnabled(blocks);
    m_deleteAction->setEnabled(blocks || !m_scene->selectedLinks().isEmpty());
    m_renameAction->setEnabled(m_scene->selectedBlocks().size() == 1);
    for (QAction *action : qAsConst(m_alignActions))
        action->setEnabled(m_scene->selectedBlocks().size() > 1);
    // Inside an instance every edit is one of its type; grouping there is not one yet.
    const bool top = m_navigator->depth() == 0;
    m_groupAction->setEnabled(top && blocks);
    // Ungrouping, saving the type and making it local need exactly one composite block selected,
    // on the top level. The methods behind them work on m_document, not on the inside of an
    // instance.
    const bool instance = top && selectedInstance() != nullptr;
    m_ungroupAction->setEnabled(instance);
    m_saveTypeAction->setEnabled(instance);
    m_makeLocalAction->setEnabled(instance);
    const bool running = isRunning();
    m_runAction->setEnabled(!running);
    m_stepAction->setEnabled(!running);
    m_stopAction->setEnabled(running);
}

void CMainWindow::showSelection()
{
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    m_propertyModel->setBlocks(blocks);
}

void CMainWindow::logLine(const QString &text)
{
    m_log->appendPlainText(text);
}

// Does not ask about unsaved changes: the caller has to use maybeSave first. The view is
// remembered before the document is emptied, while its file name is still there.
void CMainWindow::newDiagram()
{
    rememberView();
    m_document->newDiagram();
    m_view->resetZoom();
    m_view->setFocus();
}

// Reads a diagram, logs the warnings and shows it fitted. A failure is logged and handed back in
// *error. The question about unsaved changes and any dialog are the caller's part.
bool CMainWindow::openFile(const QString &fileName, QString *error)
{
    // Before the load, as afterwards the file name belongs to the new diagram and the old view
    // would be stored under it.
    rememberView();
    QString why;
    QStringList warnings;
    if (!m_document->load(fileName, &why, &warnings)) {
        logLine(why);
        statusBar()->showMessage(why);
        if (error)
            *error = why;
        return false;
    }
    // The kit's warnings name the file and the place already.
    for (const QString &warning : qAsConst(warnings))
        logLine(warning);
    addRecentFile(fileName);
    statusBar()->showMessage(warnings.isEmpty()
            ? tr("Opened %1").arg(fileName)
            : tr("Opened %1 with %n warning(s); see the log", nullptr, warnings.size())
                  .arg(fileName));
    fitToView();
    m_view->setFocus();
    return true;
}

// The common end of Save, Save As and saving beside. Warnings do not make it fail: the file is
// written, and the log names what it lacks. As in openFile, the caller shows the dialog.
bool CMainWindow::saveFile(const QString &fileName, QString *error)
{
    QString why;
    QStringList warnings;
    if (!m_document->save(fileName, &why, &warnings)) {
        logLine(why);
        statusBar()->showMessage(why);
        if (error)
            *error = why;
        return false;
    }
    // What the file could not hold is named, so that nothing is lost without a word.
    for (const QString &warning : qAsConst(warnings))
        logLine(warning);
    addRecentFile(fileName);
    statusBar()->showMessage(warnings.isEmpty()
            ? tr("Saved %1").arg(fileName)
            : tr("Saved %1 with %n warning(s); see the log", nullptr, warnings.size())
                  .arg(fileName),
        5000);
    return true;
}

void CMainWindow::open()
{
    if (!maybeSave())
        return;
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open Diagram"), QFileInfo(m_document->fileName()).absolutePath(), fileFilter());
    if (fileName.isEmpty())
        return;
    QString error;
    if (!openFile(fileName, &error))
        QMessageBox::warning(this, tr("Open Diagram"), error);
}

// Returns true only if the diagram was written. maybeSave passes this on as leave to throw the
// diagram away, so a cancelled or failed save has to give false.
bool CMainWindow::save()
{
    if (m_document->fileName().isEmpty())
        return saveAs();
    if (m_document->isChangedOnDisk()) {
        QMessageBox box(QMessageBox::Warning, tr("Save Diagram"),
            tr("%1 was changed by another program since it was opened here.\nSaving "
               "replaces those changes with this diagram.")
                .arg(m_document->fileName()),
            QMessageBox::Cancel, this);
        QPushButton *overwrite = box.addButton(tr("&Replace Them"), QMessageBox::DestructiveRole);
        overwrite->setObjectName(QStringLiteral("replaceButton"));
        QPushButton *other = box.addButton(tr("Save &Beside It"), QMessageBox::AcceptRole);
        other->setObjectName(QStringLiteral("saveBesideButton"));
        box.setDefaultButton(other);
        box.exec();
        if (box.clickedButton() == other)
            return saveBeside();
        // Cancel and closing the box end here, with nothing written.
        if (box.clickedButton() != overwrite)
            return false;
    }
    QString error;
    if (saveFile(m_document->fileName(), &error))
        return true;
    return refusedSave(tr("Save Diagram"), m_document->fileName(), error);
}

// Explains a failed save and looks for the cause itself. If the folder is gone or cannot be
// written in, it offers Save As and returns what that gives. Otherwise the plain error is shown
// and the result is false.
bool CMainWindow::refusedSave(const QString &title, const QString &fileName, const QString &error)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    QString cause;
    if (!QFileInfo::exists(folder)) {
        cause = tr("The folder %1 no longer exists.").arg(QDir::toNativeSeparators(folder));
    } else {
        // Permissions alone do not tell: a read-only file system, or access rules beyond
        // the mode bits, refuse what the bits allow.
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".blockeditor-XXXXXX")));
        // Opening the file is the test. It is deleted again when probe goes out of scope, so
        // nothing is left in the folder.
        if (!probe.open()) {
            cause = tr("The folder %1 does not let this program write in it.")
                        .arg(QDir::toNativeSeparators(folder));
        }
    }
    if (cause.isEmpty()) {
        QMessageBox::warning(this, title, error);
        return false;
    }
    QMessageBox box(QMessageBox::Warning, title,
        tr("%1 cannot be saved there.").arg(QFileInfo(fileName).fileName()), QMessageBox::NoButton,
        this);
    box.setObjectName(QStringLiteral("refusedSaveBox"));
    box.setInformativeText(
        tr("%1\nSave the diagram under another name or in another folder?").arg(cause));
    box.setDetailedText(error);
    QPushButton *saveElsewhere = box.addButton(tr("Save &As..."), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(saveElsewhere);
    box.exec();
    // saveAs runs only if its button was clicked. A save under another name counts as a save for
    // the caller, which may then close or replace the diagram.
    return box.clickedButton() == saveElsewhere && saveAs();
}

bool CMainWindow::saveAs()
{
    QString fileName = QFileDialog::getSaveFileName(this, tr("Save Diagram As"),
        m_document->fileName().isEmpty() ? tr("untitled.json") : m_document->fileName(),
        fileFilter());
    if (fileName.isEmpty())
        return false;
    // "plant" becomes "plant.json", while "plant.v2" has a suffix already and is kept as typed.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".json");
    QString error;
    if (saveFile(fileName, &error))
        return true;
    QMessageBox::warning(this, tr("Save Diagram As"), error);
    return false;
}

void CMainWindow::askAboutFileChange()
{
    // A run would go on changing the diagram under the question.
    stop();
    QMessageBox box(QMessageBox::Warning, tr("Block Editor"),
        tr("%1 was changed by another program, and this diagram has unsaved changes.")
            .arg(m_document->fileName()),
        QMessageBox::NoButton, this);
    box.setInformativeText(tr("Reload takes the file as it is now (Undo brings your changes "
                              "back); Keep Mine leaves the file alone until you save; Save Mine "
                              "Beside It writes your diagram next to it under a new name, to "
                              "compare."));
    QPushButton *reload = box.addButton(tr("&Reload"), QMessageBox::DestructiveRole);
    reload->setObjectName(QStringLiteral("reloadButton"));
    QPushButton *keep = box.addButton(tr("&Keep Mine"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepButton"));
    QPushButton *other = box.addButton(tr("Save Mine &Beside It"), QMessageBox::AcceptRole);
    other->setObjectName(QStringLiteral("saveBesideButton"));
    // Enter and Escape both lead to Keep Mine, the one answer that touches neither the file nor
    // the diagram.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() == reload) {
        QString error;
        QStringList warnings;
        // reload does not go through openFile, so the view is not fitted anew and the recent files
        // stay as they are.
        if (!m_document->reload(&error, &warnings)) {
            logLine(error);
            QMessageBox::warning(this, tr("Reload"), error);
            return;
        }
        for (const QString &warning : qAsConst(warnings))
            logLine(warning);
        statusBar()->showMessage(tr("Reloaded %1").arg(m_document->fileName()), 5000);
    } else if (box.clickedButton() == other) {
        saveBeside();
    }
}

// Writes the diagram next to its file and leaves that file alone. The result is that of the save,
// which save() returns to its own caller.
bool CMainWindow::saveBeside()
{
    // "name (mine).json", or the first of "name (mine 2).json", ... that is free.
    const QFileInfo info(m_document->fileName());
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("json") : info.suffix();
    QString fileName;
    // The empty name makes the loop run at least once. The first number whose file does not exist
    // ends it, so no existing file is overwritten.
    for (int n = 1; fileName.isEmpty() || QFileInfo::exists(fileName); ++n) {
        const QString name = n == 1
            ? tr("%1 (mine).%2").arg(info.completeBaseName(), suffix)
            : tr("%1 (mine %3).%2").arg(info.completeBaseName(), suffix).arg(n);
        fileName = info.dir().filePath(name);
    }
    // Read before the save, after which the document may go by the new name. The message below
    // needs the old one.
    const QString original = m_document->fileName();
    QString error;
    if (!saveFile(fileName, &error)) {
        QMessageBox::warning(this, tr("Save Diagram"), error);
        return false;
    }
    const QString message = tr("Saved this diagram as %1; %2 is left as the other program wrote it")
                                .arg(fileName, original);
    logLine(message);
    statusBar()->showMessage(message, 15000);
    return true;
}

// True means that the caller may throw the diagram away: it has no changes, they were saved, or
// the user gave them up. Cancel and a save that did not succeed give false.
bool CMainWindow::maybeSave()
{
    if (!m_document->isModified())
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(this, tr("Block Editor"),
        tr("The diagram has unsaved changes.\nDo you want to save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return save();
    return answer == QMessageBox::Discard;
}

// The run is stopped and the view and layout are stored only once the user has agreed. After a
// Cancel the window goes on as before, a run included.
void CMainWindow::closeEvent(QCloseEvent *event)
{
    if (maybeSave()) {
        stop();
        rememberView();
        writeSettings();
        event->accept();
    } else {
        event->ignore();
    }
}

void CMainWindow::fitToView()
{
    m_view->fitDiagram();
}

// Places one block, selects it and returns it, or null if the edit is refused or fails. The type
// is looked for among the interface blocks when inside a composite, then among the plug-ins, then
// among the composite types, so a plug-in hides a composite type of the same name.
CBlock *CMainWindow::placeBlock(const QString &type, const QPointF &position, bool atCenter)
{
    if (refuseEdit())
        return nullptr;
    // Inside a composite, an Inlet or an Outlet adds a port to its type.
    const bool interface = m_navigator->depth() > 0
        && (type == CInterfaceBlock::inletType() || type == CInterfaceBlock::outletType());
    const bool outlet = type == CInterfaceBlock::outletType();
    CEditorDocument *document = shownDocument();
    const CBlockRegistry &registry = document->registry();
    // The diagram's own composite type comes before a folder's, as the file reader takes it.
    const CCompositeTypes local = CCompositeTypes::of(*document->diagram());
    // Points at one of two sets of types and stays null for a plug-in or interface block. It may
    // point at local above, so it must not be kept beyond this call.
    const CCompositeTypes *composites = nullptr;
    if (!interface && !registry.contains(type)) {
        if (local.contains(type))
            composites = &local;
        else if (registry.compositeTypes().contains(type))
            composites = &registry.compositeTypes();
    }
    QPointF at = position;
    if (atCenter) {
        // Into free space near the middle of the view: the new block's size is its
        // type's, read from a block made for the purpose.
        std::unique_ptr<CBlock> sample;
        if (interface)
            sample.reset(new CInterfaceBlock(outlet));
        else if (composites)
            sample.reset(composites->newBlock(type, registry, nullptr));
        else
            sample.reset(registry.newBlock(type));
        // If no sample could be made, a box of 200 by 80 stands in for the search. The command
        // below then reports what is wrong with the type.
        const QRectF box = sample ? CBlockPainter::boxRect(sample.get()) : QRectF(0, 0, 200, 80);
        // Less the box's centre, so that the block's middle and not its corner lands in the middle
        // of the view. For a box of 200 by 80 from (0, 0) and a middle at (500, 300), that is
        // (400, 260).
        const QPointF middle
            = m_view->mapToScene(m_view->viewport()->rect().center()) - box.center();
        at = freeOffset({ box }, middle);
    }
    // Comes last, so that a point given by the mouse and one found by the search both end on the
    // grid.
    if (m_scene->snapsToGrid())
        at = CDiagramScene::snapped(at);
    QString error;
    CAddBlocksCommand *command = nullptr;
    if (interface)
        command = new CPlaceInterfaceCommand(document, outlet, at, &error);
    else if (composites)
        command = new CPlaceCompositeCommand(document, type, at, &error);
    else
        command = new CPlaceCommand(document, type, at, &error);
    // push() runs the command at once, so error is complete only after it. The stack owns the
    // command from here on and may have deleted one that failed, so it is not touched again on
    // that path.
    document->undoStack()->push(command);
    if (!error.isEmpty()) {
        statusBar()->showMessage(tr("Cannot place %1: %2").arg(type, error));
        return nullptr;
    }
    const QList<CBlock *> placed = command->blocks();
    m_scene->selectBlocks(placed);
    m_view->setFocus();
    return placed.value(0);
}

// Puts the selected blocks on the clipboard twice: as compact JSON under the editor's own format,
// which clipboardFragment prefers, and as indented text for other programs.
void CMainWindow::copy()
{
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    if (blocks.isEmpty())
        return;
    const QJsonObject fragment = CDiagramFile::fragment(*shownDocument()->diagram(), blocks);
    auto *data = new QMimeData;
    data->setData(fragmentMimeType(), QJsonDocument(fragment).toJson(QJsonDocument::Compact));
    data->setText(QString::fromUtf8(QJsonDocument(fragment).toJson()));
    QApplication::clipboard()->setMimeData(data);
    // The next paste counts from 1 again and so lands one step beside the new original.
    m_pasteCount = 0;
    statusBar()->showMessage(tr("Copied %n block(s)", nullptr, blocks.size()), 5000);
}

// Copies the selected blocks and takes them out as one undo step named Cut. Selected links without
// a selected block stay, as the empty list of links tells the command.
void CMainWindow::cut()
{
    if (refuseEdit())
        return;
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    if (blocks.isEmpty())
        return;
    // Before the count is set to -1, since copy() sets it to 0, and before the removal, since it
    // reads the selected blocks.
    copy();
    // The pasted blocks land where the cut ones were.
    m_pasteCount = -1;
    CEditorDocument *document = shownDocument();
    document->undoStack()->push(new CRemoveCommand(document, blocks, {}, tr("Cut")));
}

// Gives the blocks on the clipboard, or an empty object if there are none. The callers take an
// empty object as nothing to paste.
QJsonObject CMainWindow::clipboardFragment() const
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return QJsonObject();
    QByteArray json = data->data(fragmentMimeType());
    // A fragment copied as text, from a file or another editor, pastes as well.
    if (json.isEmpty())
        json = data->text().toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Text that is not JSON, or JSON without a list of blocks, is turned away here. The blocks
    // themselves are not looked at until they are pasted.
    if (!document.isObject() || !document.object().value(QLatin1String("blocks")).isArray())
        return QJsonObject();
    return document.object();
}

void CMainWindow::paste()
{
    const QJsonObject fragment = clipboardFragment();
    if (fragment.isEmpty()) {
        statusBar()->showMessage(tr("The clipboard holds no blocks to paste"), 5000);
        return;
    }
    // After a copy the count goes from 0 to 1, so the first paste aims at (24, 24) and the second
    // at (48, 48). After a cut it goes from -1 to 0, which aims at the old place.
    ++m_pasteCount;
    // Beside the copied blocks, and off every block there now.
    const QPointF wanted = QPointF(pasteStep, pasteStep) * m_pasteCount;
    pasteFragment(fragment, freeOffset(fragmentRects(fragment), wanted), tr("Paste"));
}

// Pastes at a point of the canvas, and leaves m_pasteCount alone, so the next plain paste goes on
// where the last one was.
void CMainWindow::pasteAt(const QPointF &position)
{
    const QJsonObject fragment = clipboardFragment();
    if (fragment.isEmpty()) {
        statusBar()->showMessage(tr("The clipboard holds no blocks to paste"), 5000);
        return;
    }
    const QList<QRectF> rects = fragmentRects(fragment);
    QRectF bounds;
    for (const QRectF &rect : rects)
        bounds |= rect;
    // Moves the upper left corner of the whole group to the point. With the group's corner at
    // (100, 50) and the mouse at (300, 200), the offset aimed at is (200, 150), and the blocks
    // keep their places among each other.
    pasteFragment(fragment, freeOffset(rects, position - bounds.topLeft()), tr("Paste"));
}

// Copies the blocks directly, past the clipboard, so what the user has copied there stays and the
// paste count does not move.
void CMainWindow::duplicate()
{
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    if (blocks.isEmpty())
        return;
    const QJsonObject fragment = CDiagramFile::fragment(*shownDocument()->diagram(), blocks);
    pasteFragment(fragment, freeOffset(fragmentRects(fragment), QPointF(pasteStep, pasteStep)),
        tr("Duplicate"));
}

// Gives the box of each block in the fragment, at the position stored with it. Nothing is put into
// the shown diagram. If no block can be made, the list is empty, and freeOffset then returns the
// place asked for.
QList<QRectF> CMainWindow::fragmentRects(const QJsonObject &fragment) const
{
    // The blocks as they would be placed, in a diagram of their own: their sizes follow
    // from their ports, whatever their plug-ins make of the records.
    CDiagram scratch;
    QString error;
    QList<QRectF> rects;
    for (CBlock *block : CDiagramFile::insertFragment(
             fragment, scratch, m_document->registry(), false, -1, &error)) {
        rects.append(
            CBlockPainter::boxRect(block).translated(block->property("__position_x").toDouble(),
                block->property("__position_y").toDouble()));
    }
    return rects;
}

// Finds the offset closest to the wanted one at which none of the rectangles comes nearer than gap
// to a block of the shown diagram. The rectangles move together, so a group keeps its layout.
QPointF CMainWindow::freeOffset(const QList<QRectF> &rects, const QPointF &wanted) const
{
    const qreal gap = 16;
    // With the grid on, the search goes in steps of 20 instead of 24, which keeps the offsets in
    // line with it.
    const qreal step = m_scene->snapsToGrid() ? 20 : pasteStep;
    const int rings = 60;
    QRectF moving;
    for (const QRectF &rect : rects)
        moving |= rect;
    // No rectangles, or none with a size, means that there is nothing to keep clear.
    if (moving.isEmpty())
        return wanted;
    // Only the blocks within reach of the search can be in the way.
    const qreal reach = rings * step + gap;
    const QRectF area = moving.translated(wanted).adjusted(
        -reach - 1000, -reach - 1000, reach + 1000, reach + 1000);
    QList<QRectF> taken;
    for (CBlock *block : shownDocument()->diagram()->blocks()) {
        const QRectF box = CBlockPainter::boxRect(block).translated(
            block->property("__position_x").toDouble(), block->property("__position_y").toDouble());
        // The gap is added to the blocks in place once here, so that the test below is a plain
        // intersection.
        if (box.intersects(area))
            taken.append(box.adjusted(-gap, -gap, gap, gap));
    }
    // The offset is good only if no moved rectangle meets a taken one. Overlaps within the moving
    // group itself are not looked at.
    auto free = [&](const QPointF &offset) {
        for (const QRectF &rect : rects) {
            const QRectF moved = rect.translated(offset);
            for (const QRectF &box : qAsConst(taken)) {
                if (moved.intersects(box))
                    return false;
            }
        }
        return true;
    };
    // Ring by ring outward; within a ring the nearest point first.
    for (int ring = 0; ring <= rings; ++ring) {
        // A ring is the border of a square: ring 0 is the wanted place itself, ring 1 the 8 points
        // around it, ring 2 the 16 points around those.
        QList<QPoint> steps;
        for (int x = -ring; x <= ring; ++x) {
            for (int y = -ring; y <= ring; ++y) {
                if (qMax(qAbs(x), qAbs(y)) == ring)
                    steps.append(QPoint(x, y));
            }
        }
        // Sorted by the squared distance, which needs no root. In ring 1 the four straight
        // neighbours (1) come before the four corners (2). The stable sort keeps equal ones as
        // they were added, so left is tried first, then above, below and right.
        std::stable_sort(steps.begin(), steps.end(), [](const QPoint &a, const QPoint &b) {
            return a.x() * a.x() + a.y() * a.y() < b.x() * b.x() + b.y() * b.y();
        });
        for (const QPoint &at : qAsConst(steps)) {
            const QPointF offset = wanted + QPointF(at) * step;
            if (free(offset))
                return offset;
        }
    }
    // If all 60 rings are full, the blocks land on top of others rather than not at all.
    return wanted;
}

// Lines the selected blocks up on an edge or a middle of the rectangle around them, as one undo
// step. Blocks that cannot be moved count neither for that rectangle nor for the moves.
void CMainWindow::align(Qt::Alignment alignment)
{
    if (refuseEdit())
        return;
    QList<CMoveCommand::Move> moves;
    QList<QPair<CBlock *, QRectF>> boxes;
    QRectF bounds;
    for (CBlock *block : m_scene->selectedBlocks()) {
        CBlockItem *item = m_scene->blockItem(block);
        if (!item || !item->flags().testFlag(QGraphicsItem::ItemIsMovable))
            continue;
        const QRectF box = CBlockPainter::boxRect(block).translated(item->pos());
        boxes.append(qMakePair(block, box));
        bounds |= box;
    }
    // A single block is its own bounding rectangle and would not move.
    if (boxes.size() < 2)
        return;
    for (const auto &entry : qAsConst(boxes)) {
        const QRectF &box = entry.second;
        // Starts from the present corner, so that an alignment across leaves y as it is and one
        // down leaves x. For a rectangle from x 100 to 400 and a block 120 wide, left gives 100,
        // right 280 and centre 190.
        QPointF to = box.topLeft();
        if (alignment & Qt::AlignLeft)
            to.setX(bounds.left());
        else if (alignment & Qt::AlignRight)
            to.setX(bounds.right() - box.width());
        else if (alignment & Qt::AlignHCenter)
            to.setX(bounds.center().x() - box.width() / 2);
        if (alignment & Qt::AlignTop)
            to.setY(bounds.top());
        else if (alignment & Qt::AlignBottom)
            to.setY(bounds.bottom() - box.height());
        else if (alignment & Qt::AlignVCenter)
            to.setY(bounds.center().y() - box.height() / 2);
        CBlock *block = entry.first;
        // Blocks in line already are left out. If that is so for all of them, no step goes on the
        // stack.
        if (to != box.topLeft()) {
            moves.append({ block->getUuid(), block->property("__position_x"),
                block->property("__position_y"), CMoveCommand::rounded(to) });
        }
    }
    if (!moves.isEmpty())
        shownDocument()->undoStack()->push(new CMoveCommand(shownDocument(), moves));
}

// Builds the menu for an empty place on the canvas. The entries keep scenePos, the place of the
// click, so a block lands there even if the mouse has moved on to the menu. The caller frees the
// menu.
QMenu *CMainWindow::createCanvasMenu(const QPointF &scenePos, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("canvasMenu"));
    QAction *pasteHere = menu->addAction(tr("&Paste Here"));
    pasteHere->setObjectName(QStringLiteral("actionPasteHere"));
    // Read when the menu is made. pasteAt reads the clipboard again and copes with one that has
    // changed since.
    pasteHere->setEnabled(!clipboardFragment().isEmpty());
    connect(pasteHere, &QAction::triggered, this, [this, scenePos] { pasteAt(scenePos); });
    QMenu *add = menu->addMenu(tr("&Add Block"));
    add->setObjectName(QStringLiteral("addBlockMenu"));
    const CBlockRegistry &registry = m_document->registry();
    QMap<QString, QStringList> byCategory;
    for (const QString &type : registry.types())
        byCategory[registry.category(type)].append(type);
    // The map goes through the categories by name, so the empty one, shown as Other, comes first.
    // With one category alone the heading would tell nothing and is left out.
    for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it) {
        if (byCategory.size() > 1)
            add->addSection(it.key().isEmpty() ? tr("Other") : it.key());
        for (const QString &type : it.value()) {
            QAction *place = add->addAction(registry.icon(type), type);
            connect(place, &QAction::triggered, this,
                [this, type, scenePos] { placeBlock(type, scenePos, false); });
        }
    }
    // Offered inside a composite only, which is also where placeBlock treats these types as ports
    // of the composite.
    if (m_navigator->depth() > 0) {
        add->addSection(tr("Interface"));
        for (const QString &type :
            { CInterfaceBlock::inletType(), CInterfaceBlock::outletType() }) {
            QAction *place = add->addAction(type);
            connect(place, &QAction::triggered, this,
                [this, type, scenePos] { placeBlock(type, scenePos, false); });
        }
    }
    // An empty submenu would open to nothing, so it is greyed when neither plug-ins nor interface
    // blocks are on offer.
    add->setEnabled(!add->actions().isEmpty());
    menu->addSeparator();
    menu->addAction(findChild<QAction *>(QStringLiteral("actionSelectAll")));
    return menu;
}

// The common end of Paste, Paste Here and Duplicate: one undo step under the given text, after
// which the new blocks are selected. The offset is taken as it is, so the callers look for free
// space first.
void CMainWindow::pasteFragment(
    const QJsonObject &fragment, const QPointF &offset, const QString &text)
{
    if (refuseEdit())
        return;
    if (fragment.value(QLatin1String("blocks")).toArray().isEmpty())
        return;
    QString error;
    CEditorDocument *document = shownDocument();
    auto *command = new CPasteCommand(document, fragment, offset, text, &error);
    // As in placeBlock, the error is read after the push, and a command that failed is not used
    // again.
    document->undoStack()->push(command);
    if (!error.isEmpty()) {
        statusBar()->showMessage(tr("Cannot paste: %1").arg(error));
        return;
    }
    m_scene->selectBlocks(command->blocks());
    m_view->setFocus();
}

void CMainWindow::deleteSelection()
{
    if (refuseEdit())
        return;
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    QList<CLink> links;
    // A link of a deleted block goes with it; only the others are unlinked on their own.
    for (const CLink &link : m_scene->selectedLinks()) {
        // With block A and its link to B selected, withBlock is true for the link, and A alone
        // goes into the command. The removal of A takes the link along, so it must not be listed a
        // second time.
        bool withBlock = false;
        for (CBlock *block : blocks)
            withBlock = withBlock || link.from == block->getUuid() || link.to == block->getUuid();
        if (!withBlock)
            links.append(link);
    }
    if (blocks.isEmpty() && links.isEmpty())
        return;
    CEditorDocument *document = shownDocument();
    document->undoStack()->push(new CRemoveCommand(document, blocks, links, tr("Delete")));
}

void CMainWindow::selectAll()
{
    m_scene->selectEverything();
}

void CMainWindow::rename()
{
    if (refuseEdit())
        return;
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    if (blocks.size() == 1)
        m_view->editName(blocks.first());
}

// Builds the menu of a block, which the caller frees. The editing entries are the window's own
// actions, so they act on the selection and follow its enabled states, while Open and Open Block
// Window act on the block passed in.
QMenu *CMainWindow::createBlockMenu(CBlock *block, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("blockMenu"));
    if (qobject_cast<CCompositeBlock *>(block)) {
        QAction *inside = menu->addAction(tr("&Open"));
        inside->setObjectName(QStringLiteral("actionOpenInside"));
        inside->setShortcut(QKeySequence(Qt::Key_Return));
        inside->setStatusTip(tr("Show the inside of the composite block"));
        // The block may be deleted while the menu is open. The guarded pointer is null then, and
        // the entry does nothing.
        QPointer<CBlock> composite(block);
        connect(inside, &QAction::triggered, this, [this, composite] {
            if (composite)
                openInside(composite);
        });
        menu->setDefaultAction(inside);
        menu->addSeparator();
    }
    QAction *window = menu->addAction(tr("Open Block &Window"));
    window->setObjectName(QStringLiteral("actionBlockWindow"));
    // A block cannot say whether it has a window of its own: its plug-in's metadata does,
    // with "window". A block of a type no plug-in offers is one a program made itself. A
    // block whose behaviour is code has the editor's code window.
    const CDiagram *diagram = shownDocument()->diagram();
    const CBlockRegistry &registry = m_document->registry();
    const QString type = diagram->blockType(block);
    // A placeholder has no plug-in behind it and gets no window. For the rest one of three is
    // enough: the type is in no plug-in, its metadata has "window" set, or the block has a code
    // property.
    window->setEnabled(!diagram->isPlaceholder(block)
        && (!registry.contains(type)
            || registry.metaData(type).value(QLatin1String("window")).toBool()
            || !CScriptEditor::codeProperty(block).isEmpty()));
    // A block's own window may change it: not while the diagram is watched.
    window->setEnabled(window->isEnabled() && !isWatching());
    QPointer<CBlock> target(block);
    // A block with code gets the editor's code window, even if its plug-in has a window as well.
    connect(window, &QAction::triggered, this, [this, target] {
        if (target && !CScriptEditor::codeProperty(target).isEmpty())
            CScriptEditor::open(shownDocument(), target, this);
        else if (target)
            target->customWindow(QString());
    });
    menu->addSeparator();
    menu->addAction(m_renameAction);
    menu->addAction(m_cutAction);
    menu->addAction(m_copyAction);
    menu->addAction(m_duplicateAction);
    menu->addAction(m_deleteAction);
    menu->addSeparator();
    menu->addAction(m_groupAction);
    if (qobject_cast<CCompositeBlock *>(block)) {
        menu->addAction(m_ungroupAction);
        menu->addAction(m_makeLocalAction);
        menu->addAction(m_saveTypeAction);
    }
    return menu;
}

// Takes the block's menu and puts the entries for probing the port in front of it. addProbe and
// removeProbe get the path, not the block, so the entries hold no pointer that could go stale.
QMenu *CMainWindow::createPortMenu(CBlock *block, bool out, const QString &port, QWidget *parent)
{
    QMenu *menu = createBlockMenu(block, parent);
    // Inside an instance, the probe names the block by its path from the top diagram,
    // whose ticks it records.
    QStringList names;
    // Inside the instance group1, the names group1 and gain1 are joined to group1/gain1, to which
    // the direction and the port are added. On the top level there is just the block's own name.
    for (CCompositeBlock *instance : m_navigator->path())
        names.append(instance->getInstanceName());
    names.append(block->getInstanceName());
    const QString path = CProbePath { names.join(QLatin1Char('/')), out, port }.toString();
    // The entries are inserted before this one, in order, so Probe comes first, then Remove, then
    // the separator. value(0) gives null for an empty menu, and inserting before null appends.
    QAction *first = menu->actions().value(0);
    const int id = probeOf(path);
    // A probe that records needs no second one; one that ended can start again.
    if (id == 0 || !m_recorder->isActive(id)) {
        QAction *probe = new QAction(tr("&Probe %1").arg(path), menu);
        probe->setObjectName(QStringLiteral("actionProbe"));
        connect(probe, &QAction::triggered, this, [this, path] { addProbe(path); });
        menu->insertAction(first, probe);
    }
    // Asks the stored list, not the recorder, so a probe that has ended or found no port can be
    // removed too. An ended one thus has both entries, to start it again or to take it out.
    if (CDiagramFile::scope(*m_document->diagram()).probes.contains(path)) {
        QAction *remove = new QAction(tr("Remove Pro&be %1").arg(path), menu);
        remove->setObjectName(QStringLiteral("actionRemoveProbe"));
        connect(remove, &QAction::triggered, this, [this, path] { removeProbe(path); });
        menu->insertAction(first, remove);
    }
    menu->insertSeparator(first);
    return menu;
}

CEditorDocument *CMainWindow::shownDocument() const
{
    return m_navigator->shownDocument();
}

// The navigator does the change and reports it through levelChanged, which leads to showLevel. If
// it does not open the block, the canvas and the focus stay as they are.
bool CMainWindow::openInside(CBlock *block)
{
    if (!m_navigator->open(block))
        return false;
    m_view->setFocus();
    return true;
}

// Points the canvas and the property panel at the document of the level now shown, then brings
// back the view last used there.
void CMainWindow::showLevel()
{
    CEditorDocument *document = shownDocument();
    if (m_scene->document() != document) {
        // An open name edit belongs to a block of the old document, so it has to end before the
        // scene changes over.
        m_view->cancelNameEdit();
        m_scene->setDocument(document);
        m_propertyModel->setDocument(document);
    }
    updateBreadcrumb();
    // A level seen for the first time has no entry and is fitted, as is one that was fitted when
    // it was left. The rest return to their zoom and centre.
    const auto seen = m_levelViews.constFind(m_navigator->pathKey());
    if (seen == m_levelViews.cend() || seen->fitted)
        m_view->fitDiagram();
    else
        m_view->showAround(seen->zoom, seen->centre);
    updateActions();
}

// Builds the path from the file's name to the instance shown, such as plant.json, group1. The bar
// is hidden on the top level, where the window's title says the same. The palette offers the
// interface blocks only below it.
void CMainWindow::updateBreadcrumb()
{
    const int depth = m_navigator->depth();
    m_palette->setInterfaceShown(depth > 0);
    QStringList parts { m_document->fileName().isEmpty()
            ? tr("untitled")
            : QFileInfo(m_document->fileName()).fileName() };
    for (CCompositeBlock *block : m_navigator->path())
        parts.append(block->getInstanceName());
    m_breadcrumb->setParts(parts);
    m_breadcrumb->setVisible(depth > 0);
    m_goUpAction->setEnabled(depth > 0);
}

// The active timer stands for the run. Stopping the timer is therefore enough to end it.
bool CMainWindow::isRunning() const
{
    return m_runTimer->isActive();
}

// Starts the pacer with the period the diagram has now and lets the timer do the rest. With an
// interval of 0 the first slice comes from the event loop, after this method has returned.
void CMainWindow::run()
{
    if (refuseEdit())
        return;
    m_runPacer.start(m_document->diagram()->period());
    m_runTimer->start(0);
    updateActions();
    statusBar()->showMessage(tr("Running"));
}

// Runs one tick as a command on the stack, so that Undo takes it back like an edit, and logs the
// errors the blocks report. Both the Step action and the slices of a run come through here.
void CMainWindow::step()
{
    if (refuseEdit())
        return;
    m_document->undoStack()->push(new CTickCommand(m_document));
    // Counts the ticks made since the diagram was put in place. An undo does not count it down.
    ++m_tickCount;
    CDiagram *diagram = m_document->diagram();
    std::unique_ptr<CShowNames> names;
    for (CBlock *block : diagram->blocks()) {
        const QStringList errors = diagram->errors(block->getUuid());
        if (errors.isEmpty())
            continue;
        // The names are worked out when the first error turns up, and once per tick, so a tick
        // without errors does not pay for them.
        if (!names)
            names = std::make_unique<CShowNames>(*diagram);
        for (const QString &text : errors)
            logLine(tr("tick %1 [%2] %3").arg(m_tickCount).arg(names->block(block), text));
    }
    // In a run the message would change with each tick; there the status bar keeps saying that it
    // runs.
    if (!isRunning())
        statusBar()->showMessage(tr("Tick %1").arg(m_tickCount), 5000);
}

// Does nothing without a run, so other methods can call it freely before they open a dialog or
// replace the diagram, and no message about stopping appears then.
void CMainWindow::stop()
{
    if (!m_runTimer->isActive())
        return;
    m_runTimer->stop();
    updateActions();
    statusBar()->showMessage(tr("Stopped after tick %1").arg(m_tickCount), 5000);
}

// Called in the middle of createActions, which puts these entries at the end of the Edit menu. It
// uses m_view, so the view has to exist by then.
void CMainWindow::createCompositeActions(QMenu *editMenu)
{
    editMenu->addSeparator();
    auto add = [this, editMenu](const QString &name, const QString &text, const QKeySequence &keys,
                   void (CMainWindow::*slot)()) {
        auto *action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(keys);
        // As the other edits of the selection, on the canvas alone.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        editMenu->addAction(action);
        m_view->addAction(action);
        return action;
    };
    m_groupAction = add(QStringLiteral("actionGroup"), tr("&Group..."),
        QKeySequence(Qt::CTRL | Qt::Key_G), &CMainWindow::group);
    m_ungroupAction = add(QStringLiteral("actionUngroup"), tr("U&ngroup"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), &CMainWindow::ungroup);
    m_makeLocalAction = add(QStringLiteral("actionMakeLocal"), tr("Make &Local"), QKeySequence(),
        &CMainWindow::makeLocal);
    m_saveTypeAction = add(QStringLiteral("actionSaveCompositeType"),
        tr("Save Composite &Type As..."), QKeySequence(), &CMainWindow::saveCompositeTypeAs);
}

// Gives the selected block if it is the only one and a composite, and null otherwise. The methods
// for ungrouping, making local and saving a type do nothing on null.
CCompositeBlock *CMainWindow::selectedInstance() const
{
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    return blocks.size() == 1 ? qobject_cast<CCompositeBlock *>(blocks.first()) : nullptr;
}

void CMainWindow::showDiagramTypes()
{
    m_palette->setDiagramTypes(CCompositeTypes::of(*m_document->diagram()).types());
}

// The message stays in the log, as the one in the status bar is gone after 15 seconds.
void CMainWindow::refuse(const QString &text)
{
    logLine(text);
    statusBar()->showMessage(text, 15000);
}

// Turns the selected blocks into an instance of a new composite type. It works on m_document,
// which fits the selection because updateActions enables the action on the top level only.
void CMainWindow::group()
{
    const QList<CBlock *> blocks = m_scene->selectedBlocks();
    if (blocks.isEmpty())
        return;
    // Before the dialog, since exec() runs an event loop in which the run's timer would go on
    // ticking.
    stop();
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("groupDialog"));
    dialog.setWindowTitle(tr("Group"));
    dialog.setLabelText(tr("Name of the new composite type:"));
    dialog.setTextValue(CGroupCommand::freeTypeName(m_document, tr("Group")));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString type = dialog.textValue().trimmed();
    QString error;
    auto *command = new CGroupCommand(m_document, blocks, type, &error);
    // The command is checked after the push, as in placeBlock: a name it cannot use, for one,
    // comes back in error, and nothing is selected.
    m_document->undoStack()->push(command);
    if (!error.isEmpty()) {
        refuse(tr("Cannot group: %1").arg(error));
        return;
    }
    m_scene->selectBlocks(command->placed());
    m_view->setFocus();
    statusBar()->showMessage(command->text(), 5000);
}

// Replaces the instance by the blocks it holds. What does not stop the step but is worth knowing
// comes back as warnings and goes to the log.
void CMainWindow::ungroup()
{
    CCompositeBlock *instance = selectedInstance();
    if (!instance)
        return;
    stop();
    QString error;
    QStringList warnings;
    auto *command = new CUngroupCommand(m_document, instance, &error, &warnings);
    m_document->undoStack()->push(command);
    if (!error.isEmpty()) {
        refuse(tr("Cannot ungroup: %1").arg(error));
        return;
    }
    for (const QString &warning : qAsConst(warnings))
        logLine(tr("Ungroup: %1").arg(warning));
    m_scene->selectBlocks(command->placed());
    m_view->setFocus();
}

// Gives the instance a type of this diagram's own. The instance pointer is not used after the
// push, as the command puts blocks in its place; the message is built from the first of those.
void CMainWindow::makeLocal()
{
    CCompositeBlock *instance = selectedInstance();
    if (!instance)
        return;
    stop();
    QString error;
    auto *command = new CMakeLocalCommand(m_document, instance, &error);
    m_document->undoStack()->push(command);
    if (!error.isEmpty()) {
        refuse(tr("Cannot make local: %1").arg(error));
        return;
    }
    const QList<CBlock *> placed = command->placed();
    m_scene->selectBlocks(placed);
    if (auto *local = qobject_cast<CCompositeBlock *>(placed.value(0)))
        statusBar()->showMessage(
            tr("%1 is now an instance of %2").arg(CShowNames::of(local), local->typeName()), 5000);
}

// Takes the first of the registry's folders that exists and can be written, in the registry's
// order, and gives an empty string if there is none. saveCompositeTypeAs proposes it.
QString CMainWindow::writableTypeFolder() const
{
    for (const QString &folder : m_registry.folders()) {
        const QFileInfo info(folder);
        if (info.isDir() && info.isWritable())
            return folder;
    }
    return QString();
}

void CMainWindow::saveCompositeTypeAs()
{
    CCompositeBlock *instance = selectedInstance();
    if (!instance)
        return;
    // The dialog runs an event loop of its own, in which the block may be deleted. It is checked
    // again before the type is saved.
    QPointer<CCompositeBlock> target(instance);
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("saveTypeDialog"));
    dialog.setWindowTitle(tr("Save Composite Type As"));
    auto *name = new QLineEdit(instance->typeName(), &dialog);
    name->setObjectName(QStringLiteral("typeName"));
    auto *category
        = new QLineEdit(m_registry.compositeTypes().category(instance->typeName()), &dialog);
    category->setObjectName(QStringLiteral("typeCategory"));
    category->setPlaceholderText(tr("Other"));
    auto *folder = new QComboBox(&dialog);
    folder->setObjectName(QStringLiteral("typeFolder"));
    folder->setEditable(true);
    folder->setMinimumContentsLength(40);
    for (const QString &path : m_registry.folders()) {
        if (QFileInfo(path).isDir())
            folder->addItem(QDir::toNativeSeparators(path), path);
    }
    const QString writable = writableTypeFolder();
    // The text shown is in the platform's form, so the folder is looked up by the entry's data.
    // With no writable folder nothing is chosen and the field is left empty for the user to fill.
    folder->setCurrentIndex(folder->findData(writable));
    if (writable.isEmpty())
        folder->setEditText(QString());
    auto *browse = new QPushButton(tr("&Browse..."), &dialog);
    browse->setObjectName(QStringLiteral("browseButton"));
    // Buttons in a dialog can take over the Enter key. Without this, Enter in a text field might
    // open the folder dialog instead of saving.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
        const QString chosen = QFileDialog::getExistingDirectory(
            &dialog, tr("Block Plug-in Folder"), folder->currentText());
        if (!chosen.isEmpty())
            folder->setEditText(QDir::toNativeSeparators(chosen));
    });
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    auto *buttons
        = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(tr("Type &name:"), name);
    form->addRow(tr("&Category:"), category);
    form->addRow(tr("&Folder:"), folderRow);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted || !target)
        return;
    QString error;
    // The separators are turned back to '/', the form the registry's folders are compared in. The
    // text of the field counts, so a typed or browsed folder works as well as a listed one.
    if (!saveCompositeType(target, QDir::fromNativeSeparators(folder->currentText().trimmed()),
            name->text().trimmed(), category->text().trimmed(), &error)) {
        refuse(tr("Cannot save the composite type: %1").arg(error));
        QMessageBox::warning(this, tr("Save Composite Type As"), error);
    }
}

// Writes the instance's type as a file of its own and has the registry load it. The checks come
// first and each returns its reason through fail, so nothing is on disk until all of them have
// passed.
bool CMainWindow::saveCompositeType(CCompositeBlock *instance, const QString &folder,
    const QString &type, const QString &category, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const CCompositeTypes local = CCompositeTypes::of(*m_document->diagram());
    const CCompositeTypes &folders = m_registry.compositeTypes();
    const QString original = instance->typeName();
    // A type of the diagram comes before one from a folder, in the same order as in placeBlock, so
    // what is saved is what the instance shows.
    QJsonObject definition
        = local.contains(original) ? local.definition(original) : folders.definition(original);
    if (definition.isEmpty())
        return fail(tr("the type %1 is not known").arg(original));
    if (type.isEmpty())
        return fail(tr("the type needs a name"));
    if (m_registry.contains(type) || type == CInterfaceBlock::inletType()
        || type == CInterfaceBlock::outletType())
        return fail(tr("the type name \"%1\" is taken by %2")
                        .arg(type,
                            m_registry.contains(type) ? m_registry.fileName(type)
                                                      : tr("the interface blocks")));
    if (folders.contains(type))
        return fail(tr("the type name \"%1\" is taken by %2").arg(type, folders.fileName(type)));
    // A type of this diagram may be saved under its own name, which is the usual case. Under
    // another name it must not hit a second type of the diagram.
    if (type != original && local.contains(type))
        return fail(tr("the type name \"%1\" is taken by a type of this diagram").arg(type));
    // Another diagram cannot see this one's types: a type placed inside must have a file.
    for (const QJsonValue &value : definition.value(QLatin1String("blocks")).toArray()) {
        // If Pump places Valve and Valve is known to this diagram alone, Pump is refused until
        // Valve has been saved. One that stands in a folder too is fine.
        const QString inner = value.toObject().value(QLatin1String("type")).toString();
        if (local.contains(inner) && !folders.contains(inner))
            return fail(tr("it places %1, a type of this diagram alone; save %1 first").arg(inner));
    }
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return fail(tr("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
    // The registry has not seen a file that another program put there since it loaded.
    const QFileInfoList files = dir.entryInfoList({ QStringLiteral("*.json") }, QDir::Files);
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file that holds no JSON, or no composite, gives an empty type here. That can match
        // nothing, as an empty name was refused above.
        const QJsonObject about = QJsonDocument::fromJson(file.readAll())
                                      .object()
                                      .value(QLatin1String("composite"))
                                      .toObject();
        if (about.value(QLatin1String("type")).toString() == type)
            return fail(tr("the type name \"%1\" is taken by %2")
                            .arg(type, QDir::toNativeSeparators(info.absoluteFilePath())));
    }
    QString base;
    // "Heat pump 2" becomes Heat_pump_2. A slash or a dot turns into an underscore as well, so the
    // name cannot lead out of the folder. Names like a/b and a_b give the same file, which the
    // check below catches.
    for (const QChar c : type)
        base.append(c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QLatin1Char('_'));
    const QString fileName = dir.filePath(base + QStringLiteral(".json"));
    if (QFileInfo::exists(fileName))
        return fail(tr("%1 exists").arg(QDir::toNativeSeparators(fileName)));

    QJsonObject about;
    about.insert(QLatin1String("type"), type);
    if (!category.isEmpty())
        about.insert(QLatin1String("category"), category);
    // insert() replaces a key that is there already, so a definition that came from a folder takes
    // the new name and category.
    definition.insert(QLatin1String("composite"), about);
    definition.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
    definition.insert(QLatin1String("version"), CDiagramFile::version);
    // QSaveFile writes beside the target and puts the file in place with commit(). If one of the
    // steps fails, no half-written file is left.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(definition).toJson()) < 0
        || !file.commit())
        return fail(tr("%1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));

    // Asked before load(), which may add the folder to the list. The answer decides what the
    // message at the end says.
    const bool searched = m_registry.folders().contains(folder);
    // The number of plug-ins passed over so far, so that mid() below gives just those of this
    // load.
    const int skipped = m_registry.skipped().size();
    m_registry.load({ folder });
    m_palette->reload();
    // The file stays where it is in this case, though the result is false; the text says so.
    if (!m_registry.compositeTypes().contains(type)) {
        const QList<CSkippedPlugin> passed = m_registry.skipped().mid(skipped);
        return fail(
            tr("%1 was written, but is not offered: %2")
                .arg(QDir::toNativeSeparators(fileName),
                    passed.isEmpty() ? tr("the registry passed it over") : passed.first().reason));
    }
    QString message
        = tr("Saved the composite type %1 as %2").arg(type, QDir::toNativeSeparators(fileName));
    if (!searched)
        message += tr("; the folder is not searched at start, so the palette offers it until "
                      "the editor is closed");
    logLine(message);
    statusBar()->showMessage(message, 15000);
    return true;
}

// True means that the caller has to give up. The actions are disabled during a watch, but the
// editing methods ask here all the same, as they can also be reached by drops, menus and calls
// from outside the menus.
bool CMainWindow::refuseEdit()
{
    if (!isWatching())
        return false;
    statusBar()->showMessage(
        tr("The diagram is read-only while it is watched; Stop Watching to edit it"), 5000);
    return true;
}

// Asks for the broker's settings, with a prefix and a run filled in from the diagram and its file.
// For an untitled diagram the run stays empty.
void CMainWindow::watchBrokerDialog()
{
    const QString fileName = m_document->fileName();
    const QString prefix = CMqttProtocol::diagramName(*m_document->diagram(), fileName);
    // The nodes take the file's bytes for their run unless told another.
    QString run;
    QFile file(fileName);
    // The bytes on disk are read, not the diagram in memory, so unsaved changes have no part in
    // the run proposed.
    if (!fileName.isEmpty() && file.open(QIODevice::ReadOnly))
        run = CMqttProtocol::runOf(file.readAll());
    CWatchDialog dialog(prefix, run, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!watchBroker(dialog.settings(), &error))
        QMessageBox::warning(this, tr("Watch Broker"), error);
}

// Shows the values that arrive from a broker on the diagram, read-only. An earlier watch and a run
// end first, even if the new settings then prove wrong. On failure the reason is in *error and the
// diagram can be edited.
bool CMainWindow::watchBroker(const CBrokerSettings &settings, QString *error)
{
    stopWatching();
    stop();
    const QString why = CBrokerSubscriber::check(settings);
    if (!why.isEmpty()) {
        if (error)
            *error = tr("Cannot watch %1: %2").arg(settings.url, why);
        return false;
    }
    CDiagram *diagram = m_document->diagram();
    m_watch = new CDiagramWatch(diagram, settings.prefix, settings.run, this);
    m_subscriber = new CBrokerSubscriber(this);
    m_watchSettings = settings;
    m_watchState = tr("connecting");
    // The watch is the context of this connection, so no message is handed to it once it is
    // deleted. All signals are connected before start(), so that none of the first ones is lost.
    connect(m_subscriber, &CBrokerSubscriber::messageArrived, m_watch,
        [this](
            const QString &topic, const QByteArray &payload) { m_watch->receive(topic, payload); });
    connect(m_subscriber, &CBrokerSubscriber::connected, this, [this] {
        m_watchState.clear();
        updateWatchBanner();
        logLine(tr("Watching %1 under %2").arg(m_watchSettings.url, m_watch->topicPrefix()));
    });
    connect(m_subscriber, &CBrokerSubscriber::connectionLost, this, [this](const QString &message) {
        m_watchState = tr("the connection was lost (%1); reconnecting").arg(message);
        updateWatchBanner();
        logLine(tr("%1: %2").arg(m_watchSettings.url, m_watchState));
    });
    connect(m_subscriber, &CBrokerSubscriber::failed, this, &CMainWindow::watchFailed);
    // The watch changes the blocks behind the document's back, so the document is asked to
    // announce it.
    connect(m_watch, &CDiagramWatch::valuesChanged, this, [this](const QList<CBlock *> &blocks) {
        m_document->announceValuesChanged(blocks);
        updateWatchBanner();
    });
    connect(m_watch, &CDiagramWatch::staleChanged, this, [this](const QList<CBlock *> &blocks) {
        // stopWatching sets m_watch to null before it ends the watch. A signal sent while it ends
        // thus finds no watch here and clears the marks. A block that has no item on the canvas,
        // as when the inside of another is shown, is passed over.
        for (CBlock *block : blocks) {
            if (CBlockItem *item = m_scene->blockItem(block))
                item->setStaleInPorts(m_watch ? m_watch->staleInPorts(block) : QList<int>());
        }
        updateWatchBanner();
    });
    connect(m_watch, &CDiagramWatch::nodeStateChanged, this, &CMainWindow::updateWatchBanner);
    connect(m_watch, &CDiagramWatch::refused, this, &CMainWindow::logLine);

    QString startError;
    if (!m_subscriber->start(settings, &startError)) {
        // Also clears up a watch that has only half begun: the client and the watch are deleted,
        // and the window is left editable.
        stopWatching();
        if (error)
            *error = tr("Cannot watch %1: %2").arg(settings.url, startError);
        return false;
    }
    // Before the banner is written, since this makes the bar and its label when they are first
    // needed.
    setEditable(false);
    updateWatchBanner();
    return true;
}

// Ends a watch that the client has given up and tells the user.
void CMainWindow::watchFailed(const QString &message)
{
    const QString text = tr("Cannot watch %1: %2").arg(m_watchSettings.url, message);
    // Before the message is shown, as stopWatching puts a text of its own into the status bar,
    // which this one then replaces.
    stopWatching();
    logLine(text);
    statusBar()->showMessage(text, 15000);
    // Not modal: the window goes on, and a broker that fails never holds it up.
    auto *box
        = new QMessageBox(QMessageBox::Warning, tr("Watch Broker"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("watchFailedBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Ends the watch, puts the values back and unlocks the window. Without a watch it returns at once,
// so it can be called before anything that needs the diagram free.
void CMainWindow::stopWatching()
{
    if (!m_watch)
        return;
    // The client first, so that no message comes after the values are put back.
    delete m_subscriber;
    m_subscriber = nullptr;
    CDiagramWatch *watch = m_watch;
    // Cleared before end(), so that slots called while the watch ends see that it is over. The
    // local pointer keeps it alive for the two calls below.
    m_watch = nullptr;
    watch->end();
    delete watch;
    // Takes the stale marks off the blocks on the canvas, as nothing would clear them once the
    // watch is gone.
    for (CBlock *block : m_document->diagram()->blocks()) {
        if (CBlockItem *item = m_scene->blockItem(block))
            item->setStaleInPorts({});
    }
    setEditable(true);
    statusBar()->showMessage(tr("Stopped watching %1").arg(m_watchSettings.url), 5000);
}

// Gives the banner's text while it is on show and an empty string otherwise. The label and the bar
// are made together, so the test of the label covers the bar too.
QString CMainWindow::watchBanner() const
{
    return m_watchLabel && m_watchBar->isVisible() ? m_watchLabel->text() : QString();
}

// Puts the banner together from parts: what is watched, the connection if it is not up, one part
// for each node and the number of stale inputs. For a node a that has run 120 ticks it may read
// "a: running, 120 ticks".
void CMainWindow::updateWatchBanner()
{
    if (!m_watch)
        return;
    QStringList parts;
    parts << tr("Watching %1 (%2), read-only").arg(m_watchSettings.url, m_watch->topicPrefix());
    if (!m_watchState.isEmpty())
        parts << m_watchState;
    const QHash<QString, CMqttNodeState> nodes = m_watch->nodeStates();
    QStringList names = nodes.keys();
    names.sort();
    for (const QString &node : qAsConst(names)) {
        const CMqttNodeState state = nodes.value(node);
        // An empty state means no word from the node so far. A negative count means that the node
        // gave none, and then the state stands alone.
        if (state.state.isEmpty())
            parts << tr("%1: not heard from").arg(node);
        else if (state.ticks >= 0)
            parts << tr("%1: %2, %3 ticks").arg(node, state.state).arg(state.ticks);
        else
            parts << tr("%1: %2").arg(node, state.state);
    }
    int stale = 0;
    for (CBlock *block : m_document->diagram()->blocks())
        stale += m_watch->staleInPorts(block).size();
    if (stale > 0)
        parts << tr("%n input(s) stale", nullptr, stale);
    m_watchLabel->setText(parts.join(QStringLiteral(" · ")));
    // The label cuts a long text at the right, so the tool tip has all the parts, one to a line.
    m_watchLabel->setToolTip(parts.join(QLatin1Char('\n')));
}

// Locks the window for a watch and unlocks it afterwards. It must not be called with false twice
// in a row: the second call would note the actions as disabled, and the unlocking would leave them
// so. watchBroker sees to that by ending an earlier watch first.
void CMainWindow::setEditable(bool editable)
{
    m_scene->setReadOnly(!editable);
    m_propertyModel->setReadOnly(!editable);
    m_palette->setEnabled(editable);
    // A code window open already would apply its text to the watched diagram.
    for (CScriptEditor *editor : findChildren<CScriptEditor *>())
        editor->setEnabled(editable);
    m_watchAction->setEnabled(editable);
    m_stopWatchingAction->setEnabled(!editable);
    if (!m_watchBar) {
        // Made when first needed, so that a window state saved while watching does not
        // bring the bar back without a watch.
        m_watchBar = new QToolBar(tr("Watching"), this);
        m_watchBar->setObjectName(QStringLiteral("watchBar"));
        m_watchBar->setMovable(false);
        m_watchBar->toggleViewAction()->setVisible(false);
        m_watchLabel = new CBannerLabel(m_watchBar);
        m_watchLabel->setObjectName(QStringLiteral("watchBanner"));
        m_watchLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_watchBar->addAction(m_stopWatchingAction);
        m_watchBar->addWidget(m_watchLabel);
        addToolBarBreak();
        addToolBar(Qt::TopToolBarArea, m_watchBar);
    }
    // Also reached when a watch fails to start, in which case the bar is made and stays hidden.
    m_watchBar->setVisible(!editable);
    if (editable) {
        // The connections have to go before the actions are enabled, or they would turn each one
        // off again at once.
        for (const QMetaObject::Connection &lock : qAsConst(m_locks))
            disconnect(lock);
        m_locks.clear();
        for (const auto &locked : qAsConst(m_lockedActions)) {
            // An action may have been deleted during the watch; its guarded pointer is null then.
            if (locked.first)
                locked.first->setEnabled(locked.second);
        }
        m_lockedActions.clear();
        // The stored states are those from before the watch. The selection may be another by now,
        // so the window's own actions are worked out anew.
        updateActions();
        return;
    }
    m_view->cancelNameEdit();
    // Every action of the Edit and Run menus, those of other features included, and the
    // file actions that would replace or write the watched diagram; copying and
    // selecting change nothing.
    QList<QAction *> actions;
    for (QMenu *menu : { m_editMenu, m_runMenu }) {
        // Goes down through the submenus, such as Align, one menu after the other. The entry that
        // opens a submenu is locked along with those inside it.
        QList<QMenu *> menus { menu };
        while (!menus.isEmpty()) {
            for (QAction *action : menus.takeFirst()->actions()) {
                if (action->menu())
                    menus.append(action->menu());
                actions.append(action);
            }
        }
    }
    for (const char *name : { "actionNew", "actionOpen", "actionSave", "actionSaveAs" }) {
        if (QAction *action = findChild<QAction *>(QLatin1String(name)))
            actions.append(action);
    }
    // Locks the whole list of recent files by the entry that opens it, since its actions are made
    // anew each time it is shown.
    actions.append(m_recentMenu->menuAction());
    const QAction *selectAll = findChild<QAction *>(QStringLiteral("actionSelectAll"));
    for (QAction *action : qAsConst(actions)) {
        if (action->isSeparator() || action == m_copyAction || action == selectAll)
            continue;
        // The state is noted before the action is disabled, so that unlocking gives back what was
        // there and does not enable an action that was off before.
        m_lockedActions.append(qMakePair(QPointer<QAction>(action), action->isEnabled()));
        action->setEnabled(false);
        // What enables it by its own rule meanwhile, as the selection changes, is undone.
        m_locks.append(connect(action, &QAction::changed, this, [action] {
            if (action->isEnabled())
                action->setEnabled(false);
        }));
    }
}
