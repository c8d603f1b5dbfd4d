// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <CDiagram.h>
#include <blockplugin.h>

// A block that leaves the diagram while it runs: it deletes itself, or, when "victim"
// names another block, removes that one through the diagram.
class CVanishingBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "vanishing.json")
    Q_PROPERTY(QString victim MEMBER m_victim)

public:
    CVanishingBlock() { addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat)); }

    CBlock *newBlock() const override { return new CVanishingBlock; }

    void execute() override
    {
        if (m_victim.isEmpty()) {
            delete this;
            return;
        }
        auto *diagram = qobject_cast<CDiagram *>(getDiagram());
        if (!diagram)
            return;
        const QList<CBlock *> blocks = diagram->blocks();
        for (CBlock *block : blocks) {
            if (block->getInstanceName() == m_victim) {
                diagram->removeBlock(block->getUuid());
                return;
            }
        }
        setOutPortValue(0, QStringLiteral("no victim"));
    }

private:
    QString m_victim;
};

#include "vanishing.moc"
