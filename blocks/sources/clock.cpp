// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The diagram's clock: the time of the tick now running, and the ticks run before it.
class CClockBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "clock.json")

public:
    CClockBlock()
    {
        setCustomShowName(tr("Clock"));
        addOutput("TIME", PortDataFloat, tr("t (s)"));
        addOutput("TICKS", PortDataInt, tr("ticks"));
    }

    CBlock *newBlock() const override { return new CClockBlock; }

    void execute() override
    {
        setNumber(0, clock().time);
        setInt(1, clock().tickCount);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        painter.drawEllipse(area);
        paintCurve(painter, area, { { 0.5, 0.85 }, { 0.5, 0.5 }, { 0.75, 0.5 } });
    }
};

#include "clock.moc"
