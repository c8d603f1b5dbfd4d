// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>

#include <QMetaClassInfo>
#include <QtTest>

// The low-pass block of docs/blocks.md, as a plug-in author copies it from there.
class tst_LowPass : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsItsInputATickLate();
};

void tst_LowPass::followsItsInputATickLate()
{
    CBlockRegistry registry;
    registry.load({ QStringLiteral(LOWPASS_PLUGIN_DIR) });
    CDiagram diagram;
    QVERIFY(diagram.setPeriod(0.5));
    CBlock *block = diagram.placeBlock(registry, QStringLiteral("LowPass"));
    QVERIFY(block);
    const QMetaObject *meta = block->metaObject();
    const int marker = meta->indexOfClassInfo("feedthrough");
    QVERIFY(marker >= 0);
    QCOMPARE(meta->classInfo(marker).value(), "false");

    // tau 1 s, 0.5 s a tick: y halves its distance to x on every tick, a tick late.
    block->setInPortValue(0, QStringLiteral("1"));
    QStringList outputs;
    for (int i = 0; i < 4; ++i) {
        diagram.tick();
        outputs << block->getOutPortValue(0);
    }
    QCOMPARE(outputs, QStringList({ "0", "0.5", "0.75", "0.875" }));
    QCOMPARE(diagram.errors(block->getUuid()), QStringList());

    block->setInPortValue(0, QStringLiteral("n/a"));
    diagram.tick();
    QCOMPARE(diagram.errors(block->getUuid()),
        QStringList(
            { block->getInstanceName() + QStringLiteral(": input \"x\" is not a number") }));
    block->setProperty("tau", 0.0);
    QCOMPARE(
        diagram.selfCheck(block->getUuid()), QStringLiteral("the time constant is not above 0"));
}

QTEST_GUILESS_MAIN(tst_LowPass)
#include "tst_lowpass.moc"
