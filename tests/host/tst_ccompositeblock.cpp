// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// Composite blocks on the standard library: grouping changes no value, files keep every
// record, and what a composite refuses it says with the path.
class tst_CCompositeBlock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the other slots, and it fills the registry they share. The
    // data functions below build random diagrams from that registry, so nothing that places a
    // block may run earlier.
    void initTestCase();
    // A slot named like a test with "_data" behind it supplies that test's rows. QtTest pairs the
    // two by name alone, so renaming one without the other leaves the test without its rows.
    void groupingKeepsValues_data();
    void groupingKeepsValues();
    void refusedGroupLeavesDiagram();
    void loopsAcrossLevels_data();
    void loopsAcrossLevels();
    void insideEdits_data();
    void insideEdits();
    void insideOnItsOwn();
    void nestedRoundTrip();
    void placeholdersInside();
    void refusedFiles_data();
    void refusedFiles();
    void errorsUnderPath();
    void parametersPerInstance();
    void changedTypeKeepsLinks();
    void typesOfPluginFolders();
    void redefineMakesInstancesFollow();
    void refusedRedefinitionLeavesDiagram();
    void pasteInside();
};

namespace {

// One registry for the whole run, made on the first call and filled by initTestCase(). Tests share
// it and so must not add types to it: typesOfPluginFolders() makes a registry of its own, because
// it later needs this one not to know "Scale".
CBlockRegistry &registry()
{
    static CBlockRegistry registry;
    return registry;
}

// Every port of every block, inner ones by their instance names wherever they lie, a
// line each, sorted: the same text for a diagram and for its blocks grouped.
void collect(CDiagram &diagram, QStringList &lines)
{
    for (CBlock *block : diagram.blocks()) {
        // A composite adds no line for its own ports and hands over to its inside. That is what
        // makes a grouped diagram comparable with a flat one: a "gain1" gives the same
        // "gain1.in.in = ..." line at the top or three levels down.
        if (auto *composite = qobject_cast<CCompositeBlock *>(block)) {
            collect(*composite->inner(), lines);
            continue;
        }
        // Inlets and Outlets exist only because of the grouping and have no counterpart in the
        // flat diagram, so their ports would make the texts differ.
        if (qobject_cast<CInterfaceBlock *>(block))
            continue;
        const QString name = block->getInstanceName();
        for (int i = 0; i < block->getInPortSize(); ++i)
            lines.append(name + QLatin1String(".in.") + block->getInPortName(i)
                + QLatin1String(" = ") + block->getInPortValue(i));
        for (int i = 0; i < block->getOutPortSize(); ++i)
            lines.append(name + QLatin1String(".out.") + block->getOutPortName(i)
                + QLatin1String(" = ") + block->getOutPortValue(i));
    }
}

// The values of 100 ticks, a text a tick, on a clock that a fresh inner diagram's would
// not show.
QStringList run(CDiagram &diagram)
{
    // The run changes the diagram: the clock is set, and blocks with a memory are left as the last
    // tick made them. Diagrams to be compared must therefore each be run the same number of times
    // from a fresh load. With the count set to 7, the first tick brings it to 8.
    diagram.setPeriod(0.25);
    diagram.setTickCount(7);
    QStringList ticks;
    for (int t = 0; t < 100; ++t) {
        diagram.tick();
        QStringList lines;
        collect(diagram, lines);
        // Blocks are visited in an order that depends on how they are nested, so the lines are
        // sorted before they are joined to one text for the tick.
        lines.sort();
        ticks.append(lines.join(QLatin1Char('\n')));
    }
    return ticks;
}

// A random index picks from this list by position, so adding, removing or moving an entry changes
// the diagram behind each seed. initTestCase() checks the names, as randomDiagram() uses what
// placeBlock() returns without testing it for null.
const QStringList randomTypes = { QStringLiteral("Constant"), QStringLiteral("Sine"),
    QStringLiteral("Ramp"), QStringLiteral("Step"), QStringLiteral("Gain"), QStringLiteral("ADD"),
    QStringLiteral("SUB"), QStringLiteral("MUL"), QStringLiteral("MAX"), QStringLiteral("MIN"),
    QStringLiteral("ABS"), QStringLiteral("LIMIT"), QStringLiteral("Delay"),
    QStringLiteral("Integrator"), QStringLiteral("Derivative"), QStringLiteral("PID"),
    QStringLiteral("RateLimiter"), QStringLiteral("GT"), QStringLiteral("AND"),
    QStringLiteral("NOT"), QStringLiteral("SEL"), QStringLiteral("CTU"), QStringLiteral("TON") };

// A random diagram of library blocks as file contents: links run forward, and back only
// into blocks that are no feedthrough, so that every diagram is accepted.
QByteArray randomDiagram(quint32 seed)
{
    // The block types, properties and links all come from this one generator, so a failing row can
    // be repeated by its seed. An extra draw anywhere below shifts the ones after it.
    QRandomGenerator random(seed);
    CDiagram diagram;
    // From 4 to 23 blocks, since the upper bound of bounded() is exclusive.
    const int count = 4 + int(random.bounded(20));
    for (int i = 0; i < count; ++i) {
        CBlock *block = diagram.placeBlock(registry(),
            randomTypes.at(int(random.bounded(randomTypes.size()))), QPointF(i * 50, 0));
        // The test for a valid property keeps setProperty() from adding a dynamic property to
        // blocks that have no gain. The gains run from -30/8 = -3.75 to 29/8 = 3.625 in steps of
        // an eighth, which a double holds exactly.
        if (block->property("gain").isValid())
            block->setProperty("gain", double(random.bounded(-30, 30)) / 8);
        // Written as text, from "-5" to "4".
        if (block->property("value").isValid())
            block->setProperty("value", QString::number(random.bounded(-5, 5)));
        // From 0 to 9/4 = 2.25 in quarters, again exact in binary.
        if (block->property("kp").isValid())
            block->setProperty("kp", double(random.bounded(10)) / 4);
    }
    const QList<CBlock *> blocks = diagram.blocks();
    for (int j = 0; j < blocks.size(); ++j) {
        CBlock *to = blocks.at(j);
        const bool feedthrough = CDiagram::isFeedthrough(to);
        for (int in = 0; in < to->getInPortSize(); ++in) {
            // About two in-ports of ten stay unlinked, so that grouping also meets inputs that
            // hold a value of their own.
            if (random.bounded(10) < 2)
                continue;
            // A feedthrough block at position j may be driven by blocks 0 to j - 1 only. Any loop
            // must have a link that runs back, or from a block to itself, and such a link ends in
            // a block that is no feedthrough. For a feedthrough block at position 0 the range is 0
            // and the loop below is skipped.
            const int range = feedthrough ? j : blocks.size();
            // Six tries bound the search, as a random source may have no out-port or its link may
            // be refused. An in-port for which all of them fail stays unlinked.
            for (int tries = 0; range > 0 && tries < 6; ++tries) {
                CBlock *from = blocks.at(int(random.bounded(range)));
                // qMax keeps the bound above zero for a block without out-ports, which the next
                // check then passes over.
                const int out = int(random.bounded(qMax(1, from->getOutPortSize())));
                if (from->getOutPortSize() == 0)
                    continue;
                // A refused link costs one try and changes nothing else; the first accepted one
                // ends the search for this in-port.
                if (diagram.link({ from->getUuid(), from->getOutPortName(out), to->getUuid(),
                        to->getInPortName(in) }))
                    break;
            }
        }
    }
    return CDiagramFile::toJson(diagram);
}

// A connected selection of \a diagram from a random block, of up to \a size blocks.
QList<CBlock *> connectedSelection(CDiagram &diagram, QRandomGenerator &random, int size)
{
    const QList<CBlock *> blocks = diagram.blocks();
    // The list is the result and the queue of a breadth-first walk at once: blocks are appended
    // while k moves along it. The start is drawn from the diagram's blocks, so the diagram must
    // not be empty.
    QList<CBlock *> chosen { blocks.at(int(random.bounded(blocks.size()))) };
    for (int k = 0; k < chosen.size() && chosen.size() < size; ++k) {
        // linksOf() gives links in both directions, hence the choice of the far end below. A link
        // from a block to itself yields that same block, which the contains() check drops.
        for (const CLink &link : diagram.linksOf(chosen.at(k)->getUuid())) {
            CBlock *other
                = diagram.block(link.from == chosen.at(k)->getUuid() ? link.to : link.from);
            // A neighbour is taken two times in three, so the selection takes on varied shapes and
            // may end up smaller than asked. The draw stands last and is made only for a block
            // that could still be added.
            if (!chosen.contains(other) && chosen.size() < size && random.bounded(3) > 0)
                chosen.append(other);
        }
    }
    return chosen;
}

// Whether a path of links leads from \a from to \a to.
bool leadsTo(const CDiagram &diagram, const QUuid &from, const QUuid &to)
{
    // The start is not entered in the set of seen blocks, and a match is tested only at the end of
    // a link. So with from equal to to the question becomes whether the block lies on a loop: for
    // a -> b -> a the second link gives true, while a block alone gives false.
    QList<QUuid> pending { from };
    QSet<QUuid> seen;
    while (!pending.isEmpty()) {
        const QUuid at = pending.takeLast();
        for (const CLink &link : diagram.linksOf(at)) {
            // Of the links at a block, only those that leave it are followed. An instance counts
            // as one node here, whatever connects its ports inside.
            if (link.from != at)
                continue;
            if (link.to == to)
                return true;
            if (!seen.contains(link.to)) {
                seen.insert(link.to);
                pending.append(link.to);
            }
        }
    }
    return false;
}

// Two blocks that a third one outside links between: a -> b -> c, a and c chosen.
QList<CBlock *> leavingSelection(CDiagram &diagram, QRandomGenerator &random)
{
    QList<QList<CBlock *>> found;
    // A pair is entered once for each pair of links that gives it, so blocks joined by parallel
    // links are more likely to be drawn.
    for (const CLink &first : diagram.links()) {
        for (const CLink &second : diagram.linksOf(first.to)) {
            // The three blocks have to differ. If b were a or c, it would lie in the selection and
            // the path would not leave it.
            if (first.from != first.to && second.from == first.to && second.to != first.from
                && second.to != first.to)
                found.append(
                    QList<CBlock *> { diagram.block(first.from), diagram.block(second.to) });
        }
    }
    // An empty result says that the diagram holds no such path; groupingKeepsValues_data() takes
    // this as the sign to pass on to the next seed.
    return found.isEmpty() ? QList<CBlock *>() : found.at(int(random.bounded(found.size())));
}

// Whether a path of links leaves \a selection and comes back.
bool leavesAndComesBack(const CDiagram &diagram, const QList<CBlock *> &selection)
{
    QSet<QUuid> inside;
    for (CBlock *block : selection)
        inside.insert(block->getUuid());
    for (CBlock *block : selection) {
        for (const CLink &link : diagram.linksOf(block->getUuid())) {
            // The search starts at links that end outside. A loop that stays within the selection
            // would otherwise count as coming back without having left.
            if (link.from != block->getUuid() || inside.contains(link.to))
                continue;
            // as_const keeps the range loop from detaching the set, which would copy it if it were
            // shared.
            for (const QUuid &back : std::as_const(inside)) {
                if (leadsTo(diagram, link.to, back))
                    return true;
            }
        }
    }
    return false;
}

// A block that is no feedthrough on a loop, with the block it drives on the loop, where
// the loop leaves the two: grouped, it runs out of the instance and back in, the delay
// inside.
QList<CBlock *> delaySelection(CDiagram &diagram, QRandomGenerator &random)
{
    QList<QList<CBlock *>> found;
    for (CBlock *delay : diagram.blocks()) {
        // A placeholder stands for a type that is not known, so it is not taken for a delay.
        if (CDiagram::isFeedthrough(delay) || diagram.isPlaceholder(delay))
            continue;
        for (const CLink &out : diagram.linksOf(delay->getUuid())) {
            // For delay -> gain -> delay the whole loop lies within this pair, and grouping it
            // would leave no loop outside. leavesAndComesBack() rules that out: for delay -> gain
            // -> add -> delay the pair is kept, because the path runs through add.
            const QList<CBlock *> pair { delay, diagram.block(out.to) };
            if (out.from == delay->getUuid() && out.to != out.from
                && leadsTo(diagram, out.to, delay->getUuid()) && leavesAndComesBack(diagram, pair))
                found.append(pair);
        }
    }
    return found.isEmpty() ? QList<CBlock *>() : found.at(int(random.bounded(found.size())));
}

// Gives an empty array on success and the reader's message otherwise. A test compares the result
// with QByteArray(), so that a failed load prints its reason rather than just "false".
QByteArray load(CDiagram &diagram, const QByteArray &data)
{
    QString error;
    if (!CDiagramFile::fromJson(data, diagram, registry(), &error))
        return error.toUtf8();
    return QByteArray();
}

// A file that cannot be opened reads as empty, so a missing file shows up in the checks on its
// contents.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A diagram whose "types" holds \a types and whose blocks are \a blocks, with \a links.
QByteArray document(const QJsonObject &types, const QJsonArray &blocks, const QJsonArray &links)
{
    QJsonObject top;
    top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
    top.insert(QLatin1String("version"), 1);
    top.insert(QLatin1String("types"), types);
    top.insert(QLatin1String("blocks"), blocks);
    top.insert(QLatin1String("links"), links);
    return QJsonDocument(top).toJson();
}

// Each call makes a new uuid, and links refer to blocks by uuid. A record that is to be linked
// must therefore be kept in a variable and used both in the block list and in link(); a second
// call with the same name describes a different block.
QJsonObject record(const QString &type, const QString &name, const QJsonObject &properties = {})
{
    QJsonObject record;
    record.insert(QLatin1String("type"), type);
    record.insert(QLatin1String("uuid"), QUuid::createUuid().toString());
    record.insert(QLatin1String("instanceName"), name);
    // The key is left out rather than written empty, so a block without given properties keeps its
    // defaults.
    if (!properties.isEmpty())
        record.insert(QLatin1String("properties"), properties);
    return record;
}

// The name serves as the instance name and as the port the composite shows. That is why an error
// path reads "ctl1/x" for the very block behind the port "x". Inside, an Inlet is linked from its
// "out" and an Outlet into its "in".
QJsonObject port(bool outlet, const QString &name)
{
    QJsonObject properties;
    properties.insert(QLatin1String("port"), name);
    properties.insert(QLatin1String("dataType"), QLatin1String("float"));
    return record(outlet ? QStringLiteral("Outlet") : QStringLiteral("Inlet"), name, properties);
}

// Takes the uuids out of the two records, so both must be the objects that went into the block
// list. Port names are not checked here; the reader does that when the document is loaded.
QJsonObject link(
    const QJsonObject &from, const QString &out, const QJsonObject &to, const QString &in)
{
    QJsonObject link;
    link.insert(QLatin1String("from"), from.value(QLatin1String("uuid")));
    link.insert(QLatin1String("out"), out);
    link.insert(QLatin1String("to"), to.value(QLatin1String("uuid")));
    link.insert(QLatin1String("in"), in);
    return link;
}

// A type of one gain between an inlet "x" and an outlet "y", its gain the parameter "k".
QJsonObject gainType(const QString &innerType = QStringLiteral("Gain"))
{
    const QJsonObject x = port(false, QStringLiteral("x"));
    const QJsonObject y = port(true, QStringLiteral("y"));
    QJsonObject gain = record(innerType, QStringLiteral("gain1"));
    // With an unknown type the block becomes a placeholder, whose ports the registry cannot
    // supply. They are written into the record under the names "in" and "out", so that the links
    // below fit both kinds.
    if (innerType != QLatin1String("Gain")) {
        // A placeholder has the ports of its record.
        QJsonObject in;
        in.insert(QLatin1String("name"), QLatin1String("in"));
        in.insert(QLatin1String("type"), QLatin1String("float"));
        // A copy of the in-port, so that only the name has to be replaced and the type stays
        // "float".
        QJsonObject out = in;
        out.insert(QLatin1String("name"), QLatin1String("out"));
        gain.insert(QLatin1String("in"), QJsonArray { in });
        gain.insert(QLatin1String("out"), QJsonArray { out });
    }
    QJsonObject parameters;
    // A parameter maps a name on the instance to a property of a block inside, written as block
    // name, dot, property. Setting "k" to 3 on an instance makes its gain1 multiply by 3.
    parameters.insert(QLatin1String("k"), QLatin1String("gain1.gain"));
    QJsonObject type;
    type.insert(QLatin1String("blocks"), QJsonArray { x, gain, y });
    type.insert(QLatin1String("links"),
        QJsonArray { link(x, QStringLiteral("out"), gain, QStringLiteral("in")),
            link(gain, QStringLiteral("out"), y, QStringLiteral("in")) });
    // Only a real Gain has a property for the parameter to reach, so a type around a placeholder
    // gets none.
    if (innerType == QLatin1String("Gain"))
        type.insert(QLatin1String("parameters"), parameters);
    return type;
}

// Looks at the top level of the given diagram only. Null means either that no block has the name
// or that the first one with it is no composite, so callers check the result before they use it.
CCompositeBlock *composite(CDiagram &diagram, const QString &name)
{
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == name)
            return qobject_cast<CCompositeBlock *>(block);
    }
    return nullptr;
}

// Like composite(), but for a block of any kind. To reach a block inside an instance, pass the
// instance's inner() as the diagram.
CBlock *named(CDiagram &diagram, const QString &name)
{
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == name)
            return block;
    }
    return nullptr;
}

// Puts together a type without parameters. The links must refer to uuids among the given blocks.
QJsonObject typeOf(const QJsonArray &blocks, const QJsonArray &links)
{
    QJsonObject type;
    type.insert(QLatin1String("blocks"), blocks);
    type.insert(QLatin1String("links"), links);
    return type;
}

// A type of one block of \a innerType between an inlet "x" and an outlet "y".
QJsonObject wrapping(const QString &innerType, const QString &name)
{
    // The inner block must call its ports "in" and "out", as Gain and Delay do. An ADD or another
    // composite does not fit; loopsAcrossLevels_data() builds its outer types by hand for that
    // reason.
    const QJsonObject x = port(false, QStringLiteral("x"));
    const QJsonObject y = port(true, QStringLiteral("y"));
    const QJsonObject inner = record(innerType, name);
    return typeOf({ x, inner, y },
        { link(x, QStringLiteral("out"), inner, QStringLiteral("in")),
            link(inner, QStringLiteral("out"), y, QStringLiteral("in")) });
}

// Every instance, at any depth, replaced by its contents.
void ungroupAll(CDiagram &diagram)
{
    // After each ungrouping the search starts over on a new block list, since the old one still
    // names the instance just dissolved. Nested instances come up to this level when the one
    // around them goes, so the loop ends once no level is left. A failed check returns from this
    // function and so ends the loop too.
    for (bool found = true; found;) {
        found = false;
        for (CBlock *block : diagram.blocks()) {
            if (auto *instance = qobject_cast<CCompositeBlock *>(block)) {
                QString error;
                QVERIFY2(!CCompositeBlock::ungroup(diagram, registry(), instance, &error).isEmpty(),
                    qPrintable(error));
                found = true;
                break;
            }
        }
    }
}

} // namespace

void tst_CCompositeBlock::initTestCase()
{
    // The plug-in folder comes from the build as a string literal, which QStringLiteral needs.
    registry().load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    // Checked once here, because QtTest runs no test function after initTestCase() fails. A
    // missing plug-in is then reported by its name and not as a null block in some random diagram.
    for (const QString &type : randomTypes)
        QVERIFY2(registry().contains(type), qPrintable(type));
}

void tst_CCompositeBlock::groupingKeepsValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("seed");
    // How the first group is chosen: "connected", or "leaving", two blocks that a path
    // outside links, or "delay", a block that is no feedthrough on a loop and the next.
    QTest::addColumn<QString>("selection");
    const QDir examples(QStringLiteral(EXAMPLE_DIAGRAMS));
    // Five rows for each example file. The seed does not touch the file's diagram here, it only
    // varies which blocks are grouped.
    for (const QString &name : examples.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
        const QByteArray data = readFile(examples.filePath(name));
        for (quint32 seed = 1; seed <= 5; ++seed)
            QTest::addRow("%s %u", qPrintable(name), seed)
                << data << seed << QStringLiteral("connected");
    }
    for (quint32 seed = 1; seed <= 300; ++seed)
        QTest::addRow("random %u", seed)
            << randomDiagram(seed) << seed << QStringLiteral("connected");
    // The diagrams that hold such selections, 30 of each.
    for (const QString &selection : { QStringLiteral("leaving"), QStringLiteral("delay") }) {
        int rows = 0;
        // The loop runs until 30 rows are found, however many seeds that takes. Starting at 1000
        // keeps these diagrams apart from the 300 connected ones above.
        for (quint32 seed = 1000; rows < 30; ++seed) {
            const QByteArray data = randomDiagram(seed);
            CDiagram diagram;
            QRandomGenerator random(seed);
            if (!load(diagram, data).isEmpty())
                continue;
            // Whether a selection exists depends on the diagram alone, and the generator merely
            // picks among those found. The test loads the same data, so it finds one as well.
            const QList<CBlock *> chosen = selection == QLatin1String("leaving")
                ? leavingSelection(diagram, random)
                : delaySelection(diagram, random);
            if (chosen.isEmpty())
                continue;
            QTest::addRow("%s %u", qPrintable(selection), seed) << data << seed << selection;
            ++rows;
        }
    }
}

// Grouping a selection, grouping again around the group, and ungrouping both: every port
// holds the values of the flat diagram, tick by tick.
void tst_CCompositeBlock::groupingKeepsValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, seed);
    QFETCH(QString, selection);
    CDiagram flat;
    QCOMPARE(load(flat, data), QByteArray());
    // A single block leaves nothing outside a group. From two blocks on, the sizes drawn below
    // leave at least one out.
    if (flat.blocks().size() < 2) {
        QTest::qSkip("too few blocks to group", __FILE__, __LINE__);
        return;
    }
    const QStringList expected = run(flat);

    CDiagram grouped;
    QCOMPARE(load(grouped, data), QByteArray());
    QRandomGenerator random(seed);
    // The groups by instance name: the second may swallow the first.
    QStringList made;
    // The first round groups blocks of the flat diagram, by the row's way of choosing. The second
    // chooses a connected set from what is there then, which may hold the first instance, lie
    // beside it or be linked to it.
    for (int round = 0; round < 2; ++round) {
        QList<CBlock *> chosen;
        if (round == 0 && selection == QLatin1String("leaving"))
            chosen = leavingSelection(grouped, random);
        else if (round == 0 && selection == QLatin1String("delay"))
            chosen = delaySelection(grouped, random);
        else
            chosen = connectedSelection(
                grouped, random, 1 + int(random.bounded(qMax(1, grouped.blocks().size() - 1))));
        QVERIFY(!chosen.isEmpty());
        QString error;
        CCompositeBlock *group = CCompositeBlock::group(
            grouped, registry(), chosen, QStringLiteral("Group%1").arg(round), &error);
        QVERIFY2(group, qPrintable(error));
        made.append(group->getInstanceName());
        // The loop outside through the instance is what the selection was chosen for.
        if (round == 0 && selection != QLatin1String("connected"))
            QVERIFY(leadsTo(grouped, group->getUuid(), group->getUuid()));
    }

    // The grouped diagram is written out before any run, so the reread copies start from the same
    // state. Each way of getting to the values needs its own diagram, as run() leaves its traces
    // in the blocks.
    CDiagram reloaded;
    QCOMPARE(load(reloaded, CDiagramFile::toJson(grouped)), QByteArray());
    CDiagram ungrouped;
    QCOMPARE(load(ungrouped, CDiagramFile::toJson(grouped)), QByteArray());
    // The groups are dissolved in reverse order. If the second one swallowed the first, the first
    // lies inside it and composite() finds it at the top only after the second has gone.
    for (int i = made.size() - 1; i >= 0; --i) {
        CCompositeBlock *group = composite(ungrouped, made.at(i));
        QVERIFY(group);
        QString error;
        QVERIFY2(!CCompositeBlock::ungroup(ungrouped, registry(), group, &error).isEmpty(),
            qPrintable(error));
        QCOMPARE(error, QString());
    }
    // Example files may hold composites of their own, so the count is compared with the flat
    // diagram's and not with zero.
    auto composites = [](const CDiagram &diagram) {
        const QList<CBlock *> blocks = diagram.blocks();
        return std::count_if(blocks.begin(), blocks.end(),
            [](CBlock *block) { return qobject_cast<CCompositeBlock *>(block); });
    };
    QCOMPARE(composites(ungrouped), composites(flat));
    // A link that crossed a group's border was split in two by an Inlet or Outlet. Ungrouping has
    // to join the halves again, or the count would differ.
    QCOMPARE(ungrouped.links().size(), flat.links().size());

    const QStringList groupedTicks = run(grouped);
    const QStringList reloadedTicks = run(reloaded);
    const QStringList ungroupedTicks = run(ungrouped);
    // Compared tick by tick, so that a failure points to the first tick where the values part and
    // not to everything that follows from it.
    for (int t = 0; t < expected.size(); ++t) {
        QCOMPARE(groupedTicks.at(t), expected.at(t));
        QCOMPARE(reloadedTicks.at(t), expected.at(t));
        QCOMPARE(ungroupedTicks.at(t), expected.at(t));
    }
}

void tst_CCompositeBlock::refusedGroupLeavesDiagram()
{
    // a -> b -> c
    CDiagram diagram;
    CBlock *a = diagram.placeBlock(registry(), QStringLiteral("Gain"));
    CBlock *b = diagram.placeBlock(registry(), QStringLiteral("Gain"));
    CBlock *c = diagram.placeBlock(registry(), QStringLiteral("Gain"));
    QVERIFY(
        diagram.link({ a->getUuid(), QStringLiteral("out"), b->getUuid(), QStringLiteral("in") }));
    QVERIFY(
        diagram.link({ b->getUuid(), QStringLiteral("out"), c->getUuid(), QStringLiteral("in") }));
    // The whole diagram as text is the yardstick for "unchanged": after the three refusals below
    // it has to read the same, byte for byte.
    const QByteArray before = CDiagramFile::toJson(diagram);
    CDiagram other;
    CBlock *stranger = other.placeBlock(registry(), QStringLiteral("Gain"));
    QString error;
    // Three reasons to refuse: an empty selection, a block that belongs to another diagram, and a
    // type name that a plug-in already uses.
    QVERIFY(!CCompositeBlock::group(diagram, registry(), {}, QStringLiteral("T"), &error));
    QVERIFY2(error.contains(QLatin1String("no blocks")), qPrintable(error));
    QVERIFY(
        !CCompositeBlock::group(diagram, registry(), { a, stranger }, QStringLiteral("T"), &error));
    QVERIFY2(error.contains(QLatin1String("not the diagram's")), qPrintable(error));
    QVERIFY(!CCompositeBlock::group(diagram, registry(), { a }, QStringLiteral("Gain"), &error));
    QVERIFY2(error.contains(QLatin1String("taken")), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(diagram), before);

    // A path that leaves the selection and comes back runs through the instance as it ran
    // flat: the inside orders the tick block by block.
    a->setInPortValue(0, QStringLiteral("3"));
    // With b left at its gain of 1, the path gives a = 3 * 2 = 6, b = 6 and c = 6 * 5 = 30.
    // Running the instance in one go would compute c before b had its new value.
    a->setProperty("gain", 2.0);
    c->setProperty("gain", 5.0);
    CCompositeBlock *group
        = CCompositeBlock::group(diagram, registry(), { a, c }, QStringLiteral("T"), &error);
    QVERIFY2(group, qPrintable(error));
    // The links a -> b and b -> c both cross the border of the group, so both stay outside, now
    // from and to the instance.
    QCOMPARE(diagram.links().size(), 2);
    diagram.tick();
    QCOMPARE(group->getOutPortValue(0), QStringLiteral("6"));
    QCOMPARE(b->getOutPortValue(0), QStringLiteral("6"));
    const QList<CBlock *> inside = group->inner()->blocks();
    // c is the third Gain placed and so is named "gain3", which grouping keeps. Nothing outside
    // reads its output, so the 30 is looked up inside the instance.
    const auto last = std::find_if(inside.begin(), inside.end(),
        [](CBlock *block) { return block->getInstanceName() == QLatin1String("gain3"); });
    QVERIFY(last != inside.end());
    QCOMPARE((*last)->getOutPortValue(0), QStringLiteral("30"));
}

void tst_CCompositeBlock::loopsAcrossLevels_data()
{
    // "full" is the document with the closing link and goes through the file reader. "open" is the
    // same one without it, so that the test can add that link through CDiagram::link(). An empty
    // error text means that the link is to be accepted.
    QTest::addColumn<QByteArray>("full");
    QTest::addColumn<QByteArray>("open");
    // The instance whose inside the closing link lies in; empty for the top.
    QTest::addColumn<QString>("where");
    // From block, out-port, to block, in-port, by instance names.
    QTest::addColumn<QStringList>("closing");
    QTest::addColumn<QString>("fileError");
    QTest::addColumn<QString>("linkError");

    // The reader's messages join the path with this arrow, those of link() with "->". Both are
    // built from the same names by ring().
    const QString arrow = QString::fromUtf8(" \u2192 ");
    auto ring = [](const QStringList &names, const QString &separator) {
        QStringList quoted;
        for (const QString &name : names)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        return quoted.join(separator);
    };
    // The ramp drives the first in-port of the adder on the loop, so that the loop carries
    // a new value on every tick; "x" and "y" are the instance's ports.
    const QJsonObject ramp = record(QStringLiteral("Ramp"), QStringLiteral("ramp1"));
    // Returns the full document first and the open one second. The closing links go to the end of
    // the list, so with two open links the message of the reader names links[2]. The ramp is
    // always added, linked or not.
    auto loop = [&](const QJsonObject &types, const QJsonArray &instances, const QJsonArray &links,
                    const QJsonArray &closing) {
        QJsonArray blocks = instances;
        blocks.prepend(ramp);
        QJsonArray all = links;
        for (const QJsonValue &link : closing)
            all.append(link);
        return qMakePair(document(types, blocks, all), document(types, blocks, links));
    };
    const QJsonObject ctl = record(QStringLiteral("Ctl"), QStringLiteral("ctl1"));
    const QJsonObject add = record(QStringLiteral("ADD"), QStringLiteral("add1"));
    QJsonObject types;
    // The two types differ only in the block between x and y: Gain passes its input on within the
    // tick, Delay does not. Hence a loop through "Ctl" is refused and one through "Hold" is
    // accepted.
    types.insert(QLatin1String("Ctl"), wrapping(QStringLiteral("Gain"), QStringLiteral("gain1")));
    types.insert(
        QLatin1String("Hold"), wrapping(QStringLiteral("Delay"), QStringLiteral("delay1")));
    {
        const QJsonObject x = port(false, QStringLiteral("x"));
        const QJsonObject y = port(true, QStringLiteral("y"));
        // Makes "OuterCtl" and "OuterHold", each with one instance "part1" of the type named. That
        // instance's ports are "x" and "y", unlike the "in" and "out" of a plain block.
        for (const QString &inner : { QStringLiteral("Ctl"), QStringLiteral("Hold") }) {
            const QJsonObject part = record(inner, QStringLiteral("part1"));
            types.insert(QStringLiteral("Outer") + inner,
                typeOf({ x, part, y },
                    { link(x, QStringLiteral("out"), part, QStringLiteral("x")),
                        link(part, QStringLiteral("y"), y, QStringLiteral("in")) }));
        }
    }
    // The rows whose loop runs through the adder share this closing link, so each of them names
    // its instance "ctl1", whatever its type.
    const QStringList closeAt { QStringLiteral("ctl1"), QStringLiteral("y"), QStringLiteral("add1"),
        QStringLiteral("IN2") };
    // Gives links[0], ramp to adder, and links[1], adder to instance. The order matters, as the
    // expected messages name a link by its index.
    auto intoAdd = [&](const QJsonObject &instance) {
        return QJsonArray { link(ramp, QStringLiteral("OUT"), add, QStringLiteral("IN1")),
            link(add, QStringLiteral("OUT"), instance, QStringLiteral("x")) };
    };
    {
        const auto [full, open] = loop(types, { ctl, add }, intoAdd(ctl),
            { link(ctl, QStringLiteral("y"), add, QStringLiteral("IN2")) });
        QTest::addRow("through an instance")
            << full << open << QString() << closeAt
            << QStringLiteral("links[2]: the link closes a cycle: ")
                + ring({ "add1", "ctl1/x", "ctl1/gain1", "ctl1/y", "add1" }, arrow)
            << QStringLiteral("the link would close a cycle: block \"ctl1\" depends on block "
                              "\"add1\" already: ")
                + ring(
                    { "add1", "ctl1/x", "ctl1/gain1", "ctl1/y", "add1" }, QStringLiteral(" -> "));
    }
    {
        // Named "ctl1" although its type is "Hold", so that closeAt finds it.
        QJsonObject hold = record(QStringLiteral("Hold"), QStringLiteral("ctl1"));
        const auto [full, open] = loop(types, { hold, add }, intoAdd(hold),
            { link(hold, QStringLiteral("y"), add, QStringLiteral("IN2")) });
        QTest::addRow("through a delay inside")
            << full << open << QString() << closeAt << QString() << QString();
    }
    {
        QJsonObject outer = record(QStringLiteral("OuterCtl"), QStringLiteral("ctl1"));
        const auto [full, open] = loop(types, { outer, add }, intoAdd(outer),
            { link(outer, QStringLiteral("y"), add, QStringLiteral("IN2")) });
        // Every border crossed adds a name: into ctl1 by x, into part1 by its x, through the gain,
        // and out again by both y ports.
        const QStringList path { "add1", "ctl1/x", "ctl1/part1/x", "ctl1/part1/gain1",
            "ctl1/part1/y", "ctl1/y", "add1" };
        QTest::addRow("two deep")
            << full << open << QString() << closeAt
            << QStringLiteral("links[2]: the link closes a cycle: ") + ring(path, arrow)
            << QStringLiteral("the link would close a cycle: block \"ctl1\" depends on block "
                              "\"add1\" already: ")
                + ring(path, QStringLiteral(" -> "));
    }
    {
        QJsonObject outer = record(QStringLiteral("OuterHold"), QStringLiteral("ctl1"));
        const auto [full, open] = loop(types, { outer, add }, intoAdd(outer),
            { link(outer, QStringLiteral("y"), add, QStringLiteral("IN2")) });
        QTest::addRow("two deep, a delay at the bottom")
            << full << open << QString() << closeAt << QString() << QString();
    }
    {
        // a1.y -> a2.x, then a2.y -> a1.x: the loop runs through two instances and no block
        // outside them.
        const QJsonObject a1 = record(QStringLiteral("Ctl"), QStringLiteral("a1"));
        const QJsonObject a2 = record(QStringLiteral("Ctl"), QStringLiteral("a2"));
        // One open link puts the closing one at links[1]. The two messages tell the same ring from
        // different starting points: the reader begins at a1/y, link() at the in-port a1/x that
        // the new link would drive.
        const auto [full, open]
            = loop(types, { a1, a2 }, { link(a1, QStringLiteral("y"), a2, QStringLiteral("x")) },
                { link(a2, QStringLiteral("y"), a1, QStringLiteral("x")) });
        QTest::addRow("between two instances")
            << full << open << QString()
            << QStringList { QStringLiteral("a2"), QStringLiteral("y"), QStringLiteral("a1"),
                   QStringLiteral("x") }
            << QStringLiteral("links[1]: the link closes a cycle: ")
                + ring({ "a1/y", "a2/x", "a2/gain1", "a2/y", "a1/x", "a1/gain1", "a1/y" }, arrow)
            << QStringLiteral("the link would close a cycle: block \"a2\" depends on block \"a1\" "
                              "already: ")
                + ring({ "a1/x", "a1/gain1", "a1/y", "a2/x", "a2/gain1", "a2/y", "a1/x" },
                    QStringLiteral(" -> "));
    }
    // Inside the instance, x -> g1 and g2 -> y; the link g1 -> g2 inside closes the loop
    // outside, unless a delay lies on it there.
    for (const QString &outside : { QStringLiteral("Gain"), QStringLiteral("Delay") }) {
        const QJsonObject x = port(false, QStringLiteral("x"));
        const QJsonObject y = port(true, QStringLiteral("y"));
        const QJsonObject g1 = record(QStringLiteral("Gain"), QStringLiteral("g1"));
        const QJsonObject g2 = record(QStringLiteral("Gain"), QStringLiteral("g2"));
        const QJsonArray inner { link(x, QStringLiteral("out"), g1, QStringLiteral("in")),
            link(g2, QStringLiteral("out"), y, QStringLiteral("in")) };
        // Both types are built from the same four records, so they differ in nothing but the link
        // g1 -> g2.
        QJsonArray joined = inner;
        joined.append(link(g1, QStringLiteral("out"), g2, QStringLiteral("in")));
        QJsonObject openTypes;
        openTypes.insert(QLatin1String("Split"), typeOf({ x, g1, g2, y }, inner));
        QJsonObject fullTypes;
        fullTypes.insert(QLatin1String("Split"), typeOf({ x, g1, g2, y }, joined));
        const QJsonObject split = record(QStringLiteral("Split"), QStringLiteral("ctl1"));
        const QJsonObject back = record(outside, QStringLiteral("back1"));
        // These links lie outside the instance and are the same in both documents. In the full one
        // the second of them, links[1], completes the ring, so the reader blames it although the
        // missing piece was inside.
        const QJsonArray links { link(split, QStringLiteral("y"), back, QStringLiteral("in")),
            link(back, QStringLiteral("out"), split, QStringLiteral("x")) };
        // With a Gain outside, nothing on the ring delays the value, so both ways are refused; a
        // Delay outside makes both acceptable. In the link message the blocks are called "g1" and
        // "g2" because the link is made inside, while the path is told from the top.
        const bool refused = outside == QLatin1String("Gain");
        QTest::addRow("inside, %s outside", qPrintable(outside))
            << document(fullTypes, { split, back }, links)
            << document(openTypes, { split, back }, links) << QStringLiteral("ctl1")
            << QStringList { QStringLiteral("g1"), QStringLiteral("out"), QStringLiteral("g2"),
                   QStringLiteral("in") }
            << (refused ? QStringLiteral("links[1]: the link closes a cycle: ")
                           + ring({ "back1", "ctl1/x", "ctl1/g1", "ctl1/g2", "ctl1/y", "back1" },
                               arrow)
                        : QString())
            << (refused ? QStringLiteral("the link would close a cycle: block \"g1\" depends on "
                                         "block \"g2\" already: ")
                           + ring({ "ctl1/g2", "ctl1/y", "back1", "ctl1/x", "ctl1/g1", "ctl1/g2" },
                               QStringLiteral(" -> "))
                        : QString());
    }
}

// A loop across the boundaries of instances is refused, naming its path through every
// level, by the file and by the diagram, unless a delay lies on it, at any depth; then it
// runs as the same blocks flat.
void tst_CCompositeBlock::loopsAcrossLevels()
{
    QFETCH(QByteArray, full);
    QFETCH(QByteArray, open);
    QFETCH(QString, where);
    QFETCH(QStringList, closing);
    QFETCH(QString, fileError);
    QFETCH(QString, linkError);

    CDiagram whole;
    // A block placed before the load. A refused file has to leave this very block in place, and an
    // accepted one has to replace it: it would show up as extra lines when the values are compared
    // at the end.
    CBlock *kept = whole.placeBlock(registry(), QStringLiteral("Gain"));
    QString error;
    const bool loaded = CDiagramFile::fromJson(full, whole, registry(), &error);
    // The text is compared in full and before the result, so a failure shows what the reader said.
    QCOMPARE(error, fileError);
    QCOMPARE(loaded, fileError.isEmpty());
    if (!loaded)
        QCOMPARE(whole.blocks(), QList<CBlock *> { kept });

    CDiagram diagram;
    QCOMPARE(load(diagram, open), QByteArray());
    // The closing link is made in the diagram where its two blocks lie: the top one, or the inside
    // of the instance that the row names.
    CDiagram *target = &diagram;
    if (!where.isEmpty()) {
        CCompositeBlock *instance = composite(diagram, where);
        QVERIFY(instance);
        target = instance->inner();
    }
    CBlock *from = named(*target, closing.at(0));
    CBlock *to = named(*target, closing.at(2));
    QVERIFY(from && to);
    const int links = target->links().size();
    QString reason;
    const bool linked
        = target->link({ from->getUuid(), closing.at(1), to->getUuid(), closing.at(3) }, &reason);
    QCOMPARE(reason, linkError);
    QCOMPARE(linked, linkError.isEmpty());
    // A refused link must not be left behind in part, so the number of links is checked in both
    // cases.
    QCOMPARE(target->links().size(), links + (linked ? 1 : 0));
    if (!linked)
        return;

    CDiagram flat;
    QCOMPARE(load(flat, full), QByteArray());
    // The reference values come from the same file with its instances dissolved. They must match
    // those of the file as loaded and those of the diagram closed by link().
    ungroupAll(flat);
    const QStringList expected = run(flat);
    QCOMPARE(run(whole), expected);
    QCOMPARE(run(diagram), expected);
}

namespace {

// Three instances of x -> g1 -> g2 -> y, gains of 3: c0 and c1 on their own, c1 driving c2.
QByteArray chains()
{
    // Each instance multiplies by 3 * 3 = 9. An input of 2 gives 18 at c0 and c1, and 18 * 9 = 162
    // at c2, which c1 drives.
    QJsonObject three;
    three.insert(QLatin1String("gain"), 3);
    const QJsonObject x = port(false, QStringLiteral("x"));
    const QJsonObject y = port(true, QStringLiteral("y"));
    const QJsonObject g1 = record(QStringLiteral("Gain"), QStringLiteral("g1"), three);
    const QJsonObject g2 = record(QStringLiteral("Gain"), QStringLiteral("g2"), three);
    QJsonObject types;
    types.insert(QLatin1String("Chain"),
        typeOf({ x, g1, g2, y },
            { link(x, QStringLiteral("out"), g1, QStringLiteral("in")),
                link(g1, QStringLiteral("out"), g2, QStringLiteral("in")),
                link(g2, QStringLiteral("out"), y, QStringLiteral("in")) }));
    const QJsonObject c0 = record(QStringLiteral("Chain"), QStringLiteral("c0"));
    const QJsonObject c1 = record(QStringLiteral("Chain"), QStringLiteral("c1"));
    const QJsonObject c2 = record(QStringLiteral("Chain"), QStringLiteral("c2"));
    return document(
        types, { c0, c1, c2 }, { link(c1, QStringLiteral("y"), c2, QStringLiteral("x")) });
}

// The text "(none)" stands for an instance that has been removed, so that one list of three
// outputs can describe each edit.
QString output(CDiagram &diagram, const QString &instance)
{
    CBlock *block = named(diagram, instance);
    return block ? block->getOutPortValue(0) : QStringLiteral("(none)");
}

} // namespace

void tst_CCompositeBlock::insideEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("during");
    QTest::addColumn<QStringList>("outputs"); // of c0, c1 and c2
    const QStringList edits { QStringLiteral("relink"), QStringLiteral("add"),
        QStringLiteral("remove partly run"), QStringLiteral("remove not run") };
    // Worked from an input of 2. Relinked past g2, c1 gives 2 * 3 = 6 and c2 gives 6 * 9 = 54.
    // With a third gain, c1 gives 2 * 27 = 54 and c2 gives 486. Removing c0 or c2 leaves the other
    // two at what they were.
    const QList<QStringList> outputs { { "18", "6", "54" }, { "18", "54", "486" },
        { "(none)", "18", "162" }, { "18", "18", "(none)" } };
    for (int i = 0; i < edits.size(); ++i) {
        for (bool during : { false, true })
            QTest::addRow("%s, %s", qPrintable(edits.at(i)), during ? "during a tick" : "between")
                << edits.at(i) << during << outputs.at(i);
    }
}

// Edits inside an instance, or of the instances, between ticks and by a receiver while
// a tick runs: the plan follows, and no block runs that has gone.
void tst_CCompositeBlock::insideEdits()
{
    QFETCH(QString, edit);
    QFETCH(bool, during);
    QFETCH(QStringList, outputs);
    CDiagram diagram;
    QCOMPARE(load(diagram, chains()), QByteArray());
    CCompositeBlock *c0 = composite(diagram, QStringLiteral("c0"));
    CCompositeBlock *c1 = composite(diagram, QStringLiteral("c1"));
    // c2 is only checked for, not kept, since one of the edits removes it.
    QVERIFY(c0 && c1 && composite(diagram, QStringLiteral("c2")));
    c0->setInPortValue(0, QStringLiteral("2"));
    c1->setInPortValue(0, QStringLiteral("2"));
    diagram.tick();
    QCOMPARE(output(diagram, QStringLiteral("c2")), QStringLiteral("162"));

    CDiagram *inside = c1->inner();
    auto apply = [&] {
        if (edit == QLatin1String("relink")) {
            CBlock *g1 = named(*inside, QStringLiteral("g1"));
            CBlock *y = named(*inside, QStringLiteral("y"));
            // Removing g2 takes its links along, which frees the in-port of y for the direct link
            // from g1.
            QVERIFY(inside->removeBlock(named(*inside, QStringLiteral("g2"))->getUuid()));
            QVERIFY(inside->link(
                { g1->getUuid(), QStringLiteral("out"), y->getUuid(), QStringLiteral("in") }));
        } else if (edit == QLatin1String("add")) {
            CBlock *g2 = named(*inside, QStringLiteral("g2"));
            CBlock *y = named(*inside, QStringLiteral("y"));
            // The link into y goes first, then g3 is put between g2 and y.
            QVERIFY(inside->unlink(
                { g2->getUuid(), QStringLiteral("out"), y->getUuid(), QStringLiteral("in") }));
            CBlock *g3 = inside->placeBlock(registry(), QStringLiteral("Gain"));
            QVERIFY(g3);
            g3->setProperty("gain", 3.0);
            QVERIFY(inside->link(
                { g2->getUuid(), QStringLiteral("out"), g3->getUuid(), QStringLiteral("in") }));
            QVERIFY(inside->link(
                { g3->getUuid(), QStringLiteral("out"), y->getUuid(), QStringLiteral("in") }));
        } else {
            // c1 raises the error that sets off the edit in the rows "during a tick". Which
            // instance goes decides whether the block list loses blocks that have already run or
            // blocks still to come.
            const QString gone = edit == QLatin1String("remove partly run") ? QStringLiteral("c0")
                                                                            : QStringLiteral("c2");
            QVERIFY(diagram.removeBlock(named(diagram, gone)->getUuid()));
        }
    };
    if (during) {
        // g1 of c1 cannot read its input: as it says so, c0's blocks have run in part and
        // c2's not at all.
        bool done = false;
        // The edit is made from within the error signal, while the tick is still on the stack. The
        // flag lets it happen once, however many errors the rest of the tick reports.
        connect(inside, &CDiagram::errorReported, this, [&] {
            if (!done) {
                done = true;
                apply();
            }
        });
        c1->setInPortValue(0, QStringLiteral("n/a"));
        diagram.tick();
        QVERIFY(done);
        // The disturbed tick still counts, as the second one. Its values are not checked; those of
        // the tick that follows are.
        QCOMPARE(diagram.tickCount(), 2);
        // The readable input is put back, so that the next tick compares with the same numbers in
        // both kinds of row.
        c1->setInPortValue(0, QStringLiteral("2"));
    } else {
        apply();
    }
    diagram.tick();
    QCOMPARE((QStringList { output(diagram, QStringLiteral("c0")),
                 output(diagram, QStringLiteral("c1")), output(diagram, QStringLiteral("c2")) }),
        outputs);
    // The error of the disturbed tick must not outlive a tick in which c1 ran without one.
    QCOMPARE(diagram.errors(c1->getUuid()), QStringList());
}

// An inside shows the values and the clock of the outer tick and announces it; ticked on
// its own, it runs its blocks alone.
void tst_CCompositeBlock::insideOnItsOwn()
{
    CDiagram diagram;
    QCOMPARE(load(diagram, chains()), QByteArray());
    CCompositeBlock *c1 = composite(diagram, QStringLiteral("c1"));
    CCompositeBlock *c2 = composite(diagram, QStringLiteral("c2"));
    CDiagram *inside = c2->inner();
    CBlock *x = named(*inside, QStringLiteral("x"));
    CBlock *g1 = named(*inside, QStringLiteral("g1"));
    CBlock *g2 = named(*inside, QStringLiteral("g2"));
    CBlock *y = named(*inside, QStringLiteral("y"));
    QVERIFY(x && g1 && g2 && y);
    // One order for every level: c1's gains before c2's, each after the Inlet before it.
    const QList<CBlock *> order = diagram.executionOrder();
    // Two gains in each of three instances. Inlets and Outlets are not in this list, and the last
    // two entries are those of c2, because c2 depends on c1.
    QCOMPARE(order.size(), 6);
    QCOMPARE(order.mid(4), (QList<CBlock *> { g1, g2 }));
    // Counting one level for each block along the chain: c1's x is 0, its gains 1 and 2, its y 3,
    // then c2's x 4 and its gains 5 and 6. An instance has the level of its Inlet, so c1 is 0 and
    // c2 is 4.
    QCOMPARE(c1->getLevelInTree(), 0);
    QCOMPARE(x->getLevelInTree(), 4);
    QCOMPARE(c2->getLevelInTree(), 4);
    QCOMPARE(g2->getLevelInTree(), 6);

    // Counts the announcements of c2's inside, whoever set off the tick.
    QSignalSpy insideTicks(inside, &CDiagram::ticked);
    int ranAlone = 0;
    // Asked to tick by a receiver while the outer tick runs, the inside does nothing.
    connect(c1->inner(), &CDiagram::errorReported, this, [&] {
        inside->tick();
        ++ranAlone;
    });
    diagram.setPeriod(0.25);
    diagram.setTickCount(7);
    // The unreadable input makes a block in c1 report an error, and this gives the receiver above
    // its chance to call tick() in the middle of the outer one.
    c1->setInPortValue(0, QStringLiteral("n/a"));
    diagram.tick();
    // The receiver was called, yet c2's inside announced one tick, that of the outer diagram. Its
    // clock reads 7 + 1 = 8 and not 9.
    QCOMPARE(ranAlone, 1);
    QCOMPARE(insideTicks.count(), 1);
    QCOMPARE(inside->tickCount(), 8);
    QCOMPARE(inside->time(), diagram.time());
    c1->setInPortValue(0, QStringLiteral("2"));
    diagram.tick();
    QCOMPARE(insideTicks.count(), 2);
    // c1 gives 2 * 9 = 18, which c2's Inlet hands on as its output. From there g1 makes 54 and g2
    // makes 162.
    QCOMPARE(x->getOutPortValue(0), QStringLiteral("18"));
    QCOMPARE(g1->getOutPortValue(0), QStringLiteral("54"));
    QCOMPARE(c2->getOutPortValue(0), QStringLiteral("162"));

    // Alone, the inside runs from its Inlet as it stands and leaves the instance be.
    x->setOutPortValue(0, QStringLiteral("1"));
    inside->tick();
    QCOMPARE(insideTicks.count(), 3);
    QCOMPARE(y->getInPortValue(0), QStringLiteral("9"));
    QCOMPARE(c2->getOutPortValue(0), QStringLiteral("162"));
    // Asked for its own order, the inside lists its Inlet and Outlet as well, unlike the order of
    // the outer diagram.
    QCOMPARE(inside->executionOrder(), (QList<CBlock *> { x, g1, g2, y }));
}

// Five groups, each around the one before: the file reads and writes the same bytes.
void tst_CCompositeBlock::nestedRoundTrip()
{
    CDiagram diagram;
    CBlock *source = diagram.placeBlock(registry(), QStringLiteral("Ramp"));
    CBlock *last = source;
    QList<CBlock *> gains;
    for (int i = 0; i < 5; ++i) {
        CBlock *gain = diagram.placeBlock(registry(), QStringLiteral("Gain"));
        gain->setProperty("gain", 1.5 + i);
        // The port name is asked of the block, since a Ramp calls its out-port "OUT" and a Gain
        // "out".
        QVERIFY(diagram.link(
            { last->getUuid(), last->getOutPortName(0), gain->getUuid(), QStringLiteral("in") }));
        gains.append(gain);
        last = gain;
    }
    CBlock *group = gains.first();
    // Level1 takes the first two gains, Level2 holds Level1 and the third, and so on until Level4
    // has the fifth. For depth 5 no gain is left, so Level5 holds Level4 alone.
    for (int depth = 1; depth <= 5; ++depth) {
        QList<CBlock *> selection { group };
        if (depth < 5)
            selection.append(gains.at(depth));
        QString error;
        group = CCompositeBlock::group(
            diagram, registry(), selection, QStringLiteral("Level%1").arg(depth), &error);
        QVERIFY2(group, qPrintable(error));
    }
    // What remains at the top is the ramp and Level5.
    QCOMPARE(diagram.blocks().size(), 2);
    const QStringList ticks = run(diagram);

    const QByteArray saved = CDiagramFile::toJson(diagram);
    QVERIFY(saved.contains("\"types\""));
    CDiagram reread;
    QStringList warnings;
    QString error;
    QVERIFY2(
        CDiagramFile::fromJson(saved, reread, registry(), &error, &warnings), qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // Equal bytes show more than equal values: order, uuids and number formats have come through
    // reading and writing as well. A second round below shows that nothing drifts.
    QCOMPARE(CDiagramFile::toJson(reread), saved);
    CDiagram again;
    QVERIFY(CDiagramFile::fromJson(CDiagramFile::toJson(reread), again, registry(), &error));
    QCOMPARE(CDiagramFile::toJson(again), saved);

    // Five deep: Level5 holds Level4 ... holds Level1, which holds the first gain.
    auto *outer = qobject_cast<CCompositeBlock *>(reread.blocks().last());
    QVERIFY(outer);
    int depth = 0;
    for (CCompositeBlock *at = outer; at; ++depth) {
        CCompositeBlock *next = nullptr;
        // Keeps the first composite found at this level, or null. Level1 holds plain gains only,
        // so the walk ends there with a depth of 5.
        for (CBlock *block : at->inner()->blocks())
            next = next ? next : qobject_cast<CCompositeBlock *>(block);
        at = next;
    }
    QCOMPARE(depth, 5);
    // The values run from the saved diagram as well: the tick count starts over.
    QCOMPARE(run(again), ticks);
}

void tst_CCompositeBlock::placeholdersInside()
{
    QJsonObject types;
    // An unknown type is met at two depths: inside the known composite "Odd", and as the block
    // "lost1" at the top.
    types.insert(QLatin1String("Odd"), gainType(QStringLiteral("NoSuchBlock")));
    const QJsonObject instance = record(QStringLiteral("Odd"), QStringLiteral("odd1"));
    const QJsonObject lost = record(QStringLiteral("NoSuchComposite"), QStringLiteral("lost1"));
    CDiagram diagram;
    QString error;
    QStringList warnings;
    // Unknown types are no reason to refuse a file. The load succeeds and names each of them in a
    // warning.
    QVERIFY2(CDiagramFile::fromJson(
                 document(types, { instance, lost }, {}), diagram, registry(), &error, &warnings),
        qPrintable(error));
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CCompositeBlock *odd = composite(diagram, QStringLiteral("odd1"));
    QVERIFY(odd);
    bool inner = false;
    for (CBlock *block : odd->inner()->blocks())
        inner = inner || odd->inner()->isPlaceholder(block);
    QVERIFY(inner);
    QVERIFY(diagram.isPlaceholder(diagram.blocks().last()));
    // Exactly one warning for each unknown name: reading the type and then making the instance
    // must not report the same record twice.
    QVERIFY2(warnings.filter(QLatin1String("NoSuchBlock")).size() == 1,
        qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY2(warnings.filter(QLatin1String("NoSuchComposite")).size() == 1,
        qPrintable(warnings.join(QLatin1Char('\n'))));
    // The inner placeholder's record is in the type, written as it was read.
    QVERIFY(saved.contains("NoSuchBlock"));
    CDiagram reread;
    QVERIFY(CDiagramFile::fromJson(saved, reread, registry(), &error));
    QCOMPARE(CDiagramFile::toJson(reread), saved);
    // A tick has to get past placeholders at both levels; no value is expected of it.
    diagram.tick();
}

void tst_CCompositeBlock::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    // Makes a type that places one block of each named type, without links. The names follow from
    // the types: "A" gives "a1" and "Gain" gives "gain1".
    auto containing = [](const QStringList &parts) {
        QJsonArray blocks;
        for (const QString &part : parts)
            blocks.append(record(part, part.toLower() + QLatin1Char('1')));
        QJsonObject type;
        type.insert(QLatin1String("blocks"), blocks);
        return type;
    };
    {
        QJsonObject types;
        types.insert(QLatin1String("A"), containing({ QStringLiteral("A") }));
        QTest::addRow("itself") << document(types, {}, {})
                                << QStringLiteral("types.A: the type contains itself: A -> A");
    }
    {
        QJsonObject types;
        types.insert(
            QLatin1String("A"), containing({ QStringLiteral("Gain"), QStringLiteral("B") }));
        // A places B, B places C, and C places A again. The message starts from A and names the
        // whole way round.
        types.insert(QLatin1String("B"), containing({ QStringLiteral("C") }));
        types.insert(QLatin1String("C"), containing({ QStringLiteral("A") }));
        QTest::addRow("through others") << document(
            types, {}, {}) << QStringLiteral("types.A: the type contains itself: A -> B -> C -> A");
    }
    {
        QJsonObject types;
        // The contents place a Gain too, so this type would also contain itself. The expected
        // message is the one about the name already taken.
        types.insert(QLatin1String("Gain"), gainType());
        QTest::addRow("a plug-in's name") << document(
            types, {}, {}) << QStringLiteral("types.Gain: a plug-in offers this type already");
    }
    {
        // ctl1.y -> gain1 -> ctl1.x: the loop runs through the composite.
        QJsonObject types;
        types.insert(QLatin1String("Ctl"), gainType());
        const QJsonObject ctl = record(QStringLiteral("Ctl"), QStringLiteral("ctl1"));
        const QJsonObject gain = record(QStringLiteral("Gain"), QStringLiteral("gain1"));
        QTest::addRow("cycle through")
            << document(types, { ctl, gain },
                   { link(ctl, QStringLiteral("y"), gain, QStringLiteral("in")),
                       link(gain, QStringLiteral("out"), ctl, QStringLiteral("x")) })
            << QString::fromUtf8("cycle: \"gain1\" \u2192 \"ctl1/x\" \u2192 \"ctl1/gain1\" "
                                 "\u2192 \"ctl1/y\" \u2192 \"gain1\"");
    }
    {
        // Inside the type, two gains drive each other.
        const QJsonObject a = record(QStringLiteral("Gain"), QStringLiteral("a"));
        const QJsonObject b = record(QStringLiteral("Gain"), QStringLiteral("b"));
        // The fault lies in the type's own links. The message is expected at the block that places
        // it, blocks[0], followed by the name of the type.
        QJsonObject type;
        type.insert(QLatin1String("blocks"), QJsonArray { a, b });
        type.insert(QLatin1String("links"),
            QJsonArray { link(a, QStringLiteral("out"), b, QStringLiteral("in")),
                link(b, QStringLiteral("out"), a, QStringLiteral("in")) });
        QJsonObject types;
        types.insert(QLatin1String("Loop"), type);
        QTest::addRow("cycle inside")
            << document(types, { record(QStringLiteral("Loop"), QStringLiteral("loop1")) }, {})
            << QStringLiteral("blocks[0].type: the type \"Loop\": links");
    }
}

void tst_CCompositeBlock::refusedFiles()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    CDiagram diagram;
    // As in loopsAcrossLevels(), a block that was there before has to survive the refusal, as the
    // same object.
    CBlock *kept = diagram.placeBlock(registry(), QStringLiteral("Gain"));
    QString error;
    QVERIFY(!CDiagramFile::fromJson(data, diagram, registry(), &error));
    // The rows give only a part of the message, so its beginning or end may change without
    // breaking them.
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(diagram.blocks(), QList<CBlock *> { kept });
}

void tst_CCompositeBlock::errorsUnderPath()
{
    // outer1 holds ctl1, which holds gain1; an unreadable input reaches gain1.
    QJsonObject types;
    types.insert(QLatin1String("Ctl"), gainType());
    const QJsonObject x = port(false, QStringLiteral("x"));
    const QJsonObject ctl = record(QStringLiteral("Ctl"), QStringLiteral("ctl1"));
    // This type has an Inlet and no Outlet; a composite need not give out anything.
    QJsonObject outer;
    outer.insert(QLatin1String("blocks"), QJsonArray { x, ctl });
    outer.insert(QLatin1String("links"),
        QJsonArray { link(x, QStringLiteral("out"), ctl, QStringLiteral("x")) });
    types.insert(QLatin1String("Outer"), outer);
    CDiagram diagram;
    QCOMPARE(load(diagram,
                 document(types,
                     { record(QStringLiteral("Outer"), QStringLiteral("outer1")),
                         record(QStringLiteral("Ctl"), QStringLiteral("ctl1")) },
                     {})),
        QByteArray());
    CBlock *nested = diagram.blocks().first();
    CBlock *single = diagram.blocks().last();
    nested->setInPortValue(0, QStringLiteral("n/a"));
    single->setInPortValue(0, QStringLiteral("n/a"));
    QSignalSpy spy(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    // Errors are kept under the uuid of the block in the outer diagram, and the text tells the way
    // from that block down to the one that failed. So the same "gain1" reads "outer1/ctl1/gain1"
    // here and "ctl1/gain1" for the block below.
    QCOMPARE(diagram.errors(nested->getUuid()),
        QStringList { QStringLiteral("outer1/ctl1/gain1: input \"in\" is not a number") });
    QCOMPARE(diagram.errors(single->getUuid()),
        QStringList { QStringLiteral("ctl1/gain1: input \"in\" is not a number") });
    // One signal for each failing instance, not one for each level the error passes.
    QCOMPARE(spy.count(), 2);
    // Only this instance gets a readable input. Its errors go with the next tick, and its gain of
    // 1, as no "k" was given, passes the 2 on.
    single->setInPortValue(0, QStringLiteral("2"));
    diagram.tick();
    QCOMPARE(diagram.errors(single->getUuid()), QStringList());
    QCOMPARE(single->getOutPortValue(0), QStringLiteral("2"));

    // Self-checks come the same way, a line a block.
    QJsonObject band;
    band.insert(QLatin1String("blocks"),
        QJsonArray { record(QStringLiteral("Hysteresis"), QStringLiteral("h1")),
            record(QStringLiteral("Gain"), QStringLiteral("g1")),
            record(QStringLiteral("Hysteresis"), QStringLiteral("h2")) });
    QJsonObject parameters;
    // Each parameter reaches one threshold of one block, while the other thresholds keep their
    // defaults. With low = 5, h1 has its low threshold above its high one; with high = -5, h2 has
    // the same fault from the other side.
    parameters.insert(QLatin1String("low"), QLatin1String("h1.low"));
    parameters.insert(QLatin1String("high"), QLatin1String("h2.high"));
    band.insert(QLatin1String("parameters"), parameters);
    QJsonObject bandTypes;
    bandTypes.insert(QLatin1String("Band"), band);
    QJsonObject wrong;
    wrong.insert(QLatin1String("low"), 5);
    wrong.insert(QLatin1String("high"), -5);
    CDiagram checked;
    QCOMPARE(load(checked,
                 document(bandTypes,
                     { record(QStringLiteral("Band"), QStringLiteral("band1"), wrong) }, {})),
        QByteArray());
    const QStringList lines = checked.selfCheck(checked.blocks().first()->getUuid()).split('\n');
    // Two lines for three blocks: the gain between them has nothing to report and leaves no empty
    // line.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("band1/h1: the low threshold 5 is above")),
        qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("band1/h2: the low threshold")),
        qPrintable(lines.at(1)));
}

void tst_CCompositeBlock::parametersPerInstance()
{
    QJsonObject types;
    types.insert(QLatin1String("Scale"), gainType());
    QJsonObject three;
    three.insert(QLatin1String("k"), 3);
    QJsonObject half;
    half.insert(QLatin1String("k"), 0.5);
    CDiagram diagram;
    QCOMPARE(load(diagram,
                 document(types,
                     { record(QStringLiteral("Scale"), QStringLiteral("s1"), three),
                         record(QStringLiteral("Scale"), QStringLiteral("s2"), half),
                         record(QStringLiteral("Scale"), QStringLiteral("s3")) },
                     {})),
        QByteArray());
    // The same input of 4 everywhere shows each instance's own parameter: 4 * 3 = 12, 4 * 0.5 = 2,
    // and 4 * 1 = 4 for s3, which was given none.
    for (CBlock *block : diagram.blocks())
        block->setInPortValue(0, QStringLiteral("4"));
    diagram.tick();
    QCOMPARE(diagram.blocks().at(0)->getOutPortValue(0), QStringLiteral("12"));
    QCOMPARE(diagram.blocks().at(1)->getOutPortValue(0), QStringLiteral("2"));
    QCOMPARE(diagram.blocks().at(2)->getOutPortValue(0), QStringLiteral("4"));
    // Set on the running instance, the parameter reaches the gain inside by the next tick: 4 * -1
    // = -4. It must then be saved with the instance and not with the type, which the other two
    // share.
    diagram.blocks().at(2)->setProperty("k", -1.0);
    diagram.tick();
    QCOMPARE(diagram.blocks().at(2)->getOutPortValue(0), QStringLiteral("-4"));
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram reread;
    QCOMPARE(load(reread, saved), QByteArray());
    QCOMPARE(CDiagramFile::toJson(reread), saved);
    QCOMPARE(reread.blocks().at(2)->property("k").toDouble(), -1.0);
}

// A saved instance with a port its type has lost since keeps the port and its link,
// with a warning; the ports that remain follow the new type.
void tst_CCompositeBlock::changedTypeKeepsLinks()
{
    QJsonObject types;
    types.insert(QLatin1String("Scale"), gainType());
    QJsonObject three;
    three.insert(QLatin1String("k"), 3);
    CDiagram diagram;
    QCOMPARE(load(diagram,
                 document(types,
                     { record(QStringLiteral("Constant"), QStringLiteral("c1")),
                         record(QStringLiteral("Scale"), QStringLiteral("s1"), three),
                         record(QStringLiteral("Scale"), QStringLiteral("s2"), three) },
                     {})),
        QByteArray());
    CBlock *source = diagram.blocks().at(0);
    source->setProperty("value", QStringLiteral("2"));
    // Both instances are driven at "x" by the constant, so two links depend on the port that the
    // new type will lack.
    for (CBlock *block : diagram.blocks().mid(1))
        QVERIFY(diagram.link(
            { source->getUuid(), QStringLiteral("out"), block->getUuid(), QStringLiteral("x") }));
    QJsonObject saved = QJsonDocument::fromJson(CDiagramFile::toJson(diagram)).object();

    // The new type calls its in-port "u" and doubles after the gain.
    QJsonObject changed = gainType();
    QJsonArray blocks = changed.value(QLatin1String("blocks")).toArray();
    // Objects and arrays taken out of JSON are copies. Each changed piece has to be put back into
    // the one around it: properties into the inlet, the inlet into the blocks, the blocks into the
    // type.
    QJsonObject inlet = blocks.at(0).toObject();
    QJsonObject properties = inlet.value(QLatin1String("properties")).toObject();
    properties.insert(QLatin1String("port"), QLatin1String("u"));
    inlet.insert(QLatin1String("properties"), properties);
    blocks.replace(0, inlet);
    QJsonObject twice;
    twice.insert(QLatin1String("gain"), 2);
    const QJsonObject doubler = record(QStringLiteral("Gain"), QStringLiteral("gain2"), twice);
    blocks.append(doubler);
    QJsonArray links = changed.value(QLatin1String("links")).toArray();
    // links[1] is gain1.out -> y.in in what gainType() builds. It is turned to the doubler, and a
    // new link then leads from there to y, which is still blocks[2] because the doubler was
    // appended behind it.
    QJsonObject last = links.at(1).toObject();
    last.insert(QLatin1String("to"), doubler.value(QLatin1String("uuid")));
    last.insert(QLatin1String("in"), QLatin1String("in"));
    links.replace(1, last);
    links.append(
        link(doubler, QStringLiteral("out"), blocks.at(2).toObject(), QStringLiteral("in")));
    changed.insert(QLatin1String("blocks"), blocks);
    changed.insert(QLatin1String("links"), links);
    QJsonObject newTypes;
    newTypes.insert(QLatin1String("Scale"), changed);
    // Only the definition is exchanged. The instances' records and the links still speak of "x",
    // as in a file whose type was edited elsewhere.
    saved.insert(QLatin1String("types"), newTypes);

    CDiagram reread;
    QStringList warnings;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(
                 QJsonDocument(saved).toJson(), reread, registry(), &error, &warnings),
        qPrintable(error));
    QCOMPARE(reread.links().size(), 2);
    // One warning for each of the two instances.
    QCOMPARE(warnings.filter(QLatin1String("\"x\"")).size(), 2);
    for (CBlock *block : reread.blocks().mid(1)) {
        QCOMPARE(block->property("k").toDouble(), 3.0);
        QVERIFY(block->isInPort(QStringLiteral("u")));
        // The port is looked up by name, because the kept "x" is on the instance as well and the
        // position of "u" is not taken for granted.
        block->setInPortValue(block->getInPortIndex(QStringLiteral("u")), QStringLiteral("1"));
    }
    reread.tick();
    // The gain of 3 from the instance and the new doubler turn 1 into 6. The input "x", still
    // linked to the constant's 2, has no part in it.
    for (CBlock *block : reread.blocks().mid(1))
        QCOMPARE(block->getOutPortValue(block->getOutPortIndex(QStringLiteral("y"))),
            QStringLiteral("6"));
}

// A diagram file of its own in a plug-in folder defines a type that every diagram may
// place; the diagram's file does not repeat it, and its instances follow the file.
void tst_CCompositeBlock::typesOfPluginFolders()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The file is a diagram whose blocks, links and parameters stand at the top level; the
    // "composite" entry makes it the definition of the type "Scale".
    QJsonObject top = gainType();
    top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
    top.insert(QLatin1String("version"), 1);
    QJsonObject about;
    about.insert(QLatin1String("type"), QLatin1String("Scale"));
    about.insert(QLatin1String("category"), QLatin1String("Control"));
    top.insert(QLatin1String("composite"), about);
    const QString fileName = folder.filePath(QStringLiteral("scale.json"));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(top).toJson());
    // Closed before it is copied and loaded, so that all of its bytes are on the disk.
    file.close();
    // A second file of the same type loses to the first by name.
    QVERIFY(QFile::copy(fileName, folder.filePath(QStringLiteral("twin.json"))));

    // A registry for this test alone, holding the usual plug-ins and the folder. The shared one
    // stays without "Scale", which the placeholder case below relies on.
    CBlockRegistry folders;
    folders.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR), folder.path() });
    const CCompositeTypes &types = folders.compositeTypes();
    QCOMPARE(types.types(), QStringList { QStringLiteral("Scale") });
    QCOMPARE(types.fileName(QStringLiteral("Scale")), fileName);
    QCOMPARE(types.category(QStringLiteral("Scale")), QStringLiteral("Control"));
    // The twin is reported as skipped, and the reason names the file that holds the type already.
    QCOMPARE(folders.skipped().size(), 1);
    QVERIFY2(folders.skipped().first().reason.contains(fileName),
        qPrintable(folders.skipped().first().reason));
    // Loaded again, no file is looked at twice.
    QCOMPARE(folders.load({ folder.path() }), 0);
    QCOMPARE(folders.skipped().size(), 1);

    QJsonObject two;
    two.insert(QLatin1String("k"), 2);
    // This document has no "types", so "Scale" can only come from the folder.
    QJsonObject top2;
    top2.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
    top2.insert(QLatin1String("version"), 1);
    top2.insert(QLatin1String("blocks"),
        QJsonArray { record(QStringLiteral("Scale"), QStringLiteral("s1"), two) });
    const QByteArray data = QJsonDocument(top2).toJson();
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(CDiagramFile::fromJson(data, diagram, folders, &error, &warnings), qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    CBlock *scale = diagram.blocks().first();
    QVERIFY(qobject_cast<CCompositeBlock *>(scale));
    // With k = 2 from the record, 5 becomes 10.
    scale->setInPortValue(0, QStringLiteral("5"));
    diagram.tick();
    QCOMPARE(scale->getOutPortValue(0), QStringLiteral("10"));
    const QByteArray saved = CDiagramFile::toJson(diagram);
    QVERIFY(!saved.contains("\"types\""));
    CDiagram reread;
    QVERIFY(CDiagramFile::fromJson(saved, reread, folders, &error));
    QCOMPARE(CDiagramFile::toJson(reread), saved);
    // Without the folder the instance is a placeholder that keeps its record.
    CDiagram without;
    // The shared registry does not know the folder. The record must come through unharmed all the
    // same, so that the file can be opened later where the type is known.
    QVERIFY(CDiagramFile::fromJson(saved, without, registry(), &error));
    QVERIFY(without.isPlaceholder(without.blocks().first()));
    QCOMPARE(CDiagramFile::toJson(without), saved);

    // Given a new definition, the folder's type becomes the diagram's own, before the
    // folder's; the folder's file stays as it was.
    const QByteArray folderFile = readFile(fileName);
    // The new definition fixes the gain at 0.5 and offers no parameter, so instances should lose
    // "k" and turn 5 into 2.5.
    QJsonObject changed = gainType();
    QJsonArray blocks = changed.value(QLatin1String("blocks")).toArray();
    QJsonObject gain = blocks.at(1).toObject();
    QJsonObject half;
    half.insert(QLatin1String("gain"), 0.5);
    gain.insert(QLatin1String("properties"), half);
    blocks.replace(1, gain);
    changed.insert(QLatin1String("blocks"), blocks);
    changed.remove(QLatin1String("parameters"));
    QVERIFY2(CCompositeBlock::redefine(diagram, folders, QStringLiteral("Scale"), changed, &error),
        qPrintable(error));
    QCOMPARE(CCompositeTypes::of(diagram).definition(QStringLiteral("Scale")), changed);
    // Taken from the diagram again, since the pointer from before the new definition need not
    // still be the instance in use.
    scale = diagram.blocks().first();
    QVERIFY(!scale->property("k").isValid());
    scale->setInPortValue(0, QStringLiteral("5"));
    diagram.tick();
    QCOMPARE(scale->getOutPortValue(0), QStringLiteral("2.5"));
    // The type now differs from the folder's, so the diagram has to carry it in its own file.
    QVERIFY(CDiagramFile::toJson(diagram).contains("\"types\""));
    QCOMPARE(readFile(fileName), folderFile);
}

// A type given a new definition at once: its instances and those of a type that places
// it follow, keeping their parameter values and the links to the ports that remain; the
// links to the lost port are dropped and named.
void tst_CCompositeBlock::redefineMakesInstancesFollow()
{
    const QJsonObject inner = record(QStringLiteral("Scale"), QStringLiteral("scale1"));
    const QJsonObject x = port(false, QStringLiteral("x"));
    const QJsonObject y = port(true, QStringLiteral("y"));
    QJsonObject twice;
    twice.insert(QLatin1String("blocks"), QJsonArray { x, inner, y });
    twice.insert(QLatin1String("links"),
        QJsonArray { link(x, QStringLiteral("out"), inner, QStringLiteral("x")),
            link(inner, QStringLiteral("y"), y, QStringLiteral("in")) });
    QJsonObject types;
    types.insert(QLatin1String("Scale"), gainType());
    types.insert(QLatin1String("Wrap"), twice);
    QJsonObject three;
    three.insert(QLatin1String("k"), 3);
    const QJsonObject source = record(QStringLiteral("Constant"), QStringLiteral("c1"));
    const QJsonObject s1 = record(QStringLiteral("Scale"), QStringLiteral("s1"), three);
    const QJsonObject s2 = record(QStringLiteral("Scale"), QStringLiteral("s2"));
    const QJsonObject w1 = record(QStringLiteral("Wrap"), QStringLiteral("w1"));
    const QJsonObject sink = record(QStringLiteral("Gain"), QStringLiteral("g1"));
    CDiagram diagram;
    // The blocks are addressed by position from here on: 0 is the constant, 1 is s1, 2 is s2, 3 is
    // w1 and 4 is the sink. Of the three links, the one into s1.x is the one that will be lost.
    QCOMPARE(load(diagram,
                 document(types, { source, s1, s2, w1, sink },
                     { link(source, QStringLiteral("out"), s1, QStringLiteral("x")),
                         link(source, QStringLiteral("out"), w1, QStringLiteral("x")),
                         link(s1, QStringLiteral("y"), sink, QStringLiteral("in")) })),
        QByteArray());
    // s1 and s2 are instances of "Scale" themselves, and w1 follows because its type places one.
    // Only w1 follows "Wrap".
    QCOMPARE(CCompositeBlock::followers(diagram, registry(), QStringLiteral("Scale")).size(), 3);
    QCOMPARE(CCompositeBlock::followers(diagram, registry(), QStringLiteral("Wrap")).size(), 1);
    // Written by hand and without a tick, so that the 7 can be found again after the change. It
    // shows that port values are carried over and not computed anew.
    diagram.blocks().at(2)->setOutPortValue(0, QStringLiteral("7"));

    // The in-port "x" becomes "u", and the gain is doubled behind it.
    QJsonObject changed = gainType();
    QJsonArray blocks = changed.value(QLatin1String("blocks")).toArray();
    QJsonObject inlet = blocks.at(0).toObject();
    QJsonObject properties = inlet.value(QLatin1String("properties")).toObject();
    properties.insert(QLatin1String("port"), QLatin1String("u"));
    inlet.insert(QLatin1String("properties"), properties);
    blocks.replace(0, inlet);
    QJsonObject two;
    two.insert(QLatin1String("gain"), 2);
    const QJsonObject doubler = record(QStringLiteral("Gain"), QStringLiteral("gain2"), two);
    blocks.append(doubler);
    QJsonArray links = changed.value(QLatin1String("links")).toArray();
    QJsonObject last = links.at(1).toObject();
    last.insert(QLatin1String("to"), doubler.value(QLatin1String("uuid")));
    links.replace(1, last);
    links.append(
        link(doubler, QStringLiteral("out"), blocks.at(2).toObject(), QStringLiteral("in")));
    changed.insert(QLatin1String("blocks"), blocks);
    changed.insert(QLatin1String("links"), links);

    // The order of the uuids is kept as well, as instances have to come back in the same places.
    // The lambda is called on the spot so that the list can be const.
    const QList<QUuid> uuids = [&diagram] {
        QList<QUuid> all;
        for (CBlock *block : diagram.blocks())
            all.append(block->getUuid());
        return all;
    }();
    QString error;
    QStringList reports;
    QVERIFY2(CCompositeBlock::redefine(
                 diagram, registry(), QStringLiteral("Scale"), changed, &error, &reports),
        qPrintable(error));
    // The first report concerns a link inside the type "Wrap", told under the type's name; the
    // second a link of the diagram, told under the instance's name. s2 had no link to lose, and
    // the link into w1 stays because "Wrap" keeps its own "x".
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0),
        QStringLiteral("Wrap: the link x.out -> scale1.x is dropped: Scale has no in-port \"x\""));
    QCOMPARE(reports.at(1),
        QStringLiteral("s1: the link c1.out -> s1.x is dropped: Scale has no in-port \"x\""));
    QCOMPARE(CCompositeTypes::of(diagram).definition(QStringLiteral("Scale")), changed);
    // Wrap's own definition had two links, and the one into scale1.x has gone from it. The change
    // therefore reaches the stored type and not just the instances made from it.
    QCOMPARE(CCompositeTypes::of(diagram)
                 .definition(QStringLiteral("Wrap"))
                 .value(QLatin1String("links"))
                 .toArray()
                 .size(),
        1);
    // Each block keeps its uuid and place; the outer links to ports that remain stay.
    for (int i = 0; i < uuids.size(); ++i)
        QCOMPARE(diagram.blocks().at(i)->getUuid(), uuids.at(i));
    // The three links less the one into s1.x.
    QCOMPARE(diagram.links().size(), 2);
    CBlock *first = diagram.blocks().at(1);
    QCOMPARE(first->property("k").toDouble(), 3.0);
    QVERIFY(!first->isInPort(QStringLiteral("x")));
    QCOMPARE(diagram.blocks().at(2)->getOutPortValue(0), QStringLiteral("7"));
    first->setInPortValue(first->getInPortIndex(QStringLiteral("u")), QStringLiteral("1"));
    diagram.blocks().at(2)->setInPortValue(0, QStringLiteral("1"));
    diagram.tick();
    // s1 keeps k = 3, so 1 * 3 * 2 = 6; s2 has the default of 1 and gives 2. The sink reads the 6
    // over the link from s1.y that was kept.
    QCOMPARE(first->getOutPortValue(0), QStringLiteral("6"));
    QCOMPARE(diagram.blocks().at(2)->getOutPortValue(0), QStringLiteral("2"));
    QCOMPARE(diagram.blocks().at(4)->getInPortValue(0), QStringLiteral("6"));
    // The instance inside the other type follows too.
    auto *wrapped = static_cast<CCompositeBlock *>(diagram.blocks().at(3));
    // Block 1 inside w1 is scale1, the instance between the Inlet and the Outlet. It has to show
    // the new port "u" and the four blocks of the new type.
    auto *nested = qobject_cast<CCompositeBlock *>(wrapped->inner()->blocks().at(1));
    QVERIFY(nested);
    QVERIFY(nested->isInPort(QStringLiteral("u")));
    QCOMPARE(nested->inner()->blocks().size(), 4);
    // What it made is what a file read anew makes.
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram reread;
    QStringList warnings;
    QVERIFY(CDiagramFile::fromJson(saved, reread, registry(), &error, &warnings));
    // No warning may come up, as the lost port has been taken out of everything saved.
    // changedTypeKeepsLinks() shows the other case, where the file still speaks of it.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(CDiagramFile::toJson(reread), saved);
}

void tst_CCompositeBlock::refusedRedefinitionLeavesDiagram()
{
    QJsonObject types;
    types.insert(QLatin1String("Scale"), gainType());
    CDiagram diagram;
    QCOMPARE(load(diagram,
                 document(types, { record(QStringLiteral("Scale"), QStringLiteral("s1")) }, {})),
        QByteArray());
    const QByteArray before = CDiagramFile::toJson(diagram);
    CBlock *instance = diagram.blocks().first();

    QJsonObject twoInlets = gainType();
    QJsonArray blocks = twoInlets.value(QLatin1String("blocks")).toArray();
    // A second Inlet with a uuid of its own but the same port name, so that the name is the only
    // fault.
    blocks.append(port(false, QStringLiteral("x")));
    twoInlets.insert(QLatin1String("blocks"), blocks);
    QJsonObject selfPlacing = gainType();
    blocks = selfPlacing.value(QLatin1String("blocks")).toArray();
    // The type would place an instance of itself, and that could be unfolded without end.
    blocks.append(record(QStringLiteral("Scale"), QStringLiteral("again")));
    selfPlacing.insert(QLatin1String("blocks"), blocks);
    const struct {
        QString type;
        QJsonObject definition;
        QString error;
    } cases[] = {
        { QStringLiteral("Nothing"), gainType(), QStringLiteral("no composite type") },
        { QStringLiteral("Scale"), twoInlets, QStringLiteral("two inlets name port \"x\"") },
        { QStringLiteral("Scale"), selfPlacing, QStringLiteral("contains itself") },
    };
    // The cases run on one diagram in turn, so what one refusal left behind would show in the
    // checks of the next as well.
    for (const auto &refused : cases) {
        QString error;
        QVERIFY(!CCompositeBlock::redefine(
            diagram, registry(), refused.type, refused.definition, &error));
        QVERIFY2(error.contains(refused.error), qPrintable(error));
        // The same object, not just an equal one: a refused definition must not have rebuilt the
        // instance.
        QCOMPARE(diagram.blocks().first(), instance);
        QCOMPARE(CDiagramFile::toJson(diagram), before);
    }
}

// A fragment of a type's inside pasted back there stays an Inlet and an instance; into a
// diagram not made an inside, they are placeholders.
void tst_CCompositeBlock::pasteInside()
{
    CCompositeTypes types;
    QJsonObject one;
    one.insert(QLatin1String("Scale"), gainType());
    QString error;
    // The types are set up apart from any diagram and are handed to one below, for the case of an
    // inside.
    QVERIFY2(types.add(one, registry(), &error), qPrintable(error));
    QJsonObject fragment;
    fragment.insert(QLatin1String("blocks"),
        QJsonArray { port(false, QStringLiteral("x")),
            record(QStringLiteral("Scale"), QStringLiteral("s1")) });
    for (const bool inside : { false, true }) {
        CDiagram diagram;
        // This must come before the fragment is placed, as it decides what the two records turn
        // into. Without it the diagram knows neither "Scale" nor Inlets.
        if (inside)
            CCompositeTypes::setInside(diagram, types);
        const QList<CBlock *> placed
            = CDiagramFile::insertFragment(fragment, diagram, registry(), false, -1, &error);
        // Both records are placed in either case. What differs is whether they become working
        // blocks or placeholders.
        QCOMPARE(placed.size(), 2);
        QCOMPARE(qobject_cast<CInterfaceBlock *>(placed.at(0)) != nullptr, inside);
        QCOMPARE(diagram.isPlaceholder(placed.at(0)), !inside);
        QCOMPARE(qobject_cast<CCompositeBlock *>(placed.at(1)) != nullptr, inside);
    }
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because a class with Q_OBJECT that is declared in a source file has its generated
// code compiled along with it.
QTEST_GUILESS_MAIN(tst_CCompositeBlock)
#include "tst_ccompositeblock.moc"
