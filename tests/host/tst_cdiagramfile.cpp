// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include "savefault.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLine>
#include <QPolygonF>
#include <QProcess>
#include <QRect>
#include <QSignalSpy>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString gainUuid = QStringLiteral("{00000000-0000-4000-8000-000000000002}");

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeAll(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A file in the format with the given blocks and links, each a JSON text.
QByteArray diagramText(const QStringList &blocks, const QStringList &links = QStringList())
{
    return "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": ["
        + blocks.join(QLatin1String(", ")).toUtf8() + "], \"links\": ["
        + links.join(QLatin1String(", ")).toUtf8() + "] }";
}

QString uuidOf(int n)
{
    return QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0'));
}

QString block(const QString &type, int n, const QString &more = QString())
{
    return QStringLiteral("{ \"type\": \"%1\", \"uuid\": \"%2\", \"instanceName\": \"b%3\"%4 }")
        .arg(type, uuidOf(n))
        .arg(n)
        .arg(more.isEmpty() ? QString() : QLatin1String(", ") + more);
}

QString link(int from, const QString &out, int to, const QString &in)
{
    return QStringLiteral("{ \"from\": \"%1\", \"out\": \"%2\", \"to\": \"%3\", \"in\": \"%4\" }")
        .arg(uuidOf(from), out, uuidOf(to), in);
}

// The two keys no version of the format knows, as a newer host might write them, at the
// top level or in a record of the saved sample: the gain's record, its ports, or the link
// into it. "a" sorts before every known key and must still come after them.
QByteArray withUnknownKeys(const QByteArray &file, const QString &where)
{
    const QJsonObject nested { { QStringLiteral("deep"),
                                   QJsonArray {
                                       1, 2.5, QJsonValue(), true, QStringLiteral("\u0001") } },
        { QStringLiteral("empty"), QJsonObject() } };
    auto add = [&](QJsonObject &record) {
        record.insert(QStringLiteral("a"), nested);
        record.insert(QStringLiteral("zeta"), 1);
    };
    QJsonObject top = QJsonDocument::fromJson(file).object();
    QJsonArray blocks = top.value(QLatin1String("blocks")).toArray();
    QJsonObject gain = blocks.at(1).toObject();
    for (const QString &side : { QStringLiteral("in"), QStringLiteral("out") }) {
        if (where != side && where != QLatin1String("everywhere"))
            continue;
        QJsonArray ports = gain.value(side).toArray();
        QJsonObject port = ports.at(0).toObject();
        add(port);
        // An in-port with a status is swapped for a copy as it is read.
        port.insert(QStringLiteral("status"), 2);
        ports.replace(0, port);
        gain.insert(side, ports);
    }
    if (where == QLatin1String("blocks") || where == QLatin1String("everywhere"))
        add(gain);
    blocks.replace(1, gain);
    top.insert(QLatin1String("blocks"), blocks);
    QJsonArray links = top.value(QLatin1String("links")).toArray();
    for (int i = 0; i < links.size(); ++i) {
        QJsonObject link = links.at(i).toObject();
        if (link.value(QLatin1String("to")) == gain.value(QLatin1String("uuid"))
            && (where == QLatin1String("links") || where == QLatin1String("everywhere"))) {
            add(link);
            links.replace(i, link);
        }
    }
    top.insert(QLatin1String("links"), links);
    if (where == QLatin1String("top") || where == QLatin1String("everywhere"))
        add(top);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace

class tst_CDiagramFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void roundTrip();
    void documentedExample();
    void sameDiagramSameBytes();
    void clockGoesOn();
    void scopeGoesWithTheFile();
    void nodesAndDistributionGoOn();
    void savesAreFixedPoints_data();
    void savesAreFixedPoints();
    void missingKeysLeaveTheClassDefaults();
    void dynamicProperties_data();
    void dynamicProperties();
    void declaredProperties();
    void refusals_data();
    void refusals();
    void malformedOfAnySize_data();
    void malformedOfAnySize();
    void loadNamesTheFile();
    void loadNeedsLittleMemory();
    void unknownKeysAreKept_data();
    void unknownKeysAreKept();
    void linkKeysStayWithTheirLink();
    void placeholderKeepsItsRecord();
    void portsMatchedByName();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void saveReplacesTheFile();
    void saveLeavesOtherFilesAlone_data();
    void saveLeavesOtherFilesAlone();
    void saveKeepsOwnerAndGroup();
    void unsavedPropertiesAreNamed();
    void everySaveReadsBack_data();
    void everySaveReadsBack();
    void fragmentsCopyAndPaste();
    void undoOfARemovalGivesTheSameBytes_data();
    void undoOfARemovalGivesTheSameBytes();

private:
    // Gain → Display and Constant → Gain, as the sample, plus a block of every port type.
    void buildSample(CDiagram &diagram);

    CBlockRegistry m_registry;
};

void tst_CDiagramFile::initTestCase()
{
    m_registry.load({ QStringLiteral(EXAMPLE_PLUGIN_DIR), QStringLiteral(FILETEST_PLUGIN_DIR) });
    for (const char *type : { "Constant", "Gain", "Display", "FileTest" })
        QVERIFY2(m_registry.contains(QLatin1String(type)), type);
}

void tst_CDiagramFile::buildSample(CDiagram &diagram)
{
    CBlock *source = diagram.placeBlock(m_registry, QStringLiteral("Constant"), QPointF(0, 0));
    CBlock *gain = diagram.placeBlock(m_registry, QStringLiteral("Gain"), QPointF(280, 0));
    CBlock *display = diagram.placeBlock(m_registry, QStringLiteral("Display"), QPointF(560, 0));
    CBlock *test = diagram.placeBlock(m_registry, QStringLiteral("FileTest"), QPointF(0, 140.5));
    QVERIFY(source && gain && display && test);
    source->setProperty("value", QStringLiteral("2.5"));
    gain->setProperty("gain", 4.0);
    gain->setInPortShowName(0, QStringLiteral("signal"));
    gain->setProperty("note", QStringLiteral("a dynamic one"));
    gain->setIconSize(32.5, 30);
    gain->setPortSpace(20);
    gain->setBlockIndex(7);
    gain->setProperty("__module_id", QStringLiteral("math"));
    gain->setPortShowNameFunctionEnable(false);
    test->setCustomShowName(QStringLiteral("Tab\there, \"quoted\", \u00e9\U0001F600 and \u0001"));
    test->insertInPort(1, CPort(test, QStringLiteral("extra"), EPortDataType(42)));
    test->setInPortValue(1, QStringLiteral("line\nbreak"));
    test->setOutPortStatus(0, EDataStatusType(3));
    QVERIFY(diagram.link(
        { gain->getUuid(), QStringLiteral("out"), display->getUuid(), QStringLiteral("in") }));
    QVERIFY(diagram.link(
        { source->getUuid(), QStringLiteral("out"), gain->getUuid(), QStringLiteral("in") }));
    diagram.tick();
}

void tst_CDiagramFile::roundTrip()
{
    CDiagram diagram;
    buildSample(diagram);
    const QByteArray first = CDiagramFile::toJson(diagram);
    QVERIFY(QJsonDocument::fromJson(first).isObject());

    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(first, loaded, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(loaded), first);

    // What a host reads back, not only the bytes.
    QCOMPARE(loaded.blocks().size(), 4);
    CBlock *gain = loaded.blocks().at(1);
    QCOMPARE(loaded.blockType(gain), QStringLiteral("Gain"));
    QCOMPARE(gain->getUuid(), diagram.blocks().at(1)->getUuid());
    QCOMPARE(gain->getInstanceName(), QStringLiteral("gain1"));
    QCOMPARE(gain->property("gain"), QVariant(4.0));
    QCOMPARE(gain->property("note"), QVariant(QStringLiteral("a dynamic one")));
    QCOMPARE(gain->getInPortShowName(0), QStringLiteral("signal"));
    QCOMPARE(gain->getInPortValue(0), QStringLiteral("2.5"));
    QCOMPARE(gain->getOutPortValue(0), QStringLiteral("10"));
    QCOMPARE(gain->getIconWidth(), 32.5);
    QCOMPARE(gain->getPortSpace(), 20);
    QCOMPARE(gain->getBlockIndex(), 7);
    QCOMPARE(gain->property("__module_id"), QVariant(QStringLiteral("math")));
    QCOMPARE(gain->getPortShowNameFunctionEnable(), false);
    CBlock *test = loaded.blocks().at(3);
    QCOMPARE(test->property("__position_y"), QVariant(140.5));
    QCOMPARE(test->getCustomShowName(), diagram.blocks().at(3)->getCustomShowName());
    QCOMPARE(test->getInPortName(1), QStringLiteral("extra"));
    QCOMPARE(int(test->getInPortDataType(1)), 42);
    QCOMPARE(test->getInPortValue(1), QStringLiteral("line\nbreak"));
    QCOMPARE(test->getInPortValue(0), QString(QChar(0)));
    QCOMPARE(test->getOutPortStatus(0), 3);
    QCOMPARE(loaded.links().size(), 2);
    // A port added back is the one warning.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QLatin1String("blocks[3].in[1]: FileTest makes no")),
        qPrintable(warnings.first()));

    // A file as a person writes it, in any layout, comes out in the file's own layout,
    // and that is stable from the first save on.
    const QByteArray compact = QJsonDocument::fromJson(first).toJson(QJsonDocument::Compact);
    CDiagram fromCompact;
    QVERIFY(CDiagramFile::fromJson(compact, fromCompact, m_registry, &error));
    QCOMPARE(CDiagramFile::toJson(fromCompact), first);
}

void tst_CDiagramFile::documentedExample()
{
    // The format's description shows a file as save writes it; it must stay one.
    const QByteArray doc = readAll(QStringLiteral(FORMAT_DOC));
    const int begin = doc.indexOf("```json\n") + 8;
    const int end = doc.indexOf("```\n", begin);
    QVERIFY(begin > 8 && end > begin);
    const QByteArray example = doc.mid(begin, end - begin);
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(example, diagram, m_registry, &error, &warnings), qPrintable(error));
    QVERIFY(warnings.isEmpty());
    QCOMPARE(diagram.blocks().at(1)->property("weight"), QVariant(2.0));
    QCOMPARE(CDiagramFile::toJson(diagram), example);
}

void tst_CDiagramFile::sameDiagramSameBytes()
{
    // The same blocks with their links made in the opposite order.
    auto build = [this](CDiagram &diagram, bool reversed) {
        const QString types[] = { QStringLiteral("Constant"), QStringLiteral("Gain"),
            QStringLiteral("Gain"), QStringLiteral("Display") };
        QList<CBlock *> blocks;
        for (int i = 0; i < 4; ++i) {
            CBlock *block = m_registry.newBlock(types[i]);
            block->setUuid(QUuid(uuidOf(i)));
            block->setInstanceName(QStringLiteral("b%1").arg(i));
            QVERIFY(diagram.addBlock(block, types[i]));
            blocks << block;
        }
        QList<CLink> links;
        for (int i = 0; i < 3; ++i)
            links << CLink { blocks[i]->getUuid(), QStringLiteral("out"), blocks[i + 1]->getUuid(),
                QStringLiteral("in") };
        if (reversed)
            std::reverse(links.begin(), links.end());
        for (const CLink &link : links)
            QVERIFY(diagram.link(link));
    };
    CDiagram forward;
    CDiagram backward;
    build(forward, false);
    build(backward, true);
    QVERIFY(forward.links() != backward.links());
    QCOMPARE(CDiagramFile::toJson(backward), CDiagramFile::toJson(forward));
}

void tst_CDiagramFile::clockGoesOn()
{
    CDiagram diagram;
    buildSample(diagram); // ticks once
    const QByteArray ranOnce = CDiagramFile::toJson(diagram);
    QVERIFY(!ranOnce.contains("\"period\""));
    QVERIFY2(ranOnce.contains("\n  \"version\": 1,\n  \"tickCount\": 1,\n  \"blocks\""),
        ranOnce.constData());
    QVERIFY(diagram.setPeriod(0.005));
    diagram.tick();
    diagram.tick();
    const QByteArray saved = CDiagramFile::toJson(diagram);
    QVERIFY2(saved.contains("\n  \"version\": 1,\n  \"period\": 0.005,\n  \"tickCount\": 3,\n"),
        saved.constData());

    // Read into a diagram with a clock of its own: the file's replaces it.
    CDiagram loaded;
    QVERIFY(loaded.setPeriod(2));
    QString error;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, m_registry, &error), qPrintable(error));
    QCOMPARE(loaded.period(), 0.005);
    QCOMPARE(loaded.tickCount(), qint64(3));
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    loaded.tick();
    QCOMPARE(loaded.time(), 4 * 0.005);

    // A file without a clock is a diagram that never ran, whatever ran before.
    QVERIFY2(CDiagramFile::fromJson(
                 diagramText({ block(QStringLiteral("Gain"), 1) }), loaded, m_registry, &error),
        qPrintable(error));
    QCOMPARE(loaded.period(), CDiagramClock().period);
    QCOMPARE(loaded.tickCount(), qint64(0));
    QVERIFY(!CDiagramFile::toJson(loaded).contains("tickCount"));
}

// The scope's probes and span are written after the links, read back in their order, and
// left out when there are none: a diagram without a scope saves as it always did.
void tst_CDiagramFile::scopeGoesWithTheFile()
{
    CDiagram diagram;
    buildSample(diagram);
    const QByteArray without = CDiagramFile::toJson(diagram);
    QVERIFY(CDiagramFile::scope(diagram).isEmpty());

    CDiagramScope scope;
    scope.probes = QStringList { QStringLiteral("gain1.out.out"), QStringLiteral("gain1.in.in"),
        QStringLiteral("a.in.b.out.c") };
    scope.span = 2.5;
    CDiagramFile::setScope(diagram, scope);
    QCOMPARE(CDiagramFile::scope(diagram), scope);
    const QByteArray with = CDiagramFile::toJson(diagram);
    QVERIFY2(with.endsWith("\n  ],\n  \"scope\": {\n    \"probes\": [\n      \"gain1.out.out\",\n"
                           "      \"gain1.in.in\",\n      \"a.in.b.out.c\"\n    ],\n    \"span\": "
                           "2.5\n  }\n}\n"),
        with.constData());

    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(with, loaded, m_registry, &error, &warnings), qPrintable(error));
    // The sample's test block adds a port back; the scope gives no warning.
    QVERIFY2(warnings.filter(QStringLiteral("scope")).isEmpty(),
        qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(CDiagramFile::scope(loaded), scope);
    QCOMPARE(CDiagramFile::toJson(loaded), with);

    // A span alone, and no scope at all: the bytes of before.
    CDiagramFile::setScope(loaded, { QStringList(), 10 });
    QVERIFY2(CDiagramFile::toJson(loaded).contains("\"scope\": {\n    \"span\": 10\n  }"),
        CDiagramFile::toJson(loaded).constData());
    CDiagramFile::setScope(loaded, CDiagramScope());
    QCOMPARE(CDiagramFile::toJson(loaded), without);

    // A key of a newer host's scope is kept, after the known ones, through a change of them.
    QByteArray newer = with;
    newer.replace("\"span\": 2.5", "\"span\": 2.5,\n    \"paused\": true");
    warnings.clear();
    QVERIFY2(
        CDiagramFile::fromJson(newer, loaded, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings.filter(QStringLiteral("scope")),
        QStringList { QStringLiteral("scope.paused: not a key of a scope; kept as it was read") });
    QCOMPARE(CDiagramFile::toJson(loaded), newer);
    CDiagramFile::setScope(loaded, { { QStringLiteral("gain1.out.out") }, 0 });
    QVERIFY2(CDiagramFile::toJson(loaded).endsWith(
                 "\"scope\": {\n    \"probes\": [\n      \"gain1.out.out\"\n    ],\n    "
                 "\"paused\": true\n  }\n}\n"),
        CDiagramFile::toJson(loaded).constData());

    // Another file replaces the scope, with its own or with none.
    QVERIFY2(CDiagramFile::fromJson(without, loaded, m_registry, &error), qPrintable(error));
    QVERIFY(CDiagramFile::scope(loaded).isEmpty());
    QCOMPARE(CDiagramFile::toJson(loaded), without);
}

void tst_CDiagramFile::nodesAndDistributionGoOn()
{
    CDiagram diagram;
    buildSample(diagram);
    const QByteArray oneNode = CDiagramFile::toJson(diagram);
    QVERIFY(!oneNode.contains("\"node\""));
    QVERIFY(!oneNode.contains("\"distribution\""));

    // A node set and set back to the default leaves the bytes as they were.
    CBlock *gain = diagram.blocks().at(1);
    QVERIFY(diagram.setNode(gain, QStringLiteral("plant")));
    QVERIFY(diagram.setNode(gain, CDiagram::defaultNode()));
    QCOMPARE(CDiagramFile::toJson(diagram), oneNode);

    QVERIFY(diagram.setNode(gain, QStringLiteral("plant")));
    CDistribution distribution;
    distribution.mode = CDistribution::FreeRunning;
    distribution.name = QStringLiteral("line 1");
    distribution.staleAfter = 12;
    QVERIFY(diagram.setDistribution(distribution));
    const QByteArray saved = CDiagramFile::toJson(diagram);
    QVERIFY2(saved.contains("\n  \"tickCount\": 1,\n  \"distribution\": { \"mode\": "
                            "\"free-running\", \"name\": \"line 1\", \"staleAfter\": 12 },\n  "
                            "\"blocks\""),
        saved.constData());
    QVERIFY2(saved.contains("\"showName\": \"Gain\",\n      \"node\": \"plant\",\n      \"x\""),
        saved.constData());

    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(saved, loaded, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(loaded.distribution(), distribution);
    QCOMPARE(loaded.node(loaded.blocks().at(1)), QStringLiteral("plant"));
    QCOMPARE(loaded.node(loaded.blocks().at(0)), CDiagram::defaultNode());
    QCOMPARE(loaded.nodes(), (QStringList { CDiagram::defaultNode(), QStringLiteral("plant") }));
    QCOMPARE(CDiagramFile::toJson(loaded), saved);

    // A copy keeps the node of each block.
    const QJsonObject copied = CDiagramFile::fragment(loaded, { loaded.blocks().at(1) });
    const QList<CBlock *> pasted
        = CDiagramFile::insertFragment(copied, loaded, m_registry, true, -1, &error);
    QCOMPARE(pasted.size(), 1);
    QCOMPARE(loaded.node(pasted.first()), QStringLiteral("plant"));

    // A placeholder keeps its node, and takes a new one.
    const QByteArray missing
        = diagramText({ block(QStringLiteral("Missing"), 1, QStringLiteral("\"node\": \"far\"")) });
    QVERIFY2(CDiagramFile::fromJson(missing, loaded, m_registry, &error), qPrintable(error));
    CBlock *placeholder = loaded.blocks().at(0);
    QVERIFY(loaded.isPlaceholder(placeholder));
    QCOMPARE(loaded.node(placeholder), QStringLiteral("far"));
    // The file with no distribution is a diagram on one node.
    QCOMPARE(loaded.distribution(), CDistribution());
    QVERIFY(loaded.setNode(placeholder, QStringLiteral("near")));
    QVERIFY(CDiagramFile::toJson(loaded).contains("\"node\": \"near\""));
    QVERIFY(loaded.setNode(placeholder, QString()));
    QVERIFY(!CDiagramFile::toJson(loaded).contains("\"node\""));
}

void tst_CDiagramFile::savesAreFixedPoints_data()
{
    QTest::addColumn<QString>("fileName");
    // Every input the fuzz target keeps as a regression, in every build: what loads saves
    // to bytes that load and save to themselves.
    const QDir corpus(QStringLiteral(DIAGRAM_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY(names.contains(QStringLiteral("raw-control-keys.json")));
    for (const QString &name : names)
        QTest::addRow("%s", qPrintable(name)) << corpus.filePath(name);
}

void tst_CDiagramFile::savesAreFixedPoints()
{
    QFETCH(QString, fileName);
    CDiagram diagram;
    QString error;
    if (!CDiagramFile::load(fileName, diagram, m_registry, &error)) {
        QVERIFY(!error.isEmpty());
        QVERIFY(diagram.blocks().isEmpty());
        return;
    }
    const QByteArray first = CDiagramFile::toJson(diagram);
    CDiagram reloaded;
    QVERIFY2(CDiagramFile::fromJson(first, reloaded, m_registry, &error), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(reloaded), first);
}

void tst_CDiagramFile::missingKeysLeaveTheClassDefaults()
{
    CDiagram diagram;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(
                 diagramText(
                     { QStringLiteral("{ \"type\": \"Gain\", \"uuid\": \"%1\" }").arg(gainUuid) }),
                 diagram, m_registry, &error),
        qPrintable(error));
    QScopedPointer<CBlock> made(m_registry.newBlock(QStringLiteral("Gain")));
    CBlock *gain = diagram.block(QUuid(gainUuid));
    QVERIFY(gain);
    QCOMPARE(gain->getCustomShowName(), made->getCustomShowName());
    QCOMPARE(gain->getInstanceName(), QString());
    QCOMPARE(gain->getInPortShowName(0), made->getInPortShowName(0));
    QCOMPARE(gain->property("gain"), made->property("gain"));
    QCOMPARE(gain->property("__position_x"), QVariant(0));
    QCOMPARE(gain->getIconWidth(), made->getIconWidth());
    QCOMPARE(gain->getPortSpace(), made->getPortSpace());
}

void tst_CDiagramFile::dynamicProperties_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::addRow("int") << QVariant(4);
    QTest::addRow("negative int") << QVariant(-2147483647 - 1);
    QTest::addRow("double, whole") << QVariant(4.0);
    QTest::addRow("double") << QVariant(2.5);
    QTest::addRow("double, large") << QVariant(1e300);
    QTest::addRow("double, whole beyond 2^53") << QVariant(1e17);
    QTest::addRow("double, nan") << QVariant(std::nan(""));
    QTest::addRow("double, -inf") << QVariant(-HUGE_VAL);
    QTest::addRow("float") << QVariant(0.1f);
    QTest::addRow("long long, small") << QVariant(qlonglong(5));
    QTest::addRow("long long") << QVariant(qlonglong(1) << 40);
    QTest::addRow("long long beyond 2^53") << QVariant((qlonglong(1) << 60) + 1);
    QTest::addRow("unsigned") << QVariant(4u);
    QTest::addRow("unsigned long long") << QVariant(~qulonglong(0));
    QTest::addRow("bool") << QVariant(false);
    QTest::addRow("text") << QVariant(QStringLiteral("4"));
    QTest::addRow("empty text") << QVariant(QString());
    QTest::addRow("text list") << QVariant(QStringList { QStringLiteral("a"), QString() });
    QTest::addRow("bytes") << QVariant(QByteArray("\0\xff", 2));
    QTest::addRow("list") << QVariant(QVariantList { 1, 2.0, QStringLiteral("x") });
    QTest::addRow("map") << QVariant(QVariantMap { { QStringLiteral("k"), 1.5 } });
    QTest::addRow("map with a $type key") << QVariant(QVariantMap {
        { QStringLiteral("$type"), QStringLiteral("double") }, { QStringLiteral("value"), 1 } });
    QTest::addRow("date") << QVariant(QDate(2026, 12, 23));
    QTest::addRow("hash") << QVariant(QVariantHash { { QStringLiteral("k"), 2 } });
    QTest::addRow("point") << QVariant(QPoint(-3, 4));
    QTest::addRow("point, floating") << QVariant(QPointF(1.5, -0.1));
    QTest::addRow("size") << QVariant(QSize(-1, 7));
    QTest::addRow("size, floating") << QVariant(QSizeF(0.25, 1e300));
    QTest::addRow("rectangle") << QVariant(
        QRect(QPoint(-2147483647 - 1, 0), QPoint(2147483647, 9)));
    QTest::addRow("rectangle, empty") << QVariant(QRect());
    QTest::addRow("rectangle, floating") << QVariant(QRectF(0.5, 1, -2, 3.25));
    QTest::addRow("line") << QVariant(QLine(1, 2, 3, 4));
    QTest::addRow("line, floating") << QVariant(QLineF(0.1, 0.2, 0.3, 0.4));
    QTest::addRow("colour") << QVariant(QColor(255, 0, 0));
    QTest::addRow("colour, translucent") << QVariant(QColor(1, 2, 3, 128));
    QTest::addRow("colour, none") << QVariant(QColor());
    QTest::addRow("date and time, local, with milliseconds")
        << QVariant(QDateTime(QDate(2026, 12, 23), QTime(10, 11, 12, 345)));
    QTest::addRow("date and time, UTC")
        << QVariant(QDateTime(QDate(2026, 12, 23), QTime(10, 11, 12, 1), Qt::UTC));
}

void tst_CDiagramFile::dynamicProperties()
{
    QFETCH(QVariant, value);
    CDiagram diagram;
    CBlock *gain = diagram.placeBlock(m_registry, QStringLiteral("Gain"));
    gain->setProperty("kept", value);
    const QByteArray saved = CDiagramFile::toJson(diagram);

    CDiagram loaded;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, m_registry, &error), qPrintable(error));
    const QVariant back = loaded.blocks().first()->property("kept");
    QCOMPARE(back.userType(), value.userType());
    if (value.userType() == QMetaType::Double && std::isnan(value.toDouble()))
        QVERIFY(std::isnan(back.toDouble()));
    else
        QCOMPARE(back, value);
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
}

void tst_CDiagramFile::declaredProperties()
{
    CDiagram diagram;
    CBlock *test = diagram.placeBlock(m_registry, QStringLiteral("FileTest"));
    QVERIFY(test->setProperty("count", -7));
    QVERIFY(test->setProperty("ratio", 3.0));
    QVERIFY(test->setProperty("enabled", false));
    QVERIFY(test->setProperty("label", QStringLiteral("")));
    QVERIFY(test->setProperty("mode", 2));
    QVERIFY(test->setProperty("tags", QStringList { QStringLiteral("x") }));
    QVERIFY(test->setProperty("big", (qlonglong(1) << 62) + 3));
    QVERIFY(test->setProperty("scratch", 9));
    QVERIFY(test->setProperty("origin", QPointF(0.5, -2)));
    QVERIFY(test->setProperty("area", QRect(1, 2, 30, 40)));
    const QDateTime stamp(QDate(2026, 12, 24), QTime(8, 0, 0, 250), Qt::UTC);
    QVERIFY(test->setProperty("stamp", stamp));
    test->execute();
    const QByteArray saved = CDiagramFile::toJson(diagram);
    const QJsonObject properties = QJsonDocument::fromJson(saved)
                                       .object()
                                       .value(QLatin1String("blocks"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QLatin1String("properties"))
                                       .toObject();
    // Stored and writable only, plain where the declared type tells the reader enough.
    QCOMPARE(properties.keys(),
        QStringList({ QStringLiteral("_unit"), QStringLiteral("area"), QStringLiteral("big"),
            QStringLiteral("count"), QStringLiteral("enabled"), QStringLiteral("label"),
            QStringLiteral("mode"), QStringLiteral("origin"), QStringLiteral("ratio"),
            QStringLiteral("stamp"), QStringLiteral("tags") }));
    QCOMPARE(properties.value(QLatin1String("ratio")), QJsonValue(3));
    QCOMPARE(properties.value(QLatin1String("mode")), QJsonValue(2));
    // The declared type tells the reader what a list of numbers is.
    QCOMPARE(properties.value(QLatin1String("origin")), QJsonValue(QJsonArray { 0.5, -2 }));
    QCOMPARE(properties.value(QLatin1String("area")), QJsonValue(QJsonArray { 1, 2, 30, 40 }));

    CDiagram loaded;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, m_registry, &error), qPrintable(error));
    CBlock *back = loaded.blocks().first();
    QCOMPARE(back->property("count"), QVariant(-7));
    QCOMPARE(back->property("ratio"), QVariant(3.0));
    QCOMPARE(back->property("enabled"), QVariant(false));
    QCOMPARE(back->property("label"), QVariant(QStringLiteral("")));
    QCOMPARE(back->property("mode").toInt(), 2);
    QCOMPARE(back->property("tags"), QVariant(QStringList { QStringLiteral("x") }));
    QCOMPARE(back->property("big"), QVariant((qlonglong(1) << 62) + 3));
    QCOMPARE(back->property("runs"), QVariant(QString()));
    QCOMPARE(back->property("origin"), QVariant(QPointF(0.5, -2)));
    QCOMPARE(back->property("area"), QVariant(QRect(1, 2, 30, 40)));
    QCOMPARE(back->property("stamp"), QVariant(stamp));
    QCOMPARE(CDiagramFile::toJson(loaded), saved);

    // A declared property also takes a value with its type named.
    CDiagram named;
    QVERIFY2(CDiagramFile::fromJson(diagramText({ block(QStringLiteral("FileTest"), 1,
                                        QStringLiteral("\"properties\": { \"ratio\": { \"$type\": "
                                                       "\"double\", \"value\": \"inf\" } }")) }),
                 named, m_registry, &error),
        qPrintable(error));
    QCOMPARE(named.blocks().first()->property("ratio"), QVariant(HUGE_VAL));
}

void tst_CDiagramFile::refusals_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    const QString constant = block(QStringLiteral("Constant"), 1);
    const QString gain = block(QStringLiteral("Gain"), 2);
    const QString display = block(QStringLiteral("Display"), 3);
    const QString test = block(QStringLiteral("FileTest"), 4);
    const QString chain[] = { constant, gain, display };
    auto withLinks = [&](const QStringList &links) {
        return diagramText({ chain[0], chain[1], chain[2], test }, links);
    };

    QTest::addRow("not JSON") << QByteArray("{ \"format\": \n  \"blockmodel-diagram\" ")
                              << QStringLiteral(
                                     "line 2, column 24: not JSON (unterminated object)");
    QTest::addRow("empty") << QByteArray() << QStringLiteral("line 1, column 1: not JSON (");
    const struct {
        const char *scope;
        const char *error;
    } scopes[] = {
        { "[]", "scope: an object is needed, not a list" },
        { "{ \"probes\": \"gain1.out.out\" }",
            "scope.probes: a list of port paths is needed, not a text" },
        { "{ \"probes\": [ \"b2.out.out\", 4 ] }",
            "scope.probes[1]: a port path is a text, not a number" },
        { "{ \"probes\": [ \"b2\" ] }", "scope.probes[0]: " },
        { "{ \"probes\": [ \"b2.out.out\", \"b2.in.in\", \"b2.out.out\" ] }",
            "scope.probes[2]: scope.probes[0] names the port already" },
        { "{ \"span\": -1 }",
            "scope.span: a span is a finite number of seconds from 0 on, not -1" },
        { "{ \"span\": \"10 s\" }",
            "scope.span: a span is a finite number of seconds from 0 on, not a text" },
    };
    for (const auto &scope : scopes) {
        QTest::addRow("scope %s", scope.scope) << diagramText({ gain }).replace(
            "\"blocks\"", QByteArray("\"scope\": ") + scope.scope + ", \"blocks\"")
                                               << QString::fromUtf8(scope.error);
    }
    auto withClock = [&](const char *key, const char *value) {
        return diagramText({ gain }).replace(
            "\"blocks\"", QByteArray("\"") + key + "\": " + value + ", \"blocks\"");
    };
    const struct {
        const char *key;
        const char *value;
        const char *found;
    } clocks[] = {
        { "period", "0", "0" },
        { "period", "-0.01", "-0.01" },
        { "period", "true", "a truth value" },
        { "period", "\"fast\"", "a text" },
        { "period", "null", "null" },
        { "tickCount", "-1", "-1" },
        { "tickCount", "2.5", "2.5" },
        { "tickCount", "9007199254740994", "9007199254740994" },
        { "tickCount", "\"3\"", "a text" },
    };
    for (const auto &clock : clocks) {
        const bool period = qstrcmp(clock.key, "period") == 0;
        QTest::addRow("%s %s", clock.key, clock.value)
            << withClock(clock.key, clock.value)
            << (period ? QStringLiteral("period: a period is a finite number of seconds above 0, "
                                        "not %1")
                       : QStringLiteral("tickCount: a tick count is a whole number from 0 to 2^53, "
                                        "not %1"))
                   .arg(QLatin1String(clock.found));
    }
    const struct {
        const char *name;
        const char *value;
        const char *error;
    } distributions[] = {
        { "distribution a list", "[]", "distribution: an object is needed, not a list" },
        { "distribution mode unknown", "{ \"mode\": \"async\" }",
            "distribution.mode: the mode is \"lockstep\" or \"free-running\", not \"async\"" },
        { "distribution mode a number", "{ \"mode\": 1 }",
            "distribution.mode: the mode is \"lockstep\" or \"free-running\", not a number" },
        { "distribution name a number", "{ \"name\": 1 }",
            "distribution.name: a text is needed, not a number" },
        { "distribution staleAfter 0", "{ \"staleAfter\": 0 }",
            "distribution.staleAfter: an input goes stale after a whole number of 1 to 1000000 "
            "periods, not 0" },
        { "distribution staleAfter 2.5", "{ \"staleAfter\": 2.5 }",
            "distribution.staleAfter: an input goes stale after a whole number of 1 to 1000000 "
            "periods, not 2.5" },
        { "distribution key unknown", "{ \"broker\": \"mqtt://x\" }",
            "distribution.broker: not a key of the distribution" },
    };
    for (const auto &distribution : distributions) {
        QTest::addRow("%s", distribution.name) << diagramText({ gain }).replace(
            "\"blocks\"", QByteArray("\"distribution\": ") + distribution.value + ", \"blocks\"")
                                               << QString::fromUtf8(distribution.error);
    }
    QTest::addRow("node not a text")
        << diagramText({ block(QStringLiteral("Gain"), 2, QStringLiteral("\"node\": 3")) })
        << QStringLiteral("blocks[0].node: a text is needed, not a number");
    QTest::addRow("node empty") << diagramText(
        { block(QStringLiteral("Gain"), 2, QStringLiteral("\"node\": \"\"")) })
                                << QStringLiteral(
                                       "blocks[0].node: a node name has 1 to 64 characters, not 0");
    QTest::addRow("node with a slash")
        << diagramText({ block(QStringLiteral("Gain"), 2, QStringLiteral("\"node\": \"a/b\"")) })
        << QStringLiteral("blocks[0].node: the node name \"a/b\" holds \"/\"");
    // Qt 5 reads a key that begins with a raw U+0000 wrongly, and loses memory on it.
    QTest::addRow("a raw U+0000 in a key")
        << diagramText({ gain }).replace("\"uuid\"", QByteArray("\"\0uuid\"", 7))
        << QStringLiteral("line 1, column 79: not JSON (a raw U+0000; a text writes it as "
                          "\\u0000)");
    QTest::addRow("repeated key") << QByteArray(
        "{ \"format\": \"blockmodel-diagram\", \"version\": 1,\n  \"blocks\": [], "
        "\"blocks\": [] }") << QStringLiteral("line 2, column 17: a key is repeated in its object");
    QTest::addRow("repeated key, one of them escaped")
        << diagramText({ block(QStringLiteral("Gain"), 1,
               QStringLiteral("\"properties\": { \"g\u00e9\": 1, \"g\\u00e9\": { \"x\": [] } }")) })
        << QStringLiteral("line 1, column 175: a key is repeated in its object");
    QTest::addRow("a list") << QByteArray("[]")
                            << QStringLiteral("the top level: a diagram is an object, not a list");
    QTest::addRow("no format") << QByteArray("{ \"version\": 1, \"blocks\": [] }")
                               << QStringLiteral("format: missing; not a blockmodel diagram");
    QTest::addRow("another format")
        << QByteArray("{ \"format\": \"drawio\", \"version\": 1, \"blocks\": [] }")
        << QStringLiteral("format: \"drawio\" is not a blockmodel diagram");
    QTest::addRow("no version") << QByteArray(
        "{ \"format\": \"blockmodel-diagram\", \"blocks\": [] }")
                                << QStringLiteral("version: missing");
    QTest::addRow("newer version")
        << QByteArray("{ \"format\": \"blockmodel-diagram\", \"version\": 2, \"blocks\": [] }")
        << QStringLiteral("version: version 2 is newer than this host reads");
    QTest::addRow("version as text")
        << QByteArray("{ \"format\": \"blockmodel-diagram\", \"version\": \"1\", \"blocks\": [] }")
        << QStringLiteral("version: a format version is a whole number from 1 on, not a text");
    QTest::addRow("version 0.5")
        << QByteArray("{ \"format\": \"blockmodel-diagram\", \"version\": 0.5, \"blocks\": [] }")
        << QStringLiteral("version: a format version is a whole number from 1 on, not 0.5");
    QTest::addRow("no blocks") << QByteArray(
        "{ \"format\": \"blockmodel-diagram\", \"version\": 1 }")
                               << QStringLiteral("blocks: missing");
    QTest::addRow("blocks not a list")
        << QByteArray("{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": {} }")
        << QStringLiteral("blocks: a list of blocks is needed, not an object");
    QTest::addRow("block not an object")
        << diagramText({ constant, QStringLiteral("3") })
        << QStringLiteral("blocks[1]: a block record (an object) is needed, "
                          "not a number");
    QTest::addRow("no type") << diagramText(
        { QStringLiteral("{ \"uuid\": \"%1\" }").arg(uuidOf(1)) })
                             << QStringLiteral("blocks[0].type: missing");
    QTest::addRow("no uuid") << diagramText({ constant, QStringLiteral("{ \"type\": \"Gain\" }") })
                             << QStringLiteral("blocks[1].uuid: missing");
    QTest::addRow("malformed uuid")
        << diagramText({ QStringLiteral("{ \"type\": \"Gain\", \"uuid\": \"{1234}\" }") })
        << QStringLiteral("blocks[0].uuid: \"{1234}\" is not a uuid");
    QTest::addRow("uuid not a text")
        << diagramText({ QStringLiteral("{ \"type\": \"Gain\", \"uuid\": 7 }") })
        << QStringLiteral("blocks[0].uuid: a text is needed, not a number");
    QTest::addRow("repeated uuid")
        << diagramText({ constant, gain, block(QStringLiteral("Display"), 1) })
        << QStringLiteral("blocks[2].uuid: blocks[0] has the uuid %1 already").arg(uuidOf(1));
    QTest::addRow("x not a number")
        << diagramText({ block(QStringLiteral("Gain"), 2, QStringLiteral("\"x\": \"40\"")) })
        << QStringLiteral("blocks[0].x: a number is needed, not a text");
    QTest::addRow("property of the wrong kind")
        << diagramText({ block(QStringLiteral("Gain"), 2,
               QStringLiteral("\"properties\": { \"gain\": \"high\" }")) })
        << QStringLiteral("blocks[0].properties.gain: a number is needed, not \"high\"");
    QTest::addRow("property name beginning with _")
        << diagramText({ block(QStringLiteral("Gain"), 2,
               QStringLiteral("\"properties\": { \"_LevelInTree\": 3 }")) })
        << QStringLiteral("blocks[0].properties._LevelInTree: a property name is not empty, "
                          "does not begin with \"_\" and holds no U+0000");
    QTest::addRow("property name holding U+0000") << diagramText(
        { block(QStringLiteral("Gain"), 2, QStringLiteral("\"properties\": { \"\\u0000\": 3 }")) })
                                                  << QStringLiteral("blocks[0].properties.");
    QTest::addRow("port type unknown")
        << diagramText({ block(QStringLiteral("Gain"), 2,
               QStringLiteral("\"in\": [ { \"name\": \"in\", \"type\": \"complex\" } ]")) })
        << QStringLiteral("blocks[0].in[0].type: a data type is needed: int, float, bool, string, "
                          "event or a number");
    QTest::addRow("link to no block")
        << withLinks({ link(1, QStringLiteral("out"), 2, QStringLiteral("in")),
               link(2, QStringLiteral("out"), 3, QStringLiteral("in")),
               link(2, QStringLiteral("out"), 9, QStringLiteral("in")) })
        << QStringLiteral("links[2].to: no block has uuid %1").arg(uuidOf(9));
    QTest::addRow("link from no block")
        << withLinks({ link(8, QStringLiteral("out"), 2, QStringLiteral("in")) })
        << QStringLiteral("links[0].from: no block has uuid %1").arg(uuidOf(8));
    QTest::addRow("link from a malformed uuid") << withLinks(
        { QStringLiteral(
            "{ \"from\": \"gain1\", \"out\": \"out\", \"to\": \"%1\", \"in\": \"in\" }")
                .arg(uuidOf(3)) }) << QStringLiteral("links[0].from: \"gain1\" is not a uuid");
    QTest::addRow("no such out-port")
        << withLinks({ link(1, QStringLiteral("value"), 2, QStringLiteral("in")) })
        << QStringLiteral("links[0].out: block \"b1\" has no out-port \"value\"");
    QTest::addRow("no such in-port")
        << withLinks({ link(1, QStringLiteral("out"), 2, QStringLiteral("x")) })
        << QStringLiteral("links[0].in: block \"b2\" has no in-port \"x\"");
    QTest::addRow("link without in")
        << withLinks({ QStringLiteral("{ \"from\": \"%1\", \"out\": \"out\", \"to\": \"%2\" }")
                           .arg(uuidOf(1), uuidOf(2)) })
        << QStringLiteral("links[0].in: missing");
    QTest::addRow("two drivers")
        << withLinks({ link(1, QStringLiteral("out"), 3, QStringLiteral("in")),
               link(2, QStringLiteral("out"), 3, QStringLiteral("in")) })
        << QStringLiteral(
               "links[1].in: in-port \"in\" of block \"b3\" is driven already, by links[0]");
    QTest::addRow("types do not fit")
        << withLinks({ link(1, QStringLiteral("out"), 4, QStringLiteral("a")) })
        << QStringLiteral(
               "links[0]: out-port \"out\" carries float, which in-port \"a\", a port of "
               "int, does not take");
    QTest::addRow("cycle")
        << diagramText({ gain, block(QStringLiteral("Gain"), 5), block(QStringLiteral("Gain"), 6) },
               { link(2, QStringLiteral("out"), 5, QStringLiteral("in")),
                   link(6, QStringLiteral("out"), 2, QStringLiteral("in")),
                   link(5, QStringLiteral("out"), 6, QStringLiteral("in")) })
        << QStringLiteral("links[2]: the link closes a cycle: \"b2\" → \"b5\" → \"b6\" → \"b2\"");
    QTest::addRow("link to itself")
        << withLinks({ link(2, QStringLiteral("out"), 2, QStringLiteral("in")) })
        << QStringLiteral("links[0]: the link closes a cycle: \"b2\" → \"b2\"");
    QTest::addRow("links not a list") << QByteArray(
        "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": [], \"links\": 1 }")
                                      << QStringLiteral(
                                             "links: a list of links is needed, not a number");
}

void tst_CDiagramFile::refusals()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);

    CDiagram diagram;
    buildSample(diagram);
    const QByteArray before = CDiagramFile::toJson(diagram);
    const QList<CBlock *> blocks = diagram.blocks();
    QSignalSpy added(&diagram, &CDiagram::blockAdded);
    QSignalSpy removed(&diagram, &CDiagram::blockAboutToBeRemoved);

    QString message;
    QStringList warnings;
    QVERIFY(!CDiagramFile::fromJson(data, diagram, m_registry, &message, &warnings));
    QVERIFY2(message.startsWith(error), qPrintable(message));
    // Nothing of it applied, nothing of the diagram touched.
    QCOMPARE(diagram.blocks(), blocks);
    QCOMPARE(CDiagramFile::toJson(diagram), before);
    QCOMPARE(added.count(), 0);
    QCOMPARE(removed.count(), 0);
    QVERIFY(warnings.isEmpty());
}

void tst_CDiagramFile::malformedOfAnySize_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    QTest::addRow("nested beyond the parser's limit")
        << QByteArray(100000, '[') << QStringLiteral("not JSON (too deeply nested document)");
    QTest::addRow("objects nested beyond the parser's limit")
        << QByteArray("{ \"a\": ").repeated(1 << 20)
        << QStringLiteral("not JSON (too deeply nested document)");
    const QByteArray deepRecord
        = diagramText({ block(QStringLiteral("Missing"), 1,
                          QStringLiteral("\"extra\": ") + QString(1000, QLatin1Char('['))
                              + QString(1000, QLatin1Char(']'))) })
              .replace("\"links\": []", "\"links\": 5");
    QTest::addRow("deep, within the limit")
        << deepRecord << QStringLiteral("links: a list of links is needed");
    QByteArray many = "{ \"format\": \"blockmodel-diagram\", \"version\": 1, \"blocks\": [";
    for (int i = 0; i < 200000; ++i)
        many += "{ \"type\": \"Gain\", \"uuid\": \"{00000000-0000-4000-8000-000000000001}\" },";
    many.chop(1);
    many += "] }";
    QTest::addRow("many blocks, one uuid")
        << many
        << QStringLiteral("blocks[1].uuid: blocks[0] has the uuid "
                          "{00000000-0000-4000-8000-000000000001} already");
    QTest::addRow("binary") << QByteArray(1 << 20, '\xfe')
                            << QStringLiteral("line 1, column 2: not JSON (illegal value)");
    QTest::addRow("long text") << "{ \"format\": \"" + QByteArray(8 << 20, 'x') + "\" }"
                               << QStringLiteral("format: \"xxxx");
}

void tst_CDiagramFile::malformedOfAnySize()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    CDiagram diagram;
    QString message;
    QVERIFY(!CDiagramFile::fromJson(data, diagram, m_registry, &message));
    QVERIFY2(message.contains(error), qPrintable(message.left(300)));
    QVERIFY(diagram.blocks().isEmpty());
}

void tst_CDiagramFile::loadNamesTheFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fileName = folder.filePath(QStringLiteral("broken.json"));
    QVERIFY(writeAll(fileName,
        diagramText({ block(QStringLiteral("Gain"), 2) },
            { link(2, QStringLiteral("out"), 7, QStringLiteral("in")) })));
    CDiagram diagram;
    QString error;
    QVERIFY(!CDiagramFile::load(fileName, diagram, m_registry, &error));
    QCOMPARE(error, fileName + QStringLiteral(": links[0].to: no block has uuid ") + uuidOf(7));

    QVERIFY(!CDiagramFile::load(
        folder.filePath(QStringLiteral("none.json")), diagram, m_registry, &error));
    QVERIFY2(error.startsWith(folder.filePath(QStringLiteral("none.json"))
                 + QLatin1String(": cannot be read: ")),
        qPrintable(error));
    QVERIFY(!CDiagramFile::load(folder.path(), diagram, m_registry, &error));
    QCOMPARE(error, folder.path() + QStringLiteral(": is a folder, not a diagram file"));

    const QString missing = folder.filePath(QStringLiteral("missing.json"));
    QVERIFY(writeAll(missing, diagramText({ block(QStringLiteral("Vanished"), 1) })));
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::load(missing, diagram, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings,
        QStringList(missing
            + QStringLiteral(": blocks[0]: no plug-in offers the block type \"Vanished\"; block "
                             "\"b1\" is kept as it was read")));
}

void tst_CDiagramFile::loadNeedsLittleMemory()
{
    // A small file loads in a process whose address space has 64 MiB to spare, far below
    // the 256 MiB a file may have: this test run again, in a process of its own, so that
    // no checker the tests run under (memcheck) follows it.
    const QByteArray child = qgetenv("TST_CDIAGRAMFILE_LIMITED_LOAD");
    if (!child.isEmpty()) {
        // The size of the address space now, in pages, is the first figure of statm.
        QFile statm(QStringLiteral("/proc/self/statm"));
        QVERIFY(statm.open(QIODevice::ReadOnly));
        bool isNumber = false;
        const qulonglong pages = statm.readAll().split(' ').value(0).toULongLong(&isNumber);
        QVERIFY(isNumber && pages > 0);
        const rlim_t now = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
        const rlimit limit { now + (rlim_t(64) << 20), now + (rlim_t(64) << 20) };
        QVERIFY(::setrlimit(RLIMIT_AS, &limit) == 0);
        CDiagram loaded;
        QString error;
        QVERIFY2(CDiagramFile::load(QFile::decodeName(child), loaded, m_registry, &error),
            qPrintable(error));
        QCOMPARE(loaded.blocks().size(), 4);
        return;
    }

    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    CDiagram diagram;
    buildSample(diagram);
    QString error;
    QVERIFY2(CDiagramFile::save(diagram, fileName, &error), qPrintable(error));
    QVERIFY(QFileInfo(fileName).size() < 8192);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_CDIAGRAMFILE_LIMITED_LOAD"), fileName);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("loadNeedsLittleMemory") });
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        process.readAll().constData());
}

void tst_CDiagramFile::unknownKeysAreKept_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("written");

    const QByteArray keys
        = "\"a\": { \"deep\": [ 1, 2.5, null, true, \"\\u0001\" ], \"empty\": {} }, "
          "\"zeta\": 1";
    QTest::addRow("top level") << QStringLiteral("top") << QString() << QStringLiteral("a diagram")
                               << "\n  ],\n  " + QByteArray(keys).replace(", \"zeta", ",\n  \"zeta")
            + "\n}\n";
    QTest::addRow("block record") << QStringLiteral("blocks") << QStringLiteral("blocks[1].")
                                  << QStringLiteral("a block record")
                                  << "\n      ],\n      "
            + QByteArray(keys).replace(", \"zeta", ",\n      \"zeta") + "\n    },\n";
    QTest::addRow("in-port record")
        << QStringLiteral("in") << QStringLiteral("blocks[1].in[0].")
        << QStringLiteral("a port record") << "\"value\": \"2.5\", \"status\": 2, " + keys + " }\n";
    QTest::addRow("out-port record")
        << QStringLiteral("out") << QStringLiteral("blocks[1].out[0].")
        << QStringLiteral("a port record") << "\"value\": \"10\", \"status\": 2, " + keys + " }\n";
    QTest::addRow("link record") << QStringLiteral("links") << QStringLiteral("links[0].")
                                 << QStringLiteral("a link record")
                                 << "\"in\": \"in\", " + keys + " },\n";
}

void tst_CDiagramFile::unknownKeysAreKept()
{
    QFETCH(QString, where);
    QFETCH(QString, place);
    QFETCH(QString, record);
    QFETCH(QByteArray, written);
    CDiagram sample;
    buildSample(sample);
    const QByteArray handWritten = withUnknownKeys(CDiagramFile::toJson(sample), where);

    CDiagram loaded;
    QString error;
    QStringList warnings;
    QVERIFY2(CDiagramFile::fromJson(handWritten, loaded, m_registry, &error, &warnings),
        qPrintable(error));
    // Kept, and still named, so that a misspelt key is noticed.
    for (const char *key : { "a", "zeta" }) {
        const QString warning = place + QLatin1String(key) + QStringLiteral(": not a key of ")
            + record + QStringLiteral("; kept as it was read");
        QVERIFY2(warnings.contains(warning), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
    const QByteArray saved = CDiagramFile::toJson(loaded);
    QVERIFY2(saved.contains(written), saved.constData());
    QCOMPARE(saved.count("\"zeta\": 1"), 1);

    CDiagram again;
    QVERIFY2(CDiagramFile::fromJson(saved, again, m_registry, &error), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(again), saved);

    // The keys of records travel with a copy of their blocks; the diagram's own do not.
    const QList<CBlock *> pasted = CDiagramFile::insertFragment(
        CDiagramFile::fragment(again, again.blocks()), again, m_registry, true, -1, &error);
    QCOMPARE(pasted.size(), 4);
    QCOMPARE(
        CDiagramFile::toJson(again).count("\"zeta\": 1"), where == QLatin1String("top") ? 1 : 2);

    // A file that is refused leaves the diagram's keys as they were.
    QVERIFY(
        !CDiagramFile::fromJson(diagramText({ QStringLiteral("{}") }), loaded, m_registry, &error));
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    // Another file brings its own keys, and none of the last one's.
    QVERIFY(CDiagramFile::fromJson(CDiagramFile::toJson(sample), loaded, m_registry, &error));
    QCOMPARE(CDiagramFile::toJson(loaded), CDiagramFile::toJson(sample));
}

void tst_CDiagramFile::linkKeysStayWithTheirLink()
{
    CDiagram diagram;
    buildSample(diagram);
    QString error;
    QVERIFY2(CDiagramFile::fromJson(
                 withUnknownKeys(CDiagramFile::toJson(diagram), QStringLiteral("links")), diagram,
                 m_registry, &error),
        qPrintable(error));
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CBlock *source = diagram.blocks().at(0);
    CBlock *gain = diagram.blocks().at(1);
    CBlock *test = diagram.blocks().at(3);
    const CLink kept { source->getUuid(), QStringLiteral("out"), gain->getUuid(),
        QStringLiteral("in") };
    QVERIFY(diagram.unlink(kept));
    // Another link into the same in-port is another link.
    const CLink other { test->getUuid(), test->getOutPortName(0), gain->getUuid(),
        QStringLiteral("in") };
    QVERIFY(diagram.link(other));
    QVERIFY(!CDiagramFile::toJson(diagram).contains("zeta"));
    // The link made again, as an undo makes it, is the link the keys were read with.
    QVERIFY(diagram.unlink(other));
    QVERIFY(diagram.link(kept));
    QCOMPARE(CDiagramFile::toJson(diagram), saved);
}

void tst_CDiagramFile::placeholderKeepsItsRecord()
{
    // A record as a newer plug-in might write it: keys this host does not know, a property
    // of a type it cannot check, and links on both sides.
    const QString record = QStringLiteral(
        "{ \"type\": \"Filter\", \"uuid\": \"%1\", \"instanceName\": \"filter1\", "
        "\"x\": 300, \"future\": { \"deep\": [ 1, 2.5, null, true ] }, "
        "\"properties\": { \"cutoff\": { \"$type\": \"Hz\", \"value\": 50 } }, "
        "\"in\": [ { \"name\": \"in\", \"type\": \"float\", \"showName\": \"signal\", "
        "\"value\": \"10\" } ], \"out\": [ { \"name\": \"out\", \"type\": \"float\" } ] }")
                               .arg(uuidOf(5));
    const QByteArray data = diagramText(
        { block(QStringLiteral("Constant"), 1), record, block(QStringLiteral("Display"), 3) },
        { link(1, QStringLiteral("out"), 5, QStringLiteral("in")),
            link(5, QStringLiteral("out"), 3, QStringLiteral("in")) });

    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(data, diagram, m_registry, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().contains(QLatin1String("\"Filter\"")));
    CBlock *filter = diagram.block(QUuid(uuidOf(5)));
    QVERIFY(diagram.isPlaceholder(filter));
    QCOMPARE(diagram.blockType(filter), QStringLiteral("Filter"));
    QCOMPARE(filter->getInPortShowName(0), QStringLiteral("signal"));
    QCOMPARE(diagram.links().size(), 2);

    // Never executed: the display gets nothing through it, its in-port keeps its value.
    diagram.tick();
    QCOMPARE(filter->getInPortValue(0), QStringLiteral("10"));
    QCOMPARE(diagram.block(QUuid(uuidOf(3)))->getInPortValue(0), QString(QChar(0)));

    const QByteArray saved = CDiagramFile::toJson(diagram);
    const QJsonObject original = QJsonDocument::fromJson(record.toUtf8()).object();
    auto savedRecord = [](const QByteArray &file) {
        return QJsonDocument::fromJson(file)
            .object()
            .value(QLatin1String("blocks"))
            .toArray()
            .at(1)
            .toObject();
    };
    QCOMPARE(savedRecord(saved), original);
    QCOMPARE(
        QJsonDocument::fromJson(saved).object().value(QLatin1String("links")).toArray().size(), 2);

    // It follows a move; everything else stays as read.
    filter->setProperty("__position_x", 320);
    filter->setProperty("__position_y", 40);
    QJsonObject moved = original;
    moved.insert(QLatin1String("x"), 320);
    moved.insert(QLatin1String("y"), 40);
    const QByteArray afterMove = CDiagramFile::toJson(diagram);
    QCOMPARE(savedRecord(afterMove), moved);

    CDiagram again;
    QVERIFY(CDiagramFile::fromJson(afterMove, again, m_registry, &error));
    QCOMPARE(CDiagramFile::toJson(again), afterMove);
}

void tst_CDiagramFile::portsMatchedByName()
{
    // Saved in another order than the class makes its ports, with a port the class lacks
    // between them, and another data type for one of them.
    const QByteArray data = diagramText({ block(QStringLiteral("FileTest"), 4,
        QStringLiteral("\"in\": [ { \"name\": \"b\", \"value\": \"B\", \"showName\": \"bee\" }, "
                       "{ \"name\": \"runtime\", \"type\": \"bool\", \"showName\": \"rt\", "
                       "\"value\": \"true\" }, "
                       "{ \"name\": \"a\", \"type\": \"float\", \"value\": \"1.5\" } ], "
                       "\"out\": []")) });
    CDiagram diagram;
    QString error;
    QStringList warnings;
    QVERIFY2(
        CDiagramFile::fromJson(data, diagram, m_registry, &error, &warnings), qPrintable(error));
    CBlock *test = diagram.blocks().first();
    // The class's order stays; the added port follows the port it followed in the file.
    QCOMPARE(test->getInPortSize(), 3);
    QCOMPARE(test->getInPortName(0), QStringLiteral("a"));
    QCOMPARE(test->getInPortName(1), QStringLiteral("b"));
    QCOMPARE(test->getInPortName(2), QStringLiteral("runtime"));
    QCOMPARE(test->getInPortValue(1), QStringLiteral("B"));
    QCOMPARE(test->getInPortShowName(1), QStringLiteral("bee"));
    QCOMPARE(test->getInPortDataType(2), PortDataBool);
    QCOMPARE(test->getInPortShowName(2), QStringLiteral("rt"));
    QCOMPARE(test->getInPortValue(2), QStringLiteral("true"));
    QCOMPARE(test->getInPortDataType(0), PortDataFloat);
    QCOMPARE(test->getInPortValue(0), QStringLiteral("1.5"));
    // The out-port the file lacks stays as the class made it.
    QCOMPARE(test->getOutPortSize(), 1);
    QCOMPARE(test->getOutPortShowName(0), QStringLiteral("a + 1"));
    QCOMPARE(warnings,
        QStringList({ QStringLiteral("blocks[0].in[1]: FileTest makes no in-port \"runtime\"; it "
                                     "is added back as saved"),
            QStringLiteral("blocks[0].in[2]: in-port \"a\" is kept a port of float as saved; "
                           "FileTest makes it a port of int") }));

    // Saved, the block's own order comes back every time.
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram again;
    QVERIFY(CDiagramFile::fromJson(saved, again, m_registry, &error));
    QCOMPARE(CDiagramFile::toJson(again), saved);
}

void tst_CDiagramFile::failedSaveKeepsTheOldFile_data()
{
    addSaveFaultRows();
    QTest::addRow("the folder is a file")
        << QStringLiteral("notafolder") << QString::fromLocal8Bit(strerror(ENOTDIR));
    QTest::addRow("the file is a folder")
        << QStringLiteral("folder") << QStringLiteral("directory");
}

void tst_CDiagramFile::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);
    CSaveFaultFolder faulty(fault, 64);
    QString skip;
    if (!faulty.prepare(&skip)) {
        // Not QSKIP: clang rejects its one-argument form under -Wpedantic on Qt 6.
        QTest::qSkip(qPrintable(skip), __FILE__, __LINE__);
        return;
    }
    const QString folder = faulty.path();

    // The old file, and a diagram far larger than it.
    const QString fileName = QDir(folder).filePath(QStringLiteral("diagram.json"));
    CDiagram small;
    buildSample(small);
    const QByteArray old = CDiagramFile::toJson(small);
    CDiagram large;
    for (int i = 0; i < 200; ++i)
        large.placeBlock(m_registry, QStringLiteral("Gain"), QPointF(i, i));
    QVERIFY(CDiagramFile::toJson(large).size() > 100000);

    QString target = fileName;
    if (fault == QLatin1String("notafolder")) {
        QVERIFY(writeAll(QDir(folder).filePath(QStringLiteral("plain")), old));
        target = QDir(folder).filePath(QStringLiteral("plain/diagram.json"));
    } else if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("diagram.json")));
        target = fileName;
    } else {
        QVERIFY(writeAll(fileName, old));
    }
    QVERIFY(faulty.seal());
    const QStringList before = entries(folder);

    QString error;
    bool saved = false;
    if (fault == QLatin1String("fsize")) {
        QVERIFY(withFileSizeLimit(
            16 * 1024, [&] { saved = CDiagramFile::save(large, target, &error); }));
    } else {
        saved = CDiagramFile::save(large, target, &error);
    }

    QVERIFY(!saved);
    QVERIFY2(error.startsWith(target + QLatin1String(": cannot be written: ")), qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QCOMPARE(entries(folder), before);
    if (fault == QLatin1String("notafolder"))
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("plain"))), old);
    else if (fault != QLatin1String("folder"))
        QCOMPARE(readAll(fileName), old);
}

void tst_CDiagramFile::saveReplacesTheFile()
{
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    QVERIFY(writeAll(fileName, "old"));
    CDiagram diagram;
    buildSample(diagram);
    QString error;
    QVERIFY2(CDiagramFile::save(diagram, fileName, &error), qPrintable(error));
    QCOMPARE(readAll(fileName), CDiagramFile::toJson(diagram));
    QCOMPARE(entries(folder.path()), QStringList(QStringLiteral("diagram.json")));

    CDiagram loaded;
    QVERIFY2(CDiagramFile::load(fileName, loaded, m_registry, &error), qPrintable(error));
    const QString again = folder.filePath(QStringLiteral("again.json"));
    QVERIFY(CDiagramFile::save(loaded, again, &error));
    QCOMPARE(readAll(again), readAll(fileName));
}

void tst_CDiagramFile::unsavedPropertiesAreNamed()
{
    CDiagram diagram;
    CBlock *gain = diagram.placeBlock(m_registry, QStringLiteral("Gain"));
    gain->setProperty("outline", QPolygonF(QVector<QPointF> { QPointF(0, 0), QPointF(1, 1) }));
    gain->setProperty("spot", QPointF(1, 2));
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    QString error;
    QStringList warnings;
    QVERIFY2(CDiagramFile::save(diagram, fileName, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings,
        QStringList(fileName
            + QLatin1String(": block \"gain1\": property \"outline\" (QPolygonF) has no form "
                            "in the file; not saved")));
    CDiagram loaded;
    QVERIFY2(CDiagramFile::load(fileName, loaded, m_registry, &error), qPrintable(error));
    QVERIFY(!loaded.blocks().first()->property("outline").isValid());
    QCOMPARE(loaded.blocks().first()->property("spot"), QVariant(QPointF(1, 2)));
}

void tst_CDiagramFile::everySaveReadsBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal"); // empty where the save reads back
    QTest::addRow("an out-port retyped at run time")
        << QStringLiteral("retype")
        << QStringLiteral("out-port \"out\" of block \"filetest1\" carries string now, which "
                          "in-port \"in\" of block \"gain1\", a port of float, does not take");
    QTest::addRow("a declared property named with \"_\"") << QStringLiteral("_unit") << QString();
    QTest::addRow("an icon size that is not finite") << QStringLiteral("icon") << QString();
    QTest::addRow("the least int as block index and port space")
        << QStringLiteral("intmin") << QString();
}

void tst_CDiagramFile::everySaveReadsBack()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);
    CDiagram diagram;
    CBlock *test = diagram.placeBlock(m_registry, QStringLiteral("FileTest"));
    CBlock *gain = diagram.placeBlock(m_registry, QStringLiteral("Gain"), QPointF(200, 0));
    QVERIFY(test && gain);
    QString error;
    QVERIFY2(diagram.link(
                 { test->getUuid(), QStringLiteral("out"), gain->getUuid(), QStringLiteral("in") },
                 &error),
        qPrintable(error));
    if (change == QLatin1String("retype")) {
        test->setOutPortDataType(0, PortDataString); // as a block may while it runs
    } else if (change == QLatin1String("_unit")) {
        QVERIFY(test->setProperty("_unit", 12));
    } else if (change == QLatin1String("icon")) {
        test->setIconSize(HUGE_VAL, std::nan(""));
    } else if (change == QLatin1String("intmin")) {
        test->setBlockIndex(std::numeric_limits<int>::min());
        test->setPortSpace(std::numeric_limits<int>::min());
    }

    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    QVERIFY(writeAll(fileName, "old"));
    const bool saved = CDiagramFile::save(diagram, fileName, &error);
    if (!refusal.isEmpty()) {
        QVERIFY(!saved);
        QCOMPARE(error,
            fileName + QLatin1String(": cannot be written: ") + refusal
                + QLatin1String("; unlink them first"));
        QCOMPARE(readAll(fileName), QByteArray("old"));
        QVERIFY(CDiagramFile::toJson(diagram, &error).isEmpty());
        return;
    }
    QVERIFY2(saved, qPrintable(error));
    CDiagram loaded;
    QVERIFY2(CDiagramFile::load(fileName, loaded, m_registry, &error), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(loaded), readAll(fileName));
    CBlock *back = loaded.blocks().first();
    if (change == QLatin1String("_unit")) {
        QCOMPARE(back->property("_unit"), QVariant(12));
    } else if (change == QLatin1String("icon")) {
        QCOMPARE(back->getIconWidth(), HUGE_VAL);
        QVERIFY(std::isnan(back->getIconHeight()));
    } else {
        QCOMPARE(back->getBlockIndex(), std::numeric_limits<int>::min());
        QCOMPARE(back->getPortSpace(), std::numeric_limits<int>::min());
    }
}

void tst_CDiagramFile::saveLeavesOtherFilesAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("a FIFO");
    QTest::addRow("a device node")
        << QStringLiteral("device") << QStringLiteral("a character device");
}

void tst_CDiagramFile::saveLeavesOtherFilesAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    const QByteArray name = QFile::encodeName(fileName);
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        // A node like /dev/null of our own; making one needs root.
        QTest::qSkip(qPrintable(QStringLiteral("cannot make a device node here (%1)")
                                    .arg(QString::fromLocal8Bit(strerror(errno)))),
            __FILE__, __LINE__);
        return;
    }
    struct stat before;
    QVERIFY(::stat(name.constData(), &before) == 0);

    CDiagram diagram;
    buildSample(diagram);
    QString error;
    QVERIFY(!CDiagramFile::save(diagram, fileName, &error));
    QCOMPARE(error,
        fileName + QLatin1String(": cannot be written: it is ") + message
            + QLatin1String(", not a regular file, and a save would put one in its place"));
    struct stat after;
    QVERIFY(::stat(name.constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(entries(folder.path()), QStringList(QStringLiteral("diagram.json")));
}

void tst_CDiagramFile::saveKeepsOwnerAndGroup()
{
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("diagram.json"));
    const QByteArray name = QFile::encodeName(fileName);
    QVERIFY(writeAll(fileName, "old"));
    QVERIFY(::chmod(name.constData(), 0640) == 0);
    // Another user's file, as root saves it for them.
    const uid_t owner = 12345;
    const gid_t group = 23456;
    if (::chown(name.constData(), owner, group) != 0) {
        QTest::qSkip(qPrintable(QStringLiteral("cannot give a file away here (%1)")
                                    .arg(QString::fromLocal8Bit(strerror(errno)))),
            __FILE__, __LINE__);
        return;
    }
    CDiagram diagram;
    buildSample(diagram);
    QString error;
    QVERIFY2(CDiagramFile::save(diagram, fileName, &error), qPrintable(error));
    QCOMPARE(readAll(fileName), CDiagramFile::toJson(diagram));
    struct stat after;
    QVERIFY(::stat(name.constData(), &after) == 0);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, group);
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
}

void tst_CDiagramFile::fragmentsCopyAndPaste()
{
    CDiagram diagram;
    buildSample(diagram);
    const QList<CBlock *> blocks = diagram.blocks();
    // The gain and the display, with the link between them but not the one from the source.
    const QJsonObject fragment = CDiagramFile::fragment(diagram, { blocks[2], blocks[1] });
    QCOMPARE(fragment.value(QLatin1String("blocks")).toArray().size(), 2);
    QCOMPARE(fragment.value(QLatin1String("links")).toArray().size(), 1);

    QString error;
    // Pasted as it is, the uuids clash.
    QVERIFY(
        CDiagramFile::insertFragment(fragment, diagram, m_registry, false, -1, &error).isEmpty());
    QVERIFY2(error.startsWith(QLatin1String("blocks[0].uuid: the diagram has a block of uuid")),
        qPrintable(error));
    QCOMPARE(diagram.blocks(), blocks);

    const QList<CBlock *> pasted
        = CDiagramFile::insertFragment(fragment, diagram, m_registry, true, 1, &error);
    QCOMPARE(pasted.size(), 2);
    QCOMPARE(diagram.blocks().size(), 6);
    QCOMPARE(diagram.indexOf(pasted[0]), 1);
    QCOMPARE(diagram.indexOf(pasted[1]), 2);
    QCOMPARE(pasted[0]->getInstanceName(), QStringLiteral("gain2"));
    QCOMPARE(pasted[1]->getInstanceName(), QStringLiteral("display2"));
    QVERIFY(pasted[0]->getUuid() != blocks[1]->getUuid());
    QCOMPARE(pasted[0]->property("gain"), QVariant(4.0));
    QCOMPARE(pasted[0]->getInPortShowName(0), QStringLiteral("signal"));
    QCOMPARE(diagram.linksOf(pasted[1]->getUuid()),
        QList<CLink>({ CLink { pasted[0]->getUuid(), QStringLiteral("out"), pasted[1]->getUuid(),
            QStringLiteral("in") } }));

    // A refused fragment leaves nothing behind.
    QJsonObject broken = fragment;
    QJsonArray links = broken.value(QLatin1String("links")).toArray();
    links.append(QJsonObject { { QStringLiteral("from"), blocks[1]->getUuid().toString() },
        { QStringLiteral("out"), QStringLiteral("out") },
        { QStringLiteral("to"), blocks[2]->getUuid().toString() },
        { QStringLiteral("in"), QStringLiteral("in") } });
    broken.insert(QLatin1String("links"), links);
    const QByteArray before = CDiagramFile::toJson(diagram);
    QVERIFY(CDiagramFile::insertFragment(broken, diagram, m_registry, true, -1, &error).isEmpty());
    QVERIFY2(error.startsWith(QLatin1String(
                 "links[1].in: in-port \"in\" of block \"display1\" is driven already")),
        qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(diagram), before);
}

void tst_CDiagramFile::undoOfARemovalGivesTheSameBytes_data()
{
    QTest::addColumn<bool>("unknownKeys");
    QTest::addRow("the format's keys") << false;
    QTest::addRow("keys the format does not know, in every record") << true;
}

void tst_CDiagramFile::undoOfARemovalGivesTheSameBytes()
{
    QFETCH(bool, unknownKeys);
    CDiagram diagram;
    buildSample(diagram);
    if (unknownKeys) {
        QString error;
        QVERIFY2(CDiagramFile::fromJson(
                     withUnknownKeys(CDiagramFile::toJson(diagram), QStringLiteral("everywhere")),
                     diagram, m_registry, &error),
            qPrintable(error));
    }
    const QByteArray before = CDiagramFile::toJson(diagram);
    QCOMPARE(before.count("\"zeta\": 1"), unknownKeys ? 5 : 0);
    CBlock *gain = diagram.blocks().at(1);
    const QUuid uuid = gain->getUuid();
    const QJsonObject fragment = CDiagramFile::fragment(diagram, { gain });
    const QList<CLink> links = diagram.linksOf(uuid);
    QCOMPARE(links.size(), 2);
    QVERIFY(diagram.removeBlock(uuid));
    QVERIFY(CDiagramFile::toJson(diagram) != before);

    QString error;
    const QList<CBlock *> back
        = CDiagramFile::insertFragment(fragment, diagram, m_registry, false, 1, &error);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first()->getUuid(), uuid);
    for (const CLink &link : links)
        QVERIFY(diagram.link(link));
    QCOMPARE(CDiagramFile::toJson(diagram), before);
}

QTEST_MAIN(tst_CDiagramFile)
#include "tst_cdiagramfile.moc"
