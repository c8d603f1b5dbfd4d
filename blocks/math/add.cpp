// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The sum of its inputs.
class CAddBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "add.json")

public:
    CAddBlock()
        : CBinaryBlock(tr("Add"), PortDataFloat, PortDataFloat, QStringLiteral("a+b"))
    {
    }

    CBlock *newBlock() const override { return new CAddBlock; }
    // An unreadable input counts as 0, so the sum is then the other input. NaN in either input
    // gives NaN, as do infinities of opposite sign.
    void execute() override { setNumber(0, number(0) + number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("+"); }
};

#include "add.moc"
