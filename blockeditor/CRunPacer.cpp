// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CRunPacer.h"

#include <cmath>

void CRunPacer::start(double period)
{
    m_period = period > 0 ? period : 0.01;
    m_done = 0;
    m_clock.start();
}

// The ticks whose diagram time has passed, counting the one at the start.
qint64 CRunPacer::dueTicks() const
{
    return qint64(std::floor(double(m_clock.nsecsElapsed()) * 1e-9 / m_period)) + 1;
}

bool CRunPacer::isDue() const
{
    return m_clock.isValid() && m_done < dueTicks();
}

void CRunPacer::ticked()
{
    ++m_done;
}

void CRunPacer::dropBacklog()
{
    if (isDue())
        m_done = dueTicks();
}

int CRunPacer::msecsToNext() const
{
    if (!m_clock.isValid() || isDue())
        return 0;
    const double next = double(m_done) * m_period - double(m_clock.nsecsElapsed()) * 1e-9;
    return int(std::ceil(next * 1e3));
}
