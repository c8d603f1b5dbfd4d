// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <blockvalue.h>

#include <cmath>

// Runs the source blocks of the library, tick by tick, against output texts worked out by hand. A
// _data method lists rows of block type, property settings and expected result, and the method
// named without the suffix hands a row to BlockTable or to the diagram's self-check. The methods
// between them hold what a table cannot: long runs compared at single ticks, sine values with a
// tolerance, and the random numbers. They drive a BlockTable::Runner themselves, check its failure
// text before the first tick, and read the block's first out-port.
class tst_Sources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test does not run a slot whose name ends in _data as a test of its own: it calls it to
    // get the rows for the slot named by the rest. Renaming one of a pair without the other parts
    // the test from its rows.
    void table_data();
    void table();
    void exactToTheTick();
    void sine();
    void randomIsSplitMix64();
    void randomRepeats();
    void selfCheck_data();
    void selfCheck();
};

void tst_Sources::table_data()
{
    // The names and types here must agree with the QFETCH lines in table(), and a row must stream
    // its values in this order.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<double>("period");
    QTest::addColumn<QStringList>("ticks");

    // Two expected texts mean two ticks; the second shows that the value holds.
    QTest::addRow("Constant") << QStringLiteral("Constant")
                              << QStringList { QStringLiteral("value=2.5") } << 0.01
                              << QStringList { QStringLiteral("-> 2.5"), QStringLiteral("-> 2.5") };
    // The block hands on its text unread, so a value that is no number still comes out as it went
    // in. selfCheck_data() has the same setting reported.
    QTest::addRow("Constant passes any text")
        << QStringLiteral("Constant") << QStringList { QStringLiteral("value=n/a") } << 0.01
        << QStringList { QStringLiteral("-> n/a") };
    // Ticks run at 0, 0.01, 0.02, ...: the step shows from the tick at its time on.
    QTest::addRow("Step") << QStringLiteral("Step")
                          << QStringList { QStringLiteral("stepTime=0.03"),
                                 QStringLiteral("initial=1"), QStringLiteral("final=5") }
                          << 0.01
                          << QStringList { QStringLiteral("-> 1"), QStringLiteral("-> 1"),
                                 QStringLiteral("-> 1"), QStringLiteral("-> 5"),
                                 QStringLiteral("-> 5") };
    // The tick at time 0 already counts as at the step time, so the initial value is not seen at
    // all. Only the step time is set; the other levels are the block's defaults, which the next
    // row shows to be 0 and 1.
    QTest::addRow("Step at 0") << QStringLiteral("Step")
                               << QStringList { QStringLiteral("stepTime=0") } << 0.1
                               << QStringList { QStringLiteral("-> 1"), QStringLiteral("-> 1") };
    // In doubles 0.7 / 0.1 is 6.999999999999999, so a step tick found by cutting the quotient down
    // to an integer would be 6, one too early. The row wants ticks 0 to 6 at 0 and the change at
    // tick 7.
    QTest::addRow("Step at 0.7 s, 0.1 s a tick")
        << QStringLiteral("Step") << QStringList { QStringLiteral("stepTime=0.7") } << 0.1
        << QStringList { QStringLiteral("-> 0"), QStringLiteral("-> 0"), QStringLiteral("-> 0"),
               QStringLiteral("-> 0"), QStringLiteral("-> 0"), QStringLiteral("-> 0"),
               QStringLiteral("-> 0"), QStringLiteral("-> 1") };
    // The tick at the start time itself still gives the initial value: ticks 0 to 2 run at 0, 0.25
    // and 0.5 s. Tick 3 is 0.25 s past the start, 1 + 2 * 0.25 = 1.5, and tick 4 gives 1 + 2 * 0.5
    // = 2.
    QTest::addRow("Ramp") << QStringLiteral("Ramp")
                          << QStringList { QStringLiteral("startTime=0.5"),
                                 QStringLiteral("slope=2"), QStringLiteral("initial=1") }
                          << 0.25
                          << QStringList { QStringLiteral("-> 1"), QStringLiteral("-> 1"),
                                 QStringLiteral("-> 1"), QStringLiteral("-> 1.5"),
                                 QStringLiteral("-> 2") };
    // With no start time or initial value set the ramp leaves 0 at time 0: at 0.5 s it is at -4 *
    // 0.5 = -2.
    QTest::addRow("Ramp falling") << QStringLiteral("Ramp")
                                  << QStringList { QStringLiteral("slope=-4") } << 0.5
                                  << QStringList { QStringLiteral("-> 0"), QStringLiteral("-> -2"),
                                         QStringLiteral("-> -4") };
    // Half of each 0.04 s cycle true, from time 0 on.
    QTest::addRow("Pulse") << QStringLiteral(
        "Pulse") << QStringList { QStringLiteral("cycle=0.04"), QStringLiteral("duty=0.5") }
                           << 0.01
                           << QStringList { QStringLiteral("-> true"), QStringLiteral("-> true"),
                                  QStringLiteral("-> false"), QStringLiteral("-> false"),
                                  QStringLiteral("-> true"), QStringLiteral("-> true"),
                                  QStringLiteral("-> false") };
    // The cycle is three ticks long and true for one of them, so ticks 0, 3 and 6 are true. Both
    // edges fall on a tick, where the times do not come out even in binary: tick 3 runs at
    // 0.30000000000000004 s, and the duty is a hair less than a third.
    QTest::addRow("Pulse of a third")
        << QStringLiteral("Pulse")
        << QStringList { QStringLiteral("cycle=0.3"), QStringLiteral("duty=0.3333333333333333") }
        << 0.1
        << QStringList { QStringLiteral("-> true"), QStringLiteral("-> false"),
               QStringLiteral("-> false"), QStringLiteral("-> true"), QStringLiteral("-> false"),
               QStringLiteral("-> false"), QStringLiteral("-> true") };
    // A duty of 0 leaves out even the tick at time 0, where a cycle begins.
    QTest::addRow("Pulse never") << QStringLiteral("Pulse")
                                 << QStringList { QStringLiteral("duty=0") } << 0.25
                                 << QStringList { QStringLiteral("-> false"),
                                        QStringLiteral("-> false") };
    // A duty of 1 must not drop a tick where one cycle meets the next.
    QTest::addRow("Pulse always") << QStringLiteral("Pulse")
                                  << QStringList { QStringLiteral("duty=1") } << 0.25
                                  << QStringList { QStringLiteral("-> true"),
                                         QStringLiteral("-> true"), QStringLiteral("-> true"),
                                         QStringLiteral("-> true"), QStringLiteral("-> true") };
    // TIME TICKS: the time of the tick now running, and the ticks run before it.
    QTest::addRow("Clock") << QStringLiteral("Clock") << QStringList() << 0.25
                           << QStringList { QStringLiteral("-> 0 0"), QStringLiteral("-> 0.25 1"),
                                  QStringLiteral("-> 0.5 2"), QStringLiteral("-> 0.75 3") };
    // The time is written with all the digits needed to read the same double back, so tick 3 shows
    // 0.30000000000000004 and not 0.3.
    QTest::addRow("Clock of 0.1 s")
        << QStringLiteral("Clock") << QStringList() << 0.1
        << QStringList { QStringLiteral("-> 0 0"), QStringLiteral("-> 0.1 1"),
               QStringLiteral("-> 0.2 2"), QStringLiteral("-> 0.30000000000000004 3") };
}

void tst_Sources::table()
{
    // QFETCH finds a column by the variable's name and fails when the type differs from the one
    // given to addColumn.
    QFETCH(QString, type);
    QFETCH(QStringList, properties);
    QFETCH(double, period);
    QFETCH(QStringList, ticks);
    // The ticks go before the period here, the other way round than in the columns.
    BlockTable::compare(type, properties, ticks, period);
}

// Tick n runs at n * 0.01 s, which rounds either side of the decimal time: 2.4 s is
// 2.3999999999999999, so 2.4 MOD 1 falls short of 0.4. A square wave of a 1 s cycle true
// for 0.4 s still falls at tick 40 of every hundred, and a step at 2.4 s at tick 240.
void tst_Sources::exactToTheTick()
{
    // No period is passed to either runner, so they use the default of 0.01 s, which the tick
    // numbers below rest on.
    BlockTable::Runner pulse(
        QStringLiteral("Pulse"), { QStringLiteral("cycle=1"), QStringLiteral("duty=0.4") });
    BlockTable::Runner step(QStringLiteral("Step"), { QStringLiteral("stepTime=2.4") });
    QVERIFY(pulse.failure.isEmpty() && step.failure.isEmpty());
    // 500 ticks are five cycles of the pulse, enough for the rounding of the tick times to fall on
    // both sides of an edge.
    for (int tick = 0; tick < 500; ++tick) {
        // At tick 239 the remainder is 39, so the pulse is true and the step still 0. At tick 240
        // it is 40: the pulse falls and the step rises on the same tick.
        QCOMPARE(pulse.tick(QString()), QLatin1String(tick % 100 < 40 ? "-> true" : "-> false"));
        QCOMPARE(step.tick(QString()), QLatin1String(tick < 240 ? "-> 0" : "-> 1"));
    }
}

// offset + amplitude * sin(2 pi f t + phase), at the quarters of its cycle.
void tst_Sources::sine()
{
    // A frequency of 0.5 Hz is a cycle of 2 s, and with 0.5 s a tick the sine is read at 0, 90,
    // 180 and 270 degrees.
    BlockTable::Runner runner(QStringLiteral("Sine"),
        { QStringLiteral("amplitude=2"), QStringLiteral("frequency=0.5"),
            QStringLiteral("offset=1"), QStringLiteral("phase=0") },
        0.5);
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // 1 + 2 * sin(n * pi / 2) for ticks 0 to 5; the last two are the start of the second cycle.
    const double expected[] = { 1, 3, 1, -1, 1, 3 };
    for (double value : expected) {
        // The text that tick() returns is not compared: pi has no exact double, so the sine at
        // half a cycle comes out near 0 and not as 0. The number is read from the port and given a
        // tolerance.
        runner.tick(QString());
        const double y = BlockValue::toNumber(runner.block->getOutPortValue(0));
        QVERIFY2(std::fabs(y - value) < 1e-12, qPrintable(runner.block->getOutPortValue(0)));
    }
}

// Tick n of seed s is the n+1-th output of the published SplitMix64 generator started at
// state s, its top 53 bits taken as a fraction of 1: the same on every machine.
void tst_Sources::randomIsSplitMix64()
{
    // On the range 0 to 1 the block's number is the bare fraction, with no scaling to add a
    // rounding of its own.
    BlockTable::Runner runner(QStringLiteral("Random"),
        { QStringLiteral("seed=0"), QStringLiteral("minimum=0"), QStringLiteral("maximum=1") });
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // The generator's first two outputs for state 0, so they belong to ticks 0 and 1.
    for (const quint64 output : { 0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL }) {
        runner.tick(QString());
        // The shift by 11 leaves 53 of the 64 bits, which a double holds exactly, and
        // 9007199254740992 is 2 to the power 53. The first output thus gives about 0.883 and the
        // second about 0.432. The texts are compared, so the last digit counts.
        QCOMPARE(runner.block->getOutPortValue(0),
            BlockValue::fromNumber(double(output >> 11) / 9007199254740992.0));
    }
}

void tst_Sources::randomRepeats()
{
    const QStringList settings
        = { QStringLiteral("seed=42"), QStringLiteral("minimum=-2"), QStringLiteral("maximum=3") };
    // Two blocks with equal settings must give equal numbers, which rules out a generator state
    // shared between blocks.
    BlockTable::Runner first(QStringLiteral("Random"), settings);
    BlockTable::Runner second(QStringLiteral("Random"), settings);
    BlockTable::Runner other(QStringLiteral("Random"), { QStringLiteral("seed=43") });
    QVERIFY(first.failure.isEmpty() && second.failure.isEmpty() && other.failure.isEmpty());
    QStringList values;
    double sum = 0;
    int differing = 0;
    // One draw from a range 5 wide has a standard deviation of 5 / sqrt(12), about 1.44; the mean
    // of 10,000 draws has a hundredth of that, 0.0144. The limit of 0.1 below rests on this count.
    const int ticks = 10000;
    for (int i = 0; i < ticks; ++i) {
        first.tick(QString());
        second.tick(QString());
        other.tick(QString());
        const QString value = first.block->getOutPortValue(0);
        QCOMPARE(second.block->getOutPortValue(0), value);
        // The comparison adds 1 for a tick where the two texts differ, so the sum must reach the
        // number of ticks.
        differing += other.block->getOutPortValue(0) != value;
        const double y = BlockValue::toNumber(value);
        // The range is half open: the minimum may come out, the maximum may not.
        QVERIFY2(y >= -2 && y < 3, qPrintable(value));
        sum += y;
        if (i < 10)
            values << value;
    }
    QCOMPARE(differing, ticks);
    // The mean of 10,000 uniform draws on [-2, 3) lies within 0.1 of 0.5 with a margin of
    // over six standard deviations.
    QVERIFY2(std::fabs(sum / ticks - 0.5) < 0.1, qPrintable(QString::number(sum / ticks)));
    // A run restarted at a tick gives that tick's number again.
    first.diagram.setTickCount(3);
    // This runs as tick 3, whose number the loop stored at index 3. 10,000 draws have been made
    // since, so the number must follow from the seed and the tick and not from what was drawn
    // before.
    first.tick(QString());
    QCOMPARE(first.block->getOutPortValue(0), values.at(3));
}

// A type's first row has its default settings, which must draw no message. The rows after it
// change one property and expect the exact text.
void tst_Sources::selfCheck_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QString>("check");

    QTest::addRow("Constant") << QStringLiteral("Constant") << QStringList() << QString();
    QTest::addRow("Constant, no number")
        << QStringLiteral("Constant") << QStringList { QStringLiteral("value=n/a") }
        << QStringLiteral("the value \"n/a\" is not a number");
    QTest::addRow("Step") << QStringLiteral("Step") << QStringList() << QString();
    // "nan" reads as a double, so a check for a number alone would let it pass.
    QTest::addRow("Step at no time")
        << QStringLiteral("Step") << QStringList { QStringLiteral("stepTime=nan") }
        << QStringLiteral("the step time is not a finite number");
    QTest::addRow("Ramp") << QStringLiteral("Ramp") << QStringList() << QString();
    QTest::addRow("Ramp, flat") << QStringLiteral("Ramp")
                                << QStringList { QStringLiteral("slope=0") }
                                << QStringLiteral("the slope is zero, so the output never changes");
    QTest::addRow("Sine") << QStringLiteral("Sine") << QStringList() << QString();
    // At 0.01 s a tick the rate is 100 Hz, and half of it is 50 Hz. The limit itself is reported,
    // as a sine read twice a cycle can show the same value at each tick.
    QTest::addRow("Sine, aliased")
        << QStringLiteral("Sine") << QStringList { QStringLiteral("frequency=50") }
        << QStringLiteral(
               "the frequency is 50 Hz or more, half the tick rate, so the ticks alias it");
    QTest::addRow("Sine, negative")
        << QStringLiteral("Sine") << QStringList { QStringLiteral("frequency=-1") }
        << QStringLiteral("the frequency is not a finite number of 0 or more");
    QTest::addRow("Pulse") << QStringLiteral("Pulse") << QStringList() << QString();
    QTest::addRow("Pulse, no cycle")
        << QStringLiteral("Pulse") << QStringList { QStringLiteral("cycle=0") }
        << QStringLiteral("the cycle is not a finite time above 0");
    QTest::addRow("Pulse, duty") << QStringLiteral("Pulse")
                                 << QStringList { QStringLiteral("duty=1.5") }
                                 << QStringLiteral("the duty is not between 0 and 1");
    // Two ticks take 0.02 s, and 0.015 s is less.
    QTest::addRow("Pulse, short") << QStringLiteral("Pulse")
                                  << QStringList { QStringLiteral("cycle=0.015") }
                                  << QStringLiteral("the cycle is shorter than two ticks");
    QTest::addRow("Random") << QStringLiteral("Random") << QStringList() << QString();
    // Only the minimum is set, and 2 is already above the default maximum.
    QTest::addRow("Random, crossed")
        << QStringLiteral("Random") << QStringList { QStringLiteral("minimum=2") }
        << QStringLiteral("the minimum is above the maximum");
    QTest::addRow("Random, unbounded")
        << QStringLiteral("Random") << QStringList { QStringLiteral("maximum=inf") }
        << QStringLiteral("the range is not finite");
}

void tst_Sources::selfCheck()
{
    QFETCH(QString, type);
    QFETCH(QStringList, properties);
    QFETCH(QString, check);
    BlockTable::Runner runner(type, properties);
    // A setting the self-check objects to must still load: the message is a finding about a
    // working diagram, not a failure to build it.
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // The check is asked for by the block's uuid and needs no tick to have run.
    QCOMPARE(runner.diagram.selfCheck(runner.block->getUuid()), check);
}

QTEST_GUILESS_MAIN(tst_Sources)
#include "tst_sources.moc"
