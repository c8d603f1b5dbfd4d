// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Probes beside their floors. A tick with 16 probes on a chain of 1,000 blocks beside the
// same tick without them, which it may exceed by 5% at most; and the drawing of 16 full
// rings of 100,000 samples, smooth and noisy, and of 800 noisy ones, fewer than the plot
// has columns, as a scope zoomed in shows them, beside its floor: one pass over every
// sample and the fill of the picture, the least any drawing of them does. The pairs run
// interleaved, round after round, and the table gives the median ratio.
#include "benchtable.h"

#include <CBlock.h>
#include <CDiagram.h>
#include <CPlotPainter.h>
#include <CProbeBuffer.h>
#include <CProbeRecorder.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int probeCount = 16;
constexpr int samples = 100000;
const QSize plotSize(900, 450);

// What a plug-in block does on a tick: read its input as a number and write the output.
class CGainBlock : public CBlock {
public:
    CGainBlock()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
        setInPortValue(0, QStringLiteral("1"));
    }
    CBlock *newBlock() const override { return new CGainBlock; }
    void execute() override
    {
        bool isNumber = false;
        const double x = getInPortValue(0).toDouble(&isNumber);
        setOutPortValue(0, QString::number(isNumber ? 0.5 * x + 1 : 0.0));
    }
};

std::unique_ptr<CDiagram> makeChain(int size)
{
    auto diagram = std::make_unique<CDiagram>();
    diagram->setPeriod(0.001);
    CBlock *last = nullptr;
    for (int i = 0; i < size; ++i) {
        CBlock *block = new CGainBlock;
        block->setInstanceName(QStringLiteral("g%1").arg(i));
        diagram->addBlock(block, QStringLiteral("Gain"));
        if (last)
            diagram->link(
                { last->getUuid(), QStringLiteral("out"), block->getUuid(), QStringLiteral("in") });
        last = block;
    }
    return diagram;
}

using Body = benchtable::Body;

struct Pair {
    std::string operation;
    int size;
    Body lib;
    Body floor;
    double bound; // the most lib over floor may be; 0 for none
    double minTime;
};

Pair tickWithProbes()
{
    Pair pair { "tick, chain, 16 probes", 1000, {}, {}, 1.05, 0.2 };
    pair.lib = [](benchmark::State &state, int size) {
        const auto diagram = makeChain(size);
        CProbeRecorder recorder(diagram.get());
        for (int i = 0; i < probeCount; ++i)
            recorder.addProbe(QStringLiteral("g%1.out.out").arg(i * size / probeCount));
        diagram->tick();
        for (auto _ : state)
            diagram->tick();
    };
    pair.floor = [](benchmark::State &state, int size) {
        const auto diagram = makeChain(size);
        diagram->tick();
        for (auto _ : state)
            diagram->tick();
    };
    return pair;
}

// 16 rings run round once, of a sine, a square wave and a ramp in turn; or of noise,
// which spans most of every pixel column.
std::vector<std::unique_ptr<CProbeBuffer>> fullRings(bool noisy, int count)
{
    std::vector<std::unique_ptr<CProbeBuffer>> rings;
    quint32 state = 1;
    for (int p = 0; p < probeCount; ++p) {
        rings.push_back(std::make_unique<CProbeBuffer>(count));
        for (int i = 0; i < count + count / 3; ++i) {
            const double time = i * 1e-3;
            state = state * 1664525u + 1013904223u;
            const double value = noisy ? p + double(state >> 8) / double(1 << 24)
                : p % 3 == 0           ? std::sin(time + p)
                : p % 3 == 1           ? double((i / 500 + p) % 2)
                                       : std::fmod(time, 7.0);
            rings.back()->appendNumber(time, value);
        }
    }
    return rings;
}

Pair drawPlot(bool noisy, int count = samples)
{
    Pair pair { noisy ? "plot, 16 noisy rings" : "plot, 16 rings", count, {}, {}, 0, 0.5 };
    pair.lib = [noisy](benchmark::State &state, int count) {
        const auto rings = fullRings(noisy, count);
        QList<CPlotPainter::Series> series;
        for (int p = 0; p < probeCount; ++p) {
            series.append({ QStringLiteral("g%1 output").arg(p), CPlotPainter::color(p),
                rings[size_t(p)].get() });
        }
        QImage image(plotSize, QImage::Format_RGB32);
        for (auto _ : state) {
            QPainter painter(&image);
            CPlotPainter::paint(&painter, QRectF(QPointF(), QSizeF(plotSize)), series);
        }
    };
    pair.floor = [noisy](benchmark::State &state, int count) {
        const auto rings = fullRings(noisy, count);
        QImage image(plotSize, QImage::Format_RGB32);
        for (auto _ : state) {
            image.fill(Qt::white);
            double sum = 0;
            for (const auto &ring : rings) {
                for (qsizetype i = 0; i < ring->size(); ++i)
                    sum += ring->time(i) + ring->value(i);
            }
            benchmark::DoNotOptimize(sum);
            benchmark::DoNotOptimize(image.bits());
        }
    };
    return pair;
}

class TableReporter : public benchtable::Reporter {
public:
    explicit TableReporter(std::vector<Pair> pairs)
        : m_pairs(std::move(pairs))
    {
    }

    void Finalize() override
    {
        using benchtable::median;
        std::printf("%-28s %7s %12s %12s %7s %7s\n", "operation", "size", "ms", "floor ms", "ratio",
            "bound");
        for (const Pair &pair : m_pairs) {
            const benchtable::Times &t = times(pair.operation, pair.size);
            if (t.lib.empty() || t.floor.empty())
                continue;
            const double ratio = median(t.ratios());
            std::printf("%-28s %7d %12.4f %12.4f %7.3f", pair.operation.c_str(), pair.size,
                median(t.lib), median(t.floor), ratio);
            if (pair.bound > 0)
                std::printf(" %7.3f  %s\n", pair.bound, ratio <= pair.bound ? "within" : "OVER");
            else
                std::printf(" %7s\n", "-");
        }
    }

private:
    std::vector<Pair> m_pairs;
};

} // namespace

int main(int argc, char **argv)
{
    // The plot draws text: fonts need the application of Qt Gui, on any platform.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int rounds = benchtable::rounds(argc, argv);

    const std::vector<Pair> all { tickWithProbes(), drawPlot(false), drawPlot(true),
        drawPlot(true, 800) };
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            const std::string key = benchtable::key(pair.operation, pair.size);
            for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                benchmark::RegisterBenchmark((key + suffix).c_str(), *body, pair.size)
                    ->MinTime(pair.minTime)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    TableReporter table(all);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
