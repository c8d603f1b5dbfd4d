// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <CDiagramFile.h>
#include <blockvalue.h>

#include <QDir>

#include <cmath>

// The diagrams of examples/diagrams/, run on the standard blocks as the demo runs them.
class tst_ExampleDiagrams : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsAndRuns_data();
    void loadsAndRuns();
    void counterCountsAndResets_data();
    void counterCountsAndResets();
    void pidLoopReachesItsSetPoint();
    void pidScopeRecordsTheLoop();
    void trafficLight_data();
    void trafficLight();
};

namespace {

QString diagramFile(const char *name)
{
    return QDir(QStringLiteral(EXAMPLE_DIAGRAMS)).filePath(QLatin1String(name));
}

// The diagram of \a name, as a host loads it with the library's plug-ins.
bool load(const char *name, CDiagram &diagram)
{
    QString error;
    QStringList warnings;
    const bool loaded
        = CDiagramFile::load(diagramFile(name), diagram, libraryRegistry(), &error, &warnings);
    [&] {
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(warnings, QStringList());
    }();
    return loaded && warnings.isEmpty();
}

// Runs \a ticks ticks of \a diagram; false, with the test failed, when a block relays an
// error.
bool run(CDiagram &diagram, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        diagram.tick();
        for (CBlock *block : diagram.blocks()) {
            const QStringList errors = diagram.errors(block->getUuid());
            if (!errors.isEmpty()) {
                [&] {
                    QFAIL(qPrintable(QStringLiteral("tick %1: %2")
                                         .arg(i)
                                         .arg(errors.join(QLatin1String("; ")))));
                }();
                return false;
            }
        }
    }
    return true;
}

CBlock *named(const CDiagram &diagram, const QString &instance)
{
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == instance)
            return block;
    }
    return nullptr;
}

} // namespace

void tst_ExampleDiagrams::loadsAndRuns_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("shown");

    // After 150 ticks, at 1.49 s.
    QTest::addRow("signals") << diagramFile("signals.json") << QStringLiteral("selected")
                             << QStringLiteral("0.745");
    QTest::addRow("logic") << diagramFile("logic.json") << QStringLiteral("stepped")
                           << QStringLiteral("20");
}

void tst_ExampleDiagrams::loadsAndRuns()
{
    QFETCH(QString, file);
    QFETCH(QString, display);
    QFETCH(QString, shown);
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::load(file, diagram, libraryRegistry(), &error, &warnings), qPrintable(error));
    QCOMPARE(warnings, QStringList());
    for (int i = 0; i < 150; ++i) {
        diagram.tick();
        for (CBlock *block : diagram.blocks())
            QCOMPARE(diagram.errors(block->getUuid()), QStringList());
    }
    for (CBlock *block : diagram.blocks())
        QCOMPARE(diagram.selfCheck(block->getUuid()), QString());
    CBlock *sink = named(diagram, display);
    QVERIFY(sink);
    QCOMPARE(sink->property("lastValue").toString(), shown);
}

void tst_ExampleDiagrams::counterCountsAndResets_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("reached");
    // At 0.01 s a tick, tick k runs at k / 100 s. CU rises every 0.1 s from 0 s; R is high
    // for the first 0.05 s of each second, so the rise at a whole second is not counted.
    QTest::addRow("reset at the start") << 1 << "0"
                                        << "false";
    QTest::addRow("before the first counted rise") << 10 << "0"
                                                   << "false";
    QTest::addRow("the rise at 0.1 s") << 11 << "1"
                                       << "false";
    QTest::addRow("held high until 0.2 s") << 20 << "1"
                                           << "false";
    QTest::addRow("four at 0.49 s") << 50 << "4"
                                    << "false";
    QTest::addRow("the preset 5 at 0.5 s") << 51 << "5"
                                           << "true";
    QTest::addRow("nine at 0.99 s") << 100 << "9"
                                    << "true";
    QTest::addRow("reset at 1 s") << 101 << "0"
                                  << "false";
    QTest::addRow("still reset at 1.04 s") << 105 << "0"
                                           << "false";
    QTest::addRow("counting again at 1.1 s") << 111 << "1"
                                             << "false";
    QTest::addRow("the preset again at 1.5 s") << 151 << "5"
                                               << "true";
}

// The counter of the examples, its CTU fed through its real ports.
void tst_ExampleDiagrams::counterCountsAndResets()
{
    QFETCH(int, ticks);
    QFETCH(QString, count);
    QFETCH(QString, reached);
    CDiagram diagram;
    QVERIFY(load("counter.json", diagram));
    CBlock *counter = named(diagram, QStringLiteral("counter"));
    CBlock *shown = named(diagram, QStringLiteral("value"));
    CBlock *done = named(diagram, QStringLiteral("reached"));
    QVERIFY(counter && shown && done);
    QVERIFY(run(diagram, ticks));
    QCOMPARE(counter->getOutPortValue(counter->getOutPortIndex(QStringLiteral("CV"))), count);
    QCOMPARE(counter->getOutPortValue(counter->getOutPortIndex(QStringLiteral("Q"))), reached);
    QCOMPARE(shown->property("lastValue").toString(), count);
    QCOMPARE(done->property("lastValue").toString(),
        reached == QLatin1String("true") ? QStringLiteral("1") : QStringLiteral("0"));
}

/*
 * The PID loop of the examples: PID, a Gain of 0.5 and an Integrator, the plant
 * dx/dt = 0.5 u, the loop closed through the Integrator, which is no feedthrough. From
 * rest the output starts at its limit; x must come within 1 % of the set point 1.5 by
 * 6 s and stay there, overshoot by less than 1 %, and the output stay within its limits.
 */
void tst_ExampleDiagrams::pidLoopReachesItsSetPoint()
{
    CDiagram diagram;
    QVERIFY(load("pid-loop.json", diagram));
    CBlock *pid = named(diagram, QStringLiteral("pid1"));
    CBlock *plant = named(diagram, QStringLiteral("plant"));
    QVERIFY(pid && plant);
    const double setPoint = BlockValue::toNumber(pid->getInPortValue(0));
    QCOMPARE(setPoint, 1.5);
    double highest = 0.0;
    bool saturated = false;
    for (int tick = 0; tick < 1500; ++tick) {
        QVERIFY(run(diagram, 1));
        const double u = BlockValue::toNumber(pid->getOutPortValue(0));
        const double x = BlockValue::toNumber(plant->getOutPortValue(0));
        QVERIFY2(
            u >= -1.0 && u <= 1.0, qPrintable(QStringLiteral("tick %1: u = %2").arg(tick).arg(u)));
        saturated = saturated || u == 1.0;
        highest = std::max(highest, x);
        if (tick >= 600)
            QVERIFY2(std::abs(x - setPoint) <= 0.01 * setPoint,
                qPrintable(QStringLiteral("tick %1: x = %2").arg(tick).arg(x)));
    }
    QVERIFY(saturated);
    QVERIFY2(highest <= 1.01 * setPoint, qPrintable(QString::number(highest)));
}

// The PID loop with a Scope block on the plant and the controller, and the editor's scope
// kept in the file: the block records what the ports held at every tick.
void tst_ExampleDiagrams::pidScopeRecordsTheLoop()
{
    CDiagram diagram;
    QVERIFY(load("pid-scope.json", diagram));
    QCOMPARE(CDiagramFile::scope(diagram).probes,
        (QStringList { QStringLiteral("pid1.in.sp"), QStringLiteral("plant.out.out"),
            QStringLiteral("pid1.out.out") }));
    CBlock *scope = named(diagram, QStringLiteral("scope1"));
    CBlock *plant = named(diagram, QStringLiteral("plant"));
    CBlock *pid = named(diagram, QStringLiteral("pid1"));
    QVERIFY(scope && plant && pid);
    QStringList plantValues;
    QStringList pidValues;
    for (int tick = 0; tick < 300; ++tick) {
        QVERIFY(run(diagram, 1));
        const QString time = BlockValue::fromNumber(tick * 0.01);
        plantValues.append(time + QLatin1Char(' ') + plant->getOutPortValue(0));
        pidValues.append(time + QLatin1Char(' ') + pid->getOutPortValue(0));
    }
    QStringList recorded;
    QMetaObject::invokeMethod(scope, "history", Q_RETURN_ARG(QStringList, recorded), Q_ARG(int, 0));
    QCOMPARE(recorded, plantValues);
    QMetaObject::invokeMethod(scope, "history", Q_RETURN_ARG(QStringList, recorded), Q_ARG(int, 1));
    QCOMPARE(recorded, pidValues);
    QStringList legend;
    QMetaObject::invokeMethod(scope, "legend", Q_RETURN_ARG(QStringList, legend));
    QCOMPARE(legend,
        (QStringList { QStringLiteral("plant ") + plant->getOutPortShowName(0),
            QStringLiteral("pid1 ") + pid->getOutPortShowName(0) }));
}

void tst_ExampleDiagrams::trafficLight_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("lit");
    // At 0.01 s a tick, tick k runs at k / 100 s.
    QTest::addRow("green before the press takes effect") << 1 << "green";
    QTest::addRow("green at 1.99 s") << 200 << "green";
    QTest::addRow("yellow from 2 s") << 201 << "yellow";
    QTest::addRow("yellow at 2.99 s") << 300 << "yellow";
    QTest::addRow("red from 3 s") << 301 << "red";
    QTest::addRow("red at 7.99 s") << 800 << "red";
    QTest::addRow("green again from 8 s") << 801 << "green";
    QTest::addRow("green for good") << 2000 << "green";
}

// The crossing light of the examples lights exactly one lamp, each for its time.
void tst_ExampleDiagrams::trafficLight()
{
    QFETCH(int, ticks);
    QFETCH(QString, lit);
    CDiagram diagram;
    QVERIFY(load("traffic-light.json", diagram));
    QVERIFY(run(diagram, ticks));
    QStringList on;
    for (CBlock *block : diagram.blocks()) {
        const QString name = block->getInstanceName();
        if (name == QLatin1String("green") || name == QLatin1String("yellow")
            || name == QLatin1String("red")) {
            if (block->getOutPortValue(0) == QLatin1String("true"))
                on << name;
        }
        QVERIFY2(diagram.errors(block->getUuid()).isEmpty(), qPrintable(name));
    }
    QCOMPARE(on, QStringList { lit });
}

QTEST_GUILESS_MAIN(tst_ExampleDiagrams)
#include "tst_examplediagrams.moc"
