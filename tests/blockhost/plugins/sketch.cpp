// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <QPolygonF>
#include <QVariant>

// A block that keeps, as it runs, a property of a type that a diagram file has no form
// for: a save must name it rather than drop it without a word.
class CSketchBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sketch.json")

public:
    CBlock *newBlock() const override { return new CSketchBlock; }

    void execute() override
    {
        setProperty(
            "outline", QVariant::fromValue(QPolygonF(QVector<QPointF> { { 0, 0 }, { 1, 1 } })));
    }
};

#include "sketch.moc"
