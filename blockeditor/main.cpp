// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMainWindow.h"

#include <CBlockRegistry.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDockWidget>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

// Starts the diagram editor, either as a window or as a one-shot picture writer. main() answers
// help and version without a display, then checks the option values, loads the plug-ins, builds
// the window and applies FILE, the probes, the ticks and the recording in that order. A screenshot
// option then writes its PNG and ends the program; otherwise the window is shown and the event
// loop runs. The value checks in main() end with 2, before a plug-in is loaded, and a failed
// picture ends with 1. fail() only prints: its caller decides whether to return.
void fail(const QString &message)
{
    std::fprintf(stderr, "blockeditor: %s\n", qPrintable(message));
}

// Both paths through main() call this once their application object exists and before the parser
// runs, since --version prints what is set here. The organization and application names also
// decide where a default QSettings, such as the watch dialog's, keeps its values.
void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("blockmodel"));
    QCoreApplication::setApplicationName(QStringLiteral("blockeditor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLOCKEDITOR_VERSION));
}

// One set of options serves both parsers in main(), and the later lookups use the same objects. An
// option added here takes effect only once describe() adds it to the parser.
struct Options {
    QCommandLineOption plugins { QStringLiteral("plugins"),
        QStringLiteral("Searches DIR for block plug-ins, before the standard folders."),
        QStringLiteral("DIR") };
    QCommandLineOption screenshot { QStringLiteral("screenshot"),
        QStringLiteral("Opens FILE, fits the view to it, writes the window to PNG and quits."),
        QStringLiteral("PNG") };
    QCommandLineOption ticks { QStringLiteral("ticks"),
        QStringLiteral("Runs N ticks once FILE is open, as Step does N times."),
        QStringLiteral("N") };
    QCommandLineOption probe { QStringLiteral("probe"),
        QStringLiteral("Shows PATH (INSTANCE.out.PORT) in the scope; may be given more than once."),
        QStringLiteral("PATH") };
    QCommandLineOption replay { QStringLiteral("replay"),
        QStringLiteral(
            "Shows the recording CSV, as blockhost run --record writes it, in the scope."),
        QStringLiteral("CSV") };
    QCommandLineOption scopeShot { QStringLiteral("scope-screenshot"),
        QStringLiteral("Writes the scope, 900 by 450 pixels, to PNG and quits."),
        QStringLiteral("PNG") };
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(
        QStringLiteral("Draws, edits and runs function-block diagrams of block plug-ins."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.plugins);
    parser.addOption(options.screenshot);
    parser.addOption(options.ticks);
    parser.addOption(options.probe);
    parser.addOption(options.replay);
    parser.addOption(options.scopeShot);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The diagram to open."));
}

// --help and --version are answered before a window system is asked for, so that they
// work on a console without a display.
bool answersAlone(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all"
            || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    const Options options;
    if (answersAlone(argc, argv)) {
        QCoreApplication console(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        describe(parser, options);
        // Prints the help or the version and exits.
        parser.process(console);
        return 0;
    }

    QApplication app(argc, argv);
    nameApplication();
    QApplication::setApplicationDisplayName(QStringLiteral("Block Editor"));

    QCommandLineParser parser;
    describe(parser, options);
    parser.process(app);
    const QCommandLineOption &plugins = options.plugins;
    const QCommandLineOption &screenshot = options.screenshot;
    const QCommandLineOption &ticks = options.ticks;

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        fail(QStringLiteral("one FILE at most, not %1").arg(files.size()));
        return 2;
    }
    // value(0) gives an empty string when there is no argument, so an empty fileName means no FILE
    // in the checks below.
    const QString fileName = files.value(0);
    const QString picture = parser.value(screenshot);
    const QString recording = parser.value(options.replay);
    // An option can be given with an empty value, as in --replay=, so being set is not enough.
    if (parser.isSet(options.replay) && recording.isEmpty()) {
        fail(QStringLiteral("--replay needs a CSV recording to show"));
        return 2;
    }
    if (parser.isSet(screenshot)
        && (picture.isEmpty() || (fileName.isEmpty() && recording.isEmpty()))) {
        fail(QStringLiteral("--screenshot needs a PNG and a FILE or a recording to draw"));
        return 2;
    }
    // Starts as true so that a command line without --ticks passes with a count of 0. With the
    // option, "abc" clears the flag and -1 fails the range check, while 0 is accepted even without
    // a FILE.
    bool ticksValid = true;
    const int tickCount = parser.isSet(ticks) ? parser.value(ticks).toInt(&ticksValid) : 0;
    if (!ticksValid || tickCount < 0 || (tickCount > 0 && fileName.isEmpty())) {
        fail(QStringLiteral("--ticks needs a count of 0 or more and a FILE to run"));
        return 2;
    }

    // Declared before the window that is built on it, so that it is destroyed after the window.
    CBlockRegistry registry;
    registry.load(parser.values(plugins));

    CMainWindow window(registry);
    QString error;
    // Without a FILE, opened is true at once. When the load fails, the probes, ticks and recording
    // are passed over, and error keeps the reason for the screenshot paths and the message box.
    bool opened = fileName.isEmpty() || window.openFile(fileName, &error);
    if (opened) {
        // The probes are added before the ticks, so that they are in place when the first tick
        // runs. A refused one, told by a result of 0, is reported and the others go on; the exit
        // code does not change.
        for (const QString &path : parser.values(options.probe)) {
            if (window.addProbe(path) == 0)
                fail(QStringLiteral("cannot probe %1").arg(path));
        }
        for (int i = 0; i < tickCount; ++i)
            window.step();
    }
    if (opened && !recording.isEmpty())
        opened = window.openRecording(recording, &error);

    const QString scopePicture = parser.value(options.scopeShot);
    // Comes before the window's picture, so that one start can write both.
    if (parser.isSet(options.scopeShot)) {
        if (!opened) {
            fail(error);
            return 1;
        }
        // The scope panel as a person sees it, floated off a window of the size of the
        // documentation's pictures.
        window.resize(1280, 800);
        window.show();
        auto *dock = window.findChild<QDockWidget *>(QStringLiteral("scopeDock"));
        dock->setFloating(true);
        dock->resize(900, 480);
        dock->show();
        // Lets the pending layout and paint events run, so that the grab shows the panel at its
        // new size.
        QApplication::processEvents();
        if (!dock->widget()->grab().save(scopePicture, "PNG")) {
            fail(QStringLiteral("cannot write %1").arg(scopePicture));
            return 1;
        }
        // Docks the panel again, so that it is back in the window when --screenshot asks for a
        // picture too.
        dock->setFloating(false);
        if (picture.isEmpty())
            return 0;
    }

    if (!picture.isEmpty()) {
        if (!opened) {
            fail(error);
            return 1;
        }
        // A picture of the size the documentation shows, whatever the screen.
        window.resize(1280, 800);
        window.show();
        // Laid out and fitted once the window has its final size.
        QApplication::processEvents();
        window.fitToView();
        QApplication::processEvents();
        if (!window.grab().save(picture, "PNG")) {
            fail(QStringLiteral("cannot write %1").arg(picture));
            return 1;
        }
        return 0;
    }

    window.show();
    if (!opened) {
        fail(error);
        // The zero timer fires once exec() is running, so the warning comes up over the window
        // already shown. The lambda copies error, and the window as context object drops the call
        // if the window is destroyed first.
        QTimer::singleShot(0, &window, [&window, error] {
            QMessageBox::warning(&window, QStringLiteral("Block Editor"), error);
        });
    }
    return app.exec();
}
