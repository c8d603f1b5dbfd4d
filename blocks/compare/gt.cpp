// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the first input is greater than the second, as IEEE numbers compare: NaN compares false
// with everything.
class CGtBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "gt.json")

public:
    CGtBlock()
        : CBinaryBlock(tr("Greater than"), PortDataFloat, PortDataBool, QStringLiteral("a>b"))
    {
    }

    CBlock *newBlock() const override { return new CGtBlock; }
    void execute() override { setBool(0, number(0) > number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral(">"); }
};

#include "gt.moc"
