// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CDIAGRAMSCENE_H
#define CDIAGRAMSCENE_H

#include <CDiagram.h>

#include <QColor>
#include <QGraphicsScene>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QSet>

class CBlock;
class CBlockItem;
class CEditorDocument;
class CLinkItem;

// The canvas: an item for every block and link of the document's diagram, following the
// diagram's signals. Moving blocks and dragging links are turned into commands here; the
// items never change the diagram themselves.
class CDiagramScene : public QGraphicsScene {
    Q_OBJECT

public:
    // The MIME type under which the palette drags a block type.
    static QString typeMimeType();

    explicit CDiagramScene(CEditorDocument *document, QObject *parent = nullptr);
    ~CDiagramScene() override;

    CEditorDocument *document() const { return m_document; }
    // Shows the diagram of document, and turns edits into its commands, in place of the
    // document it showed: the top diagram or a composite's inside.
    void setDocument(CEditorDocument *document);
    CBlockItem *blockItem(const CBlock *block) const;
    QList<CLinkItem *> linkItems() const { return m_linkItems; }
    CLinkItem *linkItem(const CLink &link) const;

    // The selected blocks in block order, and the selected links.
    QList<CBlock *> selectedBlocks() const;
    QList<CLink> selectedLinks() const;
    void selectBlocks(const QList<CBlock *> &blocks);
    void selectEverything();
    // The rectangle that the diagram's items cover.
    QRectF diagramRect() const;

    // Moves the selected blocks by delta, as one command (keyboard nudges merge).
    void moveSelection(const QPointF &delta);
    bool isDraggingLink() const { return m_dragItem != nullptr; }
    // Tells the blocks the zoom they are seen at, so that far out they draw from a cache.
    void setViewZoom(qreal zoom);
    // Whether blocks dragged by the mouse land on the grid.
    bool snapsToGrid() const { return m_snapToGrid; }
    void setSnapToGrid(bool snap) { m_snapToGrid = snap; }
    static QPointF snapped(const QPointF &position);
    // The blocks whose new port values the canvas has yet to show: those in sight are
    // drawn anew at once, the others once a view shows them, and far out, where values
    // cannot be read, only once the zoom brings them near enough.
    int staleBlockCount() const { return int(m_staleValues.size()); }
    // Below this zoom a port value is a few pixels high: a tick repaints no block for it.
    static qreal legibleZoom();
    // The colour that marks the blocks of each node but the default one, which is unmarked.
    QHash<QString, QColor> nodeColors() const { return m_nodeColors; }
    // Whether the canvas refuses every edit: moves, links, drops and renames.
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

Q_SIGNALS:
    // For the status bar: a refused link's reason, or what a drag would do.
    void statusMessage(const QString &message);
    void placeRequested(const QString &type, const QPointF &position);
    void renameRequested(CBlock *block);
    // A double-click on a block whose class names a code property.
    void codeEditRequested(CBlock *block);
    // A double-click on a composite block, to see its inside.
    void openRequested(CBlock *block);
    void contextMenuRequested(CBlock *block, const QPoint &screenPos);
    // A right-click on a port of block: out tells an out-port from an in-port.
    void portMenuRequested(CBlock *block, bool out, const QString &port, const QPoint &screenPos);
    // The diagram's nodes, or their colours, changed.
    void nodeColorsChanged();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent *event) override;
    void dragMoveEvent(QGraphicsSceneDragDropEvent *event) override;
    void dropEvent(QGraphicsSceneDragDropEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    void setDiagram(CDiagram *diagram);
    void addBlockItem(CBlock *block);
    void removeBlockItem(CBlock *block);
    void addLinkItem(const CLink &link);
    void removeLinkItem(const CLink &link);
    void syncBlock(CBlock *block);
    void markValuesChanged(const QList<CBlock *> &blocks);
    QRectF seenRect() const;
    void showValues();
    CBlockItem *blockItemAt(const QPointF &scenePos) const;
    void nodeChanged(CBlock *block, const QString &node);
    // Gives every block the colour of its node, once the event loop turns: many blocks
    // placed or removed at once cost one pass.
    void queueNodeColors();
    void updateNodeColors();

    void beginLinkDrag(CBlockItem *from, int outPort, const QPointF &scenePos);
    // The in-port under scenePos as a link from the dragged out-port; whether there is one.
    bool linkTarget(const QPointF &scenePos, CLink *link) const;
    void endLinkDrag();

    CEditorDocument *m_document;
    CDiagram *m_diagram = nullptr;
    QHash<const CBlock *, CBlockItem *> m_blockItems;
    QList<CLinkItem *> m_linkItems;
    // An in-port has one driver at most, so it names its link.
    QHash<QPair<QUuid, QString>, CLinkItem *> m_linkByInPort;

    qreal m_cacheScale = 1;
    bool m_snapToGrid = false;
    qreal m_viewZoom = 1;
    QSet<CBlockItem *> m_staleValues;
    QRectF m_synced;
    bool m_showQueued = false;
    QHash<QString, QColor> m_nodeColors;
    bool m_nodesQueued = false;
    bool m_readOnly = false;
    QHash<CBlockItem *, QPointF> m_pressPositions;
    CLinkItem *m_dragItem = nullptr;
    CBlockItem *m_dragFrom = nullptr;
    QString m_dragOut;
};

#endif // CDIAGRAMSCENE_H
