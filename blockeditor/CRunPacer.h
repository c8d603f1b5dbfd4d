// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CRUNPACER_H
#define CRUNPACER_H

#include <QElapsedTimer>

// Paces Run to the diagram's period on the wall clock: the tick of diagram time t is due
// once t has passed since the start, so a person watches the diagram at its own speed. A
// run that falls behind, on a diagram whose ticks take longer than its period, does not
// race to catch up: the ticks it could not fit in are taken off the schedule, and it goes
// on as fast as the frames leave room for.
class CRunPacer {
public:
    // Starts the schedule now, one tick every period seconds (above 0), the first at once.
    void start(double period);
    bool isDue() const;
    void ticked();
    // Takes the ticks that are overdue off the schedule.
    void dropBacklog();
    // The milliseconds until the next tick is due; 0 when one is due now.
    int msecsToNext() const;

private:
    qint64 dueTicks() const;

    QElapsedTimer m_clock;
    double m_period = 0.01;
    qint64 m_done = 0;
};

#endif // CRUNPACER_H
