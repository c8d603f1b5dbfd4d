// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <blockvalue.h>

// Pins down the arithmetic blocks on ordinary, unset, unreadable and overflowing inputs, and the
// loss-free passing of numbers between blocks. The table test feeds lines of text to one block
// type per row and compares outputs and errors. The chain test instead builds a real diagram of
// linked blocks and compares its result with the same multiplications done directly in C++.
class tst_Math : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    void gainChainLosesNothing();
};

void tst_Math::table_data()
{
    BlockTable::addColumns();

    // The error part of a line, shared by the ADD cases whose first input is text that is no
    // number.
    const QString notIn1 = QStringLiteral(" | input \"IN1\" is not a number");
    // Lines of one row build on each other: "= 4" adds 4 to the 0.1 left by the line before, so a
    // line put between them changes the expected 4.1. Unset counts as 0 without an error, while an
    // empty text also counts as 0 but reports one.
    QTest::addRow("ADD") << QStringLiteral("ADD") << QStringList()
                         << QStringList { QStringLiteral("1 2 -> 3"),
                                QStringLiteral("0.1 0.2 -> 0.30000000000000004"),
                                // An in-port keeps its value while nothing writes it.
                                QStringLiteral("= 4 -> 4.1"), QStringLiteral("_ 5 -> 5"),
                                QStringLiteral("true 1 -> 2"), QStringLiteral("inf -inf -> nan"),
                                QStringLiteral("1e308 1e308 -> inf"),
                                QStringLiteral("x 1 -> 1") + notIn1,
                                QStringLiteral("'' 1 -> 1") + notIn1 };
    // Subtracting equal infinities has no defined result, so nan is expected rather than 0, and
    // without an error.
    QTest::addRow("SUB") << QStringLiteral("SUB") << QStringList()
                         << QStringList { QStringLiteral("5 3 -> 2"), QStringLiteral("0 1 -> -1"),
                                QStringLiteral("_ _ -> 0"), QStringLiteral("inf inf -> nan") };
    // 1e200 * 1e200 would be 1e400, above the largest double of about 1.8e308, so the product
    // overflows to inf.
    QTest::addRow("MUL") << QStringLiteral("MUL") << QStringList()
                         << QStringList { QStringLiteral("3 -4 -> -12"),
                                QStringLiteral("0.5 0.5 -> 0.25"), QStringLiteral("inf 0 -> nan"),
                                QStringLiteral("1e200 1e200 -> inf"), QStringLiteral("_ 7 -> 0") };
    // A zero divisor gives 0 and an error instead of the IEEE infinity, also for -0 and for an
    // unset input. 1e-320 is tiny but not zero, so it is really divided by, and the quotient
    // overflows to inf without an error.
    QTest::addRow("DIV") << QStringLiteral("DIV") << QStringList()
                         << QStringList { QStringLiteral("1 4 -> 0.25"),
                                QStringLiteral("1 3 -> 0.3333333333333333"),
                                QStringLiteral("-6 3 -> -2"), QStringLiteral("inf 2 -> inf"),
                                QStringLiteral("1 0 -> 0 | division by zero"),
                                QStringLiteral("1 -0 -> 0 | division by zero"),
                                QStringLiteral("1 _ -> 0 | division by zero"),
                                QStringLiteral("1 1e-320 -> inf") };
    // The remainder takes the sign of the dividend: IN1 - TRUNC(IN1 / IN2) * IN2.
    QTest::addRow("MOD") << QStringLiteral("MOD") << QStringList()
                         << QStringList { QStringLiteral("7 3 -> 1"), QStringLiteral("-7 3 -> -1"),
                                QStringLiteral("7 -3 -> 1"), QStringLiteral("6 3 -> 0"),
                                QStringLiteral("7.5 2 -> 1.5"),
                                QStringLiteral("5 0 -> 0 | modulo by zero") };
    // The sign goes from negative zero too: a mere "if below 0, negate" would leave -0, since -0
    // is not below 0.
    QTest::addRow("ABS") << QStringLiteral("ABS") << QStringList()
                         << QStringList { QStringLiteral("-3 -> 3"), QStringLiteral("2.5 -> 2.5"),
                                QStringLiteral("-0 -> 0"), QStringLiteral("-inf -> inf"),
                                QStringLiteral("_ -> 0") };
    // nan has to win in both positions. A bare "b < a ? b : a" would return 1 for "1 nan", because
    // comparisons with nan are false.
    QTest::addRow("MIN") << QStringLiteral("MIN") << QStringList()
                         << QStringList { QStringLiteral("1 2 -> 1"), QStringLiteral("2 1 -> 1"),
                                QStringLiteral("-inf 5 -> -inf"),
                                QStringLiteral("inf -inf -> -inf"), QStringLiteral("nan 1 -> nan"),
                                QStringLiteral("1 nan -> nan") };
    // The unset input takes part as 0, which is why it beats -1.
    QTest::addRow("MAX") << QStringLiteral("MAX") << QStringList()
                         << QStringList { QStringLiteral("1 2 -> 2"), QStringLiteral("2 1 -> 2"),
                                QStringLiteral("inf -inf -> inf"), QStringLiteral("nan 1 -> nan"),
                                QStringLiteral("-1 _ -> 0") };
    // MN IN MX: MIN(MAX(IN, MN), MX), so the upper limit wins when the limits cross.
    QTest::addRow("LIMIT") << QStringLiteral("LIMIT") << QStringList()
                           << QStringList { QStringLiteral("0 5 10 -> 5"),
                                  QStringLiteral("0 -1 10 -> 0"), QStringLiteral("0 11 10 -> 10"),
                                  QStringLiteral("0 10 10 -> 10"), QStringLiteral("10 5 0 -> 0"),
                                  QStringLiteral("0 inf 10 -> 10"),
                                  QStringLiteral("0 nan 1 -> nan") };
    // The setting "gain=2.5" holds for the whole row: 4 * 2.5 = 10, true counts as 1 and gives
    // 2.5, and 1e308 * 2.5 overflows to inf.
    QTest::addRow("Gain") << QStringLiteral("Gain") << QStringList { QStringLiteral("gain=2.5") }
                          << QStringList { QStringLiteral("4 -> 10"),
                                 QStringLiteral("-0.1 -> -0.25"), QStringLiteral("_ -> 0"),
                                 QStringLiteral("true -> 2.5"), QStringLiteral("1e308 -> inf"),
                                 QStringLiteral("nan -> nan"),
                                 QStringLiteral("x -> 0 | input \"in\" is not a number"),
                                 QStringLiteral("'' -> 0 | input \"in\" is not a number") };
    // IN -> INT REAL BOOL TEXT; a whole number is rounded half away from zero.
    QTest::addRow("Convert")
        << QStringLiteral("Convert") << QStringList()
        << QStringList { QStringLiteral("2.5 -> 3 2.5 true 2.5"),
               QStringLiteral("-2.5 -> -3 -2.5 true -2.5"),
               QStringLiteral("2.4999 -> 2 2.4999 true 2.4999"),
               QStringLiteral("true -> 1 1 true true"), QStringLiteral("0 -> 0 0 false 0"),
               QStringLiteral("1.50e1 -> 15 15 true 1.50e1"), QStringLiteral("_ -> 0 0 false ''"),
               QStringLiteral("abc -> 0 0 false abc | input \"IN\" is not a number"),
               QStringLiteral("1e300 -> 0 1e+300 true 1e300 | 1e+300 does not fit an int"),
               QStringLiteral("nan -> 0 nan true nan | nan does not fit an int") };
}

void tst_Math::table()
{
    BlockTable::compareRow();
}

// Each hop writes the shortest text that reads back to the same double, so a thousand
// hops give what a thousand multiplications give.
void tst_Math::gainChainLosesNothing()
{
    CDiagram diagram;
    CBlock *source = diagram.placeBlock(libraryRegistry(), QStringLiteral("Constant"));
    QVERIFY(source);
    source->setProperty("value", QStringLiteral("1"));
    // The block whose output the next gain reads; it starts at the constant and moves one hop
    // along in each round.
    CBlock *previous = source;
    double expected = 1.0;
    for (int i = 0; i < 1000; ++i) {
        CBlock *gain = diagram.placeBlock(libraryRegistry(), QStringLiteral("Gain"));
        QVERIFY(gain);
        gain->setProperty("gain", 1.0000001);
        // The link uses the first out-port's own name, since the first hop starts at a Constant
        // and the later ones at a Gain.
        QVERIFY(diagram.link({ previous->getUuid(), previous->getOutPortName(0), gain->getUuid(),
            QStringLiteral("in") }));
        previous = gain;
        // Multiplied step by step in the order of the chain: each product is rounded, so a single
        // power of 1.0000001 could differ in the last bits.
        expected *= 1.0000001;
    }
    // One tick has to carry the value through the whole chain; a block that ran before its driver
    // would work with an old input.
    diagram.tick();
    const QString last = previous->getOutPortValue(0);
    QCOMPARE(last, BlockValue::fromNumber(expected));
    // Compared with == on purpose, because QCOMPARE on doubles allows a small relative difference
    // and would hide a lost bit.
    QVERIFY(last.toDouble() == expected);
}

QTEST_GUILESS_MAIN(tst_Math)
#include "tst_math.moc"
