// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <blockplugin.h>

#include <QObject>

// Names the block interface, but its root object is no block.
class CNotABlock : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "notablock.json")
};

#include "notablock.moc"
