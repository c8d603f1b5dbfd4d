// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The blockhost program of this build, run as a person runs it, for the suites of this
// folder.
#ifndef BLOCKHOSTPROCESS_H
#define BLOCKHOSTPROCESS_H

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

struct BlockhostRun {
    int exitCode = -1; // also when it crashed or did not finish in time
    QString out;
    QString err;
};

// Runs blockhost with no plug-in folder from the suite's own environment but pluginPath,
// if one is given, and with a runtime folder of its own, so that Qt has nothing to warn
// about on a machine without one. prepare, if given, may change the process (its
// environment, its channels) before it starts; start, if given, starts it instead of
// QProcess::start().
inline BlockhostRun runBlockhost(const QStringList &arguments,
    const QString &pluginPath = QString(), const std::function<void(QProcess &)> &prepare = {},
    const std::function<void(QProcess &)> &start = {})
{
    static QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("BLOCKMODEL_PLUGIN_PATH"));
    if (!pluginPath.isNull())
        environment.insert(QStringLiteral("BLOCKMODEL_PLUGIN_PATH"), pluginPath);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(BLOCKHOST));
    process.setArguments(arguments);
    if (prepare)
        prepare(process);
    if (start)
        start(process);
    else
        process.start();
    BlockhostRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // blockhost writes in the locale's encoding.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

#endif // BLOCKHOSTPROCESS_H
