// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// blockhost: the host kit's console front end. The first argument names the command;
// the rest are the command's own.
#include "commands.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Command {
    const char *name;
    int (*run)(const QStringList &arguments);
    const char *summary;
    // Whether the command line given draws, and so needs a QGuiApplication, which needs
    // a platform (a display, unless the platform is offscreen), rather than a
    // QCoreApplication; null for a command that never draws.
    bool (*draws)(const QStringList &arguments);
};

const Command commands[] = {
    { "types", typesCommand, "list the block types that the plug-ins offer", nullptr },
    { "run", runCommand, "load a diagram file, run it and print its ports", runDraws },
};

const Command *commandNamed(const char *name)
{
    for (const Command &command : commands) {
        if (std::strcmp(name, command.name) == 0)
            return &command;
    }
    return nullptr;
}

QString usage()
{
    QString text = QStringLiteral("Usage: blockhost COMMAND [ARGUMENT]...\n\nCommands:\n");
    for (const Command &command : commands) {
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(command.name), -8)
                    .arg(QLatin1String(command.summary));
    }
    text += QStringLiteral(
        "\n\"blockhost help COMMAND\" or \"blockhost COMMAND --help\" describes a "
        "command;\n\"blockhost --version\" tells the version.\n");
    return text;
}

// The text with its control characters escaped, so that a message stays one line and
// is not cut at a U+0000 that a file or a plug-in put into it.
QString escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code >= 0x20 && code != 0x7F)
            result += c;
        else if (code == '\t')
            result += QLatin1String("\\t");
        else if (code == '\n')
            result += QLatin1String("\\n");
        else if (code == '\r')
            result += QLatin1String("\\r");
        else
            result += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
    }
    return result;
}

// Why a write of a usage text failed: a text longer than the stream's buffer is flushed
// as it is written, and the reason would be gone by the end.
int usageWriteError = 0;

// The exit status once the output is out: output that could not be written (a full disk,
// a closed pipe's reader gone) fails the command, whatever it did.
int finish(int status)
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno ? errno : usageWriteError;
        complain(QStringLiteral("cannot write to standard output: %1")
                     .arg(error ? QString::fromLocal8Bit(std::strerror(error))
                                : QStringLiteral("write error")));
        return 1;
    }
    return status;
}

} // namespace

void complain(const QString &text)
{
    std::fprintf(stderr, "blockhost: %s\n", qPrintable(escaped(text)));
}

int printUsage(const QCommandLineParser &parser, const char *command)
{
    // The parser names the program by the path it was started from.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1String(" [options]")),
        QStringLiteral("Usage: blockhost %1").arg(QLatin1String(command)));
    errno = 0;
    if (std::fputs(qPrintable(text), stdout) == EOF)
        usageWriteError = errno;
    return 0;
}

int main(int argc, char **argv)
{
    const Command *command = argc > 1 ? commandNamed(argv[1]) : nullptr;
    std::unique_ptr<QCoreApplication> application;
    QStringList commandArguments;
    for (int i = 2; i < argc; ++i)
        commandArguments << QString::fromLocal8Bit(argv[i]);
    if (command && command->draws && command->draws(commandArguments)) {
        // A console host: it draws, but there is no display unless the caller names one.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("blockhost"));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (command)
        return finish(command->run(arguments.mid(1)));
    if (arguments.isEmpty()) {
        complain(QStringLiteral("no command given"));
        std::fputs(qPrintable(usage()), stderr);
        return usageError;
    }
    const QString name = arguments.constFirst();
    if (name == QLatin1String("--version")) {
        std::printf("blockhost (blockmodel) %s, on Qt %s\n", BLOCKHOST_VERSION, qVersion());
        return finish(0);
    }
    if (name == QLatin1String("help") && arguments.size() > 1) {
        const QString topic = arguments.at(1);
        const Command *about = commandNamed(qPrintable(topic));
        if (!about || arguments.size() > 2) {
            complain(about ? QStringLiteral("help takes one command")
                           : QStringLiteral("unknown command \"%1\"").arg(topic));
            std::fputs(qPrintable(usage()), stderr);
            return usageError;
        }
        return finish(about->run({ QStringLiteral("--help") }));
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
        std::fputs(qPrintable(usage()), stdout);
        return finish(0);
    }
    complain(QStringLiteral("unknown command \"%1\"").arg(name));
    std::fputs(qPrintable(usage()), stderr);
    return usageError;
}
