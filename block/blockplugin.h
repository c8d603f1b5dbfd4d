// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BLOCKPLUGIN_H
#define BLOCKPLUGIN_H

/*!
 * \file blockplugin.h
 * \brief The interface id of block plug-ins.
 */

/*!
 * The interface id that every block plug-in names in Q_PLUGIN_METADATA. A host reads it
 * from a file's metadata before it loads any of the file's code, and passes over any
 * plug-in that names another.
 */
#define BLOCKMODEL_PLUGIN_IID "org.blockmodel.CBlock/1.0"

#endif // BLOCKPLUGIN_H
