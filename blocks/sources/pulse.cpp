// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// A square wave on diagram time: true for the first duty part of every cycle, false for
// the rest, starting true at time 0.
class CPulseBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "pulse.json")
    Q_PROPERTY(double cycle READ cycle WRITE setCycle)
    Q_PROPERTY(double duty READ duty WRITE setDuty)

public:
    CPulseBlock()
    {
        setCustomShowName(tr("Pulse"));
        addOutput("Q", PortDataBool, tr("high"));
    }

    CBlock *newBlock() const override { return new CPulseBlock; }

    void execute() override
    {
        if (!(m_cycle > 0.0)) {
            setBool(0, false);
            return;
        }
        // The same tolerance as reached(): a tick that a whole number of periods puts on
        // an edge is on it, though the product of the two rounds either way.
        const double tolerance = clock().period * 1e-6 / m_cycle;
        const double cycles = clock().time / m_cycle + tolerance;
        setBool(0, cycles - std::floor(cycles) < m_duty);
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("cycle"))
            return tr("Cycle (s)");
        if (sProperty == QLatin1String("duty"))
            return tr("Duty (part of the cycle true)");
        return sProperty;
    }

    QString selfCheck() override
    {
        if (!(m_cycle > 0.0) || !std::isfinite(m_cycle))
            return tr("the cycle is not a finite time above 0");
        if (!(m_duty >= 0.0 && m_duty <= 1.0))
            return tr("the duty is not between 0 and 1");
        if (m_cycle < 2.0 * clock().period)
            return tr("the cycle is shorter than two ticks");
        return QString();
    }

    double cycle() const { return m_cycle; }
    void setCycle(double seconds) { m_cycle = seconds; }
    double duty() const { return m_duty; }
    void setDuty(double part) { m_duty = part; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(painter, area,
            { { 0, 0.1 }, { 0, 0.9 }, { 0.25, 0.9 }, { 0.25, 0.1 }, { 0.5, 0.1 }, { 0.5, 0.9 },
                { 0.75, 0.9 }, { 0.75, 0.1 }, { 1, 0.1 } });
    }

private:
    double m_cycle = 1.0;
    double m_duty = 0.5;
};

#include "pulse.moc"
