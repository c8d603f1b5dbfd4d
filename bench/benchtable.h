// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// What the pair benchmarks share: a library side and its floor, registered under
// "<operation>|<size>|lib" and "<operation>|<size>|floor", run interleaved round after
// round, and collected quietly so that each program prints its own table of median
// ratios at the end.
#ifndef BENCHTABLE_H
#define BENCHTABLE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchtable {

using Body = std::function<void(benchmark::State &, int size)>;

// The rounds asked for by --rounds=N, which Google Benchmark leaves on the command line.
inline int rounds(int argc, char **argv, int fallback = 5)
{
    int rounds = fallback;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::stoi(argv[i] + 9));
    }
    return rounds;
}

inline std::string key(const std::string &operation, int size)
{
    return operation + '|' + std::to_string(size);
}

// A pair's two sides with the suffixes of their names, in the order a round runs them:
// every other round the floor goes first, so that neither side always runs on a cache
// or a clock that the other has just warmed.
inline std::array<std::pair<const char *, const Body *>, 2> inTurn(
    int round, const Body &lib, const Body &floor)
{
    if (round % 2 == 0)
        return { { { "|lib", &lib }, { "|floor", &floor } } };
    return { { { "|floor", &floor }, { "|lib", &lib } } };
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A line of a table: an operation at one size.
struct Row {
    std::string operation;
    int size;
    int calls; // the count one iteration's time is divided by
};

struct Times {
    std::vector<double> lib;
    std::vector<double> floor;

    // Library over floor within each round, so that a round's state of the machine
    // weighs on both sides alike.
    std::vector<double> ratios() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < lib.size() && i < floor.size(); ++i)
            ratios.push_back(lib[i] / floor[i]);
        return ratios;
    }
};

// Collects the runs quietly, by their key, for the program to print from.
class Reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            const auto bar = name.rfind('|');
            auto &times = m_times[name.substr(0, bar)];
            (name.compare(bar + 1, std::string::npos, "lib") == 0 ? times.lib : times.floor)
                .push_back(run.GetAdjustedRealTime());
        }
    }

protected:
    // Empty if the operation did not run at this size, as when a filter left it out.
    const Times &times(const std::string &operation, int size)
    {
        return m_times[key(operation, size)];
    }

private:
    std::map<std::string, Times> m_times;
};

} // namespace benchtable

#endif // BENCHTABLE_H
