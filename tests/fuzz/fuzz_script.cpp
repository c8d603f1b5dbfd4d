// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Runs any input as the code of a Script block, ticked beside a second block, with small
// limits. Whatever the text, every tick returns, the block's memory stays within its
// limit and its instructions within theirs, the neighbour ticks on, and a text that does not
// compile is reported by selfCheck() with a line and a column. Anything else aborts, and libFuzzer
// keeps the input; a tick that does not return is a timeout, and a leak is reported at exit.
#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

const qint64 memoryLimit = 1024 * 1024;
const qint64 instructionLimit = 20000;
const int ticks = 3;

CBlockRegistry *registry = nullptr;

[[noreturn]] void fail(const char *what, const QString &detail, const QByteArray &input)
{
    std::fprintf(
        stderr, "fuzz_script: %s: %s\n--- code\n%s\n", what, qPrintable(detail), input.constData());
    std::abort();
}

// What the block says its last tick used: "memoryUsed" or "instructionsUsed".
qint64 used(CBlock *block, const char *what)
{
    qint64 used = -1;
    QMetaObject::invokeMethod(block, what, Q_RETURN_ARG(qint64, used));
    return used;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    registry = new CBlockRegistry;
    registry->load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    if (!registry->contains(QStringLiteral("Script"))) {
        std::fprintf(stderr, "fuzz_script: no Script plug-in in %s\n", BLOCKMODEL_PLUGIN_DIR);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    CDiagram diagram;
    CBlock *script = diagram.placeBlock(*registry, QStringLiteral("Script"));
    CBlock *neighbour = diagram.placeBlock(*registry, QStringLiteral("Script"));
    if (!script || !neighbour)
        std::abort();
    script->setProperty("inputs", QStringLiteral("a, n:int, s:string, f:bool"));
    script->setProperty("outputs", QStringLiteral("out, t:string, g:bool, i:int"));
    script->setProperty("memoryLimit", memoryLimit);
    script->setProperty("instructionLimit", instructionLimit);
    script->setInPortValue(0, QStringLiteral("2.5"));
    script->setInPortValue(1, QStringLiteral("7"));
    script->setInPortValue(2, QStringLiteral("set 5"));
    neighbour->setProperty("outputs", QStringLiteral("out:int"));
    neighbour->setProperty("code", QStringLiteral("n = (n or 0) + 1 out = n"));
    script->setProperty("code", QString::fromUtf8(input));

    const QString check = script->selfCheck();
    static const QRegularExpression positioned(QStringLiteral("^line \\d+, column \\d+: "));
    if (!check.isEmpty() && !positioned.match(check).hasMatch()
        && !check.startsWith(QLatin1String("the memory limit")))
        fail("a syntax error without its place", check, input);

    for (int i = 0; i < ticks; ++i) {
        diagram.tick();
        if (used(script, "memoryUsed") > memoryLimit)
            fail("over the memory limit", QString::number(used(script, "memoryUsed")), input);
        // A step of 1000 for each coroutine in the chain of resumes, which Lua keeps
        // within 200.
        if (used(script, "instructionsUsed") > instructionLimit + 200 * 1000) {
            fail("over the instruction limit", QString::number(used(script, "instructionsUsed")),
                input);
        }
    }
    if (neighbour->getOutPortValue(0) != QString::number(ticks))
        fail("the neighbour stopped", neighbour->getOutPortValue(0), input);
    return 0;
}
