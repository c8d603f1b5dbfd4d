// blockhost: loads the block plug-ins of a folder, builds a small diagram with them,
// runs it for a few ticks and draws it.
#include "diagram.h"

#include <QCommandLineParser>
#include <QGuiApplication>

int main(int argc, char **argv)
{
    // A console host: draw without a display unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application picks its platform plug-in while it is constructed, so the default above has
    // to be in the environment before this line.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs a sample diagram of block plug-ins."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folders"),
        QStringLiteral("The folders of block plug-ins to load."), QStringLiteral("folder..."));
    const QCommandLineOption picture(QStringLiteral("png"),
        QStringLiteral("Write the diagram here."), QStringLiteral("file"),
        QStringLiteral("diagram.png"));
    const QCommandLineOption ticks(QStringLiteral("ticks"), QStringLiteral("Evaluations to run."),
        QStringLiteral("count"), QStringLiteral("3"));
    parser.addOption(picture);
    parser.addOption(ticks);
    parser.process(app);
    // showHelp() ends the process with status 2, so the code below can count on at least one
    // folder.
    if (parser.positionalArguments().isEmpty())
        parser.showHelp(2);

    // Declared before the diagram, which keeps a reference to it: locals are destroyed in reverse
    // order, so the stream outlives the diagram.
    QTextStream trace(stdout);
    CDiagram diagram(trace);
    trace << "== plug-ins\n";
    for (const QString &folder : parser.positionalArguments())
        diagram.loadPlugins(folder);
    // The sample is built from these three types, and place() returns null for a type no plug-in
    // offers, so a missing one ends the run with status 1 before anything is placed.
    for (const char *type : { "Constant", "Gain", "Display" }) {
        if (!diagram.types().contains(type)) {
            trace << "no plug-in offers the block type " << type << '\n';
            return 1;
        }
    }

    trace << "== placing blocks\n";
    buildSampleDiagram(diagram);

    // toInt() gives 0 for text that is no number, so "--ticks abc" runs no tick, as a negative
    // count does; the blocks are still printed and drawn.
    const int count = parser.value(ticks).toInt();
    for (int tick = 1; tick <= count; ++tick) {
        trace << "== tick " << tick << '\n';
        diagram.tick();
    }
    trace << "== blocks\n";
    diagram.printBlocks();

    const QString fileName = parser.value(picture);
    if (!diagram.render(fileName)) {
        trace << "could not write " << fileName << '\n';
        return 1;
    }
    trace << "== picture\n"
          << "wrote " << fileName << '\n';
    return 0;
}
