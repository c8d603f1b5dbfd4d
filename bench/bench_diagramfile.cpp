// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Loading and saving a diagram file beside its floor: the same file read and parsed or
// written by QJsonDocument, and the same block and diagram calls with no checks: no key
// looked up twice, no kind checked, ports taken by position, links made as they come.
// The table gives ns per block, so that a flat column from 100 to 10,000 blocks shows
// linear growth, and the median ratio of library to floor over the rounds.
#include "benchtable.h"

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both the registration in main and the table walk this list. The growth line divides the last
// size's cost by the first's, so keep the sizes ascending.
const int sizes[] = { 100, 1000, 10000 };

// One registry serves the whole program. The bodies that load call fileFor before their loops, and
// that has already placed blocks through this registry, so loading the plugins does not fall into
// a timed part.
CBlockRegistry &registry()
{
    // Filled on first use. While it holds no types, a call loads the plugins again; once it has
    // some, the call just returns it.
    static CBlockRegistry registry;
    if (registry.types().isEmpty())
        registry.load({ QStringLiteral(EXAMPLE_PLUGIN_DIR) });
    return registry;
}

// Chains of a constant, a gain and a display, in rows, as a person lays them out, with
// the values of a run in their ports.
std::unique_ptr<CDiagram> makeDiagram(int size)
{
    auto diagram = std::make_unique<CDiagram>();
    // Indexed by i % 3, so the order here is the order along a chain: 0 is the source, 1 the
    // middle, 2 the end.
    const QString types[]
        = { QStringLiteral("Constant"), QStringLiteral("Gain"), QStringLiteral("Display") };
    // The block that the next one is to be linked from, or null at the start of a chain.
    CBlock *previous = nullptr;
    for (int i = 0; i < size; ++i) {
        // The remainder picks the column and the quotient the row: block 4 is a Gain in column 1
        // of row 1, at (280, 140).
        CBlock *block
            = diagram->placeBlock(registry(), types[i % 3], QPointF(280 * (i % 3), 140 * (i / 3)));
        block->setCustomShowName(
            block->getCustomShowName() + QLatin1Char(' ') + block->getInstanceName());
        // Both toJsonFloor and fromJsonFloor carry this property, under the key moduleId, so it
        // needs a real value here.
        block->setProperty("__module_id", types[i % 3]);
        block->setBlockIndex(i);
        // The constants get differing values, as strings: block 3 holds "3". The gains below get a
        // number, so that the properties in the file are of both JSON kinds.
        if (i % 3 == 0)
            block->setProperty("value", QString::number(i));
        if (i % 3 == 1)
            block->setProperty("gain", 1.5);
        // With 100 blocks this makes 33 full chains of two links each, 66 links, and block 99 is a
        // lone Constant at the end.
        if (previous) {
            diagram->link({ previous->getUuid(), QStringLiteral("out"), block->getUuid(),
                QStringLiteral("in") });
        }
        // A Display ends its chain, so the Constant after it finds no previous block and stays
        // without an incoming link.
        previous = i % 3 == 2 ? nullptr : block;
    }
    // One tick, after the links are made, moves values through the chains; without it the port
    // values written to the file would be those of blocks that never ran.
    diagram->tick();
    return diagram;
}

// The directory is made on the first call and shared by the input files and out.json. As a static
// QTemporaryDir it is removed with its contents when the program exits.
QString folder()
{
    // A tmpfs where there is one: the disk's own time would swamp both sides alike.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/bench_diagramfile-XXXXXX")
            : QDir::temp().filePath(QStringLiteral("bench_diagramfile-XXXXXX")));
    return dir.path();
}

// Writes the input for a size once per process and hands out the same name afterwards, so both
// sides of a pair read identical bytes. The callers ask for it before their timing loops, which
// keeps the building and saving out of the figures.
QString fileFor(int size)
{
    const QString fileName = QDir(folder()).filePath(QStringLiteral("%1.json").arg(size));
    if (!QFile::exists(fileName)) {
        QString error;
        // The loading benchmarks have nothing to read without this file, so a failure ends the
        // program with the library's message.
        if (!CDiagramFile::save(*makeDiagram(size), fileName, &error))
            qFatal("%s", qPrintable(error));
    }
    return fileName;
}

// ---- the floor of loading

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The position in the array is the port number: entry 0 goes to port 0, whatever name the record
// gives. The records must therefore stand in the order in which portsFloor wrote them.
void applyPortsFloor(CBlock *block, const QJsonArray &ports, bool out)
{
    for (int i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports.at(i).toObject();
        // A missing key gives an undefined value, for which isString is false. The port then keeps
        // the value it was created with, which matches portsFloor leaving the key out.
        const QJsonValue value = port.value(QLatin1String("value"));
        if (out) {
            block->setOutPortShowName(i, port.value(QLatin1String("showName")).toString());
            if (value.isString())
                block->setOutPortValue(i, value.toString());
        } else {
            block->setInPortShowName(i, port.value(QLatin1String("showName")).toString());
            if (value.isString())
                block->setInPortValue(i, value.toString());
        }
    }
}

// Blocks come first and links second, because a link names its two ends by UUID and those blocks
// have to be in the diagram by then. Data that does not parse gives an empty object and so adds
// nothing.
void fromJsonFloor(const QByteArray &data, CDiagram &diagram)
{
    const QJsonObject top = QJsonDocument::fromJson(data).object();
    const QJsonArray blocks = top.value(QLatin1String("blocks")).toArray();
    for (const QJsonValue &entry : blocks) {
        const QJsonObject record = entry.toObject();
        const QString type = record.value(QLatin1String("type")).toString();
        CBlock *block = registry().newBlock(type);
        // The UUID from the file replaces the new block's own, so that the from and to of the
        // links below find it.
        block->setUuid(QUuid::fromString(record.value(QLatin1String("uuid")).toString()));
        block->setInstanceName(record.value(QLatin1String("instanceName")).toString());
        block->setCustomShowName(record.value(QLatin1String("showName")).toString());
        // The coordinates must be whole: QJsonValue::toInt gives 0 for a number with a fraction.
        // makeDiagram places blocks at multiples of 280 and 140.
        block->setProperty("__position_x", record.value(QLatin1String("x")).toInt());
        block->setProperty("__position_y", record.value(QLatin1String("y")).toInt());
        block->setIconSize(record.value(QLatin1String("iconWidth")).toDouble(),
            record.value(QLatin1String("iconHeight")).toDouble());
        block->setPortSpace(record.value(QLatin1String("portSpace")).toInt());
        block->setBlockIndex(record.value(QLatin1String("blockIndex")).toInt());
        block->setProperty("__module_id", record.value(QLatin1String("moduleId")).toString());
        block->setPortShowNameFunctionEnable(record.value(QLatin1String("portShowNames")).toBool());
        const QJsonObject properties = record.value(QLatin1String("properties")).toObject();
        // setProperty converts to the declared type where the class has such a property, and
        // otherwise adds a dynamic one. This one loop thus restores both kinds that toJsonFloor
        // gathers.
        for (auto it = properties.begin(); it != properties.end(); ++it)
            block->setProperty(it.key().toUtf8().constData(), it.value().toVariant());
        applyPortsFloor(block, record.value(QLatin1String("in")).toArray(), false);
        applyPortsFloor(block, record.value(QLatin1String("out")).toArray(), true);
        // The type goes in beside the block, since toJsonFloor asks the diagram, not the block,
        // for it.
        diagram.addBlock(block, type);
    }
    const QJsonArray links = top.value(QLatin1String("links")).toArray();
    for (const QJsonValue &entry : links) {
        const QJsonObject link = entry.toObject();
        diagram.link({ QUuid::fromString(link.value(QLatin1String("from")).toString()),
            link.value(QLatin1String("out")).toString(),
            QUuid::fromString(link.value(QLatin1String("to")).toString()),
            link.value(QLatin1String("in")).toString() });
    }
}

// The counterpart of CDiagramFile::load, with reading, parsing and building all inside the timed
// call; fromMemory times the last two alone.
void loadFloor(const QString &fileName, CDiagram &diagram)
{
    fromJsonFloor(readFile(fileName), diagram);
}

// ---- the floor of saving

QJsonArray portsFloor(CBlock *block, bool out)
{
    QJsonArray ports;
    const QList<CPort> list = out ? block->getOutPorts() : block->getInPorts();
    for (int i = 0; i < list.size(); ++i) {
        const CPort &port = list.at(i);
        QJsonObject record;
        record.insert(QLatin1String("name"), port.name());
        record.insert(QLatin1String("type"), port.dataTypeName());
        record.insert(QLatin1String("showName"),
            out ? block->getOutPortShowName(i) : block->getInPortShowName(i));
        // The marker for no value is a string of one null character, not an empty string. A port
        // with an empty string still gets a value key, and one with the marker gets none.
        if (port.value() != QString(QChar(0)))
            record.insert(QLatin1String("value"), port.value());
        ports.append(record);
    }
    return ports;
}

QByteArray toJsonFloor(const CDiagram &diagram)
{
    QJsonArray blocks;
    for (CBlock *block : diagram.blocks()) {
        QJsonObject record;
        record.insert(QLatin1String("type"), diagram.blockType(block));
        record.insert(QLatin1String("uuid"), block->getUuid().toString());
        record.insert(QLatin1String("instanceName"), block->getInstanceName());
        record.insert(QLatin1String("showName"), block->getCustomShowName());
        record.insert(QLatin1String("x"), block->property("__position_x").toDouble());
        record.insert(QLatin1String("y"), block->property("__position_y").toDouble());
        record.insert(QLatin1String("iconWidth"), block->getIconWidth());
        record.insert(QLatin1String("iconHeight"), block->getIconHeight());
        record.insert(QLatin1String("portSpace"), block->getPortSpace());
        record.insert(QLatin1String("blockIndex"), block->getBlockIndex());
        record.insert(QLatin1String("moduleId"), block->property("__module_id").toString());
        record.insert(QLatin1String("portShowNames"), block->getPortShowNameFunctionEnable());
        QJsonObject properties;
        const QMetaObject *meta = block->metaObject();
        // Qt numbers inherited properties before a class's own, so starting at CBlock's count
        // passes over what CBlock and its bases declare. With a count of 5, indexes 0 to 4 are
        // skipped and the block type's own begin at 5.
        for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            // A property without a setter could not be restored by setProperty on loading, so it
            // is left out along with those marked as not stored.
            if (property.isStored() && property.isWritable()) {
                properties.insert(QString::fromLatin1(property.name()),
                    QJsonValue::fromVariant(property.read(block)));
            }
        }
        // Names with a leading underscore, such as __module_id, are kept out of the properties;
        // the ones that are saved have keys of their own in the record.
        for (const QByteArray &name : block->dynamicPropertyNames()) {
            if (!name.startsWith('_')) {
                properties.insert(
                    QString::fromUtf8(name), QJsonValue::fromVariant(block->property(name)));
            }
        }
        record.insert(QLatin1String("properties"), properties);
        record.insert(QLatin1String("in"), portsFloor(block, false));
        record.insert(QLatin1String("out"), portsFloor(block, true));
        blocks.append(record);
    }
    QJsonArray links;
    for (const CLink &link : diagram.links()) {
        QJsonObject record;
        record.insert(QLatin1String("from"), link.from.toString());
        record.insert(QLatin1String("out"), link.out);
        record.insert(QLatin1String("to"), link.to.toString());
        record.insert(QLatin1String("in"), link.in);
        links.append(record);
    }
    // QJsonObject keeps its keys sorted, so the order of these inserts does not affect the text
    // that comes out.
    QJsonObject top;
    top.insert(QLatin1String("format"), QStringLiteral("blockmodel-diagram"));
    top.insert(QLatin1String("version"), 1);
    top.insert(QLatin1String("blocks"), blocks);
    top.insert(QLatin1String("links"), links);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// QSaveFile writes to a temporary file and puts it in place of the target on commit. Without the
// commit the data would be discarded and the old file left as it was.
void writeFile(const QString &fileName, const QByteArray &data)
{
    QSaveFile file(fileName);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    file.commit();
}

// ---- the pairs

using Body = benchtable::Body;

// One operation done two ways. The name is part of the benchmark key in main and is what the table
// looks the times up by, so it must be unique among the pairs.
struct Pair {
    const char *operation;
    Body lib;
    Body floor;
};

// Each iteration loads into a diagram of its own; making and destroying it is not timed.
Body loading(std::function<void(const QString &, CDiagram &)> load)
{
    return [load](benchmark::State &state, int size) {
        // Resolved before the loop, as the first call for a size builds and writes the file.
        const QString fileName = fileFor(size);
        for (auto _ : state) {
            state.PauseTiming();
            auto diagram = std::make_unique<CDiagram>();
            state.ResumeTiming();
            load(fileName, *diagram);
            state.PauseTiming();
            // Checked with the clock stopped. A load that failed or fell short would otherwise be
            // reported as a very fast one.
            if (diagram->blocks().size() != size)
                state.SkipWithError("the diagram did not load");
            // Destroyed here, while the clock is stopped, rather than at the end of the scope,
            // where it would be timed.
            diagram.reset();
            state.ResumeTiming();
        }
    };
}

Body fromMemory(std::function<void(const QByteArray &, CDiagram &)> load)
{
    return [load](benchmark::State &state, int size) {
        // The bytes are read once and parsed afresh in each iteration, so no file access is timed.
        const QByteArray data = readFile(fileFor(size));
        for (auto _ : state) {
            state.PauseTiming();
            auto diagram = std::make_unique<CDiagram>();
            state.ResumeTiming();
            load(data, *diagram);
            state.PauseTiming();
            if (diagram->blocks().size() != size)
                state.SkipWithError("the diagram did not load");
            diagram.reset();
            state.ResumeTiming();
        }
    };
}

Body saving(std::function<void(const CDiagram &, const QString &)> save)
{
    return [save](benchmark::State &state, int size) {
        // Saving takes the diagram as const, so one diagram serves the whole run. Each iteration
        // that writes replaces the same out.json.
        const std::unique_ptr<CDiagram> diagram = makeDiagram(size);
        const QString fileName = QDir(folder()).filePath(QStringLiteral("out.json"));
        for (auto _ : state)
            save(*diagram, fileName);
    };
}

std::vector<Pair> pairs()
{
    return {
        { "load", loading([](const QString &fileName, CDiagram &diagram) {
             QString error;
             if (!CDiagramFile::load(fileName, diagram, registry(), &error))
                 qFatal("%s", qPrintable(error));
         }),
            loading(loadFloor) },
        { "fromJson (in memory)", fromMemory([](const QByteArray &data, CDiagram &diagram) {
             // No error text is asked for; a failure shows in the block count that fromMemory
             // checks.
             CDiagramFile::fromJson(data, diagram, registry(), nullptr);
         }),
            fromMemory(fromJsonFloor) },
        { "save", saving([](const CDiagram &diagram, const QString &fileName) {
             QString error;
             if (!CDiagramFile::save(diagram, fileName, &error))
                 qFatal("%s", qPrintable(error));
         }),
            saving([](const CDiagram &diagram, const QString &fileName) {
                writeFile(fileName, toJsonFloor(diagram));
            }) },
        { "toJson (in memory)", saving([](const CDiagram &diagram, const QString &) {
             // Nothing reads the result, so DoNotOptimize keeps the compiler from dropping the
             // work that makes it.
             benchmark::DoNotOptimize(CDiagramFile::toJson(diagram));
         }),
            saving([](const CDiagram &diagram, const QString &) {
                benchmark::DoNotOptimize(toJsonFloor(diagram));
            }) },
    };
}

// Prints the table, ns per block, once the runs are done.
class TableReporter : public benchtable::Reporter {
public:
    void print(const std::vector<Pair> &pairs)
    {
        using benchtable::median;
        std::printf("%-24s %6s %14s %14s %7s\n", "operation", "blocks", "lib ns/block",
            "floor ns/block", "ratio");
        for (const Pair &pair : pairs) {
            double first = 0;
            double last = 0;
            for (int size : sizes) {
                const benchtable::Times &t = times(pair.operation, size);
                // A size may have no times, for instance when a benchmark filter left it out; its
                // row is then omitted.
                if (t.lib.empty() || t.floor.empty())
                    continue;
                // A median of 2,000,000 ns for 1000 blocks prints as 2000. The ratio in the same
                // row is the median of the ratios, not the ratio of the two medians, and the two
                // can differ.
                const double perBlock = median(t.lib) / size;
                std::printf("%-24s %6d %14.0f %14.0f %7.3f\n", pair.operation, size, perBlock,
                    median(t.floor) / size, median(t.ratios()));
                // Holds the cost at the smallest size that has times, while last ends at the
                // largest. Costs of 2000 and then 2200 ns per block give a growth of 1.10x.
                if (first == 0)
                    first = perBlock;
                last = perBlock;
            }
            std::printf("%-24s growth of the cost per block from %d to %d blocks: %.2fx\n", "",
                sizes[0], sizes[std::size(sizes) - 1], last / first);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argc and argv before benchtable::rounds reads what
    // remains.
    benchmark::Initialize(&argc, argv);
    const int rounds = benchtable::rounds(argc, argv);

    const std::vector<Pair> all = pairs();
    // The rounds are the outer loop, so the repeats of one benchmark are spread over the whole run
    // and a slow drift of the machine does not settle on one of them. Each round registers 24
    // runs: 4 pairs, 3 sizes and 2 sides.
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            for (int size : sizes) {
                const std::string key = benchtable::key(pair.operation, size);
                // This only registers; the bodies run below. The suffix tells the two sides of a
                // key apart, and inTurn sets their order from the round number.
                for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                    benchmark::RegisterBenchmark((key + suffix).c_str(), *body, size)->MinTime(0.1);
            }
        }
    }
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    // Printed after the run, since the medians need the times of the completed rounds.
    table.print(all);
    benchmark::Shutdown();
    return 0;
}
