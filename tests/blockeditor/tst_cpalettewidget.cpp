// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The palette: the registry's types by category with their icons, the search field,
// placing by double-click and Return, and the plug-in files passed over.
#include "editorfixture.h"

#include "CPaletteWidget.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace editortest; // NOLINT: the suite's own fixture

class tst_CPaletteWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void groupsTypesByCategory();
    void search_data();
    void search();
    void placeFromThePalette();
    void listsSkippedFiles();
};

void tst_CPaletteWidget::initTestCase()
{
    isolateSettings();
}

void tst_CPaletteWidget::groupsTypesByCategory()
{
    CPaletteWidget palette(registry());
    QTreeWidget *tree = palette.tree();
    QMap<QString, QStringList> shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            shown[group->text(0)] << group->child(j)->text(0);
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
    QTest::addRow("everything") << QString() << QStringList { "Gain", "Display", "Constant" };
    QTest::addRow("part of a type, any case") << "GAI" << QStringList { "Gain" };
    QTest::addRow("a category") << "sinks" << QStringList { "Display" };
    QTest::addRow("nothing") << "valve" << QStringList();
}

void tst_CPaletteWidget::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, types);
    CPaletteWidget palette(registry());
    palette.show();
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
    tree->scrollToItem(gain);
    const QPoint at = tree->visualItemRect(gain).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    CDiagram *diagram = window->document()->diagram();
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
    QTest::keyClicks(palette->searchField(), QStringLiteral("const"));
    QTest::keyClick(palette->searchField(), Qt::Key_Return);
    QCOMPARE(diagram->blocks().size(), 2);
    CBlock *constant = diagram->blocks().last();
    QCOMPARE(diagram->blockType(constant), QStringLiteral("Constant"));
    QVERIFY(
        window->scene()->blockItem(constant)->pos() != window->scene()->blockItem(placed)->pos());
    QCOMPARE(window->document()->undoStack()->count(), 2);
    QTest::keySequence(window->view(), QKeySequence::Undo);
    QCOMPARE(diagram->blocks().size(), 1);
}

void tst_CPaletteWidget::listsSkippedFiles()
{
    // A folder with a file that is no plug-in at all.
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.so")), "not a library"));
    CBlockRegistry mixed;
    mixed.load({ dir.path(), QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    QVERIFY(!mixed.skipped().isEmpty());
    CPaletteWidget palette(mixed);
    QTreeWidget *tree = palette.tree();
    QTreeWidgetItem *skipped = tree->topLevelItem(tree->topLevelItemCount() - 1);
    QVERIFY2(
        skipped->text(0).startsWith(QLatin1String("Passed over")), qPrintable(skipped->text(0)));
    QCOMPARE(skipped->childCount(), mixed.skipped().size());
    QVERIFY(skipped->child(0)->text(0).startsWith(QLatin1String("notes.so: ")));
    QVERIFY(skipped->child(0)->text(0).contains(mixed.skipped().first().reason));
    // Nothing passed over can be placed.
    QVERIFY(!(skipped->child(0)->flags() & Qt::ItemIsDragEnabled));
    QCOMPARE(palette.visibleTypes().size(), mixed.types().size());
}

QTEST_MAIN(tst_CPaletteWidget)
#include "tst_cpalettewidget.moc"
