// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// The negation of its input.
class CNotBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "not.json")

public:
    CNotBlock()
    {
        setCustomShowName(tr("Not"));
        addInput("IN", PortDataBool, QStringLiteral("a"));
        // The escape takes exactly four hex digits, so the last a is a letter of its own, after
        // the negation sign.
        addOutput("OUT", PortDataBool, QStringLiteral("\u00aca"));
    }

    CBlock *newBlock() const override { return new CNotBlock; }
    // An unreadable input reads as false, so the output is then true.
    void execute() override { setBool(0, !boolean(0)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("\u00ac"); }
};

#include "not.moc"
