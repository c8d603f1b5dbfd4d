// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// blockhost run: loads a diagram file, runs it and tells what every port holds.
#include "commands.h"
#include "pacing.h"

#include <CBlock.h>
#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CMqttLink.h>
#include <CMqttProtocol.h>
#include <CMqttSettings.h>
#include <CPlotPainter.h>
#include <CProbeRecorder.h>

#include <QBuffer>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes beyond usageError.
constexpr int failed = 1;
// Carries a diagram from the command line to its printed result. runCommand() checks the option
// values first, then loads the plug-ins and the diagram, attaches the optional broker link, the
// probes and the recording, runs the ticks, and last prints the ports and writes the files asked
// for. RunLine is parsed twice, by runDraws() before an application object exists and by
// runCommand(). Loading, ticks, self-checks, saving and drawing the diagram go through thrown(),
// which turns a plug-in's exception into a message. After the ticks a failed output sets the
// status to failed, and the outputs after it are still tried.
constexpr int ranWithPlaceholders = 3;

// An unset port holds a string of one U+0000, which is not the empty string: an empty value prints
// nothing after the equals sign.
QString printable(const QString &value)
{
    return value == QString(QChar(0)) ? QStringLiteral("(unset)") : value;
}

// Falls back to the UUID, so that a block without an instance name can still be told from the
// others in the output.
QString nameOf(CBlock *block)
{
    const QString name = block->getInstanceName();
    return name.isEmpty() ? block->getUuid().toString() : name;
}

// The name is passed in rather than taken from the block, because printInside() puts the path of
// the composite before it. A line reads like pid1.out.out = 0.5.
void printPorts(QTextStream &out, CBlock *block, const QString &name)
{
    for (int i = 0; i < block->getInPortSize(); ++i) {
        out << name << ".in." << block->getInPortName(i) << " = "
            << printable(block->getInPortValue(i)) << '\n';
    }
    for (int i = 0; i < block->getOutPortSize(); ++i) {
        out << name << ".out." << block->getOutPortName(i) << " = "
            << printable(block->getOutPortValue(i)) << '\n';
    }
}

// The ports of the blocks inside the composites of \a blocks, under their path, each
// composite's own blocks before those of the composites it holds; \a levels more levels,
// or all when it is below 0.
void printInside(QTextStream &out, const QList<CBlock *> &blocks, const QString &path, int levels)
{
    // Only exactly 0 stops. A depth of 1 prints the blocks directly inside and stops at the next
    // call, while the -1 that runCommand() passes without --depth goes on to -2 and -3, and the
    // recursion ends where no composite is left.
    if (levels == 0)
        return;
    for (CBlock *block : blocks) {
        const auto *composite = qobject_cast<CCompositeBlock *>(block);
        if (!composite)
            continue;
        // The path grows by one name a level: inside ctl1 the prefix is "ctl1/", so its block pid1
        // prints as ctl1/pid1.
        const QString prefix = path + nameOf(block) + QLatin1Char('/');
        const QList<CBlock *> inner = composite->inner()->blocks();
        // Interface blocks get no lines of their own. The recursion below is still given the whole
        // inner list and picks out the composites itself.
        for (CBlock *part : inner) {
            if (!qobject_cast<CInterfaceBlock *>(part))
                printPorts(out, part, prefix + nameOf(part));
        }
        printInside(out, inner, prefix, levels - 1);
    }
}

// Every signal of the block as a line of the trace, as the example host printed them.
void watch(CBlock *block, QTextStream &trace)
{
    // The slots below copy say, but say holds trace by reference, so the stream must outlive the
    // connections. In runCommand() it does, as out is declared before the diagram. The block is
    // both sender and context, so a block that is deleted takes its connections with it.
    auto say = [block, &trace](
                   const QString &what) { trace << "  " << nameOf(block) << ": " << what << '\n'; };
    QObject::connect(block, &CBlock::signalShowNameChanged, block,
        [=] { say(QStringLiteral("show name is now \"%1\"").arg(block->getCustomShowName())); });
    QObject::connect(block, &CBlock::signalInPortShowNameChanged, block,
        [=] { say(QStringLiteral("an in-port show name changed")); });
    QObject::connect(block, &CBlock::signalOutPortShowNameChanged, block,
        [=] { say(QStringLiteral("an out-port show name changed")); });
    QObject::connect(block, &CBlock::signalPortRemoved, block,
        [=](const QString &uuid) { say(QStringLiteral("port %1 is being removed").arg(uuid)); });
    QObject::connect(
        block, &CBlock::signalPortChanged, block, [=] { say(QStringLiteral("ports changed")); });
    QObject::connect(block, &CBlock::signalPortSizeChanged, block,
        [=] { say(QStringLiteral("port counts changed")); });
    QObject::connect(block, &CBlock::signalErrorDisplay, block,
        [=](const QString &text) { say(QStringLiteral("error: %1").arg(text)); });
}

// The error texts relayed during a run, each once, in the order first relayed, with the
// number of times it came. A run may relay a text at every tick for hours, or a new text
// at every tick: memory stays bounded, as only the first maxKept texts are kept and the
// others are counted.
class ErrorTally {
public:
    // The help text of RunLine names this number too, so the two must change together.
    static constexpr int maxKept = 1000;

    // Looks the text up first, so that a known one is still counted once the list is full. With
    // 1000 texts kept, a new text adds one to m_others each time it comes, so m_others counts
    // arrivals and not different texts.
    void add(const QString &text)
    {
        const auto found = m_index.constFind(text);
        if (found != m_index.constEnd()) {
            ++m_kept[*found].count;
        } else if (m_kept.size() < size_t(maxKept)) {
            // A copy of its own: the text may be a literal of a plug-in's code.
            const QString own(text.constData(), text.size());
            // Stores the place that the text is about to take in m_kept, so this must come before
            // the push_back. Entries are never removed, which keeps the places valid.
            m_index.insert(own, m_kept.size());
            m_kept.push_back({ own, 1 });
        } else {
            ++m_others;
        }
    }

    // A text that came once is printed bare; one that came three times ends in " (3 times)".
    void print(QTextStream &out) const
    {
        for (const Kept &kept : m_kept) {
            out << "error: " << kept.text;
            if (kept.count > 1)
                out << " (" << kept.count << " times)";
            out << '\n';
        }
        if (m_others > 0)
            out << "error: and " << m_others << " more, of other texts\n";
    }

private:
    struct Kept {
        QString text;
        qint64 count;
    };
    // The vector keeps the order of first arrival for print(), and the hash finds a text's place
    // in it without a search. Both grow together in add().
    std::vector<Kept> m_kept;
    QHash<QString, size_t> m_index;
    qint64 m_others = 0;
};

// Writes every byte of data to the descriptor, keeping the reason of a failed write (a
// full disk, a file size limit), which neither the image writer nor the file object
// passes on.
bool writeAll(int descriptor, const QByteArray &data, QString *error)
{
    const char *bytes = data.constData();
    qint64 left = data.size();
    // A write may take only part of the data: when 4096 of 10000 bytes go out, the next round
    // starts 4096 bytes further on with 5904 left. Empty data skips the loop and succeeds.
    while (left > 0) {
        const ssize_t written = ::write(descriptor, bytes, size_t(left));
        // A signal came before a byte was written, so the same write is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk rather than with a
        // stale reason. Without this case the loop could go on for ever.
        if (written <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : ENOSPC));
            return false;
        }
        bytes += written;
        left -= written;
    }
    return true;
}

// Anything but a regular file is refused as the target of a file written whole, since
// the new file would replace it.
bool replaceable(const QString &fileName, QString *error)
{
    // A name that does not exist yet passes, as there is nothing to replace. A folder or /dev/null
    // exists without being a regular file and is refused.
    const QFileInfo target(fileName);
    if (target.exists() && !target.isFile()) {
        *error = QStringLiteral("not a regular file; only a regular file is replaced");
        return false;
    }
    return true;
}

// Writes the picture whole or not at all: into a new file that replaces the old one only
// once every byte is written, so that a full disk or a failed write keeps the old
// picture. Anything but a regular file is refused, since the new file would replace it.
bool writePicture(const QImage &picture, const QString &fileName, QString *error)
{
    if (!replaceable(fileName, error))
        return false;
    // Encoded first and written through the descriptor, so that a failed write keeps its
    // reason.
    QByteArray data;
    // The buffer writes into data, so data holds the encoded PNG once the writer is done.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture)) {
        *error = writer.errorString();
        return false;
    }
    QSaveFile file(fileName);
    // Unbuffered, because writeAll() goes past the file object straight to its descriptor, and
    // nothing should wait in a buffer of the object meanwhile.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    if (!writeAll(file.handle(), data, error)) {
        // The file object's end removes what was written so far.
        file.cancelWriting();
        return false;
    }
    // Up to this call the bytes are in a temporary file, and fileName still shows the old picture.
    // commit() renames the new file over it.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// A recording of the probes, one CSV record a tick, written whole or not at all: into a
// new file that replaces the old one only once the run has ended and every byte is
// written, so that a failed run or write keeps the old recording.
class Recording {
public:
    // Writes nothing yet: the header waits in m_pending and goes out with the first flush. The
    // paths must come in the order in which add() gets its buffers, since columns and values are
    // matched by position alone. Two probes give a header such as time,a.out.x,b.out.y.
    bool open(const QString &fileName, const QStringList &paths, QString *error)
    {
        if (!replaceable(fileName, error))
            return false;
        m_file.setFileName(fileName);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            *error = m_file.errorString();
            return false;
        }
        QString header = QStringLiteral("time");
        for (const QString &path : paths)
            header += QLatin1Char(',') + CProbeRecorder::csvField(path);
        // RFC 4180 ends a record with CR LF, here and in add().
        m_pending = header.toUtf8() + "\r\n";
        return true;
    }

    // The record of the tick at time, from the probes' newest samples; a probe that has
    // ended leaves its field empty.
    void add(double time, const QList<const CProbeBuffer *> &buffers, const QList<bool> &active)
    {
        // After a failed write the later records are dropped while the run goes on; commit()
        // reports the reason at the end.
        if (!m_error.isEmpty())
            return;
        // Fifteen digits, so that 3 periods of 0.1 s read 0.3 and 24 hours of 1 ms periods
        // keep every tick apart.
        m_pending += QByteArray::number(time, 'g', 15);
        // The comma is written for each probe even when its field stays empty, so that every
        // record has as many columns as the header. When the second of two probes has ended, a
        // record reads "0.3,1.5,".
        for (int i = 0; i < buffers.size(); ++i) {
            m_pending += ',';
            const CProbeBuffer *buffer = buffers.at(i);
            if (active.at(i) && buffer && !buffer->isEmpty())
                m_pending += CProbeRecorder::csvField(buffer->text(buffer->size() - 1)).toUtf8();
        }
        m_pending += "\r\n";
        // Gathers 65536 bytes or more before it writes, so that a short record does not cost a
        // system call of its own.
        if (m_pending.size() >= (1 << 16))
            flush();
    }

    // Writes what is left and puts the file in place; false, with why, when it failed.
    bool commit(QString *error)
    {
        // The last, partly filled batch goes out first, since a failure in it must show in m_error
        // before the file is put in place.
        flush();
        if (!m_error.isEmpty()) {
            *error = m_error;
            m_file.cancelWriting();
            return false;
        }
        if (!m_file.commit()) {
            *error = m_file.errorString();
            return false;
        }
        return true;
    }

private:
    // m_error is both the reason and the mark of a failure: once it is set nothing more is
    // written, so no later batch can follow a gap. The pending bytes are dropped either way.
    void flush()
    {
        if (m_error.isEmpty() && !writeAll(m_file.handle(), m_pending, &m_error))
            m_file.cancelWriting();
        m_pending.clear();
    }

    QSaveFile m_file;
    QByteArray m_pending;
    QString m_error;
};

// The width and height of "WxH", each from 16 to 16384; an empty size for anything else.
QSize sizeOf(const QString &text)
{
    // Five digits at most keep toInt() well inside an int, and the range is tested afterwards.
    // "900x450" gives 900 by 450, "15x450" fits the pattern but not the range, and "900X450" does
    // not match at all.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QSize();
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    const auto fits = [](int length) { return length >= 16 && length <= 16384; };
    return fits(size.width()) && fits(size.height()) ? size : QSize();
}

// The seconds of a duration such as "5ms", "0.5s" or "250us"; 0 for anything else.
double durationOf(const QString &text)
{
    // Takes 5, 0.5, 5. and .5 before the unit, but no sign, exponent or space.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(s|ms|us)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // "250us" becomes 250 / 1e6 = 0.00025. Dividing by 1e3 rather than multiplying by 0.001 rounds
    // only once, so "5ms" gives the same double as 0.005.
    const double seconds = unit == QLatin1String("s") ? value
        : unit == QLatin1String("ms")                 ? value / 1e3
                                                      : value / 1e6;
    // A very long row of digits overflows to infinity and is turned into 0 like other bad input.
    // "0s" gives 0 as well, so the caller's single test for a value above 0 covers them all.
    return std::isfinite(seconds) ? seconds : 0;
}

// A period for a person to read, in the unit that suits it.
QString durationText(double seconds)
{
    // 0.005 fails this test, passes the next one and reads "5 ms"; 0.00025 falls through both and
    // reads "250 us".
    if (seconds >= 1)
        return QStringLiteral("%1 s").arg(seconds, 0, 'g', 6);
    if (seconds >= 1e-3)
        return QStringLiteral("%1 ms").arg(seconds * 1e3, 0, 'g', 6);
    return QStringLiteral("%1 us").arg(seconds * 1e6, 0, 'g', 6);
}

// Keeps one decimal place, so 52340 ns reads "52.3 us".
QString microseconds(qint64 nanoseconds)
{
    return QStringLiteral("%1 us").arg(double(nanoseconds) / 1e3, 0, 'f', 1);
}

// Reads a diagram from standard input as CDiagramFile::load() reads a file, up to the
// file format's limit of 256 MiB.
bool loadStandardInput(
    CDiagram &diagram, const CBlockRegistry &registry, QString *error, QStringList *warnings)
{
    const QString label = QStringLiteral("standard input");
    constexpr qint64 limit = qint64(256) << 20;
    QByteArray data;
    char chunk[65536];
    // A pipe may give less than a whole chunk at a time, so a short read is not the end; only a
    // read of 0 bytes is.
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = QStringLiteral("%1: cannot be read: %2")
                         .arg(label, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (got == 0)
            break;
        // Tested before the append, so data never grows past 268435456 bytes. Input of exactly
        // that size is still taken.
        if (data.size() + got > limit) {
            *error = QStringLiteral("%1: is larger than 256 MiB; no diagram is").arg(label);
            return false;
        }
        data.append(chunk, int(got));
    }
    // The warnings gather in a list of their own, so that each gets the label in front while those
    // already in the caller's list stay as they are. When the load fails they are dropped, and
    // only the error is passed on.
    QStringList found;
    if (!CDiagramFile::fromJson(data, diagram, registry, error, &found)) {
        error->prepend(label + QLatin1String(": "));
        return false;
    }
    for (const QString &warning : std::as_const(found))
        warnings->append(label + QLatin1String(": ") + warning);
    return true;
}

// The command line of run, parsed once to tell whether the command draws, before any
// application object exists, and again by the command.
struct RunLine {
    QCommandLineParser parser;
    const QCommandLineOption help { QStringList { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Describe the command.") };
    const QCommandLineOption plugins { QStringLiteral("plugins"),
        QStringLiteral("Search DIR for block plug-ins first; may be given more than once."),
        QStringLiteral("DIR") };
    // With this default value() reads "1" when the option is missing, but isSet() stays false.
    // runCommand() uses the difference to tell an endless paced run from a counted one.
    const QCommandLineOption ticks { QStringLiteral("ticks"),
        QStringLiteral("Run N ticks (default 1; 0 runs none)."), QStringLiteral("N"),
        QStringLiteral("1") };
    const QCommandLineOption save { QStringLiteral("save"),
        QStringLiteral("Write the diagram to OUT after the run."), QStringLiteral("OUT") };
    const QCommandLineOption png { QStringLiteral("png"),
        QStringLiteral("Draw the diagram after the run into the PNG file OUT."),
        QStringLiteral("OUT") };
    const QCommandLineOption trace { QStringLiteral("trace"),
        QStringLiteral("Print every signal of every block while the diagram runs.") };
    const QCommandLineOption realtime { QStringLiteral("realtime"),
        QStringLiteral("Pace the ticks to the wall clock, one a period; without --ticks, run "
                       "until SIGINT or SIGTERM.") };
    const QCommandLineOption depth { QStringLiteral("depth"),
        QStringLiteral("Print the ports inside composite blocks down to N levels (default: "
                       "every level; 0: none)."),
        QStringLiteral("N") };
    const QCommandLineOption period { QStringLiteral("period"),
        QStringLiteral("Make the diagram's period DURATION, such as 5ms, 0.5s or 250us (units "
                       "s, ms, us), for the diagram's time and for --realtime."),
        QStringLiteral("DURATION") };
    const QCommandLineOption probe { QStringLiteral("probe"),
        QStringLiteral("Record the port PATH, INSTANCE.out.PORT or INSTANCE.in.PORT, at every "
                       "tick; may be given more than once; \"all\" records every out-port."),
        QStringLiteral("PATH") };
    const QCommandLineOption samples { QStringLiteral("samples"),
        QStringLiteral("Keep the last N samples of each probe for --plot (default 100000)."),
        QStringLiteral("N"), QStringLiteral("100000") };
    const QCommandLineOption record { QStringLiteral("record"),
        QStringLiteral("Write the probes into the CSV file OUT, one record a tick."),
        QStringLiteral("OUT") };
    const QCommandLineOption plot { QStringLiteral("plot"),
        QStringLiteral("Draw the probes' kept samples after the run into the PNG file OUT."),
        QStringLiteral("OUT") };
    const QCommandLineOption plotSize { QStringLiteral("plot-size"),
        QStringLiteral("Make the --plot picture W by H pixels (default 900x450)."),
        QStringLiteral("WxH"), QStringLiteral("900x450") };
    const QCommandLineOption node { QStringLiteral("node"),
        QStringLiteral("Run only the blocks of the node NAME; the broker carries the links to "
                       "the other nodes' blocks."),
        QStringLiteral("NAME") };
    const QCommandLineOption broker { QStringLiteral("broker"),
        QStringLiteral("The MQTT broker of --node, mqtt://HOST:PORT or mqtts://HOST:PORT."),
        QStringLiteral("URL") };
    const QCommandLineOption credentials { QStringLiteral("credentials"),
        QStringLiteral("Read the broker's user name and password from FILE, one a line; a file "
                       "only its owner may read. Else BLOCKMODEL_MQTT_USER and "
                       "BLOCKMODEL_MQTT_PASSWORD."),
        QStringLiteral("FILE") };
    const QCommandLineOption caFile { QStringLiteral("ca-file"),
        QStringLiteral("Check an mqtts broker's certificate against the authorities in FILE "
                       "(PEM) rather than the system's."),
        QStringLiteral("FILE") };
    const QCommandLineOption state { QStringLiteral("state"),
        QStringLiteral("Keep the node's journal and send buffer in DIR."), QStringLiteral("DIR") };
    const QCommandLineOption resume { QStringLiteral("resume"),
        QStringLiteral("Take up the run that the journal in --state tells of, after the node "
                       "stopped or was killed.") };
    const QCommandLineOption run { QStringLiteral("run"),
        QStringLiteral("Name the run NAME on the broker (default: after the file's contents)."),
        QStringLiteral("NAME") };

    RunLine()
    {
        // Some numbers in this text are set elsewhere: the 1000 texts are ErrorTally::maxKept, and
        // the exit statuses are failed, usageError and ranWithPlaceholders. They must change
        // together.
        parser.setApplicationDescription(QStringLiteral(
            "Loads the diagram FILE, runs it for N ticks and prints every port of every block,\n"
            "every error text relayed during the run, once with the number of times it came\n"
            "(the first 1000 texts; the others are counted), and every self-check that\n"
            "reports. A FILE of - reads the diagram from standard input.\n"
            "The ports of the blocks inside composite blocks follow the outer ones, under\n"
            "their path (ctl1/pid1.out.out = 0.5).\n\n"
            "With --realtime a tick starts at every period boundary, at the diagram's period.\n"
            "A tick that overruns its period is not made up for: the next one starts at the\n"
            "first boundary after it ended, so ticks never bunch up, and the diagram's time\n"
            "falls behind the wall clock by the periods skipped. At the end the overruns and\n"
            "the start jitter (how late ticks started: median, p99, max) go to standard\n"
            "error. SIGINT or SIGTERM stops any run between ticks; it still prints, saves\n"
            "and draws. A second one ends it at once.\n\n"
            "Each --probe records its port after every tick. --record writes a CSV file\n"
            "(RFC 4180): a header of \"time\" and the probes' paths, then one record a tick:\n"
            "the tick's diagram time in seconds and each port's value as it held it (empty\n"
            "when unset or once its probe has ended). --plot draws the last N samples of\n"
            "every probe over time. A probe whose block or port goes away during the run\n"
            "ends; why goes to standard error. The recording and the picture each replace\n"
            "their file only once written whole.\n\n"
            "With --node the process runs one node of a diagram spread over several, and an\n"
            "MQTT broker carries the links between nodes (docs/distributed.md). In lockstep\n"
            "every node gives, tick for tick, the values of one process; a free-running\n"
            "diagram ticks on the wall clock, as with --realtime. Only the node's own blocks\n"
            "are printed and probed.\n\n"
            "Exit status: 0 ran; 1 the file could not be loaded, a plug-in's exception\n"
            "stopped the run, or the save, a picture, the recording or the output failed;\n"
            "2 a usage error; 3 ran, but some blocks had no plug-in."));
        // The parser refuses an option that is not in this list as unknown, so a new member must
        // be added here as well.
        parser.addOptions(
            { help, plugins, ticks, save, png, trace, realtime, period, probe, samples, record,
                plot, plotSize, depth, node, broker, credentials, caFile, state, resume, run });
        parser.addPositionalArgument(
            QStringLiteral("FILE"), QStringLiteral("The diagram file; - for standard input."));
    }

    // QCommandLineParser::parse() takes the first entry for the program's name and skips it, so a
    // name is put in front; without it the first argument would be lost. Unlike process(), it
    // returns false on an error rather than ending the process.
    bool parse(const QStringList &arguments)
    {
        return parser.parse(QStringList { QStringLiteral("blockhost run") } + arguments);
    }
};

} // namespace

// A command line that does not parse counts as one that draws nothing, and runCommand() then
// reports the error. --help wins over --png and --plot, as it only prints text.
bool runDraws(const QStringList &arguments)
{
    RunLine line;
    return line.parse(arguments) && (line.parser.isSet(line.png) || line.parser.isSet(line.plot))
        && !line.parser.isSet(line.help);
}

// The exit code is found in two stages. Up to the run, the first problem returns at once, with
// usageError for a command line that cannot be run and failed for trouble with files, plug-ins or
// the broker. From the loop on, status gathers the result, so that a failed tick or output does
// not keep the remaining ports and files from being written.
int runCommand(const QStringList &arguments)
{
    RunLine line;
    QCommandLineParser &parser = line.parser;
    const QCommandLineOption &help = line.help;
    const QCommandLineOption &plugins = line.plugins;
    const QCommandLineOption &ticks = line.ticks;
    const QCommandLineOption &save = line.save;
    const QCommandLineOption &png = line.png;
    const QCommandLineOption &trace = line.trace;
    if (!line.parse(arguments)) {
        complain(parser.errorText());
        return usageError;
    }
    // Answered before a FILE is asked for, so that --help works alone.
    if (parser.isSet(help))
        return printUsage(parser, "run");
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        complain(files.isEmpty()
                ? QStringLiteral("run needs a diagram file")
                : QStringLiteral("run takes one diagram file, not %1").arg(files.size()));
        return usageError;
    }
    bool isNumber = false;
    // Without --ticks this reads the default of 1, which an endless run later leaves unused.
    const qint64 tickCount = parser.value(ticks).toLongLong(&isNumber);
    if (!isNumber || tickCount < 0) {
        complain(
            QStringLiteral("--ticks takes a count from 0 on, not \"%1\"").arg(parser.value(ticks)));
        return usageError;
    }
    // Stands for every level, as printInside() stops only at 0.
    int depthLimit = -1;
    if (parser.isSet(line.depth)) {
        depthLimit = parser.value(line.depth).toInt(&isNumber);
        if (!isNumber || depthLimit < 0) {
            complain(QStringLiteral("--depth takes a count from 0 on, not \"%1\"")
                         .arg(parser.value(line.depth)));
            return usageError;
        }
    }
    const bool distributed = parser.isSet(line.node);
    // True when exactly one of the two options is given; distributed then tells which one is
    // missing.
    if (distributed != parser.isSet(line.broker)) {
        complain(distributed ? QStringLiteral("--node needs a --broker")
                             : QStringLiteral("--broker needs a --node"));
        return usageError;
    }
    // These options mean something only to a node, so a stray one is refused rather than silently
    // ignored.
    for (const QCommandLineOption *option :
        { &line.credentials, &line.caFile, &line.state, &line.resume, &line.run }) {
        if (!distributed && parser.isSet(*option)) {
            complain(QStringLiteral("--%1 needs a --node").arg(option->names().first()));
            return usageError;
        }
    }
    // The file is opened a second time further down for its contents, and standard input cannot be
    // read twice.
    if (distributed && files.first() == QLatin1String("-")) {
        complain(QStringLiteral("--node needs a diagram file, which every node reads alike, not "
                                "standard input"));
        return usageError;
    }
    CMqttSettings settings;
    if (distributed) {
        QString why;
        settings.broker = parser.value(line.broker);
        settings.caFile = parser.value(line.caFile);
        if (!CMqttSettings::checkBroker(settings.broker, &why)) {
            complain(QStringLiteral("--broker: %1").arg(why));
            return usageError;
        }
        if (!CDiagram::isValidNode(parser.value(line.node), &why)) {
            complain(QStringLiteral("--node: %1").arg(why));
            return usageError;
        }
        // Comes after checkBroker(), so that usesTls() is asked about a broker that has passed the
        // check.
        if (!settings.caFile.isEmpty() && !settings.usesTls()) {
            complain(QStringLiteral("--ca-file needs an mqtts:// broker"));
            return usageError;
        }
        // The environment is read only when no credentials file is named. A file that cannot be
        // used gives failed and not usageError, since the command line itself was well formed.
        if (parser.isSet(line.credentials)) {
            if (!settings.readCredentials(parser.value(line.credentials), &why)) {
                complain(why);
                return failed;
            }
        } else {
            settings.readEnvironment();
        }
    }
    // Not const, since a free-running diagram turns pacing on once it is loaded.
    bool pacing = parser.isSet(line.realtime);
    // Stays 0 without --period, and that 0 later means that the diagram keeps its own period.
    double periodSeconds = 0;
    if (parser.isSet(line.period)) {
        periodSeconds = durationOf(parser.value(line.period));
        if (!(periodSeconds > 0)) {
            complain(QStringLiteral("--period takes a duration above 0 such as 5ms, 0.5s or "
                                    "250us, not \"%1\"")
                         .arg(parser.value(line.period)));
            return usageError;
        }
    }
    const qint64 sampleCount = parser.value(line.samples).toLongLong(&isNumber);
    // The upper bound, 1 << 30, is the 1073741824 that the message names. The memory for all
    // probes together is tested further down, once their number is known.
    if (!isNumber || sampleCount < 1 || sampleCount > (qint64(1) << 30)) {
        complain(QStringLiteral("--samples takes a count from 1 to 1073741824, not \"%1\"")
                     .arg(parser.value(line.samples)));
        return usageError;
    }
    // The default of 900x450 goes through the same check as a typed size.
    const QSize plotSize = sizeOf(parser.value(line.plotSize));
    if (plotSize.isEmpty()) {
        complain(QStringLiteral("--plot-size takes WxH, each from 16 to 16384, such as "
                                "900x450, not \"%1\"")
                     .arg(parser.value(line.plotSize)));
        return usageError;
    }
    const QStringList probePaths = parser.values(line.probe);
    // When both --record and --plot are given without a probe, the message names --record.
    if (probePaths.isEmpty() && (parser.isSet(line.record) || parser.isSet(line.plot))) {
        complain(QStringLiteral("--%1 needs a --probe")
                     .arg(parser.isSet(line.record) ? QStringLiteral("record")
                                                    : QStringLiteral("plot")));
        return usageError;
    }
    // value() would quietly take the last of several, so a repeat of one of these is refused.
    // --plugins and --probe may repeat and are therefore not in the list.
    for (const QCommandLineOption *option :
        { &save, &png, &line.period, &line.samples, &line.record, &line.plot, &line.plotSize }) {
        if (parser.values(*option).size() > 1) {
            complain(QStringLiteral("--%1 is given more than once").arg(option->names().first()));
            return usageError;
        }
    }

    // Written through the descriptor, so that a failed write keeps its reason.
    QFile standardOutput;
    // QFile does not close a descriptor opened this way unless told to, so standard output stays
    // open for the caller.
    standardOutput.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QTextStream out(&standardOutput);
    const bool tracing = parser.isSet(trace);
    // Declared before the diagram, so that it is destroyed after the diagram whose blocks are made
    // through it.
    CBlockRegistry registry;
    loadPlugins(registry, parser.values(plugins));
    if (tracing) {
        out << "== plug-ins\n";
        for (const QString &type : registry.types()) {
            out << "loaded " << type << " (" << registry.category(type) << ") from "
                << registry.fileName(type) << '\n';
        }
    }

    CDiagram diagram;
    QString error;
    QStringList warnings;
    const bool fromInput = files.first() == QLatin1String("-");
    bool loaded = false;
    // Loading can run plug-in code, which may throw. In that case loaded is still false and error
    // may be empty, so the thrown text is tested first.
    const QString loadThrew = thrown([&] {
        loaded = fromInput
            ? loadStandardInput(diagram, registry, &error, &warnings)
            : CDiagramFile::load(files.first(), diagram, registry, &error, &warnings);
    });
    if (!loadThrew.isEmpty()) {
        complain(QStringLiteral("%1: cannot be loaded: %2")
                     .arg(fromInput ? QStringLiteral("standard input") : files.first(), loadThrew));
        return failed;
    }
    if (!loaded) {
        complain(error);
        return failed;
    }
    for (const QString &warning : std::as_const(warnings))
        complain(warning);

    ErrorTally relayed;
    // Connected after loading, so the tally holds only errors relayed from here on.
    QObject::connect(&diagram, &CDiagram::signalErrorDisplay, &diagram, [&](const QString &text) {
        relayed.add(text);
        if (tracing)
            out << "  diagram: error relayed: " << text << '\n';
    });
    if (tracing) {
        const QList<CBlock *> blocks = diagram.blocks();
        out << "== diagram " << files.first() << ": " << blocks.size() << " blocks, "
            << diagram.links().size() << " links\n";
        for (CBlock *block : blocks)
            watch(block, out);
    }
    // Set before the link and the recorder are built, so that they start out with the period of
    // this run.
    if (periodSeconds > 0)
        diagram.setPeriod(periodSeconds);

    std::unique_ptr<CMqttLink> link;
    if (distributed) {
        // The contents serve only to name the run when --run is missing. Nodes that read the same
        // file come to the same name without being told one.
        QFile file(files.first());
        const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        CMqttLink::Options options;
        options.node = parser.value(line.node);
        options.diagramName = CMqttProtocol::diagramName(diagram, files.first());
        options.run
            = parser.isSet(line.run) ? parser.value(line.run) : CMqttProtocol::runOf(contents);
        options.stateDir = parser.value(line.state);
        options.resume = parser.isSet(line.resume);
        link = std::make_unique<CMqttLink>(diagram, options);
        // Both hooks are set before prepare() and start(), so that they are in place while those
        // calls run.
        link->warn = [](const QString &text) { complain(text); };
        link->stopRequested = [] { return StopOnSignals::signal() != 0; };
        QString why;
        // start() is tried only after prepare() has succeeded, and why tells of whichever failed.
        if (!link->prepare(&why) || !link->start(settings, &why)) {
            complain(why);
            return failed;
        }
        // The unique_ptr keeps the ownership; the diagram gets a plain pointer, which is taken
        // back after the loop.
        diagram.setExecutor(link.get());
        // Free-running nodes keep time by the wall clock alone.
        pacing = pacing || diagram.distribution().mode == CDistribution::FreeRunning;
    }
    // --ticks bounds a paced run too. Without it a paced run has no last tick, and this includes a
    // node of a free-running diagram started without --realtime.
    const bool endless = pacing && !parser.isSet(ticks);

    CProbeRecorder recorder(&diagram, qsizetype(sampleCount));
    QStringList probed;
    // "all" is replaced, at its place in the list, by one path for each out-port. The order of
    // probed is then the order of the CSV columns and of the plotted series.
    for (const QString &path : probePaths) {
        if (path != QLatin1String("all")) {
            probed.append(path);
            continue;
        }
        for (CBlock *block : diagram.blocks()) {
            // The blocks of other nodes are not run by this process, so they are not recorded
            // here.
            if (link && !link->isLocal(block))
                continue;
            // A probe path begins with the instance name, so a block without one cannot be
            // addressed. It is reported, and the other blocks are still recorded.
            if (block->getInstanceName().isEmpty()) {
                complain(QStringLiteral("--probe all: block %1 has no instance name; its ports "
                                        "are not recorded")
                             .arg(block->getUuid().toString()));
                continue;
            }
            for (int i = 0; i < block->getOutPortSize(); ++i) {
                probed.append(
                    CProbePath { block->getInstanceName(), true, block->getOutPortName(i) }
                        .toString());
            }
        }
    }
    // The rings are taken whole at the start: refused, rather than the machine's memory
    // run out, when they would take more than 1 GiB, as --probe all may on a large diagram.
    const double ringBytes
        = double(probed.size()) * double(sampleCount) * CProbeBuffer::sampleBytes;
    // Reckoned in doubles, as the product of the three could overflow an integer. Ten probes of
    // 100000 samples need a million times sampleBytes.
    if (ringBytes > double(1 << 30)) {
        complain(QStringLiteral("%1 probes of %2 samples would take %3 MiB, more than 1024: "
                                "keep fewer with --samples")
                     .arg(probed.size())
                     .arg(sampleCount)
                     .arg(qint64(ringBytes / (1 << 20))));
        return usageError;
    }
    QList<int> probeIds;
    // addProbe() returns 0 for a path it refuses. One bad path ends the command before the first
    // tick, so that a long run is not spent on a misspelt probe. probeIds keeps the order of
    // probed.
    for (const QString &path : std::as_const(probed)) {
        QString why;
        const int id = recorder.addProbe(path, &why);
        if (id == 0) {
            complain(QStringLiteral("--probe %1").arg(why));
            return usageError;
        }
        probeIds.append(id);
    }
    QObject::connect(
        &recorder, &CProbeRecorder::probeEnded, &recorder, [&](int id, const QString &reason) {
            complain(QStringLiteral("probe %1 ended: %2").arg(recorder.path(id), reason));
        });
    Recording recording;
    // Opened before the first tick, so that a file that cannot be created is known before the run
    // and not after it. The header comes from probed, in the same order as the ids that the
    // records are read with.
    if (parser.isSet(line.record)) {
        if (!recording.open(parser.value(line.record), probed, &error)) {
            complain(
                QStringLiteral("%1: cannot be written: %2").arg(parser.value(line.record), error));
            return failed;
        }
        // Connected after the recorder, so that the probes hold this tick's values.
        QObject::connect(&diagram, &CDiagram::ticked, &recorder, [&] {
            // Filled in the order of probeIds, since add() pairs the flags with the buffers by
            // position.
            QList<bool> active;
            active.reserve(probeIds.size());
            for (int id : std::as_const(probeIds))
                active.append(recorder.isActive(id));
            // The count already includes the tick just run, so one is taken off: the first tick is
            // at 0, and a count of 4 at a period of 0.1 s gives 0.3.
            const double time = double(diagram.tickCount() - 1) * diagram.period();
            recorder.read(probeIds, [&](const QList<const CProbeBuffer *> &buffers) {
                recording.add(time, buffers, active);
            });
        });
    }

    int status = 0;
    {
        // Holds the signal handlers for this block only. At its end the former ones return, so a
        // signal during the printing and saving below acts as it did before the run.
        const StopOnSignals stopper;
        std::unique_ptr<Pacer> pacer;
        // The pacer counts its period boundaries from its own construction, so it is made just
        // before the loop. Made before the loading, it would begin behind by the time that took.
        if (pacing) {
            // Bounded so that the pacer's arithmetic in nanoseconds cannot overflow: a
            // period beyond some eleven days is paced as that long.
            pacer = std::make_unique<Pacer>(qint64(qBound(1.0, diagram.period() * 1e9, 1e15)));
            if (endless) {
                complain(QStringLiteral("ticking every %1 until SIGINT or SIGTERM")
                             .arg(durationText(diagram.period())));
            }
        }
        // A node that takes up its journal has run those ticks already.
        qint64 ran = link ? link->replayedTicks() : 0;
        // Replayed ticks count towards the total: with --ticks 100 and 40 ticks replayed, 60 more
        // are run. The signal is tested here for the sake of a run without a pacer, which never
        // waits.
        while ((endless || ran < tickCount) && StopOnSignals::signal() == 0) {
            // The order of a round matters: wait for the boundary, ask the link, run the tick,
            // mark its end, tell the link. Both breaks before the tick come ahead of ++ran, so a
            // tick that never started is not counted.
            if (pacer && !pacer->waitForTick())
                break;
            if (link && !link->beforeTick())
                break;
            // Raised before the tick, so that the trace and the error message name it by its
            // number from 1 on. A tick that throws is therefore part of the totals below.
            ++ran;
            if (tracing)
                out << "== tick " << ran << '\n';
            const QString why = thrown([&] { diagram.tick(); });
            // Reached even when the tick threw, as thrown() has turned the exception into text, so
            // an overrun of the last tick is counted as well.
            if (pacer)
                pacer->tickDone();
            if (!why.isEmpty()) {
                complain(QStringLiteral("tick %1: %2; the run stops there").arg(ran).arg(why));
                status = failed;
                break;
            }
            if (link && !link->afterTick())
                break;
        }
        // A link that will not go on merely ends the loop, and its reason is asked for here. An
        // empty one means that the loop ended for another cause, such as a signal or the last
        // tick.
        if (link) {
            const QString why = link->failure();
            if (!why.isEmpty()) {
                complain(QStringLiteral("%1; the run stops there").arg(why));
                status = failed;
            }
            // Tells the link whether the run came to its proper end: no failure, no signal and,
            // unless it is endless, the full number of ticks. A run stopped by SIGINT after 60 of
            // 100 ticks passes false.
            link->finish(
                status == 0 && StopOnSignals::signal() == 0 && (endless || ran == tickCount));
            // Takes back the pointer given before the run, so that the printing, saving and
            // drawing below happen with no executor set.
            diagram.setExecutor(nullptr);
        }
        // A stop by signal leaves status as it is, so a run that was stopped this way can still
        // end with 0.
        if (StopOnSignals::signal() != 0) {
            complain(
                QStringLiteral("stopped by %1 after %2 ticks")
                    .arg(QLatin1String(StopOnSignals::signal() == SIGINT ? "SIGINT" : "SIGTERM"))
                    .arg(ran));
        }
        if (pacer) {
            const DurationHistogram &jitter = pacer->jitter();
            complain(QStringLiteral("realtime: %1 ticks every %2; %3 overran their period, %4 "
                                    "periods skipped")
                         .arg(ran)
                         .arg(durationText(diagram.period()))
                         .arg(pacer->overruns())
                         .arg(pacer->skippedPeriods()));
            // With 200 ticks, quantile(0.5) takes the 100th smallest value and quantile(0.99) the
            // 198th. Both are the lower edges of histogram buckets and may read slightly low,
            // while max() is the exact value.
            complain(QStringLiteral("realtime: start jitter median %1, p99 %2, max %3")
                         .arg(microseconds(jitter.quantile(0.5)),
                             microseconds(jitter.quantile(0.99)), microseconds(jitter.max())));
        }
    }
    if (tracing)
        out << "== blocks\n";

    // A block may delete itself or another block while it runs: only the diagram knows
    // which blocks are left.
    const QList<CBlock *> blocks = diagram.blocks();
    bool placeholders = false;
    QList<CBlock *> printed;
    // Placeholders are looked for in the whole diagram, also among the blocks of other nodes,
    // while only this node's blocks are printed.
    for (CBlock *block : blocks) {
        placeholders = placeholders || diagram.isPlaceholder(block);
        if (!link || link->isLocal(block))
            printed.append(block);
    }
    for (CBlock *block : std::as_const(printed))
        printPorts(out, block, nameOf(block));
    printInside(out, printed, QString(), depthLimit);
    relayed.print(out);
    // An exception in a self-check is reported but leaves the status alone. A placeholder stands
    // in for a missing plug-in, so there is no check of that plug-in to run.
    for (CBlock *block : std::as_const(printed)) {
        if (diagram.isPlaceholder(block))
            continue;
        QString check;
        const QString why = thrown([&] { check = block->selfCheck(); });
        if (!why.isEmpty())
            complain(QStringLiteral("%1: its self-check: %2").arg(nameOf(block), why));
        if (!check.isEmpty())
            out << "check " << nameOf(block) << ": " << check << '\n';
    }
    // The text stream buffers, so a failed write of the last part shows in standardOutput.error()
    // only after this flush.
    out.flush();

    // Replaces only a 0: a failed tick keeps its 1, and a failed output further down turns this 3
    // into a 1.
    if (status == 0 && placeholders)
        status = ranWithPlaceholders;
    if (standardOutput.error() != QFileDevice::NoError) {
        complain(QStringLiteral("cannot write to standard output: %1")
                     .arg(standardOutput.errorString()));
        status = failed;
    }
    // Comes after the loop, so the file gets the diagram as the ticks left it. When save() throws,
    // saved stays false and the text of the exception becomes the error.
    if (parser.isSet(save)) {
        bool saved = false;
        QStringList warnings;
        const QString why = thrown(
            [&] { saved = CDiagramFile::save(diagram, parser.value(save), &error, &warnings); });
        if (!why.isEmpty())
            error = QStringLiteral("%1: cannot be written: %2").arg(parser.value(save), why);
        // What the file could not hold is named: the save itself went through.
        for (const QString &warning : qAsConst(warnings))
            complain(warning);
        if (!saved) {
            complain(error);
            status = failed;
        }
    }
    // Puts the finished recording in place; until this call a reader of that name still finds the
    // former file.
    if (parser.isSet(line.record)) {
        if (!recording.commit(&error)) {
            complain(
                QStringLiteral("%1: cannot be written: %2").arg(parser.value(line.record), error));
            status = failed;
        }
    }
    if (parser.isSet(line.plot)) {
        const QString fileName = parser.value(line.plot);
        QList<CPlotPainter::Series> series;
        // The buffers are left null here, as they are handed out only in the callback below. The
        // index i ties each label and colour to its buffer.
        for (int i = 0; i < probeIds.size(); ++i)
            series.append({ recorder.label(probeIds.at(i)), CPlotPainter::color(i), nullptr });
        QImage picture;
        // The picture is drawn inside the callback, so that the buffer pointers are not used after
        // read() has returned.
        recorder.read(probeIds, [&](const QList<const CProbeBuffer *> &buffers) {
            for (int i = 0; i < buffers.size(); ++i)
                series[i].buffer = buffers.at(i);
            picture = CPlotPainter::render(series, plotSize);
        });
        // A null image is reported as a lack of memory. At 4 bytes a pixel, the largest size
        // allowed, 16384 by 16384, would take 1 GiB.
        if (picture.isNull()) {
            complain(QStringLiteral("%1: cannot be drawn: no memory for %2x%3 pixels")
                         .arg(fileName)
                         .arg(plotSize.width())
                         .arg(plotSize.height()));
            status = failed;
        } else if (!writePicture(picture, fileName, &error)) {
            complain(QStringLiteral("%1: cannot be written: %2").arg(fileName, error));
            status = failed;
        }
    }
    if (parser.isSet(png)) {
        const QString fileName = parser.value(png);
        QImage picture;
        // Drawing the diagram can run plug-in code. An exception leaves picture null and its text
        // replaces error, so the single test below covers both kinds of failure.
        const QString why = thrown([&] { picture = CBlockPainter::render(diagram, &error); });
        if (!why.isEmpty())
            error = why;
        if (picture.isNull()) {
            complain(QStringLiteral("%1: cannot be drawn: %2").arg(fileName, error));
            status = failed;
        } else if (!writePicture(picture, fileName, &error)) {
            complain(QStringLiteral("%1: cannot be written: %2").arg(fileName, error));
            status = failed;
        }
    }
    return status;
}
