// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Running ticks to the wall clock, and stopping a run between ticks on a signal.
#ifndef BLOCKHOST_PACING_H
#define BLOCKHOST_PACING_H

#include <QtGlobal>

#include <csignal>
#include <vector>

// While it lives, the first SIGINT or SIGTERM asks the run to stop between ticks; a second
// one ends the program as the signal would have. The handler only sets a flag.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

    // The signal that asked to stop; 0 while none did.
    static int signal();

private:
    struct sigaction m_oldInterrupt;
    struct sigaction m_oldTerminate;
};

// Durations in nanoseconds, each kept to within 1/128 of itself in the same memory however
// many are added, so that a run of any length can tell its median and its p99.
class DurationHistogram {
public:
    DurationHistogram();
    void add(qint64 nanoseconds);
    qint64 count() const { return m_count; }
    // The smallest kept duration that at least the fraction of them do not exceed.
    qint64 quantile(double fraction) const;
    qint64 max() const { return m_max; }

private:
    std::vector<qint64> m_buckets;
    qint64 m_count = 0;
    qint64 m_max = 0;
};

// Paces ticks to CLOCK_MONOTONIC, one at every period boundary from the first. A tick
// that ends after the next boundary (an overrun) is not made up for: the next tick starts
// at the first boundary after it ended, so ticks never bunch up.
class Pacer {
public:
    explicit Pacer(qint64 periodNanoseconds);

    // Sleeps until the next tick is due; false when a signal asked to stop first.
    bool waitForTick();
    // Marks the end of the tick that waitForTick() let start.
    void tickDone();

    qint64 overruns() const { return m_overruns; }
    qint64 skippedPeriods() const { return m_skipped; }
    // How late each tick started after its boundary.
    const DurationHistogram &jitter() const { return m_jitter; }

private:
    qint64 m_period;
    qint64 m_start;
    qint64 m_slot = 0;
    qint64 m_overruns = 0;
    qint64 m_skipped = 0;
    DurationHistogram m_jitter;
};

#endif // BLOCKHOST_PACING_H
