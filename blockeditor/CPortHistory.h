// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPORTHISTORY_H
#define CPORTHISTORY_H

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <vector>

class CBlock;
class CDiagram;

// The values the last ticks gave the ports of a diagram, for a port's hover to draw. A
// tick writes one frame: a slot a port, in the order of the diagram's blocks, of which it
// sets those of the ports it changed, so that its cost is a pass over memory in order and
// a number read for each change; a slot it leaves holds the value of the frame before. The frames
// hold numbers, not texts, so that a tick frees no string. An edit that places, removes or reshapes
// a block starts the history anew.
class CPortHistory {
public:
    // The frames take at most budget bytes, and there are from fewest to most of them: a
    // small diagram keeps some seconds of its ports, one of 10,000 blocks a few tenths.
    static constexpr qsizetype budget = qsizetype(8) << 20;
    static constexpr int fewest = 16;
    static constexpr int most = 250;
    // The ticks a history keeps: frameCount(ports) of them.
    static int frameCount(qsizetype ports);

    // A block of the diagram and its port counts, as a tick found them.
    struct Extent {
        CBlock *block;
        int in;
        int out;
    };

    // A value as a plot draws it, as CProbeBuffer reads it: a number, a boolean as 1 or 0,
    // NaN (a gap) for any other text.
    static double plotValue(const QString &text);

    // Starts the frame of the tick numbered tick, which runs on the blocks of layout with
    // those ports, and returns its slots: the in-ports of the first block, its out-ports,
    // then those of the next. A tick at or before one recorded, as after an undo of ticks,
    // takes the place of those from there on. When *fresh comes back true the history
    // holds no other tick, and every slot is to be set, changed or not, so that the oldest
    // frame knows every port's value: the next frames hold only what changed, and the
    // oldest hands what it knows to the next before it goes.
    double *beginTick(qint64 tick, const std::vector<Extent> &layout, bool *fresh);
    void clear();

    // The recent values of a port drawn by the kit's plot into an image of size, with the
    // least and greatest number among them and the ticks they cover; a null image when
    // no tick is recorded for the port.
    struct Spark {
        QImage image;
        double least = 0;
        double greatest = 0;
        bool numbers = false;
        qint64 ticks = 0;
    };
    Spark spark(
        CBlock *block, bool out, int port, const CDiagram &diagram, const QSize &size) const;

private:
    std::vector<Extent> m_layout;
    qsizetype m_ports = 0;
    std::vector<double> m_frames;
    // The tick of each frame; -1 for none.
    std::vector<qint64> m_ticks;
    int m_next = 0;
    int m_count = 0;
    // Where each block's slots begin, made when a hover first asks.
    mutable QHash<const CBlock *, qsizetype> m_offsets;
};

#endif // CPORTHISTORY_H
