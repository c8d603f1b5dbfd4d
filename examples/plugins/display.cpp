// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockplugin.h"

#include <CBlock.h>

// A sink: keeps the last value that reached its one input.
class CDisplayBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "display.json")
    Q_PROPERTY(QString lastValue READ lastValue)

public:
    CDisplayBlock()
    {
        setCustomShowName(tr("Display"));
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        setInPortShowName(QStringLiteral("in"), tr("shown"));
    }

    CBlock *newBlock() const override { return new CDisplayBlock; }
    void execute() override { m_lastValue = getInPortValue(0); }
    QIcon getIcon() override { return QIcon(QStringLiteral(":/plugin/icons/default.png")); }

    QString lastValue() const { return m_lastValue; }

private:
    QString m_lastValue;
};

#include "display.moc"
