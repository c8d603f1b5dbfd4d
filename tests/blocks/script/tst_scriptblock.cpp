// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QSignalSpy>
#include <QTest>

// The Script block as a host runs it: loaded from the build's plug-in folder, placed in a
// diagram, ticked by it.
class tst_ScriptBlock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sandboxRefusesOrDisarms_data();
    void sandboxRefusesOrDisarms();
    void runawayScriptStopsWhileNeighbourTicks_data();
    void runawayScriptStopsWhileNeighbourTicks();
    void limitsAreThePropertiesValues_data();
    void limitsAreThePropertiesValues();
    void limitsOutOfRangeAreSelfChecks_data();
    void limitsOutOfRangeAreSelfChecks();
    void unreadableInputIsRelayed();
    void stateSurvivesTicksAndCodeChangeResetsIt();
    void inputsArriveAsLuaValues_data();
    void inputsArriveAsLuaValues();
    void outputsTakeTheirPortsType_data();
    void outputsTakeTheirPortsType();
    void expressionSetsOut();
    void readsDiagramTimeAndPeriod();
    void syntaxErrorHasLineAndColumn_data();
    void syntaxErrorHasLineAndColumn();
    void runTimeErrorIsRelayedOncePerText();
    void portsFollowTheDeclarationAndKeepLinks();
    void badDeclarationChangesNothing_data();
    void badDeclarationChangesNothing();
    void aNameFreedOnOneSideServesTheOther();
    void saveAndLoadKeepCodeAndPortsByteForByte();
    void examplesRun_data();
    void examplesRun();

private:
    // A Script block placed in diagram with these ports and code.
    CBlock *place(
        CDiagram &diagram, const QString &inputs, const QString &outputs, const QString &code);

    CBlockRegistry m_registry;
};

void tst_ScriptBlock::initTestCase()
{
    m_registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    // When this fails, Qt Test skips the other tests of the class, and the message names the
    // folder that was searched.
    QVERIFY2(m_registry.contains(QStringLiteral("Script")), BLOCKMODEL_PLUGIN_DIR);
    QCOMPARE(m_registry.category(QStringLiteral("Script")), QStringLiteral("Script"));
}

// Ports come before the code. A declaration is a list of entries parted by commas, each a name,
// then if wanted a type and a show name after colons: "a:float:Speed, b:int". A name alone makes a
// float. Returns null when the block cannot be placed, which the tests check; a declaration or
// code with errors does not fail here but shows in selfCheck.
CBlock *tst_ScriptBlock::place(
    CDiagram &diagram, const QString &inputs, const QString &outputs, const QString &code)
{
    CBlock *block = diagram.placeBlock(m_registry, QStringLiteral("Script"));
    if (block) {
        block->setProperty("inputs", inputs);
        block->setProperty("outputs", outputs);
        block->setProperty("code", code);
    }
    return block;
}

// Each script runs in one tick and leaves text in out. Where a refusal raises a Lua error, pcall
// catches it and hands back false and the message, so the row reads the refusal as a value and the
// block itself reports nothing.
void tst_ScriptBlock::sandboxRefusesOrDisarms_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("result");

    for (const char *name : { "io", "os", "package", "require", "debug", "dofile", "loadfile",
             "print", "warn", "string.dump" }) {
        // An absent name reads as a nil global, so tostring gives "nil"; string.dump is a field of
        // a table that stays.
        QTest::addRow("%s is absent", name)
            << QStringLiteral("out = tostring(%1)").arg(QLatin1String(name)) << "nil";
    }
    // load compiles a chunk with the script's own globals, so os must be missing in it as well.
    QTest::addRow("a chunk loaded at run time sees the sandbox")
        << "out = tostring(load('return os')())"
        << "nil";
    // The doubled backslash leaves the escape \27 to Lua, the byte a binary chunk begins with.
    // Asking for mode b raises an error, while the next row, which asks for no mode, gets nil and
    // a message, the way load reports a chunk it cannot take.
    QTest::addRow("load refuses the binary mode")
        << "local ok, e = pcall(load, '\\27Lua', 'x', 'b') out = tostring(ok) .. ' ' .. e"
        << "false load: only text chunks (mode \"t\") are allowed";
    QTest::addRow("load refuses a binary chunk in its own mode")
        << "local f, e = load('\\27LuaT\\0') out = tostring(f) .. ' ' .. e"
        << "nil attempt to load a binary chunk (mode is 't')";
    // The size is refused before the string is built: 1e12 bytes against the default limit of 8 *
    // 1024 * 1024 = 8388608.
    QTest::addRow("string.rep of a huge count")
        << "local ok, e = pcall(string.rep, 'x', 1e12) out = tostring(ok) .. ' ' .. e"
        << "false string.rep: the result is over the memory limit of 8388608 bytes";
    // The million copies would fit on their own, but the 100 bytes between them come to about 1e8,
    // so the separator has to be counted too.
    QTest::addRow("string.rep with a huge separator")
        << "local ok, e = pcall(string.rep, 'x', 1e6, ('y'):rep(100)) out = tostring(ok)"
        << "false";
    // A script that got the shared metatable of strings could change the methods of every string;
    // it gets false in its place.
    QTest::addRow("the metatable of strings is hidden") << "out = tostring(getmetatable(''))"
                                                        << "false";
    QTest::addRow("strings keep their methods")
        << "local ok = pcall(setmetatable, '', {}) out = tostring(ok) .. ('ab'):upper()"
        << "falseAB";
    QTest::addRow("collectgarbage cannot stop the collector")
        << "local ok, e = pcall(collectgarbage, 'stop') out = e"
        << "collectgarbage: only \"count\" is allowed";
    QTest::addRow("collectgarbage cannot force a collection")
        << "local ok, e = pcall(collectgarbage) out = tostring(ok)"
        << "false";
    QTest::addRow("collectgarbage counts") << "out = tostring(collectgarbage('count') > 0)"
                                           << "true";
    // A finalizer runs when the collector picks it, and this one would never end, so it is refused
    // when the metatable is set.
    QTest::addRow("finalizers are refused")
        << "local ok, e = pcall(setmetatable, {}, {__gc = function() while true do end end}) "
           "out = e"
        << "setmetatable: finalizers (__gc) are not allowed";
    QTest::addRow("a yield from the tick itself")
        << "local ok, e = pcall(coroutine.yield, 1) out = e"
        << "attempt to yield from outside a coroutine";
    // The comparison function is called from C code in table.sort, and Lua cannot suspend a C call
    // in the middle.
    QTest::addRow("a yield across a library call")
        << "local co = coroutine.wrap(function() table.sort({3, 2, 1}, function(a, b) "
           "coroutine.yield() return a < b end) end) local ok, e = pcall(co) out = e"
        << "attempt to yield across a C-call boundary";
    QTest::addRow("a coroutine that yields works")
        << "local co = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end) "
           "out = co() .. co()"
        << "12";
}

void tst_ScriptBlock::sandboxRefusesOrDisarms()
{
    QFETCH(QString, code);
    QFETCH(QString, result);
    CDiagram diagram;
    CBlock *block = place(diagram, QString(), QStringLiteral("out:string"), code);
    QVERIFY(block);
    QCOMPARE(block->selfCheck(), QString());
    diagram.tick();
    QCOMPARE(diagram.errors(block->getUuid()), QStringList());
    QCOMPARE(block->getOutPortValue(0), result);
}

// Each row names the limit that must stop the script and the line it stood on. The defaults are in
// force: 1000000 instructions and 8388608 bytes.
void tst_ScriptBlock::runawayScriptStopsWhileNeighbourTicks_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    QTest::addRow("endless loop") << "local n = 0\nwhile true do\n  n = n + 1\nend"
                                  << "script1: line 3: instruction limit of 1000000 reached";
    // A tail call reuses its stack frame, so this recursion takes no memory and ends at the
    // instruction limit. In the next row the addition is still to do after the call, so frames
    // pile up and memory runs out first.
    QTest::addRow("endless tail recursion")
        << "local function f()\n  return f()\nend\nf()"
        << "script1: line 2: instruction limit of 1000000 reached";
    QTest::addRow("endless recursion") << "local function f()\n  return 1 + f()\nend\nf()"
                                       << "script1: line 2: memory limit of 8388608 bytes reached";
    QTest::addRow("endless allocation") << "local t = {}\nwhile true do\n  t[#t + 1] = {}\nend"
                                        << "script1: line 3: memory limit of 8388608 bytes reached";
    // The length doubles each pass: at 2^22 bytes the next string needs 2^23 = 8388608, the whole
    // limit, after some twenty passes.
    QTest::addRow("endless doubling of a string")
        << "local s = 'x'\nwhile true do\n  s = s .. s\nend"
        << "script1: line 3: memory limit of 8388608 bytes reached";
    // pcall catches the error the limit raises. The limit has to hold on after that, or the outer
    // loop would start the inner one again without end.
    QTest::addRow("a loop that catches the stop")
        << "while true do\n  pcall(function() while true do end end)\nend"
        << "script1: line 2: instruction limit of 1000000 reached";
    // The loop runs in a coroutine, not in the chunk itself, and must count against the same
    // limit; coroutine.wrap passes the error on to the caller.
    QTest::addRow("a loop in a coroutine")
        << "local co = coroutine.wrap(function()\n  while true do end\nend)\nco()"
        << "script1: line 2: instruction limit of 1000000 reached";
    // coroutine.resume returns an error as a value, so the loop could go on to the next coroutine
    // after one is stopped. With 5000 of them, a few instructions more in each would add up; the
    // test allows for 1000 beyond the limit in total.
    QTest::addRow("many coroutines, each a step from its check")
        << "local all = {}\nfor i = 1, 5000 do\n  all[i] = coroutine.create(function() while "
           "true do end end)\nend\nlocal n = 0\nwhile true do\n  n = n + 1\n  "
           "coroutine.resume(all[n % #all + 1])\nend"
        << "script1: line 8: instruction limit of 1000000 reached";
    // A pass is few instructions but a scan of 4000000 bytes. At ten instructions a pass the limit
    // would allow 100000 scans, 400 GB of text, if the scan itself cost nothing.
    QTest::addRow("scanning a long string without end")
        << "local s = ('x'):rep(4000000)\nwhile true do\n  s:find('y', 1, true)\nend"
        << "script1: line 3: instruction limit of 1000000 reached";
    // The kept strings take over 7000 * 1000 bytes, close to the 8388608. The tables of the loop
    // are garbage at once and must be collected in time, so that the instructions run out and not
    // the memory.
    QTest::addRow("churning garbage next to the memory limit")
        << "local keep = {}\nfor i = 1, 7000 do keep[i] = ('x'):rep(1000) .. i end\nwhile "
           "true do\n  local garbage = {}\nend"
        << "script1: line 4: instruction limit of 1000000 reached";
    // Without a comparison function table.sort compares the 100000 numbers in C code, where no Lua
    // instructions run.
    QTest::addRow("sorting a long table without end")
        << "local t = {}\nfor i = 1, 100000 do t[i] = i end\nwhile true do\n  "
           "table.sort(t)\nend"
        << "script1: line 4: instruction limit of 1000000 reached";
}

void tst_ScriptBlock::runawayScriptStopsWhileNeighbourTicks()
{
    QFETCH(QString, code);
    QFETCH(QString, error);
    CDiagram diagram;
    CBlock *script
        = place(diagram, QString(), QStringLiteral("out:float"), QStringLiteral("out = 7"));
    CBlock *neighbour = place(
        diagram, QString(), QStringLiteral("out:int"), QStringLiteral("n = (n or 0) + 1 out = n"));
    QVERIFY(script && neighbour);
    QCOMPARE(script->getInstanceName(), QStringLiteral("script1"));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("7"));

    // The count and the memory decide here, not the clock, whatever the machine's speed
    // (memcheck runs it fifty times slower).
    script->setProperty("timeLimit", qint64(3600 * 1000));
    script->setProperty("code", code);
    QCOMPARE(script->selfCheck(), QString());
    // The spy starts after the good tick. Three failing ticks must give one signal, since the text
    // of the error stays the same.
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    for (int i = 0; i < 3; ++i)
        diagram.tick();
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.first().first().toString(), error);
    // The block's own property lacks the instance name: "script1: " is 9 characters.
    QCOMPARE(script->property("error").toString(), error.mid(9));
    // The stopped script sets nothing, so its last good value stays. The neighbour has run in all
    // four ticks, 1 + 3.
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("7"));
    QCOMPARE(neighbour->getOutPortValue(0), QStringLiteral("4"));
    qint64 used = 0;
    qint64 memory = 0;
    // The class of the block lives in the plug-in, so the test reaches its methods by name through
    // the meta-object.
    QVERIFY(QMetaObject::invokeMethod(script, "instructionsUsed", Q_RETURN_ARG(qint64, used)));
    QVERIFY(QMetaObject::invokeMethod(script, "memoryUsed", Q_RETURN_ARG(qint64, memory)));
    // The thread that ran out may finish its step of 1000 instructions.
    QVERIFY2(used <= 1000000 + 1000, qPrintable(QString::number(used)));
    QVERIFY(memory <= 8388608);
}

void tst_ScriptBlock::limitsAreThePropertiesValues_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    // An empty pass of a for loop is at least one instruction, so 20000 passes overrun a limit of
    // 10000; the first row shows that they fit into 100000.
    const QString loop = QStringLiteral("for i = 1, 20000 do end");
    QTest::addRow("instructions within")
        << QByteArray("instructionLimit") << qint64(100000) << loop << QString();
    QTest::addRow("instructions beyond") << QByteArray("instructionLimit") << qint64(10000) << loop
                                         << "script1: line 1: instruction limit of 10000 reached";
    // Each comparison of two long strings is one instruction; the time limit stops them.
    QTest::addRow("time beyond")
        << QByteArray("timeLimit") << qint64(50)
        << "local a = ('x'):rep(1000000)\nlocal b = ('x'):rep(1000000)\nwhile a == b do end"
        << "script1: line 3: time limit of 50 ms reached";
    // 10 MiB are 10485760 bytes: above the limit of 8388608 and well within 32 MiB.
    const QString big = QStringLiteral("s = ('x'):rep(10 * 1024 * 1024)");
    QTest::addRow("memory beyond")
        << QByteArray("memoryLimit") << qint64(8 * 1024 * 1024) << big
        << "script1: line 1: string.rep: the result is over the memory limit of 8388608 bytes";
    QTest::addRow("memory raised")
        << QByteArray("memoryLimit") << qint64(32 * 1024 * 1024) << big << QString();
}

void tst_ScriptBlock::limitsAreThePropertiesValues()
{
    QFETCH(QByteArray, limit);
    QFETCH(qint64, value);
    QFETCH(QString, code);
    QFETCH(QString, error);
    CDiagram diagram;
    CBlock *script = place(diagram, QString(), QString(), code);
    QVERIFY(script);
    QVERIFY(script->setProperty(limit.constData(), value));
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    QCOMPARE(relayed.isEmpty() ? QString() : relayed.first().first().toString(), error);
}

void tst_ScriptBlock::limitsOutOfRangeAreSelfChecks_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("check");

    // Each value is one below the lowest the block accepts: 65536 bytes, 1 instruction, 1 ms.
    QTest::addRow("memory") << QByteArray("memoryLimit") << qint64(65535)
                            << "the memory limit is below 65536 bytes";
    QTest::addRow("instructions") << QByteArray("instructionLimit") << qint64(0)
                                  << "the instruction limit is below 1";
    QTest::addRow("time") << QByteArray("timeLimit") << qint64(0) << "the time limit is below 1 ms";
}

void tst_ScriptBlock::limitsOutOfRangeAreSelfChecks()
{
    QFETCH(QByteArray, limit);
    QFETCH(qint64, value);
    QFETCH(QString, check);
    CDiagram diagram;
    CBlock *script = place(diagram, QString(), QStringLiteral("out"), QStringLiteral("1"));
    QVERIFY(script);
    const qint64 before = script->property(limit.constData()).toLongLong();
    QVERIFY(script->setProperty(limit.constData(), value));
    // The property takes the bad value as given instead of bending it into range; the self-check
    // reports it.
    QCOMPARE(script->property(limit.constData()).toLongLong(), value);
    QCOMPARE(script->selfCheck(), check);
    diagram.tick();
    // A block with a failing self-check is not run, so out is still unset. Unset is a text of one
    // null character, not the empty text, which is a value.
    QCOMPARE(script->getOutPortValue(0), QString(QChar(0)));

    // Raised again, the block runs.
    QVERIFY(script->setProperty(limit.constData(), before));
    QCOMPARE(script->selfCheck(), QString());
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("1"));
}

void tst_ScriptBlock::unreadableInputIsRelayed()
{
    CDiagram diagram;
    CBlock *script = place(diagram, QStringLiteral("x, y:bool"), QStringLiteral("out:string"),
        QStringLiteral("out = tostring(x) .. ' ' .. tostring(y)"));
    QVERIFY(script);
    script->setInPortValue(0, QStringLiteral("abc"));
    script->setInPortValue(1, QStringLiteral("true"));
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    diagram.tick();
    // Text that is no number reads as 0, and the script still runs with it: a float 0 prints as
    // "0.0" in Lua. Two ticks with the same bad text relay one message.
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("0.0 true"));
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(
        relayed.first().first().toString(), QStringLiteral("script1: input \"x\" is not a number"));
    script->setInPortValue(0, QStringLiteral("1"));
    script->setInPortValue(1, QStringLiteral("maybe"));
    diagram.tick();
    QCOMPARE(relayed.count(), 2);
    QCOMPARE(
        relayed.last().first().toString(), QStringLiteral("script1: input \"y\" is not a boolean"));
}

void tst_ScriptBlock::stateSurvivesTicksAndCodeChangeResetsIt()
{
    CDiagram diagram;
    // n is a global that is nil at the first tick, so (n or 0) starts the count at 0; out is 1, 2,
    // 3 as long as the Lua state lives on.
    const QString counter = QStringLiteral("n = (n or 0) + 1\nout = n");
    CBlock *script = place(diagram, QString(), QStringLiteral("out:int"), counter);
    QVERIFY(script);
    for (int i = 0; i < 3; ++i)
        diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("3"));

    // The same text again is no change.
    script->setProperty("code", counter);
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("4"));

    // One more line break makes a different text, which is enough to start with a fresh state, so
    // the count is back at 1.
    script->setProperty("code", counter + QStringLiteral("\n"));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("1"));

    // Each block has a state of its own.
    CBlock *other = place(diagram, QString(), QStringLiteral("out:int"), counter);
    QVERIFY(other);
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("2"));
    QCOMPARE(other->getOutPortValue(0), QStringLiteral("1"));
}

void tst_ScriptBlock::inputsArriveAsLuaValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("seen");

    // A port without a value must reach Lua as nil, whatever its type, and not as 0, false or an
    // empty string.
    const QString unset(QChar(0));
    QTest::addRow("float") << "float"
                           << "2.5"
                           << "number 2.5";
    QTest::addRow("int") << "int"
                         << "42"
                         << "number 42 integer";
    QTest::addRow("bool") << "bool"
                          << "true"
                          << "boolean true";
    QTest::addRow("bool from a number") << "bool"
                                        << "0"
                                        << "boolean false";
    QTest::addRow("string") << "string"
                            << "héllo"
                            << "string héllo";
    // The empty text is a value: the script sees a string of length 0 and not nil.
    QTest::addRow("empty string") << "string"
                                  << ""
                                  << "string ";
    QTest::addRow("unset float") << "float" << unset << "nil nil";
    QTest::addRow("unset string") << "string" << unset << "nil nil";
    QTest::addRow("unset bool") << "bool" << unset << "nil nil";
}

void tst_ScriptBlock::inputsArriveAsLuaValues()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, seen);
    CDiagram diagram;
    // math.type gives 'integer' for numbers of that kind, 'float' for other numbers and nil for
    // what is no number, so the suffix shows that an int port hands over a Lua integer and not a
    // float such as 42.0.
    CBlock *script = place(diagram, QStringLiteral("v:") + type, QStringLiteral("out:string"),
        QStringLiteral("out = type(v) .. ' ' .. tostring(v) .. (math.type(v) == 'integer' and "
                       "' integer' or '')"));
    QVERIFY(script);
    script->setInPortValue(0, value);
    diagram.tick();
    QCOMPARE(diagram.errors(script->getUuid()), QStringList());
    QCOMPARE(script->getOutPortValue(0), seen);
}

void tst_ScriptBlock::outputsTakeTheirPortsType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");

    QTest::addRow("float") << "float"
                           << "1 / 3"
                           << "0.3333333333333333" << QString();
    QTest::addRow("float of a boolean") << "float"
                                        << "true"
                                        << "1" << QString();
    QTest::addRow("float of a numeric text") << "float"
                                             << "'2.5'"
                                             << "2.5" << QString();
    // A value that cannot be converted leaves the port as it was, here unset, and gives an error.
    // Infinity into an int below goes the same way, since no integer stands for it.
    QTest::addRow("float of a table")
        << "float"
        << "{}" << QString(QChar(0)) << "script1: output \"out\" is not a float";
    QTest::addRow("int rounds") << "int"
                                << "2.6"
                                << "3" << QString();
    QTest::addRow("int of an integer") << "int"
                                       << "7 // 2"
                                       << "3" << QString();
    QTest::addRow("int of infinity")
        << "int"
        << "math.huge" << QString(QChar(0)) << "script1: output \"out\" is not a int";
    QTest::addRow("bool") << "bool"
                          << "1 < 2"
                          << "true" << QString();
    // Lua takes 0 for true in a condition, but the port turns the number into a bool by value.
    QTest::addRow("bool of zero") << "bool"
                                  << "0"
                                  << "false" << QString();
    // Text output keeps all the digits the double needs, instead of rounding the sum to 0.3.
    QTest::addRow("string of a number") << "string"
                                        << "0.1 + 0.2"
                                        << "0.30000000000000004" << QString();
    // ^ and // give a float here; | 0 turns it into an integer, which then prints without a
    // decimal point or exponent.
    QTest::addRow("string of an integer") << "string"
                                          << "2^53 // 1 | 0"
                                          << "9007199254740992" << QString();
    QTest::addRow("nil keeps the value") << "float"
                                         << "nil" << QString(QChar(0)) << QString();
}

void tst_ScriptBlock::outputsTakeTheirPortsType()
{
    QFETCH(QString, type);
    QFETCH(QString, expression);
    QFETCH(QString, value);
    QFETCH(QString, error);
    CDiagram diagram;
    // Code that is an expression is taken as the value of out, so a row needs no "out =".
    CBlock *script = place(diagram, QString(), QStringLiteral("out:") + type, expression);
    QVERIFY(script);
    QCOMPARE(script->selfCheck(), QString());
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), value);
    QCOMPARE(relayed.isEmpty() ? QString() : relayed.first().first().toString(), error);
}

void tst_ScriptBlock::expressionSetsOut()
{
    CDiagram diagram;
    CBlock *script = place(
        diagram, QStringLiteral("a, b"), QStringLiteral("out"), QStringLiteral("a * 2 + b"));
    QVERIFY(script);
    script->setInPortValue(0, QStringLiteral("3"));
    script->setInPortValue(1, QStringLiteral("4"));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("10"));

    // Renaming the output leaves the expression without a target, since it is written to the name
    // out and not to the first output.
    script->setProperty("outputs", QStringLiteral("y"));
    QCOMPARE(script->selfCheck(),
        QStringLiteral("an expression sets the output \"out\", which is not declared"));
}

void tst_ScriptBlock::readsDiagramTimeAndPeriod()
{
    CDiagram diagram;
    QVERIFY(diagram.setPeriod(0.5));
    // Time times 1000 keeps the two values apart in one number: the first tick is at time 0 and
    // gives 0.5, the third at 2 * 0.5 = 1 and gives 1000.5.
    CBlock *script
        = place(diagram, QString(), QStringLiteral("out"), QStringLiteral("time * 1000 + period"));
    QVERIFY(script);
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("0.5"));
    diagram.tick();
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("1000.5"));
}

void tst_ScriptBlock::syntaxErrorHasLineAndColumn_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    // Columns count from 1 and point at the symbol at fault, here the second =.
    QTest::addRow("unexpected symbol") << "x = = 1"
                                       << "line 1, column 5: unexpected symbol near '='";
    QTest::addRow("missing end") << "out = 1\nif out then\n  out = 2"
                                 << "line 3, column 10: 'end' expected (to close 'if' at line 2) "
                                    "near <eof>";
    QTest::addRow("on a later line") << "local a = 1\nlocal b = a +* 2"
                                     << "line 2, column 14: unexpected symbol near '*'";
    QTest::addRow("the start of a binary chunk")
        << "\x1b"
        << "line 1, column 1: attempt to load a binary chunk (mode is 't')";
    QTest::addRow("unfinished string") << "out = 'abc"
                                       << "line 1, column 11: unfinished string near <eof>";
}

void tst_ScriptBlock::syntaxErrorHasLineAndColumn()
{
    QFETCH(QString, code);
    QFETCH(QString, error);
    CDiagram diagram;
    CBlock *script = place(diagram, QString(), QStringLiteral("out"), QStringLiteral("1"));
    QVERIFY(script);
    QString checked;
    // codeError compiles a text without giving it to the block, so a text can be checked before it
    // is applied. It is called by name, as the block's class lives in the plug-in.
    QVERIFY(QMetaObject::invokeMethod(
        script, "codeError", Q_RETURN_ARG(QString, checked), Q_ARG(QString, code)));
    QCOMPARE(checked, error);
    // Checking a text leaves the block as it was.
    QCOMPARE(script->selfCheck(), QString());

    script->setProperty("code", code);
    QCOMPARE(script->selfCheck(), error);
    QCOMPARE(diagram.selfCheck(script->getUuid()), error);
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    diagram.tick();
    // A block whose code does not compile is not run, so a tick relays nothing; the self-check is
    // where the error shows.
    QCOMPARE(relayed.count(), 0);
}

void tst_ScriptBlock::runTimeErrorIsRelayedOncePerText()
{
    CDiagram diagram;
    CBlock *script = place(diagram, QStringLiteral("x:int"), QStringLiteral("out"),
        QStringLiteral("out = 1\nif x > 2 then\n  error('too big: ' .. x)\nend"));
    QVERIFY(script);
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    script->setInPortValue(0, QStringLiteral("3"));
    diagram.tick();
    diagram.tick();
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.at(0).first().toString(), QStringLiteral("script1: line 3: too big: 3"));
    // The error goes out by the signal and the block's error property; the diagram's list of
    // errors stays empty.
    QCOMPARE(diagram.errors(script->getUuid()), QStringList());

    // The message holds x, so 4 makes a new text and is relayed once more, although the line is
    // the same.
    script->setInPortValue(0, QStringLiteral("4"));
    diagram.tick();
    diagram.tick();
    QCOMPARE(relayed.count(), 2);
    QCOMPARE(relayed.at(1).first().toString(), QStringLiteral("script1: line 3: too big: 4"));

    // Once it ran, the same error is news again.
    script->setInPortValue(0, QStringLiteral("1"));
    diagram.tick();
    QCOMPARE(script->property("error").toString(), QString());
    script->setInPortValue(0, QStringLiteral("4"));
    diagram.tick();
    QCOMPARE(relayed.count(), 3);

    // An error without a position of its own gets the line it was raised on.
    script->setProperty("code", QStringLiteral("out = 1\n\nerror({})"));
    diagram.tick();
    QCOMPARE(relayed.count(), 4);
    QCOMPARE(relayed.at(3).first().toString(),
        QStringLiteral("script1: line 3: (an error object of type table)"));
}

void tst_ScriptBlock::portsFollowTheDeclarationAndKeepLinks()
{
    CDiagram diagram;
    // p is a float and q an int, so the script sees 10.0 and 20: Lua prints the two kinds
    // differently.
    CBlock *source
        = place(diagram, QString(), QStringLiteral("p, q:int"), QStringLiteral("p = 10 q = 20"));
    CBlock *script = place(diagram, QStringLiteral("a:float:Speed, b:int"),
        QStringLiteral("out:string"), QStringLiteral("out = tostring(a) .. ',' .. tostring(b)"));
    QVERIFY(source && script);
    QCOMPARE(script->getInPortSize(), 2);
    QCOMPARE(script->getInPortName(0), QStringLiteral("a"));
    QCOMPARE(script->getInPortShowName(0), QStringLiteral("Speed"));
    QCOMPARE(script->getInPortShowName(1), QStringLiteral("b"));
    QCOMPARE(script->getInPortDataType(1), PortDataInt);
    const CLink toA { source->getUuid(), QStringLiteral("p"), script->getUuid(),
        QStringLiteral("a") };
    const CLink toB { source->getUuid(), QStringLiteral("q"), script->getUuid(),
        QStringLiteral("b") };
    QString reason;
    QVERIFY2(diagram.link(toA, &reason), qPrintable(reason));
    QVERIFY2(diagram.link(toB, &reason), qPrintable(reason));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("10.0,20"));

    // A show name given in the panel outlives a change that leaves its declaration alone.
    script->setInPortShowName(1, QStringLiteral("count"));
    QSignalSpy removedLinks(&diagram, &CDiagram::linkRemoved);
    QSignalSpy portsChanged(script, &CBlock::signalPortChanged);
    // a moves from place 0 to 2 and a new c takes its place. Ports are matched by name, not by
    // place, so both links stay.
    script->setProperty("inputs", QStringLiteral("c:string, b:int, a:float:Speed"));
    QCOMPARE(script->getInPortSize(), 3);
    QCOMPARE(script->getInPortName(0), QStringLiteral("c"));
    QCOMPARE(script->getInPortName(1), QStringLiteral("b"));
    QCOMPARE(script->getInPortName(2), QStringLiteral("a"));
    QCOMPARE(script->getInPortShowName(1), QStringLiteral("count"));
    QCOMPARE(script->getInPortShowName(2), QStringLiteral("Speed"));
    QCOMPARE(script->getInPortDataType(0), PortDataString);
    QCOMPARE(removedLinks.count(), 0);
    QVERIFY(portsChanged.count() > 0);
    QCOMPARE(diagram.links(), QList<CLink>({ toA, toB }));
    script->setProperty(
        "code", QStringLiteral("out = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c)"));
    // New values tell a live link from one that left its old value in the port.
    source->setProperty("code", QStringLiteral("p = 11 q = 21"));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("11.0,21,nil"));

    // A removed port takes its links; the others stay.
    script->setProperty("inputs", QStringLiteral("b:int:Total"));
    QCOMPARE(script->getInPortSize(), 1);
    // The declaration of b itself has changed this time, so Total replaces the name "count" given
    // before.
    QCOMPARE(script->getInPortShowName(0), QStringLiteral("Total"));
    QCOMPARE(removedLinks.count(), 1);
    QCOMPARE(diagram.links(), QList<CLink>({ toB }));
    source->setProperty("code", QStringLiteral("p = 12 q = 22"));
    diagram.tick();
    // The code still reads a and c, which are now plain undeclared globals and so nil.
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("nil,22,nil"));

    // Outputs follow the same way.
    const CLink fromQ { source->getUuid(), QStringLiteral("q"), script->getUuid(),
        QStringLiteral("b") };
    source->setProperty("outputs", QStringLiteral("r, q:int, p"));
    QCOMPARE(source->getOutPortName(0), QStringLiteral("r"));
    QCOMPARE(source->getOutPortName(1), QStringLiteral("q"));
    QCOMPARE(diagram.links(), QList<CLink>({ fromQ }));
    source->setProperty("code", QStringLiteral("p = 13 q = 23 r = 33"));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("nil,23,nil"));
}

void tst_ScriptBlock::badDeclarationChangesNothing_data()
{
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QString>("error");

    QTest::addRow("not a name") << "a, 2b"
                                << "inputs: \"2b\" is not a name (letters, digits and "
                                   "_, not a digit first, not a Lua keyword)";
    QTest::addRow("a keyword") << "end"
                               << "inputs: \"end\" is not a name (letters, digits and "
                                  "_, not a digit first, not a Lua keyword)";
    QTest::addRow("unknown type") << "a:double"
                                  << "inputs: \"double\" of \"a\" is not a data type (int, "
                                     "float, bool, string or event)";
    QTest::addRow("twice") << "a, b, a"
                           << "inputs: \"a\" is declared twice";
    // Entries count from 1, so the gap between the commas is entry 2.
    QTest::addRow("an empty entry") << "a,,b"
                                    << "inputs: entry 2 is empty";
    // The script reads time as a global the diagram sets, so an input of that name would clash
    // with it.
    QTest::addRow("the diagram's time") << "time"
                                        << "inputs: \"time\" is the diagram's; choose "
                                           "another name";
    // Inputs and outputs are globals of the same script and so share one set of names.
    QTest::addRow("an output's name") << "x, out"
                                      << "inputs: \"out\" is an output already";
}

void tst_ScriptBlock::badDeclarationChangesNothing()
{
    QFETCH(QString, inputs);
    QFETCH(QString, error);
    CDiagram diagram;
    CBlock *script
        = place(diagram, QStringLiteral("x, y:bool"), QStringLiteral("out"), QStringLiteral("x"));
    QVERIFY(script);
    const QList<CPort> before = script->getInPorts();
    script->setProperty("inputs", inputs);
    // The property keeps the faulty text, so that it can be shown and put right, while the ports
    // stay those of the last good declaration.
    QCOMPARE(script->property("inputs").toString(), inputs);
    QCOMPARE(script->selfCheck(), error);
    QCOMPARE(script->getInPorts(), before);

    script->setProperty("inputs", QStringLiteral("x"));
    QCOMPARE(script->selfCheck(), QString());
    QCOMPARE(script->getInPortSize(), 1);
}

void tst_ScriptBlock::aNameFreedOnOneSideServesTheOther()
{
    // A file sets "inputs" before "outputs": an input may take an output's old name.
    CDiagram diagram;
    CBlock *script
        = place(diagram, QStringLiteral("x"), QStringLiteral("out"), QStringLiteral("y = out"));
    QVERIFY(script);
    // out is still an output at this moment, so the declaration waits with an error.
    script->setProperty("inputs", QStringLiteral("out"));
    QCOMPARE(script->selfCheck(), QStringLiteral("inputs: \"out\" is an output already"));
    // Renaming the output frees the name. The waiting inputs must be tried again then, without
    // being set a second time: in-port 0 becomes out.
    script->setProperty("outputs", QStringLiteral("y"));
    QCOMPARE(script->selfCheck(), QString());
    QCOMPARE(script->getInPortName(0), QStringLiteral("out"));
    QCOMPARE(script->getOutPortName(0), QStringLiteral("y"));

    // Loading sets inputs before outputs on a new block, and the crossed names must come through
    // without a warning.
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(saved, loaded, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings, QStringList());
    QCOMPARE(loaded.blocks().first()->selfCheck(), QString());
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
}

void tst_ScriptBlock::saveAndLoadKeepCodeAndPortsByteForByte()
{
    CDiagram diagram;
    CBlock *source = place(diagram, QString(), QStringLiteral("word:string:Command"),
        QStringLiteral("word = 'set 5'"));
    // Quotes, a tab, letters beyond ASCII and the last line break each need care in a JSON text.
    // The pattern %d+ finds the 5 in "set 5".
    const QString code = QStringLiteral(
        "-- \"quotes\", tabs\tand ünïcödé\nlocal n = tonumber(cmd:match('%d+'))\nout = n\n");
    CBlock *script = place(diagram, QStringLiteral("cmd:string:Command text"),
        QStringLiteral("out:float:Value, ok:bool"), code);
    QVERIFY(source && script);
    script->setProperty("memoryLimit", qint64(16 * 1024 * 1024));
    script->setProperty("instructionLimit", qint64(5000));
    // This name is in no declaration, unlike Value, so it has to be saved on its own.
    script->setOutPortShowName(1, QStringLiteral("Done"));
    QVERIFY(diagram.link(
        { source->getUuid(), QStringLiteral("word"), script->getUuid(), QStringLiteral("cmd") }));
    diagram.tick();
    QCOMPARE(script->getOutPortValue(0), QStringLiteral("5"));

    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(saved, loaded, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings, QStringList());
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    CBlock *again = loaded.block(script->getUuid());
    QVERIFY(again);
    QCOMPARE(again->property("code").toString(), code);
    QCOMPARE(
        again->getInPorts(), QList<CPort>({ CPort(again, QStringLiteral("cmd"), PortDataString) }));
    QCOMPARE(again->getOutPortShowName(0), QStringLiteral("Value"));
    QCOMPARE(again->getOutPortShowName(1), QStringLiteral("Done"));
    QCOMPARE(again->property("instructionLimit").toLongLong(), qint64(5000));
    QCOMPARE(loaded.links().size(), 1);
    // A tick in the loaded diagram asks the link and the code to work, and not merely to be
    // present.
    loaded.tick();
    QCOMPARE(again->getOutPortValue(0), QStringLiteral("5"));
}

void tst_ScriptBlock::examplesRun_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("ticks");
    // displayed holds the inputs of the Display blocks in the order of the diagram, errors the
    // relayed messages in order of arrival.
    QTest::addColumn<QStringList>("displayed");
    QTest::addColumn<QStringList>("errors");

    // The mean of 2, 3, 4 and 5, the last four steps of the sawtooth.
    QTest::addRow("moving average")
        << "script-moving-average.json" << 6 << QStringList { "3.5" } << QStringList();
    // speed 42, turn -15.5, stop, then a command the parser refuses, once.
    QTest::addRow("text command") << "script-command.json" << 5 << QStringList { "42", "-15.5" }
                                  << QStringList { "parser1: line 11: not a command: fly 3" };
    QTest::addRow("expression") << "script-expression.json" << 1 << QStringList { "10" }
                                << QStringList();
}

void tst_ScriptBlock::examplesRun()
{
    QFETCH(QString, file);
    QFETCH(int, ticks);
    QFETCH(QStringList, displayed);
    QFETCH(QStringList, errors);
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(CDiagramFile::load(QStringLiteral(BLOCKMODEL_EXAMPLES_DIR "/") + file, diagram,
                 m_registry, &error, &warnings),
        qPrintable(error));
    QCOMPARE(warnings, QStringList());
    QSignalSpy relayed(&diagram, &CDiagram::signalErrorDisplay);
    for (int i = 0; i < ticks; ++i)
        diagram.tick();
    QStringList shown;
    for (CBlock *block : diagram.blocks()) {
        QCOMPARE(block->selfCheck(), QString());
        if (diagram.blockType(block) == QLatin1String("Display"))
            shown.append(block->getInPortValue(0));
    }
    QCOMPARE(shown, displayed);
    QStringList texts;
    for (const QList<QVariant> &arguments : std::as_const(relayed))
        texts.append(arguments.first().toString());
    QCOMPARE(texts, errors);
}

// Runs with QCoreApplication, so the Script block is tested without a display or widgets.
QTEST_GUILESS_MAIN(tst_ScriptBlock)
#include "tst_scriptblock.moc"
