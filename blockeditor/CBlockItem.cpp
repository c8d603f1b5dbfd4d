// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CBlockItem.h"

#include "CDiagramScene.h"
#include "CLinkItem.h"

#include <CBlock.h>
#include <CDiagram.h>

#include <QPainter>
#include <QStyleOptionGraphicsItem>

CBlockItem::CBlockItem(CBlock *block, const CDiagram *diagram)
    : m_block(block)
    , m_diagram(diagram)
    , m_shownTick(diagram->tickCount())
{
    setFlags(ItemIsSelectable | ItemSendsGeometryChanges);
    m_options.type = diagram->blockType(block);
    m_options.placeholder = diagram->isPlaceholder(block);
    // A placeholder's record is written back as it was read, so a move would not last.
    setFlag(ItemIsMovable, !m_options.placeholder);
    if (m_options.placeholder) {
        m_placeholderTip
            = QObject::tr("No plug-in offers the type %1; the block is kept as it was read.")
                  .arg(m_options.type);
    }
    sync();
}

void CBlockItem::sync()
{
    // Read at the next paint and kept: drawing a thousand blocks asked each of them for
    // its icon at every pan and zoom, and blocks out of sight need none.
    m_iconRead = false;
    syncValues();
}

void CBlockItem::syncValues()
{
    if (!m_options.placeholder) {
        m_options.check = m_block->selfCheck();
        readTick();
    }
    updateGeometry();
    setPos(
        m_block->property("__position_x").toDouble(), m_block->property("__position_y").toDouble());
    for (CLinkItem *link : qAsConst(m_links))
        link->updatePath();
    update();
}

void CBlockItem::readTick()
{
    QStringList out;
    out.reserve(m_block->getOutPortSize());
    for (int i = 0; i < m_block->getOutPortSize(); ++i)
        out.append(m_block->getOutPortValue(i));
    const qint64 tick = m_diagram->tickCount();
    if (tick != m_shownTick) {
        const QStringList errors = m_diagram->errors(m_block->getUuid());
        m_options.error = errors.isEmpty() ? QString()
            : errors.size() == 1
            ? errors.first()
            : QObject::tr("%1 (and %n more)", nullptr, errors.size() - 1).arg(errors.first());
        // A block does not say which out-ports it wrote; one that relayed an error and
        // left a value as it was, over one tick, did not write it.
        m_options.staleOutPorts.clear();
        if (!errors.isEmpty() && tick == m_shownTick + 1) {
            for (int i = 0; i < out.size() && i < m_shownOut.size(); ++i) {
                if (out.at(i) == m_shownOut.at(i))
                    m_options.staleOutPorts.append(i);
            }
        }
        m_shownTick = tick;
    }
    m_shownOut = out;
}

void CBlockItem::setAcceptingInPorts(const QList<int> &ports)
{
    if (m_options.acceptingInPorts == ports)
        return;
    m_options.acceptingInPorts = ports;
    update();
}

void CBlockItem::setNode(const QString &node, const QColor &color)
{
    if (m_options.node == node && m_options.nodeColor == color)
        return;
    m_options.node = node;
    m_options.nodeColor = color;
    update();
}

void CBlockItem::setStaleInPorts(const QList<int> &ports)
{
    if (m_options.staleInPorts == ports)
        return;
    m_options.staleInPorts = ports;
    update();
}

void CBlockItem::setCacheScale(qreal scale)
{
    // A picture in item coordinates of a fixed size smaller than the item is drawn at
    // that size, not the item's: the block would shrink away from its ports and links.
    // Pictures in device coordinates are drawn exactly where the block is.
    setCacheMode(scale >= 1 ? NoCache : DeviceCoordinateCache);
}

void CBlockItem::updateGeometry()
{
    // Selected or not, the bounds stay the same, so that selecting needs no new geometry.
    CBlockPainter::Options widest = m_options;
    widest.selected = true;
    const QRectF bounds = CBlockPainter::boundingRect(m_block, widest);
    const QRectF box = CBlockPainter::boxRect(m_block);
    if (bounds != m_bounds || box != m_box) {
        prepareGeometryChange();
        m_bounds = bounds;
        m_box = box;
    }
}

void CBlockItem::addLink(CLinkItem *link)
{
    m_links.append(link);
}

void CBlockItem::removeLink(CLinkItem *link)
{
    m_links.removeAll(link);
}

QPointF CBlockItem::inPortAnchor(const QString &port) const
{
    return mapToScene(CBlockPainter::inPortAnchor(m_block, m_block->getInPortIndex(port)));
}

QPointF CBlockItem::outPortAnchor(const QString &port) const
{
    return mapToScene(CBlockPainter::outPortAnchor(m_block, m_block->getOutPortIndex(port)));
}

QRectF CBlockItem::titleRect() const
{
    return QRectF(m_box.left() + 38, m_box.top() + 3, m_box.width() - 40, 22);
}

QString CBlockItem::toolTipAt(const QPointF &point) const
{
    auto value = [](const QString &text) {
        return text == QString(QChar(0)) ? QObject::tr("(unset)") : text;
    };
    const int in = CBlockPainter::inPortAt(m_block, point);
    if (in >= 0) {
        const QString tip = QObject::tr("In-port %1 (%2) = %3")
                                .arg(m_block->getInPortShowName(in), m_block->getInPortName(in),
                                    value(m_block->getInPortValue(in)));
        return m_options.staleInPorts.contains(in)
            ? QObject::tr("%1, stale: no newer value came from the node that drives it").arg(tip)
            : tip;
    }
    const int out = CBlockPainter::outPortAt(m_block, point);
    if (out >= 0) {
        const QString tip = QObject::tr("Out-port %1 (%2) = %3")
                                .arg(m_block->getOutPortShowName(out), m_block->getOutPortName(out),
                                    value(m_block->getOutPortValue(out)));
        return m_options.staleOutPorts.contains(out)
            ? QObject::tr("%1, stale: the last tick failed and left it").arg(tip)
            : tip;
    }
    if (!m_placeholderTip.isEmpty())
        return m_placeholderTip;
    if (m_box.contains(point)) {
        QString name = m_block->getCustomShowName();
        if (name.isEmpty())
            name = m_block->getInstanceName();
        const QString tip
            = QObject::tr("%1 (%2, a %3)").arg(name, m_block->getInstanceName(), m_options.type);
        return m_options.node.isEmpty()
            ? tip
            : QObject::tr("%1, run by node %2").arg(tip, m_options.node);
    }
    return QString();
}

QRectF CBlockItem::boundingRect() const
{
    return m_bounds;
}

QPainterPath CBlockItem::shape() const
{
    // The port marks stand half outside the outline, and they are where links start.
    QPainterPath path;
    path.addRect(m_box.adjusted(-8, 0, 8, 0));
    return path;
}

void CBlockItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    m_options.selected = isSelected();
    // Below half size the port texts are a few pixels high: the block is drawn as its
    // outline and name instead, at the same place.
    const qreal detail = option->levelOfDetailFromTransform(painter->worldTransform());
    if (detail < 0.5) {
        CBlockPainter::paintSimplified(painter, m_block, m_options, detail);
        return;
    }
    if (!m_iconRead && !m_options.placeholder) {
        m_options.icon = CBlockPainter::icon(m_block);
        m_iconRead = true;
    }
    CBlockPainter::paint(painter, m_block, m_options);
}

QVariant CBlockItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // Only a drag of the mouse snaps: the commands put blocks back where they were.
    if (change == ItemPositionChange && scene() && scene()->mouseGrabberItem()) {
        auto *canvas = static_cast<CDiagramScene *>(scene());
        if (canvas->snapsToGrid())
            return CDiagramScene::snapped(value.toPointF());
    }
    if (change == ItemPositionHasChanged) {
        for (CLinkItem *link : qAsConst(m_links))
            link->updatePath();
    }
    return QGraphicsItem::itemChange(change, value);
}
