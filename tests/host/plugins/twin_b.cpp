// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "twinblock.h"

class CTwinBBlock : public CTwinBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "twin_b.json")

public:
    CBlock *newBlock() const override { return new CTwinBBlock; }
};

#include "twin_b.moc"
