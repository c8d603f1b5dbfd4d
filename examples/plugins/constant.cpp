// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockplugin.h"

#include <CBlock.h>

// A source: no inputs, one float output holding a fixed text.
class CConstantBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "constant.json")
    Q_PROPERTY(QString value READ value WRITE setValue)

public:
    CConstantBlock()
    {
        setCustomShowName(tr("Constant"));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
        setOutPortShowName(QStringLiteral("out"), tr("value"));
    }

    // The new block starts with the default value "1"; the value set on this one is not carried
    // over.
    CBlock *newBlock() const override { return new CConstantBlock; }
    // Index 0 is "out", the one port the constructor adds. The text goes out unchecked, so with
    // "abc" it is a Gain block downstream that reports the bad number.
    void execute() override { setOutPortValue(0, m_value); }
    QIcon getIcon() override { return QIcon(QStringLiteral(":/plugin/icons/default.png")); }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("value") ? tr("Constant value") : sProperty;
    }

    QString value() const { return m_value; }
    // Only stores the text: the out-port keeps its old value until the next execute().
    void setValue(const QString &value) { m_value = value; }

private:
    QString m_value = QStringLiteral("1");
};

#include "constant.moc"
