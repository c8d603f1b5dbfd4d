// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CProbeBuffer.h"

#include <QLocale>

#include <cmath>
#include <limits>

// Keeps timed samples in parallel arrays that share one slot index, allocated in full here so that
// appending numbers never grows them. Both append methods classify a value, let push() claim the
// slot, then fill in its value and kind. Readers pass logical indexes, 0 being the oldest, which
// slot() maps onto the ring.
CProbeBuffer::CProbeBuffer(qsizetype capacity)
    : m_capacity(qMax<qsizetype>(1, capacity))
{
    m_times.resize(size_t(m_capacity));
    m_values.resize(size_t(m_capacity));
    m_kinds.resize(size_t(m_capacity));
}

// Claims a slot and sets only its time; the caller must write value and kind, or the slot keeps
// those of an earlier sample.
qsizetype CProbeBuffer::push(double time)
{
    qsizetype at;
    if (m_size < m_capacity) {
        at = slot(m_size);
        ++m_size;
    } else {
        // Full: the oldest slot is reused and the start moves on, wrapping at the end. With
        // capacity 3 and m_first 2, slot 2 is overwritten and m_first becomes 0.
        at = m_first;
        m_first = m_first + 1 == m_capacity ? 0 : m_first + 1;
        ++m_dropped;
    }
    m_times[size_t(at)] = time;
    if (!m_texts.empty())
        m_texts[size_t(at)] = QString();
    return at;
}

void CProbeBuffer::append(double time, const QString &value, bool boolean)
{
    constexpr double gap = std::numeric_limits<double>::quiet_NaN();
    if (value.size() == 1 && value.at(0) == QChar(0)) {
        const qsizetype at = push(time);
        m_values[size_t(at)] = gap;
        m_kinds[size_t(at)] = Unset;
        return;
    }
    if (boolean && (value == QLatin1String("true") || value == QLatin1String("false"))) {
        const qsizetype at = push(time);
        // Only "true" or "false" gets here, so a length of 4 means "true".
        m_values[size_t(at)] = value.size() == 4 ? 1.0 : 0.0;
        m_kinds[size_t(at)] = Boolean;
        return;
    }
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    // Only a text that reads back as written is kept as a number, so that text() gives
    // every sample as the port held it.
    if (isNumber && QString::number(number, 'g', QLocale::FloatingPointShortest) == value) {
        const qsizetype at = push(time);
        m_values[size_t(at)] = number;
        m_kinds[size_t(at)] = Number;
        return;
    }
    if (m_texts.empty())
        m_texts.resize(size_t(m_capacity));
    const qsizetype at = push(time);
    // "1.50" lands here: it plots as 1.5 but would print as "1.5", so its text is kept.
    m_values[size_t(at)] = isNumber ? number : gap;
    m_kinds[size_t(at)] = Text;
    m_texts[size_t(at)] = value;
}

void CProbeBuffer::appendNumber(double time, double value)
{
    const qsizetype at = push(time);
    m_values[size_t(at)] = value;
    m_kinds[size_t(at)] = Number;
}

void CProbeBuffer::clear()
{
    m_first = 0;
    m_size = 0;
    m_dropped = 0;
    m_texts.clear();
}

QString CProbeBuffer::text(qsizetype index) const
{
    const size_t at = size_t(slot(index));
    switch (Kind(m_kinds[at])) {
    case Unset:
        return QString();
    case Boolean:
        return m_values[at] != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case Number:
        return QString::number(m_values[at], 'g', QLocale::FloatingPointShortest);
    case Text:
        break;
    }
    return m_texts[at];
}

// Binary search, which needs times that never decrease. For times 1, 2, 2, 3 and a search for 2 it
// returns 1, the first of the equals.
qsizetype CProbeBuffer::lowerBound(double time) const
{
    qsizetype low = 0;
    qsizetype high = m_size;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (this->time(middle) < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
