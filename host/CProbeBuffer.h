// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPROBEBUFFER_H
#define CPROBEBUFFER_H

#include "blockmodel_host_export.h"

#include <QString>
#include <QtGlobal>

#include <vector>

/*!
 * \file CProbeBuffer.h
 * \brief The samples of one probed port: a ring of bounded size.
 */

/*!
 * \brief The values one port held, each with its diagram time, in a ring of fixed size.
 *
 * Once the ring is full, every new sample drops the oldest one, and dropped() counts
 * them. A sample keeps what kind of value the port held, so that a number, a boolean and
 * a text each read back as they were; value() is the sample as a plot draws it, NaN for
 * anything that is no number (a gap, never 0).
 *
 * A sample takes sampleBytes, all taken when the buffer is made; a ring whose port ever
 * held a text keeps a text slot per sample besides. The buffer is a plain value:
 * CProbeRecorder guards the buffers it fills.
 */
class BLOCKMODEL_HOST_EXPORT CProbeBuffer {
public:
    //! What a sample held.
    enum Kind : quint8 {
        Unset, //!< the port had never been given a value
        Number, //!< a number: value() holds it
        Boolean, //!< "true" or "false" on a boolean port: value() holds 1 or 0
        Text //!< any other text, kept whole; value() is its number, or NaN
    };

    //! The bytes a sample of numbers or booleans takes: its time, value and kind.
    static constexpr int sampleBytes = 17;

    //! An empty buffer that keeps at most \a capacity samples (at least 1).
    explicit CProbeBuffer(qsizetype capacity);

    //! The most samples the buffer keeps.
    qsizetype capacity() const { return m_capacity; }
    //! The samples kept now.
    qsizetype size() const { return m_size; }
    //! Whether no sample is kept.
    bool isEmpty() const { return m_size == 0; }
    //! The samples dropped, oldest first, to make room for newer ones.
    qint64 dropped() const { return m_dropped; }

    /*!
     * Appends the port text \a value at diagram time \a time, read by the rule of the
     * standard blocks: the unset value, a number as QString::toDouble() reads it, and on a
     * boolean port (\a boolean) "true" and "false". Anything else is kept as text.
     */
    void append(double time, const QString &value, bool boolean = false);
    //! Appends the number \a value at \a time.
    void appendNumber(double time, double value);
    //! Drops every sample and the dropped count.
    void clear();

    //! The time of sample \a index, 0 being the oldest kept.
    double time(qsizetype index) const { return m_times[slot(index)]; }
    //! Sample \a index as a plot draws it: NaN for a gap.
    double value(qsizetype index) const { return m_values[slot(index)]; }
    //! What sample \a index held.
    Kind kind(qsizetype index) const { return Kind(m_kinds[slot(index)]); }
    /*!
     * Sample \a index as text: a number as the shortest text that reads back to it,
     * "true" or "false", a text as it was, and the empty text for an unset port.
     */
    QString text(qsizetype index) const;
    //! The first sample at or after \a time; size() when there is none.
    qsizetype lowerBound(double time) const;

private:
    qsizetype slot(qsizetype index) const
    {
        const qsizetype at = m_first + index;
        return at < m_capacity ? at : at - m_capacity;
    }
    qsizetype push(double time);

    qsizetype m_capacity;
    qsizetype m_first = 0;
    qsizetype m_size = 0;
    qint64 m_dropped = 0;
    std::vector<double> m_times;
    std::vector<double> m_values;
    std::vector<quint8> m_kinds;
    // Made at the first text, so that a ring of numbers costs nothing for texts.
    std::vector<QString> m_texts;
};

#endif // CPROBEBUFFER_H
