// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "editorfixture.h"

#include "CCompositeNavigator.h"
#include "CLinkItem.h"
#include "CPaletteWidget.h"
#include "CPropertyModel.h"
#include "CScopeWidget.h"

#include <CCompositeBlock.h>
#include <CProbeRecorder.h>

#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace editortest;

// The inside of composite blocks in the editor, on the two PID loops whose controllers
// are instances of one type: opening and leaving by mouse, keys and the path, values of
// the instance shown while the diagram runs, and edits inside that change the type.
class tst_CCompositeNavigator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot before the others and skips them if it fails, so a test can rely on
    // m_loops naming a readable file.
    void initTestCase();
    void openAndLeave();
    void nestedLevels();
    void viewPerLevel();
    void valuesOfTheInstanceShown();
    // Qt Test runs a slot ending in _data first to fill a table, then runs the slot of the same
    // name once per row, where QFETCH reads the columns. The two names have to match.
    void insideEditChangesType_data();
    void insideEditChangesType();
    void linkInside();
    void refusedInsideEdit();
    void parameterInside();
    void removedInstanceIsLeft();
    void probeInsideLivesThroughAnEdit_data();
    void probeInsideLivesThroughAnEdit();
    void screenshots();

private:
    // Holds the files the tests open, pid-loops.json and nested.json; the directory is removed
    // together with the test object.
    QTemporaryDir m_dir;
    // Path of the copy written by initTestCase. The tests open or load it but save nothing over
    // it, so each starts from the same content whatever ran before.
    QString m_loops;
};

namespace {

// Finds a block by instance name in one level only, and gives null if there is none. An edit
// inside an instance makes the instances and their blocks anew, so a pointer obtained here has to
// be looked up again after such an edit, its undo or its redo.
CBlock *innerNamed(CDiagram *diagram, const QString &name)
{
    for (CBlock *block : diagram->blocks()) {
        if (block->getInstanceName() == name)
            return block;
    }
    return nullptr;
}

// The diagram on the canvas: the document's own at depth 0, otherwise the inner diagram of the
// instance opened last. After an inside edit this is another object, so callers ask again rather
// than keep the result.
CDiagram *shown(CMainWindow &window)
{
    return window.scene()->document()->diagram();
}

// What an instance shows of its type: each inner block's uuid, place, names, properties
// and ports, and the inner links; the port values and the parameters are the instance's
// own and left out.
QStringList insideOf(CBlock *block)
{
    // The cast below is unchecked: block has to be a composite. The result is text, so it stays
    // comparable after the blocks it was read from are gone.
    QStringList lines;
    auto *composite = static_cast<CCompositeBlock *>(block);
    // The values are compared with "block.property" below. If the type makes a parameter of
    // "pid1.kp", the line for kp is left out, while kd of the same block still gives a line such
    // as "pid1.kd = 0.25".
    const QStringList parameters = composite->parameters().values();
    CDiagram *inner = composite->inner();
    for (CBlock *part : inner->blocks()) {
        const QMetaObject *meta = part->metaObject();
        // Meta-object indices count inherited properties first, so starting at CBlock's count
        // leaves only what the derived block types add. The place and names that matter from
        // CBlock are put in the line further down.
        for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QString name = QString::fromLatin1(meta->property(i).name());
            if (!parameters.contains(part->getInstanceName() + QLatin1Char('.') + name)) {
                lines.append(QStringLiteral("%1.%2 = %3")
                                 .arg(part->getInstanceName(), name,
                                     meta->property(i).read(part).toString()));
            }
        }
        QStringList ports;
        // In-ports come before out-ports, each in index order. They are joined before the lines
        // are sorted, so a changed order of ports shows as a difference.
        for (int i = 0; i < part->getInPortSize(); ++i)
            ports.append(part->getInPortName(i));
        for (int i = 0; i < part->getOutPortSize(); ++i)
            ports.append(part->getOutPortName(i));
        lines.append(QStringLiteral("%1 %2 %3,%4 %5 [%6]")
                         .arg(part->getUuid().toString(), part->getInstanceName(),
                             part->property("__position_x").toString(),
                             part->property("__position_y").toString(), part->getCustomShowName(),
                             ports.join(QLatin1Char(' '))));
    }
    // Ends of a link are written by uuid, not by name, so renaming an inner block changes that
    // block's lines and leaves the lines of its links alone.
    for (const CLink &link : inner->links()) {
        lines.append(QStringLiteral("%1.%2 -> %3.%4")
                         .arg(link.from.toString(), link.out, link.to.toString(), link.in));
    }
    // String lists compare position by position. Sorting makes two insides equal even when their
    // blocks or links are held in a different order.
    lines.sort();
    return lines;
}

void doubleClick(CMainWindow &window, CBlock *block)
{
    // Mouse events go to the viewport, the widget that receives them in a scroll area. The block
    // has to be on the level shown now, since its centre is taken from the canvas.
    QTest::mouseDClick(
        window.view()->viewport(), Qt::LeftButton, Qt::NoModifier, centerOf(window, block));
}

void click(CMainWindow &window, CBlock *block)
{
    // Tests use this to select a block before sending a key such as Delete, F2 or Return, or
    // before editing it in the property model.
    QTest::mouseClick(
        window.view()->viewport(), Qt::LeftButton, Qt::NoModifier, centerOf(window, block));
}

// Probes the first out-port of block through its menu on the canvas.
bool probeByMenu(CMainWindow &window, CBlock *block)
{
    QWidget *viewport = window.view()->viewport();
    const QPoint at = outPort(window, block);
    // The event carries the point twice: in viewport coordinates to find the port under it, and in
    // screen coordinates for placing a menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QMenu *menu = nullptr;
    // The popup is polled for instead of assumed to be up when sendEvent returns. The lambda
    // leaves the menu found in the outer variable; if none appears within the patience limit, the
    // result is false.
    if (!QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu != nullptr;
            },
            patience))
        return false;
    // The action is found by object name, so the wording of the menu entry does not matter.
    auto *probe = menu->findChild<QAction *>(QStringLiteral("actionProbe"));
    if (!probe)
        return false;
    // Clicks where the entry is drawn instead of triggering the action, so the menu handles the
    // choice and closes as it would for a user.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(probe).center());
    // An open popup would take the mouse and key events that the caller sends next, so success
    // also means that the popup has gone.
    return QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, patience);
}

qsizetype samplesOf(const CProbeRecorder &recorder, int id)
{
    // Stays -1 if read does not call the lambda, which keeps "no buffer for this id" apart from a
    // buffer with 0 samples.
    qsizetype samples = -1;
    recorder.read(id, [&](const CProbeBuffer &buffer) { samples = buffer.size(); });
    return samples;
}

} // namespace

void tst_CCompositeNavigator::initTestCase()
{
    isolateSettings();
    // valuesChanged carries a list of blocks, and QSignalSpy keeps arguments as QVariants;
    // valuesOfTheInstanceShown reads the list back from there by this type.
    qRegisterMetaType<QList<CBlock *>>();
    QVERIFY(m_dir.isValid());
    CDiagram diagram;
    QString error;
    // The file is loaded and saved again, so the tests open what the project's own writer
    // produces, under the name that openAndLeave expects as the first part of the path.
    QVERIFY2(CDiagramFile::load(QStringLiteral(BLOCKMODEL_PID_LOOPS), diagram, registry(), &error),
        qPrintable(error));
    m_loops = m_dir.filePath(QStringLiteral("pid-loops.json"));
    QVERIFY2(CDiagramFile::save(diagram, m_loops, &error), qPrintable(error));
}

// A double-click, Return and the block's menu open an instance; Backspace, Alt+Up and the
// path above the canvas go back.
void tst_CCompositeNavigator::openAndLeave()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    CCompositeNavigator *navigator = window->navigator();
    CBreadcrumbBar *path = window->breadcrumb();
    QVERIFY(!path->isVisible());
    // Inlet is offered only inside a composite: it is absent here at the top, present once ctl1 is
    // open, and absent again after leaving.
    QVERIFY(!window->palette()->typeItem(QStringLiteral("Inlet")));
    CBlock *ctl1 = blockNamed(*window, QStringLiteral("ctl1"));
    CBlock *ctl2 = blockNamed(*window, QStringLiteral("ctl2"));
    QVERIFY(ctl1 && ctl2);

    doubleClick(*window, ctl1);
    QCOMPARE(navigator->depth(), 1);
    QCOMPARE(navigator->path().first(), ctl1);
    CDiagram *inner = static_cast<CCompositeBlock *>(ctl1)->inner();
    // The canvas shows the very diagram that the instance runs, not a copy: the pointers are the
    // same. That is why values and edits need no transfer between the two.
    QCOMPARE(shown(*window), inner);
    QCOMPARE(window->scene()->items().size() > 0, true);
    for (CBlock *block : inner->blocks())
        QVERIFY(window->scene()->blockItem(block));
    QCOMPARE(window->scene()->linkItems().size(), inner->links().size());
    QVERIFY(path->isVisible());
    // Depth 1 gives two parts, the file name first and then one part for each level opened.
    QCOMPARE(
        path->parts(), (QStringList { QStringLiteral("pid-loops.json"), QStringLiteral("ctl1") }));
    QVERIFY(window->palette()->typeItem(QStringLiteral("Inlet")));
    QVERIFY(window->palette()->typeItem(QStringLiteral("Outlet")));
    // So does the canvas' menu.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
        window->view()->viewport()->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers the event before it returns, and the menu is then found by object name
    // among the window's children.
    QCoreApplication::sendEvent(window->view()->viewport(), &rightClick);
    auto *canvasMenu = window->findChild<QMenu *>(QStringLiteral("canvasMenu"));
    QVERIFY(canvasMenu);
    auto *addMenu = canvasMenu->findChild<QMenu *>(QStringLiteral("addBlockMenu"));
    QVERIFY(addMenu);
    QStringList offered;
    for (QAction *entry : addMenu->actions())
        offered.append(entry->text());
    QVERIFY(offered.contains(QStringLiteral("Inlet")));
    QVERIFY(offered.contains(QStringLiteral("Outlet")));
    // Left open, the popup would take the double-click that comes next.
    canvasMenu->close();
    // A block inside opens no further: it is no composite.
    doubleClick(*window, innerNamed(inner, QStringLiteral("pid1")));
    QCOMPARE(navigator->depth(), 1);
    // An open name editor would take the Backspace below as text editing instead of a step up.
    window->view()->cancelNameEdit();

    QTest::keyClick(window->view(), Qt::Key_Backspace);
    QCOMPARE(navigator->depth(), 0);
    QCOMPARE(shown(*window), window->document()->diagram());
    QCOMPARE(window->scene()->blockItem(ctl2) != nullptr, true);
    QVERIFY(!path->isVisible());
    QVERIFY(!window->palette()->typeItem(QStringLiteral("Inlet")));

    // Return opens the selected block, so ctl2 is selected first. The block opened being ctl2 and
    // not ctl1 shows that the selection decides, not the instance opened last.
    click(*window, ctl2);
    QTest::keyClick(window->view(), Qt::Key_Return);
    QCOMPARE(navigator->depth(), 1);
    QCOMPARE(navigator->path().first(), ctl2);
    QTest::keyClick(window->view(), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(navigator->depth(), 0);

    // The menu is given the window as parent and is also owned here. That is no double deletion: a
    // QObject deleted early takes itself out of its parent's children.
    std::unique_ptr<QMenu> menu(window->createBlockMenu(ctl1, window.get()));
    auto *openAction = menu->findChild<QAction *>(QStringLiteral("actionOpenInside"));
    QVERIFY(openAction);
    openAction->trigger();
    QCOMPARE(navigator->path().first(), ctl1);
    // inner was fetched before leaving and opening again, and is still good because no edit has
    // been made. reset deletes the first menu only after the second has been created.
    menu.reset(window->createBlockMenu(innerNamed(inner, QStringLiteral("pid1")), window.get()));
    QVERIFY(!menu->findChild<QAction *>(QStringLiteral("actionOpenInside")));
    // Part 0 is the file, so it leads to depth 0; in general part i leads to depth i.
    QTest::mouseClick(path->partButton(0), Qt::LeftButton);
    QCOMPARE(navigator->depth(), 0);
    // Opening and leaving are not edits: after three rounds of it the undo history is still empty.
    QCOMPARE(window->document()->undoStack()->count(), 0);
}

// A type whose inside holds an instance of another opens level by level, and the path
// goes back any number of levels at once.
void tst_CCompositeNavigator::nestedLevels()
{
    // The nested types are built on a diagram without a window and reach the editor through a
    // file, so the test also needs them to survive saving and loading.
    CDiagram diagram;
    QString error;
    QVERIFY(CDiagramFile::load(m_loops, diagram, registry(), &error));
    CBlock *ctl1 = innerNamed(&diagram, QStringLiteral("ctl1"));
    CBlock *actuator = innerNamed(&diagram, QStringLiteral("actuator1"));
    // Clear of the Inlets and Outlets that grouping places at the origin.
    ctl1->setProperty("__position_x", 300);
    ctl1->setProperty("__position_y", 200);
    actuator->setProperty("__position_x", 600);
    actuator->setProperty("__position_y", 200);
    // Grouping replaces the blocks passed in by one instance of the new type, so ctl1 and actuator
    // are not used after this. The second call wraps that instance again, which gives station1 >
    // drive1 > ctl1.
    CBlock *drive = CCompositeBlock::group(
        diagram, registry(), { ctl1, actuator }, QStringLiteral("Drive"), &error);
    QVERIFY2(drive, qPrintable(error));
    CBlock *outer
        = CCompositeBlock::group(diagram, registry(), { drive }, QStringLiteral("Station"), &error);
    QVERIFY2(outer, qPrintable(error));
    outer->setProperty("__position_x", 0);
    outer->setProperty("__position_y", 420);
    const QString fileName = m_dir.filePath(QStringLiteral("nested.json"));
    QVERIFY(CDiagramFile::save(diagram, fileName, &error));

    // The window reads its own diagram from the file. Block pointers from the code above belong to
    // the local diagram and would not be found on this canvas.
    auto window = openWindow(fileName);
    QVERIFY(window);
    CCompositeNavigator *navigator = window->navigator();
    doubleClick(*window, blockNamed(*window, QStringLiteral("station1")));
    QCOMPARE(navigator->depth(), 1);
    doubleClick(*window, innerNamed(shown(*window), QStringLiteral("drive1")));
    QCOMPARE(navigator->depth(), 2);
    CBlock *controller = innerNamed(shown(*window), QStringLiteral("ctl1"));
    QVERIFY(controller);
    doubleClick(*window, controller);
    QCOMPARE(navigator->depth(), 3);
    QVERIFY(innerNamed(shown(*window), QStringLiteral("pid1")));
    // Three levels deep gives four parts: the file and one for each instance on the way.
    QCOMPARE(window->breadcrumb()->parts(),
        (QStringList { QStringLiteral("nested.json"), QStringLiteral("station1"),
            QStringLiteral("drive1"), QStringLiteral("ctl1") }));
    // Jumps from depth 3 to depth 1 in one click; part 1 is station1, whose inside holds drive1.
    QTest::mouseClick(window->breadcrumb()->partButton(1), Qt::LeftButton);
    QCOMPARE(navigator->depth(), 1);
    QVERIFY(innerNamed(shown(*window), QStringLiteral("drive1")));

    // An edit three deep changes the innermost type, which the others place.
    doubleClick(*window, innerNamed(shown(*window), QStringLiteral("drive1")));
    doubleClick(*window, innerNamed(shown(*window), QStringLiteral("ctl1")));
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    CBlock *pid = innerNamed(shown(*window), QStringLiteral("pid1"));
    drag(window->view()->viewport(), centerOf(*window, pid),
        centerOf(*window, pid) + QPoint(40, 30));
    QCOMPARE(navigator->depth(), 3);
    QCOMPARE(window->document()->undoStack()->count(), 1);
    // The drag made the blocks anew, so the pointer from before it is no longer usable. The new
    // block also needs an item on the canvas three levels down.
    pid = innerNamed(shown(*window), QStringLiteral("pid1"));
    QVERIFY(pid);
    QVERIFY(window->scene()->blockItem(pid));
    // The type is looked up by name in the types of the top diagram, not in the instance on the
    // canvas, so this checks what a save would write.
    const QJsonArray blocks = CCompositeTypes::of(*window->document()->diagram())
                                  .definition(QStringLiteral("Controller"))
                                  .value(QLatin1String("blocks"))
                                  .toArray();
    // Stays false both when the definition has no pid1 and when its x differs from the block on
    // the canvas, so either case fails the check below.
    bool moved = false;
    for (const QJsonValue &record : blocks) {
        if (record.toObject().value(QLatin1String("instanceName")).toString()
            == QLatin1String("pid1"))
            moved = record.toObject().value(QLatin1String("x")).toDouble()
                == pid->property("__position_x").toDouble();
    }
    QVERIFY(moved);
    // Undo while three levels down has to restore the whole file's bytes and still leave the same
    // level open.
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
    QCOMPARE(navigator->depth(), 3);
}

// Each level keeps its zoom and centre: a level seen for the first time is fitted, and
// going back finds the one left as it was.
void tst_CCompositeNavigator::viewPerLevel()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    CDiagramView *view = window->view();
    view->showAround(0.5, QPointF(120, 80));
    // The centre is read back rather than taken as (120, 80), because the view may not be able to
    // centre on exactly that point.
    const QPointF topCentre = view->viewCentre();
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    QVERIFY(view->isFitted());
    view->showAround(1.5, QPointF(60, 40));
    const QPointF insideCentre = view->viewCentre();
    QTest::keyClick(view, Qt::Key_Backspace);
    QCOMPARE(view->zoom(), 0.5);
    // Scrolling goes by whole pixels, so the centre is compared with a tolerance. At zoom 0.5 one
    // pixel spans 2 units of the diagram, so less than 4 allows for a rounding of under two
    // pixels.
    QVERIFY(QLineF(view->viewCentre(), topCentre).length() < 4);
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    QCOMPARE(view->zoom(), 1.5);
    QVERIFY(QLineF(view->viewCentre(), insideCentre).length() < 4);
    // An edit inside leaves the view where it is.
    CBlock *pid = innerNamed(shown(*window), QStringLiteral("pid1"));
    click(*window, pid);
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    // The first nudge makes step 1. The second, below, joins it and the count stays 1; two nudges
    // to the left then cancel both and the count falls to 0, with the original bytes back.
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(window->document()->undoStack()->count(), 1);
    QCOMPARE(view->zoom(), 1.5);
    QVERIFY(QLineF(view->viewCentre(), insideCentre).length() < 4);
    // Nudges of the same block merge into one step, as at the top; nudged back, none.
    pid = innerNamed(shown(*window), QStringLiteral("pid1"));
    window->scene()->selectBlocks({ pid });
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(window->document()->undoStack()->count(), 1);
    for (int i = 0; i < 2; ++i) {
        // Each nudge makes the inner blocks anew, so pid1 is looked up and selected again in every
        // pass.
        window->scene()->selectBlocks({ innerNamed(shown(*window), QStringLiteral("pid1")) });
        QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
    }
    QCOMPARE(window->document()->undoStack()->count(), 0);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
}

// While the diagram runs, the inside shows the values of the instance opened, and only
// the blocks whose values changed are announced to be drawn anew.
void tst_CCompositeNavigator::valuesOfTheInstanceShown()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    CBlock *ctl1 = blockNamed(*window, QStringLiteral("ctl1"));
    CBlock *ctl2 = blockNamed(*window, QStringLiteral("ctl2"));
    doubleClick(*window, ctl2);
    CDiagram *inner = shown(*window);
    // The spy has to be set up after opening ctl2, since it watches the document shown at this
    // moment; set up earlier it would watch the top's.
    QSignalSpy changed(window->navigator()->shownDocument(), &CEditorDocument::valuesChanged);
    QAction *step = action(*window, "actionStep");
    step->trigger();
    step->trigger();
    QCOMPARE(changed.size(), 2);
    CBlock *pid = innerNamed(inner, QStringLiteral("pid1"));
    CBlock *setPoint = innerNamed(inner, QStringLiteral("sp"));
    QVERIFY(pid && setPoint);
    // The inner PID's output and the port "u" of ctl2 must agree, which ties what is shown to the
    // opened instance. The next check, that ctl1 has another value, is what gives this one its
    // force: with equal outputs it could not tell the instances apart.
    QCOMPARE(
        pid->getOutPortValue(0), ctl2->getOutPortValue(ctl2->getOutPortIndex(QStringLiteral("u"))));
    QVERIFY(ctl1->getOutPortValue(0) != ctl2->getOutPortValue(0));
    // Taken from the second tick, when the values can be compared with those of the first; a
    // constant such as sp has then had its value already.
    const auto second = changed.at(1).at(0).value<QList<CBlock *>>();
    QVERIFY(second.contains(pid));
    // The set point is the same in every tick: it is not drawn again.
    QVERIFY(!second.contains(setPoint));
    QCOMPARE(window->scene()->staleBlockCount(), 0);
    // The top runs whatever level is shown: ticks are steps of the top's history.
    QCOMPARE(window->document()->diagram()->tickCount(), 2);
    // Running only changes values. The inner diagram is the same object as before the two steps,
    // so pointers into it are still good.
    QCOMPARE(shown(*window), inner);
}

void tst_CCompositeNavigator::insideEditChangesType_data()
{
    QTest::addColumn<QString>("edit");
    // The strings serve both as row names and as the values that choose a branch in the test. An
    // edit added here needs a branch there, or the step count will not rise.
    for (const char *edit : { "move", "rename", "delete", "unlink", "inlet", "property" })
        QTest::addRow("%s", edit) << QString::fromLatin1(edit);
}

// An edit inside one instance is an edit of the type: one step, every instance follows,
// and undo gives back the file's bytes, redo the edited ones.
void tst_CCompositeNavigator::insideEditChangesType()
{
    QFETCH(QString, edit);
    auto window = openWindow(m_loops);
    QVERIFY(window);
    QAction *step = action(*window, "actionStep");
    // One tick before the edit, so that the edit is made on a diagram that has already run. The
    // bytes in before are taken after it, which keeps the tick out of the comparison with undo.
    step->trigger();
    CDiagram *top = window->document()->diagram();
    QUndoStack *history = window->document()->undoStack();
    const int steps = history->count();
    const QByteArray before = CDiagramFile::toJson(*top);
    CBlock *ctl1 = blockNamed(*window, QStringLiteral("ctl1"));
    const QStringList insideBefore = insideOf(ctl1);
    // Both instances must look alike before the edit; otherwise finding them alike after it would
    // prove little.
    QCOMPARE(insideOf(blockNamed(*window, QStringLiteral("ctl2"))), insideBefore);
    doubleClick(*window, ctl1);
    CDiagram *inner = shown(*window);
    CBlock *pid = innerNamed(inner, QStringLiteral("pid1"));
    CDiagramView *view = window->view();

    // Each branch makes its edit through the same input a user would give, and must end in exactly
    // one step of the top document's history, which the common checks after the branches count.
    if (edit == QLatin1String("move")) {
        drag(view->viewport(), centerOf(*window, pid), centerOf(*window, pid) + QPoint(60, 40));
    } else if (edit == QLatin1String("rename")) {
        click(*window, pid);
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(view->nameEditor());
        // With the old name selected, the typed one replaces it; Return then commits the change as
        // one step.
        view->nameEditor()->selectAll();
        QTest::keyClicks(view->nameEditor(), QStringLiteral("regulator"));
        QTest::keyClick(view->nameEditor(), Qt::Key_Return);
    } else if (edit == QLatin1String("delete")) {
        click(*window, pid);
        QTest::keyClick(view, Qt::Key_Delete);
    } else if (edit == QLatin1String("unlink")) {
        // value(0) gives null for an empty list, so a missing link is reported by QVERIFY instead
        // of being read out of range.
        CLinkItem *link = window->scene()->linkItems().value(0);
        QVERIFY(link);
        link->setSelected(true);
        QTest::keyClick(view, Qt::Key_Delete);
    } else if (edit == QLatin1String("inlet")) {
        QTreeWidget *tree = window->palette()->tree();
        QTreeWidgetItem *item = window->palette()->typeItem(QStringLiteral("Inlet"));
        QVERIFY(item);
        tree->setCurrentItem(item);
        // The key goes to the palette's tree, where Return on the current entry adds a block of
        // that type to the level shown. The new Inlet turns up below as port "in1" on both
        // instances.
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Return);
    } else if (edit == QLatin1String("property")) {
        click(*window, pid);
        CPropertyModel *model = window->propertyModel();
        QCOMPARE(model->block(), pid);
        // Rows are found by the label shown in the model, here "Derivative gain (s)"; the same
        // property is read by its own name, kd, in the checks further down.
        const int row = model->rowOf(QStringLiteral("Derivative gain (s)"));
        QVERIFY(row >= 0);
        QVERIFY(model->setData(model->index(row, CPropertyModel::ValueColumn), 0.25));
    }

    QCOMPARE(history->count(), steps + 1);
    QCOMPARE(window->navigator()->depth(), 1);
    const QByteArray after = CDiagramFile::toJson(*top);
    QVERIFY(after != before);
    // Every pointer from before the edit, ctl1, inner and pid included, is out of date now, so the
    // instances are looked up by name again.
    ctl1 = blockNamed(*window, QStringLiteral("ctl1"));
    CBlock *ctl2 = blockNamed(*window, QStringLiteral("ctl2"));
    const QStringList insideAfter = insideOf(ctl1);
    QVERIFY(insideAfter != insideBefore);
    // insideOf writes uuids, so this equality also shows that an inner block has the same uuid in
    // each instance of the type.
    QCOMPARE(insideOf(ctl2), insideAfter);
    // The canvas shows the instance made anew.
    QCOMPARE(shown(*window), static_cast<CCompositeBlock *>(ctl1)->inner());
    for (CBlock *block : shown(*window)->blocks())
        QVERIFY(window->scene()->blockItem(block));
    if (edit == QLatin1String("inlet")) {
        QVERIFY(ctl1->isInPort(QStringLiteral("in1")));
        QVERIFY(ctl2->isInPort(QStringLiteral("in1")));
    }
    if (edit == QLatin1String("property")) {
        // Each instance keeps its own parameters; the changed property is the type's.
        QCOMPARE(innerNamed(static_cast<CCompositeBlock *>(ctl2)->inner(), QStringLiteral("pid1"))
                     ->property("kd")
                     .toDouble(),
            0.25);
        // kp is a parameter and may differ between instances. It has to stay different here, or
        // the edit would have spread more than the changed kd.
        QVERIFY(ctl1->property("kp") != ctl2->property("kp"));
    }

    // Undo also makes the instances anew, so the canvas must move to the new inside of ctl1 while
    // the depth stays 1.
    QTest::keySequence(view, QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*top), before);
    QCOMPARE(insideOf(blockNamed(*window, QStringLiteral("ctl2"))), insideBefore);
    QCOMPARE(window->navigator()->depth(), 1);
    QCOMPARE(shown(*window),
        static_cast<CCompositeBlock *>(blockNamed(*window, QStringLiteral("ctl1")))->inner());
    QTest::keySequence(view, QKeySequence::Redo);
    QCOMPARE(CDiagramFile::toJson(*top), after);
}

// A link dragged inside, from an Inlet's out-port to an in-port of the PID, is a link of
// the type that every instance gets; each undo takes back one step.
void tst_CCompositeNavigator::linkInside()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    CDiagram *top = window->document()->diagram();
    const QByteArray original = CDiagramFile::toJson(*top);
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    CDiagram *inner = shown(*window);
    // Uuids are kept instead of pointers because deleting the link makes the blocks anew while
    // their uuids stay the same; the new blocks are found by these uuids below.
    const QUuid setPoint = innerNamed(inner, QStringLiteral("sp"))->getUuid();
    const QUuid measured = innerNamed(inner, QStringLiteral("pv"))->getUuid();
    const QUuid pid = innerNamed(inner, QStringLiteral("pid1"))->getUuid();
    CLinkItem *driven
        = window->scene()->linkItem({ setPoint, QStringLiteral("out"), pid, QStringLiteral("sp") });
    QVERIFY(driven);
    // The link from sp is removed first, which leaves the PID's in-port "sp" free for the link
    // dragged from pv.
    driven->setSelected(true);
    QTest::keyClick(window->view(), Qt::Key_Delete);
    QCOMPARE(window->document()->undoStack()->count(), 1);
    const QByteArray unlinked = CDiagramFile::toJson(*top);

    CBlock *from = shown(*window)->block(measured);
    CBlock *to = shown(*window)->block(pid);
    // In-port 0 of the PID is "sp", as the link expected below spells out.
    drag(window->view()->viewport(), outPort(*window, from), inPort(*window, to, 0));
    QCOMPARE(window->document()->undoStack()->count(), 2);
    // One CLink value can be looked for in both instances, because it names blocks by uuid and
    // those are shared by the instances of a type.
    const CLink made { measured, QStringLiteral("out"), pid, QStringLiteral("sp") };
    for (const QString &name : { QStringLiteral("ctl1"), QStringLiteral("ctl2") }) {
        QVERIFY(static_cast<CCompositeBlock *>(blockNamed(*window, name))
                    ->inner()
                    ->links()
                    .contains(made));
    }
    QVERIFY(window->scene()->linkItem(made));
    // Steps are taken back in reverse: first the new link goes, giving the state saved in
    // unlinked, then the deleted one returns, giving the original bytes.
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*top), unlinked);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*top), original);
}

// An edit that the type cannot take is said, and leaves the diagram and the inside as
// they were.
void tst_CCompositeNavigator::refusedInsideEdit()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    const QByteArray before = CDiagramFile::toJson(*window->document()->diagram());
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    CDiagram *inner = shown(*window);
    CBlock *inlet = innerNamed(inner, QStringLiteral("pv"));
    QVERIFY(qobject_cast<CInterfaceBlock *>(inlet));
    // Two Inlets may not name one port.
    QSignalSpy messages(window->navigator(), &CCompositeNavigator::message);
    click(*window, inlet);
    CPropertyModel *model = window->propertyModel();
    const int row = model->rowOf(QStringLiteral("port"));
    QVERIFY(row >= 0);
    // setData returns true although the type refuses the change. The refusal reaches the user
    // through the navigator's message and the log, not through this result.
    QVERIFY(model->setData(model->index(row, CPropertyModel::ValueColumn), QStringLiteral("sp")));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().first().toString().contains(QLatin1String("two inlets")),
        qPrintable(messages.first().first().toString()));
    QVERIFY(window->log()->toPlainText().contains(QLatin1String("two inlets")));
    QCOMPARE(window->document()->undoStack()->count(), 0);
    QCOMPARE(CDiagramFile::toJson(*window->document()->diagram()), before);
    // A refused edit makes nothing anew: the inner diagram is the same object, so inlet is still
    // good to read below, and its port is "pv" again.
    QCOMPARE(shown(*window), inner);
    QCOMPARE(static_cast<CInterfaceBlock *>(inlet)->port(), QStringLiteral("pv"));
}

// A property inside that the type makes a parameter is each instance's own: an edit of it
// inside changes the type's default, says so, and leaves the instances' values.
void tst_CCompositeNavigator::parameterInside()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    CDiagram *top = window->document()->diagram();
    const QByteArray before = CDiagramFile::toJson(*top);
    // Kept as values, not as block pointers, since the edit makes both instances anew.
    const QVariant kp1 = blockNamed(*window, QStringLiteral("ctl1"))->property("kp");
    const QVariant kp2 = blockNamed(*window, QStringLiteral("ctl2"))->property("kp");
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    click(*window, innerNamed(shown(*window), QStringLiteral("pid1")));
    QSignalSpy messages(window->navigator(), &CCompositeNavigator::message);
    CPropertyModel *model = window->propertyModel();
    const int row = model->rowOf(QStringLiteral("Proportional gain"));
    QVERIFY(row >= 0);
    QVERIFY(model->setData(model->index(row, CPropertyModel::ValueColumn), 9.0));
    // Changing the default is an edit of the type and so makes a step, even though neither
    // instance's kp changes.
    QCOMPARE(window->document()->undoStack()->count(), 1);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().first().toString().contains(QLatin1String("parameter \"kp\"")),
        qPrintable(messages.first().first().toString()));
    QCOMPARE(blockNamed(*window, QStringLiteral("ctl1"))->property("kp"), kp1);
    QCOMPARE(blockNamed(*window, QStringLiteral("ctl2"))->property("kp"), kp2);
    // The default is held in the type's record of pid1: 9.0 must be there while both instances
    // still report the values they had.
    for (const QJsonValue &record : window->navigator()
                                        ->definition(QStringLiteral("Controller"))
                                        .value(QLatin1String("blocks"))
                                        .toArray()) {
        if (record.toObject().value(QLatin1String("instanceName")) == QLatin1String("pid1")) {
            QCOMPARE(record.toObject()
                         .value(QLatin1String("properties"))
                         .toObject()
                         .value(QLatin1String("kp"))
                         .toDouble(),
                9.0);
        }
    }
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(CDiagramFile::toJson(*top), before);
}

// An instance that goes while its inside is shown, by a redo or a reload, takes the
// canvas back to the level around it; one that comes back the same is shown again.
void tst_CCompositeNavigator::removedInstanceIsLeft()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    click(*window, blockNamed(*window, QStringLiteral("ctl1")));
    // The deletion is undone before ctl1 is opened. This leaves a redo that can remove the
    // instance while its inside is on the canvas, which is the case wanted here.
    QTest::keyClick(window->view(), Qt::Key_Delete);
    QVERIFY(!blockNamed(*window, QStringLiteral("ctl1")));
    QTest::keySequence(window->view(), QKeySequence::Undo);
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    QCOMPARE(window->navigator()->depth(), 1);
    action(*window, "actionRedo")->trigger();
    // With ctl1 gone the navigator has to leave its inside by itself; the canvas then shows the
    // top and is not left blank.
    QCOMPARE(window->navigator()->depth(), 0);
    QCOMPARE(shown(*window), window->document()->diagram());
    QVERIFY(!window->breadcrumb()->isVisible());
    QCOMPARE(window->scene()->items().isEmpty(), false);

    // Read again, the file brings the same instance back, and its inside stays shown.
    QVERIFY(window->openFile(m_loops));
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl2")));
    QString error;
    // Reload makes new blocks from the same file. The level open before is found again in them, so
    // the canvas must show the inside of the new ctl2, not of the old one.
    QVERIFY2(window->document()->reload(&error), qPrintable(error));
    QCOMPARE(window->navigator()->depth(), 1);
    QCOMPARE(shown(*window),
        static_cast<CCompositeBlock *>(blockNamed(*window, QStringLiteral("ctl2")))->inner());
    QVERIFY(window->scene()->blockItem(innerNamed(shown(*window), QStringLiteral("pid1"))));
}

// The editor outside and inside a controller while a run shows values, at two zooms and
// two sizes of the window, as pictures for a person to look at.
void tst_CCompositeNavigator::probeInsideLivesThroughAnEdit_data()
{
    QTest::addColumn<QString>("edit");
    // Tells whether the probed port survives the edit, which decides the set of checks that
    // follows.
    QTest::addColumn<bool>("lives");
    for (const char *edit : { "drag", "nudge", "rename another" })
        QTest::addRow("%s", edit) << QString::fromLatin1(edit) << true;
    // The one row that removes the probed block itself; it is handled by the last else of the
    // test.
    QTest::addRow("delete it") << QStringLiteral("delete it") << false;
}

// A port inside an instance, probed from its menu on the canvas, records on when an edit
// inside makes the instances anew, and through its undo and redo: the scope keeps the
// curve. Only an edit that takes the port away ends the probe, at once.
void tst_CCompositeNavigator::probeInsideLivesThroughAnEdit()
{
    QFETCH(QString, edit);
    QFETCH(bool, lives);
    auto window = openWindow(m_loops);
    QVERIFY(window);
    QAction *step = action(*window, "actionStep");
    doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
    CBlock *pid = innerNamed(shown(*window), QStringLiteral("pid1"));
    QVERIFY(pid);
    QVERIFY(probeByMenu(*window, pid));
    CProbeRecorder *recorder = window->probeRecorder();
    QCOMPARE(recorder->probes().size(), 1);
    // The id stands for the probe from here on. It must stay the same while the block behind it is
    // made anew several times.
    const int id = recorder->probes().first();
    // The probe is known by a path of names: a slash goes down one level, then come the direction
    // and the port, as in "ctl1/pid1.out." plus the name of the port.
    const QString path = QStringLiteral("ctl1/pid1.out.") + pid->getOutPortName(0);
    QCOMPARE(recorder->path(id), path);
    QSignalSpy ended(recorder, &CProbeRecorder::probeEnded);
    step->trigger();
    step->trigger();
    // Two ticks give two samples. Later counts build on this: a rise by exactly one for each
    // further step shows that no sample is lost or doubled.
    QCOMPARE(samplesOf(*recorder, id), 2);
    QUndoStack *history = window->document()->undoStack();
    const int steps = history->count();

    CDiagramView *view = window->view();
    if (edit == QLatin1String("drag")) {
        drag(view->viewport(), centerOf(*window, pid), centerOf(*window, pid) + QPoint(40, 30));
    } else if (edit == QLatin1String("nudge")) {
        click(*window, pid);
        QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    } else if (edit == QLatin1String("rename another")) {
        // Renames sp and not pid1, whose name is part of the probe's path.
        click(*window, innerNamed(shown(*window), QStringLiteral("sp")));
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(view->nameEditor());
        view->nameEditor()->selectAll();
        QTest::keyClicks(view->nameEditor(), QStringLiteral("target"));
        QTest::keyClick(view->nameEditor(), Qt::Key_Return);
    } else {
        click(*window, pid);
        QTest::keyClick(view, Qt::Key_Delete);
    }
    QCOMPARE(history->count(), steps + 1);
    if (!lives) {
        // Shown without a step: the scope of a stopped diagram says why.
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(recorder->endReason(id), QStringLiteral("block \"ctl1/pid1\" was removed"));
        QVERIFY(window->scope()->labels().first().contains(QStringLiteral("ended")));
        // A tick after the end must add nothing, while the two samples already taken can still be
        // read.
        step->trigger();
        QCOMPARE(samplesOf(*recorder, id), 2);
        return;
    }
    // The edit made every instance anew, and so do its undo and redo.
    for (const QKeySequence::StandardKey key : { QKeySequence::Undo, QKeySequence::Redo }) {
        QCoreApplication::processEvents();
        QVERIFY(recorder->isActive(id));
        QTest::keySequence(view, key);
    }
    QCOMPARE(history->count(), steps + 1);
    QCOMPARE(history->index(), steps + 1);
    QCoreApplication::processEvents();
    // The third tick gives the third sample: the edit, its undo and its redo neither took samples
    // of their own nor cleared the earlier ones.
    step->trigger();
    QCOMPARE(samplesOf(*recorder, id), 3);
    // The sample is the port of the block that the instance holds now.
    pid = innerNamed(
        static_cast<CCompositeBlock *>(blockNamed(*window, QStringLiteral("ctl1")))->inner(),
        QStringLiteral("pid1"));
    // Index 2 is the third sample. Its time is 2 periods because the first was taken at 0, so
    // making the instances anew did not restart the clock. A QCOMPARE that fails here leaves only
    // the lambda, but the test is still marked as failed.
    recorder->read(id, [&](const CProbeBuffer &buffer) {
        QCOMPARE(buffer.text(2), pid->getOutPortValue(0));
        QCOMPARE(buffer.time(2), 2 * window->document()->diagram()->period());
    });
    step->trigger();
    QCOMPARE(samplesOf(*recorder, id), 4);
    QCOMPARE(ended.size(), 0);
    QVERIFY(recorder->isActive(id));
    // Still one probe with the old id, and one curve in the scope: the probe was carried over, not
    // ended and replaced by a second one.
    QCOMPARE(recorder->probes(), QList<int> { id });
    QCOMPARE(window->scope()->labels().size(), 1);
    QVERIFY2(!window->scope()->labels().first().contains(QStringLiteral("ended")),
        qPrintable(window->scope()->labels().first()));
}

void tst_CCompositeNavigator::screenshots()
{
    auto window = openWindow(m_loops);
    QVERIFY(window);
    const CDiagram *diagram = window->document()->diagram();
    // A continuous run, so ticks go on by themselves while the window is resized, levels are
    // changed and pictures are taken.
    action(*window, "actionRun")->trigger();
    QVERIFY(window->isRunning());
    const QString folder = QStringLiteral(BLOCKMODEL_TEST_OUTPUT_DIR);
    // Two sizes, two levels and two zooms give eight pictures.
    for (const QSize &size : { QSize(1280, 800), QSize(900, 600) }) {
        window->resize(size);
        for (const bool inside : { false, true }) {
            // The pass before may have ended inside ctl1, so each one starts from the top; the
            // double-click needs ctl1 on the canvas.
            window->navigator()->goToDepth(0);
            if (inside)
                doubleClick(*window, blockNamed(*window, QStringLiteral("ctl1")));
            QCOMPARE(window->breadcrumb()->isVisible(), inside);
            for (const bool near : { false, true }) {
                // Zooming by 1.6 is relative to the current zoom. Fitting first gives both
                // pictures the same starting point and keeps the factor from adding up.
                window->fitToView();
                if (near)
                    window->view()->zoomBy(1.6);
                // Taken while the run goes on, a few ticks after the view changed.
                const qint64 ticks = diagram->tickCount();
                QTRY_VERIFY_WITH_TIMEOUT(diagram->tickCount() >= ticks + 5, patience);
                QVERIFY(window->isRunning());
                // Gives names such as composite-inside-1280x800-near.png. They differ in size,
                // level and zoom, so no picture of one run replaces another. The folder has to
                // exist, since saving an image does not create it.
                const QString name
                    = QStringLiteral("%1/composite-%2-%3x%4-%5.png")
                          .arg(folder, inside ? QLatin1String("inside") : QLatin1String("outside"))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(near ? QLatin1String("near") : QLatin1String("fit"));
                const QImage picture = window->grab().toImage();
                QVERIFY(!picture.isNull());
                QVERIFY2(picture.save(name), qPrintable(name));
            }
        }
    }
    action(*window, "actionStop")->trigger();
}

// Q_OBJECT is used in a source file here, so the moc output has to be included at the end, after
// the class is defined.
QTEST_MAIN(tst_CCompositeNavigator)
#include "tst_ccompositenavigator.moc"
