// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CBLOCKPAINTER_H
#define CBLOCKPAINTER_H

#include "blockmodel_host_export.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class CBlock;
class CDiagram;
class QPainter;

/*!
 * \file CBlockPainter.h
 * \brief The one drawing of a block, shared by pictures and editors.
 */

/*!
 * \brief Draws blocks and links: icon, show name, type, port show names and values.
 *
 * A composite block (CCompositeBlock) is drawn with a second frame inside its outline
 * and, where it has no icon of its own, the mark of a small diagram in the icon's place.
 *
 * Geometry is in the block's own coordinates, with its top left corner at the origin;
 * a diagram places the block at its "__position_x" and "__position_y".
 */
class BLOCKMODEL_HOST_EXPORT CBlockPainter {
public:
    //! How one block is to be drawn beyond what it holds itself.
    struct Options {
        QString type; //!< the block type, drawn under the show name
        bool placeholder = false; //!< greyed: no plug-in offers the type
        bool selected = false; //!< drawn with the selection frame
        QString check; //!< a self-check to show under the block; empty for none
        QString error; //!< an error the block relayed in the last tick; empty for none
        //! Out-ports whose values the last tick did not write, drawn as stale.
        QList<int> staleOutPorts;
        //! In-ports whose values are stale: a value carried from another node is overdue.
        QList<int> staleInPorts;
        /*!
         * The node (process) that runs the block, drawn as a band in nodeColor and its
         * name under the show name; empty for the default node, which is not marked.
         */
        QString node;
        //! The colour of the node's mark, as nodeColors() gives it; when invalid, the node's own.
        QColor nodeColor;
        QList<int> acceptingInPorts; //!< in-ports to highlight, as accepting a link
        /*!
         * The block's icon as icon() gives it, for a caller that keeps it between paints;
         * when null, paint() asks the block's CBlock::getIcon(). A plug-in may make its
         * icon anew, decoding an image file, at every call: an editor that draws a block
         * at every pan and zoom keeps the icon and reads it again when the block changes.
         */
        QImage icon;
    };

    /*!
     * The colours that mark the blocks of each of \a nodes, the nodes of one diagram; the
     * default node, the empty name, gets none. A node keeps the colour its name picks from
     * a palette of eight, readable under white text and unlike the marks of selection,
     * failure and links, unless a node before it in the sorted names has that colour
     * already: then it takes the next one free. Beyond eight nodes the colours are made,
     * on hues spread around the circle.
     */
    static QHash<QString, QColor> nodeColors(const QStringList &nodes);

    //! The icon as paint() draws it for \a block, from its CBlock::getIcon().
    static QImage icon(CBlock *block);

    //! The block's outline, self-check text excluded.
    static QRectF boxRect(CBlock *block);
    //! Everything painted for the block, self-check text and port marks included.
    static QRectF boundingRect(CBlock *block, const Options &options);
    //! Where a link meets in-port \a index.
    static QPointF inPortAnchor(CBlock *block, int index);
    //! Where a link leaves out-port \a index.
    static QPointF outPortAnchor(CBlock *block, int index);
    //! The in-port whose mark lies under \a point; -1 for none.
    static int inPortAt(CBlock *block, const QPointF &point);
    //! The out-port whose mark lies under \a point; -1 for none.
    static int outPortAt(CBlock *block, const QPointF &point);
    //! Draws \a block at the painter's origin.
    static void paint(QPainter *painter, CBlock *block, const Options &options);
    /*!
     * Draws \a block at the painter's origin as it reads from far out: the outline and
     * the port marks where paint() draws them, and the show name in letters that stay
     * readable at \a levelOfDetail, the painter's scale to the screen (where they fit).
     * The geometry is paint()'s, so that links and hit-tests meet the same block.
     */
    static void paintSimplified(
        QPainter *painter, CBlock *block, const Options &options, qreal levelOfDetail);

    //! The curve of a link from \a from to \a to.
    static QPainterPath linkPath(const QPointF &from, const QPointF &to);
    //! Draws a link from \a from to \a to.
    static void paintLink(QPainter *painter, const QPointF &from, const QPointF &to, bool selected);
    /*!
     * Draws a link from \a from to \a to as paintLink() does, but never thinner than one
     * pixel on the screen at \a levelOfDetail, the painter's scale to the screen, so
     * that links stay in sight far out.
     */
    static void paintLink(QPainter *painter, const QPointF &from, const QPointF &to, bool selected,
        qreal levelOfDetail);

    //! The whole diagram, links under blocks, on a margin of 40 pixels; see the overload.
    static QImage render(const CDiagram &diagram);
    /*!
     * The whole diagram, links under blocks, on a margin of 40 pixels, at any position a
     * block may have. Null, with \a error set to why when it is not null, for what cannot
     * be drawn: a picture beyond 256 MiB, or a block beyond ±2^52, where positions are no
     * longer exact to the pixel.
     */
    static QImage render(const CDiagram &diagram, QString *error);
};

#endif // CBLOCKPAINTER_H
