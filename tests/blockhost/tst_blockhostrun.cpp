// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockhostprocess.h"
#include "savefault.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// blockhost's standard output a line an item.
struct Run {
    // Taken over from BlockhostRun, so -1 stands for a crash or a timeout here too. A test that
    // compares with 0 to 3 therefore also catches a run that died.
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Runs the program to its end and splits its output. "a\nb\n" splits into "a", "b" and an empty
// item, and the empty item is dropped, so out.size() is the number of lines printed.
Run blockhost(const QStringList &arguments)
{
    const BlockhostRun process = runBlockhost(arguments);
    Run run { process.exitCode, process.out.split(QLatin1Char('\n')), process.err };
    // split() gives at least one item, even for empty text, so last() is valid. A run that printed
    // nothing ends up with an empty list, which the tests use as the sign that nothing was
    // printed.
    if (run.out.last().isEmpty())
        run.out.removeLast();
    return run;
}

// What blockhost itself wrote to standard error; a sanitizer build adds its own report.
QStringList complaints(const Run &run)
{
    return run.err.split(QLatin1Char('\n'))
        .filter(QRegularExpression(QStringLiteral("^blockhost: ")));
}

// The arguments in more come last, after a complete command. An option without its value, such as
// a bare --ticks, is thus really at the end of the command line, as one row of exitStatus_data()
// needs.
QStringList sampleRun(const QStringList &more = QStringList())
{
    return QStringList { QStringLiteral("run"), QStringLiteral(SAMPLE_DIAGRAM),
        QStringLiteral("--plugins"), QStringLiteral(EXAMPLE_PLUGIN_DIR) }
    + more;
}

// What gain2 reports at each tick, as source2 feeds it the text "n/a". It is shared by the tests
// that expect it plain, in a trace, or with a count after it.
const QString notANumber = QStringLiteral("gain2: input \"n/a\" is not a number");

// The arguments are pasted between the brackets as they are, so a caller with several blocks or
// links puts the commas in itself. Nothing is checked here, which lets a test write a diagram that
// does not load.
QByteArray withBlocks(const QByteArray &blocks, const QByteArray &links = QByteArray())
{
    return "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": [ " + blocks
        + " ], \"links\": [ " + links + " ] }";
}

// The uuid of the n-th block of a test's diagram.
QByteArray uuid(int n)
{
    // n must be a single digit: it completes a last group of eleven zeros to the twelve digits
    // that a uuid has there. With 10 the group would have thirteen.
    return QByteArray("{00000000-0000-4000-8000-00000000000") + QByteArray::number(n) + '}';
}

// The record of a block of type, named name, with the properties given as JSON members.
QByteArray block(int n, const QByteArray &type, const QByteArray &name,
    const QByteArray &properties = QByteArray())
{
    return "{ \"type\": \"" + type + "\", \"uuid\": \"" + uuid(n) + "\", \"instanceName\": \""
        + name + "\", \"properties\": { " + properties + " } }";
}

// The sample's plug-ins and those of the tests.
QStringList withTestPlugins(const QStringList &arguments)
{
    return arguments
        + QStringList { QStringLiteral("--plugins"), QStringLiteral(EXAMPLE_PLUGIN_DIR),
              QStringLiteral("--plugins"), QStringLiteral(TEST_PLUGIN_DIR) };
}

// A file that cannot be opened gives a marker text rather than empty contents, so that it does not
// compare equal to a file that is merely empty, and the failed comparison shows why.
QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The statistics that a paced run ends with, ticks counted.
void checkRealtimeStatistics(const QString &err, const QString &ticks, const QString &period)
{
    // The numbers of overruns and skipped periods depend on the machine, so any digits will do.
    // The period is escaped because it is text to match literally, while ticks goes in as it is
    // and must be plain digits. The multiline option lets ^ and $ match at each line of the whole
    // error text.
    const QRegularExpression overruns(
        QStringLiteral("^blockhost: realtime: %1 ticks every %2; [0-9]+ overran their period, "
                       "[0-9]+ periods skipped$")
            .arg(ticks, QRegularExpression::escape(period)),
        QRegularExpression::MultilineOption);
    // A failed check returns from this helper only. The test is marked as failed, but its caller
    // carries on with the next statement.
    QVERIFY2(overruns.match(err).hasMatch(), qPrintable(err));
    const QRegularExpression jitter(
        QStringLiteral("^blockhost: realtime: start jitter median [0-9]+\\.[0-9] us, p99 "
                       "[0-9]+\\.[0-9] us, max [0-9]+\\.[0-9] us$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(jitter.match(err).hasMatch(), qPrintable(err));
}

} // namespace

// Tests "blockhost run" from outside. Each case starts the program as a process of its own and
// judges it by its exit status, the lines on its standard output, its "blockhost: " messages and
// the files it leaves. Tests with several cases take them from the _data() slot of the same name.
// They share one temporary folder, where initTestCase() writes two diagrams that later rows name,
// so it has to succeed first. Tests that need a misbehaving block load the small plug-ins of this
// folder through withTestPlugins().
class TestBlockhostRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void printsEveryPortErrorAndCheck();
    void noTicks();
    void trace();
    void saveAndPicture();
    void exitStatus_data();
    void exitStatus();
    void help();
    void blocksLeavingDuringATick_data();
    void blocksLeavingDuringATick();
    void pictureOfAPluginsOwnTexts();
    void failedPictureKeepsTheOldOne_data();
    void failedPictureKeepsTheOldOne();
    void relayedErrors_data();
    void relayedErrors();
    void messagesWithControlCharacters();
    void saveNamesWhatItLeavesOut();
    void runsWithoutADisplay();
    void fromStandardInput_data();
    void fromStandardInput();
    void pluginExceptions_data();
    void pluginExceptions();
    void realtime();
    void realtimeOverruns();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void recordsProbes();
    void probesOfBlocksThatLeave_data();
    void probesOfBlocksThatLeave();
    void plotsProbes();
    void probeUsage_data();
    void probeUsage();
    void failedRecordingKeepsTheOldOne();
    void insideComposites_data();
    void insideComposites();
    void depthOfNesting_data();
    void depthOfNesting();
    void probesInsideComposites_data();
    void probesInsideComposites();

private:
    // Returns a null string when the file cannot be opened or written in full, so callers check
    // isEmpty() before they run anything. An existing file of that name is overwritten, which lets
    // the rows of one test share a name.
    QString writeDiagram(const QString &name, const QByteArray &contents);

    // Shared by the whole suite and removed with the test object. Two tests that use one name for
    // different files would see each other's contents.
    QTemporaryDir m_folder;
    // A diagram that loads although no plug-in offers one of its types: the run goes ahead and
    // ends with status 3.
    QString m_placeholder;
    // A diagram that is refused at loading, because its link leads to a uuid that none of its
    // blocks has. It ends with status 1.
    QString m_broken;
};

void TestBlockhostRun::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_placeholder = m_folder.filePath(QStringLiteral("placeholder.json"));
    m_broken = m_folder.filePath(QStringLiteral("broken.json"));
    QFile placeholder(m_placeholder);
    QVERIFY(placeholder.open(QIODevice::WriteOnly));
    // The record of the "Vanished" block lists its own in-port. With no plug-in to describe the
    // type, that list is what gives the link's "in" a port to name.
    placeholder.write(withBlocks(
        "{ \"type\": \"Constant\", \"uuid\": \"{00000000-0000-4000-8000-000000000001}\", "
        "\"instanceName\": \"c\", \"properties\": { \"value\": \"7\" } }, "
        "{ \"type\": \"Vanished\", \"uuid\": \"{00000000-0000-4000-8000-000000000002}\", "
        "\"instanceName\": \"v\", \"in\": [ { \"name\": \"in\", \"type\": \"float\" } ] }",
        "{ \"from\": \"{00000000-0000-4000-8000-000000000001}\", \"out\": \"out\", "
        "\"to\": \"{00000000-0000-4000-8000-000000000002}\", \"in\": \"in\" }"));
    // The data may still be in QFile's buffer until the file is closed. Closing it here, and the
    // other one as the function returns, puts both on disk before a child process reads them.
    placeholder.close();
    QFile broken(m_broken);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The only block ends in 3 and the link goes to 9, so the loader has to complain about
    // links[0].to. The tests expect that path and that uuid in the message.
    broken.write(
        withBlocks("{ \"type\": \"Gain\", \"uuid\": \"{00000000-0000-4000-8000-000000000003}\" }",
            "{ \"from\": \"{00000000-0000-4000-8000-000000000003}\", \"out\": \"out\", "
            "\"to\": \"{00000000-0000-4000-8000-000000000009}\", \"in\": \"in\" }"));
}

// Pins the whole output of the sample, in order: each block's ports with in-ports before
// out-ports, then the errors, then the self-checks. It is the reference for the tests that look at
// a few of these lines.
void TestBlockhostRun::printsEveryPortErrorAndCheck()
{
    const Run run = blockhost(sampleRun({ QStringLiteral("--ticks"), QStringLiteral("3") }));
    QCOMPARE(complaints(run), QStringList());
    QCOMPARE(run.exitCode, 0);
    // Two chains of three blocks. In the first, 2.5 goes in and 10 comes out. In the second, gain2
    // refuses "n/a", so its output stays unset and display2 receives nothing. The same error at
    // each of the 3 ticks is printed once, with its count.
    QCOMPARE(run.out,
        QStringList({
            QStringLiteral("source1.out.out = 2.5"),
            QStringLiteral("gain1.in.in = 2.5"),
            QStringLiteral("gain1.out.out = 10"),
            QStringLiteral("display1.in.in = 10"),
            QStringLiteral("source2.out.out = n/a"),
            QStringLiteral("gain2.in.in = n/a"),
            QStringLiteral("gain2.out.out = (unset)"),
            QStringLiteral("display2.in.in = (unset)"),
            QStringLiteral("error: ") + notANumber + QStringLiteral(" (3 times)"),
            QStringLiteral("check gain2: the gain is zero, so the output is always 0"),
        }));
}

void TestBlockhostRun::noTicks()
{
    const Run run = blockhost(sampleRun({ QStringLiteral("--ticks"), QStringLiteral("0") }));
    QCOMPARE(run.exitCode, 0);
    // Eight port lines and one self-check. Nothing ran, so there is no error line, and even a
    // source has no value yet, but the self-checks are still made.
    QCOMPARE(run.out.size(), 9);
    QCOMPARE(run.out.at(0), QStringLiteral("source1.out.out = (unset)"));
    QCOMPARE(run.out.at(3), QStringLiteral("display1.in.in = (unset)"));
    QCOMPARE(
        run.out.at(8), QStringLiteral("check gain2: the gain is zero, so the output is always 0"));
    // One tick is the default.
    QCOMPARE(blockhost(sampleRun()).out.filter(QStringLiteral("error: ")).size(), 1);
}

void TestBlockhostRun::trace()
{
    const Run run = blockhost(
        sampleRun({ QStringLiteral("--ticks"), QStringLiteral("2"), QStringLiteral("--trace") }));
    QCOMPARE(run.exitCode, 0);
    const QStringList expected = {
        QStringLiteral("== plug-ins"),
        QStringLiteral("== diagram %1: 6 blocks, 4 links").arg(QStringLiteral(SAMPLE_DIAGRAM)),
        QStringLiteral("== tick 1"),
        QStringLiteral("  diagram: error relayed: ") + notANumber,
        QStringLiteral("  gain2: error: ") + notANumber,
        QStringLiteral("== tick 2"),
        QStringLiteral("== blocks"),
        QStringLiteral("source1.out.out = 2.5"),
    };
    // Searches for each expected line from where the last one was found, so the lines must come in
    // this order but may have others between them. The search starts at the found line itself,
    // which is harmless here because the expected lines all differ.
    int at = 0;
    for (const QString &line : expected) {
        at = run.out.indexOf(line, at);
        QVERIFY2(at >= 0,
            qPrintable(line + QLatin1String(" missing or out of order in:\n")
                + run.out.join(QLatin1Char('\n'))));
    }
    // Checked apart from the ordered lines, so that the test does not depend on the order in which
    // the plug-ins of the folder are loaded.
    QVERIFY(run.out.contains(QStringLiteral("loaded Gain (Math) from %1")
                                 .arg(QDir(QStringLiteral(EXAMPLE_PLUGIN_DIR))
                                          .absoluteFilePath(QStringLiteral("gain.so")))));
}

// Saves and draws after three ticks, then loads the saved file and runs it for no ticks at all.
// noTicks() shows that the ports of the sample itself are unset in that case, so the values
// printed the second time must come from the saved file.
void TestBlockhostRun::saveAndPicture()
{
    const QString saved = m_folder.filePath(QStringLiteral("saved.json"));
    const QString picture = m_folder.filePath(QStringLiteral("diagram.png"));
    const Run run = blockhost(sampleRun({ QStringLiteral("--ticks"), QStringLiteral("3"),
        QStringLiteral("--save"), saved, QStringLiteral("--png"), picture }));
    QCOMPARE(run.exitCode, 0);
    // The saved file holds the values of the run, and runs to the same values.
    const Run again = blockhost({ QStringLiteral("run"), saved, QStringLiteral("--plugins"),
        QStringLiteral(EXAMPLE_PLUGIN_DIR), QStringLiteral("--ticks"), QStringLiteral("0") });
    QCOMPARE(again.exitCode, 0);
    // Only the eight port lines are compared. After them the first run has an error line, which a
    // run without ticks cannot have.
    QCOMPARE(again.out.mid(0, 8), run.out.mid(0, 8));
    const QImage image(picture);
    QCOMPARE(image.size(), QSize(840, 316));
}

// Each row gives a command line, its exit status and a part of standard error. An empty message
// means that blockhost must not complain at all. The statuses are 0 for a run, 1 for a failure to
// load, save or draw, 2 for wrong usage and 3 for a run with blocks that have no plug-in.
void TestBlockhostRun::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString plugins = QStringLiteral(EXAMPLE_PLUGIN_DIR);
    const QString run = QStringLiteral("run");
    const QString sample = QStringLiteral(SAMPLE_DIAGRAM);
    // A path below a regular file. It cannot be created whatever the rights of the user who runs
    // the tests, so the save and the picture fail even for root.
    const QString nowhere = QStringLiteral(SAMPLE_DIAGRAM "/out");

    QTest::addRow("ran") << sampleRun() << 0 << QString();
    QTest::addRow("not loadable") << QStringList { run, m_broken, QStringLiteral("--plugins"),
        plugins } << 1
                                  << QStringLiteral("blockhost: %1: links[0].to: no block has uuid "
                                                    "{00000000-0000-4000-8000-000000000009}\n")
                                         .arg(m_broken);
    QTest::addRow("no such file") << QStringList { run,
        m_folder.filePath(QStringLiteral("none.json")) }
                                  << 1
                                  << QStringLiteral("blockhost: %1: cannot be read: ")
                                         .arg(m_folder.filePath(QStringLiteral("none.json")));
    QTest::addRow("save failed") << sampleRun({ QStringLiteral("--save"),
        nowhere }) << 1 << QStringLiteral("blockhost: %1: cannot be written: ").arg(nowhere);
    QTest::addRow("picture failed")
        << sampleRun({ QStringLiteral("--png"), nowhere }) << 1
        << QStringLiteral("blockhost: %1: cannot be written: ").arg(nowhere);
    // The blocks lie 8,000,000,000 apart, which with 280 more for the rest makes the width of
    // 8000000280 in the message. That is beyond a 32-bit int, so the size has to be worked out in
    // a wider type to be reported rightly and refused.
    const QString far = writeDiagram(QStringLiteral("far.json"),
        withBlocks("{ \"type\": \"Gain\", \"uuid\": \"" + uuid(1)
            + "\", \"x\": -4e9 }, "
              "{ \"type\": \"Gain\", \"uuid\": \""
            + uuid(2) + "\", \"x\": 4e9 }"));
    const QString picture = m_folder.filePath(QStringLiteral("far.png"));
    QTest::addRow("picture too large to draw")
        << QStringList { run, far, QStringLiteral("--plugins"), plugins, QStringLiteral("--png"),
               picture }
        << 1
        << QStringLiteral("blockhost: %1: cannot be drawn: the picture would be 8000000280 × 156 "
                          "pixels, beyond the 256 MiB a picture may take\n")
               .arg(picture);
    QTest::addRow("no file") << QStringList { run } << 2
                             << QStringLiteral("blockhost: run needs a diagram file\n");
    QTest::addRow("two files") << QStringList { run, sample, sample } << 2
                               << QStringLiteral("blockhost: run takes one diagram file, not 2\n");
    QTest::addRow("negative ticks")
        << sampleRun({ QStringLiteral("--ticks"), QStringLiteral("-1") }) << 2
        << QStringLiteral("blockhost: --ticks takes a count from 0 on, not \"-1\"\n");
    QTest::addRow("ticks not a number")
        << sampleRun({ QStringLiteral("--ticks"), QStringLiteral("three") }) << 2
        << QStringLiteral("blockhost: --ticks takes a count from 0 on, not \"three\"\n");
    QTest::addRow("ticks without a count")
        << sampleRun({ QStringLiteral("--ticks") }) << 2
        << QStringLiteral("blockhost: Missing value after '--ticks'.\n");
    // One row for each way to get a duration wrong: no unit, zero, a negative value, a space
    // before the unit, a unit that is not taken, and no number at all.
    for (const char *duration : { "5", "0ms", "-1ms", "5 ms", "1h", "fast" }) {
        QTest::addRow("period %s", duration)
            << sampleRun({ QStringLiteral("--period"), QLatin1String(duration) }) << 2
            << QStringLiteral("blockhost: --period takes a duration above 0 such as 5ms, 0.5s or "
                              "250us, not \"%1\"\n")
                   .arg(QLatin1String(duration));
    }
    // A period is accepted without --realtime. Such a run has no pacing to report, so standard
    // error stays free of complaints.
    QTest::addRow("period of seconds")
        << sampleRun({ QStringLiteral("--period"), QStringLiteral("0.5s") }) << 0 << QString();
    QTest::addRow("period of microseconds")
        << sampleRun({ QStringLiteral("--period"), QStringLiteral("250us") }) << 0 << QString();
    QTest::addRow("unknown option") << sampleRun({ QStringLiteral("--fast") }) << 2
                                    << QStringLiteral("blockhost: Unknown option 'fast'.\n");
    // The repeated option is refused as wrong usage before the run, so neither "a" nor "b" is
    // written to the working folder.
    QTest::addRow("two saves") << sampleRun({ QStringLiteral("--save"), QStringLiteral("a"),
        QStringLiteral("--save"), QStringLiteral("b") })
                               << 2
                               << QStringLiteral("blockhost: --save is given more than once\n");
    QTest::addRow("a block without plug-in")
        << QStringList { run, m_placeholder, QStringLiteral("--plugins"), plugins } << 3
        << QStringLiteral("blockhost: %1: blocks[1]: no plug-in offers the block type "
                          "\"Vanished\"; block \"v\" is kept as it was read\n")
               .arg(m_placeholder);
    // Both things go wrong here, and the failed save wins: the status is 1, not the 3 of the row
    // before.
    QTest::addRow("a block without plug-in, and the save failed") << QStringList {
        run, m_placeholder, QStringLiteral("--plugins"), plugins, QStringLiteral("--save"), nowhere
    } << 1 << QStringLiteral("blockhost: %1: cannot be written: ").arg(nowhere);
}

void TestBlockhostRun::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    // One run serves all the checks below: the status, the message, and whether ports were
    // printed. The last one holds for failures too, since a run whose save or picture failed has
    // already printed its ports with status 1.
    const Run run = blockhost(arguments);
    QCOMPARE(run.exitCode, status);
    if (message.isEmpty())
        QCOMPARE(complaints(run), QStringList());
    else
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Whatever ran printed its ports; what did not run printed nothing.
    QCOMPARE(run.out.isEmpty(),
        status == 2 || message.contains(QLatin1String("cannot be read"))
            || message.contains(QLatin1String("links[0]")));
}

void TestBlockhostRun::help()
{
    const Run run = blockhost({ QStringLiteral("run"), QStringLiteral("--help") });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.value(0), QStringLiteral("Usage: blockhost run [options] FILE"));
    // The help is compared line by line, so these checks depend on where its text is wrapped. A
    // change of wording that moves a line break needs a change here as well.
    const int status = run.out.indexOf(QStringLiteral(
        "Exit status: 0 ran; 1 the file could not be loaded, a plug-in's exception"));
    // The line must come after the usage line at index 0. A result of -1, for a line that is not
    // there, fails here too, before mid() would take the wrong lines.
    QVERIFY(status > 0);
    QCOMPARE(run.out.mid(status + 1, 2),
        QStringList({ QStringLiteral("stopped the run, or the save, a picture, the recording or "
                                     "the output failed;"),
            QStringLiteral("2 a usage error; 3 ran, but some blocks had no plug-in.") }));
    QVERIFY(run.out.contains(
        QStringLiteral("reports. A FILE of - reads the diagram from standard input.")));
}

QString TestBlockhostRun::writeDiagram(const QString &name, const QByteArray &contents)
{
    const QString fileName = m_folder.filePath(name);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    // The local QFile is destroyed on return, which flushes and closes it, so the caller can start
    // a process on the file at once.
    return fileName;
}

void TestBlockhostRun::blocksLeavingDuringATick_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QStringList>("out");

    // A Vanishing block with no victim deletes itself in its first execute(), so only the constant
    // is left to print.
    QTest::addRow("deletes itself")
        << block(1, "Constant", "c", "\"value\": \"7\"") + ", " + block(2, "Vanishing", "v")
        << QStringList { QStringLiteral("c.out.out = 7") };
    // This row needs both ticks. In the first, v finds c, removes it and returns without setting
    // its output. In the second, v finds no block of that name and puts out "no victim", which
    // shows that c was really gone from the diagram.
    QTest::addRow("removes another") << block(1, "Vanishing", "v", "\"victim\": \"c\"") + ", "
            + block(2, "Constant", "c", "\"value\": \"7\"")
                                     << QStringList { QStringLiteral("v.out.out = no victim") };
}

// A block that goes away in the middle of a tick must not be touched again by the tick, the trace,
// the listing, the save or the picture. All of them are asked for in one run, so a stale pointer
// in any of them has a chance to show.
void TestBlockhostRun::blocksLeavingDuringATick()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QStringList, out);

    const QString fileName
        = writeDiagram(QStringLiteral("%1.json").arg(QTest::currentDataTag()), withBlocks(blocks));
    QVERIFY(!fileName.isEmpty());
    const QString saved = m_folder.filePath(QStringLiteral("left.json"));
    const QString picture = m_folder.filePath(QStringLiteral("left.png"));
    const Run run = blockhost(withTestPlugins({ QStringLiteral("run"), fileName,
        QStringLiteral("--ticks"), QStringLiteral("2"), QStringLiteral("--trace"),
        QStringLiteral("--save"), saved, QStringLiteral("--png"), picture }));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(complaints(run), QStringList());
    // What the run printed once the blocks had run: the block that left is not listed.
    QCOMPARE(run.out.mid(run.out.indexOf(QStringLiteral("== blocks")) + 1), out);
    // Loads what was saved and runs no tick, so that no block can leave this time. Each of the two
    // diagrams has one block with one port left, hence the single line.
    const Run again = blockhost(withTestPlugins(
        { QStringLiteral("run"), saved, QStringLiteral("--ticks"), QStringLiteral("0") }));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out.size(), 1);
    QVERIFY(!QImage(picture).isNull());
}

// The Literal plug-in returns its texts as QStringLiteral data that lies in its own library. A
// copy of such a QString still points there, so a host that reads one after unloading the plug-in
// is likely to crash, and exitCode would then be -1 instead of 0.
void TestBlockhostRun::pictureOfAPluginsOwnTexts()
{
    // With no show name in its record, the block is drawn with the plug-in's own texts;
    // the plug-in is unloaded before the program ends.
    const QString fileName = writeDiagram(
        QStringLiteral("literal.json"), withBlocks(block(1, "Literal", "l", QByteArray())));
    QVERIFY(!fileName.isEmpty());
    const QString picture = m_folder.filePath(QStringLiteral("literal.png"));
    const Run run = blockhost(
        withTestPlugins({ QStringLiteral("run"), fileName, QStringLiteral("--png"), picture }));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(complaints(run), QStringList());
    QVERIFY(run.out.contains(QStringLiteral("check l: a literal check")));
    // One block and its self-check under it, on the margin.
    QCOMPARE(QImage(picture).size(), QSize(340, 176));
}

void TestBlockhostRun::failedPictureKeepsTheOldOne_data()
{
    // Has to come first: it declares the columns that the next row fills, besides adding its own
    // rows.
    addSaveFaultRows();
    QTest::addRow("the picture is a FIFO")
        << QStringLiteral("fifo") << QStringLiteral("not a regular file");
}

// Puts an old picture in a folder where writing will fail in the way of the row, runs blockhost
// with --png on it, and checks that the failure is told and that the folder and the picture are as
// before. The order matters: prepare the folder, make the old picture, seal the folder, list it,
// run.
void TestBlockhostRun::failedPictureKeepsTheOldOne()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);
    CSaveFaultFolder folder(fault, 16);
    QString skip;
    if (!folder.prepare(&skip)) {
        // qSkip() only marks the row as skipped, with the reason that prepare() gave. It is the
        // return after it that ends the test.
        QTest::qSkip(qPrintable(skip), __FILE__, __LINE__);
        return;
    }

    const QString picture = folder.filePath(QStringLiteral("diagram.png"));
    QByteArray old;
    if (fault == QLatin1String("fifo")) {
        // The FIFO is not read into old, and is checked by its type at the end: opening one for
        // reading waits for a writer and would hang the test.
        QVERIFY(::mkfifo(qPrintable(picture), 0600) == 0);
    } else {
        QImage small(4, 4, QImage::Format_ARGB32);
        small.fill(Qt::red);
        QVERIFY(small.save(picture, "png"));
        old = readAll(picture);
    }
    // Comes after the old picture is written, since the fault may keep this process from writing
    // there as well, and before the listing, so that the listing shows the folder as blockhost
    // finds it.
    QVERIFY(folder.seal());
    // Hidden and system entries are listed too, so that a temporary file left behind would show
    // up, and the FIFO is counted.
    const QStringList before
        = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);

    const QStringList arguments = sampleRun({ QStringLiteral("--png"), picture });
    BlockhostRun run;
    if (fault == QLatin1String("fsize")) {
        // The process is started inside withFileSizeLimit(), so that the child inherits the limit
        // of 8 KiB. The QVERIFY returns from the lambda only. Should the process not start,
        // runBlockhost() gives -1 and the check of the status fails.
        run = runBlockhost(arguments, QString(), {}, [](QProcess &process) {
            QVERIFY(withFileSizeLimit(8 * 1024, [&] { process.start(); }));
        });
    } else {
        run = runBlockhost(arguments);
    }

    QCOMPARE(run.exitCode, 1);
    const QString message = QStringLiteral("blockhost: %1: cannot be written: ").arg(picture);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Takes the rest of the line after the message, so that the reason must belong to this
    // complaint and not to some other line of standard error.
    QVERIFY2(run.err.section(message, 1).section(QLatin1Char('\n'), 0, 0).contains(why),
        qPrintable(run.err));
    // The ports were printed all the same.
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("source1.out.out = 2.5"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
    if (fault == QLatin1String("fifo")) {
        struct stat status;
        // lstat() does not follow links, so a FIFO that had been replaced by a link to something
        // else would be noticed.
        QVERIFY(::lstat(qPrintable(picture), &status) == 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    } else {
        QCOMPARE(readAll(picture), old);
    }
}

void TestBlockhostRun::relayedErrors_data()
{
    QTest::addColumn<QByteArray>("properties");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("errors");

    // Three texts, each relayed at all of the 5 ticks: three lines with a count, in the order in
    // which the texts first came.
    QTest::addRow("repeated") << QByteArray("\"errors\": 3") << 5
                              << QStringList {
                                     QStringLiteral("error: noise 0 (5 times)"),
                                     QStringLiteral("error: noise 1 (5 times)"),
                                     QStringLiteral("error: noise 2 (5 times)"),
                                 };
    // The texts name their tick, so none repeats. Two errors at each of two ticks give four lines,
    // and a text that came once carries no count.
    QTest::addRow("once") << QByteArray("\"errors\": 2, \"fresh\": true") << 2
                          << QStringList {
                                 QStringLiteral("error: noise 0 of tick 1"),
                                 QStringLiteral("error: noise 1 of tick 1"),
                                 QStringLiteral("error: noise 0 of tick 2"),
                                 QStringLiteral("error: noise 1 of tick 2"),
                             };
    // 1500 texts, of which the first 1000 are kept.
    QStringList kept;
    // The ticks 1 to 3 give 900 texts and tick 4 the other 100, up to "noise 99 of tick 4". The
    // rest of tick 4 and the whole of tick 5 are the 500 that are only counted.
    for (int tick = 1; kept.size() < 1000; ++tick) {
        for (int i = 0; i < 300 && kept.size() < 1000; ++i)
            kept << QStringLiteral("error: noise %1 of tick %2").arg(i).arg(tick);
    }
    kept << QStringLiteral("error: and 500 more, of other texts");
    QTest::addRow("beyond the bound")
        << QByteArray("\"errors\": 300, \"fresh\": true") << 5 << kept;
}

void TestBlockhostRun::relayedErrors()
{
    QFETCH(QByteArray, properties);
    QFETCH(int, ticks);
    QFETCH(QStringList, errors);

    // The second block has its "errors" set to 0. The plug-in's default is 100, so a property that
    // was not applied to the right block would add lines and fail the comparison.
    const QString fileName = writeDiagram(QStringLiteral("noisy.json"),
        withBlocks(block(1, "Noisy", "n", properties) + ", "
            + block(2, "Noisy", "quiet", "\"errors\": 0")));
    QVERIFY(!fileName.isEmpty());
    const Run run = blockhost(withTestPlugins(
        { QStringLiteral("run"), fileName, QStringLiteral("--ticks"), QString::number(ticks) }));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.filter(QRegularExpression(QStringLiteral("^error: "))), errors);
}

void TestBlockhostRun::messagesWithControlCharacters()
{
    // The type names no plug-in, so the warning names it, with its U+0000 and its tab.
    const QString fileName = writeDiagram(QStringLiteral("control.json"),
        withBlocks(block(1, "Van\\u0000ish\\ted", "v", QByteArray())));
    QVERIFY(!fileName.isEmpty());
    const Run run = blockhost(withTestPlugins({ QStringLiteral("run"), fileName }));
    // The double backslashes put JSON escapes in the file, so the type that is read holds a real
    // U+0000 and a real tab. The message must show them as escapes again: printed raw, they could
    // cut the text short or upset a terminal.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(complaints(run),
        QStringList { QStringLiteral("blockhost: %1: blocks[0]: no plug-in offers the block type "
                                     "\"Van\\u0000ish\\ted\"; block \"v\" is kept as it was read")
                          .arg(fileName) });
}

// The Sketch block sets its "outline" property in execute(), so it takes the one default tick for
// the property to exist at the save. Leaving it out is only a warning: the status stays 0 and the
// file is written.
void TestBlockhostRun::saveNamesWhatItLeavesOut()
{
    const QString fileName
        = writeDiagram(QStringLiteral("sketch.json"), withBlocks(block(1, "Sketch", "s", "")));
    QVERIFY(!fileName.isEmpty());
    const QString saved = m_folder.filePath(QStringLiteral("sketch-saved.json"));
    const Run run = blockhost(
        withTestPlugins({ QStringLiteral("run"), fileName, QStringLiteral("--save"), saved }));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(complaints(run),
        QStringList { QStringLiteral("blockhost: %1: block \"s\": property \"outline\" "
                                     "(QPolygonF) has no form in the file; not saved")
                          .arg(saved) });
    QVERIFY(QFileInfo::exists(saved));
}

void TestBlockhostRun::runsWithoutADisplay()
{
    // As from cron or ssh: a platform that needs a display, and none. Without a picture to
    // draw, the run needs no platform at all.
    const QString saved = m_folder.filePath(QStringLiteral("nodisplay.json"));
    const BlockhostRun run = runBlockhost(
        sampleRun(
            { QStringLiteral("--ticks"), QStringLiteral("3"), QStringLiteral("--save"), saved }),
        QString(), [](QProcess &process) {
            // Starts from the environment that runBlockhost() has already set on the process, not
            // from the system's, so that the plug-in path it removed and its own runtime folder
            // stay as they are.
            QProcessEnvironment environment = process.processEnvironment();
            // The xcb platform needs an X server to connect to. With the display variables
            // removed, a program that made a GUI application here would abort, and exitCode would
            // be -1.
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            process.setProcessEnvironment(environment);
        });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.startsWith(QStringLiteral("source1.out.out = 2.5\n")));
    QVERIFY(QFileInfo(saved).isFile());
}

void TestBlockhostRun::fromStandardInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::addRow("the sample") << QStringLiteral(SAMPLE_DIAGRAM) << 0 << QString();
    // The same diagram as in exitStatus_data(), but messages about it name "standard input" where
    // they would name the file.
    QTest::addRow("a block without plug-in")
        << m_placeholder << 3
        << QStringLiteral("blockhost: standard input: blocks[1]: no plug-in offers the block "
                          "type \"Vanished\"; block \"v\" is kept as it was read\n");
    QTest::addRow("not loadable") << m_broken << 1
                                  << QStringLiteral("blockhost: standard input: links[0].to: no "
                                                    "block has uuid "
                                                    "{00000000-0000-4000-8000-000000000009}\n");
    // Empty input is no diagram. Only the start of the message is given, so the reason that
    // follows may be worded freely.
    QTest::addRow("nothing") << QStringLiteral("/dev/null") << 1
                             << QStringLiteral("blockhost: standard input: ");
}

void TestBlockhostRun::fromStandardInput()
{
    QFETCH(QString, input);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QStringList arguments { QStringLiteral("run"), QStringLiteral("-"),
        QStringLiteral("--plugins"), QStringLiteral(EXAMPLE_PLUGIN_DIR) };
    // The file is connected as the child's standard input in prepare, since this must be done
    // before the process starts.
    const BlockhostRun run = runBlockhost(
        arguments, QString(), [&input](QProcess &process) { process.setStandardInputFile(input); });
    QCOMPARE(run.exitCode, status);
    if (message.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // Read from standard input, the diagram runs as from its file.
    if (status != 1) {
        // The pattern is anchored at both ends, so it replaces the lone "-" and leaves "--plugins"
        // alone. A status of 1 is left out because such a diagram does not load, so there is no
        // output to compare.
        const BlockhostRun fromFile = runBlockhost(QStringList(arguments).replaceInStrings(
            QRegularExpression(QStringLiteral("^-$")), input));
        QCOMPARE(run.out, fromFile.out);
    }
}

void TestBlockhostRun::pluginExceptions_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Once the diagram catches what execute() throws, it relays an error naming the block
    // and the run goes on; until then blockhost stops the run at the tick. Either way the
    // run prints what it found, saves and draws; the status tells which.
    QTest::addRow("execute") << QStringLiteral("execute") << -1 << QString();
    QTest::addRow("selfCheck") << QStringLiteral("selfCheck") << 0
                               << QStringLiteral(
                                      "blockhost: t: its self-check: a plug-in threw: thrown by "
                                      "selfCheck\n");
    QTest::addRow("getIcon") << QStringLiteral("getIcon") << 0 << QString();
    // The %1 stands for the file of the save, whose name is made in the test from the member. The
    // test puts it in before it compares.
    QTest::addRow("a property's getter, at the save")
        << QStringLiteral("property") << 1
        << QStringLiteral(
               "blockhost: %1: cannot be written: a plug-in threw: thrown by property\n");
}

// Sets a Thrower block beside a plain constant and makes one of its members throw. The exception
// must not end the program: the constant's port is still printed, the picture is still drawn, and
// the status is 0 or 1.
void TestBlockhostRun::pluginExceptions()
{
    QFETCH(QString, member);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QString fileName = writeDiagram(QStringLiteral("throws-%1.json").arg(member),
        withBlocks(block(1, "Constant", "c", "\"value\": \"7\"") + ", "
            + block(2, "Thrower", "t", "\"throwIn\": \"" + member.toUtf8() + '"')));
    QVERIFY(!fileName.isEmpty());
    const QString saved = m_folder.filePath(QStringLiteral("thrown-%1.json").arg(member));
    const QString picture = m_folder.filePath(QStringLiteral("thrown-%1.png").arg(member));
    const Run run = blockhost(withTestPlugins(
        { QStringLiteral("run"), fileName, QStringLiteral("--ticks"), QStringLiteral("2"),
            QStringLiteral("--save"), saved, QStringLiteral("--png"), picture }));
    // Rules out -1, which is what an exception that nobody caught would give by ending the process
    // abnormally.
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.err));
    if (status >= 0)
        QCOMPARE(run.exitCode, status);
    QCOMPARE(run.out.value(0), QStringLiteral("c.out.out = 7"));
    // What throws is told, but for the icon, which the picture goes without.
    QCOMPARE(
        (run.out.join(QLatin1Char('\n')) + run.err).contains(QStringLiteral("thrown by ") + member),
        member != QLatin1String("getIcon"));
    // Only the property row has a place for the file name. QString::arg() warns when there is
    // none, so the other messages are left alone.
    if (message.contains(QLatin1String("%1")))
        message = message.arg(saved);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The getter runs while the save collects the properties. When it throws, the save as a whole
    // fails, and no partly written file may be left.
    QCOMPARE(QFileInfo::exists(saved), member != QLatin1String("property"));
    QVERIFY(!QImage(picture).isNull());
}

void TestBlockhostRun::realtime()
{
    // Paced, the run gives what it gives as fast as it can, and tells how the pacing went.
    const Run paced
        = blockhost(sampleRun({ QStringLiteral("--realtime"), QStringLiteral("--period"),
            QStringLiteral("2ms"), QStringLiteral("--ticks"), QStringLiteral("5") }));
    QCOMPARE(paced.exitCode, 0);
    const Run fast = blockhost(sampleRun({ QStringLiteral("--ticks"), QStringLiteral("5") }));
    // The ports, the errors and their counts must be equal line for line. The statistics of the
    // pacing go to standard error, so they do not disturb this comparison.
    QCOMPARE(paced.out, fast.out);
    QVERIFY(
        paced.out.contains(QStringLiteral("error: ") + notANumber + QStringLiteral(" (5 times)")));
    checkRealtimeStatistics(paced.err, QStringLiteral("5"), QStringLiteral("2 ms"));
    // The two lines of the statistics and nothing more: a paced run with a count does not announce
    // that it ticks until a signal.
    QCOMPARE(complaints(paced).size(), 2);
    // Without --realtime there is no pacing to tell of.
    QCOMPARE(complaints(fast), QStringList());
}

void TestBlockhostRun::realtimeOverruns()
{
    // Every tick takes at least 25 ms of a 10 ms period, so every one overruns, and the
    // next starts at the first boundary after it ended: at least two periods are skipped
    // each time instead of ticks bunching up to catch up.
    const QString fileName = writeDiagram(
        QStringLiteral("sleepy.json"), withBlocks(block(1, "Sleepy", "s", "\"milliseconds\": 25")));
    QVERIFY(!fileName.isEmpty());
    const Run run = blockhost(withTestPlugins(
        { QStringLiteral("run"), fileName, QStringLiteral("--realtime"), QStringLiteral("--period"),
            QStringLiteral("10ms"), QStringLiteral("--ticks"), QStringLiteral("4") }));
    QCOMPARE(run.exitCode, 0);
    const QRegularExpression overruns(
        QStringLiteral("^blockhost: realtime: 4 ticks every 10 ms; 4 overran their period, "
                       "([0-9]+) periods skipped$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = overruns.match(run.err);
    QVERIFY2(match.hasMatch(), qPrintable(run.err));
    // A tick that starts at 0 ms ends at 25 ms or later. The boundaries at 10 and 20 ms have
    // passed, so the next start is at 30 ms at the earliest, with two periods skipped. Four ticks
    // make at least 8, the last one counted too. A slow machine only raises the number.
    QVERIFY2(match.captured(1).toInt() >= 2 * 4, qPrintable(run.err));
}

void TestBlockhostRun::stoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::addRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
}

// Checks that a signal ends the run in good order: blockhost finishes its tick loop, then prints,
// saves and exits with 0. A signal left to its default action would end the process abnormally,
// which runBlockhost() reports as -1.
void TestBlockhostRun::stoppedBySignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);

    // Paced without a count, the run goes on until the signal; then it prints and saves.
    const QString saved = m_folder.filePath(QStringLiteral("stopped-%1.json").arg(name));
    // Collects standard error up to the notice that ticking has begun. Reading takes the text out
    // of the process, so run.err holds only what came later, and the failure messages join the
    // two.
    QString started;
    const BlockhostRun run
        = runBlockhost(sampleRun({ QStringLiteral("--realtime"), QStringLiteral("--period"),
                           QStringLiteral("10ms"), QStringLiteral("--save"), saved }),
            QString(), {}, [&](QProcess &process) {
                // The signal must wait for the notice, as one sent while the program is still
                // starting could end it before it is ready to handle it. waitForReadyRead() looks
                // at the current read channel, hence the switch to standard error. It returns
                // false on a timeout or when the process ends, so the loop cannot run forever.
                process.start();
                process.setReadChannel(QProcess::StandardError);
                while (!started.contains(QLatin1String("until SIGINT or SIGTERM\n"))
                    && process.waitForReadyRead(30000))
                    started += QString::fromLocal8Bit(process.readAllStandardError());
                // A few ticks.
                QTest::qSleep(100);
                ::kill(pid_t(process.processId()), signal);
            });
    QVERIFY2(started.startsWith(
                 QStringLiteral("blockhost: ticking every 10 ms until SIGINT or SIGTERM\n")),
        qPrintable(started));
    QVERIFY2(run.exitCode == 0, qPrintable(started + run.err));
    QVERIFY(run.out.startsWith(QStringLiteral("source1.out.out = 2.5\n")));
    // The number of ticks depends on timing, so it is captured here and then required in the
    // statistics, which must tell of the same number.
    const QRegularExpression stopped(
        QStringLiteral("^blockhost: stopped by %1 after ([0-9]+) ticks$").arg(name),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = stopped.match(run.err);
    QVERIFY2(match.hasMatch(), qPrintable(run.err));
    checkRealtimeStatistics(run.err, match.captured(1), QStringLiteral("10 ms"));
    // What was saved holds the values of the run.
    const Run again = blockhost({ QStringLiteral("run"), saved, QStringLiteral("--plugins"),
        QStringLiteral(EXAMPLE_PLUGIN_DIR), QStringLiteral("--ticks"), QStringLiteral("0") });
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out.value(0), QStringLiteral("source1.out.out = 2.5"));
}

void TestBlockhostRun::recordsProbes()
{
    // A text with each of a CSV field's special characters, and a number.
    const QString fileName = writeDiagram(QStringLiteral("record.json"),
        withBlocks(block(1, "Constant", "text", "\"value\": \"a, \\\"b\\\"\\nc\"") + ", "
            + block(2, "Constant", "number", "\"value\": \"-2.5\"")));
    QVERIFY(!fileName.isEmpty());
    const QString recording = m_folder.filePath(QStringLiteral("record.csv"));
    const Run run
        = blockhost(withTestPlugins({ QStringLiteral("run"), fileName, QStringLiteral("--ticks"),
            QStringLiteral("3"), QStringLiteral("--period"), QStringLiteral("100ms"),
            QStringLiteral("--probe"), QStringLiteral("text.out.out"), QStringLiteral("--probe"),
            QStringLiteral("number.out.out"), QStringLiteral("--record"), recording }));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(complaints(run), QStringList());
    // The text is a, "b", a line feed and c. As a CSV field it is put in quotes, its own quotes
    // are doubled, and its line feed stays a bare \n while the records end in \r\n. The columns
    // follow the order of the --probe options. The times are tick × period, 0, 0.1 and 0.2 s, not
    // the clock, since the run is not paced.
    QCOMPARE(readAll(recording),
        QByteArray("time,text.out.out,number.out.out\r\n"
                   "0,\"a, \"\"b\"\"\nc\",-2.5\r\n"
                   "0.1,\"a, \"\"b\"\"\nc\",-2.5\r\n"
                   "0.2,\"a, \"\"b\"\"\nc\",-2.5\r\n"));
}

// Two ways for a probed block to go, told apart in the message: removed through the diagram by
// another block, or destroyed by its own delete. The block k is there to show that the other probe
// goes on.
void TestBlockhostRun::probesOfBlocksThatLeave_data()
{
    QTest::addColumn<QByteArray>("blocks");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("why");

    QTest::addRow("removed by another")
        << block(1, "Constant", "c", "\"value\": \"7\"") + ", "
            + block(2, "Vanishing", "v", "\"victim\": \"c\"") + ", "
            + block(3, "Constant", "k", "\"value\": \"8\"")
        << QStringLiteral("c.out.out") << QStringLiteral("block \"c\" was removed");
    QTest::addRow("deletes itself")
        << block(1, "Constant", "c", "\"value\": \"7\"") + ", " + block(2, "Vanishing", "v") + ", "
            + block(3, "Constant", "k", "\"value\": \"8\"")
        << QStringLiteral("v.out.out") << QStringLiteral("block \"v\" was destroyed");
}

void TestBlockhostRun::probesOfBlocksThatLeave()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QString, probe);
    QFETCH(QString, why);

    const QString fileName = writeDiagram(
        QStringLiteral("leave-%1.json").arg(QTest::currentDataTag()), withBlocks(blocks));
    QVERIFY(!fileName.isEmpty());
    const QString recording = m_folder.filePath(QStringLiteral("leave.csv"));
    const Run run
        = blockhost(withTestPlugins({ QStringLiteral("run"), fileName, QStringLiteral("--ticks"),
            QStringLiteral("2"), QStringLiteral("--probe"), probe, QStringLiteral("--probe"),
            QStringLiteral("k.out.out"), QStringLiteral("--record"), recording }));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // One message for the whole run, although a second tick follows, so the end of a probe is told
    // once and not at each tick.
    QCOMPARE(complaints(run),
        QStringList { QStringLiteral("blockhost: probe %1 ended: %2").arg(probe, why) });
    const QList<QByteArray> records = readAll(recording).split('\n');
    // A header, two ticks and the empty piece after the last line feed. Splitting at \n leaves the
    // \r at the end of each record, which is why it appears in the comparisons.
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.at(0), "time," + probe.toUtf8() + ",k.out.out\r");
    // The probe's field stays empty from the tick its block left in.
    QCOMPARE(records.at(2), QByteArray("0.01,,8\r"));
    QCOMPARE(records.at(3), QByteArray());
}

void TestBlockhostRun::plotsProbes()
{
    const QString picture = m_folder.filePath(QStringLiteral("probes.png"));
    const QString recording = m_folder.filePath(QStringLiteral("all.csv"));
    const Run run = blockhost(
        sampleRun({ QStringLiteral("--ticks"), QStringLiteral("50"), QStringLiteral("--probe"),
            QStringLiteral("all"), QStringLiteral("--plot"), picture, QStringLiteral("--plot-size"),
            QStringLiteral("321x123"), QStringLiteral("--record"), recording }));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(complaints(run), QStringList());
    QCOMPARE(QImage(picture).size(), QSize(321, 123));
    // Every out-port of the sample, in the order of its blocks.
    QStringList expected { QStringLiteral("time") };
    // The expected header is built from what the same run printed, not written out here, so it
    // follows the sample when that changes. Error and check lines have no ".out." in them and drop
    // out.
    for (const QString &line : run.out) {
        const QString path = line.section(QStringLiteral(" = "), 0, 0);
        if (path.contains(QLatin1String(".out.")))
            expected.append(path);
    }
    // Guards against an empty result: without it, a run that printed no out-port could match a
    // header of "time" alone.
    QVERIFY(expected.size() > 1);
    const QList<QByteArray> records = readAll(recording).split('\n');
    QCOMPARE(QString::fromUtf8(records.first().chopped(1)), expected.join(QLatin1Char(',')));
    // A header, 50 ticks and the empty piece after the last line feed.
    QCOMPARE(records.size(), 52);
}

// Mistakes in the options for probes, all answered with status 2. The complaints are given only as
// far as they matter, since the test compares the start of standard error.
void TestBlockhostRun::probeUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("complaint");

    const auto with = [](const QStringList &more) { return sampleRun(more); };
    const QString probe = QStringLiteral("--probe");
    QTest::addRow("no port side") << with({ probe, QStringLiteral("source1") }) << 2
                                  << QStringLiteral("blockhost: --probe \"source1\" names no port");
    QTest::addRow("no such block")
        << with({ probe, QStringLiteral("nobody.out.out") }) << 2
        << QStringLiteral("blockhost: --probe nobody.out.out: no block is named \"nobody\"");
    // The side counts: source1 does have a port "out", but as an out-port, so asking for it among
    // the in-ports must fail.
    QTest::addRow("no such port") << with({ probe, QStringLiteral("source1.in.out") }) << 2
                                  << QStringLiteral(
                                         "blockhost: --probe source1.in.out: block \"source1\" "
                                         "has no in-port \"out\"");
    QTest::addRow("record without a probe")
        << with({ QStringLiteral("--record"), QStringLiteral("x.csv") }) << 2
        << QStringLiteral("blockhost: --record needs a --probe");
    QTest::addRow("plot without a probe")
        << with({ QStringLiteral("--plot"), QStringLiteral("x.png") }) << 2
        << QStringLiteral("blockhost: --plot needs a --probe");
    // Sides that are too small, a single number, a zero, an absent width, a width that is too
    // large, and three numbers.
    for (const char *size : { "10x10", "800", "800x0", "x300", "20000x300", "800x300x1" }) {
        QTest::addRow("plot size %s", size) << with(
            { probe, QStringLiteral("all"), QStringLiteral("--plot-size"), QLatin1String(size) })
                                            << 2
                                            << QStringLiteral("blockhost: --plot-size takes WxH");
    }
    for (const char *count : { "0", "-1", "many", "2000000000" }) {
        QTest::addRow("samples %s", count)
            << with({ QStringLiteral("--samples"), QLatin1String(count) }) << 2
            << QStringLiteral("blockhost: --samples takes a count from 1");
    }
    // The sample has 4 out-ports. Each of them would keep 1073741824 samples, which is 2^30, and
    // 69632 MiB over all of them comes to 17 bytes a sample. The sum has to be made in 64 bits,
    // and before any memory is taken.
    QTest::addRow("rings beyond 1 GiB")
        << with({ probe, QStringLiteral("all"), QStringLiteral("--samples"),
               QStringLiteral("1073741824") })
        << 2
        << QStringLiteral("blockhost: 4 probes of 1073741824 samples would take 69632 MiB, more "
                          "than 1024: keep fewer with --samples");
    // The block ctl1 is found but has no pid9 inside, so the complaint names the composite in
    // which the search ended.
    QTest::addRow("no such block inside")
        << QStringList { QStringLiteral("run"), QStringLiteral(PID_LOOPS_DIAGRAM),
               QStringLiteral("--plugins"), QStringLiteral(LIBRARY_PLUGIN_DIR), probe,
               QStringLiteral("ctl1/pid9.out.out") }
        << 2
        << QStringLiteral("blockhost: --probe ctl1/pid9.out.out: no block is named \"pid9\" in "
                          "\"ctl1\"");
    QTest::addRow("two recordings")
        << with({ probe, QStringLiteral("all"), QStringLiteral("--record"), QStringLiteral("a.csv"),
               QStringLiteral("--record"), QStringLiteral("b.csv") })
        << 2 << QStringLiteral("blockhost: --record is given more than once");
}

void TestBlockhostRun::probeUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, complaint);

    const Run run = blockhost(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(complaint), qPrintable(run.err));
    // Refused before running: nothing printed, nothing written.
    QCOMPARE(run.out, QStringList());
}

void TestBlockhostRun::failedRecordingKeepsTheOldOne()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // A full disk, as a file size limit gives EFBIG: the old recording stays as it was.
    const QString full = temporary.filePath(QStringLiteral("full.csv"));
    {
        QFile old(full);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    // The 5000 records take far more than the limit of 8 KiB: even at ten bytes each they would
    // need 50,000. The write therefore fails part of the way through, and not at the start.
    const BlockhostRun limited = runBlockhost(
        sampleRun({ QStringLiteral("--ticks"), QStringLiteral("5000"), QStringLiteral("--probe"),
            QStringLiteral("all"), QStringLiteral("--record"), full }),
        QString(), {},
        [](QProcess &process) { QVERIFY(withFileSizeLimit(8 * 1024, [&] { process.start(); })); });
    QCOMPARE(limited.exitCode, 1);
    QVERIFY2(limited.err.contains(QStringLiteral("blockhost: %1: cannot be written: %2")
                                      .arg(full, QString::fromLocal8Bit(strerror(EFBIG)))),
        qPrintable(limited.err));
    QCOMPARE(readAll(full), QByteArray("old\r\n"));
    // The folder must hold the old recording and nothing else, so the part that was written before
    // the failure has been cleaned up.
    QCOMPARE(
        QDir(temporary.path()).entryList(QDir::Files), QStringList { QStringLiteral("full.csv") });

    // A folder in place of the file, as a regular file cannot fail to be replaced here.
    const QString recording = temporary.filePath(QStringLiteral("old.csv"));
    QVERIFY(QDir().mkpath(recording));
    const Run run = blockhost(sampleRun({ QStringLiteral("--probe"), QStringLiteral("all"),
        QStringLiteral("--record"), recording }));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(complaints(run),
        QStringList { QStringLiteral("blockhost: %1: cannot be written: not a regular file; only "
                                     "a regular file is replaced")
                          .arg(recording) });
    // The folder must still be there: blockhost may not remove it to make room for the recording.
    QVERIFY(QFileInfo(recording).isDir());
}

void TestBlockhostRun::insideComposites_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("insideLines");
    // Each of the two controllers holds one block with four ports, which makes 8 lines. There is
    // no further level in this diagram, so --depth 1 gives the same as no limit.
    QTest::addRow("every level") << QStringList() << 8;
    QTest::addRow("depth 1") << QStringList { QStringLiteral("--depth"), QStringLiteral("1") } << 8;
    QTest::addRow("depth 0") << QStringList { QStringLiteral("--depth"), QStringLiteral("0") } << 0;
}

// The two loops of the example each run a controller of one composite type: the ports
// inside follow the outer ones, under their path.
void TestBlockhostRun::insideComposites()
{
    QFETCH(QStringList, options);
    QFETCH(int, insideLines);
    const Run run
        = blockhost(QStringList { QStringLiteral("run"), QStringLiteral(PID_LOOPS_DIAGRAM),
                        QStringLiteral("--plugins"), QStringLiteral(LIBRARY_PLUGIN_DIR),
                        QStringLiteral("--ticks"), QStringLiteral("40") }
            + options);
    QCOMPARE(complaints(run), QStringList());
    QCOMPARE(run.exitCode, 0);
    // The 16 ports of the outer blocks are printed at any depth and come first, so the index 15
    // below is the last of them and 16 the first one inside.
    QCOMPARE(run.out.size(), 16 + insideLines);
    QCOMPARE(run.out.at(15), QStringLiteral("plant2.out.out = -0.09221801183435928"));
    // A slash appears only in the path of a block inside a composite, so counting the lines that
    // have one counts the inner ports.
    QCOMPARE(run.out.filter(QStringLiteral("/")).size(), insideLines);
    if (insideLines > 0) {
        // The ports of ctl1/pid1 are at 16 to 19 and those of ctl2/pid1 at 20 to 23. Both
        // controllers are of one composite type, so their different outputs show that each has a
        // state of its own.
        QCOMPARE(run.out.at(16), QStringLiteral("ctl1/pid1.in.sp = 1.5"));
        QCOMPARE(run.out.at(19), QStringLiteral("ctl1/pid1.out.out = 1"));
        QCOMPARE(run.out.at(23), QStringLiteral("ctl2/pid1.out.out = -0.4440210282685212"));
    }
    // A negative depth is wrong usage. No plug-in folder is given, as the option is refused before
    // one would be needed.
    const Run refused = blockhost(QStringList { QStringLiteral("run"),
        QStringLiteral(PID_LOOPS_DIAGRAM), QStringLiteral("--depth"), QStringLiteral("-1") });
    QCOMPARE(refused.exitCode, 2);
}

void TestBlockhostRun::depthOfNesting_data()
{
    QTest::addColumn<QString>("depth");
    QTest::addColumn<int>("insideLines");
    QTest::addColumn<QString>("deepest");
    // Four lags of four blocks each, two in each of two pairs.
    QTest::addRow("every level") << QString() << 52
                                 << QStringLiteral("smooth1/back/second/held.out.out = ");
    QTest::addRow("depth 3") << QStringLiteral("3") << 52
                             << QStringLiteral("smooth1/back/second/held.out.out = ");
    QTest::addRow("depth 2") << QStringLiteral("2") << 12
                             << QStringLiteral("smooth1/back/second.out.y = ");
    QTest::addRow("depth 1") << QStringLiteral("1") << 4 << QStringLiteral("smooth1/back.out.y = ");
}

// The example nests a lag three deep: each level of --depth prints one more.
void TestBlockhostRun::depthOfNesting()
{
    QFETCH(QString, depth);
    QFETCH(int, insideLines);
    QFETCH(QString, deepest);
    QStringList arguments { QStringLiteral("run"), QStringLiteral(SMOOTHING_DIAGRAM),
        QStringLiteral("--plugins"), QStringLiteral(LIBRARY_PLUGIN_DIR), QStringLiteral("--ticks"),
        QStringLiteral("30") };
    // An empty depth leaves the option out, which tests the default of printing every level.
    if (!depth.isEmpty())
        arguments << QStringLiteral("--depth") << depth;
    const Run run = blockhost(arguments);
    QCOMPARE(complaints(run), QStringList());
    QCOMPARE(run.exitCode, 0);
    // Three lines belong to the outer diagram, whatever the depth.
    QCOMPARE(run.out.size(), 3 + insideLines);
    // The deeper levels are printed after the ones around them, so the last line tells how far
    // down the listing went.
    QVERIFY2(run.out.last().startsWith(deepest), qPrintable(run.out.last()));
    // The outer output is the deepest lag's, passed up through every level.
    QCOMPARE(run.out.at(2), QStringLiteral("smooth1.out.y = 0.9974619129898431"));
    // This port lies three levels down and is printed only when all of them are. Its value must be
    // the outer one to the last digit, as it is passed up and not computed again.
    if (insideLines == 52)
        QVERIFY(run.out.contains(
            QStringLiteral("smooth1/back/second/sum.out.OUT = 0.9974619129898431")));
}

void TestBlockhostRun::probesInsideComposites_data()
{
    QTest::addColumn<QString>("diagram");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("paths");

    const QString probe = QStringLiteral("--probe");
    const QString depth = QStringLiteral("--depth");
    const QString pidLoops = QStringLiteral(PID_LOOPS_DIAGRAM);
    const QString smoothing = QStringLiteral(SMOOTHING_DIAGRAM);
    QTest::addRow("ports inside") << pidLoops
                                  << QStringList { probe, QStringLiteral("ctl1/pid1.out.out"),
                                         probe, QStringLiteral("ctl2/pid1.in.pv") }
                                  << QStringList { QStringLiteral("ctl1/pid1.out.out"),
                                         QStringLiteral("ctl2/pid1.in.pv") };
    // Without paths, every out-port that run prints, in its order.
    QTest::addRow("all") << pidLoops << QStringList { probe, QStringLiteral("all") }
                         << QStringList();
    // With --depth 0 the probes of "all" stop at the outer ports, just as the printed listing
    // does, so the two must still agree.
    QTest::addRow("all to depth 0")
        << pidLoops << QStringList { probe, QStringLiteral("all"), depth, QStringLiteral("0") }
        << QStringList();
    QTest::addRow("all three deep")
        << smoothing << QStringList { probe, QStringLiteral("all") } << QStringList();
    QTest::addRow("all to depth 2")
        << smoothing << QStringList { probe, QStringLiteral("all"), depth, QStringLiteral("2") }
        << QStringList();
    QTest::addRow("a port three deep")
        << smoothing << QStringList { probe, QStringLiteral("smooth1/back/second/held.out.out") }
        << QStringList { QStringLiteral("smooth1/back/second/held.out.out") };
}

// A probe inside composites records, at every tick, what run prints for its port at the
// end; --probe all takes the out-ports that run prints, to the same --depth.
void TestBlockhostRun::probesInsideComposites()
{
    QFETCH(QString, diagram);
    QFETCH(QStringList, options);
    QFETCH(QStringList, paths);

    const QString recording = m_folder.filePath(QStringLiteral("inside.csv"));
    const Run run
        = blockhost(QStringList { QStringLiteral("run"), diagram, QStringLiteral("--plugins"),
                        QStringLiteral(LIBRARY_PLUGIN_DIR), QStringLiteral("--ticks"),
                        QStringLiteral("30"), QStringLiteral("--record"), recording }
            + options);
    QCOMPARE(complaints(run), QStringList());
    QCOMPARE(run.exitCode, 0);
    // Maps each printed path to its value as text. The list beside it keeps the out-ports in the
    // order of printing, which the hash does not.
    QHash<QString, QString> printed;
    QStringList outPorts;
    for (const QString &line : run.out) {
        const QString path = line.section(QStringLiteral(" = "), 0, 0);
        printed.insert(path, line.section(QStringLiteral(" = "), 1));
        if (path.contains(QLatin1String(".out.")))
            outPorts.append(path);
    }
    // A row without paths stands for --probe all, so the columns are expected to be the printed
    // out-ports in the same order.
    if (paths.isEmpty())
        paths = outPorts;
    QVERIFY(!paths.isEmpty());

    const QList<QByteArray> records = readAll(recording).split('\n');
    // A header, 30 ticks and the empty piece after the last line feed, so the record at index 30
    // is that of the last tick.
    QCOMPARE(records.size(), 32);
    QCOMPARE(QString::fromUtf8(records.first().chopped(1)),
        (QStringList { QStringLiteral("time") } + paths).join(QLatin1Char(',')));
    // Splitting at each comma is enough here, because the recorded values are numbers and hold no
    // quoted commas. The \r is cut off first, or it would stay on the last field.
    const QList<QByteArray> last = records.at(30).chopped(1).split(',');
    QCOMPARE(last.size(), paths.size() + 1);
    for (int i = 0; i < paths.size(); ++i) {
        // Checked before the comparison, since value() gives an empty text for an unknown path,
        // which would turn into 0 and could match a recorded 0.
        QVERIFY2(printed.contains(paths.at(i)), qPrintable(paths.at(i)));
        // The time takes the first field, so the value of path i is at i + 1. They are compared as
        // numbers, so the recording and the listing need not write a number in the same way.
        QCOMPARE(last.at(i + 1).toDouble(), printed.value(paths.at(i)).toDouble());
    }
}

QTEST_MAIN(TestBlockhostRun)
#include "tst_blockhostrun.moc"
