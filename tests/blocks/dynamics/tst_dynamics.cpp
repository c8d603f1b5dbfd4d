// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "ticktable.h"

#include <blockvalue.h>

#include <QtTest>

#include <cmath>

/*
 * The dynamic blocks on diagram time. The tables run at 0.25 s a tick, which a double
 * holds exactly, so that every output compares as text.
 *
 * Delay and Integrator declare that their outputs do not hang on their inputs within a
 * tick: the diagram runs them before the blocks that drive them and hands them those
 * blocks' values of the tick before. So in their tables an in-port value set before a
 * tick stands for what the driver gave the tick before, and the loops below hand the
 * values over that way.
 */
class TestDynamics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    void delayClosesLoop();
    void pidHoldsFirstOrderPlant_data();
    void pidHoldsFirstOrderPlant();
    void feedthrough_data();
    void feedthrough();
    void selfCheck_data();
    void selfCheck();
    void unreadable_data() { TickTableChecks::addInPortRows(types()); }
    void unreadable();
    void extreme_data() { TickTableChecks::addExtremeRows(types()); }
    void extreme();
    void presentation() { TickTableChecks::checkPresentation(types(), QStringLiteral("Dynamics")); }

private:
    // The one list of block types behind the feed-through, self-check, unreadable, extreme and
    // presentation tests. A type added here gets its rows in them without further code, while
    // table_data still needs rows written by hand.
    static QStringList types()
    {
        return { QStringLiteral("Delay"), QStringLiteral("Integrator"),
            QStringLiteral("Derivative"), QStringLiteral("PID"), QStringLiteral("Hysteresis"),
            QStringLiteral("RateLimiter") };
    }
};

void TestDynamics::table_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariantMap>("properties");
    // A tick text holds the values to set before the tick, then after > the output expected once
    // it ran. A port left out keeps its earlier value, so "> out=2" ticks with the old input, and
    // a text without > checks nothing.
    QTest::addColumn<QStringList>("ticks");
    const QVariantMap none;

    // The first output is the initial 0, because no earlier tick exists to hand over a value: the
    // 1 set there is replaced by 2 before the second tick and never shows.
    QTest::addRow("Delay passes on what its driver gave the tick before")
        << "Delay" << none
        << QStringList { "in=1 > out=0", "in=2 > out=2", "> out=2", "in=-3.5 > out=-3.5" };
    QTest::addRow("Delay starts at its initial output")
        << "Delay" << QVariantMap { { "initial", 7.5 } }
        << QStringList { "in=1 > out=7.5", "> out=1" };
    QTest::addRow("Delay: an unset driver reads as 0 after the first tick")
        << "Delay" << QVariantMap { { "initial", 7.5 } } << QStringList { "> out=7.5", "> out=0" };
    QTest::addRow("Delay loses no digit")
        << "Delay" << none
        << QStringList { "in=1", "in=0.30000000000000004 > out=0.30000000000000004",
               "in=1e-300 > out=1e-300",
               "in=-1.7976931348623157e+308 > out=-1.7976931348623157e+308" };

    // Tick 1 shows the initial 0 without a step; each later tick adds 1 * 0.25, so the output
    // comes to 1 at tick 5.
    QTest::addRow("Integrator: forward Euler of a constant")
        << "Integrator" << none
        << QStringList { "in=1 > out=0", "> out=0.25", "> out=0.5", "> out=0.75", "> out=1" };
    QTest::addRow("Integrator starts at its initial value and follows a sign change")
        << "Integrator" << QVariantMap { { "initial", 2.0 } }
        << QStringList { "in=1 > out=2", "in=-2 > out=1.5", "> out=1", "> out=0.5" };
    // Two ticks with reset on both give the initial 1, so nothing is summed meanwhile; the first
    // tick after it steps at once, 1 + 0.25 * 2 = 1.5.
    QTest::addRow("Integrator: a reset from the driver makes the output initial")
        << "Integrator" << QVariantMap { { "initial", 1.0 } }
        << QStringList { "in=2 > out=1", "> out=1.5", "reset=true > out=1", "> out=1",
               "reset=false > out=1.5", "> out=2" };

    // (6 - 5) / 0.25 = 4 and (5.5 - 6) / 0.25 = -2. The first tick has no earlier input to
    // subtract, so it gives 0 rather than a jump of 5 / 0.25 = 20.
    QTest::addRow("Derivative: backward difference, 0 at the first tick")
        << "Derivative" << none
        << QStringList { "in=5 > out=0", "in=6 > out=4", "in=6 > out=0", "in=5.5 > out=-2" };

    QTest::addRow("PID proportional") << "PID" << QVariantMap { { "kp", 2.0 } }
                                      << QStringList { "sp=3 pv=1 > out=4", "pv=4 > out=-2" };
    QTest::addRow("PID proportional within its limits")
        << "PID" << QVariantMap { { "kp", 2.0 }, { "outMin", -1.0 }, { "outMax", 3.0 } }
        << QStringList { "sp=3 pv=1 > out=3", "pv=4 > out=-1", "pv=2.5 > out=1" };
    // kp is 0 to leave the integral alone in the output. Unlike the Integrator, the PID counts the
    // present error in the same tick, so tick 1 gives 1 * 0.25 already, and the error of -1 takes
    // 0.5 back to 0.25.
    QTest::addRow("PID integral") << "PID" << QVariantMap { { "kp", 0.0 }, { "ki", 1.0 } }
                                  << QStringList { "sp=1 pv=0 > out=0.25", "> out=0.5",
                                         "pv=2 > out=0.25" };
    // The error stays 1 for ten ticks, which would sum to 2.5 without the limit. The sum must stop
    // at 0.5, so that the first error of -1 brings the output down to 0.25 at once.
    QTest::addRow("PID integral does not wind up at a limit")
        << "PID" << QVariantMap { { "kp", 0.0 }, { "ki", 1.0 }, { "outMax", 0.5 } }
        << QStringList { "sp=1 pv=0 > out=0.25", "> out=0.5", "8* > out=0.5", "sp=-1 > out=0.25",
               "> out=0" };
    QTest::addRow("PID integral does not wind up at the low limit")
        << "PID" << QVariantMap { { "kp", 0.0 }, { "ki", 1.0 }, { "outMin", -0.25 } }
        << QStringList { "sp=-1 pv=0 > out=-0.25", "8* > out=-0.25", "sp=1 > out=0" };
    // The measured value rises by 1 in a tick, so the output is -1 / 0.25 = -4. The set point
    // jumps by 5 at the last tick and must not show; a derivative of the error would give 5 / 0.25
    // = 20.
    QTest::addRow("PID derivative of the measured value, no kick from the set point")
        << "PID" << QVariantMap { { "kp", 0.0 }, { "kd", 1.0 } }
        << QStringList { "sp=0 pv=0 > out=0", "pv=1 > out=-4", "pv=1 > out=0", "sp=5 > out=0" };
    QTest::addRow("PID reset clears the integral")
        << "PID" << QVariantMap { { "kp", 0.0 }, { "ki", 1.0 } }
        << QStringList { "sp=1 pv=0 > out=0.25", "> out=0.5", "reset=true > out=0", "> out=0",
               "reset=false > out=0.25" };
    // Only the tick with the NaN gives NaN. The sum stays at 0.25 across it, so the next tick
    // reaches 0.5; a NaN once added would stay in the sum for good.
    QTest::addRow("PID: a NaN measurement does not poison the integral")
        << "PID" << QVariantMap { { "kp", 0.0 }, { "ki", 1.0 } }
        << QStringList { "sp=1 pv=0 > out=0.25", "pv=nan > out=nan", "pv=0 > out=0.5" };

    // Both thresholds count as crossed when the input equals them: 1 switches on, 0 switches off.
    // The input 0.5 gives false, true and false again, according to the last switch.
    QTest::addRow("Hysteresis switches at its thresholds and holds between")
        << "Hysteresis" << QVariantMap { { "low", 0.0 }, { "high", 1.0 } }
        << QStringList { "in=0.5 > out=false", "in=1 > out=true", "in=0.5 > out=true",
               "in=0 > out=false", "in=0.5 > out=false", "in=2 > out=true", "in=-1 > out=false" };

    // At 0.25 s a tick the output may rise by 0.25 and fall by 0.5. From 3 towards 0 it gets to
    // 2.5, towards 10 to 2.75 and 3, and 3.125 is within reach and met exactly.
    QTest::addRow("RateLimiter starts at its input and limits each way")
        << "RateLimiter" << QVariantMap { { "rising", 1.0 }, { "falling", 2.0 } }
        << QStringList { "in=3 > out=3", "in=0 > out=2.5", "in=10 > out=2.75", "> out=3",
               "in=3.125 > out=3.125", "in=-10 > out=2.625", "> out=2.125" };
    QTest::addRow("RateLimiter starts again after a NaN")
        << "RateLimiter" << none
        << QStringList { "in=1 > out=1", "in=nan > out=nan", "in=-4 > out=-4" };
    QTest::addRow("RateLimiter with a rate of 0 holds")
        << "RateLimiter" << QVariantMap { { "rising", 0.0 } }
        << QStringList { "in=1 > out=1", "in=5 > out=1", "in=0 > out=0.75" };
}

void TestDynamics::table()
{
    QFETCH(QString, type);
    QFETCH(QVariantMap, properties);
    QFETCH(QStringList, ticks);
    CTickTable table(type, 0.25);
    QVERIFY2(table.block, qPrintable(table.placeError));
    // QObject::setProperty returns false for a name the class does not declare, so a misspelt
    // property in a row fails here instead of leaving the default in use. The values go in before
    // the first tick, which already shows an initial value.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        QVERIFY2(table.block->setProperty(qPrintable(it.key()), it.value())
                && table.block->metaObject()->indexOfProperty(qPrintable(it.key())) >= 0,
            qPrintable(it.key()));
    const QString fault = table.run(ticks);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A loop of a Delay (initial 1) and a Gain of 2 doubles once a tick, not every other tick.
void TestDynamics::delayClosesLoop()
{
    CDiagram diagram;
    QString error;
    CBlock *delay = diagram.placeBlock(libraryRegistry(), QStringLiteral("Delay"), {}, &error);
    CBlock *gain = diagram.placeBlock(libraryRegistry(), QStringLiteral("Gain"), {}, &error);
    QVERIFY2(delay && gain, qPrintable(error));
    delay->setProperty("initial", 1.0);
    gain->setProperty("gain", 2.0);
    QVERIFY2(diagram.link(
                 { delay->getUuid(), QStringLiteral("out"), gain->getUuid(), QStringLiteral("in") },
                 &error),
        qPrintable(error));
    QVERIFY2(diagram.link(
                 { gain->getUuid(), QStringLiteral("out"), delay->getUuid(), QStringLiteral("in") },
                 &error),
        qPrintable(error));
    // The Delay gives 1, 2, 4 and so on up to 2048 at the twelfth tick. Powers of two are exact in
    // a double, so the values compare without a tolerance.
    double expected = 1.0;
    for (int tick = 0; tick < 12; ++tick) {
        diagram.tick();
        QCOMPARE(delay->getOutPortValue(0), BlockValue::fromNumber(expected));
        expected *= 2.0;
    }
}

void TestDynamics::pidHoldsFirstOrderPlant_data()
{
    QTest::addColumn<double>("setPoint");
    QTest::addColumn<bool>("saturates");
    // The first output is kp * 1.5 plus a small integral step, above 1, so it is cut; for 0.4 it
    // is 0.404 and the limit is not met.
    QTest::addRow("to 1.5, from the top limit") << 1.5 << true;
    QTest::addRow("to 0.4, within the limits") << 0.4 << false;
    QTest::addRow("to 1.95, near the most the plant gives") << 1.95 << true;
}

/*
 * The PID around a first-order plant, 1 s dx/dt = 2 u - x, simulated here tick by tick by
 * forward Euler at 0.01 s: the controller reads x and its output u drives the plant for the
 * next tick. The output limits 0 to 1 are those of an actuator; the set point is within
 * reach (the plant settles at 2 u). Starting from rest, the output hits its top limit at
 * once for a high set point; the loop must reach the set point within 1 % by 6 s and stay there,
 * overshoot by less than 1 %, and never drive the output past its limits.
 */
void TestDynamics::pidHoldsFirstOrderPlant()
{
    QFETCH(double, setPoint);
    QFETCH(bool, saturates);
    CTickTable table(QStringLiteral("PID"), 0.01);
    QVERIFY2(table.block, qPrintable(table.placeError));
    // With both gains 1 the controller's zero cancels the plant's pole at 1 s: within the limits
    // the loop behaves as a lag of 0.5 s, which does not overshoot. An overshoot past 1 % would
    // therefore point to the integral winding up at a limit.
    table.block->setProperty("kp", 1.0);
    table.block->setProperty("ki", 1.0);
    table.block->setProperty("outMin", 0.0);
    table.block->setProperty("outMax", 1.0);
    QVERIFY(table.setInput(QStringLiteral("sp"), BlockValue::fromNumber(setPoint)));
    const double gain = 2.0;
    const double tau = 1.0;
    // Must equal the period given to the table above: the PID integrates over diagram time, and
    // the plant must advance by the same step.
    const double dt = 0.01;
    double x = 0.0;
    double highest = 0.0;
    bool saturated = false;
    for (int tick = 0; tick < 1500; ++tick) {
        QVERIFY(table.setInput(QStringLiteral("pv"), BlockValue::fromNumber(x)));
        table.diagram.tick();
        bool readable = false;
        const double u = BlockValue::toNumber(table.output(QStringLiteral("out")), &readable);
        QVERIFY(readable);
        QVERIFY2(
            u >= 0.0 && u <= 1.0, qPrintable(QStringLiteral("tick %1: u = %2").arg(tick).arg(u)));
        saturated = saturated || u == 1.0;
        x += dt * (gain * u - x) / tau;
        highest = std::max(highest, x);
        if (tick >= 600)
            QVERIFY2(std::abs(x - setPoint) <= 0.01 * setPoint,
                qPrintable(QStringLiteral("tick %1: x = %2").arg(tick).arg(x)));
    }
    QCOMPARE(saturated, saturates);
    QVERIFY2(highest <= 1.01 * setPoint, qPrintable(QString::number(highest)));
    QVERIFY(table.errors().isEmpty());
}

void TestDynamics::feedthrough_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("feedsThrough");
    for (const QString &type : types())
        QTest::addRow("%s", qPrintable(type))
            << type << (type != QLatin1String("Delay") && type != QLatin1String("Integrator"));
}

// Only the blocks whose outputs come from their state alone declare that they may close a loop.
void TestDynamics::feedthrough()
{
    QFETCH(QString, type);
    QFETCH(bool, feedsThrough);
    const CBlock *prototype = libraryRegistry().prototype(type);
    QVERIFY(prototype);
    const QMetaObject *meta = prototype->metaObject();
    // A class without this info has index -1 and counts as feeding through; a block has to state
    // "false" to be let into a loop.
    const int index = meta->indexOfClassInfo("feedthrough");
    const bool declaredFalse = index >= 0 && qstrcmp(meta->classInfo(index).value(), "false") == 0;
    QCOMPARE(!declaredFalse, feedsThrough);
}

void TestDynamics::selfCheck_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("reports");
    const double nan = qQNaN();
    const double inf = qInf();

    for (const QString &type : types())
        QTest::addRow("%s as made", qPrintable(type)) << type << QVariantMap() << false;
    QTest::addRow("Delay, initial NaN") << "Delay" << QVariantMap { { "initial", nan } } << true;
    QTest::addRow("Integrator, initial inf")
        << "Integrator" << QVariantMap { { "initial", inf } } << true;
    QTest::addRow("Integrator, initial -3")
        << "Integrator" << QVariantMap { { "initial", -3.0 } } << false;
    QTest::addRow("PID, limits crossed")
        << "PID" << QVariantMap { { "outMin", 2.0 }, { "outMax", 1.0 } } << true;
    // Equal limits pin the output to one value and are allowed; crossed ones leave no value to
    // give.
    QTest::addRow("PID, limits equal")
        << "PID" << QVariantMap { { "outMin", 1.0 }, { "outMax", 1.0 } } << false;
    QTest::addRow("PID, kp NaN") << "PID" << QVariantMap { { "kp", nan } } << true;
    QTest::addRow("PID, ki inf") << "PID" << QVariantMap { { "ki", inf } } << true;
    QTest::addRow("PID, a limit NaN") << "PID" << QVariantMap { { "outMax", nan } } << true;
    QTest::addRow("PID, reverse acting") << "PID" << QVariantMap { { "kp", -2.0 } } << false;
    QTest::addRow("Hysteresis, thresholds crossed")
        << "Hysteresis" << QVariantMap { { "low", 2.0 }, { "high", 1.0 } } << true;
    QTest::addRow("Hysteresis, low NaN") << "Hysteresis" << QVariantMap { { "low", nan } } << true;
    QTest::addRow("RateLimiter, rising negative")
        << "RateLimiter" << QVariantMap { { "rising", -1.0 } } << true;
    QTest::addRow("RateLimiter, falling NaN")
        << "RateLimiter" << QVariantMap { { "falling", nan } } << true;
    // Infinity is a fair rate, meaning no limit, while as an initial value or a gain it is
    // reported.
    QTest::addRow("RateLimiter, unlimited rise")
        << "RateLimiter" << QVariantMap { { "rising", inf } } << false;
}

void TestDynamics::selfCheck()
{
    QFETCH(QString, type);
    QFETCH(QVariantMap, properties);
    QFETCH(bool, reports);
    CTickTable table(type);
    QVERIFY2(table.block, qPrintable(table.placeError));
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        QVERIFY(table.block->setProperty(qPrintable(it.key()), it.value()));
    const QString check = table.diagram.selfCheck(table.block->getUuid());
    QVERIFY2(check.isEmpty() != reports, qPrintable(check));
}

void TestDynamics::unreadable()
{
    TickTableChecks::checkUnreadableRow();
}

void TestDynamics::extreme()
{
    TickTableChecks::checkExtremeRow();
}

QTEST_MAIN(TestDynamics)
#include "tst_dynamics.moc"
