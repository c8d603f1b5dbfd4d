// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CDiagram.h>
#include <CProbeRecorder.h>

#include "testblock.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// A block named name with an in-port "in" and an out-port "out" of type.
TestBlock *makeBlock(const QString &name, EPortDataType type = PortDataFloat)
{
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
    void execute() override { m_diagram->removeBlock(m_victim); }

private:
    CDiagram *m_diagram;
    QUuid m_victim;
};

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

class TestCProbeRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
    void csvField_data();
    void csvField();

private:
    std::unique_ptr<CDiagram> m_diagram;
    TestBlock *m_block = nullptr;
};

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
    QTest::addRow("dotted instance") << QStringLiteral("a.in.b.out.c") << true
                                     << QStringLiteral("a.in.b") << true << QStringLiteral("c");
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
    QCOMPARE(CProbePath::parse(text, &path, &error), valid);
    if (!valid) {
        QVERIFY(error.contains(QStringLiteral("names no port")));
        return;
    }
    QCOMPARE(path.instance, instance);
    QCOMPARE(path.out, out);
    QCOMPARE(path.port, port);
    QCOMPARE(path.toString(), text);
}

void TestCProbeRecorder::recordsEveryTickWithItsTime()
{
    m_diagram->setPeriod(0.25);
    CProbeRecorder recorder(m_diagram.get(), 10);
    QString error;
    const int out = recorder.addProbe(QStringLiteral("a.out.out"), &error);
    QVERIFY2(out > 0, qPrintable(error));
    const int in = recorder.addProbe(QStringLiteral("a.in.in"), &error);
    QVERIFY2(in > 0, qPrintable(error));
    QCOMPARE(recorder.probes(), (QList<int> { out, in }));

    const QStringList values { QStringLiteral("1.5"), QStringLiteral("n/a"), QStringLiteral("-3") };
    for (const QString &value : values) {
        m_block->setOutPortValue(0, value);
        m_diagram->tick();
    }
    QCOMPARE(textsOf(recorder, out), values);
    // Never given a value: unset at every tick.
    QCOMPARE(textsOf(recorder, in), (QStringList { QString(), QString(), QString() }));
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
    QVERIFY2(why.startsWith(error), qPrintable(why));
    QCOMPARE(recorder.probes(), QList<int>());
}

void TestCProbeRecorder::endsWhenItsPortGoes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");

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
    m_block->setOutPortValue(0, QStringLiteral("4"));
    m_diagram->tick();

    switch (how) {
    case 0:
        QVERIFY(m_diagram->removeBlock(m_block->getUuid()));
        break;
    case 1:
        delete m_block;
        break;
    case 2:
        m_block->removeOutPort(QStringLiteral("out"));
        break;
    case 3:
        m_block->removeInPort(QStringLiteral("in"));
        break;
    case 4:
        QVERIFY(m_diagram->addBlock(
            new RemoverBlock(m_diagram.get(), m_block->getUuid()), QStringLiteral("Remover")));
        break;
    }
    m_block = nullptr;
    m_diagram->tick();
    m_diagram->tick();

    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), id);
    QCOMPARE(ended.first().at(1).toString(), reason);
    QVERIFY(!recorder.isActive(id));
    QCOMPARE(recorder.endReason(id), reason);
    // What it recorded before stays until the probe is removed.
    QCOMPARE(textsOf(recorder, id).size(), 1);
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
        recorder.removeProbe(ended);
        recorder.removeProbe(other);
    });
    m_block->removeOutPort(QStringLiteral("out"));
    m_diagram->tick();
    QCOMPARE(recorder.probes(), QList<int>());
    QVERIFY(!recorder.read(id, [](const CProbeBuffer &) { QFAIL("no such probe"); }));
}

void TestCProbeRecorder::addedFromAnotherThread()
{
    CProbeRecorder recorder(m_diagram.get());
    int found = 0;
    int missing = 0;
    std::thread other([&] {
        found = recorder.addProbe(QStringLiteral("a.out.out"));
        missing = recorder.addProbe(QStringLiteral("nobody.out.out"));
    });
    other.join();
    // Off the diagram's thread the port is found at the next tick, not at once.
    QVERIFY(found > 0);
    QVERIFY(missing > 0);
    QSignalSpy ended(&recorder, &CProbeRecorder::probeEnded);
    m_block->setOutPortValue(0, QStringLiteral("5"));
    m_diagram->tick();
    QCOMPARE(textsOf(recorder, found), QStringList { QStringLiteral("5") });
    QCOMPARE(recorder.label(found), QStringLiteral("a out"));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), missing);
    QCOMPARE(recorder.endReason(missing), QStringLiteral("no block is named \"nobody\""));
}

void TestCProbeRecorder::probesChangeWhileTheDiagramRuns()
{
    // The diagram ticks here while another thread adds, reads and removes probes.
    CProbeRecorder recorder(m_diagram.get(), 64);
    std::atomic<bool> running { true };
    std::atomic<int> read { 0 };
    std::thread other([&] {
        while (running) {
            const int id = recorder.addProbe(QStringLiteral("a.out.out"));
            recorder.read(recorder.probes(), [&](const QList<const CProbeBuffer *> &buffers) {
                for (const CProbeBuffer *buffer : buffers) {
                    if (buffer && !buffer->isEmpty() && buffer->text(buffer->size() - 1).isEmpty())
                        return;
                }
                ++read;
            });
            if (recorder.probes().size() > 8)
                recorder.removeProbe(id);
        }
    });
    for (int i = 0; i < 20000 && read < 100; ++i) {
        m_block->setOutPortValue(0, QString::number(i));
        m_diagram->tick();
        if (i % 1000 == 0)
            QThread::yieldCurrentThread();
    }
    running = false;
    other.join();
    QVERIFY(read > 0);
    for (int id : recorder.probes()) {
        QVERIFY(recorder.isActive(id));
        recorder.read(id, [](const CProbeBuffer &buffer) { QVERIFY(buffer.size() <= 64); });
    }
}

void TestCProbeRecorder::outlivesItsDiagram()
{
    CProbeRecorder recorder(m_diagram.get());
    const int id = recorder.addProbe(QStringLiteral("a.out.out"));
    m_diagram->tick();
    m_diagram.reset();
    m_block = nullptr;
    // Its samples stay readable; a new probe is refused.
    QCOMPARE(textsOf(recorder, id), QStringList { QString() });
    QString error;
    QCOMPARE(recorder.addProbe(QStringLiteral("a.out.out"), &error), 0);
    QCOMPARE(error, QStringLiteral("a.out.out: the diagram is gone"));
}

void TestCProbeRecorder::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::addRow("plain") << QStringLiteral("1.5") << QStringLiteral("1.5");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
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

QTEST_GUILESS_MAIN(TestCProbeRecorder)
#include "tst_cproberecorder.moc"
