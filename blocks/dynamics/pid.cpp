// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

/*
 * A PID controller on diagram time: out = kp e + ki \u222be dt + kd d(-pv)/dt with
 * e = sp - pv, held within outMin to outMax.
 *
 * The integral adds ki e dt each tick (backward Euler). It is kept from winding up: while
 * the output would pass a limit, the integral moves only back from it, so the output
 * leaves the limit as soon as the error turns. The derivative is taken of the measured
 * value, not of the error, so that a step of the set point gives no kick; it is 0 at the
 * first tick and at the first after a measured value that is not finite. While reset is true the
 * integral is 0 and the derivative starts again.
 */
class CPIDBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "pid.json")
    Q_PROPERTY(double kp READ kp WRITE setKp)
    Q_PROPERTY(double ki READ ki WRITE setKi)
    Q_PROPERTY(double kd READ kd WRITE setKd)
    Q_PROPERTY(double outMin READ outMin WRITE setOutMin)
    Q_PROPERTY(double outMax READ outMax WRITE setOutMax)

public:
    CPIDBlock()
    {
        setCustomShowName(QStringLiteral("PID"));
        addInput("sp", PortDataFloat, tr("set point"));
        addInput("pv", PortDataFloat, tr("measured"));
        addInput("reset", PortDataBool, tr("reset"));
        addOutput("out", PortDataFloat, tr("output"));
    }

    CBlock *newBlock() const override { return new CPIDBlock; }

    void execute() override
    {
        const double sp = number(0);
        const double pv = number(1);
        const bool reset = boolean(2);
        if (reset) {
            m_integral = 0.0;
            m_started = false;
        }
        const double dt = clock().period;
        const double error = sp - pv;
        const double proportional = m_kp * error;
        const double derivative = m_started ? -m_kd * (pv - m_lastPv) / dt : 0.0;
        m_lastPv = pv;
        m_started = std::isfinite(pv);
        const double integral = reset ? 0.0 : m_integral + m_ki * error * dt;
        const double unlimited = proportional + integral + derivative;
        const bool windsUp = (unlimited > m_outMax && integral > m_integral)
            || (unlimited < m_outMin && integral < m_integral);
        // A NaN or infinite input must not poison the integral for good.
        if (!windsUp && std::isfinite(integral))
            m_integral = integral;
        const double out = proportional + m_integral + derivative;
        setNumber(0, std::min(std::max(out, m_outMin), m_outMax));
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("kp"))
            return tr("Proportional gain");
        if (sProperty == QLatin1String("ki"))
            return tr("Integral gain (1/s)");
        if (sProperty == QLatin1String("kd"))
            return tr("Derivative gain (s)");
        if (sProperty == QLatin1String("outMin"))
            return tr("Lowest output");
        if (sProperty == QLatin1String("outMax"))
            return tr("Highest output");
        return sProperty;
    }

    QString selfCheck() override
    {
        if (!std::isfinite(m_kp) || !std::isfinite(m_ki) || !std::isfinite(m_kd))
            return tr("a gain is not finite");
        if (std::isnan(m_outMin) || std::isnan(m_outMax))
            return tr("an output limit is NaN");
        if (m_outMin > m_outMax)
            return tr("the lowest output %1 is above the highest %2: the output is always %2")
                .arg(BlockValue::fromNumber(m_outMin), BlockValue::fromNumber(m_outMax));
        return QString();
    }

    double kp() const { return m_kp; }
    void setKp(double value) { m_kp = value; }
    double ki() const { return m_ki; }
    void setKi(double value) { m_ki = value; }
    double kd() const { return m_kd; }
    void setKd(double value) { m_kd = value; }
    double outMin() const { return m_outMin; }
    void setOutMin(double value) { m_outMin = value; }
    double outMax() const { return m_outMax; }
    void setOutMax(double value) { m_outMax = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        painter.save();
        painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 2, Qt::DashLine));
        painter.drawLine(QPointF(8, 24), QPointF(56, 24));
        painter.restore();
        QPainterPath response;
        response.moveTo(8, 54);
        response.cubicTo(18, 10, 26, 16, 34, 26);
        response.cubicTo(40, 32, 46, 24, 56, 24);
        painter.drawPath(response);
    }

private:
    double m_kp = 1.0;
    double m_ki = 0.0;
    double m_kd = 0.0;
    double m_outMin = -qInf();
    double m_outMax = qInf();
    double m_integral = 0.0;
    double m_lastPv = 0.0;
    bool m_started = false;
};

#include "pid.moc"
