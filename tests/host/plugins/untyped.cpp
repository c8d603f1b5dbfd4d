// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <cstdlib>

// A block plug-in whose metadata names no type: the registry passes it over on its
// metadata alone, so its root object must never be made.
class CUntypedBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "untyped.json")

public:
    CUntypedBlock() { std::abort(); }
    CBlock *newBlock() const override { return new CUntypedBlock; }
    void execute() override { }
};

#include "untyped.moc"
