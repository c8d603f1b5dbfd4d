// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// The magnitude of its input.
class CAbsBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "abs.json")

public:
    CAbsBlock()
    {
        setCustomShowName(tr("Absolute value"));
        addInput("IN", PortDataFloat, QStringLiteral("x"));
        addOutput("OUT", PortDataFloat, QStringLiteral("|x|"));
    }

    CBlock *newBlock() const override { return new CAbsBlock; }
    // Minus infinity becomes infinity and NaN stays NaN; an unreadable input gives 0.
    void execute() override { setNumber(0, std::fabs(number(0))); }

protected:
    // At three characters this is past the two that the base's paintIcon() draws 30 pixels high,
    // so it is drawn at 18.
    QString iconSymbol() const override { return QStringLiteral("|x|"); }
};

#include "abs.moc"
