// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// A source whose output is its "value" property.
class CSourceBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "source.json")
    Q_PROPERTY(QString value READ value WRITE setValue)

public:
    CSourceBlock()
    {
        setCustomShowName(tr("Source"));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }

    // The new block starts from the default value "1", not from this block's.
    CBlock *newBlock() const override { return new CSourceBlock; }
    // The text goes out as it is, without a check that it is a number; a changed value reaches the
    // port at the next execute().
    void execute() override { setOutPortValue(0, m_value); }

    QString value() const { return m_value; }
    void setValue(const QString &value) { m_value = value; }

private:
    QString m_value = QStringLiteral("1");
};

#include "source.moc"
