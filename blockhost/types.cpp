// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// blockhost types: the block types that the plug-ins offer, one per line.
#include "commands.h"

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// Loads broken off by a plug-in's exception, beyond which the plug-ins are left as they
// are: a registry that keeps meeting the same file would otherwise never end.
constexpr int maxBrokenLoads = 100;

} // namespace

void loadPlugins(CBlockRegistry &registry, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir())
            complain(QStringLiteral("no folder %1").arg(QDir(folder).absolutePath()));
    }
    // The registry looks at no file twice, so a load that a plug-in's code broke off goes
    // on past that file when called again.
    for (int attempt = 0; attempt < maxBrokenLoads; ++attempt) {
        const QString why = thrown([&] { registry.load(folders); });
        if (why.isEmpty())
            break;
        complain(QStringLiteral("while loading the plug-ins, %1").arg(why));
    }
    for (const CSkippedPlugin &skipped : registry.skipped())
        complain(QStringLiteral("skipped %1: %2").arg(skipped.fileName, skipped.reason));
}

int typesCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists every block type that the plug-ins offer, as TYPE<tab>CATEGORY<tab>FILE,\n"
        "and every composite type that a diagram file of the folders defines, its FILE\n"
        "that diagram file.\n"
        "Searches the folders given, then those of BLOCKMODEL_PLUGIN_PATH (separated by\n"
        "colons), then the installed plug-in folder %1; the first file that offers a\n"
        "type wins.\n"
        "Exit status: 0 listed; 1 the list could not be written; 2 a usage error.")
                                         .arg(CBlockRegistry::installedPluginFolder()));
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Describe the command."));
    const QCommandLineOption plugins(QStringLiteral("plugins"),
        QStringLiteral("Search DIR for block plug-ins first; may be given more than once."),
        QStringLiteral("DIR"));
    parser.addOption(help);
    parser.addOption(plugins);
    if (!parser.parse(QStringList { QStringLiteral("blockhost types") } + arguments)) {
        complain(parser.errorText());
        return usageError;
    }
    if (parser.isSet(help))
        return printUsage(parser, "types");
    if (!parser.positionalArguments().isEmpty()) {
        complain(
            QStringLiteral("types takes no argument \"%1\"; name plug-in folders with --plugins")
                .arg(parser.positionalArguments().constFirst()));
        return usageError;
    }

    CBlockRegistry registry;
    loadPlugins(registry, parser.values(plugins));
    // The composite types of the folders' diagram files among the plug-ins' types, by name.
    const CCompositeTypes &composites = registry.compositeTypes();
    QStringList types = registry.types() + composites.types();
    types.sort();
    for (const QString &type : std::as_const(types)) {
        const bool composite = !registry.contains(type);
        std::printf("%s\t%s\t%s\n", qPrintable(type),
            qPrintable(composite ? composites.category(type) : registry.category(type)),
            qPrintable(composite ? composites.fileName(type) : registry.fileName(type)));
    }
    return 0;
}
