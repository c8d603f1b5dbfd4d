// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the inputs differ, as IEEE numbers compare: NaN differs from everything.
class CNeBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ne.json")

public:
    CNeBlock()
        : CBinaryBlock(tr("Not equal"), PortDataFloat, PortDataBool, QStringLiteral("a\u2260b"))
    {
    }

    CBlock *newBlock() const override { return new CNeBlock; }
    void execute() override { setBool(0, number(0) != number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u2260"); }
};

#include "ne.moc"
