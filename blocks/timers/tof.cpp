// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "timerblock.h"

// The off-delay timer of the standard: Q is true while IN is, and stays true for PT after
// IN turns false; ET counts from the tick IN turned false, and is 0 while IN is true.
class CTOFBlock : public CTimerBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "tof.json")

public:
    CTOFBlock() { setCustomShowName(QStringLiteral("TOF")); }

    CBlock *newBlock() const override { return new CTOFBlock; }

protected:
    bool step(bool in) override
    {
        if (in)
            m_phase = Phase::Running;
        else if (m_phase == Phase::Running)
            start();
        else if (m_phase == Phase::Timing)
            count();
        return m_phase == Phase::Running || m_phase == Phase::Timing;
    }

    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        const QPointF input[]
            = { { 8, 30 }, { 16, 30 }, { 16, 12 }, { 32, 12 }, { 32, 30 }, { 56, 30 } };
        painter.drawPolyline(input, 6);
        const QPointF output[]
            = { { 8, 54 }, { 16, 54 }, { 16, 36 }, { 48, 36 }, { 48, 54 }, { 56, 54 } };
        painter.drawPolyline(output, 6);
    }
};

#include "tof.moc"
