// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// CMqttWatch on a broker of the suite's own, fed by a client of the suite's.
#include "broker.h"

#include <CBlock.h>
#include <CDiagram.h>
#include <CMqttClient.h>
#include <CMqttProtocol.h>
#include <CMqttWatch.h>

#include <QSignalSpy>
#include <QtTest>

// Follows a running diagram from outside through CMqttWatch, with a plain client in the place of
// the nodes. The test builds a diagram of two blocks on two nodes, starts the watch on it,
// publishes good, repeated and wrong messages, and then counts what the watch's signals brought.
// The diagram itself is never ticked; it only tells the watch which topics and port types to
// expect. The meta types let QSignalSpy keep the signals' arguments as QVariant, from which the
// test takes them back.
Q_DECLARE_METATYPE(CMqttValue)
Q_DECLARE_METATYPE(CMqttNodeState)

namespace {

// One type serves for both ends of the link. Its execute() is empty, as the values come from the
// client and not from the block.
class CPorts : public CBlock {
    Q_OBJECT

public:
    CPorts()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }
    CBlock *newBlock() const override { return new CPorts; }
    void execute() override { }
};

// The uuid is part of the topic and comes back as the first argument of valueChanged.
const QUuid sourceUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
const QUuid sinkUuid(QStringLiteral("{00000000-0000-4000-8000-000000000002}"));

} // namespace

class tst_CMqttWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsValuesNodesAndStaleness();
};

// The watch reports each newer value of a carried out-port and each node's state, drops
// repeats, refuses what a node refuses, and marks a value stale once nothing newer came.
void tst_CMqttWatch::followsValuesNodesAndStaleness()
{
    // Must come before the spies are made, as QSignalSpy looks up the types of a signal's
    // arguments when it is constructed.
    qRegisterMetaType<CMqttValue>();
    qRegisterMetaType<CMqttNodeState>();
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    CDiagram diagram;
    auto *source = new CPorts;
    source->setUuid(sourceUuid);
    auto *sink = new CPorts;
    sink->setUuid(sinkUuid);
    QVERIFY(diagram.addBlock(source, QStringLiteral("Ports")));
    QVERIFY(diagram.addBlock(sink, QStringLiteral("Ports")));
    QVERIFY(diagram.setNode(source, QStringLiteral("source")));
    QVERIFY(diagram.setNode(sink, QStringLiteral("sink")));
    QVERIFY(diagram.link({ sourceUuid, QStringLiteral("out"), sinkUuid, QStringLiteral("in") }));
    CDistribution distribution;
    // The wait for the stale signal at the end rests on this number; the mode stays at its
    // default.
    distribution.staleAfter = 20;
    QVERIFY(diagram.setDistribution(distribution));

    CMqttWatch watch(diagram, QStringLiteral("watched"));
    const QString topic = CMqttProtocol::valueTopic(
        QStringLiteral("blockmodel/watched"), sourceUuid, QStringLiteral("out"));
    // One topic for two out-ports: the sink's own out-port is linked to nothing, so no node would
    // publish it.
    QCOMPARE(watch.topics(), QStringList { topic });
    // The spies are in place before start(), so that not even the first connection signal is
    // missed.
    QSignalSpy values(&watch, &CMqttWatch::valueChanged);
    QSignalSpy stale(&watch, &CMqttWatch::staleChanged);
    QSignalSpy nodes(&watch, &CMqttWatch::nodeStateChanged);
    QSignalSpy refused(&watch, &CMqttWatch::refused);
    QSignalSpy connection(&watch, &CMqttWatch::connectionChanged);
    CMqttSettings settings;
    settings.broker = broker.url();
    QVERIFY2(watch.start(settings, &error), qPrintable(error));
    QTRY_COMPARE(connection.size(), 1);
    QCOMPARE(connection.at(0).at(0).toBool(), true);

    CMqttClient node;
    QVERIFY2(node.connect(settings, QStringLiteral("node"), 10000, &error), qPrintable(error));
    // The value is twice the tick, so that the two cannot be mistaken for one another: tick 1
    // carries "2", tick 2 carries "4".
    auto value = [](qint64 tick, const char *type = "float") {
        return CMqttProtocol::encodeValue({ QStringLiteral("run"), tick, double(tick) * 0.01,
            QLatin1String(type), QString::number(tick * 2), 0 });
    };
    QVERIFY(node.publish(topic, value(1), false));
    QVERIFY(node.publish(topic, value(1), false));
    // Refused for its type, and so it must not count as the newest tick. If it did, tick 2 below
    // would be dropped as older than 3.
    QVERIFY(node.publish(topic, value(3, "int"), false));
    QVERIFY(
        node.publish(QStringLiteral("blockmodel/watched/value/elsewhere/out"), value(1), false));
    QVERIFY(node.publish(
        CMqttProtocol::nodeTopic(QStringLiteral("blockmodel/watched"), QStringLiteral("source")),
        CMqttProtocol::encodeState({ QStringLiteral("run"), QStringLiteral("running"), 2 }),
        false));
    QVERIFY(node.publish(topic, value(2), false));
    // Tick 2 was published last, so once it is here the messages before it have been dealt with
    // and the counts below can be checked without waiting.
    QTRY_COMPARE(values.size(), 2);
    QCOMPARE(values.at(0).at(0).toUuid(), sourceUuid);
    QCOMPARE(values.at(0).at(1).toString(), QStringLiteral("out"));
    QCOMPARE(values.at(0).at(2).value<CMqttValue>().value, QStringLiteral("2"));
    QCOMPARE(values.at(1).at(2).value<CMqttValue>().tick, qint64(2));
    // The wrong type and the unknown topic. The repeat of tick 1 is dropped without a word and
    // does not count here.
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused.at(0).at(0).toString(), topic);
    QCOMPARE(refused.at(0).at(1).toString(), QStringLiteral("a float port's value, not int"));
    QCOMPARE(refused.at(1).at(1).toString(), QStringLiteral("not a topic of this diagram"));
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(nodes.at(0).at(0).toString(), QStringLiteral("source"));
    QCOMPARE(nodes.at(0).at(1).value<CMqttNodeState>().ticks, qint64(2));

    // 20 periods of 10 ms without a newer value.
    QTRY_COMPARE_WITH_TIMEOUT(stale.size(), 1, 10000);
    // The third argument tells the direction: true when the value goes stale, false when it is
    // fresh again.
    QCOMPARE(stale.at(0).at(2).toBool(), true);
    // Tick 3 was never accepted, yet tick 4 is taken: it only has to be newer than tick 2. It both
    // ends the staleness and counts as the third value.
    QVERIFY(node.publish(topic, value(4), false));
    QTRY_COMPARE(stale.size(), 2);
    QCOMPARE(stale.at(1).at(2).toBool(), false);
    QCOMPARE(values.size(), 3);
}

QTEST_GUILESS_MAIN(tst_CMqttWatch)
#include "tst_cmqttwatch.moc"
