// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Whether the first input is greater than or equal to the second, as IEEE numbers compare: NaN
// compares false with everything.
class CGeBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ge.json")

public:
    CGeBlock()
        : CBinaryBlock(
            tr("Greater or equal"), PortDataFloat, PortDataBool, QStringLiteral("a\u2265b"))
    {
    }

    CBlock *newBlock() const override { return new CGeBlock; }
    void execute() override { setBool(0, number(0) >= number(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u2265"); }
};

#include "ge.moc"
