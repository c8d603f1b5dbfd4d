// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "timerblock.h"

// The on-delay timer of the standard: Q turns true once IN has been true for PT, and false
// as soon as IN is; ET counts from the tick IN turned true, and is 0 while IN is false.
class CTONBlock : public CTimerBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ton.json")

public:
    CTONBlock() { setCustomShowName(QStringLiteral("TON")); }

    CBlock *newBlock() const override { return new CTONBlock; }

protected:
    bool step(bool in) override
    {
        if (!in)
            m_phase = Phase::Idle;
        else if (m_phase == Phase::Idle)
            start();
        else
            count();
        return m_phase == Phase::Done;
    }

    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        const QPointF input[]
            = { { 8, 30 }, { 16, 30 }, { 16, 12 }, { 48, 12 }, { 48, 30 }, { 56, 30 } };
        painter.drawPolyline(input, 6);
        const QPointF output[]
            = { { 8, 54 }, { 32, 54 }, { 32, 36 }, { 48, 36 }, { 48, 54 }, { 56, 54 } };
        painter.drawPolyline(output, 6);
    }
};

#include "ton.moc"
