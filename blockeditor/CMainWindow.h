// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMAINWINDOW_H
#define CMAINWINDOW_H

#include "CBrokerSubscriber.h"
#include "CRunPacer.h"

#include <QHash>
#include <QMainWindow>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>

class CBlock;
class CBlockRegistry;
class CCompositeBlock;
class CBreadcrumbBar;
class CCompositeNavigator;
class CDiagramWatch;
class CDiagramScene;
class CDiagramView;
class CEditorDocument;
class CPaletteWidget;
class CProbeRecorder;
class CPropertyModel;
class CScopeWidget;
class QAction;
class QComboBox;
class QDockWidget;
class QJsonObject;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;
class QTimer;
class QToolBar;

// The editor's window: the canvas in the middle, the palette on the left, the property
// panel on the right, the log and the undo history below, and the file, edit, view and
// run actions with the standard shortcuts.
class CMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The registry loads its folders again when a composite type is saved into one.
    explicit CMainWindow(CBlockRegistry &registry, QWidget *parent = nullptr);
    ~CMainWindow() override;

    CEditorDocument *document() const { return m_document; }
    CDiagramScene *scene() const { return m_scene; }
    CDiagramView *view() const { return m_view; }
    CPaletteWidget *palette() const { return m_palette; }
    CPropertyModel *propertyModel() const { return m_propertyModel; }
    QTableView *propertyView() const { return m_propertyView; }
    QPlainTextEdit *log() const { return m_log; }
    CScopeWidget *scope() const { return m_scope; }
    // Which level the canvas shows, and its path above the canvas.
    CCompositeNavigator *navigator() const { return m_navigator; }
    CBreadcrumbBar *breadcrumb() const { return m_breadcrumb; }
    // The probes of the open diagram, which the scope shows; one for each diagram.
    CProbeRecorder *probeRecorder() const { return m_recorder; }
    QStringList recentFiles() const;

    // Opens fileName without asking about unsaved changes; false with error if refused.
    bool openFile(const QString &fileName, QString *error = nullptr);
    bool saveFile(const QString &fileName, QString *error = nullptr);
    // Asks whether to save unsaved changes; false when the person cancels.
    bool maybeSave();
    // Asks what to do about the open file, which another program wrote while this
    // diagram has unsaved changes: reload it, keep the diagram, or save it elsewhere.
    void askAboutFileChange();
    // Saves the diagram next to its file under a name no file has, "name (mine).json".
    bool saveBeside();
    void fitToView();
    // Places a block of type at position, or in the middle of the view for a null one.
    CBlock *placeBlock(
        const QString &type, const QPointF &position = QPointF(), bool atCenter = true);
    // Shows the inside of block, a composite of the level shown; false for another block.
    bool openInside(CBlock *block);
    // The context menu of block: its own window, rename, and the edit actions.
    QMenu *createBlockMenu(CBlock *block, QWidget *parent);
    // The block's menu with Probe first, for the port of block named port.
    QMenu *createPortMenu(CBlock *block, bool out, const QString &port, QWidget *parent);
    // Adds a probe on the port that path names to the scope, as an edit of the diagram, or
    // starts an ended one again; 0, said in the log, if refused.
    int addProbe(const QString &path);
    // Takes the probe on path out of the scope, as an edit of the diagram.
    void removeProbe(const QString &path);
    // The scope's menu: Remove Probe for each probe, also those whose port has gone.
    QMenu *createScopeMenu(QWidget *parent);
    // Shows a recording as blockhost writes it in the scope; false with error if refused.
    bool openRecording(const QString &fileName, QString *error = nullptr);
    bool isRunning() const;
    // Writes the type of instance as a composite type file of its own, "TYPE.json" in
    // folder, which the registry then offers; false, with error, when the name is taken
    // there or by the registry, or the file cannot be written.
    bool saveCompositeType(CCompositeBlock *instance, const QString &folder, const QString &type,
        const QString &category, QString *error = nullptr);
    // The first folder of the registry's search path that this program may write in;
    // empty when there is none.
    QString writableTypeFolder() const;
    // Shows the values that the nodes running the open diagram publish on a broker, with
    // the diagram read-only, until stopWatching(); false with error if the settings are
    // refused. A connection that fails later ends the watch, said in a message box.
    bool watchBroker(const CBrokerSettings &settings, QString *error = nullptr);
    bool isWatching() const { return m_watch != nullptr; }
    CDiagramWatch *diagramWatch() const { return m_watch; }
    // What the banner over the canvas says while watching.
    QString watchBanner() const;

public Q_SLOTS:
    void newDiagram();
    void open();
    void openRecordingDialog();
    bool save();
    bool saveAs();
    void cut();
    void copy();
    void paste();
    // Pastes the clipboard's blocks with their top left corner at position.
    void pasteAt(const QPointF &position);
    void duplicate();
    void deleteSelection();
    void selectAll();
    void rename();
    // Asks for the new type's name and groups the selected blocks into an instance of it.
    void group();
    // Puts the contents of the selected instance back in its place.
    void ungroup();
    // Asks for a folder and a name and saves the selected instance's type there.
    void saveCompositeTypeAs();
    // Makes the selected instance one of a copy of its type, which no longer follows it.
    void makeLocal();
    void run();
    void step();
    void stop();
    void about();
    void watchBrokerDialog();
    void stopWatching();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createDocks();
    void readSettings();
    void writeSettings() const;
    void updateTitle();
    void updateActions();
    void updateRecentMenu();
    void addRecentFile(const QString &fileName);
    // Keeps the view of the open file, unless it is the fitted one, for Open Recent.
    void rememberView() const;
    void openRecent(const QString &fileName);
    void showSelection();
    void logLine(const QString &text);
    void pasteFragment(const QJsonObject &fragment, const QPointF &offset, const QString &text);
    // The clipboard's fragment; empty when it holds none.
    QJsonObject clipboardFragment() const;
    // The offset nearest wanted at which the rectangles overlap no block of the diagram.
    QPointF freeOffset(const QList<QRectF> &rects, const QPointF &wanted) const;
    QList<QRectF> fragmentRects(const QJsonObject &fragment) const;
    void align(Qt::Alignment alignment);
    // Tells why fileName could not be saved; where its folder is the cause, offers Save As.
    bool refusedSave(const QString &title, const QString &fileName, const QString &error);
    QMenu *createCanvasMenu(const QPointF &scenePos, QWidget *parent);
    QDockWidget *createScope();
    // A recorder of probes for the document's diagram now, in place of the last one.
    void watchDiagram();
    void createCompositeActions(QMenu *editMenu);
    // The one selected block when it is an instance of a composite type, else null.
    CCompositeBlock *selectedInstance() const;
    // Shows the open diagram's composite types in the palette.
    void showDiagramTypes();
    void refuse(const QString &text);
    // The document of the level shown, whose commands the edits are.
    CEditorDocument *shownDocument() const;
    // The canvas, the panels and the path follow the level shown.
    void showLevel();
    void updateBreadcrumb();
    // Brings the recorder's probes, in their order, and the scope's span to those the
    // diagram keeps.
    void followScope();
    // The recorder's probe on path; 0 when there is none.
    int probeOf(const QString &path) const;
    // Whether the diagram is watched, so that no edit may change it; says so if it is.
    bool refuseEdit();
    // Refuses or allows every edit, for watching a broker.
    void setEditable(bool editable);
    void updateWatchBanner();
    void watchFailed(const QString &message);

    CBlockRegistry &m_registry;
    CEditorDocument *m_document;
    CDiagramScene *m_scene;
    CDiagramView *m_view;
    CPaletteWidget *m_palette;
    CPropertyModel *m_propertyModel;
    QTableView *m_propertyView;
    QPlainTextEdit *m_log;
    CScopeWidget *m_scope;
    CProbeRecorder *m_recorder = nullptr;
    // The zoom and centre of each level left, by its path; a level never seen is fitted.
    struct LevelView {
        bool fitted;
        qreal zoom;
        QPointF centre;
    };
    QHash<QString, LevelView> m_levelViews;
    QComboBox *m_spanBox = nullptr;
    // The diagram's probes that name no port of it: kept in the file, left out of the scope
    // until probed again.
    QSet<QString> m_unprobed;
    QTimer *m_runTimer;
    CCompositeNavigator *m_navigator;
    CBreadcrumbBar *m_breadcrumb;
    CRunPacer m_runPacer;
    QMenu *m_recentMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    int m_pasteCount = 0;
    int m_tickCount = 0;
    int m_lastUndoIndex = 0;

    QAction *m_saveAction = nullptr;
    QAction *m_cutAction = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_duplicateAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_renameAction = nullptr;
    QAction *m_runAction = nullptr;
    QAction *m_stepAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_snapAction = nullptr;
    QAction *m_goUpAction = nullptr;
    QList<QAction *> m_alignActions;
    QAction *m_groupAction = nullptr;
    QAction *m_ungroupAction = nullptr;
    QAction *m_saveTypeAction = nullptr;
    QAction *m_makeLocalAction = nullptr;

    QMenu *m_editMenu = nullptr;
    QMenu *m_runMenu = nullptr;
    QAction *m_watchAction = nullptr;
    QAction *m_stopWatchingAction = nullptr;
    CBrokerSubscriber *m_subscriber = nullptr;
    CDiagramWatch *m_watch = nullptr;
    CBrokerSettings m_watchSettings;
    QString m_watchState;
    QToolBar *m_watchBar = nullptr;
    QLabel *m_watchLabel = nullptr;
    // The actions that watching disabled, and whether each was enabled before.
    QList<QPair<QPointer<QAction>, bool>> m_lockedActions;
    QList<QMetaObject::Connection> m_locks;
};

#endif // CMAINWINDOW_H
