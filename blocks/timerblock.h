// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef TIMERBLOCK_H
#define TIMERBLOCK_H

#include "libraryblock.h"

/*!
 * \brief The base of the standard's timers: IN and PT in, Q and ET out, PT and ET in
 * seconds.
 *
 * A timer counts the ticks it has been timing and never adds up periods: its elapsed time
 * is that count times the diagram's period, the same on every run and every machine. PT
 * is rounded up to whole ticks (a PT within 1e-12 of a whole number of ticks is that
 * number, so that 0.07 s at 0.01 s a tick is 7 ticks, as 0.07 / 0.01 rounds above 7), and
 * ET never passes PT: once the time is up, ET is PT as given. A PT that is negative or NaN
 * times as 0, and an infinite one never ends.
 */
class CTimerBlock : public CLibraryBlock {
public:
    void execute() final
    {
        const bool in = boolean(0);
        const double preset = number(1);
        const double period = clock().period;
        m_preset = preset > 0.0 ? preset : 0.0;
        m_presetTicks = std::ceil(m_preset / period * (1.0 - 1e-12));
        const bool q = step(in);
        setBool(0, q);
        setNumber(1,
            m_phase == Phase::Timing     ? double(m_ticks) * period
                : m_phase == Phase::Done ? m_preset
                                         : 0.0);
    }

    QString selfCheck() override
    {
        bool readable = false;
        const double preset = BlockValue::toNumber(getInPortValue(1), &readable);
        if (readable && (preset < 0.0 || std::isnan(preset)))
            return tr("the preset PT is %1: it times as 0 s").arg(BlockValue::fromNumber(preset));
        return QString();
    }

protected:
    // Running is TOF's phase while IN is true: Q is held and nothing is timed yet.
    enum class Phase { Idle, Running, Timing, Done };

    CTimerBlock()
    {
        addInput("IN", PortDataBool, tr("input"));
        addInput("PT", PortDataFloat, tr("preset (s)"));
        addOutput("Q", PortDataBool, tr("output"));
        addOutput("ET", PortDataFloat, tr("elapsed (s)"));
    }

    //! Takes \a in into the phase and returns Q.
    virtual bool step(bool in) = 0;

    //! Starts timing from this tick, which counts as 0 s.
    void start()
    {
        m_ticks = 0;
        settle();
    }

    //! Counts this tick as one period more.
    void count()
    {
        ++m_ticks;
        settle();
    }

    Phase m_phase = Phase::Idle;

private:
    // Timing, or Done when the ticks counted have reached PT (which may change meanwhile).
    void settle() { m_phase = double(m_ticks) >= m_presetTicks ? Phase::Done : Phase::Timing; }

    qint64 m_ticks = 0;
    double m_preset = 0.0;
    double m_presetTicks = 0.0;
};

#endif // TIMERBLOCK_H
