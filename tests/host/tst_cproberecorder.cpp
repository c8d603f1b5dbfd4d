// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CProbeRecorder.h>

#include "testblock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// A block named name with an in-port "in" and an out-port "out" of type.
TestBlock *makeBlock(const QString &name, EPortDataType type = PortDataFloat)
{
    // Nothing here deletes the block: the caller has to hand it to a diagram, as init() does. Its
    // two ports are each at index 0 of their side, which is the index the tests pass to
    // setOutPortValue().
    auto *block = new TestBlock;
    block->setInstanceName(name);
    block->addInPort(CPort(block, QStringLiteral("in"), type));
    block->addOutPort(CPort(block, QStringLiteral("out"), type));
    return block;
}

// A block that removes another from the diagram when it runs.
class RemoverBlock : public CBlock {
public:
    RemoverBlock(CDiagram *diagram, const QUuid &victim)
        : m_diagram(diagram)
        , m_victim(victim)
    {
    }
    CBlock *newBlock() const override { return new RemoverBlock(m_diagram, m_victim); }
    // This runs at each tick, also after the victim has gone. That is why the block keeps a uuid
    // to look up and no pointer, which would dangle from the second tick on.
    void execute() override { m_diagram->removeBlock(m_victim); }

private:
    // Not owned, and not necessarily the diagram this block is in: one test puts the remover in
    // the top diagram and points it at the diagram inside an instance.
    CDiagram *m_diagram;
    QUuid m_victim;
};

// The registry is made on first use and shared by the tests, so initTestCase() loads the plugins
// just once. The nested diagrams and composite types are all built from it.
CBlockRegistry &registry()
{
    static CBlockRegistry registry;
    return registry;
}

// Each call makes a new uuid, so two calls with equal arguments describe two different blocks.
// Keep the returned object and use it both in the "blocks" array and in link(), or the link will
// point at a block that is not there.
QJsonObject record(const QString &type, const QString &name, const QJsonObject &properties = {})
{
    QJsonObject record;
    record.insert(QLatin1String("type"), type);
    record.insert(QLatin1String("uuid"), QUuid::createUuid().toString());
    record.insert(QLatin1String("instanceName"), name);
    record.insert(QLatin1String("properties"), properties);
    return record;
}

// The name is used twice: as the port that the composite shows outside and as the instance name of
// the block inside. That is why both "ctl1.out.y" and "ctl1/x.out.out" can be probed.
QJsonObject interfacePort(bool outlet, const QString &name)
{
    QJsonObject properties;
    properties.insert(QLatin1String("port"), name);
    properties.insert(QLatin1String("dataType"), QLatin1String("float"));
    return record(outlet ? QStringLiteral("Outlet") : QStringLiteral("Inlet"), name, properties);
}

// A link finds its blocks by uuid and its ports by name, so both records must be made before it.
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

// A type that passes its in-port "x" through the block inner, of type innerType, in at
// its in-port "in" and out at "out", to its out-port "y".
QJsonObject throughType(const QString &innerType, const QString &inner,
    const QJsonObject &properties, const QString &in = QStringLiteral("in"),
    const QString &out = QStringLiteral("out"))
{
    // An Inlet hands its value on at an out-port "out" and an Outlet takes it at an in-port "in".
    // Only the port names of the block between them vary, which is what the parameters in and out
    // are for.
    const QJsonObject x = interfacePort(false, QStringLiteral("x"));
    const QJsonObject y = interfacePort(true, QStringLiteral("y"));
    const QJsonObject block = record(innerType, inner, properties);
    QJsonObject type;
    type.insert(QLatin1String("blocks"), QJsonArray { x, block, y });
    type.insert(QLatin1String("links"),
        QJsonArray {
            link(x, QStringLiteral("out"), block, in), link(block, out, y, QStringLiteral("in")) });
    return type;
}

// The composite types of the nested diagram: "Scale" doubles through its "gain1", and
// "Outer" holds a Scale "scale1".
QJsonObject nestedTypes()
{
    // With a gain of 2 the ramp values 0, 1, 2 come out of a Scale as 0, 2, 4, the numbers most
    // nested tests expect.
    QJsonObject twice;
    twice.insert(QLatin1String("gain"), 2);
    QJsonObject types;
    types.insert(QLatin1String("Scale"),
        throughType(QStringLiteral("Gain"), QStringLiteral("gain1"), twice));
    // A Scale has the ports "x" and "y" that throughType() gave it, so the defaults "in" and "out"
    // would name no port here. Outer refers to Scale by its type name, so a new definition of
    // Scale also reaches the instance inside outer1.
    types.insert(QLatin1String("Outer"),
        throughType(QStringLiteral("Scale"), QStringLiteral("scale1"), {}, QStringLiteral("x"),
            QStringLiteral("y")));
    return types;
}

// A ramp of slope 1 into the instance "ctl1" of Scale and the instance "outer1" of
// Outer, on a period of 1 s; empty, or why it did not load.
QString loadNested(CDiagram &diagram)
{
    QJsonObject slope;
    slope.insert(QLatin1String("slope"), 1);
    const QJsonObject ramp = record(QStringLiteral("Ramp"), QStringLiteral("ramp1"), slope);
    const QJsonObject ctl = record(QStringLiteral("Scale"), QStringLiteral("ctl1"));
    const QJsonObject outer = record(QStringLiteral("Outer"), QStringLiteral("outer1"));
    QJsonObject top;
    top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
    top.insert(QLatin1String("version"), 1);
    top.insert(QLatin1String("types"), nestedTypes());
    top.insert(QLatin1String("blocks"), QJsonArray { ramp, ctl, outer });
    // One ramp feeds both instances, so the gain one level down and the gain two levels down see
    // the same input at the same tick.
    top.insert(QLatin1String("links"),
        QJsonArray { link(ramp, QStringLiteral("OUT"), ctl, QStringLiteral("x")),
            link(ramp, QStringLiteral("OUT"), outer, QStringLiteral("x")) });
    QString error;
    // The diagram goes through JSON text and the file reader, so the composite types are
    // registered with it as for a diagram from disk. Later tests read the definition back with
    // CCompositeTypes::of().
    if (!CDiagramFile::fromJson(QJsonDocument(top).toJson(), diagram, registry(), &error))
        return error;
    // With slope 1 and a period of 1 s, tick n runs at time n and the ramp gives n. The sample
    // times and the ramp values can thus be checked against the same numbers.
    diagram.setPeriod(1);
    return QString();
}

// This looks at one level only and does not go into composites. It returns the first match, or
// null if there is none.
CBlock *blockNamed(const CDiagram &diagram, const QString &name)
{
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == name)
            return block;
    }
    return nullptr;
}

// The block a path of instance names leads to: "ctl1/gain1".
CBlock *blockAt(const CDiagram &diagram, const QString &path)
{
    const CDiagram *inside = &diagram;
    CBlock *block = nullptr;
    for (const QString &name : path.split(QLatin1Char('/'))) {
        // For "ctl1/gain1" the first round finds ctl1 in the diagram itself, and the second steps
        // into its inner diagram to find gain1. The result of the cast is used unchecked, so each
        // name but the last must be that of an existing composite block.
        if (block)
            inside = qobject_cast<CCompositeBlock *>(block)->inner();
        block = blockNamed(*inside, name);
    }
    return block;
}

// The buffer is used only inside the callback that read() runs, and the texts are copied out for
// comparing afterwards. An unknown id leaves the callback unrun, so it gives an empty list just as
// a probe without samples does.
QStringList textsOf(const CProbeRecorder &recorder, int id)
{
    QStringList texts;
    recorder.read(id, [&](const CProbeBuffer &buffer) {
        for (qsizetype i = 0; i < buffer.size(); ++i)
            texts.append(buffer.text(i));
    });
    return texts;
}

} // namespace

// A recorder is attached to a diagram, addProbe() turns a path into a positive id, and each tick
// adds a sample to the probes whose port exists. A probe whose port goes is ended once, with a
// reason and the signal probeEnded, and keeps its samples. The flat tests share the diagram and
// the block "a" that init() makes; the tests of nested paths load a diagram of their own.
class TestCProbeRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void paths_data();
    void paths();
    void recordsEveryTickWithItsTime();
    void keepsItsBound();
    void labelNamesInstanceAndShowName();
    void refusesWhatNamesNoPort_data();
    void refusesWhatNamesNoPort();
    void endsWhenItsPortGoes_data();
    void endsWhenItsPortGoes();
    void followsAPortThatMoves();
    void removedWhileItEnds();
    void addedFromAnotherThread();
    void probesChangeWhileTheDiagramRuns();
    void outlivesItsDiagram();
    void recordsInsideComposites_data();
    void recordsInsideComposites();
    void refusesWhatNamesNoPortInside_data();
    void refusesWhatNamesNoPortInside();
    void endsWhenAPortInsideGoes_data();
    void endsWhenAPortInsideGoes();
    void carriesOnThroughANewDefinition_data();
    void carriesOnThroughANewDefinition();
    void endsOnceTheChangeIsOver_data();
    void endsOnceTheChangeIsOver();
    void csvField_data();
    void csvField();

private:
    // A pointer, so that a test can destroy the diagram while its recorder is still alive.
    std::unique_ptr<CDiagram> m_diagram;
    // Borrowed from m_diagram. It dangles once the block is removed or the diagram is reset, so
    // whoever does that sets it to null.
    TestBlock *m_block = nullptr;
};

void TestCProbeRecorder::initTestCase()
{
    // The directory comes from the build. The nested diagrams need Ramp and Gain, and a failure
    // here names the missing type and stops the run before the tests that would fail to load.
    registry().load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    for (const char *type : { "Ramp", "Gain" })
        QVERIFY2(registry().contains(QLatin1String(type)), type);
}

// Qt Test runs this before each data row too, so a row that removes the block or a port leaves
// nothing behind for the next one.
void TestCProbeRecorder::init()
{
    m_diagram = std::make_unique<CDiagram>();
    m_block = makeBlock(QStringLiteral("a"));
    QVERIFY(m_diagram->addBlock(m_block, QStringLiteral("Test")));
}

void TestCProbeRecorder::cleanup()
{
    m_diagram.reset();
    m_block = nullptr;
}

// In the rows that are not valid the last three columns are fillers, since paths() returns before
// it reads a result.
void TestCProbeRecorder::paths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<bool>("out");
    QTest::addColumn<QString>("port");

    QTest::addRow("out-port") << QStringLiteral("pid1.out.out") << true << QStringLiteral("pid1")
                              << true << QStringLiteral("out");
    QTest::addRow("in-port") << QStringLiteral("pid1.in.sp") << true << QStringLiteral("pid1")
                             << false << QStringLiteral("sp");
    // This text could also be cut at the first ".in.", into "a" and "b.out.c". The last side is
    // the one that counts, so an instance name may hold dots and even the word of a side.
    QTest::addRow("dotted instance") << QStringLiteral("a.in.b.out.c") << true
                                     << QStringLiteral("a.in.b") << true << QStringLiteral("c");
    // Parsing leaves the slash inside the instance. Splitting it into names is left to the step
    // that looks for the port in a diagram.
    QTest::addRow("path of an instance")
        << QStringLiteral("ctl1/pid1.out.out") << true << QStringLiteral("ctl1/pid1") << true
        << QStringLiteral("out");
    QTest::addRow("no side") << QStringLiteral("pid1") << false << QString() << true << QString();
    QTest::addRow("no instance") << QStringLiteral(".out.out") << false << QString() << true
                                 << QString();
    QTest::addRow("no port") << QStringLiteral("pid1.out.") << false << QString() << true
                             << QString();
    QTest::addRow("empty") << QString() << false << QString() << true << QString();
}

void TestCProbeRecorder::paths()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, instance);
    QFETCH(bool, out);
    QFETCH(QString, port);

    CProbePath path;
    QString error;
    // No diagram takes part, so this checks the form of a path and not whether such a block
    // exists.
    QCOMPARE(CProbePath::parse(text, &path, &error), valid);
    if (!valid) {
        QVERIFY(error.contains(QStringLiteral("names no port")));
        return;
    }
    QCOMPARE(path.instance, instance);
    QCOMPARE(path.out, out);
    QCOMPARE(path.port, port);
    // Writing the path must give the text it was read from, which also shows that no part was lost
    // or cut differently.
    QCOMPARE(path.toString(), text);
}

void TestCProbeRecorder::recordsEveryTickWithItsTime()
{
    // A quarter of a second is exact in binary, so the ticks are at exactly 0, 0.25 and 0.5.
    m_diagram->setPeriod(0.25);
    CProbeRecorder recorder(m_diagram.get(), 10);
    QString error;
    // Ids are positive, because 0 is what addProbe() returns when it refuses a path.
    const int out = recorder.addProbe(QStringLiteral("a.out.out"), &error);
    QVERIFY2(out > 0, qPrintable(error));
    const int in = recorder.addProbe(QStringLiteral("a.in.in"), &error);
    QVERIFY2(in > 0, qPrintable(error));
    QCOMPARE(recorder.probes(), (QList<int> { out, in }));

    const QStringList values { QStringLiteral("1.5"), QStringLiteral("n/a"), QStringLiteral("-3") };
    // The value is set before the tick, and the sample is expected to show it. One text that is no
    // number is among the values, so the sample keeps its text while it is a gap to draw.
    for (const QString &value : values) {
        m_block->setOutPortValue(0, value);
        m_diagram->tick();
    }
    QCOMPARE(textsOf(recorder, out), values);
    // Never given a value: unset at every tick.
    QCOMPARE(textsOf(recorder, in), (QStringList { QString(), QString(), QString() }));
    // A failed QCOMPARE in a lambda leaves only the lambda. The test then goes on, but it is still
    // reported as failed.
    recorder.read(out, [](const CProbeBuffer &buffer) {
        QCOMPARE(buffer.time(0), 0.0);
        QCOMPARE(buffer.time(1), 0.25);
        QCOMPARE(buffer.time(2), 0.5);
        QVERIFY(std::isnan(buffer.value(1)));
    });
    QVERIFY(recorder.isActive(out));
    QCOMPARE(recorder.endReason(out), QString());
}

void TestCProbeRecorder::keepsItsBound()
{
    CProbeRecorder recorder(m_diagram.get(), 3);
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    // Ten ticks with room for three samples drop 7, and the values 7, 8 and 9 remain.
    for (int i = 0; i < 10; ++i) {
        m_block->setOutPortValue(0, QString::number(i));
        m_diagram->tick();
    }
    recorder.read(id, [](const CProbeBuffer &buffer) {
        QCOMPARE(buffer.size(), qsizetype(3));
        QCOMPARE(buffer.dropped(), qint64(7));
    });
    QCOMPARE(textsOf(recorder, id),
        (QStringList { QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9") }));
    recorder.clear();
    QCOMPARE(textsOf(recorder, id), QStringList());
}

void TestCProbeRecorder::labelNamesInstanceAndShowName()
{
    // The shown name is set before the probe is added. The label uses it, while the path keeps the
    // real port name, which is what finds the port again.
    m_block->setOutPortShowName(0, QStringLiteral("output"));
    CProbeRecorder recorder(m_diagram.get());
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    QCOMPARE(recorder.label(id), QStringLiteral("a output"));
    QCOMPARE(recorder.path(id), QStringLiteral("a.out.out"));
}

void TestCProbeRecorder::refusesWhatNamesNoPort_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");

    QTest::addRow("no side") << QStringLiteral("a") << QStringLiteral("\"a\" names no port");
    QTest::addRow("no block") << QStringLiteral("b.out.out")
                              << QStringLiteral("b.out.out: no block is named \"b\"");
    // A port "in" does exist, but on the other side: the side in the path decides which list is
    // searched.
    QTest::addRow("no out-port") << QStringLiteral("a.out.in")
                                 << QStringLiteral("a.out.in: block \"a\" has no out-port \"in\"");
    QTest::addRow("no in-port") << QStringLiteral("a.in.out")
                                << QStringLiteral("a.in.out: block \"a\" has no in-port \"out\"");
}

void TestCProbeRecorder::refusesWhatNamesNoPort()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    CProbeRecorder recorder(m_diagram.get());
    QString why;
    QCOMPARE(recorder.addProbe(path, &why), 0);
    // Only the start is compared, because the row without a side gives just the beginning of its
    // message.
    QVERIFY2(why.startsWith(error), qPrintable(why));
    // A refused path leaves no probe behind, not even an ended one.
    QCOMPARE(recorder.probes(), QList<int>());
}

void TestCProbeRecorder::endsWhenItsPortGoes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");

    // This enum is local, so the switch in endsWhenItsPortGoes() spells its values as 0 to 4.
    // Adding or reordering an entry needs the same change there.
    enum { RemoveBlock, DeleteBlock, RemoveOutPort, RemoveInPort, RemoveDuringTick };
    QTest::addRow("block removed") << QStringLiteral("a.out.out") << int(RemoveBlock)
                                   << QStringLiteral("block \"a\" was removed");
    QTest::addRow("block destroyed") << QStringLiteral("a.out.out") << int(DeleteBlock)
                                     << QStringLiteral("block \"a\" was destroyed");
    QTest::addRow("out-port removed") << QStringLiteral("a.out.out") << int(RemoveOutPort)
                                      << QStringLiteral("port \"a.out.out\" was removed");
    QTest::addRow("in-port removed") << QStringLiteral("a.in.in") << int(RemoveInPort)
                                     << QStringLiteral("port \"a.in.in\" was removed");
    QTest::addRow("block removed during a tick") << QStringLiteral(
        "a.out.out") << int(RemoveDuringTick) << QStringLiteral("block \"a\" was removed");
}

void TestCProbeRecorder::endsWhenItsPortGoes()
{
    QFETCH(QString, path);
    QFETCH(int, how);
    QFETCH(QString, reason);

    CProbeRecorder recorder(m_diagram.get());
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    const int id = recorder.addProbe(path);
    QVERIFY(id > 0);
    // One sample is recorded before the change, so that the check at the end can tell kept samples
    // from lost ones.
    m_block->setOutPortValue(0, QStringLiteral("4"));
    m_diagram->tick();

    switch (how) {
    case 0:
        QVERIFY(m_diagram->removeBlock(m_block->getUuid()));
        break;
    case 1:
        // The block is deleted behind the back of the diagram, which goes on ticking below. The
        // reason then says "destroyed" instead of "removed".
        delete m_block;
        break;
    case 2:
        m_block->removeOutPort(QStringLiteral("out"));
        break;
    case 3:
        m_block->removeInPort(QStringLiteral("in"));
        break;
    case 4:
        // The remover runs within the next tick. As just one sample is expected at the end, the
        // tick in which the block goes must not record anything for it.
        QVERIFY(m_diagram->addBlock(
            new RemoverBlock(m_diagram.get(), m_block->getUuid()), QStringLiteral("Remover")));
        break;
    }
    m_block = nullptr;
    // The first tick lets a remover do its work and the recorder notice the loss. The second shows
    // that the probe ends once and that the signal is not repeated.
    m_diagram->tick();
    m_diagram->tick();

    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), id);
    QCOMPARE(ended.first().at(1).toString(), reason);
    QVERIFY(!recorder.isActive(id));
    QCOMPARE(recorder.endReason(id), reason);
    // What it recorded before stays until the probe is removed.
    QCOMPARE(textsOf(recorder, id).size(), 1);
    // An ended probe is still listed and readable until it is removed. A second removal finds
    // nothing and returns false.
    QVERIFY(recorder.removeProbe(id));
    QVERIFY(!recorder.removeProbe(id));
    QCOMPARE(recorder.probes(), QList<int>());
}

void TestCProbeRecorder::followsAPortThatMoves()
{
    CProbeRecorder recorder(m_diagram.get());
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    m_block->setOutPortValue(0, QStringLiteral("1"));
    m_diagram->tick();
    // A port inserted before the probed one shifts it; the probe follows it by name.
    m_block->insertOutPort(0, CPort(m_block, QStringLiteral("first"), PortDataFloat));
    // The probed port has moved from index 0 to 1. A probe that had kept the index would record 99
    // here instead of 2.
    m_block->setOutPortValue(0, QStringLiteral("99"));
    m_block->setOutPortValue(1, QStringLiteral("2"));
    m_diagram->tick();
    QCOMPARE(textsOf(recorder, id), (QStringList { QStringLiteral("1"), QStringLiteral("2") }));
    QVERIFY(recorder.isActive(id));
}

void TestCProbeRecorder::removedWhileItEnds()
{
    CProbeRecorder recorder(m_diagram.get());
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    const int other = recorder.addProbe(QStringLiteral("a.in.in"));
    // A receiver that removes the probe that has just ended, and another one.
    QObject::connect(&recorder, &CProbeRecorder::probeEnded, &recorder, [&](int ended) {
        // Both calls come from within the signal, while the recorder is still dealing with its
        // probes. It therefore must not hold a lock or a position in its list across the signal
        // that removeProbe() would block on or make stale.
        recorder.removeProbe(ended);
        recorder.removeProbe(other);
    });
    m_block->removeOutPort(QStringLiteral("out"));
    m_diagram->tick();
    QCOMPARE(recorder.probes(), QList<int>());
    // For an id that is gone read() returns false and does not call the function it was given.
    QVERIFY(!recorder.read(id, [](const CProbeBuffer &) { QFAIL("no such probe"); }));
}

void TestCProbeRecorder::addedFromAnotherThread()
{
    CProbeRecorder recorder(m_diagram.get());
    int found = 0;
    int missing = 0;
    // Off the diagram's thread both calls return an id, even for a block that does not exist. The
    // caller learns of a wrong path later, through probeEnded and endReason().
    std::thread other([&] {
        found = recorder.addProbe(QStringLiteral("a.out.out"));
        missing = recorder.addProbe(QStringLiteral("nobody.out.out"));
    });
    // Joining first makes the two plain ints readable here and puts both calls before the tick
    // below.
    other.join();
    // Off the diagram's thread the port is found at the next tick, not at once.
    QVERIFY(found > 0);
    QVERIFY(missing > 0);
    // The spy can start this late because the probe for the missing block ends in the tick and not
    // in addProbe().
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    m_block->setOutPortValue(0, QStringLiteral("5"));
    m_diagram->tick();
    QCOMPARE(textsOf(recorder, found), QStringList { QStringLiteral("5") });
    QCOMPARE(recorder.label(found), QStringLiteral("a out"));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), missing);
    // The end reason has no path in front, unlike the error that addProbe() gives at once, which
    // begins with the path and a colon.
    QCOMPARE(recorder.endReason(missing), QStringLiteral("no block is named \"nobody\""));
}

void TestCProbeRecorder::probesChangeWhileTheDiagramRuns()
{
    // The diagram ticks here while another thread adds, reads and removes probes.
    CProbeRecorder recorder(m_diagram.get(), 64);
    // Both threads use this flag and the counter, so they are atomic. The recorder is the only
    // other thing they share, and it has to do its own locking.
    std::atomic<bool> running { true };
    std::atomic<int> read { 0 };
    std::thread other([&] {
        while (running) {
            const int id = recorder.addProbe(QStringLiteral("a.out.out"));
            // The whole list is read in one call while the other thread ticks. A probe may be
            // without samples or may have no buffer, hence the two tests before its newest text is
            // looked at.
            recorder.read(recorder.probes(), [&](const QList<const CProbeBuffer *> &buffers) {
                for (const CProbeBuffer *buffer : buffers) {
                    // Each value set below is a number, so the newest text cannot be empty in a
                    // sound sample. If it is, the lambda returns and the round is not counted.
                    if (buffer && !buffer->isEmpty() && buffer->text(buffer->size() - 1).isEmpty())
                        return;
                }
                ++read;
            });
            // Probes pile up to nine, then the one just added is taken away again, so a round ends
            // with eight at most. The recorder thus sees both a steady set and constant adding and
            // removing.
            if (recorder.probes().size() > 8)
                recorder.removeProbe(id);
        }
    });
    // The loop ends after 100 good reads, or after 20000 ticks if the other thread hardly gets to
    // run. One good read is enough for the test to pass.
    for (int i = 0; i < 20000 && read < 100; ++i) {
        m_block->setOutPortValue(0, QString::number(i));
        m_diagram->tick();
        // On a machine with few cores the ticking could starve the other thread, so it gives way
        // now and then.
        if (i % 1000 == 0)
            QThread::yieldCurrentThread();
    }
    // The flag must be cleared before the join, or the join would wait forever. Both come before
    // the checks, because a failing check returns, and destroying a thread that is not joined ends
    // the program.
    running = false;
    other.join();
    QVERIFY(read > 0);
    // A probe added after the last tick may not have been looked up yet, and it must count as
    // active too.
    for (int id : recorder.probes()) {
        QVERIFY(recorder.isActive(id));
        recorder.read(id, [](const CProbeBuffer &buffer) { QVERIFY(buffer.size() <= 64); });
    }
}

void TestCProbeRecorder::outlivesItsDiagram()
{
    CProbeRecorder recorder(m_diagram.get());
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    // The port was not given a value, so this tick records one unset sample, which reads as an
    // empty text.
    m_diagram->tick();
    // The diagram goes before the recorder, which must let go of it here: the reads below and the
    // destructor of the recorder run without it.
    m_diagram.reset();
    m_block = nullptr;
    // Its samples stay readable; a new probe is refused.
    QCOMPARE(textsOf(recorder, id), QStringList { QString() });
    QString error;
    QCOMPARE(recorder.addProbe(QStringLiteral("a.out.out"), &error), 0);
    QCOMPARE(error, QStringLiteral("a.out.out: the diagram is gone"));
}

void TestCProbeRecorder::recordsInsideComposites_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("label");

    // Three ticks give the ramp 0, 1, 2 and, behind a gain of 2, the values 0, 2, 4. Which list a
    // row expects tells on which side of the gain its port is.
    const QStringList ramp { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") };
    const QStringList doubled { QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("4") };
    QTest::addRow("out-port inside")
        << QStringLiteral("ctl1/gain1.out.out") << doubled << QStringLiteral("ctl1/gain1 k\u00b7x");
    QTest::addRow("in-port inside")
        << QStringLiteral("ctl1/gain1.in.in") << ramp << QStringLiteral("ctl1/gain1 x");
    // An Inlet inside is a block like others, so it can be probed by its own name and port. It
    // carries the input of the instance before the gain.
    QTest::addRow("an inlet inside")
        << QStringLiteral("ctl1/x.out.out") << ramp << QStringLiteral("ctl1/x out");
    QTest::addRow("two deep") << QStringLiteral("outer1/scale1/gain1.out.out") << doubled
                              << QStringLiteral("outer1/scale1/gain1 k\u00b7x");
    // A composite inside a composite is probed at its own port, without going into it. The path
    // then ends at scale1 and not at a block inside it.
    QTest::addRow("instance inside")
        << QStringLiteral("outer1/scale1.in.x") << ramp << QStringLiteral("outer1/scale1 x");
    QTest::addRow("the instance's own port")
        << QStringLiteral("ctl1.out.y") << doubled << QStringLiteral("ctl1 y");
}

void TestCProbeRecorder::recordsInsideComposites()
{
    QFETCH(QString, path);
    QFETCH(QStringList, texts);
    QFETCH(QString, label);

    // The recorder is declared after the diagram and so is destroyed before it, the other way
    // round from outlivesItsDiagram().
    CDiagram diagram;
    QCOMPARE(loadNested(diagram), QString());
    CProbeRecorder recorder(&diagram);
    QString error;
    const int id = recorder.addProbe(path, &error);
    QVERIFY2(id > 0, qPrintable(error));
    // The label is right before the first tick: on the diagram's own thread addProbe() finds the
    // port at once.
    QCOMPARE(recorder.label(id), label);
    for (int i = 0; i < texts.size(); ++i)
        diagram.tick();
    QCOMPARE(textsOf(recorder, id), texts);
    recorder.read(id, [](const CProbeBuffer &buffer) {
        // On the clock of the diagram the recorder follows.
        QCOMPARE(buffer.time(0), 0.0);
        QCOMPARE(buffer.time(2), 2.0);
    });
    QVERIFY(recorder.isActive(id));
}

// A message names the first part of the path that fails, with the whole path down to it. For
// "outer1/scale1/gain9" that is gain9 in "outer1/scale1".
void TestCProbeRecorder::refusesWhatNamesNoPortInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");

    QTest::addRow("no instance") << QStringLiteral("ctl9/gain1.out.out")
                                 << QStringLiteral("no block is named \"ctl9\"");
    QTest::addRow("no block inside") << QStringLiteral("ctl1/gain9.out.out")
                                     << QStringLiteral("no block is named \"gain9\" in \"ctl1\"");
    QTest::addRow("no block two deep")
        << QStringLiteral("outer1/scale1/gain9.out.out")
        << QStringLiteral("no block is named \"gain9\" in \"outer1/scale1\"");
    // Here the block exists but has no inside. That is told apart from a missing name, so that one
    // can see which part of the path is wrong.
    QTest::addRow("no composite") << QStringLiteral("ramp1/gain1.out.out")
                                  << QStringLiteral("block \"ramp1\" is no composite block, so it "
                                                    "holds no \"ramp1/gain1\"");
    QTest::addRow("no composite inside")
        << QStringLiteral("ctl1/gain1/x.out.out")
        << QStringLiteral(
               "block \"ctl1/gain1\" is no composite block, so it holds no \"ctl1/gain1/x\"");
    QTest::addRow("no port inside") << QStringLiteral(
        "ctl1/gain1.out.in") << QStringLiteral("block \"ctl1/gain1\" has no out-port \"in\"");
    // The instance "ctl1/" is not empty, so parsing accepts it, unlike ".out.out". The search then
    // looks for an empty name in ctl1 and finds none.
    QTest::addRow("empty name inside")
        << QStringLiteral("ctl1/.out.out") << QStringLiteral("no block is named \"\" in \"ctl1\"");
}

void TestCProbeRecorder::refusesWhatNamesNoPortInside()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    CDiagram diagram;
    QCOMPARE(loadNested(diagram), QString());
    CProbeRecorder recorder(&diagram);
    QString why;
    QCOMPARE(recorder.addProbe(path, &why), 0);
    QCOMPARE(why, path + QLatin1String(": ") + error);

    // Off the diagram's thread the same path is taken, and ends at the next tick.
    int id = 0;
    std::thread other([&] { id = recorder.addProbe(path); });
    other.join();
    QVERIFY(id > 0);
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    diagram.tick();
    QCOMPARE(ended.size(), 1);
    // The same reason as above, but without the path in front.
    QCOMPARE(recorder.endReason(id), error);
}

namespace {

// Kept outside the functions so that the rows and the switch share the names. The values travel
// through an int column and are cast back in the test.
enum InsideChange {
    RemoveInstance,
    DeleteInstance,
    RemoveInner,
    DeleteInner,
    RemoveInnerOutPort,
    RemoveInnerInPort,
    RemoveMiddle,
    RemoveDeepest,
    ChangeType,
    Ungroup,
    RemoveInstanceDuringTick,
    RemoveInnerDuringTick,
};

} // namespace

void TestCProbeRecorder::endsWhenAPortInsideGoes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");

    const QString gain = QStringLiteral("ctl1/gain1.out.out");
    const QString deep = QStringLiteral("outer1/scale1/gain1.out.out");
    // A reason names the outermost block that went. If the probed block is another one further in,
    // it follows as the one lost with it.
    const QString instanceRemoved
        = QStringLiteral("block \"ctl1\" was removed, and with it \"ctl1/gain1\"");
    const QString innerRemoved = QStringLiteral("block \"ctl1/gain1\" was removed");
    QTest::addRow("instance removed") << gain << int(RemoveInstance) << instanceRemoved;
    QTest::addRow("instance destroyed")
        << gain << int(DeleteInstance)
        << QStringLiteral("block \"ctl1\" was destroyed, and with it \"ctl1/gain1\"");
    QTest::addRow("inner block removed") << gain << int(RemoveInner) << innerRemoved;
    QTest::addRow("inner block destroyed")
        << gain << int(DeleteInner) << QStringLiteral("block \"ctl1/gain1\" was destroyed");
    QTest::addRow("inner out-port removed")
        << gain << int(RemoveInnerOutPort)
        << QStringLiteral("port \"ctl1/gain1.out.out\" was removed");
    QTest::addRow("inner in-port removed")
        << QStringLiteral("ctl1/gain1.in.in") << int(RemoveInnerInPort)
        << QStringLiteral("port \"ctl1/gain1.in.in\" was removed");
    QTest::addRow("middle instance removed")
        << deep << int(RemoveMiddle)
        << QStringLiteral(
               "block \"outer1/scale1\" was removed, and with it \"outer1/scale1/gain1\"");
    QTest::addRow("deepest block removed")
        << deep << int(RemoveDeepest)
        << QStringLiteral("block \"outer1/scale1/gain1\" was removed");
    // The new instance has the old uuid and name, but no gain1 inside, so the probe cannot carry
    // on and the removal of the instance is its reason.
    QTest::addRow("type changed") << gain << int(ChangeType) << instanceRemoved;
    // After ungrouping, gain1 is a block of the top diagram. That is another path, so the probe of
    // "ctl1/gain1" ends and does not move there.
    QTest::addRow("ungrouped") << gain << int(Ungroup) << instanceRemoved;
    QTest::addRow("instance removed during a tick")
        << gain << int(RemoveInstanceDuringTick) << instanceRemoved;
    QTest::addRow("inner block removed during a tick")
        << gain << int(RemoveInnerDuringTick) << innerRemoved;
}

void TestCProbeRecorder::endsWhenAPortInsideGoes()
{
    QFETCH(QString, path);
    QFETCH(int, how);
    QFETCH(QString, reason);

    CDiagram diagram;
    QCOMPARE(loadNested(diagram), QString());
    CProbeRecorder recorder(&diagram);
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    QString error;
    const int id = recorder.addProbe(path, &error);
    QVERIFY2(id > 0, qPrintable(error));
    // A second probe on the ramp stands by. Its three samples at the end show that ending one
    // probe does not disturb another.
    const int ramp = recorder.addProbe(QStringLiteral("ramp1.out.OUT"));
    diagram.tick();

    // Both pointers are for ctl1 and are taken before the change. Most cases destroy one of them
    // or both, so they are not used after the switch.
    auto *instance = qobject_cast<CCompositeBlock *>(blockNamed(diagram, QStringLiteral("ctl1")));
    CBlock *inner = blockAt(diagram, QStringLiteral("ctl1/gain1"));
    QVERIFY(instance && inner);
    switch (InsideChange(how)) {
    case RemoveInstance:
        QVERIFY(diagram.removeBlock(instance->getUuid()));
        break;
    case DeleteInstance:
        delete instance;
        break;
    case RemoveInner:
        // The block is removed from the inner diagram, while the instance stays in the outer one.
        // The recorder has to follow the diagrams inside too, not just the one it was given.
        QVERIFY(instance->inner()->removeBlock(inner->getUuid()));
        break;
    case DeleteInner:
        delete inner;
        break;
    case RemoveInnerOutPort:
        inner->removeOutPort(QStringLiteral("out"));
        break;
    case RemoveInnerInPort:
        inner->removeInPort(QStringLiteral("in"));
        break;
    case RemoveMiddle: {
        auto *outer
            = qobject_cast<CCompositeBlock *>(blockNamed(diagram, QStringLiteral("outer1")));
        QVERIFY(outer->inner()->removeBlock(
            blockAt(diagram, QStringLiteral("outer1/scale1"))->getUuid()));
        break;
    }
    case RemoveDeepest: {
        auto *scale
            = qobject_cast<CCompositeBlock *>(blockAt(diagram, QStringLiteral("outer1/scale1")));
        QVERIFY(scale->inner()->removeBlock(
            blockAt(diagram, QStringLiteral("outer1/scale1/gain1"))->getUuid()));
        break;
    }
    case ChangeType: {
        // As a host follows a new definition: the instance is made again, of the same
        // uuid and name, from a type whose inner block is named otherwise.
        QJsonObject types;
        // The new type holds "gain2" in place of "gain1". Had the name stayed, the test could not
        // tell a lost block from one that was made again.
        types.insert(QLatin1String("Scale"),
            throughType(QStringLiteral("Gain"), QStringLiteral("gain2"), {}));
        CCompositeTypes changed;
        QVERIFY2(changed.add(types, registry(), &error), qPrintable(error));
        CBlock *made = changed.newBlock(QStringLiteral("Scale"), registry(), &error);
        QVERIFY2(made, qPrintable(error));
        // The uuid is copied before the removal, since instance is no longer to be used after it.
        const QUuid uuid = instance->getUuid();
        QVERIFY(diagram.removeBlock(uuid));
        made->setUuid(uuid);
        made->setInstanceName(QStringLiteral("ctl1"));
        // The index 1 puts the new instance where ctl1 was, between the ramp and outer1.
        QVERIFY2(diagram.addBlock(made, QStringLiteral("Scale"), 1, &error), qPrintable(error));
        break;
    }
    case Ungroup:
        // Here an empty result means failure. The check for gain1 that follows makes sure the
        // block really moved to the top level.
        QVERIFY2(!CCompositeBlock::ungroup(diagram, registry(), instance, &error).isEmpty(),
            qPrintable(error));
        QVERIFY(blockNamed(diagram, QStringLiteral("gain1")));
        break;
    case RemoveInstanceDuringTick:
        QVERIFY(diagram.addBlock(
            new RemoverBlock(&diagram, instance->getUuid()), QStringLiteral("Remover")));
        break;
    case RemoveInnerDuringTick:
        // This remover sits in the top diagram but removes from the one inside ctl1. The inner
        // block goes in the middle of a tick while its instance stays.
        QVERIFY(diagram.addBlock(
            new RemoverBlock(instance->inner(), inner->getUuid()), QStringLiteral("Remover")));
        break;
    }
    // As in the flat test, the first tick brings out the loss and the second shows that nothing is
    // signalled twice. The ramp gets its samples 1 and 2 from these two ticks.
    diagram.tick();
    diagram.tick();

    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), id);
    QCOMPARE(ended.first().at(1).toString(), reason);
    QVERIFY(!recorder.isActive(id));
    QCOMPARE(recorder.endReason(id), reason);
    // What it recorded before stays; the probes elsewhere go on.
    QCOMPARE(textsOf(recorder, id), QStringList { QStringLiteral("0") });
    QCOMPARE(textsOf(recorder, ramp),
        (QStringList { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") }));
    QVERIFY(recorder.removeProbe(id));
}

namespace {

enum DefinitionEdit { MoveInner, SetGain, DropOutlet, DropInner };

// The definition of "Scale" in diagram, edited as a person does inside an instance: the
// blocks keep their uuids.
QJsonObject editedScale(const CDiagram &diagram, DefinitionEdit edit)
{
    // JSON objects are values, so this edits a copy. The diagram does not change until the result
    // is given to redefine().
    QJsonObject definition = CCompositeTypes::of(diagram).definition(QStringLiteral("Scale"));
    QJsonArray blocks = definition.value(QLatin1String("blocks")).toArray();
    QJsonArray links = definition.value(QLatin1String("links")).toArray();
    // Only DropOutlet is about the outlet "y"; the other three edits are made to the gain.
    const QString name = edit == DropOutlet ? QStringLiteral("y") : QStringLiteral("gain1");
    for (int i = 0; i < blocks.size(); ++i) {
        QJsonObject block = blocks.at(i).toObject();
        if (block.value(QLatin1String("instanceName")).toString() != name)
            continue;
        const QString uuid = block.value(QLatin1String("uuid")).toString();
        if (edit == MoveInner) {
            // A position that is not in the record counts as 0. Such a move changes no value that
            // the block computes, yet the definition is a new one and has to be applied.
            block.insert(QLatin1String("x"), block.value(QLatin1String("x")).toDouble() + 10);
            blocks.replace(i, block);
        } else if (edit == SetGain) {
            // Each level is a copy, so the change is written back step by step: properties into
            // the block, block into the array, and the array into the definition at the end.
            QJsonObject properties = block.value(QLatin1String("properties")).toObject();
            properties.insert(QLatin1String("gain"), 3);
            block.insert(QLatin1String("properties"), properties);
            blocks.replace(i, block);
        } else {
            blocks.removeAt(i);
            // Going from the end keeps the indexes of the links still to be looked at. Links of
            // the dropped block must go with it, or they would name a uuid that no block has: two
            // for gain1, one for "y".
            for (int l = links.size() - 1; l >= 0; --l) {
                const QJsonObject link = links.at(l).toObject();
                if (link.value(QLatin1String("from")).toString() == uuid
                    || link.value(QLatin1String("to")).toString() == uuid)
                    links.removeAt(l);
            }
        }
        break;
    }
    definition.insert(QLatin1String("blocks"), blocks);
    definition.insert(QLatin1String("links"), links);
    return definition;
}

} // namespace

void TestCProbeRecorder::carriesOnThroughANewDefinition_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("edit");
    QTest::addColumn<bool>("undone");
    QTest::addColumn<bool>("eventLoop");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("reason");

    const QString gain = QStringLiteral("ctl1/gain1.out.out");
    const QString deep = QStringLiteral("outer1/scale1/gain1.out.out");
    const QStringList ramp { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") };
    const QStringList doubled { QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("4") };
    const QStringList tripled { QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("6") };
    const QStringList first { QStringLiteral("0") };
    // Each row: the sample of tick 0, the edit, then ticks 1 and 2 (an undo between them).
    QTest::addRow("inner block moved")
        << gain << int(MoveInner) << false << false << doubled << QString();
    QTest::addRow("inner block moved, settled in the event loop")
        << gain << int(MoveInner) << false << true << doubled << QString();
    QTest::addRow("inner property set")
        << gain << int(SetGain) << false << false << tripled << QString();
    QTest::addRow("inner in-port")
        << QStringLiteral("ctl1/gain1.in.in") << int(SetGain) << false << true << ramp << QString();
    QTest::addRow("the instance's own port")
        << QStringLiteral("ctl1.out.y") << int(SetGain) << false << false << tripled << QString();
    QTest::addRow("two deep") << deep << int(SetGain) << false << true << tripled << QString();
    QTest::addRow("instance two deep") << QStringLiteral("outer1/scale1.out.y") << int(SetGain)
                                       << false << false << tripled << QString();
    // The three ticks run with the gains 2, 3 and 2 again, on the inputs 0, 1 and 2: 0, 3, 4.
    QTest::addRow("undone") << gain << int(SetGain) << true << false
                            << QStringList { QStringLiteral("0"), QStringLiteral("3"),
                                   QStringLiteral("4") }
                            << QString();
    QTest::addRow("undone two deep, settled in the event loop")
        << deep << int(SetGain) << true << true
        << QStringList { QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("4") }
        << QString();
    // The instance itself lives on with its name and uuid, so what is reported lost is its port
    // and not a block.
    QTest::addRow("outlet dropped")
        << QStringLiteral("ctl1.out.y") << int(DropOutlet) << false << false << first
        << QStringLiteral("port \"ctl1.out.y\" was removed");
    QTest::addRow("outlet dropped, ended in the event loop")
        << QStringLiteral("ctl1.out.y") << int(DropOutlet) << false << true << first
        << QStringLiteral("port \"ctl1.out.y\" was removed");
    QTest::addRow("outlet dropped two deep")
        << QStringLiteral("outer1/scale1.out.y") << int(DropOutlet) << false << true << first
        << QStringLiteral("port \"outer1/scale1.out.y\" was removed");
    // The reason speaks of the instance, although only its inner block was dropped: a new
    // definition replaces the instance along with what is inside it.
    QTest::addRow("inner block dropped")
        << gain << int(DropInner) << false << false << first
        << QStringLiteral("block \"ctl1\" was removed, and with it \"ctl1/gain1\"");
    // Only Scale was redefined, but outer1 holds one, so it is replaced as well and is the
    // outermost block to name.
    QTest::addRow("inner block dropped two deep")
        << deep << int(DropInner) << false << true << first
        << QStringLiteral("block \"outer1\" was removed, and with it \"outer1/scale1/gain1\"");
}

void TestCProbeRecorder::carriesOnThroughANewDefinition()
{
    QFETCH(QString, path);
    QFETCH(int, edit);
    QFETCH(bool, undone);
    QFETCH(bool, eventLoop);
    QFETCH(QStringList, texts);
    QFETCH(QString, reason);

    CDiagram diagram;
    QCOMPARE(loadNested(diagram), QString());
    CProbeRecorder recorder(&diagram);
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    QString error;
    const int id = recorder.addProbe(path, &error);
    QVERIFY2(id > 0, qPrintable(error));
    // Kept for comparing later: a probe that carries on must show the same label when its port has
    // been found again.
    const QString label = recorder.label(id);
    const int ramp = recorder.addProbe(QStringLiteral("ramp1.out.OUT"));
    diagram.tick();

    // Taken before the edit, so that applying it later is the undo.
    const QJsonObject before = CCompositeTypes::of(diagram).definition(QStringLiteral("Scale"));
    // A failed check in here leaves only the lambda, not the test. Without eventLoop nothing is
    // processed after the change, and the next tick has to settle the probes by itself; with it
    // they are settled before that tick.
    auto redefine = [&](const QJsonObject &definition) {
        QVERIFY2(CCompositeBlock::redefine(
                     diagram, registry(), QStringLiteral("Scale"), definition, &error),
            qPrintable(error));
        if (eventLoop)
            QCoreApplication::processEvents();
    };
    redefine(editedScale(diagram, DefinitionEdit(edit)));
    if (eventLoop) {
        // Settled before any tick: a probe that lost its port ends at once.
        QCOMPARE(ended.size(), reason.isEmpty() ? 0 : 1);
    }
    diagram.tick();
    // The undo comes after one tick with the new definition, so that each of the two leaves a
    // sample of its own.
    if (undone)
        redefine(before);
    diagram.tick();

    QCOMPARE(textsOf(recorder, id), texts);
    QCOMPARE(recorder.isActive(id), reason.isEmpty());
    QCOMPARE(recorder.endReason(id), reason);
    if (reason.isEmpty()) {
        QCOMPARE(ended.size(), 0);
        QCOMPARE(recorder.label(id), label);
        // The times go on at 1 and 2: neither the clock nor the buffer starts afresh with the new
        // instance.
        recorder.read(id, [](const CProbeBuffer &buffer) {
            QCOMPARE(buffer.time(1), 1.0);
            QCOMPARE(buffer.time(2), 2.0);
        });
    } else {
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(0).toInt(), id);
        QCOMPARE(ended.first().at(1).toString(), reason);
    }
    // The ramp is outside the changed type and must not miss a sample while the instances next to
    // it are replaced.
    QCOMPARE(textsOf(recorder, ramp),
        (QStringList { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") }));
}

void TestCProbeRecorder::endsOnceTheChangeIsOver_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("again");
    QTest::addColumn<QString>("reason");

    QTest::addRow("block removed") << QStringLiteral("ramp1.out.OUT") << false
                                   << QStringLiteral("block \"ramp1\" was removed");
    QTest::addRow("instance removed")
        << QStringLiteral("ctl1/gain1.out.out") << false
        << QStringLiteral("block \"ctl1\" was removed, and with it \"ctl1/gain1\"");
    // The new instance has the same name and even a gain1 inside, so the path leads to a port
    // again. The probe still ends, because the uuid tells that this is another block.
    QTest::addRow("instance of that name made anew")
        << QStringLiteral("ctl1/gain1.out.out") << true
        << QStringLiteral("block \"ctl1\" was removed, and with it \"ctl1/gain1\"");
    QTest::addRow("block of that name made anew")
        << QStringLiteral("ctl1.out.y") << true << QStringLiteral("block \"ctl1\" was removed");
}

void TestCProbeRecorder::endsOnceTheChangeIsOver()
{
    QFETCH(QString, path);
    QFETCH(bool, again);
    QFETCH(QString, reason);

    CDiagram diagram;
    QCOMPARE(loadNested(diagram), QString());
    CProbeRecorder recorder(&diagram);
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    const int id = recorder.addProbe(path);
    QVERIFY(id > 0);
    diagram.tick();

    // The name of the top block is what comes before the first slash and then before the first
    // dot: "ctl1" from both "ctl1/gain1.out.out" and "ctl1.out.y".
    const QString name = path.section(QLatin1Char('/'), 0, 0).section(QLatin1Char('.'), 0, 0);
    CBlock *block = blockNamed(diagram, name);
    QVERIFY(block);
    // Read before the removal, so that the new block can take the same place in the diagram.
    const int index = diagram.indexOf(block);
    QVERIFY(diagram.removeBlock(block->getUuid()));
    if (again) {
        // The same name and type, but another block: its uuid is new.
        QString error;
        // The type can be fixed as Scale because the rows that make a block again are both about
        // ctl1. The uuid is left as newBlock() gives it, unlike in the ChangeType case of the
        // earlier test.
        CBlock *made
            = CCompositeTypes::of(diagram).newBlock(QStringLiteral("Scale"), registry(), &error);
        QVERIFY2(made, qPrintable(error));
        made->setInstanceName(name);
        QVERIFY2(diagram.addBlock(made, QStringLiteral("Scale"), index, &error), qPrintable(error));
    }
    // With no tick: the scope of a stopped diagram shows the reason as well.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(1).toString(), reason);
    QVERIFY(!recorder.isActive(id));
    // A tick after the end adds no sample and sends no second signal, even where a block of that
    // name exists again.
    diagram.tick();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(textsOf(recorder, id), QStringList { QStringLiteral("0") });
}

// A field is put in quotes if it holds a comma, a quote or a line break, or has a space at either
// end. Otherwise it is left as it is, and an empty text stays empty without quotes.
void TestCProbeRecorder::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::addRow("plain") << QStringLiteral("1.5") << QStringLiteral("1.5");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
    // Quotes inside are doubled before the outer pair is added: say "hi" becomes "say ""hi""".
    QTest::addRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::addRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    QTest::addRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("\"a\rb\"");
    QTest::addRow("all of them") << QStringLiteral("a, \"b\"\r\nc")
                                 << QStringLiteral("\"a, \"\"b\"\"\r\nc\"");
    QTest::addRow("leading space") << QStringLiteral(" a") << QStringLiteral("\" a\"");
    QTest::addRow("trailing space") << QStringLiteral("a ") << QStringLiteral("\"a \"");
}

void TestCProbeRecorder::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(CProbeRecorder::csvField(text), field);
}

// This main makes a QCoreApplication without a display. The tests need it for processEvents() and
// for the waiting in QTRY_COMPARE.
QTEST_GUILESS_MAIN(TestCProbeRecorder)
#include "tst_cproberecorder.moc"
