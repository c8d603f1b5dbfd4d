// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CPortHistory.h"

#include <CBlock.h>
#include <CDiagram.h>
#include <CPlotPainter.h>
#include <CProbeBuffer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A slot that the tick left alone: a NaN no reading of a text gives.
const quint64 heldBits = 0x7ff4000000000001ULL;

double heldValue()
{
    double value;
    std::memcpy(&value, &heldBits, sizeof value);
    return value;
}

bool isHeld(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == heldBits;
}

} // namespace

double CPortHistory::plotValue(const QString &text)
{
    constexpr double gap = std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("true"))
        return 1;
    if (text == QLatin1String("false"))
        return 0;
    // The shortest text of any double has at most 24 characters; a tick reads thousands,
    // so they are read without QString's locale machinery.
    char digits[32];
    const qsizetype size = text.size();
    if (size == 0 || size > qsizetype(sizeof digits))
        return gap;
    const ushort *utf16 = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        if (utf16[i] >= 0x80)
            return gap;
        digits[i] = char(utf16[i]);
    }
    double value = gap;
    const auto read = std::from_chars(digits, digits + size, value);
    // A NaN read from "nan" is a gap too, and never the held mark.
    return read.ec == std::errc() && read.ptr == digits + size && !std::isnan(value) ? value : gap;
}

int CPortHistory::frameCount(qsizetype ports)
{
    const qsizetype fit = budget / qsizetype(sizeof(double)) / qMax<qsizetype>(1, ports);
    return int(qBound(qsizetype(fewest), fit, qsizetype(most)));
}

double *CPortHistory::beginTick(qint64 tick, const std::vector<Extent> &layout, bool *fresh)
{
    const bool same = layout.size() == m_layout.size()
        && std::equal(
            layout.begin(), layout.end(), m_layout.begin(), [](const Extent &a, const Extent &b) {
                return a.block == b.block && a.in == b.in && a.out == b.out;
            });
    if (!same) {
        m_layout = layout;
        m_ports = 0;
        for (const Extent &extent : layout)
            m_ports += extent.in + extent.out;
        m_count = frameCount(m_ports);
        m_frames.assign(size_t(m_ports) * size_t(m_count), heldValue());
        m_ticks.assign(size_t(m_count), -1);
        m_next = 0;
        m_offsets.clear();
    }
    *fresh = true;
    for (qint64 &recorded : m_ticks) {
        if (recorded >= tick)
            recorded = -1;
        else if (recorded >= 0)
            *fresh = false;
    }
    const int frame = m_next;
    m_next = (m_next + 1) % m_count;
    double *values = m_frames.data() + size_t(frame) * size_t(m_ports);
    // The oldest frame goes: the next oldest takes what it knows and does not.
    const qint64 going = m_ticks[size_t(frame)];
    int heir = -1;
    for (int i = 0; going >= 0 && i < m_count; ++i) {
        const qint64 recorded = m_ticks[size_t(i)];
        if (recorded > going && (heir < 0 || recorded < m_ticks[size_t(heir)]))
            heir = i;
    }
    if (heir >= 0) {
        double *next = m_frames.data() + size_t(heir) * size_t(m_ports);
        for (qsizetype i = 0; i < m_ports; ++i) {
            if (isHeld(next[i]))
                next[i] = values[i];
        }
    }
    m_ticks[size_t(frame)] = tick;
    std::fill(values, values + m_ports, heldValue());
    return values;
}

void CPortHistory::clear()
{
    m_layout.clear();
    m_ports = 0;
    m_frames.clear();
    m_ticks.clear();
    m_next = 0;
    m_count = 0;
    m_offsets.clear();
}

CPortHistory::Spark CPortHistory::spark(
    CBlock *block, bool out, int port, const CDiagram &diagram, const QSize &size) const
{
    Spark spark;
    if (m_offsets.isEmpty()) {
        qsizetype offset = 0;
        for (const Extent &extent : m_layout) {
            m_offsets.insert(extent.block, offset);
            offset += extent.in + extent.out;
        }
    }
    const auto found = m_offsets.constFind(block);
    if (found == m_offsets.constEnd())
        return spark;
    const qsizetype first = *found;
    const Extent *extent = nullptr;
    for (const Extent &candidate : m_layout) {
        if (candidate.block == block)
            extent = &candidate;
    }
    if (!extent || extent->in != block->getInPortSize() || extent->out != block->getOutPortSize())
        return spark;
    const qsizetype slot = first + (out ? extent->in + port : port);

    // The frames of the ticks that ran, oldest first: after an undo of ticks, the later
    // ones are the future.
    const qint64 now = diagram.tickCount();
    std::vector<int> frames;
    for (int i = 0; i < m_count; ++i) {
        const int frame = (m_next + i) % m_count;
        if (m_ticks[size_t(frame)] >= 0 && m_ticks[size_t(frame)] < now)
            frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end(),
        [this](int a, int b) { return m_ticks[size_t(a)] < m_ticks[size_t(b)]; });
    if (frames.empty())
        return spark;
    const bool boolean
        = (out ? block->getOutPortDataType(port) : block->getInPortDataType(port)) == PortDataBool;
    const double period = diagram.period();
    CProbeBuffer samples(qsizetype(frames.size()) * 2 + 2);
    const auto append = [&](qint64 tick, double value) {
        if (boolean && !std::isnan(value))
            samples.append(double(tick) * period,
                value != 0 ? QStringLiteral("true") : QStringLiteral("false"), true);
        else
            samples.appendNumber(double(tick) * period, value);
    };
    // A value holds until the tick before the next change, so that a curve steps where the
    // port did and is flat where it held; the last holds to the last tick. The oldest frame
    // knows every value but those of ports placed since, which hold the value they have.
    qint64 lastTick = -1;
    double last = 0;
    for (int frame : frames) {
        const double value = m_frames[size_t(frame) * size_t(m_ports) + size_t(slot)];
        if (isHeld(value))
            continue;
        const qint64 tick = m_ticks[size_t(frame)];
        if (lastTick >= 0 && tick - lastTick > 1)
            append(tick - 1, last);
        append(tick, value);
        lastTick = tick;
        last = value;
    }
    const qint64 newest = m_ticks[size_t(frames.back())];
    if (lastTick < 0) {
        last = plotValue(out ? block->getOutPortValue(port) : block->getInPortValue(port));
        lastTick = m_ticks[size_t(frames.front())];
        append(lastTick, last);
    }
    if (lastTick < newest)
        append(newest, last);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const double value = samples.value(i);
        if (std::isnan(value))
            continue;
        spark.least = spark.numbers ? qMin(spark.least, value) : value;
        spark.greatest = spark.numbers ? qMax(spark.greatest, value) : value;
        spark.numbers = true;
    }
    spark.ticks = newest + 1 - qint64(std::llround(samples.time(0) / period));
    const QString shown = out ? block->getOutPortShowName(port) : block->getInPortShowName(port);
    spark.image = CPlotPainter::render({ { block->getInstanceName() + QLatin1Char(' ') + shown,
                                           CPlotPainter::color(0), &samples } },
        size);
    return spark;
}
