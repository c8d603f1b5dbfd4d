// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The falling edge detector of the standard: Q is true for the one tick in which CLK turns
// false. Its memory starts as the standard's does, as if CLK had been false, so a CLK that
// is false from the first tick gives no edge.
class CFTrigBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "f_trig.json")

public:
    CFTrigBlock()
    {
        setCustomShowName(QStringLiteral("F_TRIG"));
        addInput("CLK", PortDataBool, tr("signal"));
        addOutput("Q", PortDataBool, tr("falling edge"));
    }

    CBlock *newBlock() const override { return new CFTrigBlock; }

    void execute() override { setBool(0, m_edge(!boolean(0))); }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        const QPointF step[] = { { 8, 16 }, { 32, 16 }, { 32, 48 }, { 56, 48 } };
        painter.drawPolyline(step, 4);
        const QPointF arrow[] = { { 25, 34 }, { 32, 42 }, { 39, 34 } };
        painter.drawPolyline(arrow, 3);
    }

private:
    // Fed with NOT CLK: the standard's memory M := NOT CLK, starting at 1, is this edge's
    // memory of NOT CLK starting as if CLK had been false.
    CRisingEdge m_edge { true };
};

#include "f_trig.moc"
