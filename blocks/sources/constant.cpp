// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// A source of one fixed text, passed on as it is written so that any value can be a
// constant; a value that is no number is reported, since the output is a number port.
class CConstantBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "constant.json")
    Q_PROPERTY(QString value READ value WRITE setValue)

public:
    CConstantBlock()
    {
        setCustomShowName(tr("Constant"));
        addOutput("out", PortDataFloat, tr("value"));
    }

    CBlock *newBlock() const override { return new CConstantBlock; }
    void execute() override { setOutPortValue(0, m_value); }

    QString propertyShowName(QString sProperty) override
    {
        return sProperty == QLatin1String("value") ? tr("Constant value") : sProperty;
    }

    QString selfCheck() override
    {
        bool ok = false;
        BlockValue::toNumber(m_value, &ok);
        return ok ? QString() : tr("the value \"%1\" is not a number").arg(m_value);
    }

    QString value() const { return m_value; }
    void setValue(const QString &value) { m_value = value; }

protected:
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        paintCurve(painter, area, { { 0, 0.5 }, { 1, 0.5 } });
    }

private:
    QString m_value = QStringLiteral("1");
};

#include "constant.moc"
