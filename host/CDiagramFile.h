// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CDIAGRAMFILE_H
#define CDIAGRAMFILE_H

#include "blockmodel_host_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class CBlock;
class CBlockRegistry;
class CDiagram;

/*!
 * \file CDiagramFile.h
 * \brief Diagram files: UTF-8 JSON that loses nothing (docs/diagram-format.md).
 */

/*!
 * \brief What a diagram file keeps of a host's scope: the probed ports and the window of
 * time, so that a diagram reopens with its scope (the top-level key "scope").
 */
struct BLOCKMODEL_HOST_EXPORT CDiagramScope {
    //! The probes' paths, as CProbePath writes them, in the order a scope shows them.
    QStringList probes;
    //! The seconds of diagram time shown, up to the newest sample; 0 for every sample kept.
    double span = 0;

    //! Whether the scope holds nothing a file keeps.
    bool isEmpty() const { return probes.isEmpty() && span == 0; }
    //! Whether the two hold the same probes in the same order and the same span.
    bool operator==(const CDiagramScope &other) const
    {
        return probes == other.probes && span == other.span;
    }
    //! Whether the two differ.
    bool operator!=(const CDiagramScope &other) const { return !(*this == other); }
};

/*!
 * \brief Reads and writes diagrams in the diagram file format, version 1.
 *
 * Writing is deterministic: the same diagram always gives the same bytes, and a file
 * written, read and written again gives the same bytes. Reading is all or nothing: a
 * file that is refused leaves the diagram as it was, and the one message says where
 * ("links[2].to: no block has uuid {...}"). A block whose type no plug-in offers is kept
 * as a placeholder whose record is written back as it was read.
 */
class BLOCKMODEL_HOST_EXPORT CDiagramFile {
public:
    //! The version this host reads and writes.
    static const int version = 1;

    //! The diagram as file contents.
    static QByteArray toJson(const CDiagram &diagram);
    /*!
     * The diagram as file contents that fromJson() reads back; empty, with \a error saying
     * why and naming the block, when the diagram holds what the format cannot (a link
     * between ports whose data types a block has changed since, so that they no longer
     * fit). A property whose value has no form in the file is left out and named in
     * \a warnings. save() writes these.
     */
    static QByteArray toJson(
        const CDiagram &diagram, QString *error, QStringList *warnings = nullptr);
    /*!
     * Replaces the contents of \a diagram by the diagram in \a data, making its blocks
     * with \a registry. On refusal returns false, sets \a error to "PLACE: WHAT" and
     * leaves \a diagram as it was. Anything kept that a person should know of (a
     * placeholder, a port added back) is appended to \a warnings.
     */
    static bool fromJson(const QByteArray &data, CDiagram &diagram, const CBlockRegistry &registry,
        QString *error, QStringList *warnings = nullptr);

    //! Reads \a fileName as fromJson() does; \a error begins with the file's name.
    static bool load(const QString &fileName, CDiagram &diagram, const CBlockRegistry &registry,
        QString *error, QStringList *warnings = nullptr);
    /*!
     * Writes \a diagram to \a fileName atomically: a save that fails sets \a error to why
     * and leaves the old file as it was, with no temporary file left behind. A property
     * left out, as toJson() says, is named in \a warnings, each beginning with the file's
     * name.
     */
    static bool save(const CDiagram &diagram, const QString &fileName, QString *error,
        QStringList *warnings = nullptr);

    /*!
     * A fragment of a diagram: the records of \a blocks and of the links between them,
     * in the file's "blocks" and "links" keys. For copying, pasting and undoing.
     */
    static QJsonObject fragment(const CDiagram &diagram, const QList<CBlock *> &blocks);
    /*!
     * Adds the blocks and links of \a fragment to \a diagram, all or nothing. With
     * \a freshUuids the blocks get new uuids and instance names no other block of the
     * diagram has, and the links follow them. The blocks are placed at position \a index
     * of the block order and on (appended when \a index is -1). Returns the new blocks;
     * on refusal none, with \a error.
     */
    static QList<CBlock *> insertFragment(const QJsonObject &fragment, CDiagram &diagram,
        const CBlockRegistry &registry, bool freshUuids, int index, QString *error,
        QStringList *warnings = nullptr);
    /*!
     * The scope that \a diagram was read with, or was last given by setScope(); empty for a
     * diagram read from a file without one.
     */
    static CDiagramScope scope(const CDiagram &diagram);
    /*!
     * Keeps \a scope with \a diagram, for toJson() and save() to write. Keys of the file's
     * scope that this host does not know stay as they were read.
     */
    static void setScope(CDiagram &diagram, const CDiagramScope &scope);
};

#endif // CDIAGRAMFILE_H
