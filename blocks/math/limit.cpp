// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <algorithm>
#include <cmath>

// Its input held between a lower and an upper limit: MIN(MAX(IN, MN), MX), as the
// standard defines it, so that the upper limit wins when the limits cross.
class CLimitBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "limit.json")

public:
    CLimitBlock()
    {
        setCustomShowName(tr("Limit"));
        addInput("MN", PortDataFloat, tr("lower limit"));
        addInput("IN", PortDataFloat, QStringLiteral("x"));
        addInput("MX", PortDataFloat, tr("upper limit"));
        addOutput("OUT", PortDataFloat, tr("limited"));
    }

    CBlock *newBlock() const override { return new CLimitBlock; }

    void execute() override
    {
        const double low = number(0);
        const double x = number(1);
        const double high = number(2);
        setNumber(0, std::isnan(x) ? x : std::min(std::max(x, low), high));
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(painter, area, { { 0, 0.15 }, { 0.3, 0.15 }, { 0.7, 0.85 }, { 1, 0.85 } });
    }
};

#include "limit.moc"
