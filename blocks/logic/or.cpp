// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// True when either input is.
class COrBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "or.json")

public:
    COrBlock()
        : CBinaryBlock(tr("Or"), PortDataBool, PortDataBool, QStringLiteral("a\u2228b"))
    {
    }

    CBlock *newBlock() const override { return new COrBlock; }
    // A true first input settles the result and the second is not read, so an unreadable second
    // input relays no error in that tick.
    void execute() override { setBool(0, boolean(0) || boolean(1)); }

protected:
    // The escape ends after four digits: a greater-or-equal sign, then the digit 1.
    QString iconSymbol() const override { return QStringLiteral("\u22651"); }
};

#include "or.moc"
