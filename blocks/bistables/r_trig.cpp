// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The rising edge detector of the standard: Q is true for the one tick in which CLK turns
// true, and a CLK that is true at the first tick is such a turn.
class CRTrigBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "r_trig.json")

public:
    CRTrigBlock()
    {
        setCustomShowName(QStringLiteral("R_TRIG"));
        addInput("CLK", PortDataBool, tr("signal"));
        addOutput("Q", PortDataBool, tr("rising edge"));
    }

    CBlock *newBlock() const override { return new CRTrigBlock; }

    void execute() override { setBool(0, m_edge(boolean(0))); }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        const QPointF step[] = { { 8, 48 }, { 32, 48 }, { 32, 16 }, { 56, 16 } };
        painter.drawPolyline(step, 4);
        const QPointF arrow[] = { { 25, 30 }, { 32, 22 }, { 39, 30 } };
        painter.drawPolyline(arrow, 3);
    }

private:
    CRisingEdge m_edge;
};

#include "r_trig.moc"
