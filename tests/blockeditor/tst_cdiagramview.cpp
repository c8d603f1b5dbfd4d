// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The canvas widget: renaming in place through the block's user property, and zooming
// with the wheel and the standard keys.
#include "editorfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSignalSpy>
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
    QCOMPARE(item->cacheMode(), QGraphicsItem::NoCache);
    view->zoomBy(0.3 / view->zoom());
    view->centerOn(item);
    QCOMPARE(item->cacheMode(), QGraphicsItem::ItemCoordinateCache);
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

QTEST_MAIN(tst_CDiagramView)
#include "tst_cdiagramview.moc"
