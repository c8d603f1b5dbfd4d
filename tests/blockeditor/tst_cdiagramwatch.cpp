// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// What the watch makes of the messages of a running diagram's nodes: the values of the
// carried out-ports on the out-port and the in-ports it drives, repeats dropped, foreign
// or broken messages refused once each, stale in-ports marked and cleared, and the
// diagram's own values put back at the end. No broker: the messages are handed in.
#include "editorfixture.h"

#include "CDiagramWatch.h"

#include <CMqttProtocol.h>

#include <QSignalSpy>

using namespace editortest; // NOLINT: the suite's own fixture

class tst_CDiagramWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void valuesReachTheirPorts();
    void refused_data();
    void refused();
    void repeatsAreDropped();
    void staleInputs();
    void nodeStates();
    void endPutsTheValuesBack();

private:
    CBlock *named(const QString &name) const;
    QString valueTopic() const;
    QByteArray value(qint64 tick, const QString &text, const QString &type = QString(),
        const QString &run = QStringLiteral("r1")) const;

    QTemporaryDir m_dir;
    QString m_sample;
    std::unique_ptr<CDiagram> m_diagram;
    CBlock *m_source = nullptr;
    CBlock *m_gain = nullptr;
};

void tst_CDiagramWatch::initTestCase()
{
    qRegisterMetaType<QList<CBlock *>>();
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
}

// The sample with its first source on a node of its own: source1.out drives gain1 across
// nodes, and is the one carried out-port.
void tst_CDiagramWatch::init()
{
    m_diagram = std::make_unique<CDiagram>();
    QString error;
    QVERIFY2(CDiagramFile::load(m_sample, *m_diagram, registry(), &error), qPrintable(error));
    m_source = named(QStringLiteral("source1"));
    m_gain = named(QStringLiteral("gain1"));
    QVERIFY(m_source && m_gain);
    QVERIFY(m_diagram->setNode(m_source, QStringLiteral("plant")));
}

CBlock *tst_CDiagramWatch::named(const QString &name) const
{
    for (CBlock *block : m_diagram->blocks()) {
        if (block->getInstanceName() == name)
            return block;
    }
    return nullptr;
}

QString tst_CDiagramWatch::valueTopic() const
{
    return CMqttProtocol::valueTopic(CMqttProtocol::prefix(QStringLiteral("line 1")),
        m_source->getUuid(), QStringLiteral("out"));
}

QByteArray tst_CDiagramWatch::value(
    qint64 tick, const QString &text, const QString &type, const QString &run) const
{
    CMqttValue value;
    value.run = run;
    value.tick = tick;
    value.time = tick * m_diagram->period();
    value.type = type.isEmpty() ? m_source->getOutPort(QStringLiteral("out")).dataTypeName() : type;
    value.value = text;
    return CMqttProtocol::encodeValue(value);
}

void tst_CDiagramWatch::valuesReachTheirPorts()
{
    CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
    // The name is one topic level, its space encoded.
    QCOMPARE(watch.topicPrefix(), QStringLiteral("blockmodel/line%201"));
    QCOMPARE(watch.carriedOutPorts(), 1);
    QSignalSpy changed(&watch, &CDiagramWatch::valuesChanged);
    QSignalSpy refused(&watch, &CDiagramWatch::refused);
    watch.receive(valueTopic(), value(7, QStringLiteral("42.5")));
    QCOMPARE(refused.count(), 0);
    QCOMPARE(m_source->getOutPortValue(0), QStringLiteral("42.5"));
    QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("42.5"));
    QCOMPARE(watch.newestTick(), 7);
    QCOMPARE(changed.count(), 1);
    const auto blocks = changed.at(0).at(0).value<QList<CBlock *>>();
    QVERIFY(blocks.contains(m_source) && blocks.contains(m_gain));
    // The other chain is no node's concern and stays as it was.
    QCOMPARE(named(QStringLiteral("gain2"))->getInPortValue(0), QString(QChar(0)));
}

void tst_CDiagramWatch::refused_data()
{
    QTest::addColumn<QString>("topic"); // "value" for the carried out-port's
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");

    QTest::addRow("another diagram's topic")
        << QStringLiteral("blockmodel/other/value/x/out") << QByteArray("{}")
        << QStringLiteral("no topic of this diagram");
    QTest::addRow("an unknown level of the diagram")
        << QStringLiteral("blockmodel/line%201/config") << QByteArray("{}")
        << QStringLiteral("no topic of this diagram");
    QTest::addRow("no JSON") << QStringLiteral("value") << QByteArray("42.5")
                             << QStringLiteral("not a value");
    QTest::addRow("a value without its tick")
        << QStringLiteral("value")
        << QByteArray(R"({"run":"r1","time":0,"type":"float","value":"1","status":0})")
        << QStringLiteral("not a value");
    QTest::addRow("another type") << QStringLiteral("value") << QByteArray("int")
                                  << QStringLiteral("port's value, not int");
    QTest::addRow("another run") << QStringLiteral("value") << QByteArray("run")
                                 << QStringLiteral("of the run r0, not r1");
    QTest::addRow("a broken state")
        << QStringLiteral("blockmodel/line%201/node/plant") << QByteArray(R"({"run":"r1"})")
        << QStringLiteral("not a node's state");
}

void tst_CDiagramWatch::refused()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    if (topic == QLatin1String("value"))
        topic = valueTopic();
    if (payload == "int")
        payload = value(3, QStringLiteral("4"), QStringLiteral("int"));
    else if (payload == "run")
        payload = value(3, QStringLiteral("4"), QString(), QStringLiteral("r0"));

    CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
    QSignalSpy refused(&watch, &CDiagramWatch::refused);
    QSignalSpy changed(&watch, &CDiagramWatch::valuesChanged);
    const QString before = m_gain->getInPortValue(0);
    watch.receive(topic, payload);
    watch.receive(topic, payload);
    // Named once, with its topic; nothing changed.
    QCOMPARE(refused.count(), 1);
    const QString message = refused.at(0).at(0).toString();
    QVERIFY2(message.startsWith(topic + QLatin1String(": refused: ")), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_gain->getInPortValue(0), before);
    QCOMPARE(watch.newestTick(), -1);
}

void tst_CDiagramWatch::repeatsAreDropped()
{
    // Every run is shown when none is named.
    CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QString());
    QSignalSpy changed(&watch, &CDiagramWatch::valuesChanged);
    watch.receive(valueTopic(), value(5, QStringLiteral("1")));
    watch.receive(valueTopic(), value(5, QStringLiteral("2")));
    watch.receive(valueTopic(), value(4, QStringLiteral("3")));
    QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("1"));
    QCOMPARE(changed.count(), 1);
    watch.receive(valueTopic(), value(9, QStringLiteral("4"), QString(), QStringLiteral("any")));
    QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("4"));
    QCOMPARE(watch.newestTick(), 9);
}

// An input fed from another node is stale while nothing came, and once its newest value
// is older than staleAfter periods; a value makes it fresh at once. The wall clock runs
// here, so each wait ends as soon as its condition holds.
void tst_CDiagramWatch::staleInputs()
{
    CDistribution distribution = m_diagram->distribution();
    distribution.staleAfter = 2;
    QVERIFY(m_diagram->setDistribution(distribution));
    QVERIFY(m_diagram->setPeriod(0.02));
    CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
    QSignalSpy staleChanged(&watch, &CDiagramWatch::staleChanged);
    QVERIFY(watch.staleInPorts(m_gain).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(watch.staleInPorts(m_gain), QList<int> { 0 }, patience);
    QVERIFY(!staleChanged.isEmpty());
    QVERIFY(staleChanged.last().at(0).value<QList<CBlock *>>().contains(m_gain));
    // Only the carried in-port: the source's own out-port and gain1's feed of display1
    // within one node are never stale.
    QVERIFY(watch.staleInPorts(m_source).isEmpty());
    QVERIFY(watch.staleInPorts(named(QStringLiteral("display1"))).isEmpty());

    watch.receive(valueTopic(), value(1, QStringLiteral("2.5")));
    QVERIFY(watch.staleInPorts(m_gain).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(watch.staleInPorts(m_gain), QList<int> { 0 }, patience);
    watch.receive(valueTopic(), value(2, QStringLiteral("2.5")));
    QVERIFY(watch.staleInPorts(m_gain).isEmpty());
}

void tst_CDiagramWatch::nodeStates()
{
    CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
    QCOMPARE(watch.nodeStates().keys().size(), 2);
    QVERIFY(watch.nodeStates().value(QStringLiteral("plant")).state.isEmpty());
    QSignalSpy stateChanged(&watch, &CDiagramWatch::nodeStateChanged);
    CMqttNodeState state;
    state.run = QStringLiteral("r1");
    state.state = QStringLiteral("running");
    state.ticks = 12;
    const QString topic = CMqttProtocol::nodeTopic(
        CMqttProtocol::prefix(QStringLiteral("line 1")), QStringLiteral("plant"));
    watch.receive(topic, CMqttProtocol::encodeState(state));
    QCOMPARE(stateChanged.count(), 1);
    QCOMPARE(stateChanged.at(0).at(0).toString(), QStringLiteral("plant"));
    QCOMPARE(watch.nodeStates().value(QStringLiteral("plant")).ticks, 12);
    // The same again tells nothing new.
    watch.receive(topic, CMqttProtocol::encodeState(state));
    QCOMPARE(stateChanged.count(), 1);
}

void tst_CDiagramWatch::endPutsTheValuesBack()
{
    m_gain->setInPortValue(0, QStringLiteral("own"));
    const QString sourceOut = m_source->getOutPortValue(0);
    {
        CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
        QSignalSpy changed(&watch, &CDiagramWatch::valuesChanged);
        watch.receive(valueTopic(), value(1, QStringLiteral("9")));
        QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("9"));
        watch.end();
        QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("own"));
        QCOMPARE(m_source->getOutPortValue(0), sourceOut);
        QCOMPARE(changed.count(), 2);
        // Ended, it takes nothing more.
        watch.receive(valueTopic(), value(2, QStringLiteral("10")));
        QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("own"));
    }
    // A watch that goes without end() puts them back as well, quietly.
    {
        CDiagramWatch watch(m_diagram.get(), QStringLiteral("line 1"), QStringLiteral("r1"));
        watch.receive(valueTopic(), value(1, QStringLiteral("9")));
    }
    QCOMPARE(m_gain->getInPortValue(0), QStringLiteral("own"));
}

QTEST_MAIN(tst_CDiagramWatch)
#include "tst_cdiagramwatch.moc"
