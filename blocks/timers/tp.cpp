// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "timerblock.h"

// The pulse timer of the standard: a rising edge of IN starts a pulse of Q that lasts PT
// whatever IN does meanwhile; edges during the pulse are passed over. ET counts through
// the pulse, holds PT while IN stays true after it, and is 0 otherwise.
class CTPBlock : public CTimerBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "tp.json")

public:
    CTPBlock() { setCustomShowName(QStringLiteral("TP")); }

    CBlock *newBlock() const override { return new CTPBlock; }

protected:
    bool step(bool in) override
    {
        const bool rising = m_edge(in);
        if (m_phase == Phase::Idle && rising)
            start();
        else if (m_phase == Phase::Timing)
            count();
        if (m_phase == Phase::Done && !in)
            m_phase = Phase::Idle;
        return m_phase == Phase::Timing;
    }

    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        const QPointF input[]
            = { { 8, 30 }, { 16, 30 }, { 16, 12 }, { 24, 12 }, { 24, 30 }, { 56, 30 } };
        painter.drawPolyline(input, 6);
        const QPointF output[]
            = { { 8, 54 }, { 16, 54 }, { 16, 36 }, { 44, 36 }, { 44, 54 }, { 56, 54 } };
        painter.drawPolyline(output, 6);
    }

private:
    CRisingEdge m_edge;
};

#include "tp.moc"
