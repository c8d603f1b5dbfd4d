// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The canvas widget: renaming in place through the block's user property, and zooming
// with the wheel and the standard keys.
#include "editorfixture.h"

#include "CLinkItem.h"

#include <CPlotPainter.h>

#include <QApplication>
#include <QLineEdit>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolTip>
#include <QUndoStack>
#include <QWheelEvent>

using namespace editortest; // NOLINT: the suite's own fixture

namespace {

// A block whose user property is not the library's, to show that renaming goes through
// the user property whatever it is named.
class CLabelBlock : public CBlock {
    Q_OBJECT
    Q_PROPERTY(QString label READ label WRITE setLabel USER true)

public:
    CBlock *newBlock() const override { return new CLabelBlock; }
    void execute() override { }
    QString label() const { return m_label; }
    void setLabel(const QString &label)
    {
        m_label = label;
        setCustomShowName(QStringLiteral("[%1]").arg(label));
    }

private:
    QString m_label;
};

} // namespace

class tst_CDiagramView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void renameInPlace_data();
    void renameInPlace();
    void renameGoesThroughTheUserProperty();
    void closingWhileRenaming();
    void zoomWithKeysAndWheel();
    void fitShowsTheWholeDiagram();
    void zoomedOutDrawingFollowsChanges();
    void blockDrawnWhereItIs_data();
    void blockDrawnWhereItIs();
    void linkInSightAtEveryZoom_data();
    void linkInSightAtEveryZoom();
    void portHoverDrawsRecentValues_data();
    void portHoverDrawsRecentValues();

private:
    QTemporaryDir m_dir;
    QString m_sample;
    std::unique_ptr<CMainWindow> m_window;
};

void tst_CDiagramView::initTestCase()
{
    isolateSettings();
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
}

void tst_CDiagramView::init()
{
    m_window = openWindow(m_sample);
    QVERIFY(m_window);
}

void tst_CDiagramView::cleanup()
{
    m_window.reset();
}

void tst_CDiagramView::renameInPlace_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("finish");
    QTest::addColumn<bool>("renamed");
    QTest::addRow("F2, Return") << false << int(Qt::Key_Return) << true;
    QTest::addRow("double-click, Return") << true << int(Qt::Key_Return) << true;
    QTest::addRow("F2, Escape") << false << int(Qt::Key_Escape) << false;
}

void tst_CDiagramView::renameInPlace()
{
    QFETCH(bool, doubleClick);
    QFETCH(int, finish);
    QFETCH(bool, renamed);
    CMainWindow &window = *m_window;
    CDiagramView *view = window.view();
    CBlock *gain = blockNamed(window, QStringLiteral("gain1"));
    const QString before = gain->getCustomShowName();
    const QPoint title
        = viewPoint(window, gain, window.scene()->blockItem(gain)->titleRect().center());
    if (doubleClick) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, title);
    } else {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, title);
        QTest::keyClick(view, Qt::Key_F2);
    }
    QLineEdit *editor = view->nameEditor();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), editor, patience);
    QCOMPARE(editor->text(), before);
    QCOMPARE(editor->selectedText(), before);
    // It lies over the name it edits.
    QVERIFY(editor->geometry().contains(title));
    QTest::keyClicks(editor, QStringLiteral("Main pump"));
    QTest::keyClick(editor, Qt::Key(finish));
    QVERIFY(!view->nameEditor());
    QCOMPARE(QApplication::focusWidget(), view);
    QCOMPARE(gain->getCustomShowName(), renamed ? QStringLiteral("Main pump") : before);
    QCOMPARE(window.document()->undoStack()->count(), renamed ? 1 : 0);
    if (renamed) {
        QTest::keySequence(view, QKeySequence::Undo);
        QCOMPARE(gain->getCustomShowName(), before);
    }
}

void tst_CDiagramView::renameGoesThroughTheUserProperty()
{
    CMainWindow &window = *m_window;
    auto *block = new CLabelBlock;
    block->setProperty("__position_x", 0);
    block->setProperty("__position_y", 400);
    QVERIFY(window.document()->diagram()->addBlock(block, QStringLiteral("Label")));
    window.fitToView();
    window.scene()->selectBlocks({ block });
    QTest::keyClick(window.view(), Qt::Key_F2);
    QVERIFY(window.view()->nameEditor());
    QTest::keyClicks(window.view()->nameEditor(), QStringLiteral("tank"));
    QTest::keyClick(window.view()->nameEditor(), Qt::Key_Return);
    QCOMPARE(block->label(), QStringLiteral("tank"));
    QCOMPARE(block->getCustomShowName(), QStringLiteral("[tank]"));
}

// The window goes with a name half typed: nothing is renamed, nothing crashes.
void tst_CDiagramView::closingWhileRenaming()
{
    CDiagramView *view = m_window->view();
    m_window->scene()->selectBlocks({ blockNamed(*m_window, QStringLiteral("gain1")) });
    QTest::keyClick(view, Qt::Key_F2);
    QVERIFY(view->nameEditor());
    QTest::keyClicks(view->nameEditor(), QStringLiteral("half"));
    QUndoStack *stack = m_window->document()->undoStack();
    QSignalSpy pushed(stack, &QUndoStack::indexChanged);
    m_window.reset();
    QCOMPARE(pushed.count(), 0);
}

void tst_CDiagramView::zoomWithKeysAndWheel()
{
    CDiagramView *view = m_window->view();
    const qreal start = view->zoom();
    QTest::keySequence(view, QKeySequence::ZoomIn);
    QVERIFY(view->zoom() > start * 1.2);
    QTest::keySequence(view, QKeySequence::ZoomOut);
    QVERIFY(qAbs(view->zoom() - start) < 1e-9);
    const QPoint at = view->viewport()->rect().center();
    const QPointF under = view->mapToScene(at);
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(view->zoom() > start * 1.5);
    // Zooming keeps the point under the mouse where it was.
    QVERIFY(QLineF(view->mapToScene(at), under).length() < 2 / view->zoom() + 1);
    for (int i = 0; i < 40; ++i)
        QTest::keySequence(view, QKeySequence::ZoomIn);
    QVERIFY(view->zoom() <= 8);
}

void tst_CDiagramView::fitShowsTheWholeDiagram()
{
    CDiagramView *view = m_window->view();
    for (int i = 0; i < 6; ++i)
        QTest::keySequence(view, QKeySequence::ZoomIn);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
    QVERIFY(shown.contains(m_window->scene()->diagramRect()));
    QVERIFY(view->zoom() <= 1);
}

// Far out the blocks draw from pictures of themselves; a change must not leave the old
// picture on the canvas.
void tst_CDiagramView::zoomedOutDrawingFollowsChanges()
{
    CMainWindow &window = *m_window;
    CDiagramView *view = window.view();
    CBlock *gain = blockNamed(window, QStringLiteral("gain1"));
    CBlockItem *item = window.scene()->blockItem(gain);
    view->zoomBy(1 / view->zoom());
    QCOMPARE(item->cacheMode(), QGraphicsItem::NoCache);
    // Far enough out for the picture, near enough for the values to be drawn.
    view->zoomBy(0.6 / view->zoom());
    view->centerOn(item);
    QCOMPARE(item->cacheMode(), QGraphicsItem::DeviceCoordinateCache);
    const QRect area = view->mapFromScene(item->sceneBoundingRect()).boundingRect();
    const QImage before = view->viewport()->grab(area).toImage();
    // A tick changes nothing but the values drawn.
    QTest::keyClick(view, Qt::Key_F10);
    const QImage after = view->viewport()->grab(area).toImage();
    QVERIFY(after != before);
    // Back at full size, the blocks are drawn afresh every time.
    view->zoomBy(1 / view->zoom());
    QCOMPARE(item->cacheMode(), QGraphicsItem::NoCache);
}

void tst_CDiagramView::blockDrawnWhereItIs_data()
{
    QTest::addColumn<qreal>("zoom");
    for (const qreal zoom : { 0.05, 0.1, 0.2, 0.3, 0.45, 0.6, 0.8, 1.0, 2.0, 4.0 })
        QTest::addRow("%d%%", qRound(zoom * 100)) << zoom;
}

// The pixels drawn for a block cover its outline in the scene, mapped to the screen, at
// every zoom: cached or not, in full or simplified. Its port marks lie on the anchors
// that links meet.
void tst_CDiagramView::blockDrawnWhereItIs()
{
    QFETCH(qreal, zoom);
    CMainWindow &window = *m_window;
    window.newDiagram();
    CBlock *gain = window.placeBlock(QStringLiteral("Gain"));
    QVERIFY(gain);
    // A gain of zero fails its self-check, whose text is drawn under the box.
    gain->setProperty("gain", 2.0);
    window.scene()->blockItem(gain)->sync();
    window.scene()->clearSelection();
    CBlockItem *item = window.scene()->blockItem(gain);
    QVERIFY(item->check().isEmpty());
    CDiagramView *view = window.view();
    view->zoomBy(zoom / view->zoom());
    QVERIFY(qAbs(view->zoom() - zoom) < 1e-9);
    const QRectF box = CBlockPainter::boxRect(gain);
    view->centerOn(item->mapToScene(box.center()));

    const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = window.scene()->backgroundBrush().color().rgb();
    QRect drawn;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAbs(qRed(pixel) - qRed(background)) + qAbs(qGreen(pixel) - qGreen(background))
                    + qAbs(qBlue(pixel) - qBlue(background))
                > 24)
                drawn |= QRect(x, y, 1, 1);
        }
    }
    const QRectF expected = view->mapFromScene(item->mapToScene(box)).boundingRect();
    // The marks stand half out of the sides; the pen is half out of the outline.
    const qreal pen = 0.75 * zoom + 2;
    const qreal sides = qMax(4 * zoom, 1.5) + pen;
    const QRectF visible = expected.adjusted(-sides, -pen, sides, pen) & QRectF(image.rect());
    const QString where = QStringLiteral("drawn %1,%2 %3x%4, the block at %5,%6 %7x%8")
                              .arg(drawn.x())
                              .arg(drawn.y())
                              .arg(drawn.width())
                              .arg(drawn.height())
                              .arg(expected.x())
                              .arg(expected.y())
                              .arg(expected.width())
                              .arg(expected.height());
    QVERIFY2(!drawn.isEmpty(), qPrintable(where));
    QVERIFY2(visible.contains(QRectF(drawn)), qPrintable(where));
    // Not smaller than the block either, where the block is in sight.
    const QRectF inner = expected.adjusted(sides, pen, -sides, -pen) & QRectF(image.rect());
    QVERIFY2(inner.isEmpty() || QRectF(drawn).contains(inner), qPrintable(where));

    auto near = [&image](const QPoint &at, auto test) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint p = at + QPoint(dx, dy);
                if (image.rect().contains(p) && test(image.pixel(p)))
                    return true;
            }
        }
        return false;
    };
    const QPoint in = view->mapFromScene(item->mapToScene(CBlockPainter::inPortAnchor(gain, 0)));
    const QPoint out = view->mapFromScene(item->mapToScene(CBlockPainter::outPortAnchor(gain, 0)));
    if (image.rect().contains(in)) {
        QVERIFY2(
            near(in, [](QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 30; }),
            qPrintable(where));
    }
    if (image.rect().contains(out)) {
        QVERIFY2(near(out, [](QRgb p) { return qBlue(p) > qRed(p) + 50; }), qPrintable(where));
    }
}

void tst_CDiagramView::linkInSightAtEveryZoom_data()
{
    QTest::addColumn<qreal>("zoom");
    for (const qreal zoom : { 0.05, 0.1, 0.2, 0.5, 1.0, 4.0 })
        QTest::addRow("%d%%", qRound(zoom * 100)) << zoom;
}

// Far out a link is still a line of the link colour on the screen, half way along.
void tst_CDiagramView::linkInSightAtEveryZoom()
{
    QFETCH(qreal, zoom);
    CMainWindow &window = *m_window;
    CBlock *gain = blockNamed(window, QStringLiteral("gain1"));
    CBlock *display = blockNamed(window, QStringLiteral("display1"));
    CLinkItem *link = nullptr;
    for (CLinkItem *item : window.scene()->linkItems()) {
        if (item->link().from == gain->getUuid() && item->link().to == display->getUuid())
            link = item;
    }
    QVERIFY(link);
    CDiagramView *view = window.view();
    view->zoomBy(zoom / view->zoom());
    const QPointF middle = link->shape().boundingRect().center();
    view->centerOn(middle);
    const QImage image = view->viewport()->grab().toImage();
    const QPoint at = view->mapFromScene(middle);
    int darkest = 255;
    for (int dy = -2; dy <= 2; ++dy)
        darkest = qMin(darkest, qRed(image.pixel(at + QPoint(0, dy))));
    // The link blue has a red of 0x3A; the background 0xF7. Antialiased, a line of one
    // pixel that falls between two rows still takes half of that.
    QVERIFY2(darkest < 0xA0, qPrintable(QString::number(darkest, 16)));
}

void tst_CDiagramView::portHoverDrawsRecentValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("undone");
    QTest::addColumn<int>("more");
    QTest::addColumn<QString>("says");

    // A ramp of slope 1 gives 0.01 s times the tick before.
    QTest::addRow("a few ticks") << "Ramp" << 5 << false << 0
                                 << "From 0 to 0.04 over the last 5 ticks";
    // A diagram of one port keeps the most ticks, 250.
    QTest::addRow("many ticks") << "Ramp" << 300 << false << 0
                                << "From 0.5 to 2.99 over the last 250 ticks";
    // A step at 1 s, after 3.2 s: the 0 that it held before the step, long unchanged, is in
    // the window too.
    QTest::addRow("held, then a step")
        << "Step" << 320 << false << 0 << "From 0 to 1 over the last 250 ticks";
    // The undone ticks are no history, and the next run takes their place.
    QTest::addRow("after an undo")
        << "Ramp" << 30 << true << 3 << "From 0 to 0.02 over the last 3 ticks";
    QTest::addRow("all undone") << "Ramp" << 30 << true << 0 << QString();
}

// Hovering a port shows its value and a spark line of the values the last ticks gave it,
// drawn by the kit's plot, with their range.
void tst_CDiagramView::portHoverDrawsRecentValues()
{
    QFETCH(QString, type);
    QFETCH(int, steps);
    QFETCH(bool, undone);
    QFETCH(int, more);
    QFETCH(QString, says);
    auto window = openWindow(QString(), libraryRegistry());
    QVERIFY(window);
    CBlock *ramp = window->placeBlock(type);
    QVERIFY(ramp);
    window->fitToView();
    for (int i = 0; i < steps; ++i)
        window->step();
    if (undone)
        window->document()->undoStack()->undo();
    for (int i = 0; i < more; ++i)
        window->step();

    QWidget *viewport = window->view()->viewport();
    const QPoint at = outPort(*window, ramp);
    QTest::mouseMove(viewport, at);
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &help);
    QTRY_VERIFY_WITH_TIMEOUT(
        QToolTip::text().contains(QLatin1String("Out-port y (OUT) = ")), patience);
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    const QRegularExpressionMatch image
        = QRegularExpression(QStringLiteral("data:image/png;base64,([A-Za-z0-9+/=]+)")).match(tip);
    if (says.isEmpty()) {
        QVERIFY2(!image.hasMatch(), qPrintable(tip));
        return;
    }
    QVERIFY2(tip.contains(says), qPrintable(tip));
    QVERIFY2(image.hasMatch(), qPrintable(tip));
    const QImage spark
        = QImage::fromData(QByteArray::fromBase64(image.captured(1).toLatin1()), "PNG")
              .convertToFormat(QImage::Format_RGB32);
    QVERIFY(!spark.isNull());
    // The curve rises across the plot: its colour in many columns and many rows.
    const QRgb curve = CPlotPainter::color(0).rgb() & 0xffffff;
    QSet<int> columns;
    QSet<int> rows;
    for (int y = 0; y < spark.height(); ++y) {
        for (int x = 0; x < spark.width(); ++x) {
            if ((spark.pixel(x, y) & 0xffffff) == curve) {
                columns.insert(x);
                rows.insert(y);
            }
        }
    }
    QVERIFY2(columns.size() > spark.width() / 2, qPrintable(QString::number(columns.size())));
    QVERIFY2(rows.size() > spark.height() / 3, qPrintable(QString::number(rows.size())));
}

QTEST_MAIN(tst_CDiagramView)
#include "tst_cdiagramview.moc"
