// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// CMqttLink in one process: two diagrams, a node each, on a broker of the suite's own.
#include "broker.h"

#include <CBlock.h>
#include <CDiagram.h>
#include <CMqttClient.h>
#include <CMqttLink.h>
#include <CMqttProtocol.h>

#include <QtTest>

#include <memory>

namespace {

// Gives out the number of ticks it has run.
class CCounter : public CBlock {
    Q_OBJECT

public:
    // The out-port is number 0, the index execute() writes to, and its name is the one build()
    // links.
    CCounter() { addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat)); }
    CBlock *newBlock() const override { return new CCounter; }
    // Counts before it writes, so the first tick gives 1 and the numbers only rise. The stale test
    // relies on this to tell an older value from a newer one.
    void execute() override { setOutPortValue(0, QString::number(++m_count)); }

private:
    int m_count = 0;
};

// Keeps what it read and the in-ports its host said were stale.
class CReader : public CBlock {
    Q_OBJECT

public:
    // The name given here is also the one that turns up in the list of stale inputs.
    CReader() { addInPort(CPort(this, QStringLiteral("in"), PortDataFloat)); }
    CBlock *newBlock() const override { return new CReader; }
    void execute() override
    {
        // The input and its stale mark are taken in the same tick, so a test that looks at both
        // sees one state.
        read = getInPortValue(0);
        // A dynamic property: while nobody has set it, it reads as an empty list, the same as no
        // stale input.
        stale = property("__stale_inputs").toStringList();
    }

    QString read;
    QStringList stale;
};

// Fixed uuids, as they name the blocks across diagrams: the value topic is built from the
// counter's uuid, so both nodes and the tests must arrive at the same one.
const QUuid counterUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
const QUuid readerUuid(QStringLiteral("{00000000-0000-4000-8000-000000000002}"));

// The counter on node "source" driving the reader on node "sink", free-running, stale
// after 3 periods of 10 ms.
void build(CDiagram &diagram)
{
    // The uuids are set before the blocks are added and linked, as the link names its two ends by
    // uuid and port name.
    auto *counter = new CCounter;
    counter->setUuid(counterUuid);
    counter->setInstanceName(QStringLiteral("counter"));
    auto *reader = new CReader;
    reader->setUuid(readerUuid);
    reader->setInstanceName(QStringLiteral("reader"));
    diagram.addBlock(counter, QStringLiteral("Counter"));
    diagram.addBlock(reader, QStringLiteral("Reader"));
    diagram.setNode(counter, QStringLiteral("source"));
    diagram.setNode(reader, QStringLiteral("sink"));
    diagram.link({ counterUuid, QStringLiteral("out"), readerUuid, QStringLiteral("in") });
    CDistribution distribution;
    // Free-running nodes do not wait for one another, which lets a test tick the sink while no
    // source exists.
    distribution.mode = CDistribution::FreeRunning;
    // Counted in periods: 20 of 10 ms are 0.2 s without a newer value. The warning text expected
    // below repeats this number, so the two change together.
    distribution.staleAfter = 20;
    diagram.setDistribution(distribution);
}

} // namespace

// The tests share no state: each builds its own diagram, and those that need a broker start their
// own. Their order does not matter.
class tst_CMqttLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freeRunningInputGoesStale();
    void repeatsDroppedGapsSeen();
    void carriedPorts();
};

// The reading block finds its input among the stale ones until values come, not while
// they come, and again once they stop; the stand-in's out-port holds the stale status.
void tst_CMqttLink::freeRunningInputGoesStale()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    CMqttSettings settings;
    settings.broker = broker.url();
    // The same diagram twice, as two processes would hold it; the node name in the options decides
    // which half a link runs.
    CDiagram sourceDiagram;
    CDiagram sinkDiagram;
    build(sourceDiagram);
    build(sinkDiagram);
    // Both links need the same diagram name, which becomes part of the topics, and they are given
    // the same run.
    auto options = [](const char *node) {
        CMqttLink::Options options;
        options.node = QLatin1String(node);
        options.diagramName = QStringLiteral("stale");
        options.run = QStringLiteral("test");
        return options;
    };
    // Declared before the link, so that it outlives the handler that holds a reference to it.
    QStringList warnings;
    CMqttLink sink(sinkDiagram, options("sink"));
    sink.warn = [&warnings](const QString &text) { warnings.append(text); };
    // prepare() comes first and needs no broker, as carriedPorts() shows; start() connects.
    QVERIFY2(sink.prepare(&error) && sink.start(settings, &error), qPrintable(error));
    sinkDiagram.setExecutor(&sink);
    auto *reader = static_cast<CReader *>(sinkDiagram.block(readerUuid));
    // In the sink's diagram the counter is not run. Its out-port takes the values that come from
    // the broker, and their status.
    CBlock *standIn = sinkDiagram.block(counterUuid);
    // Returns true so that it can stand in the condition of a QTRY macro: a poll then runs a tick,
    // and between polls the event loop gets its turn. The link's two calls must enclose the
    // diagram's tick.
    auto tickSink = [&] {
        sink.beforeTick();
        sinkDiagram.tick();
        sink.afterTick();
        return true;
    };

    // No source has been started yet, so an input that never had a value must go stale too.
    QTRY_VERIFY_WITH_TIMEOUT(tickSink() && reader->stale == QStringList { "in" }, 10000);
    QCOMPARE(standIn->getOutPortStatus(0), CMqttProtocol::StaleStatus);

    {
        // The link lives in this block only; past its end nothing publishes and the input can go
        // stale again.
        auto source = std::make_unique<CMqttLink>(sourceDiagram, options("source"));
        QVERIFY2(source->prepare(&error) && source->start(settings, &error), qPrintable(error));
        sourceDiagram.setExecutor(source.get());
        // The source ticks first, then the sink.
        auto tickBoth = [&] {
            source->beforeTick();
            sourceDiagram.tick();
            source->afterTick();
            return tickSink();
        };
        // No stale mark is not enough: a value must have been read as well, and neither an empty
        // text nor a single null character counts as one.
        QTRY_VERIFY_WITH_TIMEOUT(tickBoth() && reader->stale.isEmpty() && !reader->read.isEmpty()
                && reader->read != QString(QChar(0)),
            10000);
        QCOMPARE(standIn->getOutPortStatus(0), 0);
        source->finish(false);
    }
    // The last number read while the source ran, to compare with the one left once it has stopped.
    const QString taken = reader->read;
    QTRY_VERIFY_WITH_TIMEOUT(tickSink() && reader->stale == QStringList { "in" }, 10000);
    QCOMPARE(standIn->getOutPortStatus(0), CMqttProtocol::StaleStatus);
    // The newest value stays with the stale mark.
    QVERIFY(reader->read.toInt() >= taken.toInt());
    const QString topic = CMqttProtocol::valueTopic(
        QStringLiteral("blockmodel/stale"), counterUuid, QStringLiteral("out"));
    // Twice, for the wait before the first value and for the stop of the source. The sink ticked
    // many times in both, so the warning belongs to the change and not to the tick.
    QCOMPARE(
        warnings.count(QStringLiteral("%1: stale: nothing newer for 20 periods").arg(topic)), 2);
    QCOMPARE(warnings.count(QStringLiteral("%1: fresh again").arg(topic)), 1);
    sink.finish(false);
    // The link is destroyed before the diagram, being declared later, so the diagram must let go
    // of it first.
    sinkDiagram.setExecutor(nullptr);
}

// The tick is a topic's sequence number: a repeat changes nothing, and a gap is named.
void tst_CMqttLink::repeatsDroppedGapsSeen()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    CMqttSettings settings;
    settings.broker = broker.url();
    CDiagram diagram;
    build(diagram);
    CMqttLink::Options options;
    options.node = QStringLiteral("sink");
    options.diagramName = QStringLiteral("gaps");
    options.run = QStringLiteral("test");
    QStringList warnings;
    CMqttLink sink(diagram, options);
    sink.warn = [&warnings](const QString &text) { warnings.append(text); };
    QVERIFY2(sink.prepare(&error) && sink.start(settings, &error), qPrintable(error));
    diagram.setExecutor(&sink);
    auto *reader = static_cast<CReader *>(diagram.block(readerUuid));
    // Gives what the reader read in this tick, so that QTRY_COMPARE runs ticks until the wanted
    // value is there.
    auto tick = [&] {
        sink.beforeTick();
        diagram.tick();
        sink.afterTick();
        return reader->read;
    };

    // A bare client takes the place of the source node, so that the test can choose the tick
    // numbers, which a link would count up by itself.
    CMqttClient source;
    QVERIFY2(source.connect(settings, QStringLiteral("source"), 10000, &error), qPrintable(error));
    const QString topic = CMqttProtocol::valueTopic(
        QStringLiteral("blockmodel/gaps"), counterUuid, QStringLiteral("out"));
    // The tick is passed apart from the value, so the same tick can be sent with another value and
    // told from a true repeat.
    auto publish = [&](qint64 tick, const char *value) {
        return source.publish(topic,
            CMqttProtocol::encodeValue({ QStringLiteral("test"), tick, double(tick) * 0.01,
                QStringLiteral("float"), QLatin1String(value), 0 }),
            false);
    };
    QVERIFY(publish(1, "10"));
    QTRY_COMPARE_WITH_TIMEOUT(tick(), QStringLiteral("10"), 10000);
    // Tick 1 again with another value, then tick 4: ticks 2 and 3 are missing between the two.
    QVERIFY(publish(1, "99"));
    QVERIFY(publish(4, "40"));
    QTRY_COMPARE_WITH_TIMEOUT(tick(), QStringLiteral("40"), 10000);
    // Exactly one warning: the repeat of tick 1 is not a gap.
    QCOMPARE(warnings.filter(QStringLiteral("never came")),
        QStringList { QStringLiteral("%1: ticks 2 to 3 never came").arg(topic) });
    // Tick 2 arrives after tick 4 and is older than what was taken. Tick 5 follows 4 directly and
    // must still get through.
    QVERIFY(publish(2, "20"));
    QVERIFY(publish(5, "50"));
    QTRY_COMPARE_WITH_TIMEOUT(tick(), QStringLiteral("50"), 10000);
    sink.finish(false);
    diagram.setExecutor(nullptr);
}

// What each node publishes and reads, and which blocks it runs.
void tst_CMqttLink::carriedPorts()
{
    // No broker here: prepare() alone works out the ports from the diagram and the node name.
    CDiagram diagram;
    build(diagram);
    CMqttLink::Options options;
    options.diagramName = QStringLiteral("ports");
    options.run = QStringLiteral("test");
    QString error;
    options.node = QStringLiteral("source");
    CMqttLink source(diagram, options);
    QVERIFY2(source.prepare(&error), qPrintable(error));
    // The counter's out-port feeds a block on the other node, so it is published; no block here
    // reads from elsewhere.
    QCOMPARE(source.publishedCount(), 1);
    QCOMPARE(source.consumedCount(), 0);
    QVERIFY(source.isLocal(diagram.block(counterUuid)));
    QVERIFY(!source.isLocal(diagram.block(readerUuid)));
    options.node = QStringLiteral("sink");
    CMqttLink sink(diagram, options);
    QVERIFY2(sink.prepare(&error), qPrintable(error));
    QCOMPARE(sink.publishedCount(), 0);
    QCOMPARE(sink.consumedCount(), 1);
    // No block was put on this node. prepare() refuses it and lists the nodes there are, in
    // alphabetical order and not in the order build() set them.
    options.node = QStringLiteral("default");
    CMqttLink none(diagram, options);
    QVERIFY(!none.prepare(&error));
    QCOMPARE(error,
        QStringLiteral("node default runs no block of the diagram; its nodes are sink, source"));
}

QTEST_GUILESS_MAIN(tst_CMqttLink)
#include "tst_cmqttlink.moc"
