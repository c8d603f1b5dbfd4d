// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the first input is less than the second, as IEEE numbers compare: NaN compares false
// with everything.
class CLtBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "lt.json")

public:
    CLtBlock()
        : CBinaryBlock(tr("Less than"), PortDataFloat, PortDataBool, QStringLiteral("a<b"))
    {
    }

    CBlock *newBlock() const override { return new CLtBlock; }
    void execute() override { setBool(0, number(0) < number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("<"); }
};

#include "lt.moc"
