// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Follows in, but moves by at most rising per second up and falling per second down. It
// starts at in, and starts again at in whenever its own output is not finite.
class CRateLimiterBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ratelimiter.json")
    Q_PROPERTY(double rising READ rising WRITE setRising)
    Q_PROPERTY(double falling READ falling WRITE setFalling)

public:
    CRateLimiterBlock()
    {
        setCustomShowName(QStringLiteral("Rate limiter"));
        addInput("in", PortDataFloat, tr("x"));
        addOutput("out", PortDataFloat, tr("limited"));
    }

    CBlock *newBlock() const override { return new CRateLimiterBlock; }

    // Moves the output by at most one period's allowance per call, counted from where the last
    // call left m_out, so a tick must call it once.
    void execute() override
    {
        const double x = number(0);
        // A NaN input makes m_out NaN through the arithmetic below, and without the finite test it
        // would stay NaN for good; here the next tick takes the input afresh.
        if (!m_started || !std::isfinite(m_out)) {
            m_out = x;
        } else {
            const double dt = clock().period;
            const double change = x - m_out;
            // The step is clamped, not the value. With both rates 1, a period of 0.1 s and m_out
            // at 2, an input of 5 asks for a change of 3, which is cut to 0.1 and gives 2.1; an
            // input of 2.05 is within reach and is met in one tick.
            m_out += std::min(std::max(change, -m_falling * dt), m_rising * dt);
        }
        m_started = true;
        setNumber(0, m_out);
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("rising"))
            return tr("Fastest rise (1/s)");
        if (sProperty == QLatin1String("falling"))
            return tr("Fastest fall (1/s)");
        return sProperty;
    }

    QString selfCheck() override
    {
        // Written as a negated >= so that NaN, for which >= is false, is caught too. A rate of 0
        // passes and holds the output in that direction.
        if (!(m_rising >= 0.0) || !(m_falling >= 0.0))
            return tr("a rate is negative or NaN: the output would move away from the input");
        return QString();
    }

    double rising() const { return m_rising; }
    void setRising(double value) { m_rising = value; }
    double falling() const { return m_falling; }
    void setFalling(double value) { m_falling = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        painter.save();
        painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 2, Qt::DashLine));
        const QPointF step[] = { { 8, 52 }, { 20, 52 }, { 20, 14 }, { 56, 14 } };
        painter.drawPolyline(step, 4);
        // Brings back the pen set on entry, so that the ramp is not drawn dashed.
        painter.restore();
        const QPointF ramp[] = { { 8, 52 }, { 20, 52 }, { 44, 14 }, { 56, 14 } };
        painter.drawPolyline(ramp, 4);
    }

private:
    double m_rising = 1.0;
    double m_falling = 1.0;
    double m_out = 0.0;
    bool m_started = false;
};

#include "ratelimiter.moc"
