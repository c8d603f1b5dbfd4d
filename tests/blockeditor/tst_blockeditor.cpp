// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The blockeditor program: its command line, the screenshot it writes offscreen and under
// a real X server, and keys typed into its real window by xdotool.
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CPlotPainter.h>

#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Not QSKIP: its one-argument form leaves the macro's variadic part empty, which clang
// rejects under -Wpedantic.
#define SKIP(message)                                                                              \
    do {                                                                                           \
        QTest::qSkip(message, __FILE__, __LINE__);                                                 \
        return;                                                                                    \
    } while (false)

namespace {

// Set at compile time by the build. initTestCase checks that it exists before a case starts it;
// callers turn it into a QString with fromLocal8Bit.
const char *editor = BLOCKEDITOR_EXECUTABLE;

// A file that cannot be opened reads as empty, the same as an empty one, so a caller that must
// tell them apart has to check something else in the result.
QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An exitCode of -1 stands for a run that gave no status of its own: timed out, never started or
// crashed. It therefore fails a comparison with 0, 1 or 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends or timeout milliseconds pass. The arguments go over as a list with
// no shell between, so paths with spaces need no quoting.
Run run(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, int timeout = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // False as well for a program that could not be started, so such a run also keeps exit code
    // -1.
    if (!process.waitForFinished(timeout)) {
        // The second wait lets the killed process be reaped before its last error output is read
        // and before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        result.err = "timed out: " + process.readAllStandardError();
        return result;
    }
    // exitCode() means something only after a normal exit; a crash becomes -1, so it cannot pass
    // for one of the statuses the tests expect.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Builds on the environment of the test itself, so PATH and the like stay. Only the path of home
// is stored: the directory must outlive the programs started with the result.
QProcessEnvironment environment(const QString &platform, const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Recent files go to a folder of the test's own, not to the person's settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // Qt wants this directory to belong to the user with access for nobody else, which is how
    // QTemporaryDir creates its own.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // Under a real X server, D-Bus and the GL driver that the xcb platform loads keep
    // memory to the end; in a sanitizer build that is not the editor's leak. The
    // offscreen runs of the same program still look for leaks.
    if (platform == QLatin1String("xcb")) {
        // The variable is a colon-separated list, so the option is appended to what the caller
        // set: "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0".
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
            asan.isEmpty() ? QStringLiteral("detect_leaks=0")
                           : asan + QStringLiteral(":detect_leaks=0"));
    }
    return env;
}

// A picture of the window with the canvas drawn: many colours, not a blank frame.
void verifyScreenshot(const QString &fileName)
{
    // A missing or undecodable file gives a null image. A QVERIFY that fails in this helper
    // returns from the helper alone; the calling test is marked failed but goes on.
    const QImage image(fileName);
    QVERIFY2(!image.isNull(), qPrintable(fileName));
    QVERIFY(image.width() >= 800 && image.height() >= 500);
    QSet<QRgb> colours;
    // Every third pixel of every third row is enough to count colours and costs a ninth of the
    // work: a 1600x1000 picture gives 534 * 334 = 178356 samples.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
    // The link blue of the painter is on the canvas.
    QVERIFY(colours.contains(qRgb(0x3A, 0x6E, 0xA5)));
}

// The sample as this host writes it, in dir.
QString canonicalSample(const QTemporaryDir &dir)
{
    // Loading the sample and saving it again gives a file in the saver's own formatting, which the
    // byte comparison after an undo relies on. An empty name means that loading or saving failed.
    CBlockRegistry registry;
    // Filled before the load below, which is given the registry along with the diagram.
    registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::load(QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM), diagram, registry, &error))
        return QString();
    const QString fileName = dir.filePath(QStringLiteral("sample.json"));
    return CDiagramFile::save(diagram, fileName, &error) ? fileName : QString();
}

// An X server of its own with a window manager on it, for as long as it lives.
class CXSession {
public:
    CXSession() = default;
    CXSession(const CXSession &) = delete;
    CXSession &operator=(const CXSession &) = delete;
    ~CXSession()
    {
        // The window manager is a client of the server, so it goes first; the other way round it
        // would lose its display while running. A process that was never started is passed over.
        for (QProcess *process : { &m_windowManager, &m_server }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                // Ten seconds to end by itself, then it is killed and waited for, so that no
                // QProcess is destroyed with its program still running.
                if (!process->waitForFinished(10000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    }

    // Starts Xvfb with one screen of size and openbox on it; the error on failure.
    QString start(const QSize &size, const QTemporaryDir &home)
    {
        // With -displayfd 1 the server picks a free display itself and writes the number to its
        // standard output, so sessions running side by side do not collide. A size of 1366x768
        // gives the screen "1366x768x24".
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()) });
        // Xvfb writes its display's number once it takes connections.
        QByteArray number;
        // The number may arrive in pieces, so output is gathered until a newline completes it. A
        // server that exits ends the wait early; the second check for the newline then tells that
        // exit from success.
        if (!QTest::qWaitFor(
                [&] {
                    number += m_server.readAllStandardOutput();
                    return number.contains('\n') || m_server.state() == QProcess::NotRunning;
                },
                60000)
            || !number.contains('\n'))
            return QStringLiteral("Xvfb did not start: ")
                + QString::fromLocal8Bit(m_server.readAllStandardError());
        // "99\n" becomes ":99", the form that DISPLAY takes.
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        // The leading :: is needed: inside the class, the plain name would find the member
        // function that takes no arguments.
        m_environment = ::environment(QStringLiteral("xcb"), home);
        m_environment.insert(QStringLiteral("DISPLAY"), m_display);
        // The display's number keeps the marker files of different displays in one home apart, and
        // removing a leftover keeps it from passing for a window manager that is ready.
        const QString ready = home.filePath(QStringLiteral("openbox-ready-") + number.trimmed());
        QFile::remove(ready);
        m_windowManager.setProcessEnvironment(m_environment);
        // openbox runs the --startup command once it is up, so the file that touch creates marks
        // the moment from which windows are managed.
        m_windowManager.start(QStringLiteral("openbox"),
            { QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                QStringLiteral("touch ") + ready });
        if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, 60000))
            return QStringLiteral("openbox did not start: ")
                + QString::fromLocal8Bit(m_windowManager.readAllStandardError());
        // Empty means success; callers test the result with isEmpty().
        return QString();
    }

    // Names the session's display only after start() has got as far as the server's number; before
    // that it is a default-constructed environment.
    QProcessEnvironment environment() const { return m_environment; }

    // Allows twice the usual time, because a search with --sync blocks until a matching window
    // shows up.
    Run xdotool(const QStringList &arguments) const
    {
        return run(QStringLiteral("xdotool"), arguments, m_environment, 120000);
    }

    // The whole screen, as a person sees it.
    QImage screenshot(const QString &fileName) const
    {
        // import comes with ImageMagick. A failed grab gives a null image, in which canvasExtent
        // finds nothing, so a polling caller just tries again.
        const Run shot = run(QStringLiteral("import"),
            { QStringLiteral("-window"), QStringLiteral("root"), fileName }, m_environment);
        return shot.exitCode == 0 ? QImage(fileName) : QImage();
    }

private:
    // Declared here but ended by the destructor in the opposite order to their start.
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    // Set by start() and shared by the tools run here and by the editor that a test starts, so
    // that they meet on the same display.
    QProcessEnvironment m_environment;
};

// The part of a screenshot that the canvas' background covers, and the part of that
// drawn on: the diagram as the canvas shows it.
struct CanvasExtent {
    // Both rectangles are in the screenshot's pixels and stay empty when nothing matches.
    // linkPixels counts the pixels inside the canvas that have exactly the link colour.
    QRect canvas;
    QRect diagram;
    int linkPixels = 0;
};

// Works in two passes: the first finds the canvas as the bounding rectangle of its background
// colour, the second looks inside it for what differs from that colour. The diagram's extent needs
// the finished canvas, so the passes cannot be merged.
CanvasExtent canvasExtent(const QImage &shot)
{
    const QRgb background = qRgb(0xF7, 0xF7, 0xF4);
    const QRgb link = qRgb(0x3A, 0x6E, 0xA5);
    CanvasExtent extent;
    // Format_RGB32 stores one QRgb per pixel with full alpha, so a scan line can be read as an
    // array and compared directly with qRgb() values.
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Uniting with an empty rectangle gives the other one, so the first match starts the
            // extent. Background pixels at (10,20) and (50,80) give a canvas of 41x61 at 10,20,
            // whatever is drawn between them.
            if (line[x] == background)
                extent.canvas |= QRect(x, y, 1, 1);
        }
    }
    // The canvas' frame and scroll bars lie on its edge.
    const QRect inside = extent.canvas.adjusted(2, 2, -2, -2);
    // With no background found, the default rectangle from 0 to -1 shrinks to one from 2 to -3,
    // and neither loop runs.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (line[x] != background)
                extent.diagram |= QRect(x, y, 1, 1);
            // An exact match: pixels blended with the background by antialiasing are not counted,
            // though they do widen the diagram's rectangle.
            extent.linkPixels += line[x] == link ? 1 : 0;
        }
    }
    return extent;
}

// Text for failure messages and the log, such as "canvas 1000x600 at 200,80, diagram 800x400 at
// 300,180".
QString describe(const CanvasExtent &extent)
{
    return QStringLiteral("canvas %1x%2 at %3,%4, diagram %5x%6 at %7,%8")
        .arg(extent.canvas.width())
        .arg(extent.canvas.height())
        .arg(extent.canvas.x())
        .arg(extent.canvas.y())
        .arg(extent.diagram.width())
        .arg(extent.diagram.height())
        .arg(extent.diagram.x())
        .arg(extent.diagram.y());
}

} // namespace

// The cases start the built editor as a process of its own and judge it by exit status, output and
// the files it leaves. Those that need an X server run only when BLOCKEDITOR_X11 is set, and are
// skipped when a tool they use is not installed.
class tst_BlockEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void screenshotOffscreen();
    // Qt Test calls a slot ending in _data first; the slot of the same name without the ending
    // then runs once for each row added.
    void refusedFile_data();
    void refusedFile();
    void replayFromTheCommandLine();
    void usageErrors_data();
    void usageErrors();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
    void screenshotUnderX();
    void xdotoolTypesIntoTheRealWindow();
    void firstViewUnderAWindowManager_data();
    void firstViewUnderAWindowManager();
    void xdotoolKeepsAnOutsideChange();

private:
    // Shared by the cases, so settings written by one editor run are there for the next.
    // firstViewUnderAWindowManager needs a fresh start and makes a directory of its own.
    QTemporaryDir m_home;
    // Leading arguments for runs that load a diagram; filled once in initTestCase.
    QStringList m_plugins;
};

void tst_BlockEditor::initTestCase()
{
    // When initTestCase fails, Qt Test runs none of the cases, so a missing program is reported
    // once and not by each of them.
    QVERIFY(QFile::exists(QString::fromLocal8Bit(editor)));
    m_plugins = QStringList { QStringLiteral("--plugins"), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) };
}

void tst_BlockEditor::screenshotOffscreen()
{
    QTemporaryDir dir;
    const QString png = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-offscreen.png");
    // A picture left by an earlier run would otherwise satisfy the checks even if the editor wrote
    // none. The output directory is not temporary, so the new picture can be looked at afterwards.
    QFile::remove(png);
    const Run result = run(QString::fromLocal8Bit(editor),
        m_plugins
            + QStringList { QStringLiteral("--screenshot"), png,
                QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM) },
        environment(QStringLiteral("offscreen"), m_home));
    QVERIFY2(result.exitCode == 0, result.err.constData());
    verifyScreenshot(png);

    // After three ticks the values differ from the file's, and so does the picture.
    const QString ran = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-ticks.png");
    const Run ticked = run(QString::fromLocal8Bit(editor),
        m_plugins
            + QStringList { QStringLiteral("--ticks"), QStringLiteral("3"),
                QStringLiteral("--screenshot"), ran, QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM) },
        environment(QStringLiteral("offscreen"), m_home));
    QVERIFY2(ticked.exitCode == 0, ticked.err.constData());
    verifyScreenshot(ran);
    // Compares the pixels, not the files' bytes; pictures of different sizes count as different
    // too.
    QVERIFY(QImage(ran) != QImage(png));
}

void tst_BlockEditor::refusedFile_data()
{
    // Empty contents mean that no file is created at all, which makes the "missing" row.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("names"); // what the message must name
    QTest::addRow("missing") << QByteArray() << "missing.json";
    QTest::addRow("not JSON") << QByteArray("{ blocks") << "missing.json";
    // The header is otherwise well formed, so the version is what the message has to name rather
    // than the file.
    QTest::addRow("newer version")
        << QByteArray("{ \"format\": \"blockmodel-diagram\", \"version\": 2, \"blocks\": [] }")
        << "version 2";
}

// A file that cannot be loaded: one line on standard error, exit status 1, no picture.
void tst_BlockEditor::refusedFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, names);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("missing.json"));
    // The inner scope closes the file, which writes out its buffer before the editor is started.
    if (!contents.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    const Run result = run(QString::fromLocal8Bit(editor),
        m_plugins + QStringList { QStringLiteral("--screenshot"), png, fileName },
        environment(QStringLiteral("offscreen"), m_home));
    // Status 1 is for a file that is refused; usageErrors expects 2 for a wrong command line, and
    // a crash would show as -1.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith("blockeditor: "), result.err.constData());
    QVERIFY2(result.err.contains(names.toUtf8()), result.err.constData());
    // One message; a sanitizer may add lines of its own.
    int messages = 0;
    // The check above wants the message at the very start of the output; this count makes sure
    // that no second one follows.
    for (const QByteArray &line : result.err.split('\n'))
        messages += line.startsWith("blockeditor: ") ? 1 : 0;
    QCOMPARE(messages, 1);
    // The refusal has to come before anything is written to the path given with --screenshot.
    QVERIFY(!QFile::exists(png));
}

// --replay shows a recording with no diagram; one that is refused is named, with why.
void tst_BlockEditor::replayFromTheCommandLine()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    QByteArray recording = "time,wave.out.y,lamp.out.on\r\n";
    // 200 rows from 0 to 1.99 in steps of 0.01. The sine runs to 9.95 radians, about one and a
    // half periods, and lamp changes every 50 rows: false for 0 to 49, true for 50 to 99, then
    // both again.
    for (int i = 0; i < 200; ++i) {
        recording += QByteArray::number(i * 0.01) + ',' + QByteArray::number(std::sin(i * 0.05))
            + ',' + (i / 50 % 2 ? "true" : "false") + "\r\n";
    }
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(recording);
    // Closed by hand because the object lives to the end of the test, while the editor needs the
    // complete file now.
    file.close();
    const QString png = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-replay.png");
    QFile::remove(png);
    const Run shown = run(QString::fromLocal8Bit(editor),
        { QStringLiteral("--replay"), csv, QStringLiteral("--scope-screenshot"), png },
        environment(QStringLiteral("offscreen"), m_home));
    QVERIFY2(shown.exitCode == 0, shown.err.constData());
    const QImage picture(png);
    QVERIFY(!picture.isNull());
    int wave = 0;
    // The mask drops the alpha byte here and on each pixel, so that colours compare equal whatever
    // alpha the picture carries.
    const QRgb color = CPlotPainter::color(0).rgb() & 0xffffff;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            wave += (picture.pixel(x, y) & 0xffffff) == color;
    }
    // A few stray pixels of the colour, as in a legend, are not enough: the curve itself has to be
    // drawn.
    QVERIFY2(wave > 200, qPrintable(QString::number(wave)));

    const QString bad = dir.filePath(QStringLiteral("bad.csv"));
    QFile badFile(bad);
    QVERIFY(badFile.open(QIODevice::WriteOnly));
    // The quote before the 1 is never closed, so the message must name both the file and the
    // quote.
    badFile.write("time,wave.out.y\r\n0,\"1\r\n");
    badFile.close();
    const QString none = dir.filePath(QStringLiteral("none.png"));
    const Run refused = run(QString::fromLocal8Bit(editor),
        { QStringLiteral("--replay"), bad, QStringLiteral("--scope-screenshot"), none },
        environment(QStringLiteral("offscreen"), m_home));
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.startsWith("blockeditor: "), refused.err.constData());
    QVERIFY2(
        refused.err.contains("bad.csv") && refused.err.contains("quote"), refused.err.constData());
    QVERIFY(!QFile::exists(none));
}

void tst_BlockEditor::usageErrors_data()
{
    // These rows run without the plugin arguments, so the command line is exactly what each row
    // lists.
    QTest::addColumn<QStringList>("arguments");
    // The option takes x.png as its value, which leaves no diagram to draw.
    QTest::addRow("screenshot without a file") << QStringList { "--screenshot", "x.png" };
    QTest::addRow("two files") << QStringList { "a.json", "b.json" };
    // The diagram is given here, so the word in place of a number is the one thing wrong.
    QTest::addRow("ticks not a number")
        << QStringList { "--ticks", "many", QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM) };
    QTest::addRow("ticks without a file") << QStringList { "--ticks", "3" };
}

void tst_BlockEditor::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run result = run(QString::fromLocal8Bit(editor), arguments,
        environment(QStringLiteral("offscreen"), m_home));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.startsWith("blockeditor: "), result.err.constData());
}

void tst_BlockEditor::answersWithoutADisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("says");
    QTest::addRow("--help") << "--help" << QByteArray("Usage: ");
    // The two literals are joined by the compiler, so BLOCKEDITOR_VERSION must be defined as a
    // quoted string.
    QTest::addRow("--version") << "--version" << QByteArray("blockeditor " BLOCKEDITOR_VERSION);
}

// On a console with no display, as over ssh: the window system is never asked for.
void tst_BlockEditor::answersWithoutADisplay()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, says);
    // Asks for the xcb platform and then takes the displays away: an editor that set up its window
    // system before answering would fail to connect and not exit with 0.
    QProcessEnvironment env = environment(QStringLiteral("xcb"), m_home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Run result = run(QString::fromLocal8Bit(editor), { option }, env);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // The answer is expected on standard output, where a pipe or a pager gets it, not among the
    // errors.
    QVERIFY2(result.out.contains(says), result.out.constData());
}

void tst_BlockEditor::screenshotUnderX()
{
    if (qEnvironmentVariableIsEmpty("BLOCKEDITOR_X11"))
        SKIP("run by tst_blockeditor_x11");
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        SKIP("xvfb-run is not installed (Debian package xvfb); the X11 screenshot is not taken");
    const QString png = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-x11.png");
    QFile::remove(png);
    // -a takes a free display number and -s carries the server's own options; what follows is the
    // command to run. xvfb-run exits with that command's status, so the check below sees the
    // editor's.
    const Run result = run(xvfbRun,
        QStringList { QStringLiteral("-a"), QStringLiteral("-s"),
            QStringLiteral("-screen 0 1600x1000x24"), QString::fromLocal8Bit(editor) }
            + m_plugins
            + QStringList { QStringLiteral("--screenshot"), png,
                QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM) },
        environment(QStringLiteral("xcb"), m_home));
    QVERIFY2(result.exitCode == 0, result.err.constData());
    verifyScreenshot(png);
}

// Select All, Delete, Save, Undo, Save typed into the real window change the file as they
// would for a person: first to a diagram without blocks, then back to its bytes.
void tst_BlockEditor::xdotoolTypesIntoTheRealWindow()
{
    if (qEnvironmentVariableIsEmpty("BLOCKEDITOR_X11"))
        SKIP("run by tst_blockeditor_x11");
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfbRun.isEmpty() || xdotool.isEmpty())
        SKIP("xvfb-run or xdotool is not installed (Debian packages xvfb, xdotool); keys are not "
             "typed "
             "into a real window");
    QTemporaryDir dir;
    // The name it gives the file, sample.json, is also what the script searches window titles for.
    const QString fileName = canonicalSample(dir);
    QVERIFY(!fileName.isEmpty());
    // Read before the editor starts, since the script's saves overwrite this same file.
    const QByteArray original = readFile(fileName);
    const QString afterDelete = dir.filePath(QStringLiteral("after-delete.json"));
    const QString afterUndo = dir.filePath(QStringLiteral("after-undo.json"));
    const QString script = dir.filePath(QStringLiteral("type.sh"));
    {
        // The script takes its five values by position, in the order of the call below. It exits
        // with 3 when no window appears, 4 or 5 when the first or second save does not change the
        // file, and otherwise with the editor's own status from wait. The scope closes the file
        // before sh reads it.
        QFile file(script);
        // Each save is measured against a copy taken before its keys are typed:
        // "$afterUndo.before" for the first, the copy kept in afterDelete for the second. In the
        // raw literal below, a closing bracket followed directly by a double quote would end the
        // string.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each save is waited for by the file's change, as a person would watch it.
        file.write(R"(set -u
editor=$1; plugins=$2; diagram=$3; afterDelete=$4; afterUndo=$5
"$editor" --plugins "$plugins" "$diagram" &
pid=$!
window=$(timeout 120 xdotool search --sync --onlyvisible --name 'sample.json') || { echo "no window"; kill $pid; exit 3; }
window=$(echo "$window" | head -n 1)
xdotool windowfocus --sync "$window"
sleep 1
saved() {
    before=$1
    for i in $(seq 1200); do
        if ! cmp -s "$before" "$diagram"; then return 0; fi
        sleep 0.1
    done
    echo "the file did not change"; return 1
}
cp "$diagram" "$afterUndo.before"
xdotool key --delay 100 ctrl+a Delete ctrl+s
saved "$afterUndo.before" || { kill $pid; exit 4; }
sleep 0.3
cp "$diagram" "$afterDelete"
xdotool key --delay 100 ctrl+z ctrl+s
saved "$afterDelete" || { kill $pid; exit 5; }
sleep 0.3
cp "$diagram" "$afterUndo"
xdotool key ctrl+q
wait $pid
)");
    }
    const Run result = run(xvfbRun,
        QStringList { QStringLiteral("-a"), QStringLiteral("-s"),
            QStringLiteral("-screen 0 1600x1000x24"), QStringLiteral("sh"), script,
            QString::fromLocal8Bit(editor), QStringLiteral(BLOCKMODEL_PLUGIN_DIR), fileName,
            afterDelete, afterUndo },
        environment(QStringLiteral("xcb"), m_home), 120000);
    // The script reports its own failures with echo on standard output, so both streams go into
    // the message.
    QVERIFY2(result.exitCode == 0, (result.out + result.err).constData());

    // A missing or broken file parses to an empty object, whose blocks and links would look empty
    // as well; the check of the format is what rules that out.
    const QJsonObject deleted = QJsonDocument::fromJson(readFile(afterDelete)).object();
    QCOMPARE(
        deleted.value(QLatin1String("format")).toString(), QStringLiteral("blockmodel-diagram"));
    QVERIFY(deleted.value(QLatin1String("blocks")).toArray().isEmpty());
    QVERIFY(deleted.value(QLatin1String("links")).toArray().isEmpty());
    // Byte for byte, so the undo must bring back order and formatting too, not just the same
    // blocks.
    QCOMPARE(readFile(afterUndo), original);
    // Read after the editor has quit, so this also shows that quitting left the saved file as it
    // was.
    QCOMPARE(readFile(fileName), original);
}

void tst_BlockEditor::firstViewUnderAWindowManager_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addRow("1366x768") << QSize(1366, 768);
    QTest::addRow("1920x1080") << QSize(1920, 1080);
}

// As a person starts it: blockeditor FILE on a real X server with a window manager. The
// window fits the screen, the diagram fills the canvas, and four Zoom Outs draw it
// smaller by 1.25 to the fourth, blocks and links alike.
void tst_BlockEditor::firstViewUnderAWindowManager()
{
    QFETCH(QSize, screen);
    if (qEnvironmentVariableIsEmpty("BLOCKEDITOR_X11"))
        SKIP("run by tst_blockeditor_x11");
    for (const char *tool : { "Xvfb", "openbox", "xdotool", "import" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            SKIP("Xvfb, openbox, xdotool or import is not installed (Debian packages xvfb, "
                 "openbox, xdotool, imagemagick); the editor is not seen under a window manager");
    }
    // A first start: no window was left anywhere before.
    QTemporaryDir home;
    // The order of declaration matters: locals are destroyed in reverse, so the editor is stopped
    // first, then the session with its X server, and last the home directory they use.
    CXSession session;
    const QString started = session.start(screen, home);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QProcess program;
    program.setProcessEnvironment(session.environment());
    // Errors go straight to the test's own output, where they stand in the log even if the editor
    // is still running when a check fails.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromLocal8Bit(editor),
        m_plugins + QStringList { QStringLiteral(BLOCKMODEL_SAMPLE_DIAGRAM) });
    QVERIFY(program.waitForStarted());
    // A failing QVERIFY returns at once, so stopping the editor is left to a guard that runs on
    // each way out of the function.
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
            program.waitForFinished();
        }
    });
    const Run found = session.xdotool({ QStringLiteral("search"), QStringLiteral("--sync"),
        QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("sample.json") });
    QVERIFY2(found.exitCode == 0, found.err.constData());
    // The search prints one window id per line and may find several; the first is used throughout.
    const QString window = QString::fromLatin1(found.out.split('\n').value(0).trimmed());
    // Activation is a request to the window manager, hence the session with openbox; afterwards
    // the window has the focus for the keys typed below.
    QVERIFY(session.xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window })
                .exitCode
        == 0);

    // The whole window, frame included, on the screen.
    const Run geometry = session.xdotool(
        { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
    QVERIFY2(geometry.exitCode == 0, geometry.err.constData());
    // With --shell each line has the form NAME=value, such as "WIDTH=1000". Lines that do not
    // split into exactly two parts are ignored.
    QHash<QString, int> shape;
    for (const QByteArray &line : geometry.out.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            shape.insert(QString::fromLatin1(pair.at(0)), pair.at(1).toInt());
    }
    // A name that was not printed counts as 0. Without a width and a height the rectangle is null,
    // which contains() rejects, so a failed parse cannot pass.
    const QRect placed(shape.value(QStringLiteral("X")), shape.value(QStringLiteral("Y")),
        shape.value(QStringLiteral("WIDTH")), shape.value(QStringLiteral("HEIGHT")));
    QVERIFY2(QRect(QPoint(), screen).contains(placed),
        qPrintable(QStringLiteral("%1x%2 at %3,%4")
                       .arg(placed.width())
                       .arg(placed.height())
                       .arg(placed.x())
                       .arg(placed.y())));

    // Keeps the pictures of the two screen sizes apart in the output directory.
    const QString tag = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    const QString fitted
        = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-x11-%1-fitted.png").arg(tag);
    // Drawn once the links are on the canvas and two pictures in a row agree.
    CanvasExtent first;
    // Holds the extent from the poll before, while first ends up with the settled one that the
    // zoomed picture is later measured against.
    CanvasExtent previous;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // Takes at least two screenshots: the first is compared with an empty extent,
                     // which cannot equal one that has link pixels in it. A window still being
                     // laid out changes between two polls and keeps the wait going.
                     previous = first;
                     first = canvasExtent(session.screenshot(fitted));
                     return first.linkPixels > 0 && first.diagram == previous.diagram
                         && first.canvas == previous.canvas;
                 },
                 120000),
        qPrintable(describe(first)));
    qInfo("fitted: %s, %s", qPrintable(describe(first)), qPrintable(fitted));
    // Fitted: the diagram fills most of the canvas one way, and is whole.
    QVERIFY2(first.diagram.width() > first.canvas.width() * 0.6
            || first.diagram.height() > first.canvas.height() * 0.6,
        qPrintable(describe(first)));
    // Whole: clear of the canvas' edges, where a diagram cut off would meet them.
    QVERIFY2(
        first.canvas.adjusted(8, 8, -8, -8).contains(first.diagram), qPrintable(describe(first)));

    for (int i = 0; i < 4; ++i) {
        const Run typed = session.xdotool({ QStringLiteral("key"), QStringLiteral("--window"),
            window, QStringLiteral("ctrl+minus") });
        QVERIFY2(typed.exitCode == 0, typed.err.constData());
    }
    const QString zoomed
        = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/blockeditor-x11-%1-zoomed-out.png").arg(tag);
    // 1.25 to the fourth: the diagram is drawn 2.44 times smaller, links with the blocks.
    const qreal expected = 1 / std::pow(1.25, 4);
    CanvasExtent last;
    // Reads last by reference, so it judges the screenshot just taken. The tolerance of 0.08 tells
    // the steps apart: three Zoom Outs would give 0.512 and five 0.328, both outside 0.3296 to
    // 0.4896. The divisors are not zero, since the wait above required link pixels.
    auto shrunk = [&] {
        return qAbs(qreal(last.diagram.width()) / first.diagram.width() - expected) < 0.08
            && qAbs(qreal(last.diagram.height()) / first.diagram.height() - expected) < 0.08;
    };
    // The keys are handled some time after xdotool returns, so the picture is taken again until
    // both directions have the expected size.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     last = canvasExtent(session.screenshot(zoomed));
                     return shrunk();
                 },
                 120000),
        qPrintable(describe(first) + QStringLiteral(" then ") + describe(last)));
    qInfo("zoomed out: %s, %s", qPrintable(describe(last)), qPrintable(zoomed));
    // Size alone could come from the blocks; this shows that links are still drawn in their full
    // colour at the smaller scale.
    QVERIFY(last.linkPixels > 0);
}

// Another program replaces the open file, as editors save, by a rename; then keys typed
// into the real window edit and save: the file has both the other program's change and
// the edit.
void tst_BlockEditor::xdotoolKeepsAnOutsideChange()
{
    if (qEnvironmentVariableIsEmpty("BLOCKEDITOR_X11"))
        SKIP("run by tst_blockeditor_x11");
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfbRun.isEmpty() || xdotool.isEmpty())
        SKIP("xvfb-run or xdotool is not installed (Debian packages xvfb, xdotool); keys are not "
             "typed into a real window");
    QTemporaryDir dir;
    const QString fileName = canonicalSample(dir);
    QVERIFY(!fileName.isEmpty());
    // The other program's version: gain1 under another show name.
    const QString outside = dir.filePath(QStringLiteral("outside.json"));
    {
        CBlockRegistry registry;
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        CDiagram diagram;
        QString error;
        // Starts from the file the editor will open, so the two versions differ in the show name
        // and not in formatting.
        QVERIFY2(CDiagramFile::load(fileName, diagram, registry, &error), qPrintable(error));
        for (CBlock *block : diagram.blocks()) {
            // Without a block of this name the outside file would hold no change, and the search
            // for "Pump" at the end would fail.
            if (block->getInstanceName() == QLatin1String("gain1"))
                block->setCustomShowName(QStringLiteral("Pump"));
        }
        QVERIFY2(CDiagramFile::save(diagram, outside, &error), qPrintable(error));
    }
    const QString script = dir.filePath(QStringLiteral("type.sh"));
    {
        // Four values by position, as in the call below. The copy goes to a second name beside the
        // diagram and is moved over it, so the file is replaced in one step. After the keys, the
        // loop ends on a change or after 1200 tries; a save that never came is caught by the
        // comparison of positions, not by an exit code.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"(set -u
editor=$1; plugins=$2; diagram=$3; outside=$4
"$editor" --plugins "$plugins" "$diagram" &
pid=$!
window=$(timeout 120 xdotool search --sync --onlyvisible --name 'sample.json') || { echo "no window"; kill $pid; exit 3; }
window=$(echo "$window" | head -n 1)
xdotool windowfocus --sync "$window"
sleep 1
cp "$outside" "$diagram.new" && mv "$diagram.new" "$diagram"
# The editor reads the file again shortly after it changes.
sleep 2
cp "$diagram" "$diagram.before"
xdotool key --delay 100 ctrl+a shift+Right ctrl+s
for i in $(seq 1200); do
    if ! cmp -s "$diagram.before" "$diagram"; then break; fi
    sleep 0.1
done
sleep 0.3
xdotool key ctrl+q
wait $pid
)");
    }
    const Run result = run(xvfbRun,
        QStringList { QStringLiteral("-a"), QStringLiteral("-s"),
            QStringLiteral("-screen 0 1600x1000x24"), QStringLiteral("sh"), script,
            QString::fromLocal8Bit(editor), QStringLiteral(BLOCKMODEL_PLUGIN_DIR), fileName,
            outside },
        environment(QStringLiteral("xcb"), m_home), 120000);
    QVERIFY2(result.exitCode == 0, (result.out + result.err).constData());

    // Expected values come from the outside version, not from the sample the editor opened, so an
    // edit saved on top of the old contents would show.
    const QJsonArray before = QJsonDocument::fromJson(readFile(outside))
                                  .object()
                                  .value(QLatin1String("blocks"))
                                  .toArray();
    const QJsonArray saved = QJsonDocument::fromJson(readFile(fileName))
                                 .object()
                                 .value(QLatin1String("blocks"))
                                 .toArray();
    // Checked first because the loop pairs the blocks by index; it relies on the save keeping
    // their order.
    QCOMPARE(saved.size(), before.size());
    for (int i = 0; i < saved.size(); ++i) {
        const QJsonObject was = before.at(i).toObject();
        const QJsonObject now = saved.at(i).toObject();
        // Holds for each block, so a name from outside must survive, and one without a show name
        // must not gain any.
        QCOMPARE(now.value(QLatin1String("showName")), was.value(QLatin1String("showName")));
        // Shift+Right on the whole selection moves each block 10 to the right: an x of 120 is
        // saved as 130.
        QCOMPARE(now.value(QLatin1String("x")).toDouble(),
            was.value(QLatin1String("x")).toDouble() + 10);
    }
    // The loop compares the two files with each other; this ties them to the name that was really
    // set.
    QVERIFY(readFile(fileName).contains("\"Pump\""));
}

// The test process opens no window and handles pictures as QImage alone, so it needs no display;
// the editors it starts bring their own platform.
QTEST_GUILESS_MAIN(tst_BlockEditor)
#include "tst_blockeditor.moc"
