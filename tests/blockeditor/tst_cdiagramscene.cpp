// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The canvas under the mouse: dragging links with the accepting in-ports highlighted and
// a refused link's reason in the status bar, moving blocks, rubber-band selection, and
// dropping a type from the palette.
#include "editorfixture.h"

#include "CLinkItem.h"
#include "CPaletteWidget.h"

#include <CEditCommands.h>

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTreeWidget>
#include <cmath>

using namespace editortest; // NOLINT: the suite's own fixture

namespace {

// Makes its icon anew at every call, as a plug-in that reads an image file does, and
// counts the calls.
class CIconBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new CIconBlock; }
    void execute() override { }
    QIcon getIcon() override
    {
        ++calls;
        QPixmap pixmap(30, 30);
        pixmap.fill(colour);
        return QIcon(pixmap);
    }
    int calls = 0;
    QColor colour = Qt::red;
};

} // namespace

// Writes its first out-port at every tick; its second only while its in-port is a number,
// relaying an error otherwise.
class CHalfBlock : public CBlock {
public:
    CHalfBlock()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataString));
        addOutPort(CPort(this, QStringLiteral("count"), PortDataInt));
        addOutPort(CPort(this, QStringLiteral("twice"), PortDataFloat));
    }
    CBlock *newBlock() const override { return new CHalfBlock; }
    void execute() override
    {
        setOutPortValue(0, QString::number(++ticks));
        bool number = false;
        const double in = getInPortValue(0).toDouble(&number);
        if (!number) {
            Q_EMIT signalErrorDisplay(QStringLiteral("not a number"));
            return;
        }
        setOutPortValue(1, QString::number(2 * in));
    }
    int ticks = 0;
};

class tst_CDiagramScene : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void linkDrag_data();
    void linkDrag();
    void highlightsAcceptingInPortsWhileDragging();
    void moveWritesPositionsAndMerges();
    void rubberBandSelects();
    void dropFromPalette();
    void followsTheDiagram();
    void iconAskedForOncePerChange();
    void failedTickMarksBlockAndStaleOutputs();
    void blocksShowTheirNode();
    void readOnlyRefusesMovesAndLinks();
    void tickRedrawsOnlyWhatChanged();
    void farOutNewValuesWaitForTheZoom();

private:
    // Ticks once so that every value settles, then gives source1 a new value: the next
    // tick changes the values of its chain and of no other block.
    void changeTheFirstChain();

    QTemporaryDir m_dir;
    QString m_sample;
    std::unique_ptr<CMainWindow> m_window;
};

void tst_CDiagramScene::initTestCase()
{
    isolateSettings();
    m_sample = canonicalSample(m_dir);
    QVERIFY(!m_sample.isEmpty());
}

void tst_CDiagramScene::init()
{
    m_window = openWindow(m_sample);
    QVERIFY(m_window);
}

void tst_CDiagramScene::cleanup()
{
    m_window.reset();
}

void tst_CDiagramScene::linkDrag_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason"); // empty: accepted
    QTest::addRow("accepted") << "source1"
                              << "new display" << QString();
    QTest::addRow("driven already") << "source2"
                                    << "gain1" << QStringLiteral("driven already");
    QTest::addRow("cycle") << "new gain"
                           << "new gain" << QStringLiteral("cycle");
}

void tst_CDiagramScene::linkDrag()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, reason);
    CMainWindow &window = *m_window;
    CBlock *source = from == QLatin1String("new gain")
        ? window.placeBlock(QStringLiteral("Gain"), QPointF(280, 300), false)
        : blockNamed(window, from);
    CBlock *target = to == QLatin1String("new display")
        ? window.placeBlock(QStringLiteral("Display"), QPointF(280, 300), false)
        : to == from ? source
                     : blockNamed(window, to);
    QVERIFY(source && target);
    window.fitToView();
    const QList<CLink> before = window.document()->diagram()->links();
    const int commands = window.document()->undoStack()->count();

    drag(window.view()->viewport(), outPort(window, source), inPort(window, target));

    const QString message = window.statusBar()->currentMessage();
    if (reason.isEmpty()) {
        const CLink made { source->getUuid(), source->getOutPortName(0), target->getUuid(),
            target->getInPortName(0) };
        QCOMPARE(window.document()->diagram()->links(), before + QList<CLink> { made });
        QVERIFY(window.scene()->linkItem(made));
        QCOMPARE(window.document()->undoStack()->count(), commands + 1);
        QTest::keySequence(window.view(), QKeySequence::Undo);
        QCOMPARE(window.document()->diagram()->links(), before);
        QVERIFY(!window.scene()->linkItem(made));
    } else {
        QVERIFY2(message.contains(reason), qPrintable(message));
        const CLink refused { source->getUuid(), source->getOutPortName(0), target->getUuid(),
            target->getInPortName(0) };
        QCOMPARE(message, window.document()->diagram()->linkError(refused));
        QCOMPARE(window.document()->diagram()->links(), before);
        QCOMPARE(window.document()->undoStack()->count(), commands);
    }
    // The drag leaves nothing behind on the canvas.
    QVERIFY(!window.scene()->isDraggingLink());
    for (CBlock *block : window.document()->diagram()->blocks())
        QVERIFY(window.scene()->blockItem(block)->acceptingInPorts().isEmpty());
}

void tst_CDiagramScene::highlightsAcceptingInPortsWhileDragging()
{
    CMainWindow &window = *m_window;
    CBlock *fresh = window.placeBlock(QStringLiteral("Display"), QPointF(280, 300), false);
    window.fitToView();
    CBlock *source = blockNamed(window, QStringLiteral("source1"));
    QWidget *viewport = window.view()->viewport();
    const QPoint start = outPort(window, source);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QVERIFY(window.scene()->isDraggingLink());
    const QPoint over = inPort(window, blockNamed(window, QStringLiteral("display1")));
    QMouseEvent move(QEvent::MouseMove, over, viewport->mapToGlobal(over), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // Only the free display accepts; the driven ones say why not while hovered.
    for (CBlock *block : window.document()->diagram()->blocks()) {
        const QList<int> expected = block == fresh ? QList<int> { 0 } : QList<int>();
        QCOMPARE(window.scene()->blockItem(block)->acceptingInPorts(), expected);
    }
    QVERIFY2(window.statusBar()->currentMessage().contains(QLatin1String("driven already")),
        qPrintable(window.statusBar()->currentMessage()));
    const QImage dragging = window.view()->grab().toImage();
    QVERIFY(
        dragging.save(QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR "/tst_cdiagramscene_drag.png")));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, over);
    QVERIFY(!window.scene()->isDraggingLink());
}

void tst_CDiagramScene::moveWritesPositionsAndMerges()
{
    CMainWindow &window = *m_window;
    CBlock *gain = blockNamed(window, QStringLiteral("gain1"));
    const QVariant x = gain->property("__position_x");
    const QVariant y = gain->property("__position_y");
    const qreal zoom = window.view()->zoom();
    const int commands = window.document()->undoStack()->count();

    drag(window.view()->viewport(), centerOf(window, gain), centerOf(window, gain) + QPoint(0, 60));
    QCOMPARE(window.document()->undoStack()->count(), commands + 1);
    const qreal movedY = gain->property("__position_y").toDouble();
    QVERIFY(qAbs(movedY - (y.toDouble() + 60 / zoom)) <= 1);
    QCOMPARE(movedY, std::round(movedY));
    QCOMPARE(window.scene()->blockItem(gain)->pos().y(), movedY);
    // The link into the block follows it.
    const CLink in = window.document()->diagram()->linksOf(gain->getUuid()).first();
    QVERIFY(qAbs(window.scene()->linkItem(in)->boundingRect().bottom()
                - window.scene()->blockItem(gain)->inPortAnchor(in.in).y())
        <= 6);

    // A second drag and two nudges of the same block are one step to undo.
    drag(window.view()->viewport(), centerOf(window, gain), centerOf(window, gain) + QPoint(30, 0));
    QTest::keyClick(window.view(), Qt::Key_Right);
    QTest::keyClick(window.view(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(window.document()->undoStack()->count(), commands + 1);
    QTest::keySequence(window.view(), QKeySequence::Undo);
    QCOMPARE(gain->property("__position_x"), x);
    QCOMPARE(gain->property("__position_y"), y);
    QCOMPARE(window.scene()->blockItem(gain)->pos(), QPointF(x.toDouble(), y.toDouble()));

    // Nudged there and back, nothing is left to undo.
    QTest::keyClick(window.view(), Qt::Key_Left);
    QTest::keyClick(window.view(), Qt::Key_Right);
    QCOMPARE(window.document()->undoStack()->count(), commands);
}

void tst_CDiagramScene::rubberBandSelects()
{
    CMainWindow &window = *m_window;
    CBlock *first = blockNamed(window, QStringLiteral("source1"));
    CBlock *second = blockNamed(window, QStringLiteral("gain1"));
    const QRectF around = window.scene()->blockItem(first)->sceneBoundingRect()
        | window.scene()->blockItem(second)->sceneBoundingRect();
    const QPoint from = window.view()->mapFromScene(around.topLeft() - QPointF(15, 15));
    const QPoint to = window.view()->mapFromScene(QPointF(around.right() - 60, around.top() + 20));
    drag(window.view()->viewport(), from, to);
    QCOMPARE(window.scene()->selectedBlocks(), (QList<CBlock *> { first, second }));
    QCOMPARE(window.document()->undoStack()->count(), 0);
}

void tst_CDiagramScene::dropFromPalette()
{
    CMainWindow &window = *m_window;
    QTreeWidgetItem *item = window.palette()->typeItem(QStringLiteral("Gain"));
    QVERIFY(item);
    // What the palette's tree hands to a drag is what the canvas places.
    QTreeWidget *tree = window.palette()->tree();
    tree->setCurrentItem(item);
    std::unique_ptr<QMimeData> data(tree->model()->mimeData({ tree->currentIndex() }));
    QVERIFY(data && data->hasFormat(CDiagramScene::typeMimeType()));

    QWidget *viewport = window.view()->viewport();
    const QPoint at = viewport->rect().center() + QPoint(0, viewport->height() / 3);
    // The tree offers to move as well; a drop taken as a move would remove its item.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, offered, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QVERIFY(move.isAccepted());
    const int blocks = window.document()->diagram()->blocks().size();
    QDropEvent drop(at, offered, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QCOMPARE(window.document()->diagram()->blocks().size(), blocks + 1);
    CBlock *placed = window.document()->diagram()->blocks().last();
    QCOMPARE(window.document()->diagram()->blockType(placed), QStringLiteral("Gain"));
    const QPointF scenePos = window.view()->mapToScene(at);
    QVERIFY(qAbs(placed->property("__position_x").toDouble() - scenePos.x()) <= 1);
    QCOMPARE(window.scene()->selectedBlocks(), QList<CBlock *> { placed });
}

// Whatever changes the diagram, the canvas shows: blocks and links from any source.
void tst_CDiagramScene::followsTheDiagram()
{
    CMainWindow &window = *m_window;
    CDiagram *diagram = window.document()->diagram();
    CBlock *gain = blockNamed(window, QStringLiteral("gain1"));
    const int links = diagram->linksOf(gain->getUuid()).size();
    QVERIFY(links > 0);
    const int items = window.scene()->items().size();
    QVERIFY(diagram->removeBlock(gain->getUuid()));
    QCOMPARE(window.scene()->items().size(), items - 1 - links);
    QCOMPARE(window.scene()->linkItems().size(), diagram->links().size());
}

// The canvas asks a block for its icon when it first draws it and again only once the
// block has changed, not at every paint or tick; and it draws the icon it was given last.
void tst_CDiagramScene::iconAskedForOncePerChange()
{
    CMainWindow &window = *m_window;
    auto *block = new CIconBlock;
    block->setProperty("__position_x", 0);
    block->setProperty("__position_y", 300);
    QVERIFY(window.document()->diagram()->addBlock(block, QStringLiteral("Icon")));
    // At full size, where the icon is drawn, on any screen.
    const auto fullSize = [&window, block] {
        window.view()->zoomBy(1 / window.view()->zoom());
        window.view()->centerOn(window.scene()->blockItem(block));
    };
    fullSize();
    QWidget *viewport = window.view()->viewport();
    const auto iconColour = [&] {
        const QImage image = viewport->grab().toImage();
        return image.pixelColor(viewPoint(window, block, QPointF(22, 22)));
    };
    QCOMPARE(iconColour(), QColor(Qt::red));
    QCOMPARE(block->calls, 1);
    // Drawn from its picture, near enough for the full drawing with the icon.
    window.view()->zoomBy(0.6 / window.view()->zoom());
    QCOMPARE(iconColour(), QColor(Qt::red));
    fullSize();
    QTest::keyClick(window.view(), Qt::Key_F10);
    QCOMPARE(iconColour(), QColor(Qt::red));
    QCOMPARE(block->calls, 1);

    block->colour = Qt::blue;
    block->setCustomShowName(QStringLiteral("Blue now"));
    QCOMPARE(iconColour(), QColor(Qt::blue));
    QCOMPARE(block->calls, 2);
}

// A block that relayed an error in the last tick shows it, and the out-ports that tick
// did not write are stale; a good tick clears both.
void tst_CDiagramScene::failedTickMarksBlockAndStaleOutputs()
{
    CMainWindow &window = *m_window;
    auto *block = new CHalfBlock;
    block->setProperty("__position_x", 0);
    block->setProperty("__position_y", 400);
    block->setInPortValue(0, QStringLiteral("1.5"));
    QVERIFY(window.document()->diagram()->addBlock(block, QStringLiteral("Half")));
    CBlockItem *item = window.scene()->blockItem(block);
    QVERIFY(item);
    QTest::keyClick(window.view(), Qt::Key_F10);
    QVERIFY(item->error().isEmpty());
    QVERIFY(item->staleOutPorts().isEmpty());
    const QRectF clean = item->boundingRect();

    block->setInPortValue(0, QStringLiteral("n/a"));
    QTest::keyClick(window.view(), Qt::Key_F10);
    QCOMPARE(item->error(), QStringLiteral("not a number"));
    QCOMPARE(item->staleOutPorts(), QList<int> { 1 });
    // The text goes under the block.
    QVERIFY(item->boundingRect().bottom() > clean.bottom());
    QVERIFY(
        item->toolTipAt(CBlockPainter::outPortAnchor(block, 1)).contains(QLatin1String("stale")));
    QVERIFY(
        !item->toolTipAt(CBlockPainter::outPortAnchor(block, 0)).contains(QLatin1String("stale")));
    // So is the sample's gain that cannot read its input, and not the one that can.
    QVERIFY(
        !window.scene()->blockItem(blockNamed(window, QStringLiteral("gain2")))->error().isEmpty());
    QCOMPARE(
        window.scene()->blockItem(blockNamed(window, QStringLiteral("gain2")))->staleOutPorts(),
        QList<int> { 0 });
    QVERIFY(
        window.scene()->blockItem(blockNamed(window, QStringLiteral("gain1")))->error().isEmpty());
    // A rename between ticks keeps the marks.
    block->setCustomShowName(QStringLiteral("Renamed"));
    QCOMPARE(item->staleOutPorts(), QList<int> { 1 });

    block->setInPortValue(0, QStringLiteral("2"));
    QTest::keyClick(window.view(), Qt::Key_F10);
    QVERIFY(item->error().isEmpty());
    QVERIFY(item->staleOutPorts().isEmpty());
    QCOMPARE(item->boundingRect(), clean);
}

void tst_CDiagramScene::changeTheFirstChain()
{
    CMainWindow &window = *m_window;
    window.step();
    QApplication::processEvents();
    CBlock *source = blockNamed(window, QStringLiteral("source1"));
    QVERIFY(source);
    source->setProperty("value", QStringLiteral("7"));
}

// Only the blocks whose values a tick changed, and their links, are drawn anew.
void tst_CDiagramScene::tickRedrawsOnlyWhatChanged()
{
    CMainWindow &window = *m_window;
    changeTheFirstChain();
    CDiagramScene *scene = window.scene();
    QRectF chain;
    for (const char *name : { "source1", "gain1", "display1" }) {
        CBlock *block = blockNamed(window, QLatin1String(name));
        chain |= scene->blockItem(block)->sceneBoundingRect();
    }
    const QRectF other
        = scene->blockItem(blockNamed(window, QStringLiteral("display2")))->sceneBoundingRect();
    QVERIFY(!chain.intersects(other));
    QSignalSpy changed(scene, &QGraphicsScene::changed);
    window.step();
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), patience);
    QRectF redrawn;
    for (const QList<QVariant> &arguments : qAsConst(changed)) {
        for (const QRectF &rect : arguments.at(0).value<QList<QRectF>>())
            redrawn |= rect;
    }
    QVERIFY(redrawn.isValid());
    QVERIFY2(chain.contains(redrawn) && !redrawn.intersects(other),
        qPrintable(QStringLiteral("redrawn %1,%2 %3x%4")
                       .arg(redrawn.x())
                       .arg(redrawn.y())
                       .arg(redrawn.width())
                       .arg(redrawn.height())));
    QCOMPARE(
        blockNamed(window, QStringLiteral("display1"))->getInPortValue(0), QStringLiteral("28"));
}

// Far out, where a value would be a smear, a tick redraws no block; zooming in draws the
// blocks that changed meanwhile.
void tst_CDiagramScene::farOutNewValuesWaitForTheZoom()
{
    CMainWindow &window = *m_window;
    CDiagramView *view = window.view();
    CDiagramScene *scene = window.scene();
    changeTheFirstChain();
    view->zoomBy(CDiagramScene::legibleZoom() / 2 / view->zoom());
    QApplication::processEvents();
    QSignalSpy changed(scene, &QGraphicsScene::changed);
    window.step();
    QApplication::processEvents();
    QCOMPARE(scene->staleBlockCount(), 3);
    QVERIFY(changed.isEmpty());
    // Near enough to read, and far enough that the whole chain is in sight.
    view->zoomBy(2 * CDiagramScene::legibleZoom() / view->zoom());
    view->centerOn(scene->diagramRect().center());
    QTRY_COMPARE_WITH_TIMEOUT(scene->staleBlockCount(), 0, patience);
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), patience);
}

// Each block is marked with its node's colour, stable and distinct, the default node not
// at all; the legend names the nodes, the tooltip the block's, and undo takes it back.
void tst_CDiagramScene::blocksShowTheirNode()
{
    CMainWindow &window = *m_window;
    CDiagramScene *scene = window.scene();
    QUndoStack *stack = window.document()->undoStack();
    auto *legend = window.findChild<QLabel *>(QStringLiteral("nodeLegend"));
    QVERIFY(legend);
    QVERIFY(legend->isHidden());
    CBlock *gain1 = blockNamed(window, QStringLiteral("gain1"));
    CBlock *display1 = blockNamed(window, QStringLiteral("display1"));
    CBlock *source2 = blockNamed(window, QStringLiteral("source2"));
    QVERIFY(gain1 && display1 && source2);
    for (CBlock *block : window.document()->diagram()->blocks())
        QVERIFY(scene->blockItem(block)->node().isEmpty());
    QSignalSpy colorsChanged(scene, &CDiagramScene::nodeColorsChanged);

    stack->push(new CNodeCommand(window.document(), { gain1, display1 }, QStringLiteral("plant")));
    QCOMPARE(stack->count(), 1);
    const QColor plant = CBlockPainter::nodeColors({ "plant" }).value("plant");
    for (CBlock *block : { gain1, display1 }) {
        QCOMPARE(scene->blockItem(block)->node(), QStringLiteral("plant"));
        QCOMPARE(scene->blockItem(block)->nodeColor(), plant);
    }
    QVERIFY(scene->blockItem(source2)->node().isEmpty());
    QVERIFY(scene->blockItem(gain1)
                ->toolTipAt(QPointF(100, 30))
                .endsWith(QLatin1String("run by node plant")));
    QVERIFY(
        !scene->blockItem(source2)->toolTipAt(QPointF(100, 30)).contains(QLatin1String("node")));
    QVERIFY(!colorsChanged.isEmpty());
    QVERIFY(legend->isVisibleTo(&window));
    QVERIFY(legend->text().contains(QLatin1String("plant")));
    QVERIFY(legend->text().contains(plant.name()));

    // A second node: each keeps the colour the diagram's set of names gives it.
    stack->push(new CNodeCommand(window.document(), { source2 }, QStringLiteral("controller")));
    const QHash<QString, QColor> both = CBlockPainter::nodeColors({ "plant", "controller" });
    QCOMPARE(scene->blockItem(source2)->nodeColor(), both.value("controller"));
    QTRY_COMPARE(scene->nodeColors(), both);
    QCOMPARE(scene->blockItem(gain1)->nodeColor(), both.value("plant"));
    QVERIFY(both.value("plant") != both.value("controller"));
    QVERIFY(legend->text().contains(QLatin1String("controller")));

    // A block placed on a known node gets its colour at once; the file keeps the node.
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("nodes.json"));
    QString error;
    QVERIFY2(window.saveFile(fileName, &error), qPrintable(error));
    std::unique_ptr<CMainWindow> reopened = openWindow(fileName);
    QVERIFY(reopened);
    QCOMPARE(
        reopened->scene()->blockItem(blockNamed(*reopened, QStringLiteral("gain1")))->nodeColor(),
        both.value("plant"));
    reopened.reset();

    stack->undo();
    QVERIFY(scene->blockItem(source2)->node().isEmpty());
    QTRY_COMPARE(scene->nodeColors().keys(), QList<QString> { "plant" });
    stack->undo();
    QVERIFY(scene->blockItem(gain1)->node().isEmpty());
    QCOMPARE(window.document()->diagram()->node(gain1), CDiagram::defaultNode());
    QTRY_VERIFY(scene->nodeColors().isEmpty());
    QVERIFY(legend->isHidden());
}

// A read-only canvas, as while a broker is watched: no drag moves a block, no drag from
// an out-port starts a link, and no key nudges the selection.
void tst_CDiagramScene::readOnlyRefusesMovesAndLinks()
{
    CMainWindow &window = *m_window;
    CDiagramScene *scene = window.scene();
    CBlock *gain1 = blockNamed(window, QStringLiteral("gain1"));
    CBlock *sink = window.placeBlock(QStringLiteral("Display"), QPointF(600, 400), false);
    QVERIFY(sink);
    window.fitToView();
    const int links = window.document()->diagram()->links().size();
    CBlockItem *item = scene->blockItem(gain1);
    const QPointF before = item->pos();
    scene->setReadOnly(true);
    QVERIFY(!item->flags().testFlag(QGraphicsItem::ItemIsMovable));
    drag(window.view()->viewport(), centerOf(window, gain1),
        centerOf(window, gain1) + QPoint(60, 40));
    QCOMPARE(item->pos(), before);
    drag(window.view()->viewport(), outPort(window, gain1), inPort(window, sink));
    QCOMPARE(window.document()->diagram()->links().size(), links);
    scene->selectBlocks({ gain1 });
    QTest::keyClick(window.view(), Qt::Key_Right);
    QCOMPARE(item->pos(), before);
    QCOMPARE(window.document()->undoStack()->count(), 1);

    // Editable again, the same gestures edit.
    scene->setReadOnly(false);
    QVERIFY(item->flags().testFlag(QGraphicsItem::ItemIsMovable));
    drag(window.view()->viewport(), outPort(window, gain1), inPort(window, sink));
    QCOMPARE(window.document()->diagram()->links().size(), links + 1);
    drag(window.view()->viewport(), centerOf(window, gain1),
        centerOf(window, gain1) + QPoint(60, 40));
    QVERIFY(item->pos() != before);
}

QTEST_MAIN(tst_CDiagramScene)
#include "tst_cdiagramscene.moc"
