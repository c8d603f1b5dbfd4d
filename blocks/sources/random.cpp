// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// A uniformly distributed number in [minimum, maximum) each tick. The number of a tick is a
// function of the seed and the tick count alone (SplitMix64, then the top 53 bits as a
// fraction), so a run repeats on every machine, and from any tick it is restarted at.
class CRandomBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "random.json")
    Q_PROPERTY(qint64 seed READ seed WRITE setSeed)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)

public:
    CRandomBlock()
    {
        setCustomShowName(tr("Random"));
        addOutput("OUT", PortDataFloat, QStringLiteral("y"));
    }

    CBlock *newBlock() const override { return new CRandomBlock; }

    void execute() override
    {
        quint64 x = quint64(m_seed) + 0x9e3779b97f4a7c15ULL * (quint64(clock().tickCount) + 1);
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        x ^= x >> 31;
        const double fraction = double(x >> 11) * 0x1.0p-53;
        setNumber(0, m_minimum + (m_maximum - m_minimum) * fraction);
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("seed"))
            return tr("Seed");
        if (sProperty == QLatin1String("minimum"))
            return tr("Minimum");
        if (sProperty == QLatin1String("maximum"))
            return tr("Maximum (excluded)");
        return sProperty;
    }

    QString selfCheck() override
    {
        if (!std::isfinite(m_minimum) || !std::isfinite(m_maximum - m_minimum))
            return tr("the range is not finite");
        return m_minimum > m_maximum ? tr("the minimum is above the maximum") : QString();
    }

    qint64 seed() const { return m_seed; }
    void setSeed(qint64 seed) { m_seed = seed; }
    double minimum() const { return m_minimum; }
    void setMinimum(double value) { m_minimum = value; }
    double maximum() const { return m_maximum; }
    void setMaximum(double value) { m_maximum = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(painter, area,
            { { 0, 0.4 }, { 0.15, 0.8 }, { 0.3, 0.2 }, { 0.45, 0.6 }, { 0.6, 0.1 }, { 0.75, 0.9 },
                { 0.9, 0.35 }, { 1, 0.55 } });
    }

private:
    qint64 m_seed = 1;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
};

#include "random.moc"
