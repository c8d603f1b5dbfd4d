// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CBLOCKITEM_H
#define CBLOCKITEM_H

#include <CBlockPainter.h>

#include <QGraphicsItem>
#include <QList>
#include <QStringList>

class CBlock;
class CDiagram;
class CLinkItem;

// A block on the canvas, drawn by CBlockPainter as the pictures of blockhost are. The
// item's position is the block's "__position_x" and "__position_y"; the scene writes
// them through a move command once a drag ends.
class CBlockItem : public QGraphicsItem {
public:
    enum { Type = UserType + 1 };

    CBlockItem(CBlock *block, const CDiagram *diagram);

    int type() const override { return Type; }
    CBlock *block() const { return m_block; }
    bool isPlaceholder() const { return m_options.placeholder; }
    QString check() const { return m_options.check; }
    // The error the block relayed in the last tick, and its out-ports that tick left as
    // they were: marked on the canvas, so that an old value does not pass for a new one.
    QString error() const { return m_options.error; }
    QList<int> staleOutPorts() const { return m_options.staleOutPorts; }
    // The node that runs the block, empty for the default node, and the colour that marks it.
    QString node() const { return m_options.node; }
    QColor nodeColor() const { return m_options.nodeColor; }
    void setNode(const QString &node, const QColor &color);
    // The in-ports whose values, carried from another node, are overdue.
    QList<int> staleInPorts() const { return m_options.staleInPorts; }
    void setStaleInPorts(const QList<int> &ports);

    // Reads the block again: position, ports, names, self-check and icon.
    void sync();
    // The same but for the icon, after a tick: the icon is read when the block changes,
    // not at every tick, since a plug-in may decode an image file each time it is asked.
    void syncValues();
    void setAcceptingInPorts(const QList<int> &ports);
    // Below 1, the item is kept as a picture of its size on the screen, drawn again when
    // the zoom or the block changes and reused while the view pans; at 1 it is drawn
    // afresh every time.
    void setCacheScale(qreal scale);
    QList<int> acceptingInPorts() const { return m_options.acceptingInPorts; }

    void addLink(CLinkItem *link);
    void removeLink(CLinkItem *link);
    // Where links meet the ports of these names, in scene coordinates.
    QPointF inPortAnchor(const QString &port) const;
    QPointF outPortAnchor(const QString &port) const;
    // Where the show name is drawn, in item coordinates, for renaming in place.
    QRectF titleRect() const;

    // What the tooltip says at point, in item coordinates: a port's full show name, name
    // and value, or the block's full show name and type, which the drawing may elide.
    QString toolTipAt(const QPointF &point) const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void updateGeometry();
    void readTick();

    CBlock *m_block;
    const CDiagram *m_diagram;
    // The tick and the out-port values this item last showed.
    qint64 m_shownTick = 0;
    QStringList m_shownOut;
    CBlockPainter::Options m_options;
    QRectF m_bounds;
    QRectF m_box;
    bool m_iconRead = false;
    QList<CLinkItem *> m_links;
    QString m_placeholderTip;
};

#endif // CBLOCKITEM_H
