// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The reset-dominant bistable of the standard: Q1 := NOT R1 AND (S OR Q1).
class CRSBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "rs.json")

public:
    CRSBlock()
    {
        setCustomShowName(QStringLiteral("RS"));
        // The order of these calls gives the indexes that execute() reads: S is input 0 and R1 is
        // input 1.
        addInput("S", PortDataBool, tr("set"));
        addInput("R1", PortDataBool, tr("reset (dominant)"));
        addOutput("Q1", PortDataBool, tr("state"));
    }

    CBlock *newBlock() const override { return new CRSBlock; }

    void execute() override
    {
        const bool set = boolean(0);
        const bool reset = boolean(1);
        // With both inputs true, !reset is false and so is the state, whatever S says. With both
        // false the old m_q1 passes through, so an S of one tick holds until R1.
        m_q1 = !reset && (set || m_q1);
        setBool(0, m_q1);
    }

protected:
    void paintIcon(QPainter &painter, const QRectF &) const override
    {
        painter.drawRect(QRectF(16, 10, 32, 44));
        paintText(painter, QRectF(16, 10, 32, 22), QStringLiteral("S"), 11);
        paintText(painter, QRectF(16, 32, 32, 22), QStringLiteral("R1"), 15);
    }

private:
    // Carries Q1 from tick to tick.
    bool m_q1 = false;
};

#include "rs.moc"
