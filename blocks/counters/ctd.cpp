// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The down-counter of the standard: LD loads CV with PV; otherwise each rising edge of CD
// counts CV down, to the bottom of INT at most; Q := CV <= 0.
class CCTDBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ctd.json")

public:
    CCTDBlock()
    {
        setCustomShowName(QStringLiteral("CTD"));
        addInput("CD", PortDataBool, tr("count down"));
        addInput("LD", PortDataBool, tr("load"));
        addInput("PV", PortDataInt, tr("preset"));
        addOutput("Q", PortDataBool, tr("empty"));
        addOutput("CV", PortDataInt, tr("count"));
    }

    CBlock *newBlock() const override { return new CCTDBlock; }

    void execute() override
    {
        const bool down = m_down(boolean(0));
        const bool load = boolean(1);
        const int preset = integer(2);
        if (load)
            m_count = preset;
        else if (down && m_count > IntMin)
            --m_count;
        setBool(0, m_count <= 0);
        setInt(1, m_count);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        paintText(painter, QRectF(4, 6, 56, 30), QStringLiteral("\u22121"), 24);
        const QPointF stairs[] = { { 10, 32 }, { 22, 32 }, { 22, 40 }, { 34, 40 }, { 34, 48 },
            { 46, 48 }, { 46, 56 }, { 56, 56 } };
        painter.drawPolyline(stairs, 8);
    }

private:
    CRisingEdge m_down;
    int m_count = 0;
};

#include "ctd.moc"
