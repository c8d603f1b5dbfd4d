// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "pacing.h"

#include <QtTest>

#include <limits>
#include <utility>

// Fills a DurationHistogram with known values and checks its count, its maximum and two quantiles.
// The maximum must be exact, while a quantile may fall short of the true value by up to 1/128 of
// it, but never exceed it.
class TestDurationHistogram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quantiles_data();
    void quantiles();
    void empty();
};

void TestDurationHistogram::quantiles_data()
{
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<qint64>("median");
    QTest::addColumn<qint64>("p99");
    QTest::addColumn<qint64>("max");

    QList<qint64> small;
    for (qint64 i = 1; i <= 100; ++i)
        small << i;
    // Below 128 every value is kept exactly.
    QTest::addRow("exact") << small << qint64(50) << qint64(99) << qint64(100);

    // Microseconds to milliseconds, as a paced run's jitter: within 1/128 from below.
    QList<qint64> spread;
    // The values run from 1000 to 1000000 in steps of 1000, so the 500th is the median and the
    // 990th the p99. For the median, 500000 / 128 is 3906.25, so results from 496094 to 500000
    // pass.
    for (qint64 i = 1; i <= 1000; ++i)
        spread << i * 1000;
    QTest::addRow("spread") << spread << qint64(500000) << qint64(990000) << qint64(1000000);

    QTest::addRow("one") << QList<qint64> { 123456789 } << qint64(123456789) << qint64(123456789)
                         << qint64(123456789);
    // The values count as 0, 0 and 3, which makes the middle one 0. They are still counted as
    // three.
    QTest::addRow("negative as 0")
        << QList<qint64> { -5, -7, 3 } << qint64(0) << qint64(3) << qint64(3);
    // The top of the value range, where a bucket bound computed one step too far would overflow.
    const qint64 huge = std::numeric_limits<qint64>::max();
    QTest::addRow("the largest") << QList<qint64> { huge, huge } << huge << huge << huge;
}

void TestDurationHistogram::quantiles()
{
    QFETCH(QList<qint64>, values);
    QFETCH(qint64, median);
    QFETCH(qint64, p99);
    QFETCH(qint64, max);

    DurationHistogram histogram;
    for (qint64 value : std::as_const(values))
        histogram.add(value);
    QCOMPARE(histogram.count(), qint64(values.size()));
    QCOMPARE(histogram.max(), max);
    for (const auto &[fraction, expected] :
        { std::pair { 0.5, median }, std::pair { 0.99, p99 } }) {
        const qint64 got = histogram.quantile(fraction);
        // For an expected value below 128 the allowance is less than 1, so only an exact integer
        // passes: 50 / 128 is about 0.39.
        QVERIFY2(got <= expected && double(expected - got) <= double(expected) / 128,
            qPrintable(QStringLiteral("quantile %1: %2, not within 1/128 below %3")
                           .arg(fraction)
                           .arg(got)
                           .arg(expected)));
    }
}

// With nothing added, a quantile has no value to pick and must give 0.
void TestDurationHistogram::empty()
{
    const DurationHistogram histogram;
    QCOMPARE(histogram.count(), qint64(0));
    QCOMPARE(histogram.quantile(0.5), qint64(0));
    QCOMPARE(histogram.max(), qint64(0));
}

QTEST_GUILESS_MAIN(TestDurationHistogram)
#include "tst_durationhistogram.moc"
