// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// libFuzzer target: the input bytes choose the operations, the same reference model
// as tst_model checks them, and a mismatch aborts with the shortest failing prefix.

#include "modelcheck.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ModelCheck::Alphabet alphabet = ModelCheck::Alphabet::standard();
    // The whole input is one episode.
    const QString report = ModelCheck::checkEpisode(
        QStringLiteral("fuzz input"), [data, size] { return ModelCheck::ByteChoices(data, size); },
        std::numeric_limits<qint64>::max(), alphabet);
    if (!report.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(report));
        std::abort();
    }
    return 0;
}
