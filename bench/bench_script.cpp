// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The Script block's tick beside its floor: a 10-operator expression through the block's
// execute(), which reads its inputs from its ports, runs the chunk under its budget and
// writes its output, beside calling the same compiled Lua function directly on a plain
// Lua state; and that direct call with the instruction budget's count hook beside the
// same call without it.
#include "benchtable.h"

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char expression[] = "a * 2 + b - c / 4 + a * b - c % 7 + b ^ 2";

using Body = benchtable::Body;

struct Pair {
    const char *operation;
    Body lib;
    Body floor;
};

CBlockRegistry &registry()
{
    static CBlockRegistry registry;
    if (registry.types().isEmpty())
        registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    return registry;
}

// A plain state with the expression compiled and its inputs set: the floor of a tick.
lua_State *compiledState()
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    const std::string chunk = std::string("return ") + expression;
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK)
        qFatal("%s", lua_tostring(L, -1));
    return L;
}

void callDirectly(lua_State *L)
{
    lua_pushnumber(L, 3);
    lua_setglobal(L, "a");
    lua_pushnumber(L, 4);
    lua_setglobal(L, "b");
    lua_pushnumber(L, 5);
    lua_setglobal(L, "c");
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
        qFatal("%s", lua_tostring(L, -1));
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
}

lua_Integer hookCalls = 0;

void countHook(lua_State *, lua_Debug *)
{
    ++hookCalls;
}

Body direct(bool budgeted)
{
    return [budgeted](benchmark::State &state, int) {
        lua_State *L = compiledState();
        for (auto _ : state) {
            if (budgeted)
                lua_sethook(L, countHook, LUA_MASKCOUNT, 1000);
            callDirectly(L);
        }
        lua_close(L);
    };
}

void throughExecute(benchmark::State &state, int)
{
    CDiagram diagram;
    CBlock *block = diagram.placeBlock(registry(), QStringLiteral("Script"));
    if (!block) {
        state.SkipWithError("the Script plug-in is not in " BLOCKMODEL_PLUGIN_DIR);
        return;
    }
    block->setProperty("inputs", QStringLiteral("a, b, c"));
    block->setProperty("outputs", QStringLiteral("out"));
    block->setProperty("code", QString::fromLatin1(expression));
    block->setInPortValue(0, QStringLiteral("3"));
    block->setInPortValue(1, QStringLiteral("4"));
    block->setInPortValue(2, QStringLiteral("5"));
    for (auto _ : state)
        block->execute();
    if (block->getOutPortValue(0) != QStringLiteral("31.75"))
        state.SkipWithError(
            qPrintable(QStringLiteral("the block gave ") + block->getOutPortValue(0)));
}

std::vector<Pair> pairs()
{
    return {
        { "execute() of a 10-operator expression", throughExecute, direct(false) },
        { "direct call, budgeted", direct(true), direct(false) },
    };
}

class TableReporter : public benchtable::Reporter {
public:
    void print(const std::vector<Pair> &pairs)
    {
        using benchtable::median;
        std::printf("%-40s %10s %12s %7s %14s\n", "operation", "lib ns", "floor ns", "ratio",
            "lib calls/s");
        for (const Pair &pair : pairs) {
            const benchtable::Times &t = times(pair.operation, 1);
            if (t.lib.empty() || t.floor.empty())
                continue;
            std::printf("%-40s %10.1f %12.1f %7.3f %14.0f\n", pair.operation, median(t.lib),
                median(t.floor), median(t.ratios()), 1e9 / median(t.lib));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int rounds = benchtable::rounds(argc, argv);

    const std::vector<Pair> all = pairs();
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : all) {
            const std::string key = benchtable::key(pair.operation, 1);
            for (const auto &[suffix, body] : benchtable::inTurn(round, pair.lib, pair.floor))
                benchmark::RegisterBenchmark((key + suffix).c_str(), *body, 1)->MinTime(0.2);
        }
    }
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    table.print(all);
    benchmark::Shutdown();
    return 0;
}
