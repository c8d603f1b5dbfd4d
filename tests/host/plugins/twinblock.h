// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef TWINBLOCK_H
#define TWINBLOCK_H

#include <CBlock.h>
#include <blockplugin.h>

// The block that both twin plug-ins offer under one type; the category in their metadata
// tells which file a registry took.
class CTwinBlock : public CBlock {
public:
    CTwinBlock() { addOutPort(CPort(this, QStringLiteral("out"), PortDataInt)); }
    void execute() override { }
    QIcon getIcon() override { return QIcon(QStringLiteral(":/plugin/icons/default.png")); }
};

#endif // TWINBLOCK_H
