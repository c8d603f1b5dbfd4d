// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockhostprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Turns the full path of a plug-in library into the folder to hand to --plugins: "/x/twin.so"
// gives "/x". Only the text of the path is worked on, so the library need not exist for this step.
QString folderOf(const char *file)
{
    return QFileInfo(QString::fromUtf8(file)).absolutePath();
}

// Builds the full path that the tests expect in the last column of a listing, so a test names just
// the file, such as "gain.so".
QString examplePlugin(const char *name)
{
    return QDir(QStringLiteral(EXAMPLE_PLUGIN_DIR)).absoluteFilePath(QLatin1String(name));
}

} // namespace

// Runs the blockhost program as a separate process for each case and checks its exit code,
// standard output and standard error. runBlockhost() carries each run. Qt Test calls a slot ending
// in _data first and then runs its partner once for each row added there, so the column names and
// types in such a pair must agree. Library paths and folders come in as macros that the build has
// to define as string literals.
class TestBlockhostTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTypes();
    void searchOrder_data();
    void searchOrder();
    void reportsSkippedFiles();
    void commandLine_data();
    void commandLine();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void pluginThatThrows();
    void compositeTypes();
};

void TestBlockhostTypes::listsTypes()
{
    const BlockhostRun run = runBlockhost({ QStringLiteral("types"), QStringLiteral("--plugins"),
        QStringLiteral(EXAMPLE_PLUGIN_DIR) });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // The whole output is compared, so the order of the lines counts as well as their three
    // tab-separated columns. All paths go into one arg() call, which replaces the markers in a
    // single pass; a "%1" inside a path is then left alone.
    QCOMPARE(run.out,
        QStringLiteral("Constant\tSources\t%1\nDisplay\tSinks\t%2\nGain\tMath\t%3\n")
            .arg(examplePlugin("constant.so"), examplePlugin("display.so"),
                examplePlugin("gain.so")));
}

// Two libraries offer the same type, and each row gives their folders in another way. B must win
// the first and last rows and A the middle one, so a fixed preference for either library would
// fail.
void TestBlockhostTypes::searchOrder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("pluginPath");
    QTest::addColumn<QString>("winner");
    QTest::addColumn<QString>("loser");

    // The full library paths are kept for the expected messages, while the search itself is given
    // their folders through folderOf().
    const QString a = QStringLiteral(PLUGIN_TWIN_A);
    const QString b = QStringLiteral(PLUGIN_TWIN_B);
    QTest::addRow("options in order")
        << QStringList { folderOf(PLUGIN_TWIN_B), folderOf(PLUGIN_TWIN_A) } << QString() << b << a;
    // A is named by option and B by the environment. The option wins although nothing else sets
    // the two apart.
    QTest::addRow("option before environment")
        << QStringList { folderOf(PLUGIN_TWIN_A) } << folderOf(PLUGIN_TWIN_B) << a << b;
    // With no options at all, the order within the colon-separated list decides, so B, named
    // first, wins.
    QTest::addRow("environment in order")
        << QStringList()
        << QStringLiteral("%1:%2").arg(folderOf(PLUGIN_TWIN_B), folderOf(PLUGIN_TWIN_A)) << b << a;
}

void TestBlockhostTypes::searchOrder()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, pluginPath);
    QFETCH(QString, winner);
    QFETCH(QString, loser);
    QStringList arguments { QStringLiteral("types") };
    // The option is repeated once per folder, which keeps the order of the row. An empty list adds
    // nothing and leaves the search to pluginPath.
    for (const QString &folder : folders)
        arguments << QStringLiteral("--plugins") << folder;

    const BlockhostRun run = runBlockhost(arguments, pluginPath);
    QCOMPARE(run.exitCode, 0);
    // Takes everything from the third column to the end of the output, not just one field. If the
    // loser were listed too, its line would be part of this text and the comparison would fail.
    QCOMPARE(run.out.section(QLatin1Char('\t'), 2).trimmed(), winner);
    QCOMPARE(run.out.section(QLatin1Char('\t'), 0, 0), QStringLiteral("Twin"));
    QCOMPARE(run.err,
        QStringLiteral("blockhost: skipped %1: type \"Twin\" is already offered by %2\n")
            .arg(loser, winner));
}

// Gives three folders that each fail for another reason: a library with the wrong root object, a
// text file named like a library, and a folder that does not exist. None of them makes the run
// fail; each adds one line to standard error.
void TestBlockhostTypes::reportsSkippedFiles()
{
    // The folder is deleted with its contents when this object goes out of scope, so it has to
    // live until the run is over.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile text(folder.filePath(QStringLiteral("notes.so")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("no plug-in\n");
    // Closing flushes the buffered text to disk. Without it the other process could find an empty
    // file.
    text.close();
    // Only the path is made here; the folder is never created.
    const QString missing = folder.filePath(QStringLiteral("missing"));

    // Relative folders are reported by full path too.
    const QString relative = QDir::current().relativeFilePath(folderOf(PLUGIN_NOTABLOCK));
    // The relative path was worked out from this process's current directory, so blockhost has to
    // run in the same one to find the folder.
    const BlockhostRun run
        = runBlockhost({ QStringLiteral("types"), QStringLiteral("--plugins"), relative,
            QStringLiteral("--plugins"), folder.path(), QStringLiteral("--plugins"), missing });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());
    // The text ends in a newline, which would give an empty last part; skipping it leaves one
    // entry per message.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count is checked before the entries are read, as at() must not be given an index past
    // the end.
    QCOMPARE(lines.size(), 3);
    // The missing folder is named last on the command line but reported first, ahead of the
    // messages about files.
    QCOMPARE(lines.at(0), QStringLiteral("blockhost: no folder %1").arg(missing));
    QCOMPARE(lines.at(1),
        QStringLiteral("blockhost: skipped %1: its root object is a CNotABlock, not a CBlock")
            .arg(QStringLiteral(PLUGIN_NOTABLOCK)));
    // Only the start is compared, up to the opening bracket, so the detail that follows may vary.
    // The full line is printed on failure.
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("blockhost: skipped %1: not a Qt plug-in (")
                                        .arg(QFileInfo(text).absoluteFilePath())),
        qPrintable(lines.at(2)));
}

// An empty out or err column means that the stream must stay empty, not that it goes unchecked.
// Help that was asked for goes to standard output with exit code 0; a wrong command line goes to
// standard error with exit code 2.
void TestBlockhostTypes::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::addRow("help") << QStringList { "--help" } << 0 << "Usage: blockhost COMMAND"
                          << QString();
    QTest::addRow("no command") << QStringList() << 2 << QString()
                                << "blockhost: no command given\nUsage: blockhost COMMAND";
    QTest::addRow("unknown command") << QStringList { "draw" } << 2 << QString()
                                     << "blockhost: unknown command \"draw\"\nUsage:";
    QTest::addRow("types help") << QStringList { "types", "--help" } << 0 << "--plugins <DIR>"
                                << QString();
    // Named as a reader types it, not by the path the program was started from.
    QTest::addRow("types usage") << QStringList { "types", "--help" } << 0
                                 << "Usage: blockhost types [options]\n"
                                 << QString();
    QTest::addRow("help types") << QStringList { "help", "types" } << 0
                                << "Usage: blockhost types [options]\n"
                                << QString();
    QTest::addRow("help run") << QStringList { "help", "run" } << 0
                              << "Usage: blockhost run [options] FILE\n"
                              << QString();
    QTest::addRow("help of no command") << QStringList { "help", "draw" } << 2 << QString()
                                        << "blockhost: unknown command \"draw\"\nUsage:";
    QTest::addRow("help of two commands") << QStringList { "help", "run", "types" } << 2
                                          << QString() << "blockhost: help takes one command\n";
    // The version macro is joined to its neighbours at compile time, so it has to be a string
    // literal. The text stops after "on Qt " and leaves the Qt version open.
    QTest::addRow("version") << QStringList { "--version" } << 0
                             << "blockhost (blockmodel) " BLOCKMODEL_VERSION ", on Qt "
                             << QString();
    // "--plugin" is one letter short of the real option, so this row also shows that shortened
    // names are refused.
    QTest::addRow("unknown option") << QStringList { "types", "--plugin", "x" } << 2 << QString()
                                    << "blockhost: Unknown option 'plugin'.";
    QTest::addRow("option without folder") << QStringList { "types", "--plugins" } << 2 << QString()
                                           << "blockhost: Missing value after '--plugins'.";
    QTest::addRow("bare argument") << QStringList { "types", "folder" } << 2 << QString()
                                   << "blockhost: types takes no argument \"folder\"";
}

void TestBlockhostTypes::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const BlockhostRun run = runBlockhost(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Output need only contain the expected text, whereas errors below must begin with it, so no
    // other message may come before them.
    if (out.isEmpty())
        QCOMPARE(run.out, QString());
    else
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
    if (err.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith(err), qPrintable(run.err));
}

// Each row is a command line that prints to standard output when it works, so each has something
// to lose when writing fails.
void TestBlockhostTypes::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("arguments");

    const QString plugins = QStringLiteral(EXAMPLE_PLUGIN_DIR);
    QTest::addRow("types") << QStringList { "types", "--plugins", plugins };
    QTest::addRow("types help") << QStringList { "types", "--help" };
    QTest::addRow("help") << QStringList { "--help" };
    QTest::addRow("run") << QStringList { "run", QStringLiteral(SAMPLE_DIAGRAM), "--plugins",
        plugins };
    QTest::addRow("run help") << QStringList { "run", "--help" };
}

void TestBlockhostTypes::outputThatCannotBeWritten()
{
    QFETCH(QStringList, arguments);

    // On Linux, /dev/full accepts being opened but fails writes with ENOSPC, as a full disk would.
    // The redirection goes through the callback because QProcess takes it into account only if it
    // is set before the start.
    const BlockhostRun run = runBlockhost(arguments, QString(),
        [](QProcess &process) { process.setStandardOutputFile(QStringLiteral("/dev/full")); });
    QCOMPARE(run.exitCode, 1);
    // The reason is taken from strerror() instead of being spelled out, since its wording depends
    // on the C library and the locale.
    QCOMPARE(run.err,
        QStringLiteral("blockhost: cannot write to standard output: %1\n")
            .arg(QString::fromLocal8Bit(strerror(ENOSPC))));
}

void TestBlockhostTypes::pluginThatThrows()
{
    // Its root block's constructor throws: the file is passed over, and the folders after
    // it are searched all the same.
    const BlockhostRun run = runBlockhost(
        { QStringLiteral("types"), QStringLiteral("--plugins"), QStringLiteral(THROWING_PLUGIN_DIR),
            QStringLiteral("--plugins"), QStringLiteral(EXAMPLE_PLUGIN_DIR) });
    QCOMPARE(run.exitCode, 0);
    // Three lines are the three example types, so the throwing plug-in has added none.
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 3);
    QVERIFY(run.out.startsWith(QStringLiteral("Constant\tSources\t")));
    QVERIFY2(run.err.contains(QStringLiteral("thrown by the constructor")), qPrintable(run.err));
}

// The generated main() creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestBlockhostTypes)

// A diagram file that defines a composite type is listed among the plug-ins' types, its
// file the diagram file; one that contains itself is reported.
void TestBlockhostTypes::compositeTypes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Reports a short write as well as a failed open. The file is closed when the lambda returns,
    // so its contents are on disk before blockhost starts.
    auto write = [&folder](const char *name, const QByteArray &data) {
        QFile file(folder.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    // The composite holds a Gain block, a type that comes from the example plug-ins, so their
    // folder is searched in the same run.
    QVERIFY(write("scaler.json",
        "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"composite\": { \"type\": "
        "\"Scaler\", \"category\": \"Control\" }, \"blocks\": [ { \"type\": \"Gain\", "
        "\"uuid\": \"{00000000-0000-4000-8000-000000000001}\" } ] }"));
    // The only block inside Loop is a Loop again, the shortest possible cycle.
    QVERIFY(write("loop.json",
        "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"composite\": { \"type\": "
        "\"Loop\" }, \"blocks\": [ { \"type\": \"Loop\", "
        "\"uuid\": \"{00000000-0000-4000-8000-000000000001}\" } ] }"));
    // Valid JSON that is no diagram. Both streams are compared in full below, so it must yield
    // neither a type nor a message.
    QVERIFY(write("notes.json", "{ \"just\": \"notes\" }"));
    const BlockhostRun run = runBlockhost({ QStringLiteral("types"), QStringLiteral("--plugins"),
        QStringLiteral(EXAMPLE_PLUGIN_DIR), QStringLiteral("--plugins"), folder.path() });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
        QStringLiteral("Constant\tSources\t%1\nDisplay\tSinks\t%2\nGain\tMath\t%3\n"
                       "Scaler\tControl\t%4\n")
            .arg(examplePlugin("constant.so"), examplePlugin("display.so"),
                examplePlugin("gain.so"), folder.filePath(QStringLiteral("scaler.json"))));
    QCOMPARE(run.err,
        QStringLiteral(
            "blockhost: skipped %1: types.Loop: the type contains itself: Loop -> Loop\n")
            .arg(folder.filePath(QStringLiteral("loop.json"))));
}

#include "tst_blockhosttypes.moc"
