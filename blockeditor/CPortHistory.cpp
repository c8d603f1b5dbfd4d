// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CPortHistory.h"

#include <CBlock.h>
#include <CDiagram.h>
#include <CPlotPainter.h>
#include <CProbeBuffer.h>

#include <cmath>

static_assert(CPortHistory::capacity <= 255, "a ring's size is kept in a byte");

CPortHistory::Rings::Rings(int ports)
    : m_changes(size_t(ports) * capacity)
    , m_first(size_t(ports), 0)
    , m_sizes(size_t(ports), 0)
{
}

void CPortHistory::Rings::record(int port, qint64 tick, const QString &value)
{
    if (port < 0 || port >= ports())
        return;
    Change *ring = m_changes.data() + size_t(port) * capacity;
    quint8 &first = m_first[size_t(port)];
    quint8 &size = m_sizes[size_t(port)];
    while (size > 0 && ring[(first + size - 1) % capacity].tick >= tick)
        --size;
    if (size == capacity) {
        first = quint8((first + 1) % capacity);
        --size;
    }
    Change &change = ring[(first + size) % capacity];
    change.tick = tick;
    change.value = value;
    ++size;
}

std::vector<CPortHistory::Change> CPortHistory::Rings::changes(int port, qint64 before) const
{
    std::vector<Change> changes;
    if (port < 0 || port >= ports())
        return changes;
    const Change *ring = m_changes.data() + size_t(port) * capacity;
    const int first = m_first[size_t(port)];
    const int size = m_sizes[size_t(port)];
    for (int i = 0; i < size; ++i) {
        const Change &change = ring[(first + i) % capacity];
        if (change.tick < before)
            changes.push_back(change);
    }
    return changes;
}

CPortHistory::Rings &CPortHistory::rings(const CBlock *block, int in, int out)
{
    auto it = m_blocks.find(block);
    if (it == m_blocks.end() || it->ports() != in + out)
        it = m_blocks.insert(block, Rings(in + out));
    return *it;
}

const CPortHistory::Rings *CPortHistory::find(const CBlock *block) const
{
    const auto it = m_blocks.constFind(block);
    return it == m_blocks.constEnd() ? nullptr : &*it;
}

void CPortHistory::remove(const CBlock *block)
{
    m_blocks.remove(block);
}

void CPortHistory::clear()
{
    m_blocks.clear();
}

CPortHistory::Spark CPortHistory::spark(
    CBlock *block, bool out, int port, const CDiagram &diagram, const QSize &size) const
{
    Spark spark;
    const Rings *rings = find(block);
    const int index = out ? block->getInPortSize() + port : port;
    if (!rings || rings->ports() != block->getInPortSize() + block->getOutPortSize())
        return spark;
    // Only the ticks that ran: after an undo of ticks, the later changes are the future.
    const qint64 now = diagram.tickCount();
    const std::vector<Change> changes = rings->changes(index, now);
    if (changes.empty())
        return spark;
    const bool boolean
        = (out ? block->getOutPortDataType(port) : block->getInPortDataType(port)) == PortDataBool;
    const double period = diagram.period();
    // A value holds until the tick before the next change, so that a curve steps where
    // the port did and is flat where it held; the last holds to the last tick.
    CProbeBuffer samples(qsizetype(changes.size()) * 2 + 1);
    for (size_t i = 0; i < changes.size(); ++i) {
        if (i > 0 && changes[i].tick - changes[i - 1].tick > 1)
            samples.append(double(changes[i].tick - 1) * period, changes[i - 1].value, boolean);
        samples.append(double(changes[i].tick) * period, changes[i].value, boolean);
    }
    if (changes.back().tick < now - 1)
        samples.append(double(now - 1) * period, changes.back().value, boolean);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const double value = samples.value(i);
        if (std::isnan(value))
            continue;
        spark.least = spark.numbers ? qMin(spark.least, value) : value;
        spark.greatest = spark.numbers ? qMax(spark.greatest, value) : value;
        spark.numbers = true;
    }
    spark.ticks = now - changes.front().tick;
    const QString shown = out ? block->getOutPortShowName(port) : block->getInPortShowName(port);
    spark.image = CPlotPainter::render({ { block->getInstanceName() + QLatin1Char(' ') + shown,
                                           CPlotPainter::color(0), &samples } },
        size);
    return spark;
}
