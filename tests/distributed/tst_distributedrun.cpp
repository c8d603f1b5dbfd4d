// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// blockhost run --node: one diagram over several processes, its links carried by a
// broker of the suite's own.
#include "broker.h"

#include <CMqttClient.h>
#include <CMqttProtocol.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace {

constexpr int runTimeout = 60000;

QString pidFile()
{
    return QStringLiteral(EXAMPLE_DIAGRAMS "/pid-split.json");
}

QString testFile(const char *name)
{
    return QStringLiteral(TEST_DIAGRAMS "/") + QLatin1String(name);
}

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A blockhost of the build, started and left to run.
class Node {
public:
    explicit Node(
        const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment())
    {
        static QTemporaryDir runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("BLOCKMODEL_PLUGIN_PATH"));
        environment.remove(QStringLiteral("BLOCKMODEL_MQTT_USER"));
        environment.remove(QStringLiteral("BLOCKMODEL_MQTT_PASSWORD"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(BLOCKHOST));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Node()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The exit code once it ended of itself; -1 when it crashed or did not end in time.
    int finish(int timeoutMs = runTimeout)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return m_process.exitCode();
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    void terminate() { m_process.terminate(); }
    // What it wrote to standard error so far.
    QString errors()
    {
        collect();
        return m_err;
    }
    QString out()
    {
        collect();
        return m_out;
    }

private:
    void collect()
    {
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
    }

    QProcess m_process;
    QString m_out;
    QString m_err;
};

QStringList baseArguments(const QString &file, int ticks)
{
    return { QStringLiteral("run"), file, QStringLiteral("--plugins"),
        QStringLiteral(LIBRARY_PLUGIN_DIR), QStringLiteral("--ticks"), QString::number(ticks) };
}

QStringList nodeArguments(
    const QString &file, int ticks, const QString &node, const TestBroker &broker)
{
    return baseArguments(file, ticks)
        + QStringList { QStringLiteral("--node"), node, QStringLiteral("--broker"), broker.url() };
}

// The lines of every node's printout, sorted: a port's line comes from its block's node.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The columns of a recording by their header.
QHash<QString, QStringList> columns(const QString &fileName)
{
    QHash<QString, QStringList> byName;
    // Records end in CR LF, as RFC 4180 has them.
    const QList<QByteArray> lines = readAll(fileName).replace("\r\n", "\n").split('\n');
    if (lines.isEmpty())
        return byName;
    const QStringList header = QString::fromUtf8(lines.first()).split(QLatin1Char(','));
    for (int i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QStringList fields = QString::fromUtf8(lines.at(i)).split(QLatin1Char(','));
        for (int c = 0; c < header.size() && c < fields.size(); ++c)
            byName[header.at(c)].append(fields.at(c));
    }
    return byName;
}

// The states of a diagram's nodes, as the broker carries them.
class StateWatch {
public:
    bool start(const TestBroker &broker, const QString &diagramName, QString *error)
    {
        m_client.setSubscriptions(
            { CMqttProtocol::prefix(diagramName) + QLatin1String("/node/+") });
        m_client.setMessageHandler([this](const QString &topic, const QByteArray &payload, bool) {
            CMqttNodeState state;
            QString why;
            if (!CMqttProtocol::decodeState(payload, &state, &why))
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            const QString node = topic.section(QLatin1Char('/'), -1);
            m_states[node] = state.state;
            if (state.ticks >= 0)
                m_ticks[node] = state.ticks;
        });
        CMqttSettings settings;
        settings.broker = broker.url();
        return m_client.connect(settings, QStringLiteral("test-watch"), 10000, error);
    }
    qint64 ticks(const QString &node) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks.value(node, -1);
    }
    QString state(const QString &node) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states.value(node);
    }
    // Paho serves every client of a process on one thread, which delays the connection
    // of a second one by up to a second: the watch publishes too.
    bool publish(const QString &topic, const QByteArray &payload)
    {
        return m_client.publish(topic, payload, false);
    }

private:
    CMqttClient m_client;
    mutable std::mutex m_mutex;
    QHash<QString, qint64> m_ticks;
    QHash<QString, QString> m_states;
};

} // namespace

class tst_DistributedRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void lockstepGivesOneProcessValues_data();
    void lockstepGivesOneProcessValues();
    void brokerRestartChangesNothing();
    void nodeRestartChangesNothing();
    void freeRunningMarksStale();
    void badMessagesAreRefused_data();
    void badMessagesAreRefused();
    void connections_data();
    void connections();
    void usageErrors_data();
    void usageErrors();
    void journalOfAnotherRunRefused();

private:
    // The printout and the recording of every out-port of the diagram in one process.
    void oneProcess(
        const QString &file, int ticks, QString *out, QHash<QString, QStringList> *record);
    // Every node's recording and printout agree with one process's, tick for tick.
    void compareNodes(
        const QString &file, int ticks, const QStringList &records, const QString &printed);

    QTemporaryDir m_dir;
};

void tst_DistributedRun::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty(),
        "the broker mosquitto is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_DistributedRun::oneProcess(
    const QString &file, int ticks, QString *out, QHash<QString, QStringList> *record)
{
    const QString recording = m_dir.filePath(QStringLiteral("one-process.csv"));
    Node single(baseArguments(file, ticks)
        + QStringList { QStringLiteral("--probe"), QStringLiteral("all"),
            QStringLiteral("--record"), recording });
    QCOMPARE(single.finish(), 0);
    *out = single.out();
    *record = columns(recording);
    QVERIFY(!record->isEmpty());
}

void tst_DistributedRun::compareNodes(
    const QString &file, int ticks, const QStringList &records, const QString &printed)
{
    QString out;
    QHash<QString, QStringList> reference;
    oneProcess(file, ticks, &out, &reference);
    QCOMPARE(sortedLines(printed), sortedLines(out));
    int compared = 0;
    for (const QString &record : records) {
        const QHash<QString, QStringList> node = columns(record);
        QVERIFY2(node.size() > 1, qPrintable(record));
        for (auto it = node.constBegin(); it != node.constEnd(); ++it) {
            QVERIFY2(reference.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(it.value().size(), ticks);
            QCOMPARE(it.value(), reference.value(it.key()));
            ++compared;
        }
    }
    // Every out-port is some node's, and time is every node's.
    QCOMPARE(compared, reference.size() + records.size() - 1);
}

void tst_DistributedRun::lockstepGivesOneProcessValues_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("nodes");

    QTest::addRow("a PID loop over two nodes")
        << pidFile() << QStringList { "plant", "controller" };
    QTest::addRow("an integrator reading another node, a tick late")
        << testFile("held-input.json") << QStringList { "plant", "controller" };
    QTest::addRow("feedback through a delay and fan-out over three nodes")
        << testFile("three-nodes.json") << QStringList { "a", "b", "c" };
}

// Each node runs its blocks, and its recording, tick by tick, and its printout are the
// single process's for those blocks.
void tst_DistributedRun::lockstepGivesOneProcessValues()
{
    QFETCH(QString, file);
    QFETCH(QStringList, nodes);

    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    const int ticks = 120;
    std::vector<std::unique_ptr<Node>> running;
    QStringList records;
    for (const QString &node : std::as_const(nodes)) {
        records << m_dir.filePath(node + QLatin1String(".csv"));
        running.push_back(std::make_unique<Node>(nodeArguments(file, ticks, node, broker)
            + QStringList { QStringLiteral("--probe"), QStringLiteral("all"),
                QStringLiteral("--record"), records.last() }));
    }
    QString printed;
    for (const std::unique_ptr<Node> &node : running) {
        QCOMPARE(node->finish(), 0);
        QCOMPARE(node->errors(), QString());
        printed += node->out();
    }
    compareNodes(file, ticks, records, printed);
}

// The broker killed mid-run and started again, with nothing kept: the nodes reconnect,
// publish their newest values again, and the run goes on to the same values.
void tst_DistributedRun::brokerRestartChangesNothing()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    StateWatch watch;
    QVERIFY2(watch.start(broker, QStringLiteral("pid"), &error), qPrintable(error));
    const int ticks = 800;
    const QStringList records { m_dir.filePath(QStringLiteral("plant.csv")),
        m_dir.filePath(QStringLiteral("controller.csv")) };
    const QStringList record { QStringLiteral("--probe"), QStringLiteral("all"),
        QStringLiteral("--record") };
    Node plant(nodeArguments(pidFile(), ticks, QStringLiteral("plant"), broker) + record
        + QStringList { records.at(0) });
    Node controller(nodeArguments(pidFile(), ticks, QStringLiteral("controller"), broker) + record
        + QStringList { records.at(1) });
    QTRY_VERIFY_WITH_TIMEOUT(watch.ticks(QStringLiteral("plant")) >= 100, runTimeout);
    broker.kill();
    QVERIFY2(broker.start(&error), qPrintable(error));

    QCOMPARE(plant.finish(), 0);
    QCOMPARE(controller.finish(), 0);
    QVERIFY2(plant.errors().contains(QLatin1String("connected to the broker again")),
        qPrintable(plant.errors()));
    compareNodes(pidFile(), ticks, records, plant.out() + controller.out());
}

// A node killed mid-run and started again with its journal: the other waits meanwhile,
// and the run ends with the values of one process.
void tst_DistributedRun::nodeRestartChangesNothing()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    StateWatch watch;
    QVERIFY2(watch.start(broker, QStringLiteral("pid"), &error), qPrintable(error));
    const int ticks = 800;
    const QString state = m_dir.filePath(QStringLiteral("plant-state"));
    const QStringList plantArguments
        = nodeArguments(pidFile(), ticks, QStringLiteral("plant"), broker)
        + QStringList { QStringLiteral("--state"), state };
    Node controller(nodeArguments(pidFile(), ticks, QStringLiteral("controller"), broker));
    qint64 killedAt = 0;
    {
        Node plant(plantArguments);
        QTRY_VERIFY_WITH_TIMEOUT(watch.ticks(QStringLiteral("plant")) >= 100, runTimeout);
        plant.kill();
        killedAt = watch.ticks(QStringLiteral("controller"));
    }
    // The controller cannot run on without the plant's values.
    QTRY_COMPARE_WITH_TIMEOUT(
        watch.state(QStringLiteral("plant")), QStringLiteral("offline"), runTimeout);
    QVERIFY(watch.ticks(QStringLiteral("controller")) <= killedAt + 1);

    Node again(plantArguments + QStringList { QStringLiteral("--resume") });
    QCOMPARE(again.finish(), 0);
    QCOMPARE(controller.finish(), 0);
    QCOMPARE(again.errors(), QString());

    QString out;
    QHash<QString, QStringList> reference;
    oneProcess(pidFile(), ticks, &out, &reference);
    QCOMPARE(sortedLines(again.out() + controller.out()), sortedLines(out));
}

// A free-running node whose source stops marks the input stale: it says so once, and the
// stand-in's out-port holds the stale status, which the saved diagram shows.
void tst_DistributedRun::freeRunningMarksStale()
{
    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    StateWatch watch;
    QVERIFY2(watch.start(broker, QStringLiteral("free"), &error), qPrintable(error));
    const QString file = testFile("free-running.json");
    const QString saved = m_dir.filePath(QStringLiteral("sink.json"));
    QStringList sinkArguments = nodeArguments(file, 0, QStringLiteral("sink"), broker);
    // Without a tick count a free-running node runs until it is stopped.
    sinkArguments.removeAt(4);
    sinkArguments.removeAt(4);
    Node sink(sinkArguments + QStringList { QStringLiteral("--save"), saved });
    QTRY_COMPARE_WITH_TIMEOUT(
        watch.state(QStringLiteral("sink")), QStringLiteral("running"), runTimeout);
    Node source(nodeArguments(file, 30, QStringLiteral("source"), broker));
    QCOMPARE(source.finish(), 0);
    const QString topic = CMqttProtocol::valueTopic(QStringLiteral("blockmodel/free"),
        QUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}")), QStringLiteral("OUT"));
    const QString staleLine
        = QStringLiteral("blockhost: %1: stale: nothing newer for 5 periods").arg(topic);
    QTRY_VERIFY_WITH_TIMEOUT(sink.errors().contains(staleLine), runTimeout);
    sink.terminate();
    QCOMPARE(sink.finish(), 0);
    // Stale, perhaps, until the source began, and stale for good once it stopped.
    const QString freshLine = QStringLiteral("blockhost: %1: fresh again").arg(topic);
    const QString said = sink.errors();
    QVERIFY2(said.lastIndexOf(staleLine) > said.lastIndexOf(freshLine), qPrintable(said));
    // The values came before they went stale.
    QVERIFY2(!sink.out().contains(QLatin1String("gain1.in.in = (unset)")), qPrintable(sink.out()));

    const QJsonArray blocks
        = QJsonDocument::fromJson(readAll(saved)).object().value(QLatin1String("blocks")).toArray();
    QCOMPARE(blocks.size(), 2);
    const QJsonObject port
        = blocks.at(0).toObject().value(QLatin1String("out")).toArray().at(0).toObject();
    QCOMPARE(port.value(QLatin1String("status")).toInt(), CMqttProtocol::StaleStatus);
}

void tst_DistributedRun::badMessagesAreRefused_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");

    const QString prefix = QStringLiteral("blockmodel/pid");
    const QString plantOut = CMqttProtocol::valueTopic(prefix,
        QUuid(QStringLiteral("{859a7069-3350-5a42-87c5-d2f3d2ff9913}")), QStringLiteral("out"));
    const QString run = CMqttProtocol::runOf(readAll(pidFile()));
    auto value = [&](const QString &theRun, const char *type, const char *more = "") {
        return QStringLiteral(
            "{\"run\":\"%1\",\"tick\":0,\"time\":0,\"type\":\"%2\",\"value\":\"7\"%3}")
            .arg(theRun, QLatin1String(type), QLatin1String(more))
            .toUtf8();
    };
    QTest::addRow("not JSON") << plantOut << QByteArray("{\"run\":") << "not a value: not JSON (";
    QTest::addRow("no object") << plantOut << QByteArray("[1]") << "not a value: not a JSON object";
    QTest::addRow("without a status") << plantOut << value(run, "float")
                                      << "not a value: \"status\" is no whole number of 32 bits";
    QTest::addRow("a key more")
        << plantOut << value(run, "float", ",\"status\":0,\"x\":1")
        << "not a value: it holds keys beside run, tick, time, type, value and status";
    QTest::addRow("a wrong type") << plantOut << value(run, "int", ",\"status\":0")
                                  << "a float port's value, not int";
    QTest::addRow("another run")
        << plantOut << value(QStringLiteral("0123"), "float", ",\"status\":0")
        << QStringLiteral("a value of the run 0123, not of this run %1").arg(run);
    QTest::addRow("a block no diagram has")
        << CMqttProtocol::valueTopic(prefix, QUuid::createUuid(), QStringLiteral("out"))
        << value(run, "float", ",\"status\":0") << "not a topic of this diagram";
    QTest::addRow("a node the diagram has not")
        << prefix + QLatin1String("/node/intruder") << QByteArray("{}")
        << "not a topic of this diagram";
    QTest::addRow("a node's state without ticks")
        << prefix + QLatin1String("/node/plant")
        << QStringLiteral("{\"run\":\"%1\",\"state\":\"running\"}").arg(run).toUtf8()
        << "not a node's state: \"ticks\" is missing";
}

// A message a node must not take is named with its topic and changes nothing: the run
// then goes on to the single process's values.
void tst_DistributedRun::badMessagesAreRefused()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);

    TestBroker broker;
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    StateWatch watch;
    QVERIFY2(watch.start(broker, QStringLiteral("pid"), &error), qPrintable(error));
    const int ticks = 50;
    Node controller(nodeArguments(pidFile(), ticks, QStringLiteral("controller"), broker));
    QTRY_COMPARE_WITH_TIMEOUT(
        watch.state(QStringLiteral("controller")), QStringLiteral("running"), runTimeout);

    QVERIFY(watch.publish(topic, payload));
    const QString line = QStringLiteral("blockhost: %1: refused: %2").arg(topic, reason);
    QTRY_VERIFY2_WITH_TIMEOUT(
        controller.errors().contains(line), qPrintable(controller.errors()), runTimeout);

    Node plant(nodeArguments(pidFile(), ticks, QStringLiteral("plant"), broker));
    QCOMPARE(plant.finish(), 0);
    QCOMPARE(controller.finish(), 0);
    QCOMPARE(controller.errors().count(QLatin1String("refused")), 1);
    QString out;
    QHash<QString, QStringList> reference;
    oneProcess(pidFile(), ticks, &out, &reference);
    QCOMPARE(sortedLines(plant.out() + controller.out()), sortedLines(out));
}

void tst_DistributedRun::connections_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::addRow("anonymous") << "plain"
                               << "" << 0 << "";
    QTest::addRow("a password from a file") << "password"
                                            << "file" << 0 << "";
    QTest::addRow("a password from the environment") << "password"
                                                     << "environment" << 0 << "";
    QTest::addRow("a wrong password")
        << "password"
        << "wrong" << 1
        << "blockhost: the broker at %1 refused the connection: not authorized: a wrong user name "
           "or password, or none given\n";
    QTest::addRow("no password") << "password"
                                 << "" << 1
                                 << "blockhost: the broker at %1 refused the connection: not "
                                    "authorized: a wrong user name or password, or none given\n";
    QTest::addRow("a password file others may read")
        << "password"
        << "readable" << 1
        << "blockhost: %2: others than its owner may read or write it: keep the password to "
           "yourself with chmod 600\n";
    QTest::addRow("TLS with the broker's authority") << "tls"
                                                     << "ca" << 0 << "";
    QTest::addRow("TLS without it") << "tls"
                                    << "" << 1 << "blockhost: the broker at %1 cannot be trusted: ";
}

// The safe setups connect, and the unsafe or wrong ones are refused with a clear message.
void tst_DistributedRun::connections()
{
    QFETCH(QString, setup);
    QFETCH(QString, credentials);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QStringList settings;
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProgram(QStringLiteral("sh"));
        process.setArguments({ QStringLiteral("-c"), arguments.join(QLatin1Char(' ')) });
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        return process.waitForFinished(30000) && process.exitCode() == 0
            ? QString()
            : QString::fromLocal8Bit(process.readAll());
    };
    if (setup == QLatin1String("password")) {
        const QString passwords = dir.filePath(QStringLiteral("passwords"));
        const QString failed = run(
            { QStringLiteral("mosquitto_passwd -b -c"), passwords, QStringLiteral("user secret") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        settings << QStringLiteral("allow_anonymous false")
                 << QStringLiteral("password_file ") + passwords;
    } else if (setup == QLatin1String("tls")) {
        const QString ca = dir.filePath(QStringLiteral("ca"));
        const QString server = dir.filePath(QStringLiteral("server"));
        const QString extensions = dir.filePath(QStringLiteral("san.cnf"));
        QFile names(extensions);
        QVERIFY(names.open(QIODevice::WriteOnly));
        names.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        names.close();
        const QString failed = run(
            { QStringLiteral(
                  "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca -keyout"),
                ca + QLatin1String(".key"), QStringLiteral("-out"), ca + QLatin1String(".pem"),
                QStringLiteral(
                    "2>&1 && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout"),
                server + QLatin1String(".key"), QStringLiteral("-out"),
                server + QLatin1String(".csr"),
                QStringLiteral("2>&1 && openssl x509 -req -days 1 -in"),
                server + QLatin1String(".csr"), QStringLiteral("-CA"), ca + QLatin1String(".pem"),
                QStringLiteral("-CAkey"), ca + QLatin1String(".key"),
                QStringLiteral("-CAcreateserial -extfile"), extensions, QStringLiteral("-out"),
                server + QLatin1String(".pem"), QStringLiteral("2>&1") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        settings << QStringLiteral("allow_anonymous true")
                 << QStringLiteral("cafile ") + ca + QLatin1String(".pem")
                 << QStringLiteral("certfile ") + server + QLatin1String(".pem")
                 << QStringLiteral("keyfile ") + server + QLatin1String(".key");
    }
    TestBroker broker(settings);
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));

    const QString url = broker.url(
        setup == QLatin1String("tls") ? QStringLiteral("mqtts") : QStringLiteral("mqtt"));
    QStringList arguments = baseArguments(QStringLiteral(SAMPLE_DIAGRAM), 2)
        + QStringList { QStringLiteral("--node"), QStringLiteral("default"),
              QStringLiteral("--broker"), url };
    QProcessEnvironment environment;
    const QString credentialsFile = dir.filePath(QStringLiteral("credentials"));
    if (credentials == QLatin1String("file") || credentials == QLatin1String("readable")
        || credentials == QLatin1String("wrong")) {
        QFile file(credentialsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(credentials == QLatin1String("wrong") ? "user\nguess\n" : "user\nsecret\n");
        file.close();
        QVERIFY(::chmod(QFile::encodeName(credentialsFile).constData(),
                    credentials == QLatin1String("readable") ? 0644 : 0600)
            == 0);
        arguments << QStringLiteral("--credentials") << credentialsFile;
    } else if (credentials == QLatin1String("environment")) {
        environment.insert(QStringLiteral("BLOCKMODEL_MQTT_USER"), QStringLiteral("user"));
        environment.insert(QStringLiteral("BLOCKMODEL_MQTT_PASSWORD"), QStringLiteral("secret"));
    } else if (credentials == QLatin1String("ca")) {
        arguments << QStringLiteral("--ca-file") << dir.filePath(QStringLiteral("ca.pem"));
    }
    Node node(arguments, environment);
    QCOMPARE(node.finish(), exitCode);
    if (exitCode == 0) {
        QCOMPARE(node.errors(), QString());
        QVERIFY(node.out().contains(QLatin1String("gain1.out.out = 10\n")));
    } else {
        const QString expected = QString(message)
                                     .replace(QLatin1String("%1"), url)
                                     .replace(QLatin1String("%2"), credentialsFile);
        QVERIFY2(node.errors().startsWith(expected), qPrintable(node.errors()));
        QCOMPARE(node.out(), QString());
    }
}

void tst_DistributedRun::usageErrors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString broker = QStringLiteral("mqtt://127.0.0.1:9");
    QTest::addRow("a node without a broker")
        << QStringList { "--node", "plant" } << 2 << "--node needs a --broker";
    QTest::addRow("a broker without a node")
        << QStringList { "--broker", broker } << 2 << "--broker needs a --node";
    QTest::addRow("credentials without a node")
        << QStringList { "--credentials", "x" } << 2 << "--credentials needs a --node";
    QTest::addRow("a password in the broker")
        << QStringList { "--node", "plant", "--broker", "mqtt://user:secret@127.0.0.1:9" } << 2
        << "--broker: a broker is mqtt://HOST:PORT or mqtts://HOST:PORT, with no user or password "
           "in "
           "it, not \"mqtt://user:secret@127.0.0.1:9\"";
    QTest::addRow("another scheme")
        << QStringList { "--node", "plant", "--broker", "http://127.0.0.1:9" } << 2
        << "--broker: a broker is mqtt://HOST:PORT or mqtts://HOST:PORT, with "
           "no user or password in it, not \"http://127.0.0.1:9\"";
    QTest::addRow("a CA file without TLS") << QStringList { "--node", "plant", "--broker", broker,
        "--ca-file", "ca.pem" } << 2 << "--ca-file needs an mqtts:// broker";
    QTest::addRow("a node name with a wildcard") << QStringList { "--node", "pla#nt", "--broker",
        broker } << 2 << "--node: the node name \"pla#nt\" holds \"#\"";
    QTest::addRow("a node the diagram has not") << QStringList { "--node", "pump", "--broker",
        broker } << 1 << "node pump runs no block of the diagram; its nodes are controller, plant";
    QTest::addRow("resume without a journal")
        << QStringList { "--node", "plant", "--broker", broker, "--resume" } << 1
        << "--resume takes up the journal in --state DIR, and none is given";
}

void tst_DistributedRun::usageErrors()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    Node node(baseArguments(pidFile(), 1) + options);
    QCOMPARE(node.finish(), exitCode);
    QVERIFY2(node.errors().startsWith(QLatin1String("blockhost: ") + message),
        qPrintable(node.errors()));
    QCOMPARE(node.out(), QString());
}

// A journal is taken up only by the node and run that wrote it, from the same start.
void tst_DistributedRun::journalOfAnotherRunRefused()
{
    const QString state = m_dir.filePath(QStringLiteral("foreign-state"));
    QVERIFY(QDir().mkpath(state));
    QFile journal(state + QLatin1String("/journal"));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    const QByteArray header = "{\"journal\":1,\"node\":\"controller\",\"run\":\""
        + CMqttProtocol::runOf(readAll(pidFile())).toLatin1() + "\",\"start\":0}";
    journal.write(header + "\n");
    journal.close();
    Node node(baseArguments(pidFile(), 1)
        + QStringList { QStringLiteral("--node"), QStringLiteral("plant"),
            QStringLiteral("--broker"), QStringLiteral("mqtt://127.0.0.1:9"),
            QStringLiteral("--state"), state, QStringLiteral("--resume") });
    QCOMPARE(node.finish(), 1);
    QCOMPARE(node.errors(),
        QStringLiteral("blockhost: %1/journal: the journal is of another run, node or start: %2\n")
            .arg(state, QString::fromLatin1(header)));
    // Refused, it is left as it was.
    QCOMPARE(readAll(state + QLatin1String("/journal")), header + "\n");
}

QTEST_GUILESS_MAIN(tst_DistributedRun)
#include "tst_distributedrun.moc"
