// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <stdexcept>

// A block that throws from the member its "throwIn" property names: execute, selfCheck,
// getIcon, or the getter of its property "value" ("property").
class CThrowerBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "thrower.json")
    Q_PROPERTY(QString throwIn MEMBER m_throwIn)
    Q_PROPERTY(QString value READ value WRITE setValue)

public:
    CThrowerBlock() { addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat)); }

    CBlock *newBlock() const override { return new CThrowerBlock; }

    void execute() override
    {
        throwIf("execute");
        setOutPortValue(0, m_value);
    }
    QString selfCheck() override
    {
        throwIf("selfCheck");
        return QString();
    }
    QIcon getIcon() override
    {
        throwIf("getIcon");
        return CBlock::getIcon();
    }

    QString value() const
    {
        throwIf("property");
        return m_value;
    }
    void setValue(const QString &value) { m_value = value; }

private:
    void throwIf(const char *member) const
    {
        if (m_throwIn == QLatin1String(member))
            throw std::runtime_error(std::string("thrown by ") + member);
    }

    QString m_throwIn;
    QString m_value = QStringLiteral("1");
};

#include "thrower.moc"
