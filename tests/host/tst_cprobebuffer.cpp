// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CProbeBuffer.h>

#include <QtTest>

#include <cmath>

// A _data function fills rows, and the slot named without that suffix runs once per row. The
// capacities are tiny on purpose, so that a few appends already push old samples out and make the
// storage wrap.
class TestCProbeBuffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bounds_data();
    void bounds();
    void kinds_data();
    void kinds();
    void textsOnceMadeAreDroppedWithTheirSamples();
    void lowerBound_data();
    void lowerBound();
    void clear();
};

void TestCProbeBuffer::bounds_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("dropped");

    QTest::addRow("empty") << 4 << 0 << 0 << 0;
    QTest::addRow("below the bound") << 4 << 3 << 3 << 0;
    QTest::addRow("at the bound") << 4 << 4 << 4 << 0;
    QTest::addRow("one over") << 4 << 5 << 4 << 1;
    // 23 samples into 4 places drop 23 - 4 = 19, so the values 19 to 22 remain, at the times 9.5
    // to 11.
    QTest::addRow("round several times") << 4 << 23 << 4 << 19;
    QTest::addRow("a bound of one") << 1 << 7 << 1 << 6;
    // A capacity of 0 counts as 1: of the values 0, 1 and 2 the last stays and two are dropped.
    QTest::addRow("a bound below one keeps one") << 0 << 3 << 1 << 2;
}

void TestCProbeBuffer::bounds()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    QFETCH(int, size);
    QFETCH(int, dropped);

    CProbeBuffer buffer(capacity);
    // The value is the number of the append and the time is half of it, so a kept sample tells
    // which append it came from. Index 0 must then hold the value dropped.
    for (int i = 0; i < appended; ++i)
        buffer.appendNumber(i * 0.5, i);
    QCOMPARE(buffer.size(), qsizetype(size));
    QCOMPARE(buffer.dropped(), qint64(dropped));
    QCOMPARE(buffer.capacity(), qsizetype(qMax(1, capacity)));
    // The newest samples, oldest first, each with its own time.
    for (int i = 0; i < size; ++i) {
        QCOMPARE(buffer.value(i), double(dropped + i));
        QCOMPARE(buffer.time(i), (dropped + i) * 0.5);
    }
}

// The first two columns go into append(); the other three are what the buffer must tell of the
// sample.
void TestCProbeBuffer::kinds_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("boolean");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("number"); // NaN for a gap
    QTest::addColumn<QString>("text");

    // NaN is unequal even to itself, so kinds() looks for it with std::isnan() before it compares
    // numbers.
    const double gap = std::nan("");
    // An unset port is a string of one null character. The empty string is something else: it is a
    // Text sample, as a later row shows, though both read back as an empty text and a gap.
    QTest::addRow("unset") << QString(QChar(0)) << false << int(CProbeBuffer::Unset) << gap
                           << QString();
    QTest::addRow("number") << QStringLiteral("-2.5") << false << int(CProbeBuffer::Number) << -2.5
                            << QStringLiteral("-2.5");
    QTest::addRow("whole number") << QStringLiteral("42") << false << int(CProbeBuffer::Number)
                                  << 42.0 << QStringLiteral("42");
    // In doubles 0.1 * 3 is not 0.3, and these 17 digits are the shortest text that reads back as
    // the same double. The number therefore gives the text back, and the kind is Number.
    QTest::addRow("shortest text of a double")
        << QStringLiteral("0.30000000000000004") << false << int(CProbeBuffer::Number) << 0.1 * 3
        << QStringLiteral("0.30000000000000004");
    // Kept as written, but drawn as the number it reads as.
    QTest::addRow("number written longer")
        << QStringLiteral("1.50") << false << int(CProbeBuffer::Text) << 1.5
        << QStringLiteral("1.50");
    // Twenty digits need more than the 53 bits of a double. The number to draw is rounded, so the
    // digits survive only as Text.
    QTest::addRow("integer beyond a double")
        << QStringLiteral("12345678901234567891") << false << int(CProbeBuffer::Text)
        << 12345678901234567891.0 << QStringLiteral("12345678901234567891");
    QTest::addRow("true") << QStringLiteral("true") << true << int(CProbeBuffer::Boolean) << 1.0
                          << QStringLiteral("true");
    QTest::addRow("false") << QStringLiteral("false") << true << int(CProbeBuffer::Boolean) << 0.0
                           << QStringLiteral("false");
    // The word alone makes no Boolean: without the flag of a boolean port it is Text and a gap.
    QTest::addRow("true on a port of text")
        << QStringLiteral("true") << false << int(CProbeBuffer::Text) << gap
        << QStringLiteral("true");
    // The flag does not force a Boolean either: "1" stays a Number and reads back as "1", not as
    // "true".
    QTest::addRow("number on a boolean port")
        << QStringLiteral("1") << true << int(CProbeBuffer::Number) << 1.0 << QStringLiteral("1");
    QTest::addRow("text is a gap") << QStringLiteral("n/a") << false << int(CProbeBuffer::Text)
                                   << gap << QStringLiteral("n/a");
    QTest::addRow("empty text is a gap")
        << QString() << false << int(CProbeBuffer::Text) << gap << QString();
    QTest::addRow("text with a comma, a quote and a line break") << QStringLiteral(
        "a, \"b\"\nc") << false << int(CProbeBuffer::Text) << gap << QStringLiteral("a, \"b\"\nc");
    QTest::addRow("nan is no number to draw")
        << QStringLiteral("nan") << false << int(CProbeBuffer::Number) << gap
        << QStringLiteral("nan");
}

void TestCProbeBuffer::kinds()
{
    QFETCH(QString, value);
    QFETCH(bool, boolean);
    QFETCH(int, kind);
    QFETCH(double, number);
    QFETCH(QString, text);

    CProbeBuffer buffer(2);
    buffer.append(1.25, value, boolean);
    QCOMPARE(buffer.size(), qsizetype(1));
    QCOMPARE(buffer.time(0), 1.25);
    QCOMPARE(int(buffer.kind(0)), kind);
    if (std::isnan(number))
        QVERIFY2(std::isnan(buffer.value(0)), qPrintable(QString::number(buffer.value(0))));
    else
        QCOMPARE(buffer.value(0), number);
    QCOMPARE(buffer.text(0), text);
}

void TestCProbeBuffer::textsOnceMadeAreDroppedWithTheirSamples()
{
    CProbeBuffer buffer(2);
    buffer.append(0, QStringLiteral("first"));
    buffer.append(1, QStringLiteral("2"));
    buffer.append(2, QStringLiteral("3"));
    // The slot of "first" now holds a number: no text of an old sample shows through.
    QCOMPARE(buffer.text(0), QStringLiteral("2"));
    QCOMPARE(buffer.text(1), QStringLiteral("3"));
    // This overwrites the place of "2", so a place turns from number to text as well as the other
    // way round.
    buffer.append(3, QStringLiteral("fourth"));
    QCOMPARE(buffer.text(0), QStringLiteral("3"));
    QCOMPARE(buffer.text(1), QStringLiteral("fourth"));
}

// The result is the index of the first sample whose time is not before the one sought, or the size
// if there is none.
void TestCProbeBuffer::lowerBound_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");

    // Capacity 5, times 0, 1, 2, ...: once round, the oldest kept is appended - 5.
    QTest::addRow("before the first") << 3 << -1.0 << 0;
    QTest::addRow("at a sample") << 3 << 1.0 << 1;
    QTest::addRow("between samples") << 3 << 1.5 << 2;
    QTest::addRow("after the last") << 3 << 9.0 << 3;
    QTest::addRow("round: at the oldest") << 8 << 3.0 << 0;
    // Of the times 0 to 7 the buffer keeps 3 to 7, so 6 is at index 3, beyond the point where the
    // storage wraps. A search on raw storage order would go astray here.
    QTest::addRow("round: across the seam") << 8 << 6.0 << 3;
    QTest::addRow("round: a dropped time") << 8 << 1.0 << 0;
}

void TestCProbeBuffer::lowerBound()
{
    QFETCH(int, appended);
    QFETCH(double, time);
    QFETCH(int, index);

    CProbeBuffer buffer(5);
    for (int i = 0; i < appended; ++i)
        buffer.appendNumber(i, i);
    QCOMPARE(buffer.lowerBound(time), qsizetype(index));
}

void TestCProbeBuffer::clear()
{
    CProbeBuffer buffer(2);
    // Five texts in two places leave three dropped, so clear() has a count to reset as well as
    // samples.
    for (int i = 0; i < 5; ++i)
        buffer.append(i, QStringLiteral("text"));
    buffer.clear();
    QCOMPARE(buffer.size(), qsizetype(0));
    QCOMPARE(buffer.dropped(), qint64(0));
    // A number after the texts shows that indexes start at 0 again and that no old "text" is read
    // in its place.
    buffer.appendNumber(7, 8);
    QCOMPARE(buffer.text(0), QStringLiteral("8"));
    QCOMPARE(buffer.time(0), 7.0);
}

QTEST_GUILESS_MAIN(TestCProbeBuffer)
#include "tst_cprobebuffer.moc"
