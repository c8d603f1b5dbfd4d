// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BLOCKHOST_COMMANDS_H
#define BLOCKHOST_COMMANDS_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <exception>

class CBlockRegistry;

// The commands of blockhost. Each takes the arguments after its name and returns the
// process's exit code: 0 on success, usageError for a command line it cannot run.
int typesCommand(const QStringList &arguments);
int runCommand(const QStringList &arguments);
// Whether run with these arguments draws a picture.
bool runDraws(const QStringList &arguments);

constexpr int usageError = 2;

// Writes "blockhost: TEXT" and a line break to standard error.
void complain(const QString &text);

// Prints the parser's help as the usage of the command, named as a reader types it, and
// returns 0.
int printUsage(const QCommandLineParser &parser, const char *command);

/*
 * Runs work, which calls into plug-in code, and returns why it did not return: empty when
 * it did, else "a plug-in threw: WHAT". A plug-in's exception must not end the program
 * and lose what the run has found so far.
 */
template <typename Work> QString thrown(Work &&work)
{
    try {
        work();
        return QString();
    } catch (const std::exception &exception) {
        return QStringLiteral("a plug-in threw: %1").arg(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        return QStringLiteral("a plug-in threw an exception that is no std::exception");
    }
}

// Loads the block plug-ins of the folders and then of the registry's usual search path,
// and reports on standard error every folder named that is missing and every file passed
// over, each by its full path.
void loadPlugins(CBlockRegistry &registry, const QStringList &folders);

#endif // BLOCKHOST_COMMANDS_H
