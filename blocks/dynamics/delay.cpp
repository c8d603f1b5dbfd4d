// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

/*
 * The unit delay: out gives the in of the tick before, and initial at the first tick.
 *
 * It declares that its output does not hang on this tick's input, so the diagram runs it
 * before the blocks that drive it and hands it their values of the tick before: its
 * in-port already holds the value one tick old, and passing that on is the delay. Were it
 * to keep that value for one more tick, a loop through it would see its own values two
 * ticks late, and a counter of an Add and a Delay would count every other tick.
 */
class CDelayBlock : public CLibraryBlock {
    Q_OBJECT
    Q_CLASSINFO("feedthrough", "false")
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "delay.json")
    Q_PROPERTY(double initial READ initial WRITE setInitial)

public:
    CDelayBlock()
    {
        setCustomShowName(QStringLiteral("Delay"));
        addInput("in", PortDataFloat, tr("x"));
        addOutput("out", PortDataFloat, tr("x(t\u2212T)"));
    }

    CBlock *newBlock() const override { return new CDelayBlock; }

    void execute() override
    {
        const double previous = number(0);
        setNumber(0, m_started ? previous : m_initial);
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
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        paintText(painter, QRectF(4, 4, 56, 56), QStringLiteral("z\u207b\u00b9"), 24);
    }

private:
    double m_initial = 0.0;
    bool m_started = false;
};

#include "delay.moc"
