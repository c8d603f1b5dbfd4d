// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "functionblock.h"

// The down-counter of the standard: LD loads CV with PV; otherwise each rising edge of CD
// counts CV down, to the bottom of INT at most; Q := CV <= 0.
class CCTDBlock : public CFunctionBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ctd.json")

public:
    CCTDBlock()
    {
        setCustomShowName(QStringLiteral("CTD"));
        addInput(QStringLiteral("CD"), PortDataBool, tr("count down"));
        addInput(QStringLiteral("LD"), PortDataBool, tr("load"));
        addInput(QStringLiteral("PV"), PortDataInt, tr("preset"));
        addOutput(QStringLiteral("Q"), PortDataBool, tr("empty"));
        addOutput(QStringLiteral("CV"), PortDataInt, tr("count"));
    }

    CBlock *newBlock() const override { return new CCTDBlock; }

    void execute() override
    {
        const bool down = m_down(readBool(0));
        const bool load = readBool(1);
        const int preset = readInt(2);
        if (load)
            m_count = preset;
        else if (down && m_count > IntMin)
            --m_count;
        writeBool(0, m_count <= 0);
        writeInt(1, m_count);
    }

protected:
    void paintIcon(QPainter &painter) const override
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
