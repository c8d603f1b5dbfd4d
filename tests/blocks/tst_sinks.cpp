// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <CDiagram.h>

namespace {

// Tests the sinks, blocks that take values in and have no outputs to compare, so results are read
// back from the block itself. The Display test looks at a property, while the Scope tests go
// through small helpers that call the block's methods by name, as they hold a plain CBlock
// pointer. Some tests use a BlockTable runner for one block; those about links and port changes
// build a diagram of their own. A history entry is text made of the tick's time and the value, and
// times start at 0 and advance by 0.01 a tick.
QStringList historyOf(CBlock *block, int input)
{
    QStringList history;
    // The name and the argument types are matched at run time, not by the compiler. After a rename
    // in the block this still builds, but the call fails and the list stays empty.
    QMetaObject::invokeMethod(
        block, "history", Q_RETURN_ARG(QStringList, history), Q_ARG(int, input));
    return history;
}

qint64 droppedOf(CBlock *block, int input)
{
    // Starts at -1, which no real count can be, so a call that fails is not mistaken for "nothing
    // dropped".
    qint64 dropped = -1;
    QMetaObject::invokeMethod(block, "dropped", Q_RETURN_ARG(qint64, dropped), Q_ARG(int, input));
    return dropped;
}

QStringList legendOf(CBlock *block)
{
    QStringList legend;
    QMetaObject::invokeMethod(block, "legend", Q_RETURN_ARG(QStringList, legend));
    return legend;
}

// Names come in port order, so comparing the lists also checks that ports are added and removed at
// the end.
QStringList inPortNames(CBlock *block)
{
    QStringList names;
    for (int i = 0; i < block->getInPortSize(); ++i)
        names.append(block->getInPortName(i));
    return names;
}

} // namespace

class tst_Sinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void display_data();
    void display();
    void scopeRecords_data();
    void scopeRecords();
    void scopeFollowsItsInputs_data();
    void scopeFollowsItsInputs();
    void scopeKeepsTheNewestWhenResized();
    void scopeLegendNamesTheDrivers();
    void scopeChecksItsSettings_data();
    void scopeChecksItsSettings();
    void scopeWindowNeedsADesktop();
};

void tst_Sinks::display_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::addRow("number") << QStringLiteral("2.5") << QStringLiteral("2.5");
    // The unset value is a text of one null character, not an empty text; the display must show it
    // as empty.
    QTest::addRow("unset") << QString(QChar(0)) << QString();
    QTest::addRow("text") << QStringLiteral("n/a") << QStringLiteral("n/a");
}

void tst_Sinks::display()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    BlockTable::Runner runner(QStringLiteral("Display"));
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // With no out-ports, the resulting line is the input followed by a bare arrow; an error would
    // add to it and fail the comparison.
    QCOMPARE(
        runner.tick(BlockTable::encode(input)), BlockTable::encode(input) + QLatin1String(" ->"));
    QCOMPARE(runner.block->property("lastValue").toString(), shown);
}

// Each tick appends every input with the tick's diagram time, as it came: numbers,
// booleans and texts; the ring keeps the newest "samples" and counts the rest.
void tst_Sinks::scopeRecords_data()
{
    // "first" and "second" are the histories expected of in-ports 0 and 1, oldest sample first.
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<qint64>("dropped");

    QTest::addRow("every kind") << QStringList { QStringLiteral("inputs=2") }
                                << QStringList { QStringLiteral("1 true"),
                                       QStringLiteral("2.5 false"), QStringLiteral("n/a _") }
                                << QStringList { QStringLiteral("0 1"), QStringLiteral("0.01 2.5"),
                                       QStringLiteral("0.02 n/a") }
                                << QStringList { QStringLiteral("0 true"),
                                       QStringLiteral("0.01 false"), QStringLiteral("0.02 _") }
                                << qint64(0);
    // Four ticks into a ring of two: the samples at 0 and 0.01 are pushed out, those at 0.02 and
    // 0.03 stay, and 4 - 2 = 2 are counted as dropped on each input.
    QTest::addRow("bounded") << QStringList { QStringLiteral("inputs=2"),
        QStringLiteral("samples=2") }
                             << QStringList { QStringLiteral("1 -1"), QStringLiteral("2 -2"),
                                    QStringLiteral("3 -3"), QStringLiteral("4 -4") }
                             << QStringList { QStringLiteral("0.02 3"), QStringLiteral("0.03 4") }
                             << QStringList { QStringLiteral("0.02 -3"), QStringLiteral("0.03 -4") }
                             << qint64(2);
    // The first input is not written on the second tick, yet its held 7 is recorded again at 0.01,
    // so both histories stay equally long.
    QTest::addRow("held input") << QStringList { QStringLiteral("inputs=2") }
                                << QStringList { QStringLiteral("7 1"), QStringLiteral("= 2") }
                                << QStringList { QStringLiteral("0 7"), QStringLiteral("0.01 7") }
                                << QStringList { QStringLiteral("0 1"), QStringLiteral("0.01 2") }
                                << qint64(0);
}

void tst_Sinks::scopeRecords()
{
    QFETCH(QStringList, properties);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(qint64, dropped);
    BlockTable::Runner runner(QStringLiteral("Scope"), properties);
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // A scope starts with four in-ports, so two shows that the "inputs" setting took effect before
    // the first tick.
    QCOMPARE(runner.block->getInPortSize(), 2);
    for (const QString &tick : std::as_const(ticks))
        QCOMPARE(runner.tick(tick), tick + QLatin1String(" ->"));
    QCOMPARE(historyOf(runner.block, 0), first);
    QCOMPARE(historyOf(runner.block, 1), second);
    QCOMPARE(droppedOf(runner.block, 0), dropped);
    QCOMPARE(droppedOf(runner.block, 1), dropped);
}

// A change of "inputs" adds or removes ports at the end: the ports that stay keep their
// links and samples, and the links of removed ports go with them.
void tst_Sinks::scopeFollowsItsInputs_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("links");
    // The samples of the last port after a tick before the change and one after it: a
    // new port has the one.
    QTest::addColumn<int>("lastSamples");

    // Going from four ports to two removes in4 and its link, leaving the one on in1. Port in2 was
    // there for both ticks and has two samples.
    QTest::addRow("fewer") << 2 << QStringList { QStringLiteral("in1"), QStringLiteral("in2") } << 1
                           << 2;
    // Both links survive growth, and in6 exists for the second tick alone, hence one sample.
    QTest::addRow("more") << 6
                          << QStringList { QStringLiteral("in1"), QStringLiteral("in2"),
                                 QStringLiteral("in3"), QStringLiteral("in4"),
                                 QStringLiteral("in5"), QStringLiteral("in6") }
                          << 2 << 1;
    QTest::addRow("same") << 4
                          << QStringList { QStringLiteral("in1"), QStringLiteral("in2"),
                                 QStringLiteral("in3"), QStringLiteral("in4") }
                          << 2 << 2;
    QTest::addRow("one") << 1 << QStringList { QStringLiteral("in1") } << 1 << 2;
    // Zero is raised to one port, so this row expects the same as "one".
    QTest::addRow("none asked") << 0 << QStringList { QStringLiteral("in1") } << 1 << 2;
    // 40 is cut to 16 ports; the empty list stands for in1 to in16, which the test fills in
    // itself.
    QTest::addRow("beyond") << 40 << QStringList() << 2 << 1;
}

void tst_Sinks::scopeFollowsItsInputs()
{
    QFETCH(int, inputs);
    QFETCH(QStringList, ports);
    QFETCH(int, links);
    QFETCH(int, lastSamples);
    if (ports.isEmpty()) {
        for (int i = 1; i <= 16; ++i)
            ports.append(QStringLiteral("in%1").arg(i));
    }
    CDiagram diagram;
    CBlock *scope = diagram.placeBlock(libraryRegistry(), QStringLiteral("Scope"));
    CBlock *source = diagram.placeBlock(libraryRegistry(), QStringLiteral("Constant"));
    QVERIFY(scope && source);
    QCOMPARE(inPortNames(scope),
        (QStringList { QStringLiteral("in1"), QStringLiteral("in2"), QStringLiteral("in3"),
            QStringLiteral("in4") }));
    // Linking the first and the last of the four default ports makes a shrink lose exactly one
    // link and a growth none.
    for (const char *port : { "in1", "in4" }) {
        QString reason;
        QVERIFY2(diagram.link({ source->getUuid(), QStringLiteral("out"), scope->getUuid(),
                                  QLatin1String(port) },
                     &reason),
            qPrintable(reason));
    }
    diagram.tick();
    // The spy is attached after the set-up, so it counts just the signals of the change below.
    QSignalSpy sizes(scope, &CBlock::signalPortSizeChanged);
    QVERIFY(scope->setProperty("inputs", inputs));
    QCOMPARE(inPortNames(scope), ports);
    // One signal is expected per change, however many ports come or go, and none when the count
    // stays at four.
    QCOMPARE(sizes.count(), ports.size() == 4 ? 0 : 1);
    QCOMPARE(diagram.links().size(), links);
    diagram.tick();
    // The first port outlives every change here, so its history must run unbroken across it. The
    // value 1 is what the Constant gives without being set.
    QCOMPARE(
        historyOf(scope, 0), (QStringList { QStringLiteral("0 1"), QStringLiteral("0.01 1") }));
    QCOMPARE(historyOf(scope, int(ports.size()) - 1).size(), lastSamples);
}

// Fewer samples keep the newest, of every kind; more keep them all.
void tst_Sinks::scopeKeepsTheNewestWhenResized()
{
    BlockTable::Runner runner(QStringLiteral("Scope"), { QStringLiteral("inputs=1") });
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // Four samples of different kinds, at times 0 to 0.03; cutting to three must drop the number
    // at 0 and keep the boolean, unset and text samples in order.
    for (const char *tick : { "1", "true", "_", "text" })
        runner.tick(QLatin1String(tick));
    QVERIFY(runner.block->setProperty("samples", 3));
    const QStringList newest { QStringLiteral("0.01 true"), QStringLiteral("0.02 _"),
        QStringLiteral("0.03 text") };
    QCOMPARE(historyOf(runner.block, 0), newest);
    // Growing the ring does not bring the dropped sample back; it just leaves room.
    QVERIFY(runner.block->setProperty("samples", 100));
    QCOMPARE(historyOf(runner.block, 0), newest);
    // The next tick proves the new room is used: 3 + 1 = 4 samples, where a ring still limited to
    // three would have lost the oldest.
    runner.tick(QStringLiteral("5"));
    QCOMPARE(historyOf(runner.block, 0).size(), 4);
}

// The legend names the block and port that drives an input, by their show names; an
// input no link drives by its own show name.
void tst_Sinks::scopeLegendNamesTheDrivers()
{
    CDiagram diagram;
    CBlock *scope = diagram.placeBlock(libraryRegistry(), QStringLiteral("Scope"));
    CBlock *source = diagram.placeBlock(libraryRegistry(), QStringLiteral("Constant"));
    QVERIFY(scope && source);
    QVERIFY(scope->setProperty("inputs", 2));
    QCOMPARE(
        legendOf(scope), (QStringList { QStringLiteral("signal 1"), QStringLiteral("signal 2") }));
    QVERIFY(diagram.link(
        { source->getUuid(), QStringLiteral("out"), scope->getUuid(), QStringLiteral("in2") }));
    // The show names change after the link is made and the legend was read once, so the legend
    // must follow the current names and not keep the earlier ones.
    source->setOutPortShowName(QStringLiteral("out"), QStringLiteral("level"));
    scope->setInPortShowName(QStringLiteral("in1"), QStringLiteral("spare"));
    QCOMPARE(legendOf(scope),
        (QStringList {
            QStringLiteral("spare"), source->getInstanceName() + QLatin1String(" level") }));
}

void tst_Sinks::scopeChecksItsSettings_data()
{
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QString>("check");

    QTest::addRow("defaults") << QStringList() << QString();
    // Settings out of range are not refused: the runner starts without a failure, and selfCheck
    // tells both the number asked for and the one in use.
    QTest::addRow("no inputs") << QStringList { QStringLiteral(
        "inputs=0") } << QStringLiteral("0 inputs are asked for: a scope has 1 to 16, so it has 1");
    QTest::addRow("too many samples")
        << QStringList { QStringLiteral("samples=5000000") }
        << QStringLiteral("5000000 samples are asked for: a scope keeps 2 to 1000000, so it keeps "
                          "1000000");
}

void tst_Sinks::scopeChecksItsSettings()
{
    QFETCH(QStringList, properties);
    QFETCH(QString, check);
    BlockTable::Runner runner(QStringLiteral("Scope"), properties);
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    QCOMPARE(runner.block->selfCheck(), check);
}

// A console host has no QApplication: the window says why it cannot open, and the scope
// goes on recording.
void tst_Sinks::scopeWindowNeedsADesktop()
{
    BlockTable::Runner runner(QStringLiteral("Scope"));
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    // The spy has to listen before the window is asked for, or the error signal would be missed.
    QSignalSpy errors(&runner.diagram, &CDiagram::signalErrorDisplay);
    runner.block->customWindow(QString());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
        runner.block->getInstanceName()
            + QLatin1String(": the scope's window needs a host with a desktop; this one has none"));
    runner.tick(QStringLiteral("1 2 3 4"));
    // The sample is stamped 0, so the failed window request neither advanced the diagram nor
    // recorded anything. The fourth input is read to show that the whole line arrived.
    QCOMPARE(historyOf(runner.block, 3), QStringList { QStringLiteral("0 4") });
}

// The guiless main creates a QCoreApplication, which the window test depends on; with QTEST_MAIN
// and widgets there would be a QApplication and no such error.
QTEST_GUILESS_MAIN(tst_Sinks)
#include "tst_sinks.moc"
