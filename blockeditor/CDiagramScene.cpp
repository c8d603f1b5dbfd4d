// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagramScene.h"

#include "CBlockItem.h"
#include "CEditCommands.h"
#include "CEditorDocument.h"
#include "CLinkItem.h"
#include "CScriptEditor.h"
#include "CShowNames.h"

#include <CBlockPainter.h>
#include <CCompositeBlock.h>

#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMimeData>
#include <QUndoStack>

#include <cmath>

// Draws one diagram as block and link items and turns mouse and drop gestures into undoable
// commands or into signals asking for an editor, a menu or a new block. The items follow the
// diagram's own signals: an edit pushes a command on the document's undo stack, and item maps
// change when the diagram reports blocks and links coming or going. Link items point at block
// items, so blocks are added before links and deleted after them. Node colours and new port values
// are partly deferred to the next turn of the event loop, with flags that merge repeated requests.
// Read-only mode stops the gestures that edit.
QString CDiagramScene::typeMimeType()
{
    return QStringLiteral("application/x-blockmodel-type");
}

// The document must not be null, because setDocument() reads its diagram at once. Passing it
// through setDocument() keeps one place where the document's signals are connected.
CDiagramScene::CDiagramScene(CEditorDocument *document, QObject *parent)
    : QGraphicsScene(parent)
    , m_document(document)
{
    setBackgroundBrush(QColor(0xF7, 0xF7, 0xF4));
    // Items come and go with the diagram; an index would cost more than it saves while
    // blocks move, and a few thousand items are searched quickly enough.
    setItemIndexMethod(NoIndex);
    setDocument(document);
}

void CDiagramScene::setDocument(CEditorDocument *document)
{
    // The old document is cut off before the new one is connected, so passing the same document
    // again does not make its signals arrive twice.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    connect(document, &CEditorDocument::diagramReplaced, this, &CDiagramScene::setDiagram);
    connect(document, &CEditorDocument::blockChanged, this, &CDiagramScene::syncBlock);
    connect(document, &CEditorDocument::valuesChanged, this, &CDiagramScene::markValuesChanged);
    setDiagram(document->diagram());
}

CDiagramScene::~CDiagramScene()
{
    // Nothing is to hear of selections changing while the scene goes: a receiver would
    // find a scene that is half destroyed.
    blockSignals(true);
    // Ending the drag walks the block items to clear their highlighted in-ports, so it has to come
    // before they are deleted.
    endLinkDrag();
    // The link items unregister from their blocks' items; they go first.
    qDeleteAll(m_linkItems);
    m_linkItems.clear();
    m_linkByInPort.clear();
    qDeleteAll(m_blockItems);
    m_blockItems.clear();
}

void CDiagramScene::setDiagram(CDiagram *diagram)
{
    // The drag, the press positions and the stale set hold pointers to items. They are emptied
    // before the items are deleted, or a later mouse event or repaint would follow a dangling
    // pointer.
    endLinkDrag();
    m_pressPositions.clear();
    m_staleValues.clear();
    // An empty rectangle contains no other, so the next background drawn does look through the
    // stale blocks of the new diagram.
    m_synced = QRectF();
    if (m_diagram)
        disconnect(m_diagram, nullptr, this, nullptr);
    // Said while the items are whole: a selected item that is deleted says it too, when
    // the receiver would find the others half gone.
    clearSelection();
    // The whole canvas is drawn anew. Said first, the views stop adding up the area of
    // every item that goes and comes, which grows with the square of their number.
    update();
    qDeleteAll(m_linkItems);
    m_linkItems.clear();
    m_linkByInPort.clear();
    qDeleteAll(m_blockItems);
    m_blockItems.clear();
    m_diagram = diagram;
    connect(diagram, &CDiagram::blockAdded, this, &CDiagramScene::addBlockItem);
    connect(diagram, &CDiagram::blockAboutToBeRemoved, this, &CDiagramScene::removeBlockItem);
    connect(diagram, &CDiagram::linkAdded, this, &CDiagramScene::addLinkItem);
    connect(diagram, &CDiagram::linkRemoved, this, &CDiagramScene::removeLinkItem);
    connect(diagram, &CDiagram::nodeChanged, this, &CDiagramScene::nodeChanged);
    // With no colours known, blocks on a node other than the default are added uncoloured. The
    // direct call of updateNodeColors() below then colours them in one pass, from the complete
    // list of nodes.
    m_nodeColors.clear();
    // Blocks come first: addLinkItem() drops a link when either of its ends has no item yet.
    for (CBlock *block : diagram->blocks())
        addBlockItem(block);
    for (const CLink &link : diagram->links())
        addLinkItem(link);
    updateNodeColors();
    // The scene rectangle is set afresh here, so it can shrink from one diagram to the next. An
    // empty diagram gives a null rectangle, which the margins turn into 4000 by 4000 around the
    // origin.
    setSceneRect(diagramRect().adjusted(-2000, -2000, 2000, 2000));
}

// Below this zoom value changes are only noted in m_staleValues. setViewZoom() catches up when the
// zoom rises to the limit or past it; at exactly 0.25 values count as legible.
qreal CDiagramScene::legibleZoom()
{
    // The painter's 11-pixel text is under 3 pixels high there: a smear, not a value.
    return 0.25;
}

void CDiagramScene::setViewZoom(qreal zoom)
{
    // True only when the limit is crossed upwards: from 0.2 to 0.3 it is, from 0.3 to 0.5 it is
    // not, since values were already kept up to date there. It must be worked out before
    // m_viewZoom is overwritten, and showValues() must run after, because it tests m_viewZoom
    // itself.
    const bool nearer = zoom >= legibleZoom() && m_viewZoom < legibleZoom();
    m_viewZoom = zoom;
    if (nearer)
        showValues();
    // Far out, a thousand blocks drawn in full take several frames: below full size each
    // block keeps a picture of itself while the view pans.
    // Zooming back in by the factors zoomed out comes to 1 give or take a rounding.
    const qreal scale = zoom > 1 - 1e-9 ? 1 : zoom;
    // Items are told only when the zoom passes full size in either direction. Going from 1 to 0.8
    // tells them and from 0.8 to 0.5 does not, while m_cacheScale still takes 0.5 for items added
    // later.
    const bool same = (scale < 1) == (m_cacheScale < 1);
    m_cacheScale = scale;
    if (same)
        return;
    for (CBlockItem *item : qAsConst(m_blockItems))
        item->setCacheScale(scale);
}

// Rounds to the nearest grid point, halves away from zero: x = 29 gives 20, 30 gives 40 and -30
// gives -40.
QPointF CDiagramScene::snapped(const QPointF &position)
{
    const qreal grid = 20;
    return QPointF(std::round(position.x() / grid) * grid, std::round(position.y() / grid) * grid);
}

// Runs for the blocks already there when a diagram is set and for those it adds later. A block
// that has an item is left alone, so a repeated call makes no second item and no second set of
// connections.
void CDiagramScene::addBlockItem(CBlock *block)
{
    if (m_blockItems.contains(block))
        return;
    auto *item = new CBlockItem(block, m_diagram);
    item->setCacheScale(m_cacheScale);
    // The flag is only ever taken away here. In an editable scene the item keeps whatever it chose
    // for itself, so that a placeholder is not made movable by accident.
    if (m_readOnly)
        item->setFlag(QGraphicsItem::ItemIsMovable, false);
    const QString node = m_diagram->node(block);
    if (node != CDiagram::defaultNode()) {
        // A node seen before gives its colour at once. A new one may alter the colours of others,
        // so the whole set is worked out later, once for however many blocks arrive in this turn.
        const auto known = m_nodeColors.constFind(node);
        if (known != m_nodeColors.cend())
            item->setNode(node, known.value());
        else
            queueNodeColors();
    }
    m_blockItems.insert(block, item);
    addItem(item);
    // The connections have this scene as their receiver, which lets removeBlockItem() drop them
    // all with one disconnect from the block.
    auto sync = [this, block] { syncBlock(block); };
    connect(block, &CBlock::signalShowNameChanged, this, sync);
    connect(block, &CBlock::signalInPortShowNameChanged, this, sync);
    connect(block, &CBlock::signalOutPortShowNameChanged, this, sync);
    connect(block, &CBlock::signalPortChanged, this, sync);
    connect(block, &CBlock::signalPortSizeChanged, this, sync);
    // The scene grows as blocks are placed further out, and never shrinks under a view.
    const QRectF around = item->sceneBoundingRect().adjusted(-2000, -2000, 2000, 2000);
    if (!sceneRect().contains(around))
        setSceneRect(sceneRect() | around);
}

// Runs while the block still exists, since it is told before the removal. Everything that holds
// the item's pointer lets go of it before the item is deleted at the end.
void CDiagramScene::removeBlockItem(CBlock *block)
{
    CBlockItem *item = m_blockItems.take(block);
    if (!item)
        return;
    disconnect(block, nullptr, this, nullptr);
    if (m_dragFrom == item)
        endLinkDrag();
    m_pressPositions.remove(item);
    // showValues() and drawBackground() dereference what is in this set, so a deleted item must
    // not stay in it.
    m_staleValues.remove(item);
    if (!item->node().isEmpty())
        queueNodeColors();
    // removeLinkItem() takes entries out of m_linkItems, so the loop walks a copy. If the diagram
    // reports one of these links as removed afterwards, removeLinkItem() finds no item and does
    // nothing.
    const QList<CLinkItem *> links = m_linkItems;
    for (CLinkItem *link : links) {
        if (link->fromItem() == item || link->toItem() == item)
            removeLinkItem(link->link());
    }
    delete item;
}

void CDiagramScene::addLinkItem(const CLink &link)
{
    CBlockItem *from = m_blockItems.value(m_diagram->block(link.from));
    CBlockItem *to = m_blockItems.value(m_diagram->block(link.to));
    if (!from || !to || linkItem(link))
        return;
    auto *item = new CLinkItem(link, from, to);
    m_linkItems.append(item);
    // The index is keyed by the receiving block and in-port, so a link is found without walking
    // the list, and it holds one link for an in-port.
    m_linkByInPort.insert(qMakePair(link.to, link.in), item);
    addItem(item);
}

void CDiagramScene::removeLinkItem(const CLink &link)
{
    CLinkItem *item = linkItem(link);
    if (!item)
        return;
    m_linkItems.removeOne(item);
    m_linkByInPort.remove(qMakePair(link.to, link.in));
    delete item;
}

// A known node is coloured right away. An unknown one needs the colours of the whole diagram
// worked out now, so the block does not show without its colour until the queued pass.
void CDiagramScene::nodeChanged(CBlock *block, const QString &node)
{
    CBlockItem *item = m_blockItems.value(block);
    if (!item)
        return;
    const auto known = m_nodeColors.constFind(node);
    if (node == CDiagram::defaultNode())
        item->setNode(QString(), QColor());
    else if (known != m_nodeColors.cend())
        item->setNode(node, known.value());
    else
        updateNodeColors();
    // The node it left may be gone now, and with it what it took of the palette.
    queueNodeColors();
}

void CDiagramScene::queueNodeColors()
{
    if (m_nodesQueued)
        return;
    // Adding a hundred blocks on new nodes in one turn posts one call, not a hundred.
    // updateNodeColors() clears the flag when it starts, so changes after that can queue another.
    m_nodesQueued = true;
    QMetaObject::invokeMethod(this, &CDiagramScene::updateNodeColors, Qt::QueuedConnection);
}

void CDiagramScene::updateNodeColors()
{
    m_nodesQueued = false;
    QStringList nodes = m_diagram->nodes();
    // The default node takes no colour. Its blocks then find no entry in the colours below and are
    // reset to an empty node, which is also how removeBlockItem() tells that a block has no colour
    // to give back.
    nodes.removeAll(CDiagram::defaultNode());
    const QHash<QString, QColor> colors = CBlockPainter::nodeColors(nodes);
    for (auto it = m_blockItems.cbegin(); it != m_blockItems.cend(); ++it) {
        const QString node = m_diagram->node(it.key());
        const auto color = colors.constFind(node);
        if (color == colors.cend())
            it.value()->setNode(QString(), QColor());
        else
            it.value()->setNode(node, color.value());
    }
    // The items are set even when the colours are the same, since a block may have moved between
    // two known nodes. Only a change of the colours themselves is announced.
    if (colors == m_nodeColors)
        return;
    m_nodeColors = colors;
    Q_EMIT nodeColorsChanged();
}

void CDiagramScene::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    // A gesture under way is dropped: with no drag item and no press positions, the coming mouse
    // release has nothing to push on the undo stack.
    endLinkDrag();
    m_pressPositions.clear();
    // Placeholders stay fixed in an editable scene too, so leaving read-only mode must not give
    // them the flag.
    for (CBlockItem *item : qAsConst(m_blockItems))
        item->setFlag(QGraphicsItem::ItemIsMovable, !readOnly && !item->isPlaceholder());
}

CBlockItem *CDiagramScene::blockItem(const CBlock *block) const
{
    return m_blockItems.value(block);
}

CLinkItem *CDiagramScene::linkItem(const CLink &link) const
{
    CLinkItem *item = m_linkByInPort.value(qMakePair(link.to, link.in));
    // The index knows only the receiving end, so the whole link is compared. Asking for A.out to
    // C.in while C.in is fed by B.out gives null, not B's link.
    return item && item->link() == link ? item : nullptr;
}

void CDiagramScene::syncBlock(CBlock *block)
{
    if (CBlockItem *item = m_blockItems.value(block))
        item->sync();
}

// Only the blocks in sight are drawn anew; the others wait until a view shows them. The
// views repaint once the event loop turns, so a run of many ticks a frame paints once.
void CDiagramScene::markValuesChanged(const QList<CBlock *> &blocks)
{
    // Below the legible zoom the rectangle in sight stays empty, so every block listed that has an
    // item goes to the stale set and none is drawn.
    const bool legible = m_viewZoom >= legibleZoom();
    const QRectF seen = legible ? seenRect() : QRectF();
    m_synced = seen;
    for (CBlock *block : blocks) {
        CBlockItem *item = m_blockItems.value(block);
        if (!item)
            continue;
        if (legible && item->sceneBoundingRect().intersects(seen)) {
            item->syncValues();
            m_staleValues.remove(item);
        } else {
            m_staleValues.insert(item);
        }
    }
}

// One rectangle around what all views show. With two views far apart it also covers the space
// between them, so some blocks out of sight are drawn too; with no view it is empty and nothing
// counts as seen.
QRectF CDiagramScene::seenRect() const
{
    QRectF seen;
    for (QGraphicsView *view : views())
        seen |= view->mapToScene(view->viewport()->rect()).boundingRect();
    return seen;
}

void CDiagramScene::showValues()
{
    // Cleared before the zoom is tested: if this call returns early, drawBackground() must still
    // be able to queue another.
    m_showQueued = false;
    if (m_viewZoom < legibleZoom())
        return;
    const QRectF seen = seenRect();
    m_synced = seen;
    for (auto it = m_staleValues.begin(); it != m_staleValues.end();) {
        if ((*it)->sceneBoundingRect().intersects(seen)) {
            (*it)->syncValues();
            it = m_staleValues.erase(it);
        } else {
            ++it;
        }
    }
}

// A view draws the background of what it uncovers first: a block there that still shows
// old values is drawn anew in the next turn of the event loop.
void CDiagramScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    QGraphicsScene::drawBackground(painter, rect);
    // What was in sight when the values were last drawn holds no stale block.
    if (m_showQueued || m_viewZoom < legibleZoom() || m_synced.contains(rect))
        return;
    // One stale block in the uncovered area is enough to queue the call, because showValues() then
    // goes through all that are in sight.
    for (CBlockItem *item : qAsConst(m_staleValues)) {
        if (item->sceneBoundingRect().intersects(rect)) {
            m_showQueued = true;
            QMetaObject::invokeMethod(this, &CDiagramScene::showValues, Qt::QueuedConnection);
            return;
        }
    }
}

QList<CBlock *> CDiagramScene::selectedBlocks() const
{
    // In the diagram's order, walked once: copies and undos keep that order.
    QList<CBlock *> blocks;
    for (CBlock *block : m_diagram->blocks()) {
        const CBlockItem *item = m_blockItems.value(block);
        if (item && item->isSelected())
            blocks.append(block);
    }
    return blocks;
}

QList<CLink> CDiagramScene::selectedLinks() const
{
    QList<CLink> links;
    for (CLinkItem *item : m_linkItems) {
        if (item->isSelected())
            links.append(item->link());
    }
    return links;
}

void CDiagramScene::selectBlocks(const QList<CBlock *> &blocks)
{
    clearSelection();
    for (CBlock *block : blocks) {
        if (CBlockItem *item = m_blockItems.value(block))
            item->setSelected(true);
    }
}

// items() also returns links and anything else in the scene; Qt leaves an item unselected when it
// lacks the selectable flag.
void CDiagramScene::selectEverything()
{
    for (QGraphicsItem *item : items())
        item->setSelected(true);
}

// Only blocks count, not the links between them; without blocks the rectangle is null.
QRectF CDiagramScene::diagramRect() const
{
    QRectF rect;
    for (CBlockItem *item : qAsConst(m_blockItems))
        rect |= item->sceneBoundingRect();
    return rect;
}

// Nothing is moved here directly. The old positions come from the block's stored properties and
// the new ones from the item, and all go into one command, so a single undo takes the whole move
// back.
void CDiagramScene::moveSelection(const QPointF &delta)
{
    if (m_readOnly)
        return;
    QList<CMoveCommand::Move> moves;
    for (CBlock *block : selectedBlocks()) {
        CBlockItem *item = m_blockItems.value(block);
        if (!item->flags().testFlag(QGraphicsItem::ItemIsMovable))
            continue;
        moves.append({ block->getUuid(), block->property("__position_x"),
            block->property("__position_y"), item->pos() + delta });
    }
    // The undo stack takes ownership of the command and carries it out at once.
    if (!moves.isEmpty())
        m_document->undoStack()->push(new CMoveCommand(m_document, moves));
}

// Qt lists the items at a point topmost first, so overlapping blocks give the upper one. Other
// items are passed over, and a block under a link is still found.
CBlockItem *CDiagramScene::blockItemAt(const QPointF &scenePos) const
{
    for (QGraphicsItem *item : items(scenePos)) {
        if (item->type() == CBlockItem::Type)
            return static_cast<CBlockItem *>(item);
    }
    return nullptr;
}

void CDiagramScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (CBlockItem *item = blockItemAt(event->scenePos())) {
            const int out
                = CBlockPainter::outPortAt(item->block(), item->mapFromScene(event->scenePos()));
            // A press on an out-port is not handed to the base class, which would select the block
            // and start to move it.
            if (out >= 0 && !item->isPlaceholder() && !m_readOnly) {
                beginLinkDrag(item, out, event->scenePos());
                event->accept();
                return;
            }
        }
    }
    // The base class goes first because it updates the selection: a press on an unselected block
    // selects it, and its position has to be among those remembered below.
    QGraphicsScene::mousePressEvent(event);
    m_pressPositions.clear();
    if (event->button() == Qt::LeftButton) {
        for (QGraphicsItem *item : selectedItems()) {
            if (item->type() == CBlockItem::Type)
                m_pressPositions.insert(static_cast<CBlockItem *>(item), item->pos());
        }
    }
}

void CDiagramScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_dragItem) {
        QGraphicsScene::mouseMoveEvent(event);
        return;
    }
    // The start is asked for anew on each move, while the free end follows the mouse.
    m_dragItem->setEnds(m_dragFrom->outPortAnchor(m_dragOut), event->scenePos());
    CLink link;
    // Away from an in-port no message is sent, so the last one stays.
    if (linkTarget(event->scenePos(), &link)) {
        const QString error = m_diagram->linkError(link);
        Q_EMIT statusMessage(error.isEmpty()
                ? tr("Release to link %1.%2 to %3.%4")
                      .arg(CShowNames::of(m_dragFrom->block()),
                          CShowNames::outPort(m_dragFrom->block(), m_dragOut),
                          CShowNames::of(m_diagram->block(link.to)),
                          CShowNames::inPort(m_diagram->block(link.to), link.in))
                : error);
    }
    event->accept();
}

void CDiagramScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_dragItem) {
        CLink link;
        // Releasing any button ends the drag, but only the left one over an in-port can make a
        // link. The link is checked again here, as the highlights are only a hint and a refused
        // in-port can be dropped on too.
        if (event->button() == Qt::LeftButton && linkTarget(event->scenePos(), &link)) {
            const QString error = m_diagram->linkError(link);
            if (error.isEmpty()) {
                m_document->undoStack()->push(new CLinkCommand(m_document, link));
                Q_EMIT statusMessage(QString());
            } else {
                Q_EMIT statusMessage(error);
            }
        }
        endLinkDrag();
        event->accept();
        return;
    }
    QGraphicsScene::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    QList<CMoveCommand::Move> moves;
    // The base class has already moved the items, and the remembered positions only tell which of
    // them moved. A plain click leaves them equal and pushes nothing; three blocks dragged by 40
    // to the right become three moves in one command. The old position in the command is the
    // block's stored property.
    if (!m_pressPositions.isEmpty()) {
        for (CBlock *block : m_diagram->blocks()) {
            CBlockItem *item = m_blockItems.value(block);
            const auto pressed = m_pressPositions.constFind(item);
            // A block without an item gives a null pointer, which is not among the remembered
            // positions, so the test stops before reading its position.
            if (pressed != m_pressPositions.cend() && item->pos() != pressed.value()) {
                moves.append({ block->getUuid(), block->property("__position_x"),
                    block->property("__position_y"), item->pos() });
            }
        }
    }
    m_pressPositions.clear();
    if (moves.isEmpty())
        return;
    m_document->undoStack()->push(new CMoveCommand(m_document, moves));
}

void CDiagramScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    CBlockItem *item = event->button() == Qt::LeftButton ? blockItemAt(event->scenePos()) : nullptr;
    if (!item || item->isPlaceholder() || m_readOnly) {
        QGraphicsScene::mouseDoubleClickEvent(event);
        return;
    }
    selectBlocks({ item->block() });
    // A composite is opened whatever else it has. Of the others, a block without a code property
    // is renamed and one with it has its code edited.
    if (qobject_cast<CCompositeBlock *>(item->block()))
        Q_EMIT openRequested(item->block());
    else if (CScriptEditor::codeProperty(item->block()).isEmpty())
        Q_EMIT renameRequested(item->block());
    else
        Q_EMIT codeEditRequested(item->block());
    event->accept();
}

void CDiagramScene::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    CBlockItem *item = blockItemAt(event->scenePos());
    if (!item) {
        QGraphicsScene::contextMenuEvent(event);
        return;
    }
    // A click on a block outside the selection selects just that block; on a selected one the
    // selection is kept, so the menu can act on all of it.
    if (!item->isSelected())
        selectBlocks({ item->block() });
    CBlock *block = item->block();
    const QPointF local = item->mapFromScene(event->scenePos());
    const int out = item->isPlaceholder() ? -1 : CBlockPainter::outPortAt(block, local);
    // The out-port wins if both would match. A placeholder gives -1 for both and so gets the
    // block's menu wherever it is clicked.
    const int in = item->isPlaceholder() || out >= 0 ? -1 : CBlockPainter::inPortAt(block, local);
    if (out >= 0)
        Q_EMIT portMenuRequested(
            block, true, block->getOutPorts().at(out).name(), event->screenPos());
    else if (in >= 0)
        Q_EMIT portMenuRequested(
            block, false, block->getInPorts().at(in).name(), event->screenPos());
    else
        Q_EMIT contextMenuRequested(block, event->screenPos());
    event->accept();
}

// A type dragged from the palette is copied: a drop taken as a move would make the
// palette's view remove the type it was dragged from.
void CDiagramScene::dragEnterEvent(QGraphicsSceneDragDropEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->setAccepted(!m_readOnly && event->mimeData()->hasFormat(typeMimeType()));
}

void CDiagramScene::dragMoveEvent(QGraphicsSceneDragDropEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    // Answered here without the base class, which would ignore the event unless an item below the
    // mouse accepts drops.
    event->setAccepted(!m_readOnly && event->mimeData()->hasFormat(typeMimeType()));
}

void CDiagramScene::dropEvent(QGraphicsSceneDragDropEvent *event)
{
    if (m_readOnly || !event->mimeData()->hasFormat(typeMimeType())) {
        event->ignore();
        return;
    }
    const QString type = QString::fromUtf8(event->mimeData()->data(typeMimeType()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // No block is made here, and the position is passed on as it is, not snapped to the grid.
    Q_EMIT placeRequested(type, event->scenePos());
}

void CDiagramScene::beginLinkDrag(CBlockItem *from, int outPort, const QPointF &scenePos)
{
    m_dragFrom = from;
    // The port is kept by name, as links name their ports; the later steps of the drag look up the
    // anchor and build the link from it.
    m_dragOut = from->block()->getOutPortName(outPort);
    const QPointF start = from->outPortAnchor(m_dragOut);
    m_dragItem = new CLinkItem(start, scenePos);
    addItem(m_dragItem);
    // Asked once per drag: the answer for every in-port does not change while it lasts.
    const QUuid fromUuid = from->block()->getUuid();
    for (CBlockItem *item : qAsConst(m_blockItems)) {
        CBlock *block = item->block();
        QList<int> accepting;
        for (int i = 0; i < block->getInPortSize(); ++i) {
            if (m_diagram
                    ->linkError({ fromUuid, m_dragOut, block->getUuid(), block->getInPortName(i) })
                    .isEmpty())
                accepting.append(i);
        }
        item->setAcceptingInPorts(accepting);
    }
    Q_EMIT statusMessage(
        tr("Drag to an in-port to link %1.%2; the highlighted in-ports accept it")
            .arg(CShowNames::of(from->block()), CShowNames::outPort(from->block(), m_dragOut)));
}

// Needs a drag under way, since the sending end comes from it. Blocks with no in-port at the point
// are passed over, so a port of a block lying beneath can be found. Whether the link is allowed is
// left to the callers, and link is written only when the result is true.
bool CDiagramScene::linkTarget(const QPointF &scenePos, CLink *link) const
{
    for (QGraphicsItem *candidate : items(scenePos)) {
        if (candidate->type() != CBlockItem::Type)
            continue;
        auto *item = static_cast<CBlockItem *>(candidate);
        const int in = CBlockPainter::inPortAt(item->block(), item->mapFromScene(scenePos));
        if (in < 0)
            continue;
        *link = { m_dragFrom->block()->getUuid(), m_dragOut, item->block()->getUuid(),
            item->block()->getInPortName(in) };
        return true;
    }
    return false;
}

// Does nothing when no drag is under way, so it can be called freely before items or diagrams
// change. Deleting the drag item also takes it out of the scene.
void CDiagramScene::endLinkDrag()
{
    if (!m_dragItem)
        return;
    delete m_dragItem;
    m_dragItem = nullptr;
    m_dragFrom = nullptr;
    m_dragOut.clear();
    for (CBlockItem *item : qAsConst(m_blockItems))
        item->setAcceptingInPorts({});
}
