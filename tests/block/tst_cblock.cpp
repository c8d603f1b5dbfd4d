// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "testblock.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <climits>

// The one thing the block asks of its diagram: a signal of this signature.
class Diagram : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The block looks this signal up by its text at run time, as the "No such signal" warning
    // expected in nullDiagram shows. Renaming it or changing its parameter type therefore still
    // compiles, and only the relay tests notice.
    void signalErrorDisplay(QString);
};

// Qt Test calls the private slots in the order of their declaration, and a slot whose name ends in
// _data fills the rows for the slot it is named after. Blocks and diagrams are locals of the test
// functions, so no block state passes from one to the next. The list behind EmissionRecorder is
// shared, but each new recorder clears it.
class tst_CBlock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newBlock();
    void initialDynamicProperties();
    void constructionEmitsNothing();
    void setCustomShowNameEmitsEveryTime();
    void plainSettersEmitNothing();
    void iconSize();
    void boundaryNumbers_data();
    void boundaryNumbers();
    void unusualTexts_data();
    void unusualTexts();
    void levelInTree_data();
    void levelInTree();
    void diagramRelaysErrorTextOnce();
    void earlierDiagramKeepsItsRelay();
    void nullDiagram();
    void baseHooks();
    void destructionLeavesDiagramAlone();

    void metaObject();
    void signalIndices_data();
    void signalIndices();
    void showNameProperty();
    void showNamePropertyFlagWord_qt5();
    void casts();
    void translation();
    void trUtf8_qt5();
};

// The texts are tested with isEmpty() and isNull() because QString's == treats a null and an empty
// text as equal, so a comparison alone could not tell which of the two a new block returns.
void tst_CBlock::newBlock()
{
    TestBlock block, other;

    QVERIFY(block.getCustomShowName().isEmpty());
    QVERIFY(!block.getCustomShowName().isNull());
    QVERIFY(block.getInstanceName().isEmpty());
    QVERIFY(!block.getInstanceName().isNull());
    QCOMPARE(block.getBlockIndex(), 0);
    QCOMPARE(block.getPortSpace(), 16);
    QCOMPARE(block.getIconWidth(), 40.0);
    QCOMPARE(block.getIconHeight(), 40.0);
    QCOMPARE(block.getLevelInTree(), 0);
    QCOMPARE(block.getDiagram(), nullptr);
    QCOMPARE(block.getInPortSize(), 0);
    QCOMPARE(block.getOutPortSize(), 0);
    QVERIFY(block.getPortShowNameFunctionEnable());
    QVERIFY(!block.getUuid().isNull());
    // The second block exists for this line: a fixed non-null uuid would pass the check before it.
    QVERIFY(block.getUuid() != other.getUuid());
    QCOMPARE(block.parent(), nullptr);
}

void tst_CBlock::initialDynamicProperties()
{
    TestBlock block;

    // dynamicPropertyNames() lists names in the order in which they were first set, so this also
    // pins the order of the steps in the constructor, not just the set of names.
    const QList<QByteArray> expected { "__position_x", "__position_y", "__module_id",
        "_LevelInTree" };
    QCOMPARE(block.dynamicPropertyNames(), expected);
    for (const char *key : { "__position_x", "__position_y", "_LevelInTree" }) {
        // The type is checked before the value because toInt() on a property that does not exist
        // gives 0 as well.
        QCOMPARE(block.property(key).userType(), int(QMetaType::Int));
        QCOMPARE(block.property(key).toInt(), 0);
    }
    const QVariant moduleId = block.property("__module_id");
    QCOMPARE(moduleId.userType(), int(QMetaType::QString));
    QVERIFY(moduleId.toString().isEmpty());
}

void tst_CBlock::constructionEmitsNothing()
{
    EmissionRecorder recorder;
    {
        // The inner scope ends before the count is taken, so the zero covers the destruction of
        // the block as well as its construction.
        TestBlock block;
        // QObject reports a change of a dynamic property through an event sent to the object, not
        // through a signal, so this write adds nothing to the list.
        block.setProperty("__position_x", 12);
    }
    QCOMPARE(EmissionRecorder::emissions().size(), 0);

    // The recorder does see what a block emits.
    TestBlock block;
    block.setCustomShowName(QStringLiteral("seen"));
    QCOMPARE(EmissionRecorder::emissions().size(), 1);
    QCOMPARE(EmissionRecorder::emissions().first().first, &block);
}

// The setter does not compare the new text with the old one: three calls, the second with an
// unchanged text, give three emissions. A receiver that writes the name back from its handler
// would therefore call itself again without end.
void tst_CBlock::setCustomShowNameEmitsEveryTime()
{
    TestBlock block;
    QSignalSpy spy(&block, &CBlock::signalShowNameChanged);
    QStringList seen;
    // The handler reads the name from the block during the emission, so the test fails if the
    // signal is sent before the new text is stored.
    connect(&block, &CBlock::signalShowNameChanged, [&] { seen << block.getCustomShowName(); });

    block.setCustomShowName(QStringLiteral("Mixer"));
    block.setCustomShowName(QStringLiteral("Mixer"));
    block.setCustomShowName(QString());

    QCOMPARE(spy.count(), 3);
    QCOMPARE(seen, QStringList({ "Mixer", "Mixer", QString() }));
    // The show name and the instance name are separate texts, and writing the first leaves the
    // second empty.
    QCOMPARE(block.getInstanceName(), QStringLiteral(""));
}

void tst_CBlock::plainSettersEmitNothing()
{
    TestBlock block;
    // A QSignalSpy watches a single signal, while the recorder catches whichever signal a setter
    // might send. It is created after the block so that only the setters are measured.
    EmissionRecorder recorder;

    const QUuid uuid = QUuid::createUuid();
    block.setInstanceName(QStringLiteral("gain1"));
    block.setUuid(uuid);
    block.setIconWidth(10);
    block.setIconHeight(11);
    block.setIconSize(1.0, 2.0);
    // Negative indices and a port space of 0 are stored as given; the getters below return them
    // without clamping.
    block.setBlockIndex(-4);
    block.setPortSpace(0);
    block.setPortShowNameFunctionEnable(false);
    block.setLevelInTree(2);
    block.setProperty("__module_id", QStringLiteral("math"));

    QCOMPARE(EmissionRecorder::emissions().size(), 0);
    QCOMPARE(block.getInstanceName(), QStringLiteral("gain1"));
    QCOMPARE(block.getUuid(), uuid);
    QCOMPARE(block.getBlockIndex(), -4);
    QCOMPARE(block.getPortSpace(), 0);
    QVERIFY(!block.getPortShowNameFunctionEnable());
    QCOMPARE(block.getCustomShowName(), QStringLiteral(""));
}

void tst_CBlock::iconSize()
{
    TestBlock block;

    block.setIconWidth(33);
    // Each single setter leaves the other dimension alone: after the width becomes 33 the height
    // is still the initial 40.
    QCOMPARE(block.getIconWidth(), 33.0);
    QCOMPARE(block.getIconHeight(), 40.0);
    block.setIconHeight(-2);
    QCOMPARE(block.getIconHeight(), -2.0);
    // Values with a fraction show that sizes are kept as floating point; stored as int they would
    // come back as 12 and 7.
    block.setIconSize(12.5, 7.25);
    QCOMPARE(block.getIconWidth(), 12.5);
    QCOMPARE(block.getIconHeight(), 7.25);
}

void tst_CBlock::boundaryNumbers_data()
{
    QTest::addColumn<int>("number");

    QTest::addRow("INT_MIN") << INT_MIN;
    QTest::addRow("-1") << -1;
    QTest::addRow("INT_MAX") << INT_MAX;
}

void tst_CBlock::boundaryNumbers()
{
    QFETCH(int, number);

    TestBlock block;
    block.setBlockIndex(number);
    block.setPortSpace(number);
    block.setIconWidth(number);
    block.setIconHeight(number);
    block.setLevelInTree(number);

    QCOMPARE(block.getBlockIndex(), number);
    QCOMPARE(block.getPortSpace(), number);
    // A double holds every 32-bit int exactly, so even INT_MIN and INT_MAX come back unrounded.
    QCOMPARE(block.getIconWidth(), double(number));
    QCOMPARE(block.getIconHeight(), double(number));
    QCOMPARE(block.getLevelInTree(), number);
}

void tst_CBlock::unusualTexts_data()
{
    QTest::addColumn<QString>("text");

    QTest::addRow("null") << QString();
    QTest::addRow("empty") << QStringLiteral("");
    // This text has length 1 and is not empty, but code that passed it through a C string would
    // cut it down to nothing.
    QTest::addRow("U+0000") << QString(QChar(0));
    // 0xdc00 is a low half and 0xd800 a high half, here in the wrong order, so they form no
    // character. A detour through UTF-8 would replace them and break the comparisons.
    QTest::addRow("unpaired surrogates") << QString(QChar(0xdc00)) + QChar(0xd800);
    QTest::addRow("1 MB") << QString(1 << 20, QLatin1Char('t'));
}

// Sends one text along the paths a host can use: both name setters, the _ShowName property, the
// two calls that take a property name, and the error relay to the diagram.
void tst_CBlock::unusualTexts()
{
    QFETCH(QString, text);

    TestBlock block;
    Diagram diagram;
    block.setDiagram(&diagram);
    QSignalSpy relayed(&diagram, &Diagram::signalErrorDisplay);

    block.setInstanceName(text);
    QCOMPARE(block.getInstanceName(), text);
    // Needed beside the comparison because a null text equals an empty one; only this line notices
    // if the setter turns one into the other.
    QCOMPARE(block.getInstanceName().isNull(), text.isNull());
    block.setCustomShowName(text);
    QCOMPARE(block.getCustomShowName(), text);
    // setProperty() returns true only for a property declared in the class. For a dynamic one it
    // returns false, so this also shows that _ShowName has not become dynamic.
    QVERIFY(block.setProperty("_ShowName", text));
    QCOMPARE(block.property("_ShowName").toString(), text);
    QCOMPARE(block.propertyShowName(text), text);
    block.customWindow(text);
    Q_EMIT block.signalErrorDisplay(text);
    // The spy has been attached since before the first setter, so a count of 1 also says that none
    // of the earlier calls reported an error for the text.
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.at(0).at(0).toString(), text);
}

void tst_CBlock::levelInTree_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("level");

    QTest::addRow("int") << QVariant(3) << 3;
    QTest::addRow("numeric text") << QVariant(QStringLiteral("5")) << 5;
    QTest::addRow("other text") << QVariant(QStringLiteral("abc")) << 0;
    // Setting an invalid QVariant removes a dynamic property, so this row reads the level when
    // nothing is stored at all.
    QTest::addRow("removed") << QVariant() << 0;
    QTest::addRow("double") << QVariant(2.0) << 2;
}

void tst_CBlock::levelInTree()
{
    QFETCH(QVariant, stored);
    QFETCH(int, level);

    TestBlock block;
    // No row expects 9, so an answer of 9 would mean that the level is kept somewhere other than
    // in the property written next.
    block.setLevelInTree(9);
    block.setProperty("_LevelInTree", stored);
    QCOMPARE(block.getLevelInTree(), level);

    block.setLevelInTree(level + 1);
    // The setter replaces whatever type was stored with an int. In the "numeric text" row the
    // property holds the text 5, reads as 5, and then holds the int 6; in the "removed" row it is
    // created again.
    QCOMPARE(block.property("_LevelInTree").userType(), int(QMetaType::Int));
    QCOMPARE(block.getLevelInTree(), level + 1);
}

void tst_CBlock::diagramRelaysErrorTextOnce()
{
    TestBlock block;
    Diagram diagram;
    QSignalSpy relayed(&diagram, &Diagram::signalErrorDisplay);

    block.setDiagram(&diagram);
    // Setting the same diagram again must not add a second connection, or the single emission
    // below would arrive twice.
    block.setDiagram(&diagram);
    QCOMPARE(block.getDiagram(), &diagram);
    Q_EMIT block.signalErrorDisplay(QStringLiteral("input is not a number"));

    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.first().first().toString(), QStringLiteral("input is not a number"));
}

void tst_CBlock::earlierDiagramKeepsItsRelay()
{
    TestBlock block;
    Diagram a, b;
    QSignalSpy atA(&a, &Diagram::signalErrorDisplay);
    QSignalSpy atB(&b, &Diagram::signalErrorDisplay);

    block.setDiagram(&a);
    block.setDiagram(&b);
    QCOMPARE(block.getDiagram(), &b);
    Q_EMIT block.signalErrorDisplay(QStringLiteral("E1"));

    // setDiagram() moves the pointer to the new diagram but keeps the connection to the earlier
    // one, so one emission reaches both. Code that moves a block between diagrams must expect
    // this.
    QCOMPARE(atA.count(), 1);
    QCOMPARE(atB.count(), 1);
    QCOMPARE(atB.first().first().toString(), QStringLiteral("E1"));
}

void tst_CBlock::nullDiagram()
{
    TestBlock block;
    Diagram diagram;
    block.setDiagram(&diagram);

    // Qt's own warning is the only trace of a connection that cannot be made.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect.*"));
    block.setDiagram(nullptr);
    QCOMPARE(block.getDiagram(), nullptr);

    QObject plain;
    // ignoreMessage() has to come before the call that warns, and the test fails if the message
    // never arrives. The expected text differs from the one above because here the object exists
    // but lacks the signal.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such signal.*"));
    block.setDiagram(&plain);
    // The pointer is stored even when no relay could be made, so getDiagram() does not tell
    // whether errors are passed on.
    QCOMPARE(block.getDiagram(), &plain);
}

void tst_CBlock::baseHooks()
{
    TestBlock block;
    EmissionRecorder recorder;

    QCOMPARE(block.propertyShowName(QStringLiteral("gain")), QStringLiteral("gain"));
    // A null name comes back null, while selfCheck() below answers with an empty text that is not
    // null.
    QVERIFY(block.propertyShowName(QString()).isNull());
    QVERIFY(block.selfCheck().isEmpty());
    QVERIFY(!block.selfCheck().isNull());
    QVERIFY(block.getIcon().isNull());
    block.customWindow(QStringLiteral("settings"));

    QCOMPARE(EmissionRecorder::emissions().size(), 0);
    // These are the four properties the constructor sets, so none of the calls above has added
    // one.
    QCOMPARE(block.dynamicPropertyNames().size(), 4);
}

void tst_CBlock::destructionLeavesDiagramAlone()
{
    Diagram diagram;
    QSignalSpy relayed(&diagram, &Diagram::signalErrorDisplay);
    auto *block = new TestBlock;
    block->setDiagram(&diagram);

    EmissionRecorder recorder;
    // Deleting through the base pointer is how a host that knows only CBlock would do it, and it
    // relies on the virtual destructor inherited from QObject.
    delete static_cast<CBlock *>(block);

    QCOMPARE(relayed.count(), 0);
    // The block may send signals of its own while it dies; only the diagram must stay silent. The
    // recorded pointers can refer to the deleted block, so they are compared and not dereferenced.
    for (const auto &emission : EmissionRecorder::emissions())
        QVERIFY(emission.first != &diagram);
}

void tst_CBlock::metaObject()
{
    const QMetaObject &meta = CBlock::staticMetaObject;

    QCOMPARE(meta.className(), "CBlock");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // The counts include inherited entries, so subtracting the offset leaves what CBlock itself
    // declares. The loop below then shows that these seven are all signals, with no slot or
    // invokable method among them.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 7);
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 1);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 0);
    QCOMPARE(meta.constructorCount(), 0);
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        QCOMPARE(meta.method(i).methodType(), QMetaMethod::Signal);
        QCOMPARE(meta.method(i).access(), QMetaMethod::Public);
        QCOMPARE(meta.method(i).returnType(), int(QMetaType::Void));
    }
    TestBlock block;
    QCOMPARE(block.metaObject(), &meta);
    // selfCheck() is an ordinary C++ method that moc does not know, so calling it by name fails.
    QVERIFY(!QMetaObject::invokeMethod(&block, "selfCheck"));
}

// moc numbers signals in the order of their declaration, so inserting or moving one in the class
// shifts the indices after it and fails the rows concerned.
void tst_CBlock::signalIndices_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArrayList>("parameterNames");

    QTest::addRow("show name") << QByteArray("signalShowNameChanged()") << 0 << QByteArrayList();
    QTest::addRow("port changed") << QByteArray("signalPortChanged()") << 1 << QByteArrayList();
    QTest::addRow("port removed") << QByteArray("signalPortRemoved(QString)") << 2
                                  << QByteArrayList { "sUuid" };
    QTest::addRow("in show name") << QByteArray("signalInPortShowNameChanged()") << 3
                                  << QByteArrayList();
    QTest::addRow("out show name")
        << QByteArray("signalOutPortShowNameChanged()") << 4 << QByteArrayList();
    QTest::addRow("port size") << QByteArray("signalPortSizeChanged()") << 5 << QByteArrayList();
    // An unnamed parameter still counts: the list holds one empty name, unlike the empty list of a
    // signal without parameters.
    QTest::addRow("error") << QByteArray("signalErrorDisplay(QString)") << 6
                           << QByteArrayList { QByteArray() };
}

void tst_CBlock::signalIndices()
{
    QFETCH(QByteArray, signature);
    QFETCH(int, index);
    QFETCH(QByteArrayList, parameterNames);

    const QMetaObject &meta = CBlock::staticMetaObject;
    // indexOfSignal() counts from the first method of QObject; taking off the offset leaves a
    // position from 0 to 6 within CBlock.
    QCOMPARE(meta.indexOfSignal(signature) - meta.methodOffset(), index);
    QCOMPARE(meta.indexOfSlot(signature), -1);
    QCOMPARE(meta.method(meta.indexOfSignal(signature)).parameterNames(), parameterNames);
}

void tst_CBlock::showNameProperty()
{
    TestBlock block;
    QSignalSpy spy(&block, &CBlock::signalShowNameChanged);
    const QMetaProperty property = block.metaObject()->userProperty();

    QCOMPARE(property.name(), "_ShowName");
    QCOMPARE(property.userType(), int(QMetaType::QString));
    QVERIFY(property.isReadable() && property.isWritable() && property.isUser());
    QVERIFY(property.isDesignable() && property.isScriptable() && property.isStored());
    // The property names no notify signal although writing it emits signalShowNameChanged, so a
    // host that wants to follow changes must connect to that signal itself.
    QVERIFY(!property.isResettable() && !property.hasNotifySignal() && !property.isConstant()
        && !property.isFinal());

    QVERIFY(block.setProperty("_ShowName", QStringLiteral("A")));
    QCOMPARE(block.getCustomShowName(), QStringLiteral("A"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(block.property("_ShowName").userType(), int(QMetaType::QString));
    QCOMPARE(block.property("_ShowName").toString(), QStringLiteral("A"));
    // The property system converts the int to the text "42" before calling the setter, and the
    // second emission shows that this path goes through setCustomShowName() behaviour as well.
    QVERIFY(property.write(&block, 42));
    QCOMPARE(block.getCustomShowName(), QStringLiteral("42"));
    QCOMPARE(spy.count(), 2);
    QVERIFY(!property.reset(&block));
    QVERIFY(!block.dynamicPropertyNames().contains("_ShowName"));
}

void tst_CBlock::showNamePropertyFlagWord_qt5()
{
#if QT_VERSION_MAJOR == 5
    // Qt 5's moc layout: data[7] is where the property table starts, and each
    // entry holds name, type and flags.
    const uint *data = CBlock::staticMetaObject.d.data;
    // The class has one property, so its entry starts the table: offset 0 is the name, 1 the type
    // and 2 the flags compared here.
    QCOMPARE(data[data[7] + 2], 0x195003u);
#else
    // Not QSKIP: its one-argument form leaves the macro's variadic part empty, which
    // clang rejects under -Wpedantic.
    QTest::qSkip("Qt 6's moc has another flag layout and no EDITABLE flag", __FILE__, __LINE__);
#endif
}

void tst_CBlock::casts()
{
    TestBlock block;
    QObject *object = &block;
    QObject plain;

    // The cast works for a TestBlock because it searches the meta-object chain for CBlock's and
    // does not need one for the derived class.
    QCOMPARE(qobject_cast<CBlock *>(object), &block);
    QCOMPARE(qobject_cast<CBlock *>(&plain), nullptr);
    QVERIFY(block.inherits("CBlock"));
    QVERIFY(block.inherits("QObject"));
    QVERIFY(!plain.inherits("CBlock"));
    QCOMPARE(block.qt_metacast("CBlock"), static_cast<void *>(&block));
    // The class name is compared with its case, and a null name on the next line gives a null
    // pointer instead of a crash.
    QCOMPARE(block.qt_metacast("cblock"), nullptr);
    QCOMPARE(block.qt_metacast(nullptr), nullptr);
}

void tst_CBlock::translation()
{
    QCOMPARE(CBlock::tr("Gain"), QStringLiteral("Gain"));
    // No translator is installed, so the source text comes back with %n replaced by 2. The "count"
    // argument only tells equal source texts apart and does not appear in the result.
    QCOMPARE(CBlock::tr("%n port(s)", "count", 2), QStringLiteral("2 port(s)"));
}

void tst_CBlock::trUtf8_qt5()
{
#if QT_VERSION_MAJOR == 5
    // Qt 5 deprecates trUtf8 but still generates it for every Q_OBJECT class.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QCOMPARE(CBlock::trUtf8("Gain"), QStringLiteral("Gain"));
    QCOMPARE(CBlock::trUtf8("%n port(s)", "count", 2), QStringLiteral("2 port(s)"));
    QT_WARNING_POP
#else
    QTest::qSkip(
        "Qt 6 no longer generates trUtf8; tr is the block's only translation", __FILE__, __LINE__);
#endif
}

// This main creates a QCoreApplication only, so a test added here must not build widgets or
// pixmaps.
QTEST_GUILESS_MAIN(tst_CBlock)
#include "tst_cblock.moc"
