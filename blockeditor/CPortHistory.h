// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPORTHISTORY_H
#define CPORTHISTORY_H

#include <QHash>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <vector>

class CBlock;
class CDiagram;

// The recent values of the ports of a diagram, for a port's hover to draw: the last
// capacity changes of each port, each with the tick that made it. A tick records only the
// ports it changed, so a port that holds its value costs nothing, and a block's rings are
// made at its first change, in one piece.
class CPortHistory {
public:
    static constexpr int capacity = 48;

    struct Change {
        qint64 tick = 0;
        QString value;
    };

    // The rings of one block's ports: its in-ports first, then its out-ports.
    class Rings {
    public:
        explicit Rings(int ports);
        int ports() const { return int(m_sizes.size()); }
        // Records that the tick numbered tick gave port value. A tick at or before the last
        // recorded, as after an undo of ticks, replaces what came from there on.
        void record(int port, qint64 tick, const QString &value);
        // The changes of port, oldest first, of the ticks before tick.
        std::vector<Change> changes(int port, qint64 before) const;

    private:
        std::vector<Change> m_changes;
        std::vector<quint8> m_first;
        std::vector<quint8> m_sizes;
    };

    // The rings of block, of in + out ports; made anew when the block has other ports now.
    Rings &rings(const CBlock *block, int in, int out);
    const Rings *find(const CBlock *block) const;
    void remove(const CBlock *block);
    void clear();

    // The recent values of a port drawn by the kit's plot into an image of size, with the
    // least and greatest number among them and the ticks they cover; a null image when
    // the port has no change recorded.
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
    QHash<const CBlock *, Rings> m_blocks;
};

#endif // CPORTHISTORY_H
