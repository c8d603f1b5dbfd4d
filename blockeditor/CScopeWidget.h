// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CSCOPEWIDGET_H
#define CSCOPEWIDGET_H

#include <CPlotPainter.h>
#include <CProbeBuffer.h>
#include <CProbeRecorder.h>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

// The scope: the probes of a CProbeRecorder drawn by CPlotPainter, following the newest
// samples while the diagram runs, or a recording read from a CSV file. Pausing freezes
// the window of time; a drag scrolls it and the wheel zooms it, which pause too. A tick
// only marks the plot as changed: it is drawn at most frameRate times a second.
class CScopeWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int frameRate = 30;

    explicit CScopeWidget(QWidget *parent = nullptr);
    ~CScopeWidget() override;

    // The live probes; a null recorder shows nothing. Leaves a shown recording.
    void setRecorder(CProbeRecorder *recorder);
    CProbeRecorder *recorder() const { return m_recorder; }
    // Reads a recording as blockhost writes it: a header of "time" and the probes'
    // paths, then a record a tick. All or nothing: a file that is refused leaves the
    // scope as it was.
    bool openRecording(const QString &fileName, QString *error);
    bool isReplay() const { return !m_replay.empty(); }

    // The names in the legend, in order.
    QStringList labels() const;
    bool isPaused() const { return m_paused; }
    // The window of time shown now, in seconds; NaN for both when there is no sample.
    double from() const;
    double to() const;
    // Shows the window from..to, as a scroll or a zoom does, and pauses.
    void setWindow(double from, double to);
    // The seconds shown up to the newest sample while following; 0 for every sample.
    double span() const { return m_span; }
    void setSpan(double seconds);

    // The visible range as a recording: the header, then a record for each time at
    // which a series has a sample in the window, its field empty for a series without.
    QByteArray visibleCsv() const;
    QImage visibleImage(const QSize &size) const;
    bool exportCsv(const QString &fileName, QString *error) const;
    bool exportPng(const QString &fileName, QString *error) const;

public Q_SLOTS:
    void setPaused(bool paused);
    // Drops every sample and follows the newest again.
    void reset();
    // The probes have new samples; they are drawn with the next frame.
    void markChanged();

Q_SIGNALS:
    void pausedChanged(bool paused);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Replayed {
        QString label;
        QString path;
        std::unique_ptr<CProbeBuffer> buffer;
    };
    // Calls reader with the series and their paths, the buffers readable meanwhile.
    void withSeries(
        const std::function<void(const QList<CPlotPainter::Series> &, const QStringList &)> &reader)
        const;
    // The oldest and newest time of any sample; false when there is none.
    bool extent(double *first, double *last) const;
    CPlotOptions options() const;
    QRectF plotArea() const;
    void freeze();

    QPointer<CProbeRecorder> m_recorder;
    std::vector<Replayed> m_replay;
    QString m_recordingName;
    bool m_paused = false;
    double m_from = 0;
    double m_to = 0;
    double m_span = 0;
    bool m_changed = false;
    QTimer *m_frameTimer;
    bool m_dragging = false;
    int m_dragX = 0;
    double m_dragFrom = 0;
    double m_dragTo = 0;
};

#endif // CSCOPEWIDGET_H
