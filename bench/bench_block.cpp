// Each library call beside its floor: the Qt calls its behaviour requires and nothing
// else. The table at the end gives the ratio of each pair.
#include <CBlock.h>

#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class BenchBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new BenchBlock; }
    void execute() override { }
};

const QString prefix = QStringLiteral("_InPortShowName_");

void fill(BenchBlock &block, int ports)
{
    for (int i = 0; i < ports; ++i)
        block.addInPort(CPort(&block, QStringLiteral("port%1").arg(i), PortDataFloat));
}

QList<CPort> portList(int ports)
{
    QList<CPort> list;
    for (int i = 0; i < ports; ++i)
        list.append(CPort(nullptr, QStringLiteral("port%1").arg(i), PortDataFloat));
    return list;
}

void BM_BlockConstruction_lib(benchmark::State &state)
{
    for (auto _ : state) {
        BenchBlock block;
        benchmark::DoNotOptimize(&block);
    }
}

void BM_BlockConstruction_floor(benchmark::State &state)
{
    for (auto _ : state) {
        QObject object;
        const QUuid uuid = QUuid::createUuid();
        benchmark::DoNotOptimize(uuid);
        object.setProperty("__position_x", QVariant(0));
        object.setProperty("__position_y", QVariant(0));
        object.setProperty("__module_id", QVariant(QStringLiteral("")));
        object.setProperty("_LevelInTree", QVariant(0));
    }
}

void BM_PortConstruction_lib(benchmark::State &state)
{
    const QString name = QStringLiteral("in");
    for (auto _ : state) {
        CPort port(nullptr, name, PortDataFloat);
        benchmark::DoNotOptimize(&port);
    }
}

void BM_PortConstruction_floor(benchmark::State &state)
{
    const QString name = QStringLiteral("in");
    for (auto _ : state) {
        QString copy = name;
        QString uuid = QUuid::createUuid().toString();
        QString value(QChar(0));
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(uuid);
        benchmark::DoNotOptimize(value);
    }
}

void BM_GetInPortValue_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(block.getInPortValue(3));
}

void BM_GetInPortValue_floor(benchmark::State &state)
{
    QList<CPort> list = portList(8);
    benchmark::DoNotOptimize(&list);
    for (auto _ : state)
        benchmark::DoNotOptimize(list[3].value());
}

void BM_SetInPortValue_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, 8);
    const QString value = QStringLiteral("1.5");
    for (auto _ : state)
        block.setInPortValue(3, value);
}

void BM_SetInPortValue_floor(benchmark::State &state)
{
    QList<CPort> list = portList(8);
    benchmark::DoNotOptimize(&list);
    const QString value = QStringLiteral("1.5");
    for (auto _ : state)
        list[3].setValue(value);
}

void BM_GetInPort_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, int(state.range(0)));
    const QString name = QStringLiteral("port%1").arg(state.range(0) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(block.getInPort(name));
}

void BM_GetInPort_floor(benchmark::State &state)
{
    const QList<CPort> list = portList(int(state.range(0)));
    const QString name = QStringLiteral("port%1").arg(state.range(0) / 2);
    for (auto _ : state) {
        int found = -1;
        for (int i = list.size() - 1; i >= 0 && found < 0; --i) {
            if (list.at(i).name() == name)
                found = i;
        }
        CPort copy = list.at(found);
        benchmark::DoNotOptimize(&copy);
    }
}

void BM_GetInPorts_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(block.getInPorts());
}

void BM_GetInPorts_floor(benchmark::State &state)
{
    const QList<CPort> list = portList(int(state.range(0)));
    for (auto _ : state) {
        QList<CPort> copy = list;
        benchmark::DoNotOptimize(&copy);
    }
}

void BM_SetInPortShowName_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, 8);
    const QString name = QStringLiteral("port3");
    int i = 0;
    for (auto _ : state)
        block.setInPortShowName(name, (i++ & 1) ? name : prefix);
}

void BM_SetInPortShowName_floor(benchmark::State &state)
{
    BenchBlock block;
    fill(block, 8);
    const QString name = QStringLiteral("port3");
    int i = 0;
    for (auto _ : state) {
        const QByteArray key = (prefix + name).toLocal8Bit();
        block.setProperty(key.constData(), QVariant((i++ & 1) ? name : prefix));
    }
}

void BM_AddRemoveInPort_lib(benchmark::State &state)
{
    BenchBlock block;
    fill(block, int(state.range(0)));
    const CPort port(&block, QStringLiteral("extra"), PortDataFloat);
    for (auto _ : state) {
        block.addInPort(port);
        block.removeInPort(QStringLiteral("extra"));
    }
}

void BM_SetCustomShowName_lib(benchmark::State &state)
{
    BenchBlock block;
    const QString name = QStringLiteral("Gain");
    for (auto _ : state)
        block.setCustomShowName(name);
}

void BM_SetCustomShowName_floor(benchmark::State &state)
{
    QString stored;
    const QString name = QStringLiteral("Gain");
    BenchBlock block;
    for (auto _ : state) {
        stored = name;
        Q_EMIT block.signalPortSizeChanged();
        benchmark::DoNotOptimize(stored);
    }
}

} // namespace

BENCHMARK(BM_BlockConstruction_lib);
BENCHMARK(BM_BlockConstruction_floor);
BENCHMARK(BM_PortConstruction_lib);
BENCHMARK(BM_PortConstruction_floor);
BENCHMARK(BM_GetInPortValue_lib);
BENCHMARK(BM_GetInPortValue_floor);
BENCHMARK(BM_SetInPortValue_lib);
BENCHMARK(BM_SetInPortValue_floor);
BENCHMARK(BM_GetInPort_lib)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(BM_GetInPort_floor)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(BM_GetInPorts_lib)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(BM_GetInPorts_floor)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(BM_SetInPortShowName_lib);
BENCHMARK(BM_SetInPortShowName_floor);
BENCHMARK(BM_AddRemoveInPort_lib)->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(BM_SetCustomShowName_lib);
BENCHMARK(BM_SetCustomShowName_floor);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
