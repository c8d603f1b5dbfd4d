// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "functionblock.h"

// The unit delay: out gives the in of the tick before, and initial at the first tick.
// Its output does not hang on this tick's input, so it may close a feedback loop.
class CDelayBlock : public CFunctionBlock {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "false")
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "delay.json")
    Q_PROPERTY(double initial READ initial WRITE setInitial)

public:
    CDelayBlock()
    {
        setCustomShowName(QStringLiteral("Delay"));
        addInput(QStringLiteral("in"), PortDataFloat, tr("x"));
        addOutput(QStringLiteral("out"), PortDataFloat, tr("x(t\u2212T)"));
    }

    CBlock *newBlock() const override { return new CDelayBlock; }

    void execute() override
    {
        // The output first, from the state: in a loop this block runs before its driver
        // and its in-port holds the driver's value of the tick before.
        writeNumber(0, m_started ? m_state : m_initial);
        m_state = readNumber(0);
        m_started = true;
    }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("initial") ? tr("Initial output") : sProperty;
    }

    QString selfCheck() override
    {
        return std::isfinite(m_initial)
            ? QString()
            : tr("the initial output %1 is not finite").arg(BlockValue::fromNumber(m_initial));
    }

    double initial() const { return m_initial; }
    void setInitial(double value) { m_initial = value; }

protected:
    void paintIcon(QPainter &painter) const override
    {
        paintText(painter, QRectF(4, 4, 56, 56), QStringLiteral("z\u207b\u00b9"), 24);
    }

private:
    double m_initial = 0.0;
    double m_state = 0.0;
    bool m_started = false;
};

#include "delay.moc"
