// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CLinkItem.h"

#include "CBlockItem.h"

#include <CBlockPainter.h>

#include <QPainter>
#include <QPainterPathStroker>
#include <QStyleOptionGraphicsItem>

// Draws a link as a curve between two port anchors, or between two free points while no blocks are
// given. An item with blocks registers with both when it is made and takes itself off them in the
// destructor, while updatePath asks them for the anchors. Geometry changes go through setEnds,
// which keeps the ends, the drawn path and the wider hit shape in step.
CLinkItem::CLinkItem(const CLink &link, CBlockItem *from, CBlockItem *to)
    : m_link(link)
    , m_fromItem(from)
    , m_toItem(to)
{
    setFlag(ItemIsSelectable);
    // Links lie under the blocks, as in the pictures.
    setZValue(-1);
    from->addLink(this);
    to->addLink(this);
    updatePath();
}

CLinkItem::CLinkItem(const QPointF &from, const QPointF &to)
{
    setZValue(1);
    setEnds(from, to);
}

CLinkItem::~CLinkItem()
{
    if (m_fromItem)
        m_fromItem->removeLink(this);
    if (m_toItem)
        m_toItem->removeLink(this);
}

void CLinkItem::updatePath()
{
    if (m_fromItem && m_toItem)
        setEnds(m_fromItem->outPortAnchor(m_link.out), m_toItem->inPortAnchor(m_link.in));
}

void CLinkItem::setEnds(const QPointF &from, const QPointF &to)
{
    if (from == m_from && to == m_to && !m_path.isEmpty())
        return;
    // Has to come before m_path changes, since the scene still knows the item by its old bounding
    // rectangle.
    prepareGeometryChange();
    m_from = from;
    m_to = to;
    m_path = CBlockPainter::linkPath(from, to);
    // Wide enough to hit with a mouse.
    QPainterPathStroker stroker;
    stroker.setWidth(10);
    m_shape = stroker.createStroke(m_path);
}

QRectF CLinkItem::boundingRect() const
{
    // Half the stroker's width of 10 on each side, so that the hit shape stays within the bounds.
    return m_path.boundingRect().adjusted(-5, -5, 5, 5);
}

QPainterPath CLinkItem::shape() const
{
    return m_shape;
}

void CLinkItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    CBlockPainter::paintLink(painter, m_from, m_to, isSelected() || !m_fromItem,
        option->levelOfDetailFromTransform(painter->worldTransform()));
}
