// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The backward difference of in over diagram time: (in - in of the tick before) / period,
// and 0 at the first tick, which has no tick before.
class CDerivativeBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "derivative.json")

public:
    CDerivativeBlock()
    {
        setCustomShowName(QStringLiteral("Derivative"));
        addInput("in", PortDataFloat, tr("x"));
        addOutput("out", PortDataFloat, tr("dx/dt"));
    }

    CBlock *newBlock() const override { return new CDerivativeBlock; }

    void execute() override
    {
        const double x = number(0);
        setNumber(0, m_started ? (x - m_last) / clock().period : 0.0);
        m_last = x;
        m_started = true;
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        paintText(painter, QRectF(4, 4, 56, 28), QStringLiteral("d"), 22);
        painter.drawLine(QPointF(14, 32), QPointF(50, 32));
        paintText(painter, QRectF(4, 32, 56, 28), QStringLiteral("dt"), 22);
    }

private:
    double m_last = 0.0;
    bool m_started = false;
};

#include "derivative.moc"
