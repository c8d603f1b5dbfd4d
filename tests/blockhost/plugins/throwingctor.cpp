// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <stdexcept>

// A plug-in whose block cannot be made: its constructor throws, so loading the plug-in
// (which makes its root block) throws too.
class CThrowingConstructorBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "throwingctor.json")

public:
    CThrowingConstructorBlock() { throw std::runtime_error("thrown by the constructor"); }

    CBlock *newBlock() const override { return new CThrowingConstructorBlock; }
    void execute() override { }
};

#include "throwingctor.moc"
