// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "libraryblock.h"

#include <CDiagram.h>
#include <CPlotPainter.h>
#include <CProbeBuffer.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CScopeBlock;

// The scope's own window: the block's samples drawn by the kit's plot, redrawn at most
// frameRate times a second and only after a tick brought samples.
class CScopeWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int frameRate = 30;

    explicit CScopeWindow(CScopeBlock *block);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CScopeBlock *m_block;
    qint64 m_drawnTicks = -1;
};

// A sink whose in-ports are probed: every tick appends each input with the diagram time
// to a ring of its own, and the window plots them. The ports are "in1" to "inN" for the
// "inputs" property; a change of it adds or removes ports at the end, so that the ports
// that remain keep their links and their samples.
class CScopeBlock : public CLibraryBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "scope.json")
    Q_PROPERTY(int inputs READ inputs WRITE setInputs)
    Q_PROPERTY(int samples READ samples WRITE setSamples)

public:
    static constexpr int maxInputs = 16;
    static constexpr int minSamples = 2;
    static constexpr int maxSamples = 1000000;

    CScopeBlock()
    {
        setCustomShowName(tr("Scope"));
        setInputs(4);
    }

    ~CScopeBlock() override { delete m_window; }

    CBlock *newBlock() const override { return new CScopeBlock; }

    void execute() override
    {
        const double time = clock().time;
        for (int i = 0; i < int(m_buffers.size()); ++i) {
            const QString value = getInPortValue(i);
            m_buffers[size_t(i)]->append(
                time, value, value == QLatin1String("true") || value == QLatin1String("false"));
        }
        ++m_ticks;
    }

    QString propertyShowName(QString sProperty) override
    {
        if (sProperty == QLatin1String("inputs"))
            return tr("Inputs");
        if (sProperty == QLatin1String("samples"))
            return tr("Samples kept per input");
        return sProperty;
    }

    QString selfCheck() override
    {
        if (m_inputs < 1 || m_inputs > maxInputs)
            return tr("%1 inputs are asked for: a scope has 1 to %2, so it has %3")
                .arg(m_inputs)
                .arg(maxInputs)
                .arg(portCount());
        if (m_samples < minSamples || m_samples > maxSamples)
            return tr("%1 samples are asked for: a scope keeps %2 to %3, so it keeps %4")
                .arg(m_samples)
                .arg(minSamples)
                .arg(maxSamples)
                .arg(sampleCount());
        return QString();
    }

    void customWindow(QString) override
    {
        // A console host has no QApplication, and a widget made without one aborts.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            relay(tr("the scope's window needs a host with a desktop; this one has none"));
            return;
        }
        if (!m_window)
            m_window = new CScopeWindow(this);
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }

    int inputs() const { return m_inputs; }
    void setInputs(int count)
    {
        m_inputs = count;
        const int wanted = portCount();
        const int before = getInPortSize();
        for (int i = before - 1; i >= wanted; --i)
            removeInPort(getInPortName(i));
        for (int i = getInPortSize(); i < wanted; ++i) {
            const QString name = QStringLiteral("in%1").arg(i + 1);
            addInPort(CPort(this, name, PortDataString));
            setInPortShowName(name, tr("signal %1").arg(i + 1));
        }
        m_buffers.resize(size_t(wanted));
        for (auto &buffer : m_buffers) {
            if (!buffer)
                buffer = std::make_unique<CProbeBuffer>(sampleCount());
        }
        if (getInPortSize() != before)
            Q_EMIT signalPortSizeChanged();
        if (m_window)
            m_window->update();
    }

    int samples() const { return m_samples; }
    void setSamples(int count)
    {
        m_samples = count;
        const int capacity = sampleCount();
        for (auto &buffer : m_buffers) {
            if (buffer->capacity() == capacity)
                continue;
            // The newest samples that fit move into the new ring.
            auto resized = std::make_unique<CProbeBuffer>(capacity);
            for (qsizetype i = qMax<qsizetype>(0, buffer->size() - capacity); i < buffer->size();
                 ++i) {
                const CProbeBuffer::Kind kind = buffer->kind(i);
                resized->append(buffer->time(i),
                    kind == CProbeBuffer::Unset ? QString(QChar(0)) : buffer->text(i),
                    kind == CProbeBuffer::Boolean);
            }
            buffer = std::move(resized);
        }
    }

    // The series as the window draws them: the legend names the block and port that
    // drives an input, else the input's show name.
    QList<CPlotPainter::Series> series()
    {
        QList<CPlotPainter::Series> series;
        const QStringList labels = legend();
        for (int i = 0; i < int(m_buffers.size()); ++i)
            series.append({ labels.value(i), CPlotPainter::color(i), m_buffers[size_t(i)].get() });
        return series;
    }
    Q_INVOKABLE QStringList legend()
    {
        QStringList labels;
        for (int i = 0; i < getInPortSize(); ++i)
            labels.append(getInPortShowName(i));
        auto *diagram = qobject_cast<CDiagram *>(getDiagram());
        if (!diagram)
            return labels;
        for (const CLink &link : diagram->linksOf(getUuid())) {
            const int in = link.to == getUuid() ? getInPortIndex(link.in) : -1;
            CBlock *driver = in >= 0 ? diagram->block(link.from) : nullptr;
            if (!driver)
                continue;
            const QString port = driver->getOutPortShowName(driver->getOutPortIndex(link.out));
            labels[in]
                = driver->getInstanceName() + QLatin1Char(' ') + (port.isEmpty() ? link.out : port);
        }
        return labels;
    }
    // Input \a index's samples, oldest first, each "TIME VALUE", "_" for an unset one.
    Q_INVOKABLE QStringList history(int index) const
    {
        QStringList samples;
        if (index < 0 || index >= int(m_buffers.size()))
            return samples;
        const CProbeBuffer &buffer = *m_buffers[size_t(index)];
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            samples.append(BlockValue::fromNumber(buffer.time(i)) + QLatin1Char(' ')
                + (buffer.kind(i) == CProbeBuffer::Unset ? QStringLiteral("_") : buffer.text(i)));
        }
        return samples;
    }
    Q_INVOKABLE qint64 dropped(int index) const
    {
        return index >= 0 && index < int(m_buffers.size()) ? m_buffers[size_t(index)]->dropped()
                                                           : 0;
    }
    // The ticks recorded since the block was made, for the window to see new samples by.
    qint64 ticks() const { return m_ticks; }

protected:
    // A scope's screen: a grid and a trace that steps and settles.
    void paintIcon(QPainter &painter, const QRectF &area) const override
    {
        const QRectF screen = area.adjusted(-4, -2, 4, 2);
        const QPen trace = painter.pen();
        painter.setPen(QPen(QColor(0x90, 0xa0, 0xb8), 1.5));
        painter.drawRect(screen);
        for (int i = 1; i < 4; ++i) {
            const double x = screen.left() + screen.width() * i / 4;
            const double y = screen.top() + screen.height() * i / 4;
            painter.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
            painter.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
        }
        painter.setPen(trace);
        paintCurve(painter, area,
            { { 0, 0.15 }, { 0.25, 0.15 }, { 0.25, 0.95 }, { 0.4, 0.7 }, { 0.55, 0.85 },
                { 0.7, 0.78 }, { 1, 0.8 } });
    }

private:
    int portCount() const { return std::clamp(m_inputs, 1, maxInputs); }
    int sampleCount() const { return std::clamp(m_samples, minSamples, maxSamples); }

    int m_inputs = 0;
    int m_samples = 10000;
    qint64 m_ticks = 0;
    std::vector<std::unique_ptr<CProbeBuffer>> m_buffers;
    QPointer<CScopeWindow> m_window;
};

CScopeWindow::CScopeWindow(CScopeBlock *block)
    : m_block(block)
{
    setObjectName(QStringLiteral("scopeWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(tr("Scope %1").arg(block->getInstanceName()));
    setMinimumSize(240, 140);
    resize(720, 360);
    auto *frames = new QTimer(this);
    frames->setInterval(1000 / frameRate);
    connect(frames, &QTimer::timeout, this, [this] {
        // A rename shows in the title; new samples in the plot.
        setWindowTitle(tr("Scope %1").arg(m_block->getInstanceName()));
        if (m_block->ticks() != m_drawnTicks)
            update();
    });
    frames->start();
}

void CScopeWindow::paintEvent(QPaintEvent *)
{
    m_drawnTicks = m_block->ticks();
    QPainter painter(this);
    CPlotOptions options;
    options.title = windowTitle();
    CPlotPainter::paint(&painter, rect(), m_block->series(), options);
}

#include "scope.moc"
