// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <algorithm>
#include <cmath>

// The greater input; NaN when either input is NaN.
class CMaxBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "max.json")

public:
    CMaxBlock()
        : CBinaryBlock(tr("Maximum"), PortDataFloat, PortDataFloat, QStringLiteral("max"))
    {
    }

    CBlock *newBlock() const override { return new CMaxBlock; }
    void execute() override
    {
        const double a = number(0);
        const double b = number(1);
        setNumber(0, std::isnan(a) || std::isnan(b) ? qQNaN() : std::max(a, b));
    }

protected:
    QString iconSymbol() const override { return QStringLiteral("max"); }
};

#include "max.moc"
