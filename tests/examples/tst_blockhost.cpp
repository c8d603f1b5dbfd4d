/*
 * Runs the example block host end to end: plug-ins are loaded from a folder, the sample diagram is
 * built and ticked, and the values, errors and picture that come out are compared with fixed
 * expectations. Each test makes a CDiagram of its own, whose trace goes into one member string.
 * Plug-ins have to be loaded before buildSampleDiagram(), and the values are read after the ticks.
 * The blocks are then reached by their index in diagram.blocks().
 */
#include "diagram.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_BlockHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsBlockPluginsAndSkipsTheRest();
    void sampleDiagramDeliversValues();
    void pictureIsAPng();

private:
    // QtTest runs the test functions on one object, so the trace of earlier ones stays in here,
    // and a search finds the first occurrence.
    QString m_trace;
};

void tst_BlockHost::loadsBlockPluginsAndSkipsTheRest()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *plugin : { "constant.so", "gain.so", "display.so" }) {
        QVERIFY(QFile::copy(
            QStringLiteral(BLOCKMODEL_PLUGIN_DIR "/") + plugin, folder.filePath(plugin)));
    }
    // A library that is no plug-in, and a file that is no library at all.
    QVERIFY(QFile::copy(QStringLiteral(BLOCKMODEL_LIBRARY), folder.filePath("libblockmodel.so")));
    // The name sorts before the others, so in name order this file is refused before any plug-in
    // loads.
    QFile bogus(folder.filePath("aaa-bogus.so"));
    QVERIFY(bogus.open(QIODevice::WriteOnly));
    bogus.write("not a plug-in\n");
    bogus.close();

    QTextStream trace(&m_trace);
    CDiagram diagram(trace);
    QCOMPARE(diagram.loadPlugins(folder.path()), 3);
    trace.flush();

    QCOMPARE(diagram.types(), QStringList({ "Constant", "Display", "Gain" }));
    QCOMPARE(diagram.metaData("Gain").value("category").toString(), QStringLiteral("Math"));
    QVERIFY2(m_trace.contains("skipped aaa-bogus.so: not a Qt plug-in"), qPrintable(m_trace));
    QVERIFY2(m_trace.contains("skipped libblockmodel.so: not a Qt plug-in"), qPrintable(m_trace));
    // indexOf() gives -1 for a text that is missing, which would pass on the left side; the check
    // above has already shown that the text is there.
    QVERIFY(m_trace.indexOf("skipped aaa-bogus.so") < m_trace.indexOf("loaded Constant"));
}

void tst_BlockHost::sampleDiagramDeliversValues()
{
    QTextStream trace(&m_trace);
    CDiagram diagram(trace);
    QVERIFY(diagram.loadPlugins(BLOCKMODEL_PLUGIN_DIR) == 3);
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);

    buildSampleDiagram(diagram);
    for (int tick = 0; tick < 3; ++tick)
        diagram.tick();

    const auto &blocks = diagram.blocks();
    QCOMPARE(int(blocks.size()), 6);
    CBlock *display1 = blocks.at(2).get();
    CBlock *display2 = blocks.at(5).get();
    QCOMPARE(display1->getInstanceName(), QStringLiteral("display1"));
    QCOMPARE(display1->property("lastValue").toString(), QStringLiteral("10"));
    QVERIFY(display1->isEnd());
    QCOMPARE(display1->getLevelInTree(), 2);
    // One character of value 0, which is not the same as an empty string.
    QCOMPARE(display2->property("lastValue").toString(), QString(QChar(0)));
    QVERIFY(blocks.at(0)->isStart());
    QCOMPARE(
        blocks.at(4)->selfCheck(), QStringLiteral("the gain is zero, so the output is always 0"));
    QVERIFY(blocks.at(1)->selfCheck().isEmpty());
    QCOMPARE(blocks.at(1)->propertyShowName("gain"), QStringLiteral("Gain factor"));

    // The one failing input is reported anew on each of the three ticks.
    QCOMPARE(relayed.count(), 3);
    QCOMPARE(
        relayed.first().first().toString(), QStringLiteral("gain2: input \"n/a\" is not a number"));
    QCOMPARE(diagram.errors().size(), 3);
}

void tst_BlockHost::pictureIsAPng()
{
    QTextStream trace(&m_trace);
    CDiagram diagram(trace);
    QVERIFY(diagram.loadPlugins(BLOCKMODEL_PLUGIN_DIR) == 3);
    buildSampleDiagram(diagram);
    diagram.tick();
    QTemporaryDir folder;
    const QString fileName = folder.filePath("diagram.png");

    QVERIFY(diagram.render(fileName));

    QImageReader reader(fileName);
    QCOMPARE(reader.format(), QByteArray("png"));
    // Three boxes of 200 across with gaps of 80, two rows of 76 high 140 apart, 40 of
    // margin all round.
    QCOMPARE(reader.size(), QSize(840, 296));
    const QImage image = reader.read();
    QVERIFY(!image.isNull());
    // Not a blank canvas: the first box's frame is drawn where it is placed.
    QVERIFY(image.pixelColor(40 + 100, 40).lightness() < 100);
}

QTEST_MAIN(tst_BlockHost)
#include "tst_blockhost.moc"
