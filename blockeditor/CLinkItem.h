// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CLINKITEM_H
#define CLINKITEM_H

#include <CDiagram.h>

#include <QGraphicsItem>
#include <QPainterPath>

class CBlockItem;

// A link on the canvas: a curve from an out-port to an in-port, as CBlockPainter draws
// it. Without blocks it is the curve that follows the mouse while a link is dragged.
class CLinkItem : public QGraphicsItem {
public:
    enum { Type = UserType + 2 };

    CLinkItem(const CLink &link, CBlockItem *from, CBlockItem *to);
    // A loose curve, for dragging.
    CLinkItem(const QPointF &from, const QPointF &to);
    ~CLinkItem() override;

    int type() const override { return Type; }
    CLink link() const { return m_link; }
    CBlockItem *fromItem() const { return m_fromItem; }
    CBlockItem *toItem() const { return m_toItem; }

    void updatePath();
    void setEnds(const QPointF &from, const QPointF &to);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    CLink m_link;
    CBlockItem *m_fromItem = nullptr;
    CBlockItem *m_toItem = nullptr;
    QPointF m_from;
    QPointF m_to;
    QPainterPath m_path;
    QPainterPath m_shape;
};

#endif // CLINKITEM_H
