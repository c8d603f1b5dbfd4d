// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

// True when both inputs are.
class CAndBlock : public CBinaryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "and.json")

public:
    CAndBlock()
        : CBinaryBlock(tr("And"), PortDataBool, PortDataBool, QStringLiteral("a\u2227b"))
    {
    }

    CBlock *newBlock() const override { return new CAndBlock; }
    // The second input is read only when the first is true, so an unreadable one relays its error
    // only then. An unreadable input counts as false and makes the output false.
    void execute() override { setBool(0, boolean(0) && boolean(1)); }

protected:
    QString iconSymbol() const override { return QStringLiteral("&"); }
};

#include "and.moc"
