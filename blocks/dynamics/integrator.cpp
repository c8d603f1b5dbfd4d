// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

/*
 * The integral of in over diagram time by forward Euler: out starts at initial, and each
 * tick adds the in of the tick before times the period.
 *
 * Like the Delay, it declares that its output does not hang on this tick's input: the
 * diagram runs it before its drivers and hands it their values of the tick before, which
 * is the value forward Euler adds. So a reset that its driver gives in one tick makes out
 * initial in the next.
 */
class CIntegratorBlock : public CLibraryBlock {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "false")
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "integrator.json")
    Q_PROPERTY(double initial READ initial WRITE setInitial)

public:
    CIntegratorBlock()
    {
        setCustomShowName(QStringLiteral("Integrator"));
        addInput("in", PortDataFloat, tr("x"));
        addInput("reset", PortDataBool, tr("reset"));
        addOutput("out", PortDataFloat, tr("\u222bx dt"));
    }

    CBlock *newBlock() const override { return new CIntegratorBlock; }

    void execute() override
    {
        const double previous = number(0);
        const bool reset = boolean(1);
        if (!m_started || reset)
            m_state = m_initial;
        else
            m_state += previous * clock().period;
        m_started = true;
        setNumber(0, m_state);
    }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("initial") ? tr("Initial value") : sProperty;
    }

    QString selfCheck() override
    {
        return std::isfinite(m_initial)
            ? QString()
            : tr("the initial value %1 is not finite").arg(BlockValue::fromNumber(m_initial));
    }

    double initial() const { return m_initial; }
    void setInitial(double value) { m_initial = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        QPainterPath sign;
        sign.moveTo(40, 12);
        sign.cubicTo(30, 4, 32, 20, 32, 32);
        sign.cubicTo(32, 44, 34, 60, 24, 52);
        painter.drawPath(sign);
    }

private:
    double m_initial = 0.0;
    double m_state = 0.0;
    bool m_started = false;
};

#include "integrator.moc"
