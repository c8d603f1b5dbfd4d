// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CBLOCKREGISTRY_H
#define CBLOCKREGISTRY_H

#include "blockmodel_host_export.h"

#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class CBlock;
class CCompositeTypes;

/*!
 * \file CBlockRegistry.h
 * \brief The block types that a host's plug-ins offer.
 */

/*!
 * \brief A file that the registry passed over, and why.
 */
struct BLOCKMODEL_HOST_EXPORT CSkippedPlugin {
    //! The file's absolute path.
    QString fileName;
    /*!
     * Why it was passed over, for a person to read: "cannot be read (SYSTEM TEXT)", such as
     * "cannot be read (Permission denied)" or, for a dangling symbolic link, "cannot be
     * read (No such file or directory)"; "not a regular file (a directory)" (or "a FIFO",
     * "a socket", "a device"); "not a Qt plug-in (LOADER TEXT)",
     * "built for Qt 5.15.0, not for Qt 6.4.2", "another interface (IID), not
     * org.blockmodel.CBlock/1.0", "metadata without a
     * \"type\"", "its root object is a CLASS, not a CBlock", "type \"TYPE\" is already
     * offered by FILE", "could not be loaded (LOADER TEXT)", "its root block threw as it
     * was made: TEXT", "newBlock() of its root block threw: TEXT" or "its root block makes
     * no new blocks". TEXT is what the exception says.
     */
    QString reason;
};

/*!
 * \brief Finds block plug-ins and makes blocks of the types they offer.
 *
 * A block plug-in is a Qt plug-in that names BLOCKMODEL_PLUGIN_IID and whose root object
 * is a prototype block; its metadata names the block type under "type". The registry
 * reads every file's metadata before it loads any code, keeps one prototype per type and
 * makes new blocks of it with CBlock::newBlock().
 *
 * A plug-in's code stays loaded while the registry or any block made by its newBlock()
 * lives, so blocks may outlive the registry. After the last of them is destroyed, the code
 * is unloaded once control returns to the event loop; without a QCoreApplication it stays
 * loaded. A block made by such a block's own CBlock::newBlock() does not keep the code
 * loaded: make every block with the registry.
 */
class BLOCKMODEL_HOST_EXPORT CBlockRegistry {
public:
    CBlockRegistry();
    ~CBlockRegistry();
    CBlockRegistry(const CBlockRegistry &) = delete;
    CBlockRegistry &operator=(const CBlockRegistry &) = delete;

    /*!
     * The folders that load() searches, in order: \a folders, then each folder of the
     * environment variable BLOCKMODEL_PLUGIN_PATH (separated by colons; empty entries
     * are ignored), then installedPluginFolder().
     */
    static QStringList searchPath(const QStringList &folders = QStringList());
    /*!
     * The block plug-in folder of the installation this library belongs to, into which
     * blockmodel_add_plugin() installs: "blockmodel/plugins" (Qt 6: "blockmodel-qt6/plugins")
     * in the folder that holds the library itself, wherever the installation was moved.
     * Where the library cannot tell where it lies, the folder configured at build time.
     */
    static QString installedPluginFolder();

    /*!
     * Searches searchPath(\a folders) and adds every type found. Within a folder the
     * files are taken in the order of their names; only those named as shared libraries
     * are (QLibrary::isLibrary()), hidden ones left out, and folders missing on disk are
     * passed over silently. An entry so named that cannot be read, or is no regular file,
     * is passed over with the system's reason.
     * The first file that offers a type wins; every file passed over is listed by
     * skipped(). A file already looked at, by this or an earlier call, is not looked at
     * again. Returns the number of types added.
     */
    int load(const QStringList &folders = QStringList());
    /*!
     * The folders that load() searched so far, in the order first searched, each once:
     * the search path of every call, missing folders too. A host
     * offers them to a person who saves a block type of their own, and loads them again
     * to find the files saved there since.
     */
    QStringList folders() const;

    //! The known types, sorted.
    QStringList types() const;
    //! Whether a plug-in offers \a type.
    bool contains(const QString &type) const;
    //! The metadata of \a type's plug-in: "type", "category", "icon" and whatever else it holds.
    QJsonObject metaData(const QString &type) const;
    //! The category of \a type; empty when its metadata names none.
    QString category(const QString &type) const;
    /*!
     * The icon of \a type: the file or resource its metadata names under "icon" when that
     * exists, else the prototype's CBlock::getIcon(); null for an unknown type and when
     * getIcon() throws. Icons need a QGuiApplication.
     */
    QIcon icon(const QString &type) const;
    //! The absolute path of the file that offers \a type.
    QString fileName(const QString &type) const;
    /*!
     * The prototype block of \a type, owned by the registry; null for an unknown type.
     * Each registry has prototypes of its own, made from the plug-in's root block.
     */
    const CBlock *prototype(const QString &type) const;
    /*!
     * A new block of \a type, made with the prototype's CBlock::newBlock() and owned by
     * the caller. Its plug-in stays loaded for as long as the block lives. Null, with
     * \a reason, for an unknown type, and when newBlock() makes none or throws.
     */
    CBlock *newBlock(const QString &type, QString *reason = nullptr) const;

    //! Every file passed over so far, in the order met.
    QList<CSkippedPlugin> skipped() const;
    /*!
     * The composite types that load() found as diagram files in the folders it searched
     * (see CCompositeTypes::load()). They are offered beside the plug-ins' types: a
     * diagram file places them as it places those, and a host lists them from here with
     * their file, category and icon.
     */
    const CCompositeTypes &compositeTypes() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CBLOCKREGISTRY_H
