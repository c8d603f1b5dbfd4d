// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// A diagram over two nodes on a mosquitto of its own on loopback: the latency of one
// carried link, from publishing a value to the reading node having taken it, beside two
// plain TCP hops through a relay thread (the broker's two hops at their least); and the
// lockstep ticks a second of two nodes joined by 1, 10 and 100 carried links, beside the
// same diagram in one process.
#include "broker.h"

#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>
#include <CMqttClient.h>
#include <CMqttLink.h>
#include <CMqttProtocol.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The benchmark functions receive nothing but their state, so main lends them its broker and
// registry through these pointers. Both are set before the benchmarks run and point to locals of
// main that outlive the run.
TestBroker *theBroker = nullptr;
CBlockRegistry *theRegistry = nullptr;

// Takes the values by copy because it sorts them. The index is the fraction of the count, rounded
// down: of 2000 values, 0.5 picks index 1000 and 0.99 index 1980. The minimum keeps a fraction of
// 1 inside the vector, and no values give 0.
double quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void reportLatencies(benchmark::State &state, const std::vector<double> &seconds)
{
    state.counters["p50_us"] = quantile(seconds, 0.5) * 1e6;
    state.counters["p99_us"] = quantile(seconds, 0.99) * 1e6;
}

// One value published and taken: decoded and checked on the client's thread, as a node
// takes it, and handed to the waiting thread.
void carriedLink(benchmark::State &state)
{
    const QString topic
        = QStringLiteral("blockmodel/bench/value/00000000-0000-4000-8000-000000000001/out");
    // The mutex guards taken, which the client's thread writes and the benchmark's thread reads.
    // These three are declared before the reader, so they outlive it and the handler that refers
    // to them.
    std::mutex mutex;
    std::condition_variable arrived;
    // Ticks start at 0, so -1 cannot satisfy the first wait before a message has come.
    qint64 taken = -1;
    CMqttClient reader;
    reader.setSubscriptions({ topic });
    // Set before connecting, so that no message can arrive without a handler to take it.
    reader.setMessageHandler([&](const QString &, const QByteArray &payload, bool) {
        CMqttValue value;
        QString why;
        if (!CMqttProtocol::decodeValue(payload, &value, &why)
            || value.type != QLatin1String("float"))
            return;
        {
            // The lock is released before the notify, so the woken thread does not run straight
            // into a mutex still held.
            std::lock_guard<std::mutex> lock(mutex);
            taken = value.tick;
        }
        arrived.notify_all();
    });
    CMqttClient writer;
    CMqttSettings settings;
    settings.broker = theBroker->url();
    QString error;
    // The writer is tried only if the reader connected, so the error is that of the first one to
    // fail.
    if (!reader.connect(settings, QStringLiteral("bench-reader"), 10000, &error)
        || !writer.connect(settings, QStringLiteral("bench-writer"), 10000, &error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    std::vector<double> seconds;
    qint64 tick = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Tick 3 is sent with time 0.03 and the value "1.5". Building and encoding the value lie
        // inside the timed span.
        const CMqttValue value { QStringLiteral("bench"), tick, double(tick) * 0.01,
            QStringLiteral("float"), QString::number(double(tick) * 0.5), 0 };
        writer.publish(topic, CMqttProtocol::encodeValue(value), true);
        std::unique_lock<std::mutex> lock(mutex);
        // Waits for this very tick, which covers spurious wakeups and values of other ticks. As
        // the condition is tested under the lock before sleeping, a message that arrived before
        // the wait is not missed.
        arrived.wait(lock, [&] { return taken == tick; });
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
        ++tick;
    }
    reportLatencies(state, seconds);
}

// The floor: the same payload over two loopback TCP connections with a thread that relays
// it between them, as the broker does, with Nagle's algorithm off.
void tcpRelay(benchmark::State &state)
{
    // The port is left at 0, so the kernel picks a free one, and getsockname then tells which.
    // Fixed ports could clash with another program.
    auto listenOn = [](int *port) {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ::listen(server, 1);
        ::getsockname(server, reinterpret_cast<sockaddr *>(&address), &length);
        *port = ntohs(address.sin_port);
        return server;
    };
    // Turns Nagle's algorithm off on the connecting end; the accepting end that sends, relayOut,
    // gets the same below.
    auto connectTo = [](int port) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return socket;
    };
    int inPort = 0;
    int outPort = 0;
    const int inServer = listenOn(&inPort);
    const int outServer = listenOn(&outPort);
    // Connecting before accepting works on a single thread, because the kernel completes a
    // connection to a listening socket and queues it until accept takes it.
    const int writer = connectTo(inPort);
    const int relayIn = ::accept(inServer, nullptr, nullptr);
    const int reader = connectTo(outPort);
    const int relayOut = ::accept(outServer, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(relayOut, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The payload keeps one size for the whole run. Both receivers count bytes up to that size, so
    // the stream needs no length prefix.
    const QByteArray payload = CMqttProtocol::encodeValue({ QStringLiteral("bench"), 12345, 123.45,
        QStringLiteral("float"), QStringLiteral("6172.5"), 0 });
    std::thread relay([&] {
        std::vector<char> buffer(size_t(payload.size()));
        for (;;) {
            size_t got = 0;
            // TCP carries a stream of bytes, not messages: 120 bytes may come as 80 and then 40.
            // The relay passes the payload on only when it is complete.
            while (got < buffer.size()) {
                const ssize_t n = ::read(relayIn, buffer.data() + got, buffer.size() - got);
                // Zero means that the connection was shut down and a negative number an error;
                // either ends the thread.
                if (n <= 0)
                    return;
                got += size_t(n);
            }
            if (::write(relayOut, buffer.data(), buffer.size()) < 0)
                return;
        }
    });
    std::vector<double> seconds;
    std::vector<char> buffer(size_t(payload.size()));
    for (auto _ : state) {
        const auto start = Clock::now();
        if (::write(writer, payload.constData(), size_t(payload.size())) < 0)
            break;
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(reader, buffer.data() + got, buffer.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    ::shutdown(writer, SHUT_RDWR);
    ::shutdown(relayIn, SHUT_RDWR);
    // The shutdowns above make the relay's blocking read return, without which this join could
    // wait forever. The descriptors are closed after it, so the thread never reads from a number
    // that is closed or used anew.
    relay.join();
    for (int fd : { writer, relayIn, reader, relayOut, inServer, outServer })
        ::close(fd);
    reportLatencies(state, seconds);
}

// Ramps on node a, each driving a gain on node b: links carried links.
QByteArray splitDiagram(int links, const QString &name)
{
    QJsonArray blocks;
    QJsonArray wires;
    for (int i = 0; i < links; ++i) {
        // The index is padded to twelve decimal digits, odd for ramps and even for gains, so no
        // two blocks share a UUID. Index 4 gives endings of 000000000009 and 000000000010.
        const QString ramp = QStringLiteral("{00000000-0000-4000-8000-%1}")
                                 .arg(2 * i + 1, 12, 10, QLatin1Char('0'));
        const QString gain = QStringLiteral("{00000000-0000-4000-8000-%1}")
                                 .arg(2 * i + 2, 12, 10, QLatin1Char('0'));
        blocks.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("Ramp") },
            { QStringLiteral("uuid"), ramp },
            { QStringLiteral("instanceName"), QStringLiteral("ramp%1").arg(i) },
            { QStringLiteral("node"), QStringLiteral("a") } });
        blocks.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("Gain") },
            { QStringLiteral("uuid"), gain },
            { QStringLiteral("instanceName"), QStringLiteral("gain%1").arg(i) },
            { QStringLiteral("node"), QStringLiteral("b") } });
        // The two ends are assigned to different nodes, which is what makes each wire a carried
        // link. The port names are case sensitive strings: OUT on the ramp, in on the gain.
        wires.append(QJsonObject { { QStringLiteral("from"), ramp },
            { QStringLiteral("out"), QStringLiteral("OUT") }, { QStringLiteral("to"), gain },
            { QStringLiteral("in"), QStringLiteral("in") } });
    }
    const QJsonObject top { { QStringLiteral("format"), QStringLiteral("blockmodel-diagram") },
        { QStringLiteral("version"), 1 },
        { QStringLiteral("distribution"), QJsonObject { { QStringLiteral("name"), name } } },
        { QStringLiteral("blocks"), blocks }, { QStringLiteral("links"), wires } };
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

// Shared by lockstep and oneProcess, so their rates come from runs of the same length.
constexpr int ticksPerRun = 300;

void lockstep(benchmark::State &state)
{
    const int links = int(state.range(0));
    // Static, so the names go on counting from one link count to the next: three iterations use
    // bench1 to bench3 and the following run starts at bench4. No two iterations share a diagram
    // name.
    static int runs = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("bench%1").arg(++runs);
        const QByteArray file = splitDiagram(links, name);
        // Declared before the nodes, which are built on them. Destruction runs in reverse, so the
        // nodes go first, on the early returns as well.
        CDiagram diagrams[2];
        std::unique_ptr<CMqttLink> nodes[2];
        CMqttSettings settings;
        settings.broker = theBroker->url();
        for (int n = 0; n < 2; ++n) {
            QString error;
            if (!CDiagramFile::fromJson(file, diagrams[n], *theRegistry, &error)) {
                state.SkipWithError(error.toUtf8().constData());
                return;
            }
            CMqttLink::Options options;
            options.node = n == 0 ? QStringLiteral("a") : QStringLiteral("b");
            options.diagramName = name;
            // Both nodes compute this from the same bytes and so arrive at the same run.
            options.run = CMqttProtocol::runOf(file);
            nodes[n] = std::make_unique<CMqttLink>(diagrams[n], options);
            if (!nodes[n]->prepare(&error) || !nodes[n]->start(settings, &error)) {
                state.SkipWithError(error.toUtf8().constData());
                return;
            }
            // The executor is set once the node has been prepared and started, and before the
            // diagram ticks.
            diagrams[n].setExecutor(nodes[n].get());
        }
        // Loading, connecting and starting are done by now, so the time covers the ticks alone.
        const auto start = Clock::now();
        // Node b ticks on a thread of its own while this one ticks node a, since lockstep needs
        // both to advance together. Each thread uses only its own diagram and node.
        std::thread other([&] {
            for (int t = 0; t < ticksPerRun && nodes[1]->beforeTick(); ++t) {
                diagrams[1].tick();
                nodes[1]->afterTick();
            }
        });
        // The count is tested first, so beforeTick is not called once more after the last tick. A
        // false result from it ends this side's loop early.
        for (int t = 0; t < ticksPerRun && nodes[0]->beforeTick(); ++t) {
            diagrams[0].tick();
            nodes[0]->afterTick();
        }
        // The clock is read after the join, so the time is that of whichever node finishes last.
        other.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (int n = 0; n < 2; ++n) {
            nodes[n]->finish(true);
            // Detached before the nodes are destroyed, so that the diagram is not left pointing to
            // an executor that is gone.
            diagrams[n].setExecutor(nullptr);
        }
    }
    // A rate counter is divided by the measured time, here the manual one: 3 iterations make 900
    // ticks, and 0.45 seconds would give 2000 a second.
    state.counters["ticks_per_s"] = benchmark::Counter(
        double(ticksPerRun) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Ticks the same blocks and links with no executor set, so nothing passes through the broker. The
// diagram is loaded once and runs on from one iteration to the next.
void oneProcess(benchmark::State &state)
{
    const int links = int(state.range(0));
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::fromJson(
            splitDiagram(links, QStringLiteral("one")), diagram, *theRegistry, &error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int t = 0; t < ticksPerRun; ++t)
            diagram.tick();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["ticks_per_s"] = benchmark::Counter(
        double(ticksPerRun) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // scripts/bench hands every program its --rounds; these figures need none.
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        // Searching backwards from position 0 can match only at the start, so this drops
        // --rounds=5 but keeps an argument that merely contains it.
        if (std::string(argv[i]).rfind("--rounds=", 0) != 0)
            arguments.push_back(argv[i]);
    }
    // Initialize removes the flags it knows and lowers the count, so it gets a count that belongs
    // to the filtered list rather than argc.
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    TestBroker broker;
    QString error;
    // Two of the benchmarks need the broker, so without one the program stops here with exit code
    // 1 and runs none.
    if (!broker.start(&error)) {
        std::fprintf(stderr, "bench_distributed: no broker: %s\n", qPrintable(error));
        return 1;
    }
    theBroker = &broker;
    CBlockRegistry registry;
    registry.load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
    theRegistry = &registry;

    // Manual time makes the library use what SetIterationTime reports instead of its own clock.
    // The fixed 2000 iterations give the p99 figure a tail of 20 samples.
    benchmark::RegisterBenchmark("carried link latency", carriedLink)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor: two TCP hops through a relay", tcpRelay)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    // Each link count is registered for both ways in turn, so the two figures to compare stand
    // next to each other in the output. The count reaches the functions as range(0).
    for (int links : { 1, 10, 100 }) {
        benchmark::RegisterBenchmark("lockstep over two nodes", lockstep)
            ->Arg(links)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("floor: the same diagram in one process", oneProcess)
            ->Arg(links)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
