// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "readme_block.h"

#include <QSignalSpy>
#include <QTest>

// Runs the CAdder example block as a host would: values go into the in-ports as text, execute()
// computes, and the sum is read from out-port 0, with bad input and newBlock() covered as well.
class tst_Readme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void adderAdds();
    void adderReportsBadInput();
    void newBlockStartsAlike();
};

void tst_Readme::adderAdds()
{
    CAdder adder;
    adder.setInPortValue(0, QStringLiteral("1.5"));
    adder.setInPortValue(1, QStringLiteral("2"));
    adder.execute();
    QCOMPARE(adder.getOutPortValue(0), QStringLiteral("3.5"));
    QCOMPARE(adder.getOutPortShowName(0), QStringLiteral("a + b"));
    QCOMPARE(adder.metaObject()->className(), "CAdder");
}

void tst_Readme::adderReportsBadInput()
{
    CAdder adder;
    QSignalSpy errors(&adder, &CBlock::signalErrorDisplay);
    adder.setInPortValue(0, QStringLiteral("x"));
    adder.setInPortValue(1, QStringLiteral("2"));
    adder.execute();
    QCOMPARE(errors.count(), 1);
    // Since "x" is no number, the out-port keeps its initial value of one null character.
    QCOMPARE(adder.getOutPortValue(0), QString(QChar(0)));
}

void tst_Readme::newBlockStartsAlike()
{
    const CAdder prototype;
    // The caller owns the new block, so the scoped pointer deletes it.
    QScopedPointer<CBlock> block(prototype.newBlock());
    QVERIFY(qobject_cast<CAdder *>(block.data()));
    QCOMPARE(block->getInPortSize(), 2);
    QCOMPARE(block->getOutPortSize(), 1);
    QCOMPARE(block->getCustomShowName(), QStringLiteral("Adder"));
}

QTEST_GUILESS_MAIN(tst_Readme)
#include "tst_readme.moc"
