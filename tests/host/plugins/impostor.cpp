// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// An ordinary block whose class has the name of the host kit's placeholder class. It adds
// 1 to its input.
class CPlaceholderBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "impostor.json")

public:
    CPlaceholderBlock()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }

    CBlock *newBlock() const override { return new CPlaceholderBlock; }
    void execute() override
    {
        setOutPortValue(0, QString::number(getInPortValue(0).toDouble() + 1));
    }
};

#include "impostor.moc"
