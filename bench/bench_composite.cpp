// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// A tick of a diagram built of composite blocks beside the same blocks placed flat: 100
// instances of a type of 100 library gains in a chain, each instance driving the next,
// against the 10,000 gains of the instances ungrouped, each diagram read from its file.
// The pairs run interleaved, round after round, and the table gives the median ratio of
// composite to flat, with the bound it is to stay within.
#include "benchtable.h"

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int instances = 100;
constexpr int typeBlocks = 100;

const CBlockRegistry &registry()
{
    static CBlockRegistry registry;
    static const bool loaded = registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) }) > 0;
    if (!loaded || !registry.contains(QStringLiteral("Gain"))) {
        std::fprintf(stderr, "bench_composite: no Gain plug-in in %s\n", BLOCKMODEL_PLUGIN_DIR);
        std::exit(1);
    }
    return registry;
}

// The composite diagram; \a flat ungroups every instance of it.
std::unique_ptr<CDiagram> makeDiagram(bool flat)
{
    auto diagram = std::make_unique<CDiagram>();
    QList<CBlock *> chain;
    for (int i = 0; i < typeBlocks; ++i) {
        CBlock *gain = diagram->placeBlock(registry(), QStringLiteral("Gain"));
        gain->setProperty("gain", 1.0);
        if (!chain.isEmpty())
            diagram->link({ chain.last()->getUuid(), QStringLiteral("out"), gain->getUuid(),
                QStringLiteral("in") });
        chain.append(gain);
    }
    // An outer source and sink give the type an inlet and an outlet.
    // A ramp, so that every tick carries new values all along the chain.
    CBlock *source = diagram->placeBlock(registry(), QStringLiteral("Ramp"));
    diagram->link({ source->getUuid(), source->getOutPortName(0), chain.first()->getUuid(),
        QStringLiteral("in") });
    CBlock *sink = diagram->placeBlock(registry(), QStringLiteral("Gain"));
    diagram->link(
        { chain.last()->getUuid(), QStringLiteral("out"), sink->getUuid(), QStringLiteral("in") });
    QString error;
    CCompositeBlock *first
        = CCompositeBlock::group(*diagram, registry(), chain, QStringLiteral("Chain"), &error);
    if (!first) {
        std::fprintf(stderr, "bench_composite: %s\n", qPrintable(error));
        std::exit(1);
    }
    diagram->removeBlock(sink->getUuid());
    QList<CBlock *> composites { first };
    for (int i = 1; i < instances; ++i) {
        CBlock *next
            = CCompositeTypes::of(*diagram).newBlock(QStringLiteral("Chain"), registry(), &error);
        next->setInstanceName(diagram->uniqueInstanceName(QStringLiteral("chain")));
        diagram->addBlock(next, QStringLiteral("Chain"));
        diagram->link({ composites.last()->getUuid(), next->getOutPortName(0), next->getUuid(),
            next->getInPortName(0) });
        composites.append(next);
    }
    if (flat) {
        for (CBlock *composite : std::as_const(composites))
            CCompositeBlock::ungroup(
                *diagram, registry(), static_cast<CCompositeBlock *>(composite), &error);
    }
    // Read back from its file, as a host reads it: ungrouping leaves the flat blocks
    // strewn over the heap among the freed instances, which made the flat tick a third
    // slower than the same blocks read in their order.
    auto read = std::make_unique<CDiagram>();
    if (!CDiagramFile::fromJson(CDiagramFile::toJson(*diagram), *read, registry(), &error)) {
        std::fprintf(stderr, "bench_composite: %s\n", qPrintable(error));
        std::exit(1);
    }
    return read;
}

// The blocks that execute, inner ones included, and the output of the chain's last gain.
std::pair<int, QString> contents(const CDiagram &diagram)
{
    int count = 0;
    QString last;
    for (CBlock *block : diagram.blocks()) {
        if (auto *composite = qobject_cast<CCompositeBlock *>(block)) {
            const auto [inner, output] = contents(*composite->inner());
            count += inner;
            last = output;
        } else if (!qobject_cast<CInterfaceBlock *>(block)) {
            ++count;
            if (block->getOutPortSize() > 0)
                last = block->getOutPortValue(0);
        }
    }
    return { count, last };
}

CDiagram *diagram(bool flat)
{
    // Made once: Google Benchmark runs a body more than once to size its loop.
    static const std::unique_ptr<CDiagram> diagrams[] = { makeDiagram(false), makeDiagram(true) };
    return diagrams[flat ? 1 : 0].get();
}

void tick(benchmark::State &state, bool flat)
{
    CDiagram *diagram = ::diagram(flat);
    diagram->tick();
    for (auto _ : state)
        diagram->tick();
    state.counters["blocks"] = double(diagram->blocks().size());
}

class TableReporter : public benchtable::Reporter {
public:
    void Finalize() override
    {
        using benchtable::median;
        const benchtable::Times &t = times("tick", instances * typeBlocks);
        if (t.lib.empty() || t.floor.empty())
            return;
        std::printf("%-40s %6s %14s %14s %7s %7s\n", "operation", "size", "composite ns", "flat ns",
            "ratio", "bound");
        std::printf("%-40s %6d %14.0f %14.0f %7.3f %7.2f\n",
            "tick, 100 instances of a 100-block type", instances * typeBlocks, median(t.lib),
            median(t.floor), median(t.ratios()), 1.10);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int rounds = benchtable::rounds(argc, argv);
    // Both sides run the same blocks to the same values, or the comparison means nothing.
    for (bool flat : { false, true }) {
        for (int i = 0; i < typeBlocks * instances; ++i)
            diagram(flat)->tick();
    }
    const auto grouped = contents(*diagram(false));
    const auto placed = contents(*diagram(true));
    std::printf("blocks executed: %d composite, %d flat; last output %s and %s\n", grouped.first,
        placed.first, qPrintable(grouped.second), qPrintable(placed.second));
    if (grouped != placed || grouped.first != instances * typeBlocks + 1) {
        std::fprintf(stderr, "bench_composite: the two diagrams differ\n");
        return 1;
    }
    const benchtable::Body composite = [](benchmark::State &state, int) { tick(state, false); };
    const benchtable::Body flat = [](benchmark::State &state, int) { tick(state, true); };
    const std::string key = benchtable::key("tick", instances * typeBlocks);
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[suffix, body] : benchtable::inTurn(round, composite, flat))
            benchmark::RegisterBenchmark((key + suffix).c_str(), *body, instances * typeBlocks)
                ->MinTime(0.5)
                ->Unit(benchmark::kNanosecond);
    }
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
