// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <algorithm>
#include <cmath>

// A ramp on diagram time: the initial value until the start time, then rising by the
// slope each second.
class CRampBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "ramp.json")
    Q_PROPERTY(double startTime READ startTime WRITE setStartTime)
    Q_PROPERTY(double slope READ slope WRITE setSlope)
    Q_PROPERTY(double initial READ initial WRITE setInitial)

public:
    CRampBlock()
    {
        setCustomShowName(tr("Ramp"));
        addOutput("OUT", PortDataFloat, QStringLiteral("y"));
    }

    CBlock *newBlock() const override { return new CRampBlock; }

    // The output is worked out afresh from the clock on each call and nothing is added up, so
    // rounding does not build up over a long run. With a start time of 2, a slope of 3 and an
    // initial value of 1, time 4 gives 1 + 3 * 2 = 7.
    void execute() override
    {
        const double elapsed = reached(m_startTime) ? clock().time - m_startTime : 0.0;
        // reached() allows a small tolerance, so a tick counted as on the start time can lie a
        // hair before it; the clamp keeps that tiny negative difference from moving the output off
        // the initial value.
        setNumber(0, m_initial + m_slope * std::max(elapsed, 0.0));
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("startTime"))
            return tr("Start time (s)");
        if (sProperty == QLatin1String("slope"))
            return tr("Slope (per second)");
        if (sProperty == QLatin1String("initial"))
            return tr("Initial value");
        return sProperty;
    }

    QString selfCheck() override
    {
        if (!std::isfinite(m_startTime))
            return tr("the start time is not a finite number");
        // Only an exact zero is reported; a negative slope passes and gives a falling ramp.
        return m_slope == 0.0 ? tr("the slope is zero, so the output never changes") : QString();
    }

    double startTime() const { return m_startTime; }
    void setStartTime(double seconds) { m_startTime = seconds; }
    double slope() const { return m_slope; }
    void setSlope(double slope) { m_slope = slope; }
    double initial() const { return m_initial; }
    void setInitial(double value) { m_initial = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        // The flat part up to 0.3 stands for the wait before the start time.
        paintCurve(painter, area, { { 0, 0.1 }, { 0.3, 0.1 }, { 1, 0.9 } });
    }

private:
    double m_startTime = 0.0;
    double m_slope = 1.0;
    double m_initial = 0.0;
};

#include "ramp.moc"
