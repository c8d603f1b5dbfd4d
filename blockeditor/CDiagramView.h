// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CDIAGRAMVIEW_H
#define CDIAGRAMVIEW_H

#include <QGraphicsView>
#include <QLineEdit>
#include <QPointer>

class CBlock;
class CBlockItem;
class CDiagramScene;

// The canvas widget: zoom with the wheel and keys, pan with the middle button or the
// scroll bars, rubber-band selection, arrow keys to nudge, and renaming in place.
class CDiagramView : public QGraphicsView {
    Q_OBJECT

public:
    explicit CDiagramView(CDiagramScene *scene, QWidget *parent = nullptr);
    ~CDiagramView() override;

    CDiagramScene *diagramScene() const { return m_scene; }
    qreal zoom() const;
    void zoomBy(qreal factor);
    void zoomIn();
    void zoomOut();
    // Fits the whole diagram into the view, at most at its natural size, and keeps it
    // fitted as the view is laid out and resized until the person zooms or scrolls.
    void fitDiagram();
    bool isFitted() const { return m_fitted; }
    // The scene point in the middle of the view; and a view of zoom around centre.
    QPointF viewCentre() const;
    void showAround(qreal zoom, const QPointF &centre);
    void resetZoom();

    // Opens an editor over the block's show name; Return renames, Escape cancels.
    void editName(CBlock *block);
    QLineEdit *nameEditor() const { return m_nameEditor; }
    // Closes the editor, keeping the name as it was.
    void cancelNameEdit();

Q_SIGNALS:
    void zoomChanged(qreal zoom);
    // Return or Enter on a lone selected composite block, to see its inside.
    void openRequested(CBlock *block);
    // A right-click on the canvas where no item is, at scenePos.
    void canvasMenuRequested(const QPointF &scenePos, const QPoint &screenPos);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // The tooltip of a port, tip, with a spark line of its recent values when it has some.
    QString portToolTip(CBlockItem *item, const QPointF &point, const QString &tip) const;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finishNameEdit(bool accept);
    void fit();
    void announceZoom();

    CDiagramScene *m_scene;
    bool m_fitted = false;
    bool m_panning = false;
    QPoint m_panFrom;
    QPointer<QLineEdit> m_nameEditor;
    QPointer<CBlock> m_nameBlock;
};

#endif // CDIAGRAMVIEW_H
