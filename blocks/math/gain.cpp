// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Multiplies its input by a fixed factor.
class CGainBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "gain.json")
    Q_PROPERTY(double gain READ gain WRITE setGain)

public:
    CGainBlock()
    {
        setCustomShowName(tr("Gain"));
        addInput("in", PortDataFloat, tr("x"));
        addOutput("out", PortDataFloat, tr("k\u00b7x"));
    }

    CBlock *newBlock() const override { return new CGainBlock; }
    // The factor is read at each call, so a value from setGain() acts from the next call on: a
    // gain of 2.5 and an input of 4 give 10.
    void execute() override { setNumber(0, m_gain * number(0)); }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("gain") ? tr("Gain factor") : sProperty;
    }

    QString selfCheck() override
    {
        // Minus zero compares equal to 0.0 and is reported too; other gains give an empty text.
        return m_gain == 0.0 ? tr("the gain is zero, so the output is always 0") : QString();
    }

    double gain() const { return m_gain; }
    void setGain(double gain) { m_gain = gain; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        // With the base's area of 12 to 52 both ways, the corners are (12, 12), (12, 52) and (52,
        // 32), a triangle pointing right.
        painter.drawPolygon(QPolygonF(
            { area.topLeft(), area.bottomLeft(), QPointF(area.right(), area.center().y()) }));
    }

private:
    double m_gain = 1.0;
};

#include "gain.moc"
