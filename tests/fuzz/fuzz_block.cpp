// libFuzzer target: the input bytes choose the operations, the same reference model
// as tst_model checks every step, and a mismatch aborts with the failing prefix.

#include "modelcheck.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ModelCheck::Alphabet alphabet = ModelCheck::Alphabet::standard();
    ModelCheck::ByteChoices choices(data, size);
    ModelCheck::Episode episode(alphabet);
    while (!choices.exhausted()) {
        const QString mismatch = episode.step(choices);
        if (!mismatch.isEmpty()) {
            const QString report
                = ModelCheck::report(QStringLiteral("fuzz input"), episode, mismatch);
            std::fprintf(stderr, "%s\n", qPrintable(report));
            std::abort();
        }
    }
    return 0;
}
