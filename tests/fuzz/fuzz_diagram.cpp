// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Reads any input as a diagram file with the example plug-ins loaded. Every input is
// refused with a message or loads; whatever loads saves, reloads and saves again to the
// same bytes, and still saves to a file that loads once it has run. Anything else aborts,
// and libFuzzer keeps the input.
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

CBlockRegistry *registry = nullptr;
// Set by scripts/fuzz --repeatable: two runs of the same seed try the same inputs.
bool repeatable = false;

[[noreturn]] void fail(const char *what, const QByteArray &first, const QByteArray &second)
{
    std::fprintf(stderr, "fuzz_diagram: %s\n--- first\n%s\n--- second\n%s\n", what,
        first.constData(), second.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    repeatable = qEnvironmentVariableIsSet("BLOCKMODEL_FUZZ_REPEATABLE");
    registry = new CBlockRegistry;
    registry->load({ QStringLiteral(EXAMPLE_PLUGIN_DIR) });
    if (registry->types().size() != 3) {
        std::fprintf(
            stderr, "fuzz_diagram: the example plug-ins are not in %s\n", EXAMPLE_PLUGIN_DIR);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    CDiagram diagram;
    QString error;
    QStringList warnings;
    if (!CDiagramFile::fromJson(input, diagram, *registry, &error, &warnings)) {
        if (error.isEmpty() || !diagram.blocks().isEmpty())
            fail("a refusal without a message, or with blocks placed", input, error.toUtf8());
        return 0;
    }

    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram reloaded;
    if (!CDiagramFile::fromJson(saved, reloaded, *registry, &error))
        fail(qPrintable(QStringLiteral("a saved file was refused: ") + error), input, saved);
    const QByteArray again = CDiagramFile::toJson(reloaded);
    if (again != saved)
        fail("saving, loading and saving again gave other bytes", saved, again);

    // What a host does next with a loaded diagram: run it, save it and paste a copy of
    // it. A save that succeeds after the run must load again.
    diagram.tick();
    const QByteArray afterRun = CDiagramFile::toJson(diagram, &error);
    if (afterRun.isEmpty() && error.isEmpty())
        fail("a refused save without a message", saved, QByteArray());
    CDiagram ran;
    if (!afterRun.isEmpty() && !CDiagramFile::fromJson(afterRun, ran, *registry, &error))
        fail(qPrintable(QStringLiteral("a save after a run was refused: ") + error), saved,
            afterRun);
    const QJsonObject copy = CDiagramFile::fragment(diagram, diagram.blocks());
    const int before = diagram.blocks().size();
    // Fresh uuids come from the system's random source and change the paths a run takes;
    // a repeatable run pastes the copy, uuids and all, into a diagram of its own.
    CDiagram elsewhere;
    const QList<CBlock *> pasted = CDiagramFile::insertFragment(
        copy, repeatable ? elsewhere : diagram, *registry, !repeatable, 0, &error);
    if (pasted.size() != before)
        fail(qPrintable(QStringLiteral("a copy of a loaded diagram was refused: ") + error), saved,
            QByteArray());
    return 0;
}
