// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the inputs are equal, as IEEE numbers compare: NaN compares false
// with everything.
class CEqBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "eq.json")

public:
    CEqBlock()
        : CBinaryBlock(tr("Equal"), PortDataFloat, PortDataBool, QStringLiteral("a=b"))
    {
    }

    CBlock *newBlock() const override { return new CEqBlock; }
    void execute() override { setBool(0, number(0) == number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("="); }
};

#include "eq.moc"
