// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <CDiagramFile.h>

#include <QDir>

// The diagrams of examples/diagrams/, run on the standard blocks as the demo runs them.
class tst_ExampleDiagrams : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsAndRuns_data();
    void loadsAndRuns();
    void trafficLightCycle();
};

namespace {

QString diagramFile(const char *name)
{
    return QDir(QStringLiteral(EXAMPLE_DIAGRAMS)).filePath(QLatin1String(name));
}

CBlock *named(const CDiagram &diagram, const QString &instance)
{
    for (CBlock *block : diagram.blocks()) {
        if (block->getInstanceName() == instance)
            return block;
    }
    return nullptr;
}

} // namespace

void tst_ExampleDiagrams::loadsAndRuns_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("shown");

    // After 150 ticks, at 1.49 s.
    QTest::addRow("signals") << diagramFile("signals.json") << QStringLiteral("selected")
                             << QStringLiteral("0.745");
    QTest::addRow("logic") << diagramFile("logic.json") << QStringLiteral("stepped")
                           << QStringLiteral("20");
}

void tst_ExampleDiagrams::loadsAndRuns()
{
    QFETCH(QString, file);
    QFETCH(QString, display);
    QFETCH(QString, shown);
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::load(file, diagram, libraryRegistry(), &error, &warnings), qPrintable(error));
    QCOMPARE(warnings, QStringList());
    for (int i = 0; i < 150; ++i) {
        diagram.tick();
        for (CBlock *block : diagram.blocks())
            QCOMPARE(diagram.errors(block->getUuid()), QStringList());
    }
    for (CBlock *block : diagram.blocks())
        QCOMPARE(diagram.selfCheck(block->getUuid()), QString());
    CBlock *sink = named(diagram, display);
    QVERIFY(sink);
    QCOMPARE(sink->property("lastValue").toString(), shown);
}

// Each second: red until 0.4 s, red with amber until 0.5 s, green until 0.9 s, then amber.
void tst_ExampleDiagrams::trafficLightCycle()
{
    CDiagram diagram;
    QString error;
    QVERIFY2(CDiagramFile::load(diagramFile("traffic.json"), diagram, libraryRegistry(), &error),
        qPrintable(error));
    CBlock *red = named(diagram, QStringLiteral("red"));
    CBlock *amber = named(diagram, QStringLiteral("amber"));
    CBlock *green = named(diagram, QStringLiteral("green"));
    QVERIFY(red && amber && green);
    for (int tick = 0; tick < 300; ++tick) {
        diagram.tick();
        const int hundredths = tick % 100;
        const QString lamps = QStringLiteral("%1 %2 %3")
                                  .arg(red->getOutPortValue(0), amber->getOutPortValue(0),
                                      green->getOutPortValue(0));
        const char *expected = hundredths < 40 ? "true false false"
            : hundredths < 50                  ? "true true false"
            : hundredths < 90                  ? "false false true"
                                               : "false true false";
        QVERIFY2(lamps == QLatin1String(expected),
            qPrintable(QStringLiteral("tick %1: %2").arg(tick).arg(lamps)));
    }
}

QTEST_GUILESS_MAIN(tst_ExampleDiagrams)
#include "tst_examplediagrams.moc"
