// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "editorfixture.h"

#include "CScopeWidget.h"

#include <CProbeRecorder.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>
#include <QWheelEvent>

#include <cmath>

using namespace editortest; // NOLINT: the suite's own fixture

// Drives the editor window as a user would and checks that the scope widget, the probe recorder
// and the diagram agree. A test opens its own window, probes a port by menu or by path, steps the
// diagram, then reads the recorder's buffer and compares it with the block's port values, the
// scope's range, its exported text or its grabbed pixels. The later tests follow the probes
// through undo, saving and reopening, and show a recording from a file in place of live probes.
// The temporary directory and the sample path are shared; initTestCase, which Qt Test runs first,
// fills in the path, and the tests write under distinct file names there.
class tst_CScopeWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void probeFromThePortMenu_data();
    void probeFromThePortMenu();
    void pauseFreezesTheWindow();
    void dragScrollsAndWheelZooms();
    void resetEmpties();
    void exportsTheVisibleRange();
    void endedProbeIsNamed();
    void probesReopenWithTheFile();
    void scopeMenuRemovesAGoneProbe();
    void replayShowsTheRecording();
    void refusedRecordingKeepsTheScope_data();
    void refusedRecordingKeepsTheScope();

private:
    // Probes port of block (an out-port unless in) through the canvas' context menu, or
    // chooses another action of that menu.
    static bool probeByMenu(CMainWindow &window, CBlock *block, bool out = true, int port = 0,
        const char *action = "actionProbe");
    static void clickTool(CMainWindow &window, const char *action);
    static int pixelsOf(const QImage &image, const QColor &color);

    QTemporaryDir m_dir;
    QString m_sample;
};

void tst_CScopeWidget::initTestCase()
{
    isolateSettings();
    QVERIFY(m_dir.isValid());
    // probesReopenWithTheFile compares a saved file with this sample byte for byte, so the sample
    // must already have the form the editor writes.
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
}

// Sends a context menu event at the port, waits for the popup, finds the action by object name and
// clicks it. Returns false when no popup appears, when the menu lacks the action, or when the
// popup stays open; callers also use false to prove that an action is not offered.
bool tst_CScopeWidget::probeByMenu(
    CMainWindow &window, CBlock *block, bool out, int port, const char *action)
{
    QWidget *viewport = window.view()->viewport();
    const QPoint at = out ? outPort(window, block, port) : inPort(window, block, port);
    // The event carries the point twice: in viewport coordinates, to find the port, and in global
    // ones, as a real mouse event would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QMenu *menu = nullptr;
    // Polls while events are processed, since the popup need not be up by the time sendEvent
    // returns. The lambda leaves the menu it found in the outer variable.
    if (!QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu != nullptr;
            },
            patience))
        return false;
    auto *probe = menu->findChild<QAction *>(QLatin1String(action));
    if (!probe) {
        // A popup left open would still be the active one at the next call, which would then
        // search the wrong menu.
        menu->close();
        return false;
    }
    // The click goes to the middle of the entry's rectangle, which actionGeometry gives in the
    // menu's own coordinates, so the entry is chosen through the menu rather than triggered
    // directly.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(probe).center());
    // Waiting for the popup to go keeps the next call from taking this menu for its own.
    return QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, patience);
}

// Searches the window's tool buttons for one whose default action has this object name and clicks
// the button itself, so the test also covers the button being wired to the action.
void tst_CScopeWidget::clickTool(CMainWindow &window, const char *action)
{
    for (auto *button : window.findChildren<QToolButton *>()) {
        if (button->defaultAction()
            && button->defaultAction()->objectName() == QLatin1String(action)) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    // QFAIL records the failure with the action's name as message, but returns from this helper
    // alone; the calling test runs on to its next check.
    QFAIL(action);
}

// Counts the pixels of exactly this colour. Pixels blended with the background by smoothing do not
// match, so tests compare against a threshold and not an exact count.
int tst_CScopeWidget::pixelsOf(const QImage &image, const QColor &color)
{
    // RGB32 stores one 32-bit QRgb per pixel, which makes the cast of the scan line valid whatever
    // format the grab had.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        // The mask drops the top byte, so alpha plays no part; the comparison then adds 0 or 1.
        for (int x = 0; x < rgb.width(); ++x)
            count += (line[x] & 0xffffff) == (color.rgb() & 0xffffff);
    }
    return count;
}

// The rows cover both directions: a path names the block, its side and the port, as in
// gain1.out.out and display1.in.in.
void tst_CScopeWidget::probeFromThePortMenu_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<bool>("out");
    QTest::addColumn<QString>("path");
    QTest::addRow("out-port") << "gain1" << true << "gain1.out.out";
    QTest::addRow("in-port") << "display1" << false << "display1.in.in";
}

void tst_CScopeWidget::probeFromThePortMenu()
{
    QFETCH(QString, block);
    QFETCH(bool, out);
    QFETCH(QString, path);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    CBlock *probed = blockNamed(*window, block);
    QVERIFY(probed);
    QVERIFY(probeByMenu(*window, probed, out));
    CProbeRecorder *recorder = window->probeRecorder();
    QCOMPARE(recorder->probes().size(), 1);
    const int id = recorder->probes().first();
    QCOMPARE(recorder->path(id), path);
    QCOMPARE(window->scope()->labels(), QStringList { recorder->label(id) });

    // Before a tick only the legend shows the colour; the steps draw the curve.
    const QColor color = CPlotPainter::color(0);
    // The legend already holds pixels of the curve's colour, so this count is the baseline that
    // the drawn curve must exceed.
    const int legendOnly = pixelsOf(window->scope()->grab().toImage(), color);
    for (int i = 0; i < 3; ++i)
        action(*window, "actionStep")->trigger();
    QString last;
    qsizetype samples = 0;
    // The buffer is handed to a callback, so what the checks need is copied out into locals. The
    // return value tells whether the probe could be read.
    QVERIFY(recorder->read(id, [&](const CProbeBuffer &buffer) {
        samples = buffer.size();
        last = buffer.text(buffer.size() - 1);
    }));
    QCOMPARE(samples, qsizetype(3));
    // No tick has run since the third step, so the port still holds the value that the last sample
    // should have recorded.
    QCOMPARE(last, out ? probed->getOutPortValue(0) : probed->getInPortValue(0));
    // The scope is grabbed anew at each try until the curve has been painted; the margin of 20
    // pixels keeps a slight change in the legend from passing as a curve.
    QTRY_VERIFY_WITH_TIMEOUT(
        pixelsOf(window->scope()->grab().toImage(), color) > legendOnly + 20, patience);
}

void tst_CScopeWidget::pauseFreezesTheWindow()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(window->addProbe(QStringLiteral("gain1.out.out")));
    CScopeWidget *scope = window->scope();
    QSignalSpy paused(scope, &CScopeWidget::pausedChanged);
    for (int i = 0; i < 4; ++i)
        window->step();
    // Pausing after four ticks fixes the range and picture that the next six ticks must leave
    // alone.
    clickTool(*window, "actionScopePause");
    QCOMPARE(paused.count(), 1);
    QVERIFY(scope->isPaused());
    const double from = scope->from();
    const double to = scope->to();
    const QImage frozen = scope->grab().toImage();
    for (int i = 0; i < 6; ++i)
        window->step();
    qsizetype samples = 0;
    window->probeRecorder()->read(window->probeRecorder()->probes().first(),
        [&](const CProbeBuffer &buffer) { samples = buffer.size(); });
    // 4 ticks before the pause and 6 during it make 10: pausing holds the view, while the recorder
    // goes on taking samples.
    QCOMPARE(samples, qsizetype(10));
    QCOMPARE(scope->from(), from);
    QCOMPARE(scope->to(), to);
    QCOMPARE(scope->grab().toImage(), frozen);

    // Running on, the window follows the newest sample again.
    clickTool(*window, "actionScopePause");
    QVERIFY(!scope->isPaused());
    // The first tick is recorded at time 0, so the tenth sample lies at 9 periods.
    QCOMPARE(scope->to(), 9 * window->document()->diagram()->period());
    QVERIFY(scope->grab().toImage() != frozen);
}

void tst_CScopeWidget::dragScrollsAndWheelZooms()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(window->addProbe(QStringLiteral("gain1.out.out")));
    // A hundred ticks give samples at 0 to 99 periods, so the unzoomed window spans 99 periods.
    for (int i = 0; i < 100; ++i)
        window->step();
    CScopeWidget *scope = window->scope();
    const double period = window->document()->diagram()->period();
    QCOMPARE(scope->to(), 99 * period);

    const QPoint middle = scope->rect().center();
    // An angle delta of 120 is one notch of a common mouse wheel. The pixel delta stays empty, so
    // the zoom has to come from the angle.
    QWheelEvent wheel(middle, scope->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scope, &wheel);
    // Zooming also pauses the scope; otherwise it would go back to following the newest sample.
    QVERIFY(scope->isPaused());
    const double span = scope->to() - scope->from();
    // One notch keeps 0.8 of the span: 99 periods become 79.2. The tolerance, a tiny part of a
    // period, allows for rounding in the subtraction.
    QVERIFY2(std::abs(span - 0.8 * 99 * period) < 1e-9 * period, qPrintable(QString::number(span)));

    // A drag to the right brings older samples in, the span kept.
    const double from = scope->from();
    // Moving 40 pixels to the right must lower the start of the window, with the end moving by the
    // same amount.
    drag(scope, middle, middle + QPoint(40, 0));
    QVERIFY(scope->from() < from);
    QVERIFY(std::abs((scope->to() - scope->from()) - span) < 1e-9 * period);
}

void tst_CScopeWidget::resetEmpties()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(window->addProbe(QStringLiteral("gain1.out.out")));
    for (int i = 0; i < 5; ++i)
        window->step();
    clickTool(*window, "actionScopePause");
    // Reset is clicked while the scope is paused, so the next check shows that it ends the pause
    // as well as emptying the buffers.
    clickTool(*window, "actionScopeReset");
    QVERIFY(!window->scope()->isPaused());
    // Starting at -1 tells a callback that never ran from a buffer that is really empty.
    qsizetype samples = -1;
    window->probeRecorder()->read(window->probeRecorder()->probes().first(),
        [&](const CProbeBuffer &buffer) { samples = buffer.size(); });
    QCOMPARE(samples, qsizetype(0));
    // With no sample there is no newest time, and the scope reports NaN; code that uses to() has
    // to expect this.
    QVERIFY(std::isnan(window->scope()->to()));
    // An empty scope still exports its header, one column for the time and one for the probe that
    // stays.
    QCOMPARE(window->scope()->visibleCsv(), QByteArray("time,gain1.out.out\r\n"));
    // The probe records on after a reset.
    window->step();
    window->probeRecorder()->read(window->probeRecorder()->probes().first(),
        [&](const CProbeBuffer &buffer) { samples = buffer.size(); });
    QCOMPARE(samples, qsizetype(1));
}

void tst_CScopeWidget::exportsTheVisibleRange()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    const QStringList paths { "gain1.out.out", "gain2.out.out" };
    for (const QString &path : paths)
        QVERIFY(window->addProbe(path));
    CDiagram *diagram = window->document()->diagram();
    CBlock *gain1 = blockNamed(*window, QStringLiteral("gain1"));
    CBlock *gain2 = blockNamed(*window, QStringLiteral("gain2"));
    // The records the ticks from 3 to 6 make, read off the blocks themselves; a port never
    // given a value holds the text of one NUL, and its field is empty.
    const auto field = [](const QString &value) {
        // Values go through the recorder's own quoting, so the expected text follows the same CSV
        // rules as the export.
        return value == QString(QChar(0)) ? QByteArray() : CProbeRecorder::csvField(value).toUtf8();
    };
    QByteArray expected = "time," + paths.join(QLatin1Char(',')).toUtf8() + "\r\n";
    for (int i = 0; i < 10; ++i) {
        window->step();
        // tickCount already includes the step just made, hence the minus one: the first record has
        // time 0, the fourth 3 periods.
        const double time = double(diagram->tickCount() - 1) * diagram->period();
        // Both ends are included, so i = 3, 4, 5 and 6 give four expected records, matching the
        // window set below.
        if (i >= 3 && i <= 6) {
            expected += QByteArray::number(time, 'g', 15) + ',' + field(gain1->getOutPortValue(0))
                + ',' + field(gain2->getOutPortValue(0)) + "\r\n";
        }
    }
    window->scope()->setWindow(3 * diagram->period(), 6 * diagram->period());
    const QString csv = m_dir.filePath(QStringLiteral("visible.csv"));
    const QString png = m_dir.filePath(QStringLiteral("visible.png"));
    QString error;
    QVERIFY2(window->scope()->exportCsv(csv, &error), qPrintable(error));
    QCOMPARE(readFile(csv), expected);
    QVERIFY2(window->scope()->exportPng(png, &error), qPrintable(error));
    const QImage picture(png);
    // The picture has the widget's own size, so the pixel count that follows is made on the scope
    // as shown.
    QCOMPARE(picture.size(), window->scope()->size());
    QVERIFY(pixelsOf(picture, CPlotPainter::color(0)) > 0);

    // The parent directory does not exist, so the file cannot be created: the export must return
    // false and give a reason.
    QVERIFY(!window->scope()->exportCsv(m_dir.filePath(QStringLiteral("no/such/dir.csv")), &error));
    QVERIFY(!error.isEmpty());
}

void tst_CScopeWidget::endedProbeIsNamed()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(window->addProbe(QStringLiteral("gain1.out.out")));
    window->step();
    // The spy is set up before the block is deleted, so a probe that ends during the deletion is
    // counted as well as one that ends at the next step.
    QSignalSpy ended(window->probeRecorder(), &CProbeRecorder::probeEnded);
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    window->deleteSelection();
    window->step();
    QCOMPARE(ended.count(), 1);
    QVERIFY2(window->log()->toPlainText().contains(QStringLiteral("gain1.out.out")),
        qPrintable(window->log()->toPlainText()));
    QVERIFY(window->scope()->labels().first().contains(QStringLiteral("ended")));
}

// The probes and the span are edits of the diagram, kept in its file: the file reopens
// with its scope, and undoing them gives back the file as it was.
void tst_CScopeWidget::probesReopenWithTheFile()
{
    const QString fileName = m_dir.filePath(QStringLiteral("probed.json"));
    // Works on a copy because the test saves over its file, and the other tests need the shared
    // sample unchanged. QFile::copy does not overwrite, so the name must be new in the directory.
    QVERIFY(QFile::copy(m_sample, fileName));
    const QByteArray original = readFile(fileName);
    const QStringList paths { QStringLiteral("gain1.out.out"), QStringLiteral("display1.in.in"),
        QStringLiteral("source1.out.out") };
    {
        // The window lives in this inner block, so it is destroyed before the file is opened again
        // and nothing can carry over in memory.
        auto window = openWindow(fileName);
        QVERIFY(window);
        QUndoStack *history = window->document()->undoStack();
        QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("gain1"))));
        QVERIFY(window->document()->isModified());
        QCOMPARE(history->undoText(), QStringLiteral("Probe gain1.out.out"));
        // A probe that records is offered for removal, not again.
        QVERIFY(!probeByMenu(*window, blockNamed(*window, QStringLiteral("gain1"))));
        QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("display1")), false));
        QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("source1"))));
        // Three probes make three edits; the refused second probe of gain1 added none.
        QCOMPARE(history->count(), 3);
        auto *span = window->findChild<QComboBox *>(QStringLiteral("scopeSpan"));
        QVERIFY(span);
        const int tenSeconds = span->findData(10.0);
        // findData gives -1 for a missing entry, and index 0 is the span of 0, so the index must
        // be above 0 for the choice to change anything.
        QVERIFY(tenSeconds > 0);
        span->setCurrentIndex(tenSeconds);
        // QComboBox emits activated on a user's choice and not on setCurrentIndex, so the test
        // emits it to have the span applied.
        Q_EMIT span->activated(tenSeconds);
        QCOMPARE(window->scope()->span(), 10.0);
        QCOMPARE(history->count(), 4);

        // Out of the middle and back by undo: the order is the one probed.
        CProbeRecorder *recorder = window->probeRecorder();
        const auto probedPaths = [recorder] {
            QStringList probed;
            for (int id : recorder->probes())
                probed.append(recorder->path(id));
            return probed;
        };
        // Removes display1.in.in, the middle one of three, so that undo has to restore its
        // position too; appending it at the end would fail the comparison below.
        QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("display1")), false, 0,
            "actionRemoveProbe"));
        QCOMPARE(probedPaths(), (QStringList { paths.at(0), paths.at(2) }));
        QCOMPARE(window->scope()->labels().size(), 2);
        history->undo();
        QCOMPARE(probedPaths(), paths);
        QVERIFY(window->saveFile(fileName));
        QVERIFY(!window->document()->isModified());
        QVERIFY(readFile(fileName).contains("\"scope\": {"));
    }

    auto reopened = openWindow(fileName);
    QVERIFY(reopened);
    CProbeRecorder *recorder = reopened->probeRecorder();
    QCOMPARE(recorder->probes().size(), 3);
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(recorder->path(recorder->probes().at(i)), paths.at(i));
        QVERIFY(recorder->isActive(recorder->probes().at(i)));
    }
    QCOMPARE(reopened->scope()->labels().size(), 3);
    QCOMPARE(reopened->scope()->span(), 10.0);
    QCOMPARE(
        reopened->findChild<QComboBox *>(QStringLiteral("scopeSpan"))->currentData().toDouble(),
        10.0);
    // Restoring the probes and the span on loading must not count as an edit, or a file just
    // opened would ask to be saved.
    QVERIFY(!reopened->document()->isModified());
    action(*reopened, "actionStep")->trigger();
    qsizetype samples = 0;
    QVERIFY(recorder->read(
        recorder->probes().first(), [&](const CProbeBuffer &buffer) { samples = buffer.size(); }));
    // A restored probe starts with an empty buffer and records from the first step: samples are
    // not kept in the file.
    QCOMPARE(samples, qsizetype(1));

    QUndoStack *history = reopened->document()->undoStack();
    history->undo();

    // Without its probes and span the file has the bytes it had before its scope.
    for (const QString &path : paths)
        reopened->removeProbe(path);
    auto *span = reopened->findChild<QComboBox *>(QStringLiteral("scopeSpan"));
    // The first entry stands for a span of 0, the value a diagram without a chosen span has.
    span->setCurrentIndex(0);
    Q_EMIT span->activated(0);
    QVERIFY(recorder->probes().isEmpty());
    QCOMPARE(reopened->scope()->span(), 0.0);
    // The first undo brings the span back to 10, the second the probe removed last,
    // source1.out.out, so one probe is expected.
    history->undo();
    history->undo();
    QCOMPARE(recorder->probes().size(), 1);
    QCOMPARE(reopened->scope()->span(), 10.0);
    // Both edits must be made again before saving, or the file would still hold a probe and a
    // span.
    history->redo();
    history->redo();
    QVERIFY(reopened->saveFile(fileName));
    QCOMPARE(readFile(fileName), original);
}

// A probe whose block was deleted has no port menu; the scope's own menu takes it out of
// the diagram, as an edit that undo takes back.
void tst_CScopeWidget::scopeMenuRemovesAGoneProbe()
{
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("gain1"))));
    QVERIFY(probeByMenu(*window, blockNamed(*window, QStringLiteral("display1")), false));
    window->scene()->selectBlocks({ blockNamed(*window, QStringLiteral("gain1")) });
    window->deleteSelection();
    CProbeRecorder *recorder = window->probeRecorder();
    // A removed block may come back within the change; the probe ends once it is over.
    QTRY_VERIFY(!recorder->isActive(recorder->probes().first()));

    // The menu has the window as parent but is owned here as well. It is declared after the window
    // and so destroyed first, which takes it off the parent's list before the parent deletes its
    // children.
    std::unique_ptr<QMenu> menu(window->createScopeMenu(window.get()));
    QStringList offered;
    QAction *gone = nullptr;
    for (QAction *action : menu->actions()) {
        // The removal entries share one object name; the path in their data tells them apart.
        if (action->objectName() != QLatin1String("actionRemoveProbe"))
            continue;
        offered.append(action->data().toString());
        if (action->data().toString() == QLatin1String("gain1.out.out"))
            gone = action;
    }
    QCOMPARE(offered,
        (QStringList { QStringLiteral("gain1.out.out"), QStringLiteral("display1.in.in") }));
    QVERIFY(gone);
    gone->trigger();
    QCOMPARE(recorder->probes().size(), 1);
    QCOMPARE(recorder->path(recorder->probes().first()), QStringLiteral("display1.in.in"));
    // Reads the list kept in the diagram as well as the recorder's, since it is the diagram's list
    // that gets saved.
    QCOMPARE(CDiagramFile::scope(*window->document()->diagram()).probes,
        QStringList { QStringLiteral("display1.in.in") });
    QUndoStack *history = window->document()->undoStack();
    QCOMPARE(history->undoText(), QStringLiteral("Remove Probe gain1.out.out"));
    history->undo();
    // The restored path stands first again, though its block is still deleted: undo takes back the
    // removal of the probe and not that of the block.
    QCOMPARE(CDiagramFile::scope(*window->document()->diagram()).probes,
        (QStringList { QStringLiteral("gain1.out.out"), QStringLiteral("display1.in.in") }));

    // With no probe, the menu says how to make one.
    window->removeProbe(QStringLiteral("gain1.out.out"));
    window->removeProbe(QStringLiteral("display1.in.in"));
    // The first menu was built for the earlier probes, so a new one is made; reset deletes the old
    // one.
    menu.reset(window->createScopeMenu(window.get()));
    QCOMPARE(menu->actions().size(), 1);
    QVERIFY(!menu->actions().first()->isEnabled());
}

void tst_CScopeWidget::replayShowsTheRecording()
{
    auto window = openWindow();
    QVERIFY(window);
    // As blockhost writes it: a path that needs quotes, a text with a comma, a quote and a
    // line break, a boolean lane, and gaps.
    const QByteArray recording = "time,\"a,b.out.y\",lamp.out.on\r\n"
                                 "0,1.5,true\r\n"
                                 "0.1,\"say \"\"hi\"\",\r\nthere\",false\r\n"
                                 "0.2,,true\r\n"
                                 "0.3,-2,\r\n";
    const QString fileName = m_dir.filePath(QStringLiteral("replay.csv"));
    QVERIFY(writeFile(fileName, recording));
    QString error;
    QVERIFY2(window->openRecording(fileName, &error), qPrintable(error));
    CScopeWidget *scope = window->scope();
    QVERIFY(scope->isReplay());
    // The label drops the side from the path: a,b.out.y becomes "a,b y", and the comma inside the
    // quoted header stays part of the name.
    QCOMPARE(scope->labels(), QStringList({ "a,b y", "lamp on" }));
    QCOMPARE(scope->from(), 0.0);
    // The range runs from the first record to the last, although the last lacks a lamp value.
    QCOMPARE(scope->to(), 0.3);
    // Exporting gives back the same bytes, so quotes, the line break inside a field and the empty
    // fields must all survive reading and writing.
    QCOMPARE(scope->visibleCsv(), recording);
    QVERIFY(pixelsOf(scope->grab().toImage(), CPlotPainter::color(1)) > 20);

    // A probe of the diagram shows the diagram's probes again.
    QVERIFY(window->openFile(m_sample));
    QVERIFY(!scope->isReplay());
}

// Each row pairs a malformed file with a word the error must contain, so a refusal for the wrong
// reason fails too. In "short record" the header has three columns and the record two; records are
// counted from 1 after the header.
void tst_CScopeWidget::refusedRecordingKeepsTheScope_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");
    QTest::addRow("no header") << QByteArray("0,1\r\n") << "time";
    QTest::addRow("quote left open") << QByteArray("time,x.out.y\r\n0,\"1\r\n") << "quote";
    QTest::addRow("short record") << QByteArray("time,x.out.y,z.out.y\r\n0,1\r\n") << "record 1";
    QTest::addRow("time no number") << QByteArray("time,x.out.y\r\nsoon,1\r\n") << "soon";
    QTest::addRow("empty file") << QByteArray() << "time";
}

void tst_CScopeWidget::refusedRecordingKeepsTheScope()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    auto window = openWindow(m_sample);
    QVERIFY(window);
    QVERIFY(window->addProbe(QStringLiteral("gain1.out.out")));
    // One step gives the live probe a single sample at time 0, something a refused file could
    // disturb.
    window->step();
    const QStringList labels = window->scope()->labels();
    const QString fileName = m_dir.filePath(QStringLiteral("refused.csv"));
    QVERIFY(writeFile(fileName, contents));
    QString error;
    QVERIFY(!window->openRecording(fileName, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!window->scope()->isReplay());
    QCOMPARE(window->scope()->labels(), labels);
    // The end of the range is still the live sample's time 0; a scope that had been emptied would
    // give NaN.
    QCOMPARE(window->scope()->to(), 0.0);
}

// With Qt Widgets in use, this main creates a QApplication, which the windows and menus need. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(tst_CScopeWidget)
#include "tst_cscopewidget.moc"
