// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// A two-point switch: out turns true when in reaches high, false when it falls to low, and
// holds between them; false until in first reaches high.
class CHysteresisBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "hysteresis.json")
    Q_PROPERTY(double low READ low WRITE setLow)
    Q_PROPERTY(double high READ high WRITE setHigh)

public:
    CHysteresisBlock()
    {
        setCustomShowName(QStringLiteral("Hysteresis"));
        addInput("in", PortDataFloat, tr("x"));
        addOutput("out", PortDataBool, tr("on"));
    }

    CBlock *newBlock() const override { return new CHysteresisBlock; }

    void execute() override
    {
        const double x = number(0);
        // With low 0 and high 1, the inputs 0.5, 1, 0.5, 0 give false, true, true, false. The high
        // test comes first, so where both thresholds are equal an input exactly on them switches
        // on. A NaN input fails both tests and leaves the state as it was.
        if (x >= m_high)
            m_on = true;
        else if (x <= m_low)
            m_on = false;
        setBool(0, m_on);
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("low"))
            return tr("Switch off at or below");
        if (sProperty == QLatin1String("high"))
            return tr("Switch on at or above");
        return sProperty;
    }

    QString selfCheck() override
    {
        // NaN needs its own test: it compares false with everything, so the order check below
        // would let it through, and execute() could never switch at that threshold. Equal
        // thresholds pass, leaving no band in which to hold.
        if (std::isnan(m_low) || std::isnan(m_high))
            return tr("a threshold is NaN");
        if (m_low > m_high)
            return tr("the low threshold %1 is above the high %2")
                .arg(BlockValue::fromNumber(m_low), BlockValue::fromNumber(m_high));
        return QString();
    }

    double low() const { return m_low; }
    void setLow(double value) { m_low = value; }
    double high() const { return m_high; }
    void setHigh(double value) { m_high = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        // Painter y grows downwards, so this path steps up from off to on at the right, and the
        // next one returns at the left.
        const QPointF loop[] = { { 8, 50 }, { 40, 50 }, { 40, 14 }, { 56, 14 } };
        painter.drawPolyline(loop, 4);
        const QPointF back[] = { { 48, 14 }, { 24, 14 }, { 24, 50 } };
        painter.drawPolyline(back, 3);
    }

private:
    double m_low = 0.0;
    double m_high = 1.0;
    bool m_on = false;
};

#include "hysteresis.moc"
