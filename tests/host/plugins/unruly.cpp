// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <stdexcept>

// A block that does, as it runs, the misdeed its property "misdeed" names: "throw" (a
// std::runtime_error), "throw other" (what is no std::exception) or "delete" (itself);
// "throw on check" makes its selfCheck() throw, and "throw on icon" its getIcon(). A
// block starts with the misdeed the environment variable UNRULY_MISDEED names, so that
// the registry's own blocks can have one; while it names "throw on new", newBlock() throws.
class CUnrulyBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "unruly.json")
    Q_PROPERTY(QString misdeed MEMBER m_misdeed)

public:
    CUnrulyBlock()
        : m_misdeed(qEnvironmentVariable("UNRULY_MISDEED"))
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }

    CBlock *newBlock() const override
    {
        if (qEnvironmentVariable("UNRULY_MISDEED") == QLatin1String("throw on new"))
            throw std::bad_alloc();
        return new CUnrulyBlock;
    }

    void execute() override
    {
        setOutPortValue(0, QStringLiteral("half"));
        if (m_misdeed == QLatin1String("throw"))
            throw std::runtime_error("the valve is stuck");
        if (m_misdeed == QLatin1String("throw other"))
            throw 7;
        if (m_misdeed == QLatin1String("delete"))
            delete this;
        else
            setOutPortValue(0, QStringLiteral("done"));
    }

    QString selfCheck() override
    {
        if (m_misdeed == QLatin1String("throw on check"))
            throw std::logic_error("cannot check");
        return QString();
    }

    QIcon getIcon() override
    {
        if (m_misdeed == QLatin1String("throw on icon"))
            throw std::runtime_error("no icon");
        return CBlock::getIcon();
    }

private:
    QString m_misdeed;
};

#include "unruly.moc"
