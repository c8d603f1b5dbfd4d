// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Multiplexer: the input that K numbers, IN0 to IN3. A K that numbers no input is an error
// and gives 0; only the selected input is read.
class CMuxBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "mux.json")

public:
    CMuxBlock()
    {
        setCustomShowName(tr("Multiplexer"));
        addInput("K", PortDataInt, tr("select"));
        addInput("IN0", PortDataFloat, QStringLiteral("0"));
        addInput("IN1", PortDataFloat, QStringLiteral("1"));
        addInput("IN2", PortDataFloat, QStringLiteral("2"));
        addInput("IN3", PortDataFloat, QStringLiteral("3"));
        addOutput("OUT", PortDataFloat, tr("selected"));
    }

    CBlock *newBlock() const override { return new CMuxBlock; }

    void execute() override
    {
        const double k = number(0);
        const int inputs = getInPortSize() - 1;
        // The comparisons are false for NaN, so that it selects nothing too.
        if (!(k >= 0 && k < inputs && k == double(int(k)))) {
            relay(tr("K = %1 selects no input (0 to %2)")
                      .arg(BlockValue::fromNumber(k))
                      .arg(inputs - 1));
            setNumber(0, 0.0);
            return;
        }
        setNumber(0, number(1 + int(k)));
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(
            painter, area, { { 0.2, 0 }, { 0.2, 1 }, { 0.8, 0.75 }, { 0.8, 0.25 }, { 0.2, 0 } });
    }
};

#include "mux.moc"
