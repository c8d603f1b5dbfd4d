// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "testblock.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

// Checks how blocks behave across threads. In the first test a block in the test's thread emits an
// error text, which must reach a diagram living in another thread and be emitted again there. In
// the second, eight threads each work on a block of their own and count mismatches in a shared
// atomic, which is compared with zero once all have ended.
class Diagram : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void signalErrorDisplay(QString);
};

class tst_Threads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorTextCrossesToTheDiagramsThread();
    void blocksInTheirOwnThreadsDoNotInterfere();
};

void tst_Threads::errorTextCrossesToTheDiagramsThread()
{
    QThread diagramThread;
    Diagram diagram;
    diagram.moveToThread(&diagramThread);
    diagramThread.start();

    QThread *receivedIn = nullptr;
    QString received;
    // A direct connection runs the lambda in whichever thread emits the diagram's signal, so
    // receivedIn shows where the text was passed on.
    connect(
        &diagram, &Diagram::signalErrorDisplay, &diagram,
        [&](const QString &text) {
            receivedIn = QThread::currentThread();
            received = text;
        },
        Qt::DirectConnection);

    TestBlock block;
    block.setDiagram(&diagram);
    QString text = QStringLiteral("sent from the block's thread");
    Q_EMIT block.signalErrorDisplay(text);
    // The text delivered later must not depend on the sender's variable, so that is emptied
    // straight after the emit.
    text.clear();

    QTRY_COMPARE(receivedIn, &diagramThread);
    QCOMPARE(received, QStringLiteral("sent from the block's thread"));
    diagramThread.quit();
    QVERIFY(diagramThread.wait());
}

void tst_Threads::blocksInTheirOwnThreadsDoNotInterfere()
{
    // The workers only count; the QtTest check itself is made in the test's thread.
    QAtomicInt failures;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&failures, t] {
            TestBlock block;
            int announced = 0;
            QObject::connect(&block, &CBlock::signalInPortShowNameChanged, [&] { ++announced; });
            const QString mine = QStringLiteral("thread%1").arg(t);
            for (int i = 0; i < 2000; ++i) {
                // Names come round every 16 steps and two thirds of the ports are not removed at
                // once, so duplicates occur: in thread 0, steps 1 and 17 both add thread01.
                const QString name = mine + QString::number(i % 16);
                block.addInPort(CPort(&block, name, PortDataInt));
                // The value equals the name, so the lookup below holds whichever duplicate it
                // finds.
                block.setInPortValue(block.getInPortSize() - 1, name);
                if (block.getInPortValue(block.getInPortIndex(name)) != name)
                    failures.ref();
                if (i % 3 == 0)
                    block.removeInPort(name);
            }
            for (const CPort &port : block.getInPorts()) {
                if (!port.name().startsWith(mine))
                    failures.ref();
            }
            if (announced == 0)
                failures.ref();
        }));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait());
    QCOMPARE(failures.loadRelaxed(), 0);
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
