// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CDiagramView.h"

#include "CBlockItem.h"
#include "CDiagramScene.h"
#include "CEditCommands.h"
#include "CEditorDocument.h"

#include <CBlock.h>
#include <CBlockPainter.h>
#include <CCompositeBlock.h>

#include <QBuffer>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPixmapCache>
#include <QScrollBar>
#include <QToolTip>
#include <QUndoStack>
#include <QWheelEvent>

#include <cmath>

namespace {

// Handles input for the diagram canvas: zooming, panning, nudging, port tooltips and renaming in
// place. Zoom changes end in announceZoom, which tells the scene before it tells the listeners.
// The m_fitted flag links fitting with resizing: fitDiagram sets it, zooming, scrolling or panning
// clears it, and resizeEvent fits again while it stands. The rename editor lives from editName to
// finishNameEdit, which Return, Escape and a loss of focus all reach. Moves go through the scene
// and renames onto the document's undo stack.
const qreal minimumZoom = 0.05;
const qreal maximumZoom = 8;
const qreal zoomStep = 1.25;
// A port's spark line: small beside the canvas, large enough for its axes to read.
const QSize sparkSize(320, 150);

// A range read at a glance: the value itself is in the line above it, in full.
QString rounded(double value)
{
    // Six significant digits: 0.1234567 reads 0.123457, and 1234567.8 reads 1.23457e+06.
    return QString::number(value, 'g', 6);
}

// The position of a mouse event in whole viewport pixels, under either major version of Qt.
QPoint eventPoint(QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position().toPoint();
#else
    return event->pos();
#endif
}

} // namespace

CDiagramView::CDiagramView(CDiagramScene *scene, QWidget *parent)
    : QGraphicsView(scene, parent)
    , m_scene(scene)
{
    setObjectName(QStringLiteral("canvas"));
    setRenderHints(
        QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(RubberBandDrag);
    setRubberBandSelectionMode(Qt::IntersectsItemShape);
    // Keeps the scene point under the pointer in place while the wheel zooms; zoomIn and zoomOut
    // switch to the centre for their own step.
    setTransformationAnchor(AnchorUnderMouse);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(scene, &CDiagramScene::renameRequested, this, &CDiagramView::editName);
    // Only a person's own scrolling emits actionTriggered; a fit's does not.
    for (QScrollBar *bar : { horizontalScrollBar(), verticalScrollBar() })
        connect(bar, &QScrollBar::actionTriggered, this, [this] { m_fitted = false; });
    // Below full size every block seen is kept as a picture of its size on the screen,
    // some 80 kB; a few hundred of them fit, more than the pixmap cache holds by default.
    QPixmapCache::setCacheLimit(qMax(QPixmapCache::cacheLimit(), 64 * 1024));
}

// The editor's focus-out as it goes with the view must not rename anything.
CDiagramView::~CDiagramView()
{
    if (m_nameEditor)
        m_nameEditor->removeEventFilter(this);
}

void CDiagramView::cancelNameEdit()
{
    finishNameEdit(false);
}

qreal CDiagramView::zoom() const
{
    // The view is only ever scaled alike in both directions here, so the horizontal factor is the
    // zoom.
    return transform().m11();
}

void CDiagramView::zoomBy(qreal factor)
{
    m_fitted = false;
    // The bound applies to the resulting zoom, not to the factor: at zoom 7 a step of 1.25 would
    // give 8.75, so the target is 8. As scale() multiplies what is there, it is passed the ratio 8
    // / 7.
    const qreal target = qBound(minimumZoom, zoom() * factor, maximumZoom);
    if (!qFuzzyCompare(target, zoom()))
        scale(target / zoom(), target / zoom());
    announceZoom();
}

void CDiagramView::announceZoom()
{
    m_scene->setViewZoom(zoom());
    Q_EMIT zoomChanged(zoom());
}

void CDiagramView::zoomIn()
{
    // A step zoom holds the middle of the view still, wherever the pointer is. The former anchor
    // is put back afterwards, or the wheel would lose its zoom about the pointer.
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(AnchorViewCenter);
    zoomBy(zoomStep);
    setTransformationAnchor(anchor);
}

void CDiagramView::zoomOut()
{
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(AnchorViewCenter);
    zoomBy(1 / zoomStep);
    setTransformationAnchor(anchor);
}

void CDiagramView::fitDiagram()
{
    // Before the window is shown the view has a placeholder size; the fit is made again
    // once it has its own, and whenever it is resized while the person has not moved.
    m_fitted = true;
    fit();
}

// Does the fitting for both fitDiagram and resizeEvent, so it does not set m_fitted itself.
void CDiagramView::fit()
{
    const QRectF rect = m_scene->diagramRect();
    if (rect.isEmpty()) {
        resetZoom();
        centerOn(0, 0);
        return;
    }
    // The margin is 30 scene units on each side: a diagram of 100 by 50 is fitted as 160 by 110.
    fitInView(rect.adjusted(-30, -30, 30, 30), Qt::KeepAspectRatio);
    // A small diagram is shown at its natural size rather than blown up.
    if (zoom() > 1) {
        resetTransform();
        centerOn(rect.center());
    }
    announceZoom();
}

QPointF CDiagramView::viewCentre() const
{
    return mapToScene(viewport()->rect().center());
}

void CDiagramView::showAround(qreal zoom, const QPointF &centre)
{
    m_fitted = false;
    // Bounded like zoomBy, but absolute: the transform is reset first, so scale() sets the zoom
    // rather than multiplying it. Centring comes last because it depends on the scale in force.
    const qreal bounded = qBound(minimumZoom, zoom, maximumZoom);
    resetTransform();
    scale(bounded, bounded);
    centerOn(centre);
    announceZoom();
}

void CDiagramView::resetZoom()
{
    m_fitted = false;
    resetTransform();
    announceZoom();
}

void CDiagramView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (m_fitted)
        fit();
}

bool CDiagramView::viewportEvent(QEvent *event)
{
    // Asked when a tooltip is due rather than at every move of the mouse, which would
    // have the scene look for the item under it among thousands.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPointF at = mapToScene(help->pos());
        // The items come topmost first. Links and other items are passed over, and the first block
        // decides: if it has no tip at this point the search stops, so that a block hidden beneath
        // it does not answer instead.
        for (QGraphicsItem *item : items(help->pos())) {
            if (item->type() != CBlockItem::Type)
                continue;
            auto *blockItem = static_cast<CBlockItem *>(item);
            const QPointF point = item->mapFromScene(at);
            const QString tip = blockItem->toolTipAt(point);
            if (tip.isEmpty())
                break;
            QToolTip::showText(help->globalPos(), portToolTip(blockItem, point, tip), viewport());
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QGraphicsView::viewportEvent(event);
}

QString CDiagramView::portToolTip(CBlockItem *item, const QPointF &point, const QString &tip) const
{
    CBlock *block = item->block();
    // An out-port is looked for only when no in-port is hit, so at most one of the two indexes is
    // not negative. Away from both the tip is returned as it came.
    const int in = CBlockPainter::inPortAt(block, point);
    const int out = in < 0 ? CBlockPainter::outPortAt(block, point) : -1;
    if (in < 0 && out < 0)
        return tip;
    const CEditorDocument *document = m_scene->document();
    const CPortHistory::Spark spark = document->portHistory().spark(
        block, out >= 0, out >= 0 ? out : in, *document->diagram(), sparkSize);
    // With no image to show, the port keeps its plain text tip.
    if (spark.image.isNull())
        return tip;
    // The image is written to memory and embedded in the tooltip's HTML as base64, so no file is
    // needed.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    spark.image.save(&buffer, "PNG");
    const QString over = spark.ticks == 1 ? tr("over the last tick")
                                          : tr("over the last %1 ticks").arg(spark.ticks);
    // Numbers from 1 to 2.5 in 40 ticks read "From 1 to 2.5 over the last 40 ticks"; a constant 1
    // reads "1 over the last 40 ticks". For values that are not numbers the range stays empty.
    QString range;
    if (spark.numbers && spark.least != spark.greatest)
        range = tr("From %1 to %2 %3").arg(rounded(spark.least), rounded(spark.greatest), over);
    else if (spark.numbers)
        range = tr("%1 %2").arg(rounded(spark.least), over);
    // The tip and range are escaped because they become HTML, and the pre style keeps the tip's
    // line breaks. The three texts go into one arg() call, so a "%2" inside the tip is not taken
    // for a place marker.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p><p>%2</p>"
                          "<p><img src=\"data:image/png;base64,%3\"></p>")
        .arg(tip.toHtmlEscaped(), range.toHtmlEscaped(), QString::fromLatin1(png.toBase64()));
}

void CDiagramView::contextMenuEvent(QContextMenuEvent *event)
{
    // Over an item the base class passes the event on to the scene, which has its own menu signals
    // for blocks and ports.
    if (!itemAt(event->pos())) {
        Q_EMIT canvasMenuRequested(mapToScene(event->pos()), event->globalPos());
        event->accept();
        return;
    }
    QGraphicsView::contextMenuEvent(event);
}

void CDiagramView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // A purely sideways turn has no vertical delta and is left to the base class.
    if (delta == 0) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // An angle of 120 is one notch: 120 zooms by 1.25, 240 by 1.5625 and -120 by 0.8. Finer
    // devices send smaller angles, whose factors multiply up to the same zoom.
    zoomBy(std::pow(zoomStep, delta / 120.0));
    event->accept();
}

void CDiagramView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        m_panning = true;
        // Panning sets the scroll bars by setValue, which emits no actionTriggered, so the flag
        // has to be cleared here.
        m_fitted = false;
        m_panFrom = eventPoint(event);
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void CDiagramView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_panning) {
        // Measured from the previous move, not from the press. Pulling the pointer 10 pixels right
        // lowers the scroll value by 10, so the canvas follows the hand.
        const QPoint delta = eventPoint(event) - m_panFrom;
        m_panFrom = eventPoint(event);
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void CDiagramView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the middle button ends a pan; the release of another button meanwhile goes to the base
    // class.
    if (m_panning && event->button() == Qt::MiddleButton) {
        m_panning = false;
        viewport()->unsetCursor();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void CDiagramView::keyPressEvent(QKeyEvent *event)
{
    QPointF delta;
    // The nudge is in scene units, so its size on the screen follows the zoom.
    const qreal step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        delta = QPointF(-step, 0);
        break;
    case Qt::Key_Right:
        delta = QPointF(step, 0);
        break;
    case Qt::Key_Up:
        delta = QPointF(0, -step);
        break;
    case Qt::Key_Down:
        delta = QPointF(0, step);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QList<CBlock *> blocks = m_scene->selectedBlocks();
        if (blocks.size() == 1 && qobject_cast<CCompositeBlock *>(blocks.first())) {
            Q_EMIT openRequested(blocks.first());
            event->accept();
            return;
        }
        QGraphicsView::keyPressEvent(event);
        return;
    }
    default:
        QGraphicsView::keyPressEvent(event);
        return;
    }
    // With nothing selected the arrow keys are left to the base class, which can scroll the view.
    if (m_scene->selectedBlocks().isEmpty()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    m_scene->moveSelection(delta);
    event->accept();
}

void CDiagramView::editName(CBlock *block)
{
    CBlockItem *item = m_scene->blockItem(block);
    if (!item || item->isPlaceholder())
        return;
    // One editor at a time: one still open is closed here without renaming its block.
    finishNameEdit(false);
    // Must come before the title is mapped to the viewport below, since scrolling moves it.
    ensureVisible(item);
    m_nameBlock = block;
    m_nameEditor = new QLineEdit(viewport());
    m_nameEditor->setObjectName(QStringLiteral("nameEditor"));
    // The name is the block's USER property; finishNameEdit reads the same one to see whether it
    // changed.
    m_nameEditor->setText(block->metaObject()->userProperty().read(block).toString());
    m_nameEditor->selectAll();
    const QRect title = mapFromScene(item->mapToScene(item->titleRect())).boundingRect();
    // Makes the editor at least 24 pixels high when zoomed out: a title 10 high gains 14, one 30
    // high gains nothing.
    m_nameEditor->setGeometry(title.adjusted(0, 0, 0, qMax(0, 24 - title.height())));
    m_nameEditor->installEventFilter(this);
    connect(m_nameEditor, &QLineEdit::returnPressed, this, [this] { finishNameEdit(true); });
    m_nameEditor->show();
    m_nameEditor->setFocus();
}

bool CDiagramView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nameEditor) {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            finishNameEdit(false);
            return true;
        }
        // Clicking elsewhere keeps what was typed, as in a file manager.
        if (event->type() == QEvent::FocusOut) {
            finishNameEdit(true);
            // Returning false lets the editor handle its own loss of focus as well.
            return false;
        }
    }
    return QGraphicsView::eventFilter(watched, event);
}

void CDiagramView::finishNameEdit(bool accept)
{
    if (!m_nameEditor)
        return;
    QLineEdit *editor = m_nameEditor;
    // Cleared, and the filter removed, before the editor is hidden: hiding takes its focus away,
    // and that focus-out would otherwise come back here as an accepted rename.
    m_nameEditor = nullptr;
    editor->removeEventFilter(this);
    const QString name = editor->text();
    CBlock *block = m_nameBlock;
    m_nameBlock = nullptr;
    editor->hide();
    // Deleted later because this can run inside the editor's own signal or event.
    editor->deleteLater();
    setFocus();
    // The block may have been destroyed while the editor was open, which leaves the guarded
    // pointer null. An unchanged name pushes no command, so the undo stack gains no empty step.
    if (accept && block && name != block->metaObject()->userProperty().read(block).toString()) {
        CEditorDocument *document = m_scene->document();
        document->undoStack()->push(new CRenameCommand(document, block, name));
    }
}
