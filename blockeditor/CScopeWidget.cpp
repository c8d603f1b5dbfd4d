// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CScopeWidget.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

// The fields of the records of text, RFC 4180: a quoted field may hold commas, doubled
// quotes and line breaks. False, with the line at fault, for a quote left open or text
// after a closing quote.
bool readCsv(const QString &text, QList<QStringList> *records, QString *error)
{
    // field collects the current field and record the finished ones before it. quoted holds
    // between an opening quote and its closing one; closed holds from there to the next comma or
    // line break, where no more text may come. The text a,"b ""c""",d gives the fields a, b "c"
    // and d.
    QStringList record;
    QString field;
    bool quoted = false;
    bool closed = false;
    // line follows the scan, while recordLine keeps where the current record began. An open quote
    // is noticed only at the end of the text, so its error names the record's first line.
    int line = 1;
    int recordLine = 1;
    const auto endRecord = [&] {
        record.append(field);
        records->append(record);
        record.clear();
        field.clear();
        closed = false;
        recordLine = line;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes in a row inside a quoted field stand for one; the second is skipped
                // so that it does not close the field.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                    closed = true;
                }
            } else {
                // Only the line feed counts, so a CRLF inside a field is one line; both characters
                // stay in the field.
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char(',')) {
            record.append(field);
            field.clear();
            closed = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Skipping the LF of a CRLF keeps it from ending a second, empty record.
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // Counted before endRecord(), which takes line as the first line of the next record. A
            // blank line gives a record of one empty field, which openRecording() refuses for its
            // field count.
            ++line;
            endRecord();
        } else if (closed) {
            *error
                = QCoreApplication::translate("CScopeWidget", "line %1: text after a closing quote")
                      .arg(line);
            return false;
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            // A quote opens a quoted field only at the field's start; in a"b it is plain text.
            quoted = true;
        } else {
            field += c;
        }
    }
    if (quoted) {
        *error = QCoreApplication::translate("CScopeWidget", "line %1: a quote is never closed")
                     .arg(recordLine);
        return false;
    }
    // The last record may lack its line break. Text that ends with one leaves all three conditions
    // false, so no extra record arises. After a final comma record is not empty, so the empty last
    // field still counts, and a lone "" is known only by closed.
    if (!field.isEmpty() || !record.isEmpty() || closed)
        endRecord();
    return true;
}

bool isBoolean(const QString &text)
{
    // The match is exact: a single "True" or "1" keeps openRecording() from treating its column as
    // boolean.
    return text == QLatin1String("true") || text == QLatin1String("false");
}

} // namespace

CScopeWidget::CScopeWidget(QWidget *parent)
    : QWidget(parent)
    , m_frameTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("scope"));
    setMinimumSize(240, 140);
    // Qt no longer erases the background before a paint, so paintEvent() has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("Drag to scroll back, turn the wheel to zoom; both pause the scope. "
                  "Right-click to remove a probe."));
    // Ticks may come faster than a screen needs them; the timer gathers their samples into about
    // frameRate repaints a second.
    m_frameTimer->setInterval(1000 / frameRate);
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        // A frame only when a tick brought samples: an idle scope costs nothing.
        if (!m_changed) {
            // Stops at the first interval without new samples; markChanged() starts the timer
            // again.
            m_frameTimer->stop();
            return;
        }
        m_changed = false;
        update();
    });
}

CScopeWidget::~CScopeWidget() = default;

void CScopeWidget::setRecorder(CProbeRecorder *recorder)
{
    m_recorder = recorder;
    // withSeries() prefers a recording to the recorder, so a recording left here would hide the
    // live probes.
    m_replay.clear();
    setPaused(false);
    // Needed besides setPaused(), which returns before its own update() when the scope was not
    // paused.
    update();
}

bool CScopeWidget::openRecording(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Everything is read into locals and put in place only at the end, so a file that fails a
    // check leaves the scope as it was.
    QList<QStringList> records;
    if (!readCsv(QString::fromUtf8(file.readAll()), &records, error))
        return false;
    if (records.isEmpty() || records.first().value(0) != QLatin1String("time")
        || records.first().size() < 2) {
        *error = tr("line 1: a recording starts with \"time\" and the probes' paths");
        return false;
    }
    const QStringList header = records.takeFirst();
    const int columns = int(header.size());
    std::vector<double> times;
    times.reserve(size_t(records.size()));
    // A column is boolean when it holds nothing but "true" and "false", so that it is
    // drawn in steps as the live probe was.
    std::vector<bool> boolean(size_t(columns), true);
    // Record numbers in the messages start at 1 for the first record after the header, which has
    // been taken off the list. All rows are checked before a buffer is filled, since a column's
    // kind is known only after its last row.
    for (int row = 0; row < records.size(); ++row) {
        const QStringList &record = records.at(row);
        if (record.size() != columns) {
            *error = tr("record %1: %2 fields where the header names %3")
                         .arg(row + 1)
                         .arg(record.size())
                         .arg(columns);
            return false;
        }
        bool ok = false;
        const double time = record.first().toDouble(&ok);
        if (!ok || !std::isfinite(time)) {
            *error = tr("record %1: the time \"%2\" is no number").arg(row + 1).arg(record.first());
            return false;
        }
        times.push_back(time);
        for (int column = 1; column < columns; ++column) {
            // An empty field says nothing about the kind: a column of "true", "", "false" stays
            // boolean.
            if (!record.at(column).isEmpty() && !isBoolean(record.at(column)))
                boolean[size_t(column)] = false;
        }
    }
    std::vector<Replayed> replay;
    for (int column = 1; column < columns; ++column) {
        Replayed series;
        series.path = header.at(column);
        CProbePath path;
        // A header that parses as a probe path is labelled by instance and port; other text is
        // shown as it stands, so it does not keep the file from opening.
        series.label = CProbePath::parse(series.path, &path)
            ? path.instance + QLatin1Char(' ') + path.port
            : series.path;
        // A recording with a header alone has no records; its buffers are still made with a
        // capacity of 1.
        series.buffer = std::make_unique<CProbeBuffer>(qMax<qsizetype>(1, records.size()));
        for (int row = 0; row < records.size(); ++row) {
            // An empty field is a tick at which the port was unset or its probe had
            // ended: a gap, as it was live.
            series.buffer->append(
                times[size_t(row)], records.at(row).at(column), boolean[size_t(column)]);
        }
        replay.push_back(std::move(series));
    }
    m_replay = std::move(replay);
    m_recordingName = QFileInfo(fileName).fileName();
    m_recorder = nullptr;
    setPaused(false);
    update();
    return true;
}

void CScopeWidget::withSeries(
    const std::function<void(const QList<CPlotPainter::Series> &, const QStringList &)> &reader)
    const
{
    // Series and paths are in matching order: from the recording if there is one, else from the
    // recorder, else both empty. They are locals of this call, so a reader copies what it wants to
    // keep, as labels() does.
    QList<CPlotPainter::Series> series;
    QStringList paths;
    if (!m_replay.empty()) {
        for (const Replayed &replayed : m_replay) {
            series.append(
                { replayed.label, CPlotPainter::color(int(series.size())), replayed.buffer.get() });
            paths.append(replayed.path);
        }
        reader(series, paths);
        return;
    }
    if (!m_recorder) {
        reader(series, paths);
        return;
    }
    const QList<int> ids = m_recorder->probes();
    for (int i = 0; i < ids.size(); ++i) {
        QString label = m_recorder->label(ids.at(i));
        if (!m_recorder->isActive(ids.at(i)))
            label = tr("%1 (ended)").arg(label);
        // The buffer stays null until read() lends the buffers below, which are matched to the
        // series by their place in ids.
        series.append({ label, CPlotPainter::color(i), nullptr });
        paths.append(m_recorder->path(ids.at(i)));
    }
    m_recorder->read(ids, [&](const QList<const CProbeBuffer *> &buffers) {
        for (int i = 0; i < buffers.size(); ++i)
            series[i].buffer = buffers.at(i);
        reader(series, paths);
    });
}

QStringList CScopeWidget::labels() const
{
    QStringList labels;
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &) {
        for (const CPlotPainter::Series &one : series)
            labels.append(one.label);
    });
    return labels;
}

bool CScopeWidget::extent(double *first, double *last) const
{
    // Series from 0 to 8 and from 5 to 10 give the extent 0 to 10. Those without samples are
    // passed over; if none has samples the result is false and *first and *last are left
    // untouched.
    bool any = false;
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &) {
        for (const CPlotPainter::Series &one : series) {
            if (!one.buffer || one.buffer->isEmpty())
                continue;
            const double oldest = one.buffer->time(0);
            const double newest = one.buffer->time(one.buffer->size() - 1);
            *first = any ? qMin(*first, oldest) : oldest;
            *last = any ? qMax(*last, newest) : newest;
            any = true;
        }
    });
    return any;
}

double CScopeWidget::from() const
{
    if (m_paused)
        return m_from;
    double first = 0;
    double last = 0;
    if (!extent(&first, &last))
        return std::numeric_limits<double>::quiet_NaN();
    // With samples from 0 to 30 and a span of 10 the window starts at 20; with samples only from
    // 25 on it starts at 25. A span of 0 shows everything held.
    return m_span > 0 ? qMax(first, last - m_span) : first;
}

double CScopeWidget::to() const
{
    if (m_paused)
        return m_to;
    double first = 0;
    double last = 0;
    return extent(&first, &last) ? last : std::numeric_limits<double>::quiet_NaN();
}

void CScopeWidget::setWindow(double from, double to)
{
    // Refused without a message: when zooming in makes both ends round to the same number, the
    // last usable window stays.
    if (!std::isfinite(from) || !std::isfinite(to) || !(to > from))
        return;
    m_from = from;
    m_to = to;
    // Setting a window pauses the scope, but the signal is sent only on the change, not for each
    // further step of a drag.
    if (!m_paused) {
        m_paused = true;
        Q_EMIT pausedChanged(true);
    }
    update();
}

void CScopeWidget::setSpan(double seconds)
{
    // 0 stands for no limit. A paused scope keeps its window, as from() and to() do not look at
    // the span then; it takes effect on resuming.
    m_span = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    update();
}

void CScopeWidget::freeze()
{
    // Has to run while m_paused is false, or from() and to() would just return the old m_from and
    // m_to.
    m_from = from();
    m_to = to();
    // Without samples both ends are NaN, which scroll and zoom could not work with, so 0 to 1
    // takes their place.
    if (std::isnan(m_from)) {
        m_from = 0;
        m_to = 1;
    } else if (!(m_to > m_from)) {
        // A single sample: a second around it, so that scroll and zoom have a width.
        m_from -= 0.5;
        m_to += 0.5;
    }
}

void CScopeWidget::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    // Before m_paused is set, so that the live window is the one that is kept.
    if (paused)
        freeze();
    m_paused = paused;
    update();
    Q_EMIT pausedChanged(paused);
}

void CScopeWidget::reset()
{
    // After openRecording() there is no recorder, and a reset then leaves the scope empty.
    if (m_recorder)
        m_recorder->clear();
    m_replay.clear();
    setPaused(false);
    update();
}

void CScopeWidget::markChanged()
{
    // A paused window shows the samples it froze: newer ticks change nothing in it.
    if (m_paused)
        return;
    m_changed = true;
    if (!m_frameTimer->isActive())
        m_frameTimer->start();
}

CPlotOptions CScopeWidget::options() const
{
    CPlotOptions options;
    // A live scope without a span leaves the bounds at the defaults of CPlotOptions.
    if (m_paused || m_span > 0) {
        options.from = from();
        options.to = to();
    }
    if (isReplay())
        options.title = tr("Recording %1").arg(m_recordingName);
    else if (m_paused)
        options.title = tr("Paused");
    return options;
}

QRectF CScopeWidget::plotArea() const
{
    // The layout needs a painter only for its font: one on a pixel, made before it.
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&pixel);
    painter.setFont(font());
    QRectF area;
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &) {
        area = CPlotPainter::plotArea(&painter, rect(), series, options());
    });
    return area;
}

void CScopeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const CPlotOptions plot = options();
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &) {
        if (series.isEmpty()) {
            painter.fillRect(rect(), palette().base());
            painter.setPen(palette().placeholderText().color());
            painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                tr("No probes. Right-click a port and choose Probe, or open a recording."));
            return;
        }
        CPlotPainter::paint(&painter, rect(), series, plot);
    });
}

void CScopeWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Records the live window as the start of the drag but does not pause yet: a click without a
    // move leaves the scope running, and the first move pauses it through setWindow().
    if (!m_paused)
        freeze();
    m_dragging = true;
    m_dragX = event->pos().x();
    m_dragFrom = m_from;
    m_dragTo = m_to;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CScopeWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QRectF area = plotArea();
    if (area.width() <= 0)
        return;
    // The samples follow the mouse: a drag to the right shows older ones.
    const double shift
        = double(m_dragX - event->pos().x()) / area.width() * (m_dragTo - m_dragFrom);
    // The shift is measured from the press, not from the last move, so rounding does not add up.
    // In a plot 400 pixels wide showing 0 to 10, a drag from x 300 to 340 gives -1, so the window
    // becomes -1 to 9.
    setWindow(m_dragFrom + shift, m_dragTo + shift);
    event->accept();
}

void CScopeWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

void CScopeWidget::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal turn is left to the parent widget.
    if (delta == 0) {
        event->ignore();
        return;
    }
    if (!m_paused)
        freeze();
    const QRectF area = plotArea();
    const double x = event->position().x();
    // The time under the mouse stays where it is; a notch makes the window 20% shorter.
    const double at = area.width() > 0 ? qBound(0.0, (x - area.left()) / area.width(), 1.0) : 0.5;
    const double span = m_to - m_from;
    const double time = m_from + at * span;
    // Qt reports 120 for a usual notch. On a window of 0 to 10 with the mouse at 5, one notch
    // forward gives a width of 8, thus 1 to 9; one back gives 12.5, thus -1.25 to 11.25. Smaller
    // deltas of fine wheels scale in proportion to the exponent.
    const double scaled = span * std::pow(0.8, delta / 120.0);
    setWindow(time - at * scaled, time + (1 - at) * scaled);
    event->accept();
}

QByteArray CScopeWidget::visibleCsv() const
{
    const double first = from();
    const double last = to();
    QByteArray csv = "time";
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &paths) {
        for (const QString &path : paths)
            csv += ',' + CProbeRecorder::csvField(path).toUtf8();
        csv += "\r\n";
        // Without samples there is no window, and the CSV consists of the header record alone.
        if (std::isnan(first))
            return;
        // A merge of the series by time: probes added at different ticks, or a replayed
        // recording with ended probes, keep their samples in the record of their time.
        std::vector<qsizetype> next;
        // next holds, for each series, the index of its first sample not yet written.
        for (const CPlotPainter::Series &one : series)
            next.push_back(one.buffer ? one.buffer->lowerBound(first) : 0);
        for (;;) {
            // The earliest waiting sample sets the record's time. For A at 1, 2, 3 and B at 2, 3,
            // 4 in a window of 1 to 3, the records are 1 with B empty, then 2 and 3 with both; the
            // next time is 4, which ends the merge.
            double time = std::numeric_limits<double>::infinity();
            for (int i = 0; i < series.size(); ++i) {
                const CProbeBuffer *buffer = series.at(i).buffer;
                if (buffer && next[size_t(i)] < buffer->size())
                    time = qMin(time, buffer->time(next[size_t(i)]));
            }
            // Also ends the loop when all series are used up, as time is then still infinity.
            if (!(time <= last))
                return;
            // Fifteen digits, as blockhost writes its recordings.
            csv += QByteArray::number(time, 'g', 15);
            for (int i = 0; i < series.size(); ++i) {
                csv += ',';
                const CProbeBuffer *buffer = series.at(i).buffer;
                qsizetype &at = next[size_t(i)];
                // Exact comparison works because time was copied from one of these samples. Each
                // series gives at most one sample to a record, so a time it holds twice makes two
                // records.
                if (buffer && at < buffer->size() && buffer->time(at) == time) {
                    csv += CProbeRecorder::csvField(buffer->text(at)).toUtf8();
                    ++at;
                }
            }
            csv += "\r\n";
        }
    });
    return csv;
}

QImage CScopeWidget::visibleImage(const QSize &size) const
{
    CPlotOptions plot = options();
    // Sets the bounds in the case options() leaves open too, a live scope without a span.
    plot.from = from();
    plot.to = to();
    QImage image;
    withSeries([&](const QList<CPlotPainter::Series> &series, const QStringList &) {
        image = CPlotPainter::render(series, size, plot);
    });
    return image;
}

bool CScopeWidget::exportCsv(const QString &fileName, QString *error) const
{
    QSaveFile file(fileName);
    const QByteArray csv = visibleCsv();
    // QSaveFile writes to a temporary file that replaces the target only in commit(), so a failed
    // export leaves an existing file as it was. A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool CScopeWidget::exportPng(const QString &fileName, QString *error) const
{
    const QImage image = visibleImage(size());
    QSaveFile file(fileName);
    // commit() comes last and only after the whole picture was encoded, so a half-written PNG does
    // not replace an earlier one.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = file.errorString().isEmpty() ? tr("the picture could not be written")
                                              : file.errorString();
        return false;
    }
    return true;
}
