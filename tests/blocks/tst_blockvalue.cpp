// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <blockvalue.h>

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

// The value rule of the standard blocks, as docs/blocks.md states it.
class tst_BlockValue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toNumber_data();
    void toNumber();
    void toBool_data();
    void toBool();
    void fromNumber_data();
    void fromNumber();
    void fromNumberIsShortestAndExact();
    void fromBoolAndInt();
    void toText();
};

namespace {

// One NUL character, not an empty string: the conversions read this as 0 or false with success,
// but report an empty text as unreadable.
const QString unset(QChar(0));

// Compares bits, so 0 and -0 differ where == would call them equal. NaN is handled apart: any NaN
// matches any other, whatever its bits.
bool sameDouble(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Unreadable text also gives 0, so only the flag tells "n/a" from a real 0. Reading is strict
// about case and about characters left over, but not about spaces around the number.
void tst_BlockValue::toNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("readable");

    QTest::addRow("whole") << QStringLiteral("1") << 1.0 << true;
    QTest::addRow("fraction") << QStringLiteral("-2.5") << -2.5 << true;
    QTest::addRow("exponent") << QStringLiteral("1.5e-3") << 0.0015 << true;
    QTest::addRow("huge") << QStringLiteral("1e308") << 1e308 << true;
    QTest::addRow("inf") << QStringLiteral("inf") << qInf() << true;
    QTest::addRow("-inf") << QStringLiteral("-inf") << -qInf() << true;
    QTest::addRow("nan") << QStringLiteral("nan") << qQNaN() << true;
    QTest::addRow("true") << QStringLiteral("true") << 1.0 << true;
    QTest::addRow("false") << QStringLiteral("false") << 0.0 << true;
    QTest::addRow("unset") << unset << 0.0 << true;
    QTest::addRow("spaces around") << QStringLiteral(" 2 ") << 2.0 << true;
    QTest::addRow("empty") << QString() << 0.0 << false;
    QTest::addRow("word") << QStringLiteral("n/a") << 0.0 << false;
    QTest::addRow("decimal comma") << QStringLiteral("1,5") << 0.0 << false;
    QTest::addRow("upper-case TRUE") << QStringLiteral("TRUE") << 0.0 << false;
    QTest::addRow("number and more") << QStringLiteral("1x") << 0.0 << false;
}

void tst_BlockValue::toNumber()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(bool, readable);
    // Starts as the opposite of the expected flag, so a conversion that never writes it fails the
    // row.
    bool ok = !readable;
    QVERIFY(sameDouble(BlockValue::toNumber(text, &ok), number));
    QCOMPARE(ok, readable);
    // The flag is optional, and leaving it out must not change the number.
    QVERIFY(sameDouble(BlockValue::toNumber(text), number));
}

// Any number other than zero is true, including NaN, which does not compare equal to 0. The sign
// of a zero makes no difference.
void tst_BlockValue::toBool_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("readable");

    QTest::addRow("true") << QStringLiteral("true") << true << true;
    QTest::addRow("false") << QStringLiteral("false") << false << true;
    QTest::addRow("1") << QStringLiteral("1") << true << true;
    QTest::addRow("0") << QStringLiteral("0") << false << true;
    QTest::addRow("-0") << QStringLiteral("-0") << false << true;
    QTest::addRow("any number") << QStringLiteral("-0.25") << true << true;
    QTest::addRow("nan is no zero") << QStringLiteral("nan") << true << true;
    QTest::addRow("unset") << unset << false << true;
    QTest::addRow("empty") << QString() << false << false;
    QTest::addRow("yes") << QStringLiteral("yes") << false << false;
}

void tst_BlockValue::toBool()
{
    QFETCH(QString, text);
    QFETCH(bool, value);
    QFETCH(bool, readable);
    bool ok = !readable;
    QCOMPARE(BlockValue::toBool(text, &ok), value);
    QCOMPARE(ok, readable);
}

// The texts are the shortest that read back exactly: 0.1 needs one digit, while 0.1 + 0.2 is a
// different double from 0.3 and needs 17.
void tst_BlockValue::fromNumber_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");

    QTest::addRow("0.1") << 0.1 << QStringLiteral("0.1");
    QTest::addRow("0.1 + 0.2") << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
    QTest::addRow("a third") << 1.0 / 3 << QStringLiteral("0.3333333333333333");
    QTest::addRow("whole") << 123456789012.0 << QStringLiteral("123456789012");
    QTest::addRow("largest") << 1.7976931348623157e308 << QStringLiteral("1.7976931348623157e+308");
    QTest::addRow("smallest") << 5e-324 << QStringLiteral("5e-324");
    QTest::addRow("-0") << -0.0 << QStringLiteral("-0");
    QTest::addRow("inf") << qInf() << QStringLiteral("inf");
    QTest::addRow("-inf") << -qInf() << QStringLiteral("-inf");
    QTest::addRow("nan") << qQNaN() << QStringLiteral("nan");
}

void tst_BlockValue::fromNumber()
{
    QFETCH(double, number);
    QFETCH(QString, text);
    QCOMPARE(BlockValue::fromNumber(number), text);
    // The way back matters too: "-0" must keep its sign, which sameDouble() sees.
    QVERIFY(sameDouble(BlockValue::toNumber(text), number));
}

// Over doubles of every magnitude: the text reads back to the same bits, and no text of
// fewer significant digits does.
void tst_BlockValue::fromNumberIsShortestAndExact()
{
    // A fixed seed gives the same doubles on every run, so a failure can be repeated.
    QRandomGenerator random(20261225);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random numbers spread the draws over all exponents, tiny and
        // huge alike. The copy through memcpy keeps the bits without breaking the aliasing rules.
        quint64 bits = random.generate64();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Infinities and NaN have no digits to count; fromNumber_data() has rows for them.
        if (!std::isfinite(x))
            continue;
        const QString text = BlockValue::fromNumber(x);
        QVERIFY2(sameDouble(BlockValue::toNumber(text), x), qPrintable(text));
        // Only the digits before the exponent count. For example, "-1.25e-07" becomes "125", and
        // "0.0012" becomes "00012" and then "12" below.
        QString mantissa = text.section(QLatin1Char('e'), 0, 0);
        mantissa.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
        // Significant digits: neither leading nor trailing zeros count.
        while (mantissa.size() > 1 && mantissa.startsWith(QLatin1Char('0')))
            mantissa.remove(0, 1);
        // Zeros that only give the scale go as well: "1500" counts as two digits. The size test
        // leaves one digit of a plain "0".
        while (mantissa.size() > 1 && mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        const int digits = mantissa.size();
        // A single digit cannot be shortened.
        if (digits > 1) {
            // Rounds x to one digit fewer, which must give another double. A third has 16 digits;
            // its 15-digit form 0.333333333333333 reads back as a different value.
            const QString shorter = QString::number(x, 'g', digits - 1);
            QVERIFY2(!sameDouble(shorter.toDouble(), x),
                qPrintable(text + QLatin1String(" ") + shorter));
        }
    }
}

void tst_BlockValue::fromBoolAndInt()
{
    QCOMPARE(BlockValue::fromBool(true), QStringLiteral("true"));
    QCOMPARE(BlockValue::fromBool(false), QStringLiteral("false"));
    QCOMPARE(BlockValue::fromInt(-42), QStringLiteral("-42"));
    // The largest qint64 is far above 2^53, so a detour through double would round it and change
    // the last digits.
    QCOMPARE(BlockValue::fromInt(std::numeric_limits<qint64>::max()),
        QStringLiteral("9223372036854775807"));
}

// Unset shows as nothing, yet an empty text is not itself unset, nor is "0", though unset reads as
// 0. Text that is no number passes through unchanged.
void tst_BlockValue::toText()
{
    QCOMPARE(BlockValue::toText(unset), QString());
    QCOMPARE(BlockValue::toText(QStringLiteral("n/a")), QStringLiteral("n/a"));
    QVERIFY(BlockValue::isUnset(unset));
    QVERIFY(!BlockValue::isUnset(QString()));
    QVERIFY(!BlockValue::isUnset(QStringLiteral("0")));
}

QTEST_GUILESS_MAIN(tst_BlockValue)
#include "tst_blockvalue.moc"
