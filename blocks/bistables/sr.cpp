// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The set-dominant bistable of the standard: Q1 := S1 OR (NOT R AND Q1).
class CSRBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sr.json")

public:
    CSRBlock()
    {
        setCustomShowName(QStringLiteral("SR"));
        addInput("S1", PortDataBool, tr("set (dominant)"));
        addInput("R", PortDataBool, tr("reset"));
        addOutput("Q1", PortDataBool, tr("state"));
    }

    CBlock *newBlock() const override { return new CSRBlock; }

    void execute() override
    {
        const bool set = boolean(0);
        const bool reset = boolean(1);
        // S1 stands outside the bracket, so with both inputs true the result is true; R clears the
        // state only while S1 is false. With both false, m_q1 is kept.
        m_q1 = set || (!reset && m_q1);
        // Written after the update, so Q1 answers the inputs of this same tick.
        setBool(0, m_q1);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        painter.drawRect(QRectF(16, 10, 32, 44));
        paintText(painter, QRectF(16, 10, 32, 22), QStringLiteral("S1"), 15);
        paintText(painter, QRectF(16, 32, 32, 22), QStringLiteral("R"), 11);
    }

private:
    // The memory between ticks, false until S1 is first true.
    bool m_q1 = false;
};

#include "sr.moc"
