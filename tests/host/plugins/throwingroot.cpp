// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <stdexcept>

// A block that cannot be made: its constructor throws, the root object's included.
class CThrowingRootBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "throwingroot.json")

public:
    CThrowingRootBlock() { throw std::runtime_error("no licence for this block"); }
    CBlock *newBlock() const override { return new CThrowingRootBlock; }
    void execute() override { }
};

#include "throwingroot.moc"
