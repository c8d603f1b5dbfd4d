// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Drawn with QPainter alone. The plotting libraries Debian 12 has for Qt need Qt Widgets
// (Qwt, QCustomPlot) or are GPL-3 outside a commercial licence (Qt Charts, QCustomPlot),
// which the kit, Qt Core and Gui only under BSD-3-Clause, cannot take; and a scope's one
// hard part, a pixel column's least and greatest sample, is ours to write with any of them.
#include "CPlotPainter.h"

#include "CProbeBuffer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double pad = 8;
constexpr double swatch = 18;

// A step of 1, 2 or 5 times a power of ten that cuts range into about count parts.
double niceStep(double range, double count)
{
    const double raw = range / std::max(1.0, count);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    const double nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    return nice * magnitude;
}

// The values of about count ticks of niceStep() between low and high, never fewer than
// two where a finer step finds them, and no more than the plot could show: a range far
// smaller than its values would give ticks that doubles cannot tell apart.
QVector<double> ticksBetween(double low, double high, double count, double *step)
{
    constexpr int most = 200;
    QVector<double> ticks;
    for (double wanted = std::min(count, double(most)); wanted <= most; wanted *= 2) {
        *step = niceStep(high - low, wanted);
        if (!std::isfinite(*step) || *step <= 0)
            return {};
        ticks.clear();
        // Ticks that round to one double are one tick.
        const double first = std::ceil(low / *step) * *step;
        for (int k = 0; k < 4 * most && ticks.size() < most; ++k) {
            const double value = first + k * *step;
            if (value > high)
                break;
            if (ticks.isEmpty() || value > ticks.last())
                ticks.append(value);
        }
        if (ticks.size() >= 2)
            break;
    }
    return ticks;
}

QString tickText(double value, double step, double mostDigits = 17)
{
    value = std::round(value / step) * step;
    if (std::fabs(value) < step * 1e-9)
        value = 0;
    // Eight digits, or as many as tell this tick from the next one far from zero.
    const double needed = std::ceil(std::log10(std::fabs(value) / step)) + 1;
    const int digits = std::isfinite(needed) ? int(std::clamp(needed, 8.0, mostDigits)) : 8;
    return QString::number(value, 'g', digits);
}

struct TimeUnit {
    double seconds;
    const char *name;
};

TimeUnit unitFor(double span)
{
    if (span >= 7200)
        return { 3600, "h" };
    if (span >= 120)
        return { 60, "min" };
    if (span >= 1)
        return { 1, "s" };
    if (span >= 1e-3)
        return { 1e-3, "ms" };
    return { 1e-6, "\u00b5s" };
}

struct Window {
    double from = 0;
    double to = 1;
    double low = 0;
    double high = 1;
    // Whether a series of numbers has a finite sample in the window.
    bool numbers = false;
    bool empty = true;
};

bool isBoolean(const CProbeBuffer *buffer)
{
    return buffer && !buffer->isEmpty()
        && buffer->kind(buffer->size() - 1) == CProbeBuffer::Boolean;
}

Window windowOf(const QList<CPlotPainter::Series> &series, const CPlotOptions &options)
{
    Window window;
    double from = std::numeric_limits<double>::infinity();
    double to = -from;
    for (const CPlotPainter::Series &one : series) {
        if (!one.buffer || one.buffer->isEmpty())
            continue;
        from = std::min(from, one.buffer->time(0));
        to = std::max(to, one.buffer->time(one.buffer->size() - 1));
    }
    if (std::isfinite(options.from))
        from = options.from;
    if (std::isfinite(options.to))
        to = options.to;
    if (!std::isfinite(from) || !std::isfinite(to)) {
        from = 0;
        to = 1;
    } else if (!(to > from)) {
        to = from + 1;
    }
    window.from = from;
    window.to = to;

    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const CPlotPainter::Series &one : series) {
        if (!one.buffer)
            continue;
        const CProbeBuffer &buffer = *one.buffer;
        const bool boolean = isBoolean(one.buffer);
        for (qsizetype i = buffer.lowerBound(from); i < buffer.size() && buffer.time(i) <= to;
             ++i) {
            const double value = buffer.value(i);
            if (!std::isfinite(value))
                continue;
            window.empty = false;
            if (boolean)
                continue;
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    window.numbers = std::isfinite(low);
    if (!window.numbers) {
        low = 0;
        high = 1;
    } else if (high == low) {
        const double half = low == 0 ? 1 : std::fabs(low) / 2;
        low -= half;
        high += half;
    }
    const double margin = (high - low) * 0.06;
    window.low = low - margin;
    window.high = high + margin;
    return window;
}

// Numbers share the value area; each boolean gets a lane of its own below it, as on a
// logic analyser, so that edges of many booleans never hide one another.
struct Layout {
    QRectF title;
    QList<QRectF> legend;
    QRectF plot;
    QRectF values;
    QList<QRectF> lanes; // per series; empty for a series of numbers
    double labelWidth = 0;
};

constexpr double maxLabelWidth = 160;

Layout layoutOf(const QFontMetricsF &metrics, const QRectF &rect,
    const QList<CPlotPainter::Series> &series, const CPlotOptions &options, const Window &window)
{
    Layout layout;
    const double line = metrics.height();
    double top = rect.top() + pad;
    if (!options.title.isEmpty()) {
        layout.title = QRectF(rect.left() + pad, top, rect.width() - 2 * pad, line);
        top += line + pad / 2;
    }
    double x = rect.left() + pad;
    int booleans = 0;
    double labels = 0;
    for (const CPlotPainter::Series &one : series) {
        const double width = swatch + 6 + metrics.horizontalAdvance(one.label);
        if (x > rect.left() + pad && x + width > rect.right() - pad) {
            x = rect.left() + pad;
            top += line + 2;
        }
        layout.legend.append(QRectF(x, top, width, line));
        x += width + 16;
        if (isBoolean(one.buffer)) {
            ++booleans;
            labels
                = std::max(labels, std::min(maxLabelWidth, metrics.horizontalAdvance(one.label)));
        }
    }
    if (!series.isEmpty())
        top += line + pad;
    const bool numbers = window.numbers || booleans == 0;
    if (numbers) {
        double step = 0;
        for (const double value : ticksBetween(window.low, window.high, 6, &step))
            labels = std::max(labels, metrics.horizontalAdvance(tickText(value, step)));
    }
    layout.labelWidth = labels;
    const double left = rect.left() + pad + labels + 6;
    const double bottom = rect.bottom() - pad - 2 * line - 4;
    const double right
        = rect.right() - pad - metrics.horizontalAdvance(QStringLiteral("00000")) / 2;
    // On whole pixels, so that the frame, the grid and the columns are crisp on any font.
    layout.plot = QRectF(QPointF(std::round(left), std::round(top)),
        QPointF(std::round(std::max(left + 1, right)), std::round(std::max(top + 1, bottom))));

    const QRectF &plot = layout.plot;
    // A lane is tall enough for its name where the plot has room; the numbers keep at
    // least a quarter of the height.
    double lane = 0;
    if (booleans && !numbers) {
        lane = std::min(plot.height() / booleans, line * 3);
    } else if (booleans) {
        lane = std::clamp(plot.height() * 0.4 / booleans, line + 4, line * 2.5);
        lane = std::min(lane, plot.height() * 0.75 / booleans);
    }
    double laneTop = numbers ? plot.bottom() - lane * booleans : plot.top();
    layout.values = QRectF(plot.topLeft(), QPointF(plot.right(), numbers ? laneTop : plot.top()));
    for (const CPlotPainter::Series &one : series) {
        if (isBoolean(one.buffer)) {
            layout.lanes.append(QRectF(plot.left(), laneTop, plot.width(), lane));
            laneTop += lane;
        } else {
            layout.lanes.append(QRectF());
        }
    }
    if (!numbers)
        layout.plot.setBottom(laneTop);
    return layout;
}

// What one series has in a pixel column of the plot.
struct Column {
    int x;
    double first;
    double last;
    double low;
    double high;
    bool gapBefore;
};

// Where a dense series is drawn in a column: from row top to row bottom, on rows of
// the plot in fractions, the pen's width included.
struct Extent {
    int x;
    double top;
    double bottom;
    bool joined; // to the column before, with no gap between
};

// Pixel rows of a series, a batch each for the rows it covers whole and for those it
// covers a quarter, a half and three quarters of.
constexpr int coverageLevels = 4;

// What the series of one drawing share, so that a frame of many series allocates once.
struct Scratch {
    std::vector<Column> columns;
    std::vector<Extent> extents;
    QVector<QRect> spans[coverageLevels];
    QVector<QLineF> segments;
    QVector<QPointF> points;
    QVector<QRectF> trueSpans;
    QPolygonF run;
};

// Draws the samples of buffer from low at the bottom of area to high at its top.
//
// Where the samples outnumber the columns, each column is one upright bar from its least
// to its greatest sample, widened to take in the last sample of the column before, so
// that the bars join into the curve, and as wide as the pen, two columns: drawn as
// batches of rectangles, whatever the signal, with the rows at a bar's ends that it
// covers in part in the colour's share of them, so that a gentle slope is as smooth as
// a smoothed line. A boolean's bars end on whole rows, as its steps do. Drawn as smoothed lines
// instead, a noisy signal's bars, each most of the height, made a frame of 16 such probes cost ten
// times as much. Sparser samples are joined by smoothed lines.
void paintSeries(QPainter *painter, const QRectF &area, const Window &window, double low,
    double high, const CProbeBuffer &buffer, const QColor &color, Scratch &scratch)
{
    // The columns inside the frame, whose left line would hide the first one.
    const double left = area.left() + 1;
    const int columns = std::max(1, int(std::floor(area.width())) - 1);
    const double scaleX = columns / (window.to - window.from);
    const double scaleY = area.height() / (high - low);
    const auto yOf = [&](double value) { return area.bottom() - (value - low) * scaleY; };
    const bool steps = isBoolean(&buffer);

    std::vector<Column> &found = scratch.columns;
    found.clear();
    bool gap = false;
    const qsizetype first = buffer.lowerBound(window.from);
    qsizetype i = first;
    for (; i < buffer.size(); ++i) {
        const double time = buffer.time(i);
        if (time > window.to)
            break;
        const double value = buffer.value(i);
        if (!std::isfinite(value)) {
            gap = true;
            continue;
        }
        const int x = std::min(columns - 1, int((time - window.from) * scaleX));
        if (!found.empty() && found.back().x == x && !gap) {
            Column &column = found.back();
            column.last = value;
            column.low = std::min(column.low, value);
            column.high = std::max(column.high, value);
        } else {
            found.push_back({ x, value, value, value, value, gap });
        }
        gap = false;
    }
    const bool dense = i - first > columns;

    // A boolean's true spans, shaded, so that which level is true reads at a glance.
    QVector<QRectF> &trueSpans = scratch.trueSpans;
    trueSpans.clear();
    const auto holdTrue = [&](double from, double until) {
        if (!trueSpans.isEmpty() && trueSpans.last().right() >= from - 0.5)
            trueSpans.last().setRight(std::max(trueSpans.last().right(), until));
        else
            trueSpans.append(QRectF(QPointF(from, yOf(1)), QPointF(until, yOf(0))));
    };
    QVector<QLineF> &segments = scratch.segments;
    segments.clear();
    QVector<QPointF> &points = scratch.points;
    points.clear();
    std::vector<Extent> &extents = scratch.extents;
    extents.clear();
    QPolygonF &run = scratch.run;
    run.clear();
    const auto to = [&run](double x, double y) {
        if (run.isEmpty() || run.last() != QPointF(x, y))
            run.append(QPointF(x, y));
    };
    // One run of samples between gaps, as separate segments: the stroker of a long
    // polyline that turns back on itself costs some eight times as much.
    const auto endRun = [&] {
        if (run.size() == 1)
            points.append(run.first());
        for (int k = 1; k < run.size(); ++k)
            segments.append(QLineF(run.at(k - 1), run.at(k)));
        run.clear();
    };
    // Rows of the plot, bounded so that no value, however large, leaves the integers.
    const double topRow = area.top() - 2;
    const double bottomRow = area.bottom() + 2;
    const auto rowOf = [&](double value) { return std::clamp(yOf(value), topRow, bottomRow); };

    const Column *before = nullptr;
    for (const Column &column : found) {
        const double x = left + column.x + 0.5;
        const bool joined = before && !column.gapBefore;
        if (steps) {
            // Left to right, so that a level held from the column before and this column's
            // own join into one span: a seam between two would show as a stripe.
            if (joined && before->last >= 0.5)
                holdTrue(left + before->x + 0.5, x);
            if (column.high >= 0.5)
                holdTrue(x - 0.5, x + 0.5);
        }
        if (dense) {
            double top = column.high;
            double bottom = column.low;
            if (joined) {
                top = std::max(top, before->last);
                bottom = std::min(bottom, before->last);
                // Across columns without samples: a step holds the level, a number
                // goes straight to the next sample.
                const double from = left + before->x + 0.5;
                if (column.x > before->x + 1) {
                    segments.append(steps ? QLineF(from, yOf(before->last), x, yOf(before->last))
                                          : QLineF(from, yOf(before->last), x, yOf(column.first)));
                }
            }
            // The pen's width, a row above and below.
            extents.push_back({ column.x, rowOf(top) - 1, rowOf(bottom) + 1, joined });
        } else {
            if (column.gapBefore && !run.isEmpty())
                endRun();
            if (steps && !run.isEmpty())
                to(x, run.last().y());
            to(x, yOf(column.first));
            if (column.high > column.low) {
                const bool upFirst = column.high - column.first < column.first - column.low;
                to(x, yOf(upFirst ? column.high : column.low));
                to(x, yOf(upFirst ? column.low : column.high));
            }
            to(x, yOf(column.last));
        }
        before = &column;
    }
    endRun();

    if (steps) {
        QColor shade = color;
        shade.setAlpha(48);
        for (const QRectF &span : std::as_const(trueSpans))
            painter->fillRect(span, shade);
    }
    if (!extents.empty()) {
        for (QVector<QRect> &spans : scratch.spans)
            spans.clear();
        // A row covered from coverage on, in the batch of its share; a flat stretch of
        // columns is one rectangle.
        const auto cover = [&](int px, int row, int rows, double coverage) {
            const int level = int(coverage * coverageLevels + 0.5);
            if (level == 0 || rows <= 0)
                return;
            QVector<QRect> &spans = scratch.spans[level - 1];
            if (!spans.isEmpty() && spans.last().top() == row && spans.last().height() == rows
                && spans.last().right() == px - 1)
                spans.last().setRight(px);
            else
                spans.append(QRect(px, row, 1, rows));
        };
        const auto bar = [&](int px, double top, double bottom) {
            if (steps) {
                top = std::round(top);
                bottom = std::round(bottom);
            }
            int whole = int(std::ceil(top));
            int end = int(std::floor(bottom));
            const double above = whole - top;
            const double below = bottom - end;
            // Rows covered nearly whole join the whole ones.
            if (int(above * coverageLevels + 0.5) == coverageLevels)
                --whole;
            else
                cover(px, whole - 1, 1, above);
            if (int(below * coverageLevels + 0.5) == coverageLevels)
                ++end;
            else
                cover(px, end, 1, below);
            cover(px, whole, end - whole, 1);
        };
        const int origin = int(left);
        for (size_t k = 0; k < extents.size(); ++k) {
            const Extent &extent = extents[k];
            double top = extent.top;
            double bottom = extent.bottom;
            // The pen is two columns wide: each column shows its own bar and the one
            // before, and the last of a run shows its own once more to its right.
            if (k > 0 && extent.joined && extents[k - 1].x == extent.x - 1) {
                top = std::min(top, extents[k - 1].top);
                bottom = std::max(bottom, extents[k - 1].bottom);
            }
            bar(origin + extent.x, top, bottom);
            if (k + 1 == extents.size() || !extents[k + 1].joined
                || extents[k + 1].x != extent.x + 1)
                bar(origin + extent.x + 1, extent.top, extent.bottom);
        }
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(Qt::NoPen);
        for (int level = 0; level < coverageLevels; ++level) {
            QColor shade = color;
            shade.setAlphaF(double(level + 1) / coverageLevels);
            painter->setBrush(shade);
            painter->drawRects(scratch.spans[level]);
        }
        painter->setBrush(Qt::NoBrush);
    }
    if (!segments.isEmpty() || !points.isEmpty()) {
        QPen pen(color, 2);
        // Square caps close the joints between segments.
        pen.setCapStyle(Qt::SquareCap);
        painter->setPen(pen);
        // Steps stay crisp on whole pixels; curves are smoothed.
        painter->setRenderHint(QPainter::Antialiasing, !steps);
        painter->drawLines(segments);
        painter->drawPoints(points);
    }
}

} // namespace

QColor CPlotPainter::color(int index)
{
    static const QRgb colors[]
        = { 0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
              0x7f7f7f, 0xbcbd22, 0x393b79, 0xad494a, 0x637939, 0x8c6d31, 0x7b4173, 0x3182bd };
    constexpr int count = int(sizeof colors / sizeof colors[0]);
    return QColor(colors[((index % count) + count) % count]);
}

QRectF CPlotPainter::plotArea(
    QPainter *painter, const QRectF &rect, const QList<Series> &series, const CPlotOptions &options)
{
    return layoutOf(
        QFontMetricsF(painter->font()), rect, series, options, windowOf(series, options))
        .plot;
}

void CPlotPainter::paint(
    QPainter *painter, const QRectF &rect, const QList<Series> &series, const CPlotOptions &options)
{
    painter->save();
    const Window window = windowOf(series, options);
    const QFontMetricsF metrics(painter->font());
    const Layout layout = layoutOf(metrics, rect, series, options, window);
    const QRectF &plot = layout.plot;
    const QRectF &values = layout.values;
    const QColor ink(0x30, 0x30, 0x30);
    const QColor grid(0xe4, 0xe4, 0xe4);
    const double line = metrics.height();

    painter->fillRect(rect, Qt::white);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    if (!options.title.isEmpty()) {
        painter->setPen(ink);
        painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, options.title);
    }
    for (int i = 0; i < series.size(); ++i) {
        const QRectF &entry = layout.legend.at(i);
        painter->setPen(QPen(series.at(i).color, 3));
        painter->drawLine(
            QLineF(entry.left(), entry.center().y(), entry.left() + swatch, entry.center().y()));
        painter->setPen(ink);
        painter->drawText(QRectF(entry.left() + swatch + 6, entry.top(), entry.width() - swatch - 6,
                              entry.height()),
            Qt::AlignLeft | Qt::AlignVCenter, series.at(i).label);
    }

    // The value axis: its grid, and its labels to the left.
    const QRectF labels(rect.left() + pad, 0, layout.labelWidth, line);
    if (values.height() > 0) {
        const double scaleY = values.height() / (window.high - window.low);
        double step = 0;
        const QVector<double> ticks
            = ticksBetween(window.low, window.high, std::max(2.0, values.height() / 50), &step);
        for (const double value : ticks) {
            const double y = values.bottom() - (value - window.low) * scaleY;
            painter->setPen(grid);
            painter->drawLine(QLineF(values.left(), y, values.right(), y));
            painter->setPen(ink);
            painter->drawText(labels.translated(0, y - line / 2), Qt::AlignRight | Qt::AlignVCenter,
                tickText(value, step));
        }
    }
    // Each boolean's lane: its name to the left, a line under it.
    for (int i = 0; i < series.size(); ++i) {
        const QRectF &lane = layout.lanes.at(i);
        if (lane.isNull())
            continue;
        painter->setPen(grid);
        painter->drawLine(QLineF(lane.left(), lane.top(), lane.right(), lane.top()));
        // In a smaller type where lanes are short; too short to read, left to the legend.
        const QFont font = painter->font();
        if (lane.height() < line) {
            if (lane.height() < 9)
                continue;
            QFont smaller = font;
            smaller.setPixelSize(int(lane.height()) - 2);
            painter->setFont(smaller);
        }
        const QFontMetricsF laneMetrics(painter->font());
        painter->setPen(ink);
        painter->drawText(QRectF(labels.left(), lane.center().y() - laneMetrics.height() / 2,
                              labels.width(), laneMetrics.height()),
            Qt::AlignRight | Qt::AlignVCenter,
            laneMetrics.elidedText(series.at(i).label, Qt::ElideMiddle, maxLabelWidth));
        painter->setFont(font);
    }

    // The time axis, in the unit that suits the window.
    const TimeUnit unit = unitFor(window.to - window.from);
    const double span = (window.to - window.from) / unit.seconds;
    const double scaleX = plot.width() / span;
    const double first = window.from / unit.seconds;
    double step = 0;
    const QVector<double> ticks
        = ticksBetween(first, first + span * (1 + 1e-9), std::max(2.0, plot.width() / 90), &step);
    for (const double tick : ticks) {
        const double x = plot.left() + (tick - first) * scaleX;
        painter->setPen(grid);
        painter->drawLine(QLineF(x, plot.top(), x, plot.bottom()));
        painter->setPen(ink);
        painter->drawLine(QLineF(x, plot.bottom(), x, plot.bottom() + 4));
        painter->drawText(QRectF(x - 60, plot.bottom() + 4, 120, line), Qt::AlignCenter,
            // As wide as a label has room for between its neighbours.
            tickText(tick, step, 8));
    }
    painter->setPen(ink);
    painter->drawText(QRectF(plot.left(), plot.bottom() + 4 + line, plot.width(), line),
        Qt::AlignCenter, QStringLiteral("diagram time (%1)").arg(QString::fromUtf8(unit.name)));
    painter->drawRect(plot);

    painter->setClipRect(plot.adjusted(1, 1, 0, 0));
    Scratch scratch;
    for (int i = 0; i < series.size(); ++i) {
        const Series &one = series.at(i);
        if (!one.buffer)
            continue;
        const QRectF &lane = layout.lanes.at(i);
        if (lane.isNull()) {
            paintSeries(
                painter, values, window, window.low, window.high, *one.buffer, one.color, scratch);
        } else {
            // False and true a little inside the lane, so that neighbours stay apart.
            paintSeries(painter, lane, window, -0.2, 1.3, *one.buffer, one.color, scratch);
        }
    }
    painter->setClipping(false);
    if (window.empty) {
        painter->setPen(ink);
        painter->drawText(plot, Qt::AlignCenter, QStringLiteral("no samples to show"));
    }
    painter->restore();
}

QImage CPlotPainter::render(
    const QList<Series> &series, const QSize &size, const CPlotOptions &options)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    paint(&painter, QRectF(QPointF(0, 0), QSizeF(size)), series, options);
    painter.end();
    return image;
}
