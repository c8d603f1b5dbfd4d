// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The editor on a diagram of 1,000 blocks, each figure beside its floor:
// - opening it in the window (building the canvas, then with drawing it), beside loading
//   the same file headless;
// - drawing the canvas, beside painting the same blocks and links with CBlockPainter
//   straight into an image of the canvas' size;
// - a frame of panning and of zooming, beside the same floor, with the ratio to the
//   16.7 ms that a frame may take at 60 Hz as well.
// And on a diagram of 10,000 blocks, where a run has to stay responsive:
// - a Step in the window, repaint included, with no value changed and with every value
//   changed, beside a headless tick of the same diagram and against a frame of 16.7 ms;
// - Run, as ticks per second while the window keeps repainting, beside the headless
//   rate and the rate of the diagram's period that Run paces itself to, and against its
//   stated floor of 60 ticks a second (one a frame at the least);
// - undoing a run of N ticks, repaint included, beside writing back every port value the
//   run changed, and against a frame.
// And on 100 instances of one composite type, with the inside of one shown:
// - an edit inside (a block moved), which changes the type and makes every instance
//   follow, repaint included, and its undo, beside the kit's redefinition of the type in
//   a headless copy of the diagram, against the second that an edit may take.
// Both sides of a pair run in the same iteration, one after the other, so that they
// share the machine's state; the table's time is the editor's, "floor_ms" the floor's.
#include "CBlockItem.h"
#include "CCompositeNavigator.h"
#include "CDiagramScene.h"
#include "CDiagramView.h"
#include "CEditCommands.h"
#include "CEditorDocument.h"
#include "CMainWindow.h"
#include "CScopeWidget.h"

#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CPlotPainter.h>
#include <CProbeRecorder.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
const int blockCount = 1000;
const int bigBlockCount = 10000;
const double frameBudget = 1.0 / 60;
// Run keeps a person's view alive: at the least one tick a frame.
const double runFloor = 60;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct Fixture {
    QTemporaryDir dir;
    CBlockRegistry registry;
    QString fileName;
    std::unique_ptr<CMainWindow> window;

    CDiagram headless;

    explicit Fixture(int blocks)
    {
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        // Chains of a constant, two gains and a display, in a grid.
        CDiagram diagram;
        const char *types[] = { "Constant", "Gain", "Gain", "Display" };
        for (int chain = 0; chain < blocks / 4; ++chain) {
            CBlock *previous = nullptr;
            for (int i = 0; i < 4; ++i) {
                const QPointF at((chain % 10 * 4 + i) * 260.0, chain / 10 * 120.0);
                CBlock *block = diagram.placeBlock(registry, QLatin1String(types[i]), at);
                if (previous)
                    diagram.link({ previous->getUuid(), QStringLiteral("out"), block->getUuid(),
                        QStringLiteral("in") });
                previous = block;
            }
        }
        diagram.tick();
        fileName = dir.filePath(QStringLiteral("diagram.json"));
        QString error;
        if (!CDiagramFile::save(diagram, fileName, &error)
            || !CDiagramFile::load(fileName, headless, registry, &error))
            qFatal("%s", qPrintable(error));
        window = std::make_unique<CMainWindow>(registry);
        window->show();
        QApplication::processEvents();
        if (!window->openFile(fileName, &error))
            qFatal("%s", qPrintable(error));
        QApplication::processEvents();
    }

    CDiagramView *view() const { return window->view(); }
};

std::unique_ptr<Fixture> small;
std::unique_ptr<Fixture> big;

Fixture &fixture()
{
    if (!small)
        small = std::make_unique<Fixture>(blockCount);
    return *small;
}

Fixture &bigFixture()
{
    if (!big) {
        big = std::make_unique<Fixture>(bigBlockCount);
        big->view()->fitDiagram();
        QApplication::processEvents();
    }
    return *big;
}

// Gives every constant of diagram a new value, so that the next tick changes every
// value downstream of it.
void changeSources(const CDiagram &diagram, int turn)
{
    const QString value = QString::number(turn % 2 ? 2.5 : 3.5);
    for (CBlock *block : diagram.blocks()) {
        if (diagram.blockType(block) == QLatin1String("Constant"))
            block->setProperty("value", value);
    }
}

// Counts the canvas' paints, to show that a run repaints once a frame at the most.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Lets the window draw what changed, as the event loop does before the next input: the
// scene gathers its changed items in one turn, the canvas paints them in the next.
void repaint()
{
    QApplication::processEvents();
    QApplication::processEvents();
}

// What the canvas shows, painted straight with the block painter: the blocks and links
// that meet the visible part of the scene, under the view's transform.
void paintFloor(QImage &image, CDiagramView *view, const CDiagram &diagram)
{
    image.fill(QColor(0xF7, 0xF7, 0xF4));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF visible = view->mapToScene(view->viewport()->rect()).boundingRect();
    painter.setTransform(view->viewportTransform());
    auto position = [](CBlock *block) {
        return QPointF(
            block->property("__position_x").toDouble(), block->property("__position_y").toDouble());
    };
    for (const CLink &link : diagram.links()) {
        CBlock *from = diagram.block(link.from);
        CBlock *to = diagram.block(link.to);
        const QPointF a
            = position(from) + CBlockPainter::outPortAnchor(from, from->getOutPortIndex(link.out));
        const QPointF b
            = position(to) + CBlockPainter::inPortAnchor(to, to->getInPortIndex(link.in));
        if (CBlockPainter::linkPath(a, b).boundingRect().intersects(visible))
            CBlockPainter::paintLink(&painter, a, b, false);
    }
    for (CBlock *block : diagram.blocks()) {
        CBlockPainter::Options options;
        options.type = diagram.blockType(block);
        options.check = block->selfCheck();
        const QRectF bounds
            = CBlockPainter::boundingRect(block, options).translated(position(block));
        if (!bounds.intersects(visible))
            continue;
        painter.save();
        painter.translate(position(block));
        CBlockPainter::paint(&painter, block, options);
        painter.restore();
    }
}

void drawCanvas(QImage &image, CDiagramView *view)
{
    view->viewport()->render(&image);
}

void report(benchmark::State &state, double lib, double floor, bool frame)
{
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["ratio"] = lib / floor;
    if (frame)
        state.counters["of_60Hz"] = lib / n / frameBudget;
}

void BM_OpenAndDraw(benchmark::State &state)
{
    const bool draw = state.range(0) != 0;
    Fixture &f = fixture();
    QImage image(f.view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    double lib = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            CDiagram headless;
            QString error;
            CDiagramFile::load(f.fileName, headless, f.registry, &error);
        }
        const auto t1 = Clock::now();
        f.window->openFile(f.fileName);
        if (draw)
            drawCanvas(image, f.view());
        const auto t2 = Clock::now();
        floor += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t1, t2));
    }
    report(state, lib, floor, false);
}

// The canvas at the zoom of the argument (in percent; 0 fits the whole diagram).
void setZoom(CDiagramView *view, int percent)
{
    view->fitDiagram();
    if (percent > 0) {
        view->zoomBy(percent / 100.0 / view->zoom());
        view->centerOn(view->diagramScene()->diagramRect().center());
    }
}

void BM_Draw(benchmark::State &state)
{
    Fixture &f = fixture();
    setZoom(f.view(), int(state.range(0)));
    QImage image(f.view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage floorImage = image;
    double lib = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        paintFloor(floorImage, f.view(), *f.window->document()->diagram());
        const auto t1 = Clock::now();
        drawCanvas(image, f.view());
        const auto t2 = Clock::now();
        floor += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t1, t2));
    }
    report(state, lib, floor, true);
}

// One frame: the view moves, then draws what it shows now.
template <typename Move> void frames(benchmark::State &state, Move move)
{
    Fixture &f = fixture();
    setZoom(f.view(), int(state.range(0)));
    QImage image(f.view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage floorImage = image;
    double lib = 0, floor = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        move(f.view(), turn++);
        drawCanvas(image, f.view());
        const auto t1 = Clock::now();
        paintFloor(floorImage, f.view(), *f.window->document()->diagram());
        const auto t2 = Clock::now();
        lib += seconds(t0, t1);
        floor += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, lib, floor, true);
}

void BM_PanFrame(benchmark::State &state)
{
    // Back and forth, 40 pixels a frame, as a drag with the middle button does.
    frames(state, [](CDiagramView *view, int turn) {
        QScrollBar *bar = view->horizontalScrollBar();
        bar->setValue(bar->value() + (turn / 20 % 2 ? -40 : 40));
    });
}

void BM_ZoomFrame(benchmark::State &state)
{
    // In and out by the wheel's step around the same point.
    frames(
        state, [](CDiagramView *view, int turn) { view->zoomBy(turn / 4 % 2 ? 1 / 1.25 : 1.25); });
}

// A Step in the window at the zoom of the second argument; a first argument of 1 changes
// every source's value before each.
void BM_Step(benchmark::State &state)
{
    const bool changing = state.range(0) != 0;
    Fixture &f = bigFixture();
    setZoom(f.view(), int(state.range(1)));
    repaint();
    CDiagram *diagram = f.window->document()->diagram();
    QAction *step = f.window->findChild<QAction *>(QStringLiteral("actionStep"));
    double lib = 0, floor = 0;
    int turn = 0;
    for (auto _ : state) {
        if (changing) {
            changeSources(*diagram, turn);
            changeSources(f.headless, turn);
        }
        ++turn;
        const auto t0 = Clock::now();
        f.headless.tick();
        const auto t1 = Clock::now();
        step->trigger();
        repaint();
        const auto t2 = Clock::now();
        floor += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t1, t2));
    }
    report(state, lib, floor, true);
    f.window->document()->undoStack()->clear();
}

// A second of Run at the zoom of the argument, with every value changing; the time is a
// tick's.
void BM_Run(benchmark::State &state)
{
    Fixture &f = bigFixture();
    setZoom(f.view(), int(state.range(0)));
    repaint();
    CDiagram *diagram = f.window->document()->diagram();
    double lib = 0, floor = 0;
    int turn = 0;
    PaintCounter paints;
    f.view()->viewport()->installEventFilter(&paints);
    double frames = 0;
    for (auto _ : state) {
        changeSources(*diagram, turn);
        changeSources(f.headless, turn++);
        const auto t0 = Clock::now();
        f.headless.tick();
        const auto t1 = Clock::now();
        const qint64 from = diagram->tickCount();
        paints.paints = 0;
        QElapsedTimer running;
        f.window->run();
        running.start();
        while (running.elapsed() < 1000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        f.window->stop();
        const auto t2 = Clock::now();
        const qint64 ran = diagram->tickCount() - from;
        frames += paints.paints;
        floor += seconds(t0, t1);
        lib += seconds(t1, t2) / double(qMax<qint64>(ran, 1));
        state.SetIterationTime(seconds(t1, t2) / double(qMax<qint64>(ran, 1)));
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["ticks_per_s"] = n / lib;
    state.counters["headless_per_s"] = n / floor;
    state.counters["of_floor_60"] = (n / lib) / runFloor;
    state.counters["paced_per_s"] = 1 / diagram->period();
    state.counters["paints_per_s"] = frames / n;
    f.window->document()->undoStack()->clear();
}

// Undo of a run of the first argument's ticks, every value changing at each, at the zoom
// of the second.
void BM_UndoTicks(benchmark::State &state)
{
    Fixture &f = bigFixture();
    setZoom(f.view(), int(state.range(1)));
    repaint();
    CDiagram *diagram = f.window->document()->diagram();
    QUndoStack *stack = f.window->document()->undoStack();
    double lib = 0, floor = 0;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stack->clear();
        for (int i = 0; i < state.range(0); ++i) {
            changeSources(*diagram, turn++);
            f.window->step();
        }
        repaint();
        // What the undo has to write at the least: every port the run changed, back.
        struct Write {
            CBlock *block;
            bool out;
            int port;
            QString value;
        };
        std::vector<Write> writes;
        for (CBlock *block : diagram->blocks()) {
            for (int i = 0; i < block->getInPortSize(); ++i)
                writes.push_back({ block, false, i, block->getInPortValue(i) });
            for (int i = 0; i < block->getOutPortSize(); ++i)
                writes.push_back({ block, true, i, block->getOutPortValue(i) });
        }
        state.ResumeTiming();
        const auto t0 = Clock::now();
        for (const Write &write : writes) {
            if (write.out)
                write.block->setOutPortValue(write.port, write.value);
            else
                write.block->setInPortValue(write.port, write.value);
        }
        const auto t1 = Clock::now();
        stack->undo();
        repaint();
        const auto t2 = Clock::now();
        floor += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t1, t2));
    }
    report(state, lib, floor, true);
    stack->clear();
}

// A scope of 16 probes, each of a full ring of the default 100,000 samples: sine waves
// and noise, so that every pixel column spans a range of values.
const int scopeProbes = 16;
const double scopeBudget = 1.0 / CScopeWidget::frameRate;

struct ScopeFixture {
    CBlockRegistry registry;
    CDiagram diagram;
    std::unique_ptr<CProbeRecorder> recorder;
    std::unique_ptr<CScopeWidget> scope;
    const char *error = nullptr;

    ScopeFixture()
    {
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        recorder = std::make_unique<CProbeRecorder>(&diagram);
        for (int i = 0; i < scopeProbes; ++i) {
            CBlock *block = diagram.placeBlock(registry,
                i % 2 ? QStringLiteral("Random") : QStringLiteral("Sine"), QPointF(0, i * 120));
            if (!block) {
                error = "the Sine and Random plug-ins are missing";
                return;
            }
            recorder->addProbe(
                CProbePath { block->getInstanceName(), true, block->getOutPorts().first().name() }
                    .toString());
        }
        for (qsizetype i = 0; i < recorder->capacity(); ++i)
            diagram.tick();
        scope = std::make_unique<CScopeWidget>();
        scope->setRecorder(recorder.get());
        scope->resize(900, 450);
    }
};

// A frame of the scope as the widget paints it, beside the kit's drawing of the same
// probes into the same picture: what the widget adds is reading the probes under the lock.
void BM_ScopeFrame(benchmark::State &state)
{
    static ScopeFixture f;
    if (f.error) {
        state.SkipWithError(f.error);
        return;
    }
    QImage image(f.scope->size(), QImage::Format_ARGB32_Premultiplied);
    QImage floorImage = image;
    QList<CPlotPainter::Series> series;
    const QList<int> ids = f.recorder->probes();
    for (int i = 0; i < ids.size(); ++i)
        series.append({ f.recorder->label(ids.at(i)), CPlotPainter::color(i), nullptr });
    qsizetype samples = 0;
    double lib = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.recorder->read(ids, [&](const QList<const CProbeBuffer *> &buffers) {
            for (int i = 0; i < buffers.size(); ++i)
                series[i].buffer = buffers.at(i);
            QPainter painter(&floorImage);
            CPlotPainter::paint(&painter, floorImage.rect(), series);
            samples = buffers.first()->size();
        });
        const auto t1 = Clock::now();
        f.scope->render(&image);
        const auto t2 = Clock::now();
        floor += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t1, t2));
    }
    const double n = double(state.iterations());
    state.counters["probes"] = double(ids.size());
    state.counters["samples"] = double(samples);
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["budget_ms"] = scopeBudget * 1e3;
    state.counters["of_30Hz"] = lib / n / scopeBudget;
}

// 100 instances of the PID loops' controller type, each driving a gain, in a window that
// shows the inside of the first.
const int instanceCount = 100;
const double typeEditBudget = 1.0;

struct TypeFixture {
    QTemporaryDir dir;
    CBlockRegistry registry;
    std::unique_ptr<CMainWindow> window;
    CDiagram headless;
    const char *error = nullptr;

    TypeFixture()
    {
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        QFile example(QStringLiteral(BLOCKMODEL_PID_LOOPS));
        if (!example.open(QIODevice::ReadOnly)) {
            error = "the PID loops example is missing";
            return;
        }
        const QJsonObject loops = QJsonDocument::fromJson(example.readAll()).object();
        QJsonObject top;
        top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
        top.insert(QLatin1String("version"), 1);
        top.insert(QLatin1String("types"), loops.value(QLatin1String("types")));
        QJsonArray blocks;
        QJsonArray links;
        for (int i = 0; i < instanceCount; ++i) {
            const QString controller = QUuid::createUuid().toString();
            const QString gain = QUuid::createUuid().toString();
            QJsonObject record;
            record.insert(QLatin1String("type"), QLatin1String("Controller"));
            record.insert(QLatin1String("uuid"), controller);
            record.insert(QLatin1String("instanceName"), QStringLiteral("ctl%1").arg(i + 1));
            record.insert(QLatin1String("x"), i % 10 * 520);
            record.insert(QLatin1String("y"), i / 10 * 160);
            blocks.append(record);
            record.insert(QLatin1String("type"), QLatin1String("Gain"));
            record.insert(QLatin1String("uuid"), gain);
            record.insert(QLatin1String("instanceName"), QStringLiteral("gain%1").arg(i + 1));
            record.insert(QLatin1String("x"), i % 10 * 520 + 260);
            blocks.append(record);
            QJsonObject link;
            link.insert(QLatin1String("from"), controller);
            link.insert(QLatin1String("out"), QLatin1String("u"));
            link.insert(QLatin1String("to"), gain);
            link.insert(QLatin1String("in"), QLatin1String("in"));
            links.append(link);
        }
        top.insert(QLatin1String("blocks"), blocks);
        top.insert(QLatin1String("links"), links);
        const QString fileName = dir.filePath(QStringLiteral("controllers.json"));
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(top).toJson()) < 0) {
            error = "the diagram cannot be written";
            return;
        }
        file.close();
        QString why;
        if (!CDiagramFile::load(fileName, headless, registry, &why))
            qFatal("%s", qPrintable(why));
        window = std::make_unique<CMainWindow>(registry);
        window->show();
        QApplication::processEvents();
        if (!window->openFile(fileName, &why))
            qFatal("%s", qPrintable(why));
        window->navigator()->open(window->document()->diagram()->blocks().first());
        repaint();
    }
};

// An edit inside an instance (argument 0) or its undo (1): the type changes and every
// instance follows, as one step of the history, the canvas repainted.
void BM_TypeEdit(benchmark::State &state)
{
    static TypeFixture f;
    if (f.error) {
        state.SkipWithError(f.error);
        return;
    }
    const bool undo = state.range(0) != 0;
    CCompositeNavigator *navigator = f.window->navigator();
    QUndoStack *history = f.window->document()->undoStack();
    const QString type = QStringLiteral("Controller");
    double lib = 0, floor = 0;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        history->clear();
        const QJsonObject before = navigator->definition(type);
        CEditorDocument *inside = navigator->shownDocument();
        CBlock *pid = nullptr;
        for (CBlock *block : inside->diagram()->blocks()) {
            if (block->getInstanceName() == QLatin1String("pid1"))
                pid = block;
        }
        const QPointF to(pid->property("__position_x").toDouble() + (turn++ % 2 ? -20 : 20),
            pid->property("__position_y").toDouble());
        const CMoveCommand::Move move { pid->getUuid(), pid->property("__position_x"),
            pid->property("__position_y"), to };
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!undo) {
            inside->undoStack()->push(new CMoveCommand(inside, { move }));
            repaint();
        }
        const auto t1 = Clock::now();
        if (undo) {
            state.PauseTiming();
            inside->undoStack()->push(new CMoveCommand(inside, { move }));
            repaint();
            state.ResumeTiming();
        }
        const QJsonObject after = navigator->definition(type);
        const auto t2 = Clock::now();
        if (undo) {
            history->undo();
            repaint();
        }
        const auto t3 = Clock::now();
        CCompositeBlock::redefine(f.headless, f.registry, type, undo ? before : after, nullptr);
        const auto t4 = Clock::now();
        state.PauseTiming();
        if (history->count() != 1 || (undo && navigator->definition(type) != before))
            state.SkipWithError("the edit is not one step that undo takes back");
        // The headless copy takes the other side, for the next round to start from.
        CCompositeBlock::redefine(f.headless, f.registry, type, undo ? after : before, nullptr);
        if (!undo)
            history->undo();
        repaint();
        state.ResumeTiming();
        const double editor = undo ? seconds(t2, t3) : seconds(t0, t1);
        lib += editor;
        floor += seconds(t3, t4);
        state.SetIterationTime(editor);
    }
    const double n = double(state.iterations());
    state.counters["instances"] = instanceCount;
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["ratio"] = lib / floor;
    state.counters["of_1s"] = lib / n / typeEditBudget;
}

} // namespace

BENCHMARK(BM_OpenAndDraw)
    ->ArgName("draw")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw)->Arg(100)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanFrame)->Arg(100)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomFrame)->Arg(100)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)
    ->ArgNames({ "changed", "zoom" })
    ->Args({ 0, 100 })
    ->Args({ 1, 100 })
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run)->ArgName("zoom")->Arg(100)->Arg(0)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_UndoTicks)
    ->ArgNames({ "ticks", "zoom" })
    ->Args({ 1, 100 })
    ->Args({ 10, 100 })
    ->Args({ 10, 0 })
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ScopeFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeEdit)
    ->ArgName("undo")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("%d blocks (Step, Run, UndoTicks: %d); time: the editor; floor_ms: its floor; "
                "ratio: editor / floor; of_60Hz: a frame's share of 16.7 ms. Arg: zoom in percent, "
                "0 = the whole diagram fitted.\n"
                "Budgets: a Step and an undo within a frame (of_60Hz <= 1); Run paced to the "
                "diagram's period (paced_per_s), and at %g ticks/s or more where a tick takes "
                "longer (of_floor_60 >= 1), the canvas repainted once a frame at the most; a "
                "ScopeFrame of 16 full probes within 33.3 ms (of_30Hz <= 1), its floor the kit's "
                "drawing of the same probes; a TypeEdit inside one of 100 instances, or its undo, "
                "within a second (of_1s <= 1), its floor the kit's redefinition of the type.\n",
        blockCount, bigBlockCount, runFloor);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    small.reset();
    big.reset();
    return 0;
}
