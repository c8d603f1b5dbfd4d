// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The up-counter of the standard: R clears CV; otherwise each rising edge of CU counts CV
// up, to the top of INT at most; Q := CV >= PV.
class CCTUBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ctu.json")

public:
    CCTUBlock()
    {
        setCustomShowName(QStringLiteral("CTU"));
        addInput("CU", PortDataBool, tr("count up"));
        addInput("R", PortDataBool, tr("reset"));
        addInput("PV", PortDataInt, tr("preset"));
        addOutput("Q", PortDataBool, tr("reached"));
        addOutput("CV", PortDataInt, tr("count"));
    }

    CBlock *newBlock() const override { return new CCTUBlock; }

    void execute() override
    {
        // The edge is taken on every tick, so that a CU held through a reset does not
        // count when the reset ends.
        const bool up = m_up(boolean(0));
        const bool reset = boolean(1);
        const int preset = integer(2);
        if (reset)
            m_count = 0;
        else if (up && m_count < IntMax)
            ++m_count;
        setBool(0, m_count >= preset);
        setInt(1, m_count);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        paintText(painter, QRectF(4, 6, 56, 30), QStringLiteral("+1"), 24);
        const QPointF stairs[] = { { 10, 56 }, { 22, 56 }, { 22, 48 }, { 34, 48 }, { 34, 40 },
            { 46, 40 }, { 46, 32 }, { 56, 32 } };
        painter.drawPolyline(stairs, 8);
    }

private:
    CRisingEdge m_up;
    int m_count = 0;
};

#include "ctu.moc"
