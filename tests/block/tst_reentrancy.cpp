// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "observer.h"
#include "testblock.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// A block with the in-ports [a, b, c] and a receiver, connected directly, that runs its
// action once, on the first emission of the given signal.
class ReentrantBlock : public TestBlock {
public:
    ReentrantBlock()
    {
        for (const char *name : { "a", "b", "c" })
            addInPort(CPort(this, QString::fromLatin1(name), PortDataInt));
    }

    template <typename Signal> void once(Signal signal, std::function<void()> action)
    {
        QObject::connect(this, signal, [this, action] {
            if (m_done)
                return;
            m_done = true;
            action();
        });
    }

    QStringList names()
    {
        QStringList names;
        for (const CPort &port : getInPorts())
            names << port.name();
        return names;
    }

    QStringList showNames()
    {
        QStringList names;
        for (const QByteArray &key : dynamicPropertyNames()) {
            if (key.startsWith("_InPortShowName_"))
                names << QString::fromLocal8Bit(key.mid(16));
        }
        return names;
    }

private:
    bool m_done = false;
};

} // namespace

class tst_Reentrancy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removeSamePortWhileRemoving();
    void removeEarlierPortWhileRemoving();
    void insertPortInFrontWhileRemoving();
    void removeEveryPortWhileRemoving();
    void addPortWhileRemoving();
    void addPortWhileAdding();
    void removeAddedPortWhileAdding();
    void removeInsertedPortWhileInserting();
    void setShowNameAgainWhileAnnounced();
};

// Once the receivers of signalPortRemoved are done, the removal takes the port it
// announced, wherever that port now stands, and nothing once it has gone.
void tst_Reentrancy::removeSamePortWhileRemoving()
{
    ReentrantBlock block;
    const QString uuidB = block.getInPortUuid(1);
    const QString uuidC = block.getInPortUuid(2);
    block.once(&CBlock::signalPortRemoved, [&] { block.removeInPort(QStringLiteral("b")); });
    Observer observer(&block);

    block.removeInPort(QStringLiteral("b"));

    // The inner call took b; the outer one found b gone and left c, which had moved up
    // to b's place, where it stood, with its show name.
    QCOMPARE(block.names(), QStringList({ "a", "c" }));
    QCOMPARE(block.getInPortUuid(1), uuidC);
    QCOMPARE(block.showNames(), QStringList({ "a", "c" }));
    // The observer is connected after the re-entrant receiver, so it hears the inner
    // call's signals before the outer call's first one reaches it.
    QCOMPARE(observer.signalNames(),
        QStringList({ "portRemoved", "portChanged", "portRemoved", "portChanged" }));
    QCOMPARE(observer.log.at(0).argument, uuidB);
    QCOMPARE(observer.log.at(2).argument, uuidB);
}

void tst_Reentrancy::removeEarlierPortWhileRemoving()
{
    ReentrantBlock block;
    block.once(&CBlock::signalPortRemoved, [&] { block.removeInPort(QStringLiteral("a")); });

    block.removeInPort(QStringLiteral("b"));

    // b had moved up to a's place; c stays.
    QCOMPARE(block.names(), QStringList { "c" });
    QCOMPARE(block.showNames(), QStringList { "c" });
}

void tst_Reentrancy::insertPortInFrontWhileRemoving()
{
    ReentrantBlock block;
    const QString uuidA = block.getInPortUuid(0);
    const CPort front(&block, QStringLiteral("c"), PortDataInt);
    block.once(&CBlock::signalPortRemoved, [&] { block.insertInPort(0, front); });
    QSignalSpy removed(&block, &CBlock::signalPortRemoved);
    QSignalSpy changed(&block, &CBlock::signalPortChanged);

    block.removeInPort(QStringLiteral("a"));

    // a, pushed back to position 1, went with its show name; the inserted c stays first.
    QCOMPARE(block.names(), QStringList({ "c", "b", "c" }));
    QCOMPARE(block.getInPortUuid(0), front.uuid());
    QCOMPARE(block.showNames(), QStringList({ "b", "c" }));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), uuidA);
    QCOMPARE(changed.count(), 1);
}

void tst_Reentrancy::removeEveryPortWhileRemoving()
{
    ReentrantBlock block;
    block.once(&CBlock::signalPortRemoved, [&] {
        for (const char *name : { "a", "b", "c" })
            block.removeInPort(QString::fromLatin1(name));
    });
    QSignalSpy changed(&block, &CBlock::signalPortChanged);

    block.removeInPort(QStringLiteral("c"));

    QCOMPARE(block.getInPortSize(), 0);
    QVERIFY(block.showNames().isEmpty());
    QCOMPARE(changed.count(), 4);
}

void tst_Reentrancy::addPortWhileRemoving()
{
    ReentrantBlock block;
    block.once(&CBlock::signalPortRemoved,
        [&] { block.addInPort(CPort(&block, QStringLiteral("d"), PortDataInt)); });

    block.removeInPort(QStringLiteral("b"));

    QCOMPARE(block.names(), QStringList({ "a", "c", "d" }));
    QCOMPARE(block.showNames(), QStringList({ "a", "c", "d" }));
}

void tst_Reentrancy::addPortWhileAdding()
{
    ReentrantBlock block;
    block.once(&CBlock::signalInPortShowNameChanged,
        [&] { block.addInPort(CPort(&block, QStringLiteral("y"), PortDataInt)); });
    Observer observer(&block, QStringLiteral("x"));

    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataInt));

    QCOMPARE(block.names(), QStringList({ "a", "b", "c", "x", "y" }));
    QCOMPARE(observer.log.size(), 2);
    // The receiver added y inside the announcement of x, so its own announcement came
    // first in the log, with x already listed.
    QCOMPARE(observer.log.at(0).inIndex, 3);
    QCOMPARE(observer.log.at(0).inSize, 5);
}

void tst_Reentrancy::removeAddedPortWhileAdding()
{
    ReentrantBlock block;
    block.once(
        &CBlock::signalInPortShowNameChanged, [&] { block.removeInPort(QStringLiteral("x")); });

    block.addInPort(CPort(&block, QStringLiteral("x"), PortDataInt));

    QCOMPARE(block.names(), QStringList({ "a", "b", "c" }));
    QCOMPARE(block.showNames(), QStringList({ "a", "b", "c" }));
}

void tst_Reentrancy::removeInsertedPortWhileInserting()
{
    ReentrantBlock block;
    block.once(
        &CBlock::signalInPortShowNameChanged, [&] { block.removeInPort(QStringLiteral("x")); });
    QSignalSpy removed(&block, &CBlock::signalPortRemoved);

    // The insert names x before it places it: the receiver finds nothing to remove.
    block.insertInPort(1, CPort(&block, QStringLiteral("x"), PortDataInt));

    QCOMPARE(removed.count(), 0);
    QCOMPARE(block.names(), QStringList({ "a", "x", "b", "c" }));
    QCOMPARE(block.getInPortShowName(QStringLiteral("x")), QStringLiteral("x"));
}

void tst_Reentrancy::setShowNameAgainWhileAnnounced()
{
    ReentrantBlock block;
    block.once(&CBlock::signalShowNameChanged,
        [&] { block.setCustomShowName(QStringLiteral("from receiver")); });
    QSignalSpy spy(&block, &CBlock::signalShowNameChanged);

    block.setCustomShowName(QStringLiteral("from host"));

    QCOMPARE(spy.count(), 2);
    QCOMPARE(block.getCustomShowName(), QStringLiteral("from receiver"));
}

QTEST_GUILESS_MAIN(tst_Reentrancy)
#include "tst_reentrancy.moc"
