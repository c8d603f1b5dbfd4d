// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// A step on diagram time: the initial value before the step time, the final value from
// the tick at the step time on.
class CStepBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "step.json")
    Q_PROPERTY(double stepTime READ stepTime WRITE setStepTime)
    Q_PROPERTY(double initial READ initial WRITE setInitial)
    Q_PROPERTY(double final READ final WRITE setFinal)

public:
    CStepBlock()
    {
        setCustomShowName(tr("Step"));
        addOutput("OUT", PortDataFloat, QStringLiteral("y"));
    }

    CBlock *newBlock() const override { return new CStepBlock; }
    // The block keeps no memory of having stepped: the choice is made again each tick, so a
    // changed step time or value shows at the next execute(). With the defaults the output is 0
    // until time 1 and 1 from then on.
    void execute() override { setNumber(0, reached(m_stepTime) ? m_final : m_initial); }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("stepTime"))
            return tr("Step time (s)");
        if (sProperty == QLatin1String("initial"))
            return tr("Value before the step");
        if (sProperty == QLatin1String("final"))
            return tr("Value after the step");
        // A name not known here is handed back unchanged, so a property still gets a label.
        return sProperty;
    }

    QString selfCheck() override
    {
        // This rejects NaN and both infinities. The initial and final values are not looked at
        // here.
        return std::isfinite(m_stepTime) ? QString() : tr("the step time is not a finite number");
    }

    double stepTime() const { return m_stepTime; }
    void setStepTime(double seconds) { m_stepTime = seconds; }
    double initial() const { return m_initial; }
    void setInitial(double value) { m_initial = value; }
    double final() const { return m_final; }
    void setFinal(double value) { m_final = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        // The two points that share 0.4 across draw the vertical edge of the step.
        paintCurve(painter, area, { { 0, 0.1 }, { 0.4, 0.1 }, { 0.4, 0.9 }, { 1, 0.9 } });
    }

private:
    double m_stepTime = 1.0;
    double m_initial = 0.0;
    double m_final = 1.0;
};

#include "step.moc"
