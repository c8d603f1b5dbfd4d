// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The first input less the second.
class CSubBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sub.json")

public:
    CSubBlock()
        : CBinaryBlock(tr("Subtract"), PortDataFloat, PortDataFloat, QStringLiteral("a\u2212b"))
    {
    }

    CBlock *newBlock() const override { return new CSubBlock; }
    void execute() override { setNumber(0, number(0) - number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u2212"); }
};

#include "sub.moc"
