// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// A unit delay: it gives out its input as the diagram holds it, a tick late.
class CDelayBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "delay.json")
    Q_CLASSINFO("feedthrough", "false")

public:
    CDelayBlock()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }

    CBlock *newBlock() const override { return new CDelayBlock; }
    void execute() override { setOutPortValue(0, getInPortValue(0)); }
};

#include "delay.moc"
