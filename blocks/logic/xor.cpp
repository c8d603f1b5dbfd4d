// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// True when exactly one input is.
class CXorBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "xor.json")

public:
    CXorBlock()
        : CBinaryBlock(tr("Exclusive or"), PortDataBool, PortDataBool, QStringLiteral("a\u2295b"))
    {
    }

    CBlock *newBlock() const override { return new CXorBlock; }
    void execute() override { setBool(0, boolean(0) != boolean(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("=1"); }
};

#include "xor.moc"
