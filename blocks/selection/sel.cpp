// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// Binary selection: IN0 while G is false, IN1 while it is true. Only the selected input
// is read, so only it can report an error.
class CSelBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sel.json")

public:
    CSelBlock()
    {
        setCustomShowName(tr("Select"));
        addInput("G", PortDataBool, QStringLiteral("G"));
        addInput("IN0", PortDataFloat, tr("false"));
        addInput("IN1", PortDataFloat, tr("true"));
        addOutput("OUT", PortDataFloat, tr("out"));
    }

    CBlock *newBlock() const override { return new CSelBlock; }
    void execute() override { setNumber(0, number(boolean(0) ? 2 : 1)); }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(painter, area, { { 0, 0.8 }, { 0.25, 0.8 } });
        paintCurve(painter, area, { { 0, 0.2 }, { 0.25, 0.2 }, { 0.75, 0.5 }, { 1, 0.5 } });
    }
};

#include "sel.moc"
