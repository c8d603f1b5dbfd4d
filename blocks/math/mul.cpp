// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The product of its inputs.
class CMulBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "mul.json")

public:
    CMulBlock()
        : CBinaryBlock(tr("Multiply"), PortDataFloat, PortDataFloat, QStringLiteral("a\u00b7b"))
    {
    }

    // The new block starts from the constructor's defaults; nothing of this one is copied.
    CBlock *newBlock() const override { return new CMulBlock; }
    // Needs no NaN test: floating-point multiplication passes NaN on, 0 times infinity gives NaN,
    // and an overflow gives infinity.
    void execute() override { setNumber(0, number(0) * number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u00d7"); }
};

#include "mul.moc"
