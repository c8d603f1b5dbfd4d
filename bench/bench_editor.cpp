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
// Both sides of a pair run in the same iteration, one after the other, so that they
// share the machine's state; the table's time is the editor's, "floor_ms" the floor's.
#include "CBlockItem.h"
#include "CDiagramScene.h"
#include "CDiagramView.h"
#include "CEditorDocument.h"
#include "CMainWindow.h"

#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
const int blockCount = 1000;
const double frameBudget = 1.0 / 60;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct Fixture {
    QTemporaryDir dir;
    CBlockRegistry registry;
    QString fileName;
    std::unique_ptr<CMainWindow> window;

    Fixture()
    {
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        // 250 chains of a constant, two gains and a display, in a grid.
        CDiagram diagram;
        const char *types[] = { "Constant", "Gain", "Gain", "Display" };
        for (int chain = 0; chain < blockCount / 4; ++chain) {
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
        fileName = dir.filePath(QStringLiteral("thousand.json"));
        QString error;
        if (!CDiagramFile::save(diagram, fileName, &error))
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

Fixture &fixture()
{
    static Fixture fixture;
    return fixture;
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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("%d blocks; time: the editor; floor_ms: its floor; ratio: editor / floor; of_60Hz: "
                "a frame's share of 16.7 ms. Arg: zoom in percent, 0 = the whole diagram fitted.\n",
        blockCount);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture().window.reset();
    return 0;
}
