// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blockplugin.h"
#include "blockvalue.h"

#include <CBlock.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStringList>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A tick's instructions are counted in steps of this many, so that the count hook costs
// next to nothing; a script's last step is cut to what its budget has left.
const int hookStep = 1000;
// What the library functions that work through a whole string or table cost, in
// instructions: one per this many bytes or elements.
const lua_Integer bytesPerInstruction = 64;
const lua_Integer elementsPerInstruction = 16;
// Below this a Lua state with its libraries cannot even be made.
const qint64 smallestMemoryLimit = 64 * 1024;

const char chunkName[] = "=script";

// What one block's Lua state may use. It lives in the block, and the state's extra space
// points at it, so that the allocator, the hook and the guarded library functions of every
// thread of the state find it.
struct Budget {
    size_t memoryUsed = 0;
    size_t memoryLimit = 0;
    lua_Integer instructions = 0;
    lua_Integer instructionLimit = 0;
    // Some instructions cost more than others (comparing two long strings), so a tick
    // has a time limit too, as a net under the count.
    std::chrono::steady_clock::time_point deadline;
    lua_Integer timeLimit = 0;
    // The line last seen running, for the errors that Lua reports without one.
    int line = 0;
    // The state's main thread once it is made, for the allocator to set its hook.
    lua_State *main = nullptr;
};

Budget *budgetOf(lua_State *L)
{
    return *static_cast<Budget **>(lua_getextraspace(L));
}

// A script is stopped once it holds more than this part of its limit, so that the rest
// lets the stop itself, and the line it names, be made.
size_t softLimit(const Budget *budget)
{
    return budget->memoryLimit - budget->memoryLimit / 16;
}

void countHook(lua_State *L, lua_Debug *ar);

void *allocate(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *budget = static_cast<Budget *>(ud);
    if (!ptr)
        osize = 0;
    if (nsize == 0) {
        std::free(ptr);
        budget->memoryUsed -= osize;
        return nullptr;
    }
    if (nsize > osize
        && (budget->memoryUsed > budget->memoryLimit
            || nsize - osize > budget->memoryLimit - budget->memoryUsed)) {
        // A new block is asked for where the state is whole, so the line can be read; a
        // block that grows may be the stack itself, amid its move, when it could not.
        if (budget->main && !ptr) {
            lua_Debug ar;
            for (int level = 0; lua_getstack(budget->main, level, &ar); ++level) {
                lua_getinfo(budget->main, "l", &ar);
                if (ar.currentline > 0) {
                    budget->line = ar.currentline;
                    break;
                }
            }
        }
        return nullptr;
    }
    void *block = std::realloc(ptr, nsize);
    if (!block)
        return nullptr;
    budget->memoryUsed += nsize;
    budget->memoryUsed -= osize;
    // The allocator cannot raise an error itself; the hook does, at the next instruction.
    // lua_sethook() is safe at any moment, even amid a reallocation of the stack.
    if (budget->main && budget->memoryUsed > softLimit(budget))
        lua_sethook(budget->main, countHook, LUA_MASKCOUNT, 1);
    return block;
}

void countHook(lua_State *L, lua_Debug *ar)
{
    Budget *budget = budgetOf(L);
    budget->instructions += lua_gethookcount(L);
    lua_getinfo(L, "Sl", ar);
    if (ar->currentline > 0)
        budget->line = ar->currentline;
    // Garbage is no reason to stop; only what the script still holds is. A collection
    // goes through all of it, and is charged so, or a script that churns near its limit
    // could have one collection after another for free.
    if (budget->memoryUsed > softLimit(budget)) {
        budget->instructions = std::min(budget->instructionLimit,
            budget->instructions + lua_Integer(budget->memoryUsed) / bytesPerInstruction);
        lua_gc(L, LUA_GCCOLLECT);
    }
    if (budget->memoryUsed > softLimit(budget)) {
        lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
        lua_pushfstring(L, "%s:%d: memory limit of %I bytes reached", ar->short_src,
            ar->currentline, lua_Integer(budget->memoryLimit));
        lua_error(L);
    }
    const lua_Integer left = budget->instructionLimit - budget->instructions;
    const bool late = std::chrono::steady_clock::now() >= budget->deadline;
    if (left <= 0 || late) {
        // Every further instruction fails too, so that a pcall in the script cannot go on,
        // here and in the main thread, which a coroutine that ran out returns to.
        lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
        if (budget->main && budget->main != L)
            lua_sethook(budget->main, countHook, LUA_MASKCOUNT, 1);
        if (left <= 0) {
            lua_pushfstring(L, "%s:%d: instruction limit of %I reached", ar->short_src,
                ar->currentline, budget->instructionLimit);
        } else {
            budget->instructions = budget->instructionLimit;
            lua_pushfstring(L, "%s:%d: time limit of %I ms reached", ar->short_src, ar->currentline,
                budget->timeLimit);
        }
        lua_error(L);
    }
    const int step = int(std::min<lua_Integer>(hookStep, left));
    if (step != lua_gethookcount(L))
        lua_sethook(L, countHook, LUA_MASKCOUNT, step);
}

// Charges the work a library function is about to do, and refuses it when the budget
// cannot pay.
void charge(lua_State *L, lua_Integer cost)
{
    Budget *budget = budgetOf(L);
    if (cost >= budget->instructionLimit - budget->instructions) {
        budget->instructions = budget->instructionLimit;
        luaL_error(L, "instruction limit of %I reached", budget->instructionLimit);
    }
    budget->instructions += cost;
}

// A library function that works through its first argument: upvalue 1 is the function,
// upvalue 2 the argument's size per instruction.
int chargedCall(lua_State *L)
{
    const lua_Integer per = lua_tointeger(L, lua_upvalueindex(2));
    lua_Integer size = 0;
    if (lua_type(L, 1) == LUA_TSTRING)
        size = lua_Integer(lua_rawlen(L, 1));
    else if (lua_type(L, 1) == LUA_TTABLE)
        size = lua_Integer(lua_rawlen(L, 1));
    charge(L, size / per);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// string.rep, refused before it starts when its result would not fit the memory left.
int guardedRep(lua_State *L)
{
    size_t length = 0;
    size_t separator = 0;
    luaL_checklstring(L, 1, &length);
    const lua_Integer count = luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separator);
    if (count > 0 && length + separator > 0) {
        const Budget *budget = budgetOf(L);
        const double bytes = double(count) * double(length + separator);
        double left = budget->memoryUsed < softLimit(budget)
            ? double(softLimit(budget) - budget->memoryUsed)
            : 0.0;
        if (bytes > left)
            charge(L, lua_Integer(budget->memoryUsed) / bytesPerInstruction);
        if (bytes > left && lua_gc(L, LUA_GCCOLLECT) == 0)
            left = budget->memoryUsed < softLimit(budget)
                ? double(softLimit(budget) - budget->memoryUsed)
                : 0.0;
        if (bytes > left) {
            return luaL_error(L, "string.rep: the result is over the memory limit of %I bytes",
                lua_Integer(budget->memoryLimit));
        }
        charge(L, lua_Integer(bytes) / bytesPerInstruction);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// load, for text chunks only: a binary chunk can break the interpreter.
int guardedLoad(lua_State *L)
{
    if (!lua_isnoneornil(L, 3) && std::strcmp(luaL_checkstring(L, 3), "t") != 0)
        return luaL_error(L, "load: only text chunks (mode \"t\") are allowed");
    if (lua_gettop(L) < 3)
        lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// setmetatable, without finalizers: Lua runs them with the hook off, so a finalizer that
// loops would never be stopped.
int guardedSetMetatable(lua_State *L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_error(L, "setmetatable: finalizers (__gc) are not allowed");
        lua_pop(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// coroutine.resume, and the functions of coroutine.wrap: upvalue 1 is the function. Once
// the budget is spent no coroutine starts to run; a coroutine counts its instructions
// apart, and could otherwise run a step of its own past the limit.
int guardedResume(lua_State *L)
{
    const Budget *budget = budgetOf(L);
    if (budget->instructions >= budget->instructionLimit)
        return luaL_error(L, "instruction limit of %I reached", budget->instructionLimit);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int guardedWrap(lua_State *L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, guardedResume, 1);
    return 1;
}

// collectgarbage("count") only: the others stop the collector or make it run at any cost.
int guardedCollectGarbage(lua_State *L)
{
    if (std::strcmp(luaL_optstring(L, 1, "collect"), "count") != 0)
        return luaL_error(L, "collectgarbage: only \"count\" is allowed");
    lua_pushnumber(L, lua_Number(budgetOf(L)->memoryUsed) / 1024.0);
    return 1;
}

void wrap(lua_State *L, const char *library, const char *name, lua_CFunction guard)
{
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, guard, 1);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void wrapCharged(lua_State *L, const char *library, const char *name, lua_Integer per)
{
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushinteger(L, per);
    lua_pushcclosure(L, chargedCall, 2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

// Opens the safe libraries, guards what could exhaust the budget unseen, and removes
// everything that reaches outside the state. Run protected: it allocates.
int openSandbox(lua_State *L)
{
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
    luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    lua_settop(L, 0);
    for (const char *name : { "dofile", "loadfile", "print", "warn" }) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);

    lua_pushglobaltable(L);
    lua_pushcfunction(L, guardedCollectGarbage);
    lua_setfield(L, 1, "collectgarbage");
    lua_getglobal(L, "load");
    lua_pushcclosure(L, guardedLoad, 1);
    lua_setfield(L, 1, "load");
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, guardedSetMetatable, 1);
    lua_setfield(L, 1, "setmetatable");
    lua_settop(L, 0);

    wrap(L, LUA_STRLIBNAME, "rep", guardedRep);
    wrap(L, LUA_COLIBNAME, "resume", guardedResume);
    wrap(L, LUA_COLIBNAME, "wrap", guardedWrap);
    for (const char *name :
        { "find", "match", "gmatch", "gsub", "byte", "upper", "lower", "reverse", "format", "sub" })
        wrapCharged(L, LUA_STRLIBNAME, name, bytesPerInstruction);
    for (const char *name : { "len", "codepoint", "offset", "codes" })
        wrapCharged(L, LUA_UTF8LIBNAME, name, bytesPerInstruction);
    for (const char *name : { "concat", "insert", "remove", "move", "unpack" })
        wrapCharged(L, LUA_TABLIBNAME, name, elementsPerInstruction);
    // A sort compares about n log n times; a quarter of an instruction each is still cheap.
    wrapCharged(L, LUA_TABLIBNAME, "sort", 4);

    // The metatable of strings is the state's own, but a script has no business with it.
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_settop(L, 0);
    return 0;
}

// Gives every error the line it happened on, as Lua does for most of them itself.
int messageHandler(lua_State *L)
{
    if (!lua_isstring(L, 1))
        lua_pushfstring(L, "(an error object of type %s)", luaL_typename(L, 1));
    else
        lua_pushvalue(L, 1);
    const char *message = lua_tostring(L, -1);
    if (std::strncmp(message, "script:", 7) == 0)
        return 1;
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: %s", ar.short_src, ar.currentline, message);
            return 1;
        }
    }
    return 1;
}

// A port as the "inputs" and "outputs" properties declare it.
struct PortDeclaration {
    QString name;
    EPortDataType type = PortDataFloat;
    QString showName;
};

const QStringList &luaKeywords()
{
    static const QStringList keywords { QStringLiteral("and"), QStringLiteral("break"),
        QStringLiteral("do"), QStringLiteral("else"), QStringLiteral("elseif"),
        QStringLiteral("end"), QStringLiteral("false"), QStringLiteral("for"),
        QStringLiteral("function"), QStringLiteral("goto"), QStringLiteral("if"),
        QStringLiteral("in"), QStringLiteral("local"), QStringLiteral("nil"), QStringLiteral("not"),
        QStringLiteral("or"), QStringLiteral("repeat"), QStringLiteral("return"),
        QStringLiteral("then"), QStringLiteral("true"), QStringLiteral("until"),
        QStringLiteral("while") };
    return keywords;
}

// "name[:type[:show name]]", separated by commas; the type is float unless named.
bool parseDeclarations(const QString &text, QList<PortDeclaration> *declarations, QString *error)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    declarations->clear();
    const QStringList entries = text.split(QLatin1Char(','));
    for (int i = 0; i < entries.size(); ++i) {
        const QString entry = entries.at(i).trimmed();
        if (entry.isEmpty()) {
            if (entries.size() == 1)
                return true;
            *error = QStringLiteral("entry %1 is empty").arg(i + 1);
            return false;
        }
        const int firstColon = entry.indexOf(QLatin1Char(':'));
        const int secondColon
            = firstColon < 0 ? -1 : entry.indexOf(QLatin1Char(':'), firstColon + 1);
        PortDeclaration declaration;
        declaration.name = entry.left(firstColon).trimmed();
        if (!identifier.match(declaration.name).hasMatch()
            || luaKeywords().contains(declaration.name)) {
            *error = QStringLiteral("\"%1\" is not a name (letters, digits and _, not a digit "
                                    "first, not a Lua keyword)")
                         .arg(declaration.name);
            return false;
        }
        if (declaration.name == QLatin1String("time")
            || declaration.name == QLatin1String("period")) {
            *error = QStringLiteral("\"%1\" is the diagram's; choose another name")
                         .arg(declaration.name);
            return false;
        }
        if (firstColon >= 0) {
            const QString type
                = entry.mid(firstColon + 1, secondColon < 0 ? -1 : secondColon - firstColon - 1)
                      .trimmed();
            bool known = false;
            for (EPortDataType candidate :
                { PortDataInt, PortDataFloat, PortDataBool, PortDataString, PortDataEvent }) {
                if (CPort(nullptr, QString(), candidate).dataTypeName() == type) {
                    declaration.type = candidate;
                    known = true;
                }
            }
            if (!known) {
                *error = QStringLiteral("\"%1\" of \"%2\" is not a data type (int, float, bool, "
                                        "string or event)")
                             .arg(type, declaration.name);
                return false;
            }
        }
        if (secondColon >= 0)
            declaration.showName = entry.mid(secondColon + 1).trimmed();
        for (const PortDeclaration &earlier : std::as_const(*declarations)) {
            if (earlier.name == declaration.name) {
                *error = QStringLiteral("\"%1\" is declared twice").arg(declaration.name);
                return false;
            }
        }
        declarations->append(declaration);
    }
    return true;
}

const PortDeclaration *findDeclaration(
    const QList<PortDeclaration> &declarations, const QString &name)
{
    for (const PortDeclaration &declaration : declarations) {
        if (declaration.name == name)
            return &declaration;
    }
    return nullptr;
}

// An input's value as the script sees it.
struct InputValue {
    enum Kind { Nil, Number, Integer, Boolean, String } kind = Nil;
    double number = 0.0;
    lua_Integer integer = 0;
    bool boolean = false;
    QByteArray text;
};

} // namespace

/*
 * A block whose behaviour is a Lua script, in a state of its own with a memory limit and
 * an instruction budget per tick. docs/script-block.md describes it for its users.
 */
class CScriptBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "script.json")
    // The editor opens its code editor on the property named here, asks the method named
    // by "codeCheck" where a text's syntax error is, and marks the line of the run-time
    // error that "errorProperty" holds.
    Q_CLASSINFO("codeProperty", "code")
    Q_CLASSINFO("codeCheck", "codeError")
    Q_CLASSINFO("errorProperty", "error")
    Q_PROPERTY(QString inputs READ inputs WRITE setInputs)
    Q_PROPERTY(QString outputs READ outputs WRITE setOutputs)
    Q_PROPERTY(QString code READ code WRITE setCode)
    Q_PROPERTY(qint64 memoryLimit READ memoryLimit WRITE setMemoryLimit)
    Q_PROPERTY(qint64 instructionLimit READ instructionLimit WRITE setInstructionLimit)
    Q_PROPERTY(qint64 timeLimit READ timeLimit WRITE setTimeLimit)
    Q_PROPERTY(QString error READ error STORED false)

public:
    CScriptBlock()
    {
        setCustomShowName(tr("Script"));
        setInputs(QStringLiteral("x:float"));
        setOutputs(QStringLiteral("out:float"));
        setCode(QStringLiteral("(x or 0) * 2"));
    }

    ~CScriptBlock() override { closeState(); }

    CBlock *newBlock() const override { return new CScriptBlock; }

    QString inputs() const { return m_inputsText; }
    void setInputs(const QString &text)
    {
        m_inputsText = text;
        applyDeclaration(false, text);
    }

    QString outputs() const { return m_outputsText; }
    void setOutputs(const QString &text)
    {
        m_outputsText = text;
        applyDeclaration(true, text);
    }

    QString code() const { return m_code; }
    void setCode(const QString &code)
    {
        if (code == m_code && m_lua)
            return;
        m_code = code;
        compile();
    }

    qint64 memoryLimit() const { return m_memoryLimit; }
    void setMemoryLimit(qint64 bytes)
    {
        m_memoryLimit = bytes;
        if (bytes >= smallestMemoryLimit)
            m_budget.memoryLimit = size_t(bytes);
        // A state that could not be made in the old limit may fit in the new one.
        if (!m_lua)
            compile();
    }

    qint64 instructionLimit() const { return m_instructionLimit; }
    void setInstructionLimit(qint64 count) { m_instructionLimit = count; }

    qint64 timeLimit() const { return m_timeLimit; }
    void setTimeLimit(qint64 milliseconds) { m_timeLimit = milliseconds; }

    // The run-time error of the last tick; empty when it ran.
    QString error() const { return m_lastError; }

    // What the last tick used, for the fuzzer and the benchmarks to check the budget by.
    Q_INVOKABLE qint64 memoryUsed() const { return qint64(m_budget.memoryUsed); }
    Q_INVOKABLE qint64 instructionsUsed() const { return qint64(m_budget.instructions); }

    // Where the syntax error of code is, "line L, column C: TEXT"; empty when it has none.
    Q_INVOKABLE QString codeError(const QString &code) const
    {
        Budget budget;
        budget.memoryLimit = m_budget.memoryLimit;
        lua_State *L = lua_newstate(allocate, &budget);
        if (!L)
            return tr("the memory limit is too small to check the code");
        const QByteArray text = code.toUtf8();
        QString error;
        if (!loadsAsExpression(L, text)
            && luaL_loadbufferx(L, text.constData(), size_t(text.size()), chunkName, "t")
                != LUA_OK) {
            error = syntaxError(L, text, QString::fromUtf8(lua_tostring(L, -1)));
        }
        lua_close(L);
        return error;
    }

    void execute() override
    {
        if (!m_lua || !m_compiled || m_instructionLimit < 1 || m_timeLimit < 1
            || m_memoryLimit < smallestMemoryLimit)
            return;
        readInputs();
        const CDiagramClock *clock = this->clock();
        m_time = clock ? clock->time : 0.0;
        m_period = clock ? clock->period : CDiagramClock().period;

        m_budget.instructions = 0;
        m_budget.instructionLimit = m_instructionLimit;
        m_budget.timeLimit = m_timeLimit;
        // A day at most, far below where the clock's arithmetic would overflow.
        m_budget.deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(std::min<qint64>(m_timeLimit, 24 * 3600 * 1000));
        m_budget.line = 0;
        lua_sethook(
            m_lua, countHook, LUA_MASKCOUNT, int(std::min<qint64>(hookStep, m_instructionLimit)));
        // The stack holds the compiled chunk at 1 between ticks; the message handler goes
        // at 2 and the outputs follow it.
        lua_pushcfunction(m_lua, messageHandler);
        lua_pushcfunction(m_lua, runTick);
        lua_pushvalue(m_lua, 1);
        lua_pushlightuserdata(m_lua, this);
        const int status = lua_pcall(m_lua, 2, LUA_MULTRET, 2);
        m_retiredInputs.clear();
        if (status == LUA_OK)
            writeOutputs();
        else if (status == LUA_ERRMEM)
            fail(memoryError());
        else
            fail(runError(QString::fromUtf8(lua_tostring(m_lua, -1))));
        lua_settop(m_lua, 1);
    }

    QString propertyShowName(QString sProperty) override
    {
        static const QHash<QString, QString> captions {
            { QStringLiteral("inputs"), tr("Inputs") },
            { QStringLiteral("outputs"), tr("Outputs") },
            { QStringLiteral("code"), tr("Code") },
            { QStringLiteral("memoryLimit"), tr("Memory limit (bytes)") },
            { QStringLiteral("instructionLimit"), tr("Instructions per tick") },
            { QStringLiteral("timeLimit"), tr("Time per tick (ms)") },
            { QStringLiteral("error"), tr("Run-time error") },
        };
        return captions.value(sProperty, sProperty);
    }

    QString selfCheck() override
    {
        if (!m_inputsError.isEmpty())
            return tr("inputs: %1").arg(m_inputsError);
        if (!m_outputsError.isEmpty())
            return tr("outputs: %1").arg(m_outputsError);
        if (m_memoryLimit < smallestMemoryLimit)
            return tr("the memory limit is below %1 bytes").arg(smallestMemoryLimit);
        if (m_instructionLimit < 1)
            return tr("the instruction limit is below 1");
        if (m_timeLimit < 1)
            return tr("the time limit is below 1 ms");
        if (!m_syntaxError.isEmpty())
            return m_syntaxError;
        if (!m_lua)
            return tr("the memory limit is too small for the script");
        if (m_expression && !findDeclaration(m_outputDeclarations, QStringLiteral("out")))
            return tr("an expression sets the output \"out\", which is not declared");
        return QString();
    }

    QIcon getIcon() override { return QIcon(QStringLiteral(":/plugin/icons/template.png")); }

private:
    const CDiagramClock *clock()
    {
        if (getDiagram() != m_clockDiagram) {
            m_clockDiagram = getDiagram();
            m_clock = diagramClock(m_clockDiagram);
        }
        return m_clock;
    }

    static bool loadsAsExpression(lua_State *L, const QByteArray &code)
    {
        const QByteArray expression = QByteArrayLiteral("return ") + code;
        if (luaL_loadbufferx(L, expression.constData(), size_t(expression.size()), chunkName, "t")
            == LUA_OK)
            return true;
        lua_pop(L, 1);
        return false;
    }

    // Lua names the line of a syntax error and the token it stopped at. The token ends
    // where the shortest beginning of the code fails with the same message ends, which
    // gives the column.
    static QString syntaxError(lua_State *L, const QByteArray &code, const QString &message)
    {
        static const QRegularExpression positioned(QStringLiteral("^script:(\\d+): (.*)$"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = positioned.match(message);
        // Lua refuses a text that begins as a binary chunk before it reads a token.
        if (!match.hasMatch())
            return tr("line 1, column 1: %1").arg(message);
        const int line = match.captured(1).toInt();
        const QString text = match.captured(2);
        int lineStart = 0;
        for (int i = 1; i < line && lineStart >= 0; ++i) {
            lineStart = code.indexOf('\n', lineStart);
            lineStart = lineStart < 0 ? -1 : lineStart + 1;
        }
        lineStart = std::max(lineStart, 0);
        const int newline = code.indexOf('\n', lineStart);
        const int lineEnd = newline < 0 ? int(code.size()) : newline;
        int tokenStart = lineStart;
        const int near = int(text.lastIndexOf(QLatin1String(" near ")));
        const QString token = near < 0 ? QString() : text.mid(near + 6);
        if (token == QLatin1String("<eof>")) {
            tokenStart = lineEnd;
        } else if (token.size() > 2 && token.startsWith(QLatin1Char('\''))
            && token.endsWith(QLatin1Char('\'')) && code.size() <= 65536) {
            int low = lineStart;
            int high = int(code.size());
            while (low < high) {
                const int middle = low + (high - low) / 2;
                bool same = false;
                if (luaL_loadbufferx(L, code.constData(), size_t(middle), chunkName, "t") != LUA_OK)
                    same = QString::fromUtf8(lua_tostring(L, -1)) == message;
                lua_pop(L, 1);
                if (same)
                    high = middle;
                else
                    low = middle + 1;
            }
            const int tokenBytes = int(token.mid(1, token.size() - 2).toUtf8().size());
            tokenStart = qBound(lineStart, low - tokenBytes, lineEnd);
        }
        const int column
            = int(QString::fromUtf8(code.mid(lineStart, tokenStart - lineStart)).size()) + 1;
        return tr("line %1, column %2: %3").arg(line).arg(column).arg(text);
    }

    void closeState()
    {
        m_budget.main = nullptr;
        if (m_lua)
            lua_close(m_lua);
        m_lua = nullptr;
        m_compiled = false;
    }

    // A fresh state for every new text: a change of code starts from no state at all.
    void compile()
    {
        closeState();
        m_syntaxError.clear();
        m_lastError.clear();
        m_expression = false;
        if (m_memoryLimit < smallestMemoryLimit)
            return;
        m_budget.memoryUsed = 0;
        m_budget.memoryLimit = size_t(m_memoryLimit);
        m_lua = lua_newstate(allocate, &m_budget);
        if (!m_lua)
            return;
        *static_cast<Budget **>(lua_getextraspace(m_lua)) = &m_budget;
        m_budget.main = m_lua;
        m_namesDirty = true;
        lua_pushcfunction(m_lua, openSandbox);
        if (lua_pcall(m_lua, 0, 0, 0) != LUA_OK) {
            closeState();
            return;
        }
        const QByteArray text = m_code.toUtf8();
        if (loadsAsExpression(m_lua, text)) {
            m_expression = true;
        } else if (luaL_loadbufferx(m_lua, text.constData(), size_t(text.size()), chunkName, "t")
            != LUA_OK) {
            if (lua_type(m_lua, -1) == LUA_TSTRING)
                m_syntaxError
                    = syntaxError(m_lua, text, QString::fromUtf8(lua_tostring(m_lua, -1)));
            else
                m_syntaxError = tr("the memory limit is too small for the script");
            lua_settop(m_lua, 0);
            return;
        }
        m_compiled = true;
    }

    // The position of the i-th declared port: where it was on the last tick, unless the
    // block's ports have moved since; a tick asks for each, and a search costs more.
    int portIndex(bool out, int i)
    {
        std::vector<int> &cache = out ? m_outputIndex : m_inputIndex;
        const QString &name = (out ? m_outputDeclarations : m_inputDeclarations).at(i).name;
        if (cache.size() <= size_t(i))
            cache.resize(size_t(i) + 1, -1);
        int &index = cache[size_t(i)];
        if (index < 0 || (out ? getOutPortName(index) : getInPortName(index)) != name)
            index = out ? getOutPortIndex(name) : getInPortIndex(name);
        return index;
    }

    void readInputs()
    {
        const int count = int(m_inputDeclarations.size());
        m_inputValues.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            InputValue &input = m_inputValues[size_t(i)];
            const int index = portIndex(false, i);
            const QString value = index >= 0 ? getInPortValue(index) : QString(QChar(0));
            if (BlockValue::isUnset(value)) {
                input.kind = InputValue::Nil;
                continue;
            }
            bool ok = true;
            switch (getInPortDataType(index)) {
            case PortDataString:
                input.kind = InputValue::String;
                input.text = value.toUtf8();
                break;
            case PortDataBool:
            case PortDataEvent:
                input.kind = InputValue::Boolean;
                input.boolean = BlockValue::toBool(value, &ok);
                break;
            case PortDataInt: {
                const double number = BlockValue::toNumber(value, &ok);
                if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0) {
                    input.kind = InputValue::Integer;
                    input.integer = lua_Integer(number);
                } else {
                    input.kind = InputValue::Number;
                    input.number = number;
                }
                break;
            }
            default:
                input.kind = InputValue::Number;
                input.number = BlockValue::toNumber(value, &ok);
                break;
            }
            if (!ok) {
                m_pendingError
                    = tr("input \"%1\" is not a %2")
                          .arg(m_inputDeclarations.at(i).name,
                              input.kind == InputValue::Boolean ? tr("boolean") : tr("number"));
            }
        }
    }

    // Runs protected, with the chunk and the block as arguments: the inputs and the clock
    // as globals, then the chunk, then the outputs' values as results.
    static int runTick(lua_State *L)
    {
        auto *self = static_cast<CScriptBlock *>(lua_touserdata(L, 2));
        lua_pushglobaltable(L);
        const int globals = 3;
        // The names as Lua strings, made once a declaration: a string made from a C string
        // is looked up on every call, and that is a good part of a short script's tick.
        const int inputs = int(self->m_inputNames.size());
        const int outputs = int(self->m_outputNames.size());
        if (self->m_namesDirty) {
            lua_createtable(L, 3 + inputs + outputs, 0);
            lua_pushliteral(L, "time");
            lua_rawseti(L, -2, 1);
            lua_pushliteral(L, "period");
            lua_rawseti(L, -2, 2);
            lua_pushliteral(L, "out");
            lua_rawseti(L, -2, 3);
            for (int i = 0; i < inputs; ++i) {
                lua_pushstring(L, self->m_inputNames.at(i).constData());
                lua_rawseti(L, -2, 4 + i);
            }
            for (int i = 0; i < outputs; ++i) {
                lua_pushstring(L, self->m_outputNames.at(i).constData());
                lua_rawseti(L, -2, 4 + inputs + i);
            }
            lua_rawsetp(L, LUA_REGISTRYINDEX, self);
            self->m_namesDirty = false;
        }
        lua_rawgetp(L, LUA_REGISTRYINDEX, self);
        const int names = 4;
        lua_rawgeti(L, names, 1);
        lua_pushnumber(L, self->m_time);
        lua_rawset(L, globals);
        lua_rawgeti(L, names, 2);
        lua_pushnumber(L, self->m_period);
        lua_rawset(L, globals);
        for (const QByteArray &name : std::as_const(self->m_retiredInputs)) {
            lua_pushstring(L, name.constData());
            lua_pushnil(L);
            lua_rawset(L, globals);
        }
        for (int i = 0; i < inputs; ++i) {
            const InputValue &input = self->m_inputValues[size_t(i)];
            lua_rawgeti(L, names, 4 + i);
            switch (input.kind) {
            case InputValue::Nil:
                lua_pushnil(L);
                break;
            case InputValue::Number:
                lua_pushnumber(L, input.number);
                break;
            case InputValue::Integer:
                lua_pushinteger(L, input.integer);
                break;
            case InputValue::Boolean:
                lua_pushboolean(L, input.boolean);
                break;
            case InputValue::String:
                lua_pushlstring(L, input.text.constData(), size_t(input.text.size()));
                break;
            }
            lua_rawset(L, globals);
        }
        lua_pushvalue(L, 1);
        lua_call(L, 0, self->m_expression ? 1 : 0);
        if (self->m_expression) {
            lua_rawgeti(L, names, 3);
            lua_insert(L, -2);
            lua_rawset(L, globals);
        }
        luaL_checkstack(L, outputs, "too many outputs");
        for (int i = 0; i < outputs; ++i) {
            lua_rawgeti(L, names, 4 + inputs + i);
            lua_rawget(L, globals);
        }
        return outputs;
    }

    void writeOutputs()
    {
        for (int i = 0; i < int(m_outputNames.size()); ++i) {
            const int slot = 3 + i;
            if (lua_isnil(m_lua, slot))
                continue;
            const QString name = m_outputDeclarations.at(i).name;
            const int index = portIndex(true, i);
            if (index < 0)
                continue;
            QString value;
            if (!outputText(slot, getOutPortDataType(index), &value)) {
                m_pendingError
                    = tr("output \"%1\" is not a %2")
                          .arg(name,
                              CPort(nullptr, QString(), getOutPortDataType(index)).dataTypeName());
                continue;
            }
            setOutPortValue(index, value);
        }
        if (m_pendingError.isEmpty())
            m_lastError.clear();
        else
            fail(QString());
    }

    // The value at slot as the text of a port of type; no Lua call, so nothing can fail.
    bool outputText(int slot, EPortDataType type, QString *text) const
    {
        const int luaType = lua_type(m_lua, slot);
        size_t length = 0;
        const char *chars = luaType == LUA_TSTRING ? lua_tolstring(m_lua, slot, &length) : nullptr;
        const QString string = chars ? QString::fromUtf8(chars, int(length)) : QString();
        switch (type) {
        case PortDataString:
            if (luaType == LUA_TSTRING)
                *text = string;
            else if (luaType == LUA_TBOOLEAN)
                *text = BlockValue::fromBool(lua_toboolean(m_lua, slot));
            else if (lua_isinteger(m_lua, slot))
                *text = BlockValue::fromInt(lua_tointeger(m_lua, slot));
            else if (luaType == LUA_TNUMBER)
                *text = BlockValue::fromNumber(lua_tonumber(m_lua, slot));
            else
                return false;
            return true;
        case PortDataBool:
        case PortDataEvent: {
            bool ok = true;
            if (luaType == LUA_TBOOLEAN)
                *text = BlockValue::fromBool(lua_toboolean(m_lua, slot));
            else if (luaType == LUA_TNUMBER)
                *text = BlockValue::fromBool(lua_tonumber(m_lua, slot) != 0.0);
            else if (luaType == LUA_TSTRING)
                *text = BlockValue::fromBool(BlockValue::toBool(string, &ok));
            else
                return false;
            return ok;
        }
        default: {
            bool ok = true;
            double number = 0.0;
            if (luaType == LUA_TNUMBER)
                number = lua_tonumber(m_lua, slot);
            else if (luaType == LUA_TBOOLEAN)
                number = lua_toboolean(m_lua, slot) ? 1.0 : 0.0;
            else if (luaType == LUA_TSTRING)
                number = BlockValue::toNumber(string, &ok);
            else
                return false;
            if (!ok)
                return false;
            if (type != PortDataInt) {
                *text = BlockValue::fromNumber(number);
            } else if (lua_isinteger(m_lua, slot)) {
                *text = BlockValue::fromInt(lua_tointeger(m_lua, slot));
            } else {
                if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
                    return false;
                *text = BlockValue::fromInt(std::llround(number));
            }
            return true;
        }
        }
    }

    QString memoryError() const
    {
        const QString text = tr("memory limit of %1 bytes reached").arg(m_memoryLimit);
        return m_budget.line > 0 ? tr("line %1: %2").arg(m_budget.line).arg(text) : text;
    }

    static QString runError(const QString &message)
    {
        // An error passed on by coroutine.wrap carries the line it passed through first.
        static const QRegularExpression positioned(QStringLiteral("^script:(\\d+): "));
        QString text = message;
        QString line;
        for (QRegularExpressionMatch match = positioned.match(text); match.hasMatch();
             match = positioned.match(text)) {
            line = match.captured(1);
            text = text.mid(match.capturedLength());
        }
        return line.isEmpty() ? text : tr("line %1: %2").arg(line, text);
    }

    // Relays the first error of the tick, once for as long as its text stays the same.
    void fail(const QString &error)
    {
        const QString text = m_pendingError.isEmpty() ? error : m_pendingError;
        m_pendingError.clear();
        if (text == m_lastError)
            return;
        m_lastError = text;
        Q_EMIT signalErrorDisplay(tr("%1: %2").arg(getInstanceName(), text));
    }

    void applyDeclaration(bool out, const QString &text)
    {
        QList<PortDeclaration> declarations;
        QString error;
        QString &storedError = out ? m_outputsError : m_inputsError;
        if (!parseDeclarations(text, &declarations, &error)) {
            storedError = error;
            return;
        }
        const QList<PortDeclaration> &other = out ? m_inputDeclarations : m_outputDeclarations;
        for (const PortDeclaration &declaration : std::as_const(declarations)) {
            if (findDeclaration(other, declaration.name)) {
                storedError = tr("\"%1\" is an %2 already")
                                  .arg(declaration.name, out ? tr("input") : tr("output"));
                return;
            }
        }
        storedError.clear();
        (out ? m_outputIndex : m_inputIndex).clear();
        QList<PortDeclaration> &current = out ? m_outputDeclarations : m_inputDeclarations;
        const int countBefore = out ? getOutPortSize() : getInPortSize();
        followDeclaration(out, current, declarations);
        current = declarations;
        QByteArrayList &names = out ? m_outputNames : m_inputNames;
        if (!out) {
            for (const QByteArray &name : std::as_const(names)) {
                if (!findDeclaration(declarations, QString::fromUtf8(name)))
                    m_retiredInputs.append(name);
            }
        }
        names.clear();
        for (const PortDeclaration &declaration : std::as_const(declarations))
            names.append(declaration.name.toUtf8());
        m_namesDirty = true;
        if ((out ? getOutPortSize() : getInPortSize()) != countBefore)
            Q_EMIT signalPortSizeChanged();
        // The other side may have been refused for a name this side has just given up, as
        // when a file sets the inputs before the outputs.
        if (!(out ? m_inputsError : m_outputsError).isEmpty())
            applyDeclaration(!out, out ? m_inputsText : m_outputsText);
    }

    // Brings one side's ports from the old declaration to the new: removes the ports it no
    // longer names, adds the new ones and moves the rest into place, each keeping its
    // value, its links and a show name given it elsewhere.
    void followDeclaration(
        bool out, const QList<PortDeclaration> &before, const QList<PortDeclaration> &after)
    {
        auto count = [&] { return out ? getOutPortSize() : getInPortSize(); };
        auto nameAt = [&](int i) { return out ? getOutPortName(i) : getInPortName(i); };
        auto indexOf = [&](const QString &name) {
            return out ? getOutPortIndex(name) : getInPortIndex(name);
        };
        auto showNameAt = [&](int i) { return out ? getOutPortShowName(i) : getInPortShowName(i); };
        auto setShowNameAt = [&](int i, const QString &shown) {
            out ? setOutPortShowName(i, shown) : setInPortShowName(i, shown);
        };
        auto remove = [&](const QString &name) { out ? removeOutPort(name) : removeInPort(name); };
        auto insert = [&](int i, const CPort &port) {
            out ? insertOutPort(i, port) : insertInPort(i, port);
        };

        for (int i = count() - 1; i >= 0; --i) {
            if (!findDeclaration(after, nameAt(i)))
                remove(nameAt(i));
        }
        bool moved = false;
        for (int i = 0; i < int(after.size()); ++i) {
            const PortDeclaration &declaration = after.at(i);
            const QString shown
                = declaration.showName.isEmpty() ? declaration.name : declaration.showName;
            const int at = indexOf(declaration.name);
            if (at < 0) {
                insert(i, CPort(this, declaration.name, declaration.type));
                setShowNameAt(i, shown);
                continue;
            }
            if (at != i) {
                // A removal takes the port's links; a move must not. The diagram follows a
                // move as a removal of a port that is gone by the time it looks: it plans its
                // copies anew and keeps the links, which name the port.
                const CPort port = (out ? getOutPorts() : getInPorts()).at(at);
                const QString keptShowName = showNameAt(at);
                {
                    const QSignalBlocker blocker(this);
                    remove(declaration.name);
                }
                Q_EMIT signalPortRemoved(port.uuid());
                insert(i, port);
                setShowNameAt(i, keptShowName);
                moved = true;
            }
            if ((out ? getOutPortDataType(i) : getInPortDataType(i)) != declaration.type)
                out ? setOutPortDataType(i, declaration.type)
                    : setInPortDataType(i, declaration.type);
            const PortDeclaration *old = findDeclaration(before, declaration.name);
            if (!old || old->showName != declaration.showName)
                setShowNameAt(i, shown);
        }
        if (moved)
            Q_EMIT signalPortChanged();
    }

    QString m_inputsText;
    QString m_outputsText;
    QString m_inputsError;
    QString m_outputsError;
    QList<PortDeclaration> m_inputDeclarations;
    QList<PortDeclaration> m_outputDeclarations;
    QByteArrayList m_inputNames;
    QByteArrayList m_outputNames;
    // Inputs no longer declared, whose globals the next tick clears.
    QByteArrayList m_retiredInputs;
    QString m_code;
    qint64 m_memoryLimit = 8 * 1024 * 1024;
    qint64 m_instructionLimit = 1000000;
    qint64 m_timeLimit = 1000;

    Budget m_budget;
    lua_State *m_lua = nullptr;
    bool m_compiled = false;
    bool m_expression = false;
    QString m_syntaxError;
    QString m_lastError;
    QString m_pendingError;
    std::vector<InputValue> m_inputValues;
    // Whether the state's table of the port names is to be made anew.
    bool m_namesDirty = true;
    std::vector<int> m_inputIndex;
    std::vector<int> m_outputIndex;
    double m_time = 0.0;
    double m_period = 0.0;
    QObject *m_clockDiagram = nullptr;
    const CDiagramClock *m_clock = nullptr;
};

#include "script.moc"
