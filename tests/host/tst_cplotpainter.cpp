// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CPlotPainter.h>
#include <CProbeBuffer.h>

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <cstdlib>

namespace {

// Each channel may be off by up to 39, which lets the softened edge pixels of a line still count:
// a channel of 200 matches 161 to 239. Alpha is not compared.
bool near(QRgb pixel, const QColor &color)
{
    return std::abs(qRed(pixel) - color.red()) < 40 && std::abs(qGreen(pixel) - color.green()) < 40
        && std::abs(qBlue(pixel) - color.blue()) < 40;
}

// The rows of column x, from top to bottom within rows, that are drawn in color.
QList<int> rowsIn(const QImage &image, int x, int top, int bottom, const QColor &color)
{
    // The row bottom itself is left out, and QRect::bottom() is the last row inside a rectangle,
    // so callers passing plot.bottom() skip that row. The column x must lie within the image.
    QList<int> rows;
    for (int y = top; y < bottom; ++y) {
        if (near(image.pixel(x, y), color))
            rows.append(y);
    }
    return rows;
}

// Finds the plot area for default options, as render() is called in most tests here. The painter
// on a 1x1 image is there only because plotArea() takes one; its drawing is never looked at.
QRect plotAreaOf(const QList<CPlotPainter::Series> &series, const QSize &size)
{
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    return CPlotPainter::plotArea(&painter, QRectF(QPointF(), QSizeF(size)), series).toRect();
}

// The pixel column of the plot that time falls into, as the painter maps it.
int columnOf(const QRect &plot, double time, double from, double to)
{
    // With left 40 and width 341, time 25 of 0 to 99 gives 40 + 1 + int(85.9) = 126. A time equal
    // to to lands at left + width, one column past plot.right(), so callers checking the last
    // sample must clamp. The range must not be empty, as it is the divisor.
    return plot.left() + 1 + int((time - from) / (to - from) * (plot.width() - 1));
}

// The runs of consecutive lines, rows or columns of area, holding dark ink: the labels
// or tick marks drawn there.
int inkRuns(const QImage &image, const QRect &area, Qt::Orientation along)
{
    // A run is counted where it begins, so lines of blank, ink, ink, blank, ink make 2. Ink
    // touching the first line of the area counts as a run too.
    int runs = 0;
    bool inRun = false;
    const int count = along == Qt::Vertical ? area.height() : area.width();
    for (int i = 0; i < count; ++i) {
        bool ink = false;
        const int across = along == Qt::Vertical ? area.width() : area.height();
        // One dark pixel is enough to mark the whole line as inked, so the search across it stops
        // there.
        for (int j = 0; j < across && !ink; ++j) {
            const QPoint point = along == Qt::Vertical ? QPoint(area.left() + j, area.top() + i)
                                                       : QPoint(area.left() + i, area.top() + j);
            // An area may reach past the image; points outside count as blank and are never read.
            ink = image.rect().contains(point) && QColor(image.pixel(point)).lightness() < 150;
        }
        runs += ink && !inRun ? 1 : 0;
        inRun = ink;
    }
    return runs;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row and reads its values with QFETCH.
class TestCPlotPainter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spikeAmongAMillionSamples_data();
    void spikeAmongAMillionSamples();
    void noNumberIsAGap_data();
    void noNumberIsAGap();
    void booleansInSteps_data();
    void booleansInSteps();
    void denseCurveIsJoined();
    void windowOfTime();
    void axesOfAnyRange_data();
    void axesOfAnyRange();
    void sameOnAnyPainter();
    void nothingToShow();
    void colorsDiffer();
};

void TestCPlotPainter::spikeAmongAMillionSamples_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<double>("spike");

    QTest::addRow("up, in the middle") << 523457 << 1.0;
    QTest::addRow("down, near the start") << 1234 << -1.0;
    // The last sample is the edge case of columnOf(), which maps it one column past the plot.
    QTest::addRow("up, the last sample") << 999999 << 1.0;
}

void TestCPlotPainter::spikeAmongAMillionSamples()
{
    QFETCH(int, at);
    QFETCH(double, spike);

    // A million samples over a few hundred columns put thousands into each one, so a painter that
    // drew only every nth sample would miss the spike.
    constexpr int count = 1000000;
    CProbeBuffer buffer(count);
    for (int i = 0; i < count; ++i)
        buffer.appendNumber(i * 1e-3, i == at ? spike : 0.0);
    const QColor color = CPlotPainter::color(0);
    const QList<CPlotPainter::Series> series { { QStringLiteral("s out"), color, &buffer } };
    const QSize size(400, 200);
    const QImage image = CPlotPainter::render(series, size);
    const QRect plot = plotAreaOf(series, size);
    // Guards the column arithmetic below, which says little on a very narrow plot.
    QVERIFY(plot.width() > 300);

    // The band near the spike's value, far from the zero line.
    const int band = plot.height() / 5;
    // With values from 0 to 1 the zero line runs along the bottom and the spike reaches the top;
    // with -1 to 0 it is the other way round. The band is the fifth at the spike's end, less the
    // outermost rows.
    const int top = spike > 0 ? plot.top() + 2 : plot.bottom() - band;
    const int bottom = spike > 0 ? plot.top() + band : plot.bottom() - 1;
    const int x = columnOf(plot, at * 1e-3, 0, (count - 1) * 1e-3);
    bool shown = false;
    // Rounding may move the spike by a column, so the neighbours count as well, and qBound keeps
    // the last sample's column within the plot.
    for (int dx = -1; dx <= 1; ++dx)
        shown = shown
            || !rowsIn(image, qBound(plot.left(), x + dx, plot.right()), top, bottom, color)
                    .isEmpty();
    QVERIFY2(shown, qPrintable(QStringLiteral("no spike at column %1").arg(x)));
    // And nowhere else.
    for (int column = plot.left() + 2; column < plot.right() - 1; ++column) {
        // Two columns each side are left out for the width of the line.
        if (std::abs(column - x) > 2)
            QCOMPARE(rowsIn(image, column, top, bottom, color), QList<int>());
    }
}

// Fewer samples than columns are joined by lines; more are drawn a column each.
void samplesPerColumn()
{
    // Both rows span the same times in the tests that use them, so only the density of samples
    // changes and with it the way the curve is drawn.
    QTest::addColumn<int>("count");
    QTest::addRow("fewer samples than columns") << 100;
    QTest::addRow("more samples than columns") << 100000;
}

void TestCPlotPainter::noNumberIsAGap_data()
{
    samplesPerColumn();
}

void TestCPlotPainter::noNumberIsAGap()
{
    QFETCH(int, count);
    CProbeBuffer buffer(count);
    for (int i = 0; i < count; ++i) {
        // Spreads the samples over 0 to 99 whatever the count: 100 samples lie exactly 1 apart,
        // 100000 about 0.001.
        const double time = i * 99.0 / (count - 1);
        buffer.append(time, time >= 40 && time < 60 ? QStringLiteral("n/a") : QStringLiteral("1"));
    }
    const QColor color = CPlotPainter::color(1);
    const QList<CPlotPainter::Series> series { { QStringLiteral("s out"), color, &buffer } };
    const QSize size(400, 200);
    const QImage image = CPlotPainter::render(series, size);
    const QRect plot = plotAreaOf(series, size);
    // Looks through the full height of the column, so a curve at any value would be found.
    const auto drawn = [&](double time) {
        return !rowsIn(image, columnOf(plot, time, 0, 99), plot.top() + 1, plot.bottom(), color)
                    .isEmpty();
    };
    // The two sides are checked first: without them, a painter that drew nothing at all would pass
    // the test of the gap.
    QVERIFY(drawn(10));
    QVERIFY(drawn(90));
    // Not drawn as 0 either: nothing at all in the gap.
    for (double time = 41; time < 59; time += 0.5)
        QVERIFY2(!drawn(time), qPrintable(QString::number(time)));
}

void TestCPlotPainter::booleansInSteps_data()
{
    samplesPerColumn();
}

void TestCPlotPainter::booleansInSteps()
{
    QFETCH(int, count);
    CProbeBuffer buffer(count);
    for (int i = 0; i < count; ++i) {
        const double time = i * 99.0 / (count - 1);
        // The level changes at time 50, which is sample 50 of 100 or sample 50505 of 100000.
        buffer.append(time, time < 50 ? QStringLiteral("false") : QStringLiteral("true"), true);
    }
    const QColor color = CPlotPainter::color(2);
    const QList<CPlotPainter::Series> series { { QStringLiteral("s q"), color, &buffer } };
    const QSize size(400, 200);
    const QImage image = CPlotPainter::render(series, size);
    const QRect plot = plotAreaOf(series, size);
    // Times 25 and 75 lie well inside the two levels, so these rows are the plain thickness of the
    // line at false and at true.
    const QList<int> low
        = rowsIn(image, columnOf(plot, 25, 0, 99), plot.top() + 1, plot.bottom(), color);
    const QList<int> high
        = rowsIn(image, columnOf(plot, 75, 0, 99), plot.top() + 1, plot.bottom(), color);
    QVERIFY(!low.isEmpty());
    QVERIFY(!high.isEmpty());
    // Rows count downwards, so the false level has the larger numbers. The distance of more than
    // 10 rows keeps the two lines clearly apart.
    QVERIFY2(low.first() > high.last() + 10,
        qPrintable(QStringLiteral("%1 %2").arg(low.first()).arg(high.last())));
    // A step: flat up to the edge, and the edge straight up in one column.
    const int edge = columnOf(plot, 50, 0, 99);
    // Comparing whole row lists also catches a line that begins to slope before the edge, since
    // its rows would shift.
    QCOMPARE(rowsIn(image, edge - 3, plot.top() + 1, plot.bottom(), color), low);
    bool rises = false;
    for (int x = edge - 1; x <= edge + 1; ++x) {
        const QList<int> rows = rowsIn(image, x, plot.top() + 1, plot.bottom(), color);
        // A single column has to reach from the top of the high line to the bottom of the low one;
        // a slanted edge would spread this over several columns and fail.
        rises = rises
            || (!rows.isEmpty() && rows.first() <= high.first() && rows.last() >= low.last());
    }
    QVERIFY(rises);

    // The level held true is shaded evenly, with no seam between samples; only the grid
    // of the time axis crosses it.
    const int middle = (high.last() + low.first()) / 2;
    const QRgb shade = image.pixel(edge + 4, middle);
    QVERIFY(shade != qRgb(255, 255, 255));
    for (int x = edge + 4; x < plot.right() - 2; ++x) {
        // A column that isn't white near the top of the plot, above the shading, belongs to a grid
        // line and is skipped.
        const bool grid = QColor(image.pixel(x, plot.top() + 1)) != QColor(Qt::white);
        if (!grid)
            QCOMPARE(QColor(image.pixel(x, middle)), QColor(shade));
    }
}

// A wave drawn a column each is still one curve: every column's drawing meets the next
// one's, also where the value jumps from one column to the next.
void TestCPlotPainter::denseCurveIsJoined()
{
    constexpr int count = 100000;
    const QColor color = CPlotPainter::color(4);
    const QSize size(400, 200);
    // The same range of values gives the same plot area.
    CProbeBuffer range(count);
    // The wave below is built from pixel columns, so the plot area must be known before its
    // samples exist. Two samples with the same first and last time and the values -1 and 1 stand
    // in for it.
    range.appendNumber(0, -1);
    range.appendNumber((count - 1) * 1e-3, 1);
    const QRect plot = plotAreaOf({ { QStringLiteral("s out"), color, &range } }, size);
    CProbeBuffer buffer(count);
    for (int i = 0; i < count; ++i) {
        const int column = columnOf(plot, i * 1e-3, 0, (count - 1) * 1e-3);
        // Odd columns hold 1 and even ones -1, so no column has a change of value within it. Drawn
        // by its own samples alone, each would be a dot at the far end from its neighbour.
        buffer.appendNumber(i * 1e-3, column % 2 ? 1.0 : -1.0);
    }
    const QList<CPlotPainter::Series> series { { QStringLiteral("s out"), color, &buffer } };
    // If the two areas differed, the samples would no longer line up with the columns and the
    // checks below would mean nothing.
    QCOMPARE(plotAreaOf(series, size), plot);
    const QImage image = CPlotPainter::render(series, size);
    QList<int> before;
    for (int x = plot.left() + 2; x < plot.right() - 1; ++x) {
        const QList<int> rows = rowsIn(image, x, plot.top() + 1, plot.bottom(), color);
        QVERIFY2(!rows.isEmpty(), qPrintable(QString::number(x)));
        // Upright and unbroken within the column, and touching the column before.
        QCOMPARE(rows.last() - rows.first() + 1, rows.size());
        if (!before.isEmpty()) {
            // After a column covering rows 20 to 60, this one must start at 61 or above and end at
            // 19 or below: overlapping or directly adjacent.
            QVERIFY2(rows.first() <= before.last() + 1 && rows.last() >= before.first() - 1,
                qPrintable(QString::number(x)));
        }
        before = rows;
    }
}

void TestCPlotPainter::windowOfTime()
{
    // A window over the second half shows its samples over the whole width.
    CProbeBuffer buffer(100);
    // The zeros before time 50 matter: if they counted for the value axis, it would start at 0 and
    // the value 50 would sit at mid-height, failing the check of the left end.
    for (int i = 0; i < 100; ++i)
        buffer.appendNumber(i, i < 50 ? 0.0 : double(i));
    const QColor color = CPlotPainter::color(3);
    const QList<CPlotPainter::Series> series { { QStringLiteral("s out"), color, &buffer } };
    CPlotOptions window;
    window.from = 50;
    window.to = 99;
    const QSize size(400, 200);
    const QImage image = CPlotPainter::render(series, size, window);
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    // plotAreaOf() passes no options, and the window can change the axis labels and so the area,
    // so it is asked for here with the same options as the image.
    const QRect plot
        = CPlotPainter::plotArea(&painter, QRectF(QPointF(), QSizeF(size)), series, window)
              .toRect();
    // The values 50 to 99 fill the height: 50 at the bottom left, 99 at the top right.
    const QList<int> left = rowsIn(image, plot.left() + 2, plot.top() + 1, plot.bottom(), color);
    const QList<int> right = rowsIn(image, plot.right() - 2, plot.top() + 1, plot.bottom(), color);
    QVERIFY(!left.isEmpty() && !right.isEmpty());
    // The left end must lie in the lowest fifth of the plot and the right end in the highest. The
    // columns are taken 2 inside the frame.
    QVERIFY(left.first() > plot.bottom() - plot.height() / 5);
    QVERIFY(right.last() < plot.top() + plot.height() / 5);
}

void TestCPlotPainter::axesOfAnyRange_data()
{
    // The rows push the axis arithmetic to where a tick step could vanish in rounding or a range
    // grow too large.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("period");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    QTest::addRow("a range under two steps") << 0.0 << 0.01 << 1.50333 << 1.5033577;
    // Near 1e17 neighbouring doubles are 16 apart, so no value exists between low and high, and a
    // smaller step added to low may leave it unchanged.
    QTest::addRow("a range of one ulp") << 0.0 << 0.01 << 1e17 << 1e17 + 16;
    // At 1e12 doubles are about 0.00012 apart, so samples 0.001 apart stay distinct, but only in
    // their last digits.
    QTest::addRow("late in diagram time") << 1e12 << 0.001 << 0.0 << 1.0;
    // The span of 2e300 still fits a double, while squaring it would overflow.
    QTest::addRow("numbers of any size") << 0.0 << 0.01 << -1e300 << 1e300;
}

void TestCPlotPainter::axesOfAnyRange()
{
    QFETCH(double, start);
    QFETCH(double, period);
    QFETCH(double, low);
    QFETCH(double, high);

    CProbeBuffer buffer(100);
    // The first half is at low and the second at high, so both ends of the value range are in the
    // data.
    for (int i = 0; i < 100; ++i)
        buffer.appendNumber(start + i * period, i < 50 ? low : high);
    const QList<CPlotPainter::Series> series { { QStringLiteral("s out"), CPlotPainter::color(0),
        &buffer } };
    const QSize size(400, 240);
    const QImage image = CPlotPainter::render(series, size);
    const QRect plot = plotAreaOf(series, size);

    // Labels of the values left of the plot, and tick marks of the time under it.
    const QRect values(0, plot.top() - 6, plot.left() - 4, plot.height() + 9);
    // One label gives no scale, so two are the least. The strip reaches 6 rows above the plot and
    // 3 below it, as labels at the ends of the axis stick out.
    QVERIFY2(inkRuns(image, values, Qt::Vertical) >= 2, "fewer than two value labels");
    // Only two rows just under the plot are searched, which keeps the time labels further down out
    // of the count. One extra column each side takes in ticks at the very ends.
    const QRect marks(plot.left() - 1, plot.bottom() + 2, plot.width() + 2, 2);
    QVERIFY2(inkRuns(image, marks, Qt::Horizontal) >= 2, "fewer than two time ticks");
}

void TestCPlotPainter::sameOnAnyPainter()
{
    // A number series and a boolean one, with a title, bring the different kinds of drawing into
    // one comparison.
    CProbeBuffer numbers(500);
    CProbeBuffer booleans(500);
    for (int i = 0; i < 500; ++i) {
        numbers.appendNumber(i * 0.01, std::sin(i * 0.05));
        booleans.append(
            i * 0.01, i % 100 < 30 ? QStringLiteral("true") : QStringLiteral("false"), true);
    }
    const QList<CPlotPainter::Series> series {
        { QStringLiteral("sine out"), CPlotPainter::color(0), &numbers },
        { QStringLiteral("pulse q"), CPlotPainter::color(1), &booleans },
    };
    CPlotOptions options;
    options.title = QStringLiteral("a title");
    const QImage alone = CPlotPainter::render(series, QSize(300, 180), options);
    // Where an editor paints it: into part of a larger device, translated.
    QImage larger(500, 400, QImage::Format_RGB32);
    // Black differs from the plot's white, so any pixel that paint() leaves untouched in its
    // rectangle shows up in the comparison.
    larger.fill(Qt::black);
    QPainter painter(&larger);
    CPlotPainter::paint(&painter, QRectF(120, 60, 300, 180), series, options);
    // Painting must be finished before the image is read.
    painter.end();
    // This is exact, without the tolerance of near(): the offset must not shift or soften a single
    // pixel.
    QCOMPARE(larger.copy(120, 60, 300, 180), alone);
    // The pixel diagonally outside the top left corner must keep its black.
    QCOMPARE(larger.pixel(119, 59), QColor(Qt::black).rgb());
}

void TestCPlotPainter::nothingToShow()
{
    // Four ways to have no curve are tried: no series, a buffer without samples, one whose only
    // sample is not a number, and a null buffer.
    CProbeBuffer empty(10);
    CProbeBuffer gaps(10);
    gaps.append(0, QStringLiteral("n/a"));
    for (const QList<CPlotPainter::Series> &series : { QList<CPlotPainter::Series>(),
             QList<CPlotPainter::Series> { { QStringLiteral("e"), Qt::red, &empty } },
             QList<CPlotPainter::Series> { { QStringLiteral("g"), Qt::red, &gaps } },
             QList<CPlotPainter::Series> { { QStringLiteral("null"), Qt::red, nullptr } } }) {
        // The image still has the size asked for, and plotArea() has to cope with the same input.
        const QImage image = CPlotPainter::render(series, QSize(200, 100));
        QCOMPARE(image.size(), QSize(200, 100));
        const QRect plot = plotAreaOf(series, QSize(200, 100));
        for (int x = plot.left() + 1; x < plot.right(); ++x)
            QCOMPARE(rowsIn(image, x, plot.top() + 1, plot.bottom(), Qt::red), QList<int>());
    }
}

void TestCPlotPainter::colorsDiffer()
{
    // A set drops duplicates, so 16 entries prove that all 16 colors differ.
    QSet<QRgb> colors;
    for (int i = 0; i < 16; ++i)
        colors.insert(CPlotPainter::color(i).rgb());
    QCOMPARE(colors.size(), 16);
    QCOMPARE(CPlotPainter::color(16), CPlotPainter::color(0));
    // Indexes wrap in both directions. A plain -1 % 16 is -1 in C++, so a negative index needs
    // extra care to reach 15.
    QCOMPARE(CPlotPainter::color(-1), CPlotPainter::color(15));
}

// Supplies main() with an application object, which Qt needs before text can be drawn, even into
// an image.
QTEST_MAIN(TestCPlotPainter)
#include "tst_cplotpainter.moc"
