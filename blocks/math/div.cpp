// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The first input divided by the second; a division by zero is an error and gives 0.
class CDivBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "div.json")

public:
    CDivBlock()
        : CBinaryBlock(tr("Divide"), PortDataFloat, PortDataFloat, QStringLiteral("a/b"))
    {
    }

    CBlock *newBlock() const override { return new CDivBlock; }

    void execute() override
    {
        const double a = number(0);
        const double b = number(1);
        if (b == 0.0) {
            relay(tr("division by zero"));
            setNumber(0, 0.0);
            return;
        }
        setNumber(0, a / b);
    }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u00f7"); }
};

#include "div.moc"
