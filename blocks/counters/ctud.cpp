// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The up-down counter of the standard: R clears CV, else LD loads it with PV, else a
// rising edge of CU counts up and one of CD counts down, within INT; edges of both in the
// same tick cancel. QU := CV >= PV, QD := CV <= 0.
class CCTUDBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ctud.json")

public:
    CCTUDBlock()
    {
        setCustomShowName(QStringLiteral("CTUD"));
        addInput("CU", PortDataBool, tr("count up"));
        addInput("CD", PortDataBool, tr("count down"));
        addInput("R", PortDataBool, tr("reset"));
        addInput("LD", PortDataBool, tr("load"));
        addInput("PV", PortDataInt, tr("preset"));
        addOutput("QU", PortDataBool, tr("reached"));
        addOutput("QD", PortDataBool, tr("empty"));
        addOutput("CV", PortDataInt, tr("count"));
    }

    CBlock *newBlock() const override { return new CCTUDBlock; }

    void execute() override
    {
        const bool up = m_up(boolean(0));
        const bool down = m_down(boolean(1));
        const bool reset = boolean(2);
        const bool load = boolean(3);
        const int preset = integer(4);
        if (reset)
            m_count = 0;
        else if (load)
            m_count = preset;
        else if (up && !down && m_count < IntMax)
            ++m_count;
        else if (down && !up && m_count > IntMin)
            --m_count;
        setBool(0, m_count >= preset);
        setBool(1, m_count <= 0);
        setInt(2, m_count);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        paintText(painter, QRectF(4, 4, 56, 28), QStringLiteral("\u00b11"), 24);
        const QPointF stairs[] = { { 8, 56 }, { 18, 56 }, { 18, 46 }, { 28, 46 }, { 28, 38 },
            { 38, 38 }, { 38, 46 }, { 48, 46 }, { 48, 56 }, { 56, 56 } };
        painter.drawPolyline(stairs, 10);
    }

private:
    CRisingEdge m_up;
    CRisingEdge m_down;
    int m_count = 0;
};

#include "ctud.moc"
