// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Each library call beside its floor: the same work written with the Qt calls that the
// behaviour requires and nothing else. The pairs run interleaved, round after round,
// and the table gives the median ratio of library to floor.
#include "benchtable.h"

#include <CBlock.h>

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <alloca.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

class BenchBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new BenchBlock; }
    void execute() override { }
};

// What a block must do at the least, with Qt alone: the same port list and dynamic
// properties, the same look at every property change, the same signals.
class FloorBlock : public QObject {
    Q_OBJECT
    // Qt looks up a declared property before the dynamic ones, so the floor declares
    // what a block declares.
    Q_PROPERTY(QString _ShowName MEMBER customShowName USER true)

public:
    // The values a block holds, in a block's order.
    QString customShowName = QStringLiteral("");
    int blockIndex = 0;
    int portSpace = 16;
    double iconWidth = 40;
    double iconHeight = 40;
    QUuid uuid;
    QString instanceName = QStringLiteral("");
    QObject *diagram = nullptr;
    QList<CPort> ports;
    QList<CPort> outPorts;
    bool portShowNameFunctionEnable = true;

Q_SIGNALS:
    void portRemoved(QString uuid);
    void portChanged();
    void inPortShowNameChanged();

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange) {
            const QByteArray name
                = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
            if (name.startsWith("_InPortShowName_") && property(name.constData()).isValid())
                Q_EMIT inPortShowNameChanged();
        }
        return QObject::event(event);
    }
};

// The Qt call that emitting the block's first signal comes down to, made on the block
// itself, so that both sides pay for the same sender and the same receivers.
void emitShowNameChanged(CBlock &block)
{
    QMetaObject::activate(&block, &CBlock::staticMetaObject, 0, nullptr);
}

QString portName(int i)
{
    return QStringLiteral("port%1").arg(i);
}

// The per-tick pairs reach out-ports too; the others need in-ports only.
enum class Lists { In, InAndOut };

void fill(BenchBlock &block, int size, Lists lists = Lists::In)
{
    for (int i = 0; i < size; ++i) {
        block.addInPort(CPort(&block, portName(i), PortDataFloat));
        if (lists == Lists::InAndOut)
            block.addOutPort(CPort(&block, portName(i), PortDataFloat));
    }
}

QByteArray floorKey(const QString &name, QLatin1String prefix = QLatin1String("_InPortShowName_"))
{
    return (prefix + name).toUtf8();
}

// The dynamic properties every block carries before its show names.
void setLayoutProperties(QObject &block)
{
    block.setProperty("__position_x", QVariant(0));
    block.setProperty("__position_y", QVariant(0));
    block.setProperty("__module_id", QVariant(QStringLiteral("")));
    block.setProperty("_LevelInTree", QVariant(0));
}

// Filled as fill() fills a block, so that the ports lie in memory as a block's do.
void fill(FloorBlock &block, int size, Lists lists = Lists::In)
{
    setLayoutProperties(block);
    for (int i = 0; i < size; ++i) {
        block.ports.append(CPort(nullptr, portName(i), PortDataFloat));
        block.setProperty(floorKey(portName(i)).constData(), QVariant(portName(i)));
        if (lists == Lists::InAndOut) {
            block.outPorts.append(CPort(nullptr, portName(i), PortDataFloat));
            block.setProperty(floorKey(portName(i), QLatin1String("_OutPortShowName_")).constData(),
                QVariant(portName(i)));
        }
    }
}

bool inRange(const QList<CPort> &ports, int index)
{
    return index >= 0 && index < ports.size();
}

using Body = benchtable::Body;

struct Pair {
    const char *operation;
    std::vector<int> sizes;
    Body lib;
    Body floor;
    bool perPort = false; // one iteration calls the operation once for each port
};

const std::vector<int> tick = { 8 };
const std::vector<int> sizes = { 8, 64, 512, 4096 };

template <typename Result> void keep(Result &&result)
{
    benchmark::DoNotOptimize(result);
}

// The per-tick path: one attribute of every port in turn, read or written in place,
// timed per port. The floor reaches each port as the block must, through the
// modifying element access of the list, after testing the position.
template <typename Lib, typename Floor> Pair byPosition(const char *operation, Lib lib, Floor floor)
{
    return { operation, tick,
        [lib](benchmark::State &state, int size) {
            BenchBlock block;
            fill(block, size, Lists::InAndOut);
            for (auto _ : state) {
                for (int i = 0; i < size; ++i) {
                    if constexpr (std::is_void_v<decltype(lib(block, i))>)
                        lib(block, i);
                    else
                        keep(lib(block, i));
                }
            }
        },
        [operation, floor](benchmark::State &state, int size) {
            FloorBlock block;
            fill(block, size, Lists::InAndOut);
            // The floor works on the list that the operation names.
            QList<CPort> &ports = std::strstr(operation, "Out") ? block.outPorts : block.ports;
            for (auto _ : state) {
                for (int i = 0; i < size; ++i) {
                    // The block knows neither the list nor the position it is handed.
                    int position = i;
                    benchmark::DoNotOptimize(&ports);
                    benchmark::DoNotOptimize(position);
                    if (!inRange(ports, position))
                        continue;
                    if constexpr (std::is_void_v<decltype(floor(ports[position]))>)
                        floor(ports[position]);
                    else
                        keep(floor(ports[position]));
                }
            }
        },
        true };
}

// The operations on a block of `size` in-ports, each with its show name, concern the
// port in the middle: by its name or by its position.
struct Middle {
    QString name;
    int index;
};

// Two show names to set in turn, so that every write changes the stored value.
QString shown(int turn)
{
    static const QString names[] = { QStringLiteral("Gain"), QStringLiteral("Offset") };
    return names[turn & 1];
}

template <typename Block, typename Body> void run(benchmark::State &state, int size, Body body)
{
    Block block;
    fill(block, size);
    const Middle middle { portName(size / 2), size / 2 };
    int turn = 0;
    for (auto _ : state) {
        if constexpr (std::is_void_v<decltype(body(block, middle, turn))>)
            body(block, middle, turn++);
        else
            keep(body(block, middle, turn++));
    }
}

template <typename Lib, typename Floor> Pair onFilled(const char *operation, Lib lib, Floor floor)
{
    return { operation, sizes,
        [lib](benchmark::State &state, int size) { run<BenchBlock>(state, size, lib); },
        [floor](benchmark::State &state, int size) { run<FloorBlock>(state, size, floor); } };
}

// Both sides emit from the one block they are given, to the same receivers, so that they
// also share where its connections lie in memory.
Pair customShowName(const char *operation, const QString &name, std::shared_ptr<BenchBlock> block)
{
    return { operation, { 1 },
        [name, block](benchmark::State &state, int) {
            for (auto _ : state)
                block->setCustomShowName(name);
        },
        [name, block](benchmark::State &state, int) {
            QString stored;
            for (auto _ : state) {
                stored = name;
                emitShowNameChanged(*block);
            }
        } };
}

std::vector<Pair> pairs()
{
    const QString name = QStringLiteral("port3");
    const QString value = QStringLiteral("1.5");
    const auto unconnected = std::make_shared<BenchBlock>();
    const auto connected = std::make_shared<BenchBlock>();
    QObject::connect(connected.get(), &CBlock::signalShowNameChanged, [] {});
    return {
        { "block construction", { 1 },
            [](benchmark::State &state, int) {
                for (auto _ : state) {
                    BenchBlock block;
                    benchmark::DoNotOptimize(&block);
                }
            },
            [](benchmark::State &state, int) {
                for (auto _ : state) {
                    FloorBlock object;
                    object.uuid = QUuid::createUuid();
                    setLayoutProperties(object);
                }
            } },
        { "port construction", { 1 },
            [name](benchmark::State &state, int) {
                for (auto _ : state) {
                    CPort port(nullptr, name, PortDataFloat);
                    benchmark::DoNotOptimize(&port);
                }
            },
            [name](benchmark::State &state, int) {
                for (auto _ : state) {
                    QString copy = name;
                    QString uuid = QUuid::createUuid().toString();
                    QString unset(QChar(0));
                    benchmark::DoNotOptimize(copy);
                    benchmark::DoNotOptimize(uuid);
                    benchmark::DoNotOptimize(unset);
                }
            } },
        byPosition(
            "getInPortName", [](BenchBlock &b, int i) { return b.getInPortName(i); },
            [](CPort &p) { return p.name(); }),
        byPosition(
            "getOutPortName", [](BenchBlock &b, int i) { return b.getOutPortName(i); },
            [](CPort &p) { return p.name(); }),
        byPosition(
            "getInPortValue", [](BenchBlock &b, int i) { return b.getInPortValue(i); },
            [](CPort &p) { return p.value(); }),
        byPosition(
            "getOutPortValue", [](BenchBlock &b, int i) { return b.getOutPortValue(i); },
            [](CPort &p) { return p.value(); }),
        byPosition(
            "getOutPortStatus", [](BenchBlock &b, int i) { return b.getOutPortStatus(i); },
            [](CPort &p) { return int(p.status()); }),
        byPosition(
            "getInPortDataType", [](BenchBlock &b, int i) { return b.getInPortDataType(i); },
            [](CPort &p) { return p.dataType(); }),
        byPosition(
            "getOutPortDataType", [](BenchBlock &b, int i) { return b.getOutPortDataType(i); },
            [](CPort &p) { return p.dataType(); }),
        byPosition(
            "getInPortUuid", [](BenchBlock &b, int i) { return b.getInPortUuid(i); },
            [](CPort &p) { return p.uuid(); }),
        byPosition(
            "getOutPortUuid", [](BenchBlock &b, int i) { return b.getOutPortUuid(i); },
            [](CPort &p) { return p.uuid(); }),
        byPosition(
            "setInPortValue", [value](BenchBlock &b, int i) { b.setInPortValue(i, value); },
            [value](CPort &p) { p.setValue(value); }),
        byPosition(
            "setOutPortValue", [value](BenchBlock &b, int i) { b.setOutPortValue(i, value); },
            [value](CPort &p) { p.setValue(value); }),
        byPosition(
            "setOutPortStatus",
            [](BenchBlock &b, int i) { b.setOutPortStatus(i, EDataStatusType(2)); },
            [](CPort &p) { p.setStatus(EDataStatusType(2)); }),
        byPosition(
            "setInPortDataType", [](BenchBlock &b, int i) { b.setInPortDataType(i, PortDataBool); },
            [](CPort &p) { p.setDataType(PortDataBool); }),
        byPosition(
            "setOutPortDataType",
            [](BenchBlock &b, int i) { b.setOutPortDataType(i, PortDataBool); },
            [](CPort &p) { p.setDataType(PortDataBool); }),
        onFilled(
            "getInPort", [](BenchBlock &b, const Middle &m, int) { return b.getInPort(m.name); },
            [](FloorBlock &b, const Middle &m, int) {
                int found = b.ports.size() - 1;
                while (found >= 0 && b.ports.at(found).name() != m.name)
                    --found;
                return found < 0 ? CPort(nullptr) : b.ports.at(found);
            }),
        onFilled(
            "getInPortIndex",
            [](BenchBlock &b, const Middle &m, int) { return b.getInPortIndex(m.name); },
            [](FloorBlock &b, const Middle &m, int) {
                int found = 0;
                while (found < b.ports.size() && b.ports.at(found).name() != m.name)
                    ++found;
                return found < b.ports.size() ? found : -1;
            }),
        onFilled(
            "isInPort", [](BenchBlock &b, const Middle &m, int) { return b.isInPort(m.name); },
            [](FloorBlock &b, const Middle &m, int) {
                bool found = false;
                for (int i = 0; !found && i < b.ports.size(); ++i)
                    found = b.ports.at(i).name() == m.name;
                return found;
            }),
        onFilled(
            "getInPorts", [](BenchBlock &b, const Middle &, int) { return b.getInPorts(); },
            [](FloorBlock &b, const Middle &, int) { return b.ports; }),
        { "addInPort + removeInPort", sizes,
            [](benchmark::State &state, int size) {
                BenchBlock block;
                fill(block, size);
                const QString extra = QStringLiteral("extra");
                const CPort port(nullptr, extra, PortDataFloat);
                for (auto _ : state) {
                    block.addInPort(port);
                    block.removeInPort(extra);
                }
            },
            [](benchmark::State &state, int size) {
                FloorBlock block;
                fill(block, size);
                const QString extra = QStringLiteral("extra");
                CPort port(nullptr, extra, PortDataFloat);
                for (auto _ : state) {
                    port.setLinkType(PortLinkIn);
                    block.ports.append(port);
                    block.setProperty(floorKey(extra).constData(), QVariant(extra));

                    int found = 0;
                    while (found < block.ports.size() && block.ports.at(found).name() != extra)
                        ++found;
                    Q_EMIT block.portRemoved(block.ports.at(found).uuid());
                    block.setProperty(floorKey(extra).constData(), QVariant());
                    block.ports.removeAt(found);
                    Q_EMIT block.portChanged();
                }
            } },
        onFilled(
            "getInPortShowName(name)",
            [](BenchBlock &b, const Middle &m, int) { return b.getInPortShowName(m.name); },
            [](FloorBlock &b, const Middle &m, int) {
                return b.property(floorKey(m.name).constData()).toString();
            }),
        onFilled(
            "setInPortShowName(name)",
            [](BenchBlock &b, const Middle &m, int turn) {
                b.setInPortShowName(m.name, shown(turn));
            },
            [](FloorBlock &b, const Middle &m, int turn) {
                b.setProperty(floorKey(m.name).constData(), QVariant(shown(turn)));
            }),
        onFilled(
            "getInPortShowName(position)",
            [](BenchBlock &b, const Middle &m, int) { return b.getInPortShowName(m.index); },
            [](FloorBlock &b, const Middle &m, int) {
                return inRange(b.ports, m.index)
                    ? b.property(floorKey(b.ports.at(m.index).name()).constData()).toString()
                    : QStringLiteral("");
            }),
        onFilled(
            "setInPortShowName(position)",
            [](BenchBlock &b, const Middle &m, int turn) {
                b.setInPortShowName(m.index, shown(turn));
            },
            [](FloorBlock &b, const Middle &m, int turn) {
                if (inRange(b.ports, m.index))
                    b.setProperty(
                        floorKey(b.ports.at(m.index).name()).constData(), QVariant(shown(turn)));
            }),
        customShowName("setCustomShowName, no receiver", name, unconnected),
        customShowName("setCustomShowName, one receiver", name, connected),
    };
}

// Where a side's objects land in memory moves the cheapest operations by a tenth or more
// here, and glibc would hand every run of a side the same addresses. So each run makes
// its objects while holding a random handful of small heap blocks, on a stack shifted by
// a random amount: neither side keeps an alignment that suits it, and the median over the
// rounds compares code rather than addresses.
Body shifted(const Body &body)
{
    return [&body](benchmark::State &state, int size) {
        static std::minstd_rand random(std::random_device {}());
        std::vector<std::unique_ptr<char[]>> held(random() % 64);
        for (auto &chunk : held)
            chunk.reset(new char[16 * (1 + random() % 16)]);
        volatile char *stack = static_cast<char *>(alloca(16 * (1 + random() % 256)));
        stack[0] = 0;
        body(state, size);
    };
}

// Prints one table at the end: each operation's time per call beside its floor's.
class TableReporter : public benchtable::Reporter {
public:
    explicit TableReporter(std::vector<benchtable::Row> rows)
        : m_rows(std::move(rows))
    {
    }

    void Finalize() override
    {
        std::printf(
            "%-32s %6s %12s %12s %7s\n", "operation", "size", "lib ns/op", "floor ns/op", "ratio");
        for (const benchtable::Row &row : m_rows) {
            const benchtable::Times &t = times(row.operation, row.size);
            if (t.lib.empty() || t.floor.empty())
                continue;
            std::printf("%-32s %6d %12.1f %12.1f %7.3f\n", row.operation.c_str(), row.size,
                benchtable::median(t.lib) / row.calls, benchtable::median(t.floor) / row.calls,
                benchtable::median(t.ratios()));
        }
    }

private:
    std::vector<benchtable::Row> m_rows;
};

// Heap bytes in use, as glibc counts them: Qt's own allocations included.
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

template <typename Make> double bytesPer(int count, Make make)
{
    const size_t before = heapInUse();
    auto held = make(count);
    const size_t after = heapInUse();
    return double(after - before) / count;
}

void printMemory()
{
    constexpr int count = 4096;
    const double block = bytesPer(count, [](int n) {
        std::vector<std::unique_ptr<BenchBlock>> blocks;
        for (int i = 0; i < n; ++i)
            blocks.push_back(std::make_unique<BenchBlock>());
        return blocks;
    });
    const double blockFloor = bytesPer(count, [](int n) {
        std::vector<std::unique_ptr<FloorBlock>> blocks;
        for (int i = 0; i < n; ++i) {
            blocks.push_back(std::make_unique<FloorBlock>());
            blocks.back()->uuid = QUuid::createUuid();
            setLayoutProperties(*blocks.back());
        }
        return blocks;
    });
    const double port = bytesPer(count, [](int n) {
        auto block = std::make_unique<BenchBlock>();
        fill(*block, n);
        return block;
    });
    const double portFloor = bytesPer(count, [](int n) {
        auto block = std::make_unique<FloorBlock>();
        fill(*block, n);
        return block;
    });
    std::printf("\n%-32s %12s %12s %7s\n", "memory", "lib bytes", "floor bytes", "ratio");
    std::printf("%-32s %12.0f %12.0f %7.3f\n", "per block (no ports)", block, blockFloor,
        block / blockFloor);
    std::printf("%-32s %12.0f %12.0f %7.3f\n", "per in-port with its show name", port, portFloor,
        port / portFloor);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    const int rounds = benchtable::rounds(argc, argv);

    // Each round has pairs of its own, so that the blocks the signal pairs share lie
    // elsewhere in every round.
    std::vector<std::vector<Pair>> all;
    for (int round = 0; round < rounds; ++round)
        all.push_back(pairs());
    std::vector<benchtable::Row> rows;
    for (const Pair &pair : all.front()) {
        for (int size : pair.sizes)
            rows.push_back({ pair.operation, size, pair.perPort ? size : 1 });
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all[round]) {
            for (int size : pair.sizes) {
                const std::string key = benchtable::key(pair.operation, size);
                for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                    benchmark::RegisterBenchmark((key + suffix).c_str(), shifted(*body), size)
                        ->MinTime(0.05);
            }
        }
    }
    TableReporter table(rows);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    printMemory();
    return 0;
}

#include "bench_block.moc"
