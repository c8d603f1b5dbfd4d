// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "pacing.h"

#include <QtAlgorithms>

#include <atomic>
#include <cerrno>
#include <ctime>
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace {

// Set from the signal handler: lock-free, so that setting it there is safe.
std::atomic<int> stopSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void askToStop(int signal)
{
    if (stopSignal.exchange(signal) != 0) {
        // Asked before: the run may be stuck in a block, so end as the signal would.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

qint64 now()
{
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The histogram keeps values below 128 exactly, and above them the top 8 bits of each.
constexpr int exactBelow = 128;
constexpr int bucketCount = 128 * 57;

int bucketOf(qint64 value)
{
    if (value < exactBelow)
        return int(value);
    const int shift = 63 - int(qCountLeadingZeroBits(quint64(value))) - 7;
    return 128 * shift + int(value >> shift);
}

qint64 lowestOf(int bucket)
{
    if (bucket < exactBelow)
        return bucket;
    const int shift = bucket / 128 - 1;
    return qint64(bucket - 128 * shift) << shift;
}

} // namespace

StopOnSignals::StopOnSignals()
{
    stopSignal.store(0);
    struct sigaction action = {};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInterrupt);
    sigaction(SIGTERM, &action, &m_oldTerminate);
}

StopOnSignals::~StopOnSignals()
{
    sigaction(SIGINT, &m_oldInterrupt, nullptr);
    sigaction(SIGTERM, &m_oldTerminate, nullptr);
}

int StopOnSignals::signal()
{
    return stopSignal.load();
}

DurationHistogram::DurationHistogram()
    : m_buckets(bucketCount, 0)
{
}

void DurationHistogram::add(qint64 nanoseconds)
{
    const qint64 value = qMax<qint64>(0, nanoseconds);
    ++m_buckets[size_t(bucketOf(value))];
    ++m_count;
    m_max = qMax(m_max, value);
}

qint64 DurationHistogram::quantile(double fraction) const
{
    if (m_count == 0)
        return 0;
    const qint64 rank = qMax<qint64>(1, qint64(fraction * double(m_count) + 0.999999));
    qint64 seen = 0;
    for (int bucket = 0; bucket < bucketCount; ++bucket) {
        seen += m_buckets[size_t(bucket)];
        if (seen >= rank)
            return qMin(lowestOf(bucket), m_max);
    }
    return m_max;
}

Pacer::Pacer(qint64 periodNanoseconds)
    : m_period(qMax<qint64>(1, periodNanoseconds))
    , m_start(now())
{
#if defined(Q_OS_LINUX)
    // Linux lets a sleep overshoot by the thread's timer slack, 50 us by default, to save
    // wake-ups; a paced run wants its ticks on time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

bool Pacer::waitForTick()
{
    const qint64 due = m_start + m_slot * m_period;
    timespec until;
    until.tv_sec = time_t(due / 1000000000);
    until.tv_nsec = long(due % 1000000000);
    // A signal wakes the sleep; one that is not a request to stop lets it go on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        if (StopOnSignals::signal() != 0)
            return false;
    }
    if (StopOnSignals::signal() != 0)
        return false;
    m_jitter.add(now() - due);
    return true;
}

void Pacer::tickDone()
{
    const qint64 ended = now();
    const qint64 deadline = m_start + (m_slot + 1) * m_period;
    if (ended <= deadline) {
        ++m_slot;
        return;
    }
    ++m_overruns;
    // The first boundary at or after the end: the periods in between are skipped.
    const qint64 next = (ended - m_start + m_period - 1) / m_period;
    m_skipped += next - (m_slot + 1);
    m_slot = next;
}
