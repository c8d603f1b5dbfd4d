// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// A sink: keeps the last value that reached its one input, for a host to show.
class CDisplayBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "display.json")
    Q_PROPERTY(QString lastValue READ lastValue)

public:
    CDisplayBlock()
    {
        setCustomShowName(tr("Display"));
        addInput("in", PortDataFloat, tr("shown"));
    }

    CBlock *newBlock() const override { return new CDisplayBlock; }
    void execute() override { m_lastValue = text(0); }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("lastValue") ? tr("Value shown") : sProperty;
    }

    QString lastValue() const { return m_lastValue; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        painter.drawRect(area.adjusted(0, 6, 0, -6));
        paintCurve(painter, area.adjusted(6, 12, -6, -12),
            { { 0, 0 }, { 0.4, 1 }, { 0.7, 0.3 }, { 1, 0.8 } });
    }

private:
    QString m_lastValue;
};

#include "display.moc"
