// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// One value as each of the four port types: a whole number (rounded half away from zero),
// a number, a boolean and a text. A text port takes a link from an out-port of any type.
class CConvertBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "convert.json")

public:
    CConvertBlock()
    {
        setCustomShowName(tr("Convert"));
        addInput("IN", PortDataString, tr("value"));
        addOutput("INT", PortDataInt, tr("int"));
        addOutput("REAL", PortDataFloat, tr("float"));
        addOutput("BOOL", PortDataBool, tr("bool"));
        addOutput("TEXT", PortDataString, tr("text"));
    }

    CBlock *newBlock() const override { return new CConvertBlock; }

    void execute() override
    {
        const QString value = getInPortValue(0);
        bool readable = true;
        const double x = BlockValue::toNumber(value, &readable);
        if (!readable)
            relay(tr("input \"IN\" is not a number"));
        // Beyond 2^63 a double has no whole number of int64 to round to.
        const double whole = std::round(x);
        if (std::isfinite(whole) && std::fabs(whole) < 9223372036854775808.0) {
            setInt(0, qint64(whole));
        } else {
            relay(tr("%1 does not fit an int").arg(BlockValue::fromNumber(x)));
            setInt(0, 0);
        }
        setNumber(1, x);
        setBool(2, x != 0.0);
        setOutPortValue(3, BlockValue::toText(value));
    }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u21c4"); }
};

#include "convert.moc"
