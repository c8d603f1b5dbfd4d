// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <algorithm>
#include <cmath>

// The smaller input; NaN when either input is NaN.
class CMinBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "min.json")

public:
    CMinBlock()
        : CBinaryBlock(tr("Minimum"), PortDataFloat, PortDataFloat, QStringLiteral("min"))
    {
    }

    CBlock *newBlock() const override { return new CMinBlock; }
    void execute() override
    {
        const double a = number(0);
        const double b = number(1);
        setNumber(0, std::isnan(a) || std::isnan(b) ? qQNaN() : std::min(a, b));
    }

protected:
    QString iconSymbol() const override { return QStringLiteral("min"); }
};

#include "min.moc"
