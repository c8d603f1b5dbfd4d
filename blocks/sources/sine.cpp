// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// A sine wave on diagram time: offset + amplitude * sin(2 pi frequency t + phase).
class CSineBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sine.json")
    Q_PROPERTY(double amplitude READ amplitude WRITE setAmplitude)
    Q_PROPERTY(double frequency READ frequency WRITE setFrequency)
    Q_PROPERTY(double phase READ phase WRITE setPhase)
    Q_PROPERTY(double offset READ offset WRITE setOffset)

public:
    CSineBlock()
    {
        setCustomShowName(tr("Sine"));
        addOutput("OUT", PortDataFloat, QStringLiteral("y"));
    }

    CBlock *newBlock() const override { return new CSineBlock; }

    void execute() override
    {
        // The angle comes from the absolute diagram time and not from a sum of increments, so it
        // depends on no earlier tick. At 0.25 Hz, time 1 and phase 0 it is pi / 2, and the output
        // is the offset plus the full amplitude.
        const double angle = 2.0 * M_PI * m_frequency * clock().time + m_phase;
        setNumber(0, m_offset + m_amplitude * std::sin(angle));
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("amplitude"))
            return tr("Amplitude");
        if (sProperty == QLatin1String("frequency"))
            return tr("Frequency (Hz)");
        if (sProperty == QLatin1String("phase"))
            return tr("Phase (rad)");
        if (sProperty == QLatin1String("offset"))
            return tr("Offset");
        return sProperty;
    }

    // A wave of half the tick rate or more is sampled at the same points of every cycle
    // and shows as a constant or a slower wave.
    QString selfCheck() override
    {
        // The negated comparison also catches NaN, which fails every ordered comparison. A
        // frequency of 0 passes and holds the output at one value.
        if (!(m_frequency >= 0.0) || !std::isfinite(m_frequency))
            return tr("the frequency is not a finite number of 0 or more");
        const double period = clock().period;
        // At 0.01 s a tick the limit is 0.5 / 0.01 = 50 Hz, and 50 Hz itself is reported.
        // Comparing the product keeps the division below out of reach when the period is 0, as the
        // product is then 0.
        if (m_frequency * 2.0 * period >= 1.0) {
            return tr("the frequency is %1 Hz or more, half the tick rate, so the ticks alias it")
                .arg(BlockValue::fromNumber(0.5 / period));
        }
        return QString();
    }

    double amplitude() const { return m_amplitude; }
    void setAmplitude(double value) { m_amplitude = value; }
    double frequency() const { return m_frequency; }
    void setFrequency(double hertz) { m_frequency = hertz; }
    double phase() const { return m_phase; }
    void setPhase(double radians) { m_phase = radians; }
    double offset() const { return m_offset; }
    void setOffset(double value) { m_offset = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        QVector<QPointF> wave;
        // The 33 points span one full cycle, since the last angle is 32 * pi / 16 = 2 pi. The
        // factor 0.45 around the middle keeps the curve between 0.05 and 0.95 of the area.
        for (int i = 0; i <= 32; ++i)
            wave.append(QPointF(i / 32.0, 0.5 + 0.45 * std::sin(i * M_PI / 16.0)));
        paintCurve(painter, area, wave);
    }

private:
    double m_amplitude = 1.0;
    double m_frequency = 1.0;
    double m_phase = 0.0;
    double m_offset = 0.0;
};

#include "sine.moc"
