// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <cmath>

// The remainder of the first input divided by the second, of the first input's sign
// (IN1 - TRUNC(IN1 / IN2) * IN2, as the standard defines it for whole numbers); a modulo by
// zero is an error and gives 0.
class CModBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "mod.json")

public:
    CModBlock()
        : CBinaryBlock(tr("Modulo"), PortDataFloat, PortDataFloat, QStringLiteral("a mod b"))
    {
    }

    CBlock *newBlock() const override { return new CModBlock; }

    void execute() override
    {
        const double a = number(0);
        const double b = number(1);
        if (b == 0.0) {
            relay(tr("modulo by zero"));
            setNumber(0, 0.0);
            return;
        }
        setNumber(0, std::fmod(a, b));
    }

protected:
    QString iconSymbol() const override { return QStringLiteral("mod"); }
};

#include "mod.moc"
