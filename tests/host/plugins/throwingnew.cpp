// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// A root block whose newBlock() throws what is no std::exception.
class CThrowingNewBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "throwingnew.json")

public:
    CBlock *newBlock() const override { throw 42; }
    void execute() override { }
};

#include "throwingnew.moc"
