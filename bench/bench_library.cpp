// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The standard blocks on a tick, beside their floors: a diagram of 10,000 library blocks
// loaded from the build's plug-in folder, ticked by the diagram and by the same execute()
// calls and value copies over a precomputed order; and reading the diagram's time in
// execute() through CLibraryBlock, beside reading a field of the block's own. The pairs
// run interleaved, round after round, and the table gives the median ratio.
#include "benchtable.h"
#include "floorplan.h"

#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <libraryblock.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const CBlockRegistry &library()
{
    static const std::unique_ptr<CBlockRegistry> registry = [] {
        auto loaded = std::make_unique<CBlockRegistry>();
        loaded->load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        return loaded;
    }();
    return *registry;
}

/*
 * Groups of ten library blocks: math (ADD, Gain, LIMIT, MUL), a comparison and logic
 * (GT, AND, NOT), a timer (TON) and a selection (SEL), and a Delay that feeds the
 * group's result back into its ADD, which also takes the result of the group before.
 * Every gain around the loop is below 1, so the values stay bounded; the TON's input
 * stays true, so that it times and then holds.
 */
std::unique_ptr<CDiagram> makeLibraryDiagram(int size)
{
    auto diagram = std::make_unique<CDiagram>();
    const auto place = [&](const char *type) {
        CBlock *block = diagram->placeBlock(library(), QLatin1String(type));
        if (!block)
            qFatal("no block type %s in %s", type, BLOCKMODEL_PLUGIN_DIR);
        return block;
    };
    const auto link = [&](CBlock *from, const char *out, CBlock *to, const char *in) {
        QString error;
        if (!diagram->link(
                { from->getUuid(), QLatin1String(out), to->getUuid(), QLatin1String(in) }, &error))
            qFatal("%s", qPrintable(error));
    };
    CBlock *last = nullptr;
    for (int group = 0; group < size / 10; ++group) {
        CBlock *add = place("ADD");
        CBlock *gain = place("Gain");
        CBlock *limit = place("LIMIT");
        CBlock *above = place("GT");
        CBlock *both = place("AND");
        CBlock *timer = place("TON");
        CBlock *inverse = place("NOT");
        CBlock *select = place("SEL");
        CBlock *half = place("MUL");
        CBlock *delay = place("Delay");
        gain->setProperty("gain", 0.5);
        limit->setInPortValue(0, QStringLiteral("-1000"));
        limit->setInPortValue(2, QStringLiteral("1000"));
        above->setInPortValue(1, QStringLiteral("-1"));
        both->setInPortValue(1, QStringLiteral("true"));
        timer->setInPortValue(1, QStringLiteral("0.05"));
        half->setInPortValue(1, QStringLiteral("0.5"));
        if (last)
            link(last, "OUT", add, "IN1");
        link(add, "OUT", gain, "in");
        link(gain, "out", limit, "IN");
        link(limit, "OUT", above, "IN1");
        link(above, "OUT", both, "IN1");
        link(both, "OUT", timer, "IN");
        link(timer, "Q", inverse, "IN");
        link(inverse, "OUT", select, "G");
        link(limit, "OUT", select, "IN0");
        link(gain, "out", select, "IN1");
        link(select, "OUT", half, "IN1");
        link(half, "OUT", delay, "in");
        link(delay, "out", add, "IN2");
        last = half;
    }
    // A block that relays an error on every tick would be measured on its error path.
    diagram->tick();
    for (CBlock *block : diagram->blocks()) {
        const QStringList errors = diagram->errors(block->getUuid());
        if (!errors.isEmpty())
            qFatal("%s", qPrintable(errors.join(QLatin1String("; "))));
    }
    return diagram;
}

using Body = benchtable::Body;

struct Pair {
    std::string operation;
    int size;
    Body lib;
    Body floor;
};

Pair libraryTick(int size)
{
    Pair pair;
    pair.operation = "tick, library blocks";
    pair.size = size;
    pair.lib = [](benchmark::State &state, int size) {
        const auto diagram = makeLibraryDiagram(size);
        diagram->tick();
        for (auto _ : state)
            diagram->tick();
    };
    pair.floor = [](benchmark::State &state, int size) {
        const auto diagram = makeLibraryDiagram(size);
        const FloorPlan plan(*diagram);
        plan.tick();
        for (auto _ : state)
            plan.tick();
    };
    return pair;
}

// Reads the time of the tick on every execute(), as the library's sources do.
class CTimeReader : public CLibraryBlock {
public:
    CBlock *newBlock() const override { return new CTimeReader; }
    void execute() override { m_sum += clock().time; }

private:
    double m_sum = 0;
};

// The same sum of a field of its own: the floor of reading the time.
class CFieldReader : public CLibraryBlock {
public:
    CBlock *newBlock() const override { return new CFieldReader; }
    void execute() override { m_sum += m_time; }

private:
    double m_time = 0.5;
    double m_sum = 0;
};

// The execute() calls alone, on blocks in a diagram, so that only the read differs.
template <typename Block> void executeAll(benchmark::State &state, int size)
{
    CDiagram diagram;
    std::vector<CBlock *> blocks;
    for (int i = 0; i < size; ++i) {
        blocks.push_back(new Block);
        diagram.addBlock(blocks.back(), QStringLiteral("Reader"));
    }
    diagram.tick();
    for (auto _ : state) {
        for (CBlock *block : blocks)
            block->execute();
    }
}

Pair timeRead(int size)
{
    return { "execute(), reading clock().time", size, executeAll<CTimeReader>,
        executeAll<CFieldReader> };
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
        std::printf("%-34s %6s %12s %12s %7s %6s\n", "operation", "size", "lib ns", "floor ns",
            "ratio", "bound");
        for (const Pair &pair : m_pairs) {
            const benchtable::Times &t = times(pair.operation, pair.size);
            if (t.lib.empty() || t.floor.empty())
                continue;
            const bool isTick = pair.operation == "tick, library blocks";
            std::printf("%-34s %6d %12.2f %12.2f %7.3f %6s  (per block)\n", pair.operation.c_str(),
                pair.size, median(t.lib) / pair.size, median(t.floor) / pair.size,
                median(t.ratios()), isTick ? "1.10" : "");
            if (!isTick) {
                std::vector<double> differences;
                for (size_t r = 0; r < t.lib.size() && r < t.floor.size(); ++r)
                    differences.push_back((t.lib[r] - t.floor[r]) / pair.size);
                std::printf("%-34s %6s %12.2f %12s %7s %6s  (ns per read, over its floor)\n",
                    "  reading the time", "", median(differences), "", "", "5 ns");
            }
        }
    }

private:
    std::vector<Pair> m_pairs;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    const int rounds = benchtable::rounds(argc, argv);
    const std::vector<Pair> all { libraryTick(10000), timeRead(10000) };
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            const std::string key = benchtable::key(pair.operation, pair.size);
            for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                benchmark::RegisterBenchmark((key + suffix).c_str(), *body, pair.size)
                    ->MinTime(0.1)
                    ->Unit(benchmark::kNanosecond);
        }
    }
    TableReporter table(all);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
