// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The palette: the registry's types by category with their icons, the search field,
// placing by double-click and Return, the composite types of the registry's folders and
// of the open diagram, and the plug-in files passed over.
#include "editorfixture.h"

#include "CEditCommands.h"
#include "CPaletteWidget.h"

#include <CCompositeBlock.h>

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace editortest; // NOLINT: the suite's own fixture

// Drives a real palette widget, alone or inside a main window, and checks which types it lists,
// finds and places. Plain cases use the fixture's shared registry; cases that need composite types
// or a file that cannot load write a temporary folder and load it, together with the plug-in
// folder, into a registry of their own. The listing tests read the tree and its items directly,
// while the placing tests send mouse and key events and then look at the diagram, the selection
// and the undo stack. Each test builds its own palette or window, so none depends on what another
// left behind.
class tst_CPaletteWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void groupsTypesByCategory();
    void search_data();
    void search();
    void placeFromThePalette();
    void listsSkippedFiles();
    void offersCompositeTypes();
    void placesCompositeTypes();

private:
    // A folder with composite types of its own: Scale, of the category Math with a red
    // icon, and Bare, which names neither.
    static bool writeTypeFolder(const QTemporaryDir &folder);
};

// Gets a genuine definition by grouping a Gain in a scratch diagram, then writes it out twice
// under two type names. It stops with false at the first step that fails, so callers must check
// the result before loading the folder. The caller's folder has to outlive the registry that reads
// it, because QTemporaryDir deletes its contents when destroyed.
bool tst_CPaletteWidget::writeTypeFolder(const QTemporaryDir &folder)
{
    CDiagram diagram;
    CBlock *gain = diagram.placeBlock(registry(), QStringLiteral("Gain"));
    QString error;
    // A null block ends the condition early, so group() is never handed one. X serves only to find
    // the definition again below; the type names that the tests look for come from the "composite"
    // object of each file.
    if (!gain
        || !CCompositeBlock::group(diagram, registry(), { gain }, QStringLiteral("X"), &error))
        return false;
    const QJsonObject definition = CCompositeTypes::of(diagram).definition(QStringLiteral("X"));
    // One solid colour lets offersCompositeTypes() recognise this very icon by a single pixel in
    // the middle, at the same 16 by 16 size.
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    if (!red.save(folder.filePath(QStringLiteral("scale.png"))))
        return false;
    // An empty category or icon here means that the key is left out of the file, not that it is
    // written empty.
    const struct {
        const char *file;
        const char *type;
        const char *category;
        const char *icon;
    } files[] = { { "scale.json", "Scale", "Math", "scale.png" }, { "bare.json", "Bare", "", "" } };
    for (const auto &entry : files) {
        // A copy for each file: inserting into it detaches it from the shared data, so the second
        // file starts from the untouched definition.
        QJsonObject top = definition;
        top.insert(QLatin1String("format"), QLatin1String("blockmodel-diagram"));
        top.insert(QLatin1String("version"), 1);
        QJsonObject about;
        about.insert(QLatin1String("type"), QLatin1String(entry.type));
        // Tests the first character, which is the terminating null for "". Bare therefore gets an
        // object with nothing but its type, which is what makes the palette fall back to its own
        // category and icon.
        if (*entry.category)
            about.insert(QLatin1String("category"), QLatin1String(entry.category));
        if (*entry.icon)
            about.insert(QLatin1String("icon"), QLatin1String(entry.icon));
        top.insert(QLatin1String("composite"), about);
        if (!writeFile(folder.filePath(QLatin1String(entry.file)), QJsonDocument(top).toJson()))
            return false;
    }
    return true;
}

void tst_CPaletteWidget::initTestCase()
{
    // Qt Test calls this once ahead of the other slots, so the settings are isolated before the
    // first palette or window is built.
    isolateSettings();
}

// Walks both levels of the tree, categories on top and types below, into a map and compares whole
// lists. A second type in one of the three categories fails the test, and so does a missing
// category, for which value() gives an empty list.
void tst_CPaletteWidget::groupsTypesByCategory()
{
    CPaletteWidget palette(registry());
    QTreeWidget *tree = palette.tree();
    QMap<QString, QStringList> shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            shown[group->text(0)] << group->child(j)->text(0);
            // Checked while walking, so it also covers categories that are not compared below.
            QVERIFY(!group->child(j)->icon(0).isNull());
        }
    }
    QCOMPARE(shown.value(QStringLiteral("Math")), QStringList { "Gain" });
    QCOMPARE(shown.value(QStringLiteral("Sources")), QStringList { "Constant" });
    QCOMPARE(shown.value(QStringLiteral("Sinks")), QStringList { "Display" });
}

void tst_CPaletteWidget::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("types");
    // The order counts. Gain, Display, Constant follows the categories Math, Sinks, Sources, not
    // the names of the types.
    QTest::addRow("everything") << QString() << QStringList { "Gain", "Display", "Constant" };
    QTest::addRow("part of a type, any case") << "GAI" << QStringList { "Gain" };
    // No type name contains this text, so Display can only be found through its category.
    QTest::addRow("a category") << "sinks" << QStringList { "Display" };
    QTest::addRow("nothing") << "valve" << QStringList();
}

void tst_CPaletteWidget::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, types);
    CPaletteWidget palette(registry());
    palette.show();
    // For the empty text of the first row no key is sent at all, so that row checks the list as it
    // stands before any search.
    QTest::keyClicks(palette.searchField(), text);
    QCOMPARE(palette.visibleTypes(), types);
}

void tst_CPaletteWidget::placeFromThePalette()
{
    auto window = openWindow();
    QVERIFY(window);
    CPaletteWidget *palette = window->palette();
    QTreeWidget *tree = palette->tree();
    QTreeWidgetItem *gain = palette->typeItem(QStringLiteral("Gain"));
    // Scrolling comes first because the rectangle read next is in viewport coordinates and moves
    // with the scroll position.
    tree->scrollToItem(gain);
    const QPoint at = tree->visualItemRect(gain).center();
    // A plain click comes before the double-click, as with a real mouse. Both go to the viewport,
    // the widget that receives an item view's mouse input.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    CDiagram *diagram = window->document()->diagram();
    // Exactly one block: had the plain click placed one too, there would be two.
    QCOMPARE(diagram->blocks().size(), 1);
    CBlock *placed = diagram->blocks().first();
    QCOMPARE(diagram->blockType(placed), QStringLiteral("Gain"));
    QCOMPARE(placed->getInstanceName(), QStringLiteral("gain1"));
    QCOMPARE(window->scene()->selectedBlocks(), QList<CBlock *> { placed });
    // It lands in sight, and the canvas takes the keys: F2 renames it at once.
    QVERIFY(window->view()
                ->mapToScene(window->view()->viewport()->rect())
                .boundingRect()
                .contains(window->scene()->blockItem(placed)->sceneBoundingRect()));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), window->view(), patience);

    // Typing in the search field and Return places the one match, beside the first.
    palette->searchField()->setFocus();
    // The text matches Constant alone, so Return has one candidate.
    QTest::keyClicks(palette->searchField(), QStringLiteral("const"));
    QTest::keyClick(palette->searchField(), Qt::Key_Return);
    QCOMPARE(diagram->blocks().size(), 2);
    CBlock *constant = diagram->blocks().last();
    QCOMPARE(diagram->blockType(constant), QStringLiteral("Constant"));
    QVERIFY(
        window->scene()->blockItem(constant)->pos() != window->scene()->blockItem(placed)->pos());
    // Each placement is one step, so a single undo removes the Constant and leaves the Gain.
    QCOMPARE(window->document()->undoStack()->count(), 2);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(diagram->blocks().size(), 1);
}

void tst_CPaletteWidget::listsSkippedFiles()
{
    // A folder with a file that is no plug-in at all.
    QTemporaryDir dir;
    // The name has a library's suffix but the content is plain text, so the registry has to try it
    // and give a reason for passing it over.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.so")), "not a library"));
    CBlockRegistry mixed;
    // The folder with the bad file comes first, so the plug-ins of the second folder load only if
    // one failure does not end the loading.
    mixed.load({ dir.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    QVERIFY(!mixed.skipped().isEmpty());
    CPaletteWidget palette(mixed);
    QTreeWidget *tree = palette.tree();
    // The group of passed-over files is expected last, below the categories of usable types.
    QTreeWidgetItem *skipped = tree->topLevelItem(tree->topLevelItemCount() - 1);
    QVERIFY2(
        skipped->text(0).startsWith(QLatin1String("Passed over")), qPrintable(skipped->text(0)));
    // One child for each skipped file, in the registry's order, which is why child 0 is compared
    // with the first entry below.
    QCOMPARE(skipped->childCount(), mixed.skipped().size());
    QVERIFY(skipped->child(0)->text(0).startsWith(QLatin1String("notes.so: ")));
    QVERIFY(skipped->child(0)->text(0).contains(mixed.skipped().first().reason));
    // Nothing passed over can be placed.
    QVERIFY(!(skipped->child(0)->flags() & Qt::ItemIsDragEnabled));
    // The passed-over entries do not count as types, though they are items of the same tree.
    QCOMPARE(palette.visibleTypes().size(), mixed.types().size());
}

// The registry's composite types stand with the plug-ins' under the category and with the
// icon their files name; the open diagram's own have a category of their own.
void tst_CPaletteWidget::offersCompositeTypes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeTypeFolder(folder));
    CBlockRegistry own;
    own.load({ folder.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    // Scale is written first, yet Bare leads: the list is in alphabetical order.
    QCOMPARE(own.compositeTypes().types(),
        QStringList({ QStringLiteral("Bare"), QStringLiteral("Scale") }));
    CPaletteWidget palette(own);
    QTreeWidgetItem *scale = palette.typeItem(QStringLiteral("Scale"));
    QVERIFY(scale);
    // Comparing the parent items, not just their captions, shows that Scale joined the group of
    // the plug-in Gain and did not get a second group named Math.
    QCOMPARE(scale->parent(), palette.typeItem(QStringLiteral("Gain"))->parent());
    QCOMPARE(scale->parent()->text(0), QStringLiteral("Math"));
    const QImage icon = scale->icon(0).pixmap(16, 16).toImage();
    QCOMPARE(icon.pixelColor(8, 8), QColor(Qt::red));
    QVERIFY(scale->toolTip(0).contains(folder.filePath(QStringLiteral("scale.json"))));
    QTreeWidgetItem *bare = palette.typeItem(QStringLiteral("Bare"));
    QVERIFY(bare);
    QCOMPARE(bare->parent()->text(0), QStringLiteral("Other"));
    QVERIFY(!bare->icon(0).isNull());
    QVERIFY(scale->flags() & Qt::ItemIsDragEnabled);

    // Each call replaces the whole list of the diagram's types and may rebuild the tree. Items are
    // therefore looked up again after it, and the pointers taken earlier are not used any more.
    palette.setDiagramTypes({ QStringLiteral("Local1"), QStringLiteral("Local2") });
    QTreeWidgetItem *local = palette.typeItem(QStringLiteral("Local1"));
    QVERIFY(local);
    QCOMPARE(local->parent()->text(0), CPaletteWidget::diagramCategory());
    QCOMPARE(local->parent()->childCount(), 2);
    QTest::keyClicks(palette.searchField(), QStringLiteral("local"));
    QCOMPARE(palette.visibleTypes(),
        QStringList({ QStringLiteral("Local1"), QStringLiteral("Local2") }));
    // The search holds across a rebuild.
    palette.setDiagramTypes({ QStringLiteral("Local2") });
    // The field still holds "local" here, so the new list has to be filtered by a text typed
    // before it was set.
    QVERIFY(!palette.typeItem(QStringLiteral("Local1")));
    QCOMPARE(palette.visibleTypes(), QStringList { QStringLiteral("Local2") });
    // The search is cleared first, or the count at the end would see only matches. The registry's
    // types() counts the plug-ins' types alone, hence the 2 added for Bare and Scale.
    palette.searchField()->clear();
    palette.setDiagramTypes({});
    QVERIFY(!palette.typeItem(QStringLiteral("Local2")));
    QCOMPARE(palette.visibleTypes().size(), own.types().size() + 2);
}

// A double-click places an instance of a folder's type or of the diagram's own, one
// step each; the diagram's types come and go with the steps that make them.
void tst_CPaletteWidget::placesCompositeTypes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeTypeFolder(folder));
    CBlockRegistry own;
    own.load({ folder.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    // Built by hand, not by openWindow(), because it needs the registry with the folder's types.
    // Declared after the registry and the folder, it is destroyed before them.
    CMainWindow window(own);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, patience));
    CPaletteWidget *palette = window.palette();
    QTreeWidget *tree = palette->tree();
    CDiagram *diagram = window.document()->diagram();
    QUndoStack *stack = window.document()->undoStack();
    // Looks the item up at each call, since grouping and undoing change the tree. It returns false
    // for an absent type, so the check fails at the calling line.
    auto doubleClick = [&](const QString &type) {
        QTreeWidgetItem *item = palette->typeItem(type);
        if (!item)
            return false;
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        return true;
    };

    QVERIFY(doubleClick(QStringLiteral("Scale")));
    QCOMPARE(stack->count(), 1);
    // value(0) gives null for an empty list, so a double-click that placed nothing fails the next
    // check instead of reading past the end.
    auto *scale = qobject_cast<CCompositeBlock *>(diagram->blocks().value(0));
    QVERIFY(scale);
    QCOMPARE(scale->typeName(), QStringLiteral("Scale"));
    QCOMPARE(scale->getInstanceName(), QStringLiteral("scale1"));
    QCOMPARE(window.scene()->selectedBlocks(), QList<CBlock *> { scale });
    // A folder's type is the folder's: the diagram's file does not copy it.
    QVERIFY(CCompositeTypes::of(*diagram).types().isEmpty());

    // The stack takes ownership of the command and runs it at once. The diagram now defines Mine,
    // and the palette must already offer it on the next line.
    stack->push(new CGroupCommand(window.document(), { scale }, QStringLiteral("Mine")));
    QVERIFY(palette->typeItem(QStringLiteral("Mine")));
    QVERIFY(doubleClick(QStringLiteral("Mine")));
    // Three steps: placing Scale, grouping it into Mine, and placing a second Mine.
    QCOMPARE(stack->count(), 3);
    QCOMPARE(diagram->blocks().size(), 2);
    auto *mine = qobject_cast<CCompositeBlock *>(diagram->blocks().last());
    QVERIFY(mine);
    QCOMPARE(mine->typeName(), QStringLiteral("Mine"));
    // The grouping left one instance of Mine in the diagram, so the placed one is numbered 2.
    QCOMPARE(mine->getInstanceName(), QStringLiteral("mine2"));
    // Undoing in reverse order: this takes back only the second instance and the type stays, the
    // next undo takes the grouping and the type with it, and the last one removes Scale.
    stack->undo();
    QCOMPARE(diagram->blocks().size(), 1);
    QVERIFY(palette->typeItem(QStringLiteral("Mine")));
    stack->undo();
    QVERIFY(!palette->typeItem(QStringLiteral("Mine")));
    stack->undo();
    QVERIFY(diagram->blocks().isEmpty());
    // Comparing with the JSON of a new diagram also finds leftovers that an empty block list would
    // not show, such as a type definition.
    QCOMPARE(CDiagramFile::toJson(*diagram), CDiagramFile::toJson(CDiagram()));
}

QTEST_MAIN(tst_CPaletteWidget)
#include "tst_cpalettewidget.moc"
