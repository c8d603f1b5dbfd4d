// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "functionblock.h"

// The set-dominant bistable of the standard: Q1 := S1 OR (NOT R AND Q1).
class CSRBlock : public CFunctionBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sr.json")

public:
    CSRBlock()
    {
        setCustomShowName(QStringLiteral("SR"));
        addInput(QStringLiteral("S1"), PortDataBool, tr("set (dominant)"));
        addInput(QStringLiteral("R"), PortDataBool, tr("reset"));
        addOutput(QStringLiteral("Q1"), PortDataBool, tr("state"));
    }

    CBlock *newBlock() const override { return new CSRBlock; }

    void execute() override
    {
        const bool set = readBool(0);
        const bool reset = readBool(1);
        m_q1 = set || (!reset && m_q1);
        writeBool(0, m_q1);
    }

protected:
    void paintIcon(QPainter &painter) const override
    {
        painter.drawRect(QRectF(16, 10, 32, 44));
        paintText(painter, QRectF(16, 10, 32, 22), QStringLiteral("S1"), 15);
        paintText(painter, QRectF(16, 32, 32, 22), QStringLiteral("R"), 11);
    }

private:
    bool m_q1 = false;
};

#include "sr.moc"
