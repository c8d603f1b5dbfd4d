// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef FUNCTIONBLOCK_H
#define FUNCTIONBLOCK_H

#include "blockvalue.h"

#include <CBlock.h>
#include <blockplugin.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

/*
 * The base of the library's blocks that keep a state from tick to tick: the bistables and
 * edges, the counters, the timers and the dynamics. It reads and writes the ports by the
 * rules of blockvalue.h, relays the error text of an unreadable input, reads the
 * diagram's clock without a property lookup per tick, and frames the icon that each block
 * draws.
 *
 * It declares no Q_OBJECT of its own: the blocks derived from it do, and their meta
 * objects chain to CBlock's.
 */
class CFunctionBlock : public CBlock {
public:
    QIcon getIcon() override
    {
        // A console host that draws nothing runs without a QGuiApplication, in which a
        // pixmap cannot be made.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QIcon();
        QPixmap pixmap(IconSide, IconSide);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 2));
        painter.setBrush(QColor(0xf4, 0xf6, 0xf8));
        painter.drawRoundedRect(QRectF(1, 1, IconSide - 2, IconSide - 2), 8, 8);
        painter.setPen(
            QPen(QColor(0x1d, 0x3b, 0x5c), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        paintIcon(painter);
        painter.end();
        return QIcon(pixmap);
    }

protected:
    //! The side of the square that paintIcon() draws in.
    static constexpr int IconSide = 64;

    //! Draws the block's glyph with \a painter, whose pen is set, inside the frame.
    virtual void paintIcon(QPainter &painter) const = 0;

    //! Draws \a text centred in \a box, in a bold font \a pixels high.
    static void paintText(QPainter &painter, const QRectF &box, const QString &text, int pixels)
    {
        QFont font = painter.font();
        font.setPixelSize(pixels);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, text);
    }

    void addInput(const QString &name, EPortDataType type, const QString &showName)
    {
        addInPort(CPort(this, name, type));
        setInPortShowName(name, showName);
    }

    void addOutput(const QString &name, EPortDataType type, const QString &showName)
    {
        addOutPort(CPort(this, name, type));
        setOutPortShowName(name, showName);
    }

    //! In-port \a index as a number; an unreadable value reads as 0 and is relayed.
    double readNumber(int index)
    {
        bool readable = false;
        const double value = BlockValue::toNumber(getInPortValue(index), &readable);
        if (Q_UNLIKELY(!readable))
            relayUnreadable(index, "number");
        return value;
    }

    //! In-port \a index as a boolean; an unreadable value reads as false and is relayed.
    bool readBool(int index)
    {
        bool readable = false;
        const bool value = BlockValue::toBool(getInPortValue(index), &readable);
        if (Q_UNLIKELY(!readable))
            relayUnreadable(index, "boolean");
        return value;
    }

    /*!
     * In-port \a index as an INT of the standard: read as a number, cut towards zero and
     * held within IntMin to IntMax; NaN reads as 0.
     */
    int readInt(int index)
    {
        const double value = readNumber(index);
        if (std::isnan(value))
            return 0;
        return int(std::trunc(std::clamp(value, double(IntMin), double(IntMax))));
    }

    void writeNumber(int index, double value)
    {
        setOutPortValue(index, BlockValue::fromNumber(value));
    }
    void writeBool(int index, bool value) { setOutPortValue(index, BlockValue::fromBool(value)); }
    void writeInt(int index, qint64 value) { setOutPortValue(index, BlockValue::fromInt(value)); }

    /*!
     * The clock of the block's diagram; a block in no diagram (or in a host that keeps no
     * time) runs at the default period with its tick count at 0.
     */
    const CDiagramClock &clock()
    {
        QObject *diagram = getDiagram();
        if (diagram != m_clockOwner) {
            m_clockOwner = diagram;
            m_clock = diagramClock(diagram);
        }
        static const CDiagramClock standalone;
        return m_clock ? *m_clock : standalone;
    }

    //! The time between two ticks, in seconds.
    double period() { return clock().period; }

    //! The range of the standard's INT, which CV and PV of the counters hold.
    static constexpr int IntMin = -32768;
    static constexpr int IntMax = 32767;

private:
    void relayUnreadable(int index, const char *kind)
    {
        Q_EMIT signalErrorDisplay(
            QStringLiteral("%1: input \"%2\" is not a %3")
                .arg(getInstanceName(), getInPortName(index), QLatin1String(kind)));
    }

    QObject *m_clockOwner = nullptr;
    const CDiagramClock *m_clock = nullptr;
};

/*
 * The rising edge detector of the standard's R_TRIG: true for the one tick in which its
 * input turns true. It starts as if the input had been false, so an input that is true at
 * the first tick is an edge.
 */
struct CRisingEdge {
    bool operator()(bool clk)
    {
        const bool edge = clk && !memory;
        memory = clk;
        return edge;
    }
    bool memory = false;
};

#endif // FUNCTIONBLOCK_H
