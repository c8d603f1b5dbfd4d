// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockplugin.h"

#include <CBlock.h>
#include <blockvalue.h>

// Multiplies its input by a factor, and says so when the input is no number. Values
// follow the standard library's rule (blockvalue.h): an unset input reads as 0.
class CGainBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "gain.json")
    Q_PROPERTY(double gain READ gain WRITE setGain)

public:
    CGainBlock()
    {
        setCustomShowName(tr("Gain"));
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
        setInPortShowName(QStringLiteral("in"), tr("x"));
        setOutPortShowName(QStringLiteral("out"), tr("k\u00b7x"));
    }

    CBlock *newBlock() const override { return new CGainBlock; }

    void execute() override
    {
        const QString input = getInPortValue(0);
        bool isNumber = false;
        const double x = BlockValue::toNumber(input, &isNumber);
        if (!isNumber) {
            Q_EMIT signalErrorDisplay(
                tr("%1: input \"%2\" is not a number").arg(getInstanceName(), input));
            return;
        }
        setOutPortValue(0, BlockValue::fromNumber(m_gain * x));
    }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("gain") ? tr("Gain factor") : sProperty;
    }

    QString selfCheck() override
    {
        return m_gain == 0.0 ? tr("the gain is zero, so the output is always 0") : QString();
    }

    QIcon getIcon() override { return QIcon(QStringLiteral(":/plugin/icons/template.png")); }

    double gain() const { return m_gain; }
    void setGain(double gain) { m_gain = gain; }

private:
    double m_gain = 1.0;
};

#include "gain.moc"
