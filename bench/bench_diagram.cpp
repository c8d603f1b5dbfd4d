// The diagram's tick and its building beside their floors. A tick's floor is the same
// value copies and execute() calls over a precomputed order, and nothing else; the
// building's floor makes the same blocks, gives them the diagram and keeps them and the
// links where they can be found again. The pairs run interleaved, round after round, and
// the table gives the median ratio of diagram to floor.
#include <CBlock.h>
#include <CDiagram.h>

#include <QCoreApplication>
#include <QHash>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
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

// The least a diagram is to a block: the object its error texts are relayed to.
class FloorDiagram : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void signalErrorDisplay(QString);
};

enum class Shape { Chain, Fan };

template <typename Block> std::unique_ptr<CDiagram> makeDiagram(Shape shape, int size)
{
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

// The floor of a tick: the order and the resolved port positions, computed beforehand.
struct FloorPlan {
    struct Copy {
        CBlock *from;
        int out;
        int in;
    };
    struct Step {
        CBlock *block;
        int firstCopy;
        int endCopy;
    };
    std::vector<Step> steps;
    std::vector<Copy> copies;

    explicit FloorPlan(CDiagram &diagram)
    {
        const QList<CLink> links = diagram.links();
        for (CBlock *block : diagram.executionOrder()) {
            const int first = int(copies.size());
            for (const CLink &link : links) {
                if (link.to != block->getUuid())
                    continue;
                CBlock *from = diagram.block(link.from);
                copies.push_back(
                    { from, from->getOutPortIndex(link.out), block->getInPortIndex(link.in) });
            }
            steps.push_back({ block, first, int(copies.size()) });
        }
    }

    void tick() const
    {
        for (const Step &step : steps) {
            for (int c = step.firstCopy; c < step.endCopy; ++c) {
                const Copy &copy = copies[size_t(c)];
                step.block->setInPortValue(copy.in, copy.from->getOutPortValue(copy.out));
            }
            step.block->execute();
        }
    }
};

using Body = std::function<void(benchmark::State &, int)>;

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

std::vector<Pair> pairs()
{
    return {
        tick<CGainBlock>("tick, chain", Shape::Chain, { 100, 1000, 10000 }),
        tick<CGainBlock>("tick, fan", Shape::Fan, { 100, 1000, 10000 }),
        tick<CEmptyBlock>("tick, chain of empty blocks", Shape::Chain, { 10000 }),
        placeAndLink(10000),
    };
}

// Collects the runs quietly and prints one table at the end.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    struct Row {
        std::string operation;
        int size;
        int calls; // the count one iteration's time is divided by
    };

    explicit TableReporter(std::vector<Row> rows)
        : m_rows(std::move(rows))
    {
    }

    bool ReportContext(const Context &) override { return true; }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            const auto bar = name.rfind('|');
            auto &times = m_times[name.substr(0, bar)];
            (name.compare(bar + 1, std::string::npos, "lib") == 0 ? times.lib : times.floor)
                .push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        std::printf(
            "%-30s %6s %14s %14s %7s\n", "operation", "size", "diagram ns", "floor ns", "ratio");
        for (const Row &row : m_rows) {
            const Times &times = m_times[key(row.operation, row.size)];
            if (times.lib.empty() || times.floor.empty())
                continue;
            std::vector<double> ratios;
            for (size_t i = 0; i < times.lib.size() && i < times.floor.size(); ++i)
                ratios.push_back(times.lib[i] / times.floor[i]);
            std::printf("%-30s %6d %14.1f %14.1f %7.3f%s\n", row.operation.c_str(), row.size,
                median(times.lib) / row.calls, median(times.floor) / row.calls, median(ratios),
                row.calls > 1 ? "  (per block)" : "");
        }

        // The cost of a tick per block, from the smallest diagram to the largest.
        std::printf("\n%-30s %6s %10s %6s %10s %7s\n", "per-block cost of a tick", "size",
            "ns/block", "size", "ns/block", "growth");
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const Row &small = m_rows[i];
            if (small.calls <= 1 || (i > 0 && m_rows[i - 1].operation == small.operation))
                continue;
            size_t last = i;
            while (last + 1 < m_rows.size() && m_rows[last + 1].operation == small.operation)
                ++last;
            const Row &large = m_rows[last];
            if (last == i)
                continue;
            const std::vector<double> &smallTimes = m_times[key(small.operation, small.size)].lib;
            const std::vector<double> &largeTimes = m_times[key(large.operation, large.size)].lib;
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

    static std::string key(const std::string &operation, int size)
    {
        return operation + '|' + std::to_string(size);
    }

private:
    struct Times {
        std::vector<double> lib;
        std::vector<double> floor;
    };

    static double median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<Row> m_rows;
    std::map<std::string, Times> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::stoi(argv[i] + 9));
    }

    const std::vector<Pair> all = pairs();
    std::vector<TableReporter::Row> rows;
    for (const Pair &pair : all) {
        for (int size : pair.sizes)
            rows.push_back({ pair.operation, size, pair.perBlock ? size : 1 });
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            for (int size : pair.sizes) {
                // Every other round the floor goes first, so that neither side always
                // runs on a cache or a clock that the other has just warmed.
                const std::string key = TableReporter::key(pair.operation, size);
                const bool libFirst = round % 2 == 0;
                const std::pair<const char *, const Body *> sides[]
                    = { { "|lib", &pair.lib }, { "|floor", &pair.floor } };
                for (int side : { libFirst ? 0 : 1, libFirst ? 1 : 0 }) {
                    benchmark::RegisterBenchmark(
                        (key + sides[side].first).c_str(), *sides[side].second, size)
                        ->MinTime(pair.minTime)
                        ->Unit(benchmark::kNanosecond);
                }
            }
        }
    }
    TableReporter table(rows);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}

#include "bench_diagram.moc"
