// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// A block whose texts are literals of the plug-in's own code: a host that keeps any of
// them after the plug-in is unloaded reads memory that is gone.
class CLiteralBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "literal.json")

public:
    CLiteralBlock()
    {
        setCustomShowName(QStringLiteral("A literal show name"));
        addInPort(CPort(this, QStringLiteral("in"), PortDataString));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataString));
    }

    CBlock *newBlock() const override { return new CLiteralBlock; }
    void execute() override { setOutPortValue(0, QStringLiteral("a literal value")); }
    QString selfCheck() override { return QStringLiteral("a literal check"); }
};

#include "literal.moc"
