// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef EDITORFIXTURE_H
#define EDITORFIXTURE_H

// What the editor's suites share: the example plug-ins, the sample diagram saved once by
// this host (so that its bytes are the ones save writes), a window on it, and where on
// the screen a block and its ports are.

#include "CBlockItem.h"
#include "CDiagramScene.h"
#include "CDiagramView.h"
#include "CEditorDocument.h"
#include "CMainWindow.h"

#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QAction>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace editortest {

// How long a suite waits for what the event loop is to bring: a window shown, focus
// moved, a run's ticks. A wait ends as soon as its condition holds, so a loaded machine,
// valgrind or a sanitizer only make it take longer, and a real fault still fails.
const int patience = 60000;

inline CBlockRegistry &registry()
{
    static CBlockRegistry registry;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    }
    return registry;
}

// The standard block library, for the suites that run its blocks and examples.
inline CBlockRegistry &libraryRegistry()
{
    static CBlockRegistry registry;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        registry.load({ QStringLiteral(BLOCKMODEL_LIBRARY_DIR) });
    }
    return registry;
}

inline QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The sample diagram as this host writes it, in dir; empty when it cannot be made.
inline QString canonicalSample(const QTemporaryDir &dir)
{
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::load(
            QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM), diagram, registry(), &error)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    const QString fileName = dir.filePath(QStringLiteral("sample.json"));
    return CDiagramFile::save(diagram, fileName, &error) ? fileName : QString();
}

inline CBlock *blockNamed(CMainWindow &window, const QString &instanceName)
{
    for (CBlock *block : window.document()->diagram()->blocks()) {
        if (block->getInstanceName() == instanceName)
            return block;
    }
    return nullptr;
}

// A point of block, in the block's own coordinates, as a point of the canvas' viewport.
inline QPoint viewPoint(CMainWindow &window, CBlock *block, const QPointF &local)
{
    CBlockItem *item = window.scene()->blockItem(block);
    return window.view()->mapFromScene(item->mapToScene(local));
}

inline QPoint centerOf(CMainWindow &window, CBlock *block)
{
    // Below the title, between the ports: a press there moves the block.
    const QRectF box = CBlockPainter::boxRect(block);
    return viewPoint(window, block, QPointF(box.center().x(), 30));
}

inline QPoint outPort(CMainWindow &window, CBlock *block, int index = 0)
{
    return viewPoint(window, block, CBlockPainter::outPortAnchor(block, index));
}

inline QPoint inPort(CMainWindow &window, CBlock *block, int index = 0)
{
    return viewPoint(window, block, CBlockPainter::inPortAnchor(block, index));
}

inline QAction *action(CMainWindow &window, const char *name)
{
    return window.findChild<QAction *>(QLatin1String(name));
}

// A press, moves with the button held, and a release, as a person drags.
inline void drag(QWidget *widget, const QPoint &from, const QPoint &to,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mousePress(widget, Qt::LeftButton, modifiers, from);
    const int steps = 6;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton,
            Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, modifiers, to);
}

// A shown window of the editor on fileName (none for an empty name).
inline std::unique_ptr<CMainWindow> openWindow(
    const QString &fileName = QString(), CBlockRegistry &plugins = registry())
{
    auto window = std::make_unique<CMainWindow>(plugins);
    if (!fileName.isEmpty()) {
        QString error;
        if (!window->openFile(fileName, &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), patience))
        return nullptr;
    window->activateWindow();
    // Window shortcuts reach only the active window.
    if (!QTest::qWaitForWindowActive(window.get(), patience))
        return nullptr;
    window->fitToView();
    window->view()->setFocus();
    return window;
}

inline void undoEverything(CMainWindow &window)
{
    QUndoStack *stack = window.document()->undoStack();
    while (stack->canUndo())
        QTest::keySequence(window.view(), QKeySequence::Undo);
}

// Keeps recent files and other settings of the suites out of the person's own, and out
// of each other's: test mode alone puts every suite's settings in one folder,
// ~/.qttest/config, where a Qt 5 and a Qt 6 build running the same suite at once, or two
// build trees, change each other's recent files.
inline void isolateSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

} // namespace editortest

#endif // EDITORFIXTURE_H
