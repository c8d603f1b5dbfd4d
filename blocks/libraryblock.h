// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef LIBRARYBLOCK_H
#define LIBRARYBLOCK_H

#include "blockplugin.h"
#include "blockvalue.h"

#include <CBlock.h>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

/*!
 * \brief The base of the standard blocks: ports made in one call, inputs read and outputs
 * written by the rule of blockvalue.h, and an icon drawn rather than loaded.
 *
 * A block derives from it, adds its ports in its constructor with addInput() and
 * addOutput(), reads them in execute() with number(), boolean(), integer() and text(),
 * which relay the rule's error text for an unreadable input, and draws its icon in
 * paintIcon(), or names a symbol in iconSymbol(). A block that keeps a state from tick to tick
 * keeps it in members of its own: the base reads the diagram's clock without a property lookup per
 * tick, and CRisingEdge takes the edges of a boolean input.
 */
class CLibraryBlock : public CBlock {
public:
    /*!
     * The block's icon, drawn once for each block type and kept. A console host that
     * draws nothing runs without a QGuiApplication, in which no pixmap can be made: it gets
     * no icon.
     */
    QIcon getIcon() override
    {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QIcon();
        static QHash<const QMetaObject *, QIcon> icons;
        QIcon &icon = icons[metaObject()];
        if (icon.isNull()) {
            QPixmap pixmap(iconSide, iconSide);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(0x30, 0x40, 0x60), 3));
            painter.drawRoundedRect(QRectF(2, 2, iconSide - 4, iconSide - 4), 8, 8);
            painter.setPen(
                QPen(QColor(0x10, 0x50, 0xa0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            paintIcon(painter, QRectF(12, 12, iconSide - 24, iconSide - 24));
            painter.end();
            icon = QIcon(pixmap);
        }
        return icon;
    }

protected:
    //! The side of the icon, in pixels.
    static constexpr int iconSide = 64;
    //! The range of the standard's INT, which integer() reads into.
    static constexpr int IntMin = -32768;
    static constexpr int IntMax = 32767;

    //! Appends an in-port \a name of \a type, shown as \a showName.
    void addInput(const char *name, EPortDataType type, const QString &showName)
    {
        const QString port = QString::fromLatin1(name);
        addInPort(CPort(this, port, type));
        setInPortShowName(port, showName);
    }
    //! Appends an out-port \a name of \a type, shown as \a showName.
    void addOutput(const char *name, EPortDataType type, const QString &showName)
    {
        const QString port = QString::fromLatin1(name);
        addOutPort(CPort(this, port, type));
        setOutPortShowName(port, showName);
    }

    //! In-port \a index as a number; 0, with the error relayed, when it is unreadable.
    double number(int index)
    {
        bool ok = true;
        const double value = BlockValue::toNumber(getInPortValue(index), &ok);
        if (!ok)
            relay(QCoreApplication::translate("CLibraryBlock", "input \"%1\" is not a number")
                      .arg(getInPortName(index)));
        return value;
    }
    //! In-port \a index as a boolean; false, with the error relayed, when it is unreadable.
    bool boolean(int index)
    {
        bool ok = true;
        const bool value = BlockValue::toBool(getInPortValue(index), &ok);
        if (!ok)
            relay(QCoreApplication::translate("CLibraryBlock", "input \"%1\" is not a boolean")
                      .arg(getInPortName(index)));
        return value;
    }
    /*!
     * In-port \a index as an INT of the standard: read as a number, cut towards zero and
     * held within IntMin to IntMax; NaN reads as 0.
     */
    int integer(int index)
    {
        const double value = number(index);
        if (std::isnan(value))
            return 0;
        return int(std::trunc(std::clamp(value, double(IntMin), double(IntMax))));
    }
    //! In-port \a index as text; an unset port gives the empty text.
    QString text(int index) { return BlockValue::toText(getInPortValue(index)); }

    void setNumber(int index, double value)
    {
        setOutPortValue(index, BlockValue::fromNumber(value));
    }
    void setBool(int index, bool value) { setOutPortValue(index, BlockValue::fromBool(value)); }
    void setInt(int index, qint64 value) { setOutPortValue(index, BlockValue::fromInt(value)); }

    //! Relays "INSTANCE: \a message" to the diagram.
    void relay(const QString &message)
    {
        Q_EMIT signalErrorDisplay(getInstanceName() + QLatin1String(": ") + message);
    }

    /*!
     * The clock of the diagram that holds the block, read through the diagram's property
     * once and kept; outside a diagram, a clock standing at 0.
     */
    const CDiagramClock &clock()
    {
        QObject *diagram = getDiagram();
        if (diagram != m_clockOf) {
            m_clockOf = diagram;
            m_clock = diagramClock(diagram);
        }
        static const CDiagramClock stopped;
        return m_clock ? *m_clock : stopped;
    }
    /*!
     * Whether the tick now running is at or after \a seconds. A time that a whole number
     * of periods reaches counts as reached, though n times the period may round below it.
     */
    bool reached(double seconds)
    {
        const CDiagramClock &now = clock();
        return now.time >= seconds - now.period * 1e-6;
    }

    //! A short text that the default paintIcon() draws, as "+" or "≥".
    virtual QString iconSymbol() const { return QString(); }
    /*!
     * Draws the icon's inside into \a area, with the painter's pen set for lines. \a area is
     * the middle of the frame; a drawing may use all of its inside, pixels 4 to 60.
     */
    virtual void paintIcon(QPainter &painter, const QRectF &area) const
    {
        const QString symbol = iconSymbol();
        paintText(painter, area, symbol, symbol.size() > 2 ? 18 : 30);
    }
    //! Draws \a text centred in \a box, in a bold font \a pixels high.
    static void paintText(QPainter &painter, const QRectF &box, const QString &text, int pixels)
    {
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(pixels);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, text);
    }
    //! Draws the line through \a points, given in a unit square with y upwards, into \a area.
    static void paintCurve(QPainter &painter, const QRectF &area, const QVector<QPointF> &points)
    {
        QPolygonF line;
        line.reserve(points.size());
        for (const QPointF &point : points) {
            line.append(QPointF(
                area.left() + point.x() * area.width(), area.bottom() - point.y() * area.height()));
        }
        painter.drawPolyline(line);
    }

private:
    QObject *m_clockOf = nullptr;
    const CDiagramClock *m_clock = nullptr;
};

/*!
 * \brief A block of one output computed from two inputs, "IN1" and "IN2" as the standard
 * names them, shown as a and b.
 */
class CBinaryBlock : public CLibraryBlock {
protected:
    CBinaryBlock(
        const QString &showName, EPortDataType in, EPortDataType out, const QString &outShowName)
    {
        setCustomShowName(showName);
        addInput("IN1", in, QStringLiteral("a"));
        addInput("IN2", in, QStringLiteral("b"));
        addOutput("OUT", out, outShowName);
    }
};

/*!
 * \brief The rising edge detector of the standard's R_TRIG: true for the one tick in which
 * its input turns true. It starts as if the input had been false, so an input that is
 * true at the first tick is an edge.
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

#endif // LIBRARYBLOCK_H
