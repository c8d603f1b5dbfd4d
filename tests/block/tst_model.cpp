// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "modelcheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using namespace ModelCheck;

// Long random operation sequences on real blocks, each step compared with the
// reference model. The suite runs a short sequence; `--ops N` runs N operations and
// `--seed S` replays the sequence that a failure names.
class tst_Model : public QObject {
    Q_OBJECT

public:
    tst_Model(quint64 seed, qint64 operations)
        : m_seed(seed)
        , m_operations(operations)
    {
    }

private Q_SLOTS:
    void randomSequences();
    void badInput_data();
    void badInput();

private:
    quint64 m_seed;
    qint64 m_operations;
};

void tst_Model::randomSequences()
{
    QElapsedTimer timer;
    timer.start();
    const QString failure = runSeeded(m_seed, m_operations);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qInfo("seed %llu: %lld operations matched the model in %.1f s", m_seed, m_operations,
        timer.elapsed() / 1000.0);
}

void tst_Model::badInput_data()
{
    QTest::addColumn<Alphabet>("alphabet");
    QTest::addColumn<int>("operations");

    const QString mega(1 << 20, QLatin1Char('n'));
    const QString megaShown(1 << 20, QChar(0x4e2d));
    QTest::addRow("1 MB names and texts") << Alphabet {
        { mega, mega + QLatin1Char('x'), QStringLiteral("n") }, { mega, megaShown, QString() }
    } << 20;

    const QChar high(0xd800);
    const QChar low(0xdfff);
    QTest::addRow("unpaired surrogates")
        << Alphabet { { QString(high), QString(low), QString(low) + high, QString(high) + low,
                          QStringLiteral("?"), QStringLiteral("\ufffd"), QString(high) + high },
               { QString(high), QString(low) + QChar(0), QStringLiteral("?") } }
        << 2000;

    QTest::addRow("null and empty texts")
        << Alphabet { { QString(), QStringLiteral(""), QString(QChar(0)), QStringLiteral(" ") },
               { QString(), QStringLiteral(""), QString(QChar(0)) } }
        << 2000;
}

void tst_Model::badInput()
{
    QFETCH(Alphabet, alphabet);

    QFETCH(int, operations);

    // Positions and enumeration values take INT_MIN and INT_MAX in every run.
    const QString failure = runSeeded(m_seed, operations, alphabet);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint64 seed = 20261222;
    qint64 operations = 20000;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray argument = argv[i];
        if (argument == "--seed" && i + 1 < argc)
            seed = QByteArray(argv[++i]).toULongLong();
        else if (argument == "--ops" && i + 1 < argc)
            operations = QByteArray(argv[++i]).toLongLong();
        else
            arguments << QString::fromLocal8Bit(argument);
    }
    // Qt Test stops a test function after five minutes; a long run gets a limit that
    // grows with it, a millisecond per operation, unless the caller has set one.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT") && operations > 300000)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qMin<qint64>(operations, INT_MAX)));
    tst_Model test(seed, operations);
    return QTest::qExec(&test, arguments);
}

#include "tst_model.moc"
