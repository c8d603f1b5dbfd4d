// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the first input is less than or equal to the second, as IEEE numbers compare: NaN
// compares false with everything.
class CLeBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "le.json")

public:
    CLeBlock()
        : CBinaryBlock(tr("Less or equal"), PortDataFloat, PortDataBool, QStringLiteral("a\u2264b"))
    {
    }

    CBlock *newBlock() const override { return new CLeBlock; }
    void execute() override { setBool(0, number(0) <= number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u2264"); }
};

#include "le.moc"
