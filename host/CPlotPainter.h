// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPLOTPAINTER_H
#define CPLOTPAINTER_H

#include "blockmodel_host_export.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <limits>

class CProbeBuffer;
class QPainter;

/*!
 * \file CPlotPainter.h
 * \brief The one drawing of probed signals over time, shared by pictures and editors.
 */

/*!
 * \brief What CPlotPainter draws beyond the series: the window of time and a title.
 */
struct BLOCKMODEL_HOST_EXPORT CPlotOptions {
    //! The first time shown, in seconds; NaN for the oldest sample of any series.
    double from = std::numeric_limits<double>::quiet_NaN();
    //! The last time shown, in seconds; NaN for the newest sample of any series.
    double to = std::numeric_limits<double>::quiet_NaN();
    //! A line above the legend; empty for none.
    QString title;
};

/*!
 * \brief Draws several probes over a window of diagram time: a legend, axes and a curve
 * each.
 *
 * Time runs to the right on an axis whose ticks are in the unit that suits the window
 * (µs, ms, s, min or h); the values share one axis, or read "false" and "true" when every
 * series is boolean. A boolean series is drawn in steps, a number as lines between its
 * samples; a sample that is no number breaks the curve, so a gap shows as a gap. Where
 * more samples fall into a pixel column than one, the column is drawn from their least
 * to their greatest value, so that no spike disappears, however many samples there are:
 * a drawing costs one pass over the samples in the window, and no more pixels than the
 * plot has columns.
 */
class BLOCKMODEL_HOST_EXPORT CPlotPainter {
public:
    //! One curve.
    struct Series {
        QString label; //!< its name in the legend: instance path and port show name
        QColor color; //!< its colour; see color()
        const CProbeBuffer *buffer = nullptr; //!< its samples, read while painting
    };

    //! The colour of series \a index: 16 colours that differ on white, then round again.
    static QColor color(int index);
    //! The area of \a rect that the curves take, between the legend and the axes.
    static QRectF plotArea(QPainter *painter, const QRectF &rect, const QList<Series> &series,
        const CPlotOptions &options = CPlotOptions());
    //! Draws \a series into \a rect of \a painter, its background included.
    static void paint(QPainter *painter, const QRectF &rect, const QList<Series> &series,
        const CPlotOptions &options = CPlotOptions());
    //! \a series drawn by paint() into a picture of \a size.
    static QImage render(const QList<Series> &series, const QSize &size,
        const CPlotOptions &options = CPlotOptions());
};

#endif // CPLOTPAINTER_H
