// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "twinblock.h"

class CTwinABlock : public CTwinBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "twin_a.json")

public:
    CBlock *newBlock() const override { return new CTwinABlock; }
};

#include "twin_a.moc"
