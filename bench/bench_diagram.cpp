// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The diagram's tick and its building beside their floors. A tick's floor is the same
// value copies and execute() calls over a precomputed order, and nothing else; the
// building's floor makes the same blocks, gives them the diagram and keeps them and the
// links where they can be found again. The pairs run interleaved, round after round, and
// the table gives the median ratio of diagram to floor.
#include "benchtable.h"
#include "floorplan.h"

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <blockplugin.h>

#include <QCoreApplication>
#include <QHash>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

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
        // Bounded, so that a long chain carries numbers of one kind all along.
        setOutPortValue(0, QString::number(isNumber ? 0.5 * x + 1 : 0.0));
    }
};

// A block whose execute() does nothing, so that only the tick's own work is left.
class CEmptyBlock : public CGainBlock {
public:
    CBlock *newBlock() const override { return new CEmptyBlock; }
    void execute() override { }
};

// Adds its two inputs, each read as a number.
class CAddBlock : public CBlock {
public:
    CAddBlock()
    {
        addInPort(CPort(this, QStringLiteral("a"), PortDataFloat));
        addInPort(CPort(this, QStringLiteral("b"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("sum"), PortDataFloat));
    }
    CBlock *newBlock() const override { return new CAddBlock; }
    void execute() override
    {
        const double a = getInPortValue(0).toDouble();
        const double b = getInPortValue(1).toDouble();
        setOutPortValue(0, QString::number(a + b));
    }
};

// A unit delay: it hands on the input the diagram gave it a tick late.
class CDelayBlock : public CGainBlock {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "false")
public:
    CBlock *newBlock() const override { return new CDelayBlock; }
    void execute() override { setOutPortValue(0, getInPortValue(0)); }
};

// Reads the time of the tick, as a block of diagram time does: the clock once, then its
// field on every tick.
class CClockBlock : public CEmptyBlock {
public:
    CBlock *newBlock() const override { return new CClockBlock; }
    void execute() override
    {
        if (Q_UNLIKELY(!m_clock))
            m_clock = diagramClock(getDiagram());
        m_sum += m_clock->time;
    }

private:
    const CDiagramClock *m_clock = nullptr;
    double m_sum = 0;
};

// The same work on a field of its own: the floor of reading the clock.
class CFieldBlock : public CEmptyBlock {
public:
    CBlock *newBlock() const override { return new CFieldBlock; }
    void execute() override { m_sum += m_time; }

private:
    double m_time = 0.5;
    double m_sum = 0;
};

// The least a diagram is to a block: the object its error texts are relayed to.
class FloorDiagram : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void signalErrorDisplay(QString);
};

// A chain, a fan, or a chain of groups of ten: an adder, eight gains and a delay that
// feeds the last gain's output back into the adder, which also takes the group before.
enum class Shape { Chain, Fan, Feedback };

std::unique_ptr<CDiagram> makeFeedback(int size)
{
    auto diagram = std::make_unique<CDiagram>();
    const QString out = QStringLiteral("out");
    const QString in = QStringLiteral("in");
    CBlock *last = nullptr;
    for (int group = 0; group < size / 10; ++group) {
        CBlock *adder = new CAddBlock;
        diagram->addBlock(adder, QStringLiteral("Add"));
        if (last)
            diagram->link({ last->getUuid(), out, adder->getUuid(), QStringLiteral("a") });
        CBlock *previous = adder;
        QString from = QStringLiteral("sum");
        for (int i = 0; i < 8; ++i) {
            CBlock *gain = new CGainBlock;
            diagram->addBlock(gain, QStringLiteral("Gain"));
            diagram->link({ previous->getUuid(), from, gain->getUuid(), in });
            previous = gain;
            from = out;
        }
        CBlock *delay = new CDelayBlock;
        diagram->addBlock(delay, QStringLiteral("Delay"));
        diagram->link({ previous->getUuid(), out, delay->getUuid(), in });
        diagram->link({ delay->getUuid(), out, adder->getUuid(), QStringLiteral("b") });
        last = previous;
    }
    return diagram;
}

template <typename Block> std::unique_ptr<CDiagram> makeDiagram(Shape shape, int size)
{
    if (shape == Shape::Feedback)
        return makeFeedback(size);
    auto diagram = std::make_unique<CDiagram>();
    std::vector<CBlock *> blocks;
    for (int i = 0; i < size; ++i) {
        blocks.push_back(new Block);
        diagram->addBlock(blocks.back(), QStringLiteral("Gain"));
    }
    const QString out = QStringLiteral("out");
    const QString in = QStringLiteral("in");
    for (int i = 1; i < size; ++i) {
        CBlock *from = blocks[shape == Shape::Chain ? size_t(i) - 1 : 0];
        diagram->link({ from->getUuid(), out, blocks[size_t(i)]->getUuid(), in });
    }
    return diagram;
}

using Body = benchtable::Body;

struct Pair {
    std::string operation;
    std::vector<int> sizes;
    Body lib;
    Body floor;
    bool perBlock = false; // the table gives the time per block rather than per call
    double minTime = 0.05;
};

template <typename Block> Pair tick(const char *operation, Shape shape, std::vector<int> sizes)
{
    Pair pair;
    pair.operation = operation;
    pair.sizes = std::move(sizes);
    pair.perBlock = true;
    pair.lib = [shape](benchmark::State &state, int size) {
        const auto diagram = makeDiagram<Block>(shape, size);
        diagram->tick();
        for (auto _ : state)
            diagram->tick();
    };
    pair.floor = [shape](benchmark::State &state, int size) {
        const auto diagram = makeDiagram<Block>(shape, size);
        const FloorPlan plan(*diagram);
        plan.tick();
        for (auto _ : state)
            plan.tick();
    };
    return pair;
}

// Blocks that read the diagram's clock on every tick, beside blocks that read a field of
// their own: the difference per block is what reading the time costs.
Pair clockRead(int count)
{
    Pair pair;
    pair.operation = "tick, blocks reading the clock";
    pair.sizes = { count };
    pair.perBlock = true;
    auto run = [](auto make, benchmark::State &state, int size) {
        CDiagram diagram;
        for (int i = 0; i < size; ++i)
            diagram.addBlock(make(), QStringLiteral("Block"));
        diagram.tick();
        for (auto _ : state)
            diagram.tick();
    };
    pair.lib = [run](benchmark::State &state, int size) {
        run([] { return new CClockBlock; }, state, size);
    };
    pair.floor = [run](benchmark::State &state, int size) {
        run([] { return new CFieldBlock; }, state, size);
    };
    return pair;
}

Pair placeAndLink(int count)
{
    Pair pair;
    pair.operation = "place and link, chain";
    pair.sizes = { count };
    pair.perBlock = true;
    pair.minTime = 0.5;
    pair.lib = [](benchmark::State &state, int size) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(makeDiagram<CGainBlock>(Shape::Chain, size));
        }
    };
    // The same blocks, each given the diagram and kept by uuid; each link's blocks found
    // by uuid, its ports by name and its types compared, then kept.
    pair.floor = [](benchmark::State &state, int size) {
        for (auto _ : state) {
            FloorDiagram diagram;
            std::vector<std::unique_ptr<CBlock>> blocks;
            QHash<QUuid, CBlock *> byUuid;
            std::vector<CLink> links;
            for (int i = 0; i < size; ++i) {
                blocks.push_back(std::make_unique<CGainBlock>());
                CBlock *block = blocks.back().get();
                block->setDiagram(&diagram);
                byUuid.insert(block->getUuid(), block);
            }
            const QString out = QStringLiteral("out");
            const QString in = QStringLiteral("in");
            for (int i = 1; i < size; ++i) {
                const CLink link { blocks[size_t(i) - 1]->getUuid(), out,
                    blocks[size_t(i)]->getUuid(), in };
                CBlock *from = byUuid.value(link.from);
                CBlock *to = byUuid.value(link.to);
                const int outIndex = from->getOutPortIndex(link.out);
                const int inIndex = to->getInPortIndex(link.in);
                if (CDiagram::typesFit(
                        from->getOutPortDataType(outIndex), to->getInPortDataType(inIndex)))
                    links.push_back(link);
            }
            benchmark::DoNotOptimize(links.data());
        }
    };
    return pair;
}

// The example plug-ins, loaded once for the whole program.
const CBlockRegistry &registry()
{
    static const CBlockRegistry *const loaded = [] {
        auto *made = new CBlockRegistry;
        made->load({ QStringLiteral(EXAMPLE_PLUGIN_DIR) });
        return made;
    }();
    return *loaded;
}

// Gain blocks made by the registry and kept as a diagram's floor keeps them: each named,
// placed, given the diagram and found again by uuid.
struct FloorPlacement {
    FloorDiagram diagram;
    std::vector<std::unique_ptr<CBlock>> blocks;
    QHash<QUuid, CBlock *> byUuid;

    explicit FloorPlacement(int size)
    {
        const QString type = QStringLiteral("Gain");
        const QString stem = QStringLiteral("gain");
        blocks.reserve(size_t(size));
        for (int i = 0; i < size; ++i) {
            blocks.emplace_back(registry().newBlock(type));
            CBlock *block = blocks.back().get();
            block->setInstanceName(stem + QString::number(i + 1));
            block->setProperty("__position_x", double(i));
            block->setProperty("__position_y", 0.0);
            block->setDiagram(&diagram);
            byUuid.insert(block->getUuid(), block);
        }
    }
};

std::unique_ptr<CDiagram> placeGains(int size)
{
    auto diagram = std::make_unique<CDiagram>();
    const QString type = QStringLiteral("Gain");
    for (int i = 0; i < size; ++i)
        diagram->placeBlock(registry(), type, QPointF(i, 0));
    return diagram;
}

// Placing blocks through the registry, each named afresh, beside making and keeping them.
// Only the placing is timed: destroying what was placed is not part of it.
Pair placeThroughRegistry()
{
    Pair pair;
    pair.operation = "place through the registry";
    pair.sizes = { 100, 1000, 10000 };
    pair.perBlock = true;
    pair.minTime = 0.2;
    auto timed = [](auto make, benchmark::State &state) {
        for (auto _ : state) {
            auto made = make();
            benchmark::DoNotOptimize(made.get());
            state.PauseTiming();
            made.reset();
            state.ResumeTiming();
        }
    };
    pair.lib = [timed](benchmark::State &state, int size) {
        timed([size] { return placeGains(size); }, state);
    };
    pair.floor = [timed](benchmark::State &state, int size) {
        timed([size] { return std::make_unique<FloorPlacement>(size); }, state);
    };
    return pair;
}

// The heap in use, mapped blocks included.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the diagram keeps per placed block beyond the block, its ports and its name and
// position: the heap that placing takes over the heap that its floor takes.
void printKeptPerBlock(int size)
{
    registry();
    const size_t before = heapInUse();
    size_t placed = 0;
    {
        const auto diagram = placeGains(size);
        placed = heapInUse() - before;
    }
    const size_t between = heapInUse();
    size_t floor = 0;
    {
        const FloorPlacement kept(size);
        floor = heapInUse() - between;
    }
    std::printf("\n%-30s %6d %10.0f %10.0f %10.0f\n", "bytes per placed block", size,
        double(placed) / size, double(floor) / size, double(placed) / size - double(floor) / size);
    std::printf("%-30s %6s %10s %10s %10s\n", "", "", "diagram", "floor", "kept by kit");
}

std::vector<Pair> pairs()
{
    return {
        tick<CGainBlock>("tick, chain", Shape::Chain, { 100, 1000, 10000 }),
        tick<CGainBlock>("tick, fan", Shape::Fan, { 100, 1000, 10000 }),
        tick<CEmptyBlock>("tick, chain of empty blocks", Shape::Chain, { 10000 }),
        tick<CGainBlock>("tick, a loop every 10 blocks", Shape::Feedback, { 10000 }),
        clockRead(10000),
        placeAndLink(10000),
        placeThroughRegistry(),
    };
}

// Prints the table at the end, then how a tick's cost per block grows with the diagram.
class TableReporter : public benchtable::Reporter {
public:
    explicit TableReporter(std::vector<benchtable::Row> rows)
        : m_rows(std::move(rows))
    {
    }

    void Finalize() override
    {
        using benchtable::median;
        std::printf(
            "%-30s %6s %14s %14s %7s\n", "operation", "size", "diagram ns", "floor ns", "ratio");
        for (const benchtable::Row &row : m_rows) {
            const benchtable::Times &t = times(row.operation, row.size);
            if (t.lib.empty() || t.floor.empty())
                continue;
            std::printf("%-30s %6d %14.1f %14.1f %7.3f%s\n", row.operation.c_str(), row.size,
                median(t.lib) / row.calls, median(t.floor) / row.calls, median(t.ratios()),
                row.calls > 1 ? "  (per block)" : "");
            if (row.operation == "tick, blocks reading the clock") {
                std::vector<double> differences;
                for (size_t r = 0; r < t.lib.size() && r < t.floor.size(); ++r)
                    differences.push_back((t.lib[r] - t.floor[r]) / row.calls);
                std::printf("%-30s %6s %14.2f  (ns per execute(), over its floor)\n",
                    "  reading the clock", "", median(differences));
            }
        }

        // The cost per block, from the smallest diagram to the largest.
        std::printf("\n%-30s %6s %10s %6s %10s %7s\n", "per-block cost", "size", "ns/block", "size",
            "ns/block", "growth");
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const benchtable::Row &small = m_rows[i];
            if (small.calls <= 1 || (i > 0 && m_rows[i - 1].operation == small.operation))
                continue;
            size_t last = i;
            while (last + 1 < m_rows.size() && m_rows[last + 1].operation == small.operation)
                ++last;
            const benchtable::Row &large = m_rows[last];
            if (last == i)
                continue;
            const std::vector<double> &smallTimes = times(small.operation, small.size).lib;
            const std::vector<double> &largeTimes = times(large.operation, large.size).lib;
            if (smallTimes.empty() || largeTimes.empty())
                continue;
            // Paired within each round, as the ratios above are.
            std::vector<double> growths;
            for (size_t r = 0; r < smallTimes.size() && r < largeTimes.size(); ++r)
                growths.push_back((largeTimes[r] / large.calls) / (smallTimes[r] / small.calls));
            std::printf("%-30s %6d %10.1f %6d %10.1f %7.3f\n", small.operation.c_str(), small.size,
                median(smallTimes) / small.calls, large.size, median(largeTimes) / large.calls,
                median(growths));
        }
    }

private:
    std::vector<benchtable::Row> m_rows;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    const int rounds = benchtable::rounds(argc, argv);

    const std::vector<Pair> all = pairs();
    std::vector<benchtable::Row> rows;
    for (const Pair &pair : all) {
        for (int size : pair.sizes)
            rows.push_back({ pair.operation, size, pair.perBlock ? size : 1 });
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            for (int size : pair.sizes) {
                const std::string key = benchtable::key(pair.operation, size);
                for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                    benchmark::RegisterBenchmark((key + suffix).c_str(), *body, size)
                        ->MinTime(pair.minTime)
                        ->Unit(benchmark::kNanosecond);
            }
        }
    }
    TableReporter table(rows);
    benchmark::RunSpecifiedBenchmarks(&table);
    printKeptPerBlock(10000);
    benchmark::Shutdown();
    return 0;
}

#include "bench_diagram.moc"
