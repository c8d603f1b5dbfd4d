// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// Passes its input on.
class COutsideBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "outside.json")

public:
    // Qt creates the plug-in's root object through this default constructor, so that object and
    // those from newBlock() get the same ports.
    COutsideBlock()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataString));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataString));
    }
    CBlock *newBlock() const override { return new COutsideBlock; }
    // Hands the text over without parsing it, so "abc" leaves as "abc".
    void execute() override { setOutPortValue(0, getInPortValue(0)); }
};

#include "outside.moc"
