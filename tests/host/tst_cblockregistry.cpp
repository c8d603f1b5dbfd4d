// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <CBlockRegistry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString folderOf(const char *file)
{
    return QFileInfo(QString::fromUtf8(file)).absolutePath();
}

// Whether the dynamic linker holds the file, without loading it or keeping it loaded.
bool isLoaded(const QString &file)
{
    void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Runs the posted calls with which the last block of a plug-in lets its code go.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestCBlockRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void searchPathOrder_data();
    void searchPathOrder();
    void installedFolderBesideLibrary();
    void missingFoldersAreSilent();

    void passedOver_data();
    void passedOver();
    void notAPluginText();
    void unreadableEntries_data();
    void unreadableEntries();
    void foreignInterfaceNeverInstantiated();
    void laterFileOfaTypeNotLoaded();

    void firstFileWins_data();
    void firstFileWins();
    void loadsEachFileOnce();
    void foldersSearched();

    void typeRecord();
    void unknownType();
    void throwingPluginCode();
    void newBlocksAreIndependent();

    void unloadsWithRegistryWhenNoBlocks();
    void blockOutlivesRegistry();
    void unloadsAfterLastBlock();
};

void TestCBlockRegistry::init()
{
    // The suite's own environment must not add folders to any search.
    qunsetenv("BLOCKMODEL_PLUGIN_PATH");
    qunsetenv("UNRULY_MISDEED");
}

void TestCBlockRegistry::cleanup()
{
    // Every test starts with no plug-in loaded by an earlier one.
    settle();
}

void TestCBlockRegistry::searchPathOrder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("host folders only")
        << QStringList { "/h1", "/h2" } << QByteArray() << QStringList { "/h1", "/h2" };
    QTest::addRow("environment after the host's")
        << QStringList { "/h1" } << QByteArray("/e1:/e2") << QStringList { "/h1", "/e1", "/e2" };
    QTest::addRow("empty entries ignored")
        << QStringList() << QByteArray("::/e1::/e2:") << QStringList { "/e1", "/e2" };
    QTest::addRow("one entry") << QStringList() << QByteArray("/e1") << QStringList { "/e1" };
}

void TestCBlockRegistry::searchPathOrder()
{
    QFETCH(QStringList, folders);
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, expected);
    if (!environment.isNull())
        qputenv("BLOCKMODEL_PLUGIN_PATH", environment);
    expected.append(CBlockRegistry::installedPluginFolder());
    QCOMPARE(CBlockRegistry::searchPath(folders), expected);
}

void TestCBlockRegistry::installedFolderBesideLibrary()
{
    // Found from where the library lies, not from where it was configured to go.
    const QString library = QFileInfo(QStringLiteral(HOST_LIBRARY)).canonicalPath();
    QCOMPARE(CBlockRegistry::installedPluginFolder(),
        library + QLatin1Char('/') + QStringLiteral(PLUGIN_SUBDIR));
}

void TestCBlockRegistry::missingFoldersAreSilent()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    qputenv("BLOCKMODEL_PLUGIN_PATH", QFile::encodeName(empty.path() + "/gone"));
    CBlockRegistry registry;
    QCOMPARE(registry.load({ empty.path() + "/missing", QString() }), 0);
    QVERIFY(registry.types().isEmpty());
    QVERIFY(registry.skipped().isEmpty());
}

void TestCBlockRegistry::passedOver_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    QTest::addRow("library without metadata")
        << QStringLiteral(PLUGIN_PLAINLIB) << QStringLiteral("^not a Qt plug-in \\(.+\\)$");
    QTest::addRow("another interface")
        << QStringLiteral(PLUGIN_OTHERIID)
        << QStringLiteral("^another interface \\(org\\.blockmodel\\.test\\.Other/1\\.0\\)");
    QTest::addRow("no type") << QStringLiteral(PLUGIN_UNTYPED)
                             << QStringLiteral("^metadata without a \"type\"$");
    QTest::addRow("root object no block") << QStringLiteral(
        PLUGIN_NOTABLOCK) << QStringLiteral("root object is a CNotABlock, not a CBlock$");
    QTest::addRow("root block throws") << QStringLiteral(PLUGIN_THROWINGROOT)
                                       << QStringLiteral("^its root block threw as it was made: "
                                                         "no licence for this block$");
    QTest::addRow("newBlock() throws")
        << QStringLiteral(PLUGIN_THROWINGNEW)
        << QStringLiteral("^newBlock\\(\\) of its root block threw: an exception that is no "
                          "std::exception$");
}

void TestCBlockRegistry::passedOver()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    CBlockRegistry registry;
    QCOMPARE(registry.load({ QFileInfo(file).absolutePath() }), 0);
    QVERIFY(registry.types().isEmpty());
    const QList<CSkippedPlugin> skipped = registry.skipped();
    QCOMPARE(skipped.size(), 1);
    QCOMPARE(skipped.at(0).fileName, QFileInfo(file).absoluteFilePath());
    QVERIFY2(QRegularExpression(reason).match(skipped.at(0).reason).hasMatch(),
        qPrintable(skipped.at(0).reason));
}

void TestCBlockRegistry::notAPluginText()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile text(folder.filePath(QStringLiteral("notes.so")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    text.close();
    QVERIFY(
        QFile::copy(QStringLiteral(PLUGIN_SOURCE), folder.filePath(QStringLiteral("source.so"))));

    CBlockRegistry registry;
    QCOMPARE(registry.load({ folder.path() }), 1);
    QCOMPARE(registry.types(), QStringList { QStringLiteral("Source") });
    QCOMPARE(registry.skipped().size(), 1);
    QCOMPARE(registry.skipped().at(0).fileName, QFileInfo(text).absoluteFilePath());
    QVERIFY2(registry.skipped().at(0).reason.startsWith(QLatin1String("not a Qt plug-in (")),
        qPrintable(registry.skipped().at(0).reason));
}

void TestCBlockRegistry::unreadableEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    const auto system = [](int error) {
        return QStringLiteral("cannot be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    };
    QTest::addRow("dangling symbolic link") << "dangling" << system(ENOENT);
    QTest::addRow("symbolic link loop") << "loop" << system(ELOOP);
    QTest::addRow("directory") << "directory"
                               << "not a regular file (a directory)";
    QTest::addRow("FIFO") << "fifo"
                          << "not a regular file (a FIFO)";
    // Root reads it regardless, and then it is the plug-in it is.
    QTest::addRow("no read permission")
        << "locked" << (geteuid() == 0 ? QString() : system(EACCES));
}

// An entry named as a library that cannot be read is listed with the system's reason,
// and the search goes on past it.
void TestCBlockRegistry::unreadableEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString entry = folder.filePath(QStringLiteral("entry.so"));
    const QByteArray path = QFile::encodeName(entry);
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.so")), entry));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(entry, entry));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("entry.so")));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else {
        QVERIFY(QFile::copy(QStringLiteral(PLUGIN_TWIN_A), entry));
        QCOMPARE(chmod(path.constData(), 0), 0);
    }
    QVERIFY(
        QFile::copy(QStringLiteral(PLUGIN_SOURCE), folder.filePath(QStringLiteral("source.so"))));

    CBlockRegistry registry;
    registry.load({ folder.path() });
    QVERIFY(registry.contains(QStringLiteral("Source")));
    QCOMPARE(registry.contains(QStringLiteral("Twin")), reason.isEmpty() && kind == "locked");
    const QList<CSkippedPlugin> skipped = registry.skipped();
    QCOMPARE(skipped.size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty()) {
        QCOMPARE(skipped.at(0).fileName, QFileInfo(entry).absoluteFilePath());
        QCOMPARE(skipped.at(0).reason, reason);
    }
    // Looked at once: a second search reports nothing more.
    registry.load({ folder.path() });
    QCOMPARE(registry.skipped().size(), skipped.size());
}

void TestCBlockRegistry::foreignInterfaceNeverInstantiated()
{
    // Its root object's constructor ends the process: getting here shows it was not made.
    CBlockRegistry registry;
    registry.load({ folderOf(PLUGIN_OTHERIID), folderOf(PLUGIN_UNTYPED) });
    QCOMPARE(registry.skipped().size(), 2);
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_OTHERIID)));
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_UNTYPED)));
}

void TestCBlockRegistry::laterFileOfaTypeNotLoaded()
{
    CBlockRegistry registry;
    QCOMPARE(registry.load({ folderOf(PLUGIN_TWIN_A), folderOf(PLUGIN_TWIN_B) }), 1);
    QVERIFY(isLoaded(QStringLiteral(PLUGIN_TWIN_A)));
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_TWIN_B)));
}

void TestCBlockRegistry::firstFileWins_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("winner");

    const QString a = folderOf(PLUGIN_TWIN_A);
    const QString b = folderOf(PLUGIN_TWIN_B);
    QTest::addRow("host folders, a first") << QStringList { a, b } << QStringList() << "a";
    QTest::addRow("host folders, b first") << QStringList { b, a } << QStringList() << "b";
    QTest::addRow("host folder before environment, a")
        << QStringList { a } << QStringList { b } << "a";
    QTest::addRow("host folder before environment, b")
        << QStringList { b } << QStringList { a } << "b";
    QTest::addRow("environment in order, a") << QStringList() << QStringList { a, b } << "a";
    QTest::addRow("environment in order, b") << QStringList() << QStringList { b, a } << "b";
}

void TestCBlockRegistry::firstFileWins()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, environment);
    QFETCH(QString, winner);
    if (!environment.isEmpty())
        qputenv("BLOCKMODEL_PLUGIN_PATH", QFile::encodeName(environment.join(QLatin1Char(':'))));
    const QString first = winner == QLatin1String("a") ? QStringLiteral(PLUGIN_TWIN_A)
                                                       : QStringLiteral(PLUGIN_TWIN_B);
    const QString second = winner == QLatin1String("a") ? QStringLiteral(PLUGIN_TWIN_B)
                                                        : QStringLiteral(PLUGIN_TWIN_A);

    CBlockRegistry registry;
    QCOMPARE(registry.load(folders), 1);
    QCOMPARE(registry.fileName(QStringLiteral("Twin")), first);
    QCOMPARE(registry.category(QStringLiteral("Twin")),
        winner == QLatin1String("a") ? QStringLiteral("First") : QStringLiteral("Second"));
    QCOMPARE(registry.skipped().size(), 1);
    QCOMPARE(registry.skipped().at(0).fileName, second);
    QCOMPARE(registry.skipped().at(0).reason,
        QStringLiteral("type \"Twin\" is already offered by %1").arg(first));
}

void TestCBlockRegistry::loadsEachFileOnce()
{
    const QString folder = folderOf(PLUGIN_NOTABLOCK);
    CBlockRegistry registry;
    registry.load({ folder, folder + QStringLiteral("/."), folderOf(PLUGIN_SOURCE) });
    QCOMPARE(registry.load({ folder, folderOf(PLUGIN_SOURCE) }), 0);
    QCOMPARE(registry.types(), QStringList { QStringLiteral("Source") });
    QCOMPARE(registry.skipped().size(), 1);
}

// A host offers these folders for a type of the person's own and loads them again.
void TestCBlockRegistry::foldersSearched()
{
    qputenv("BLOCKMODEL_PLUGIN_PATH", QByteArray("/e1"));
    CBlockRegistry registry;
    QVERIFY(registry.folders().isEmpty());
    registry.load({ QStringLiteral("/h1"), QString(), QStringLiteral("/h2") });
    registry.load({ QStringLiteral("/h3"), QStringLiteral("/h1") });
    const QString installed = CBlockRegistry::installedPluginFolder();
    QCOMPARE(registry.folders(),
        QStringList({ QStringLiteral("/h1"), QStringLiteral("/h2"), QStringLiteral("/e1"),
            installed, QStringLiteral("/h3") }));
}

void TestCBlockRegistry::typeRecord()
{
    CBlockRegistry registry;
    QCOMPARE(registry.load({ folderOf(PLUGIN_SOURCE), folderOf(PLUGIN_TWIN_A) }), 2);
    QCOMPARE(registry.types(), (QStringList { QStringLiteral("Source"), QStringLiteral("Twin") }));
    QVERIFY(registry.contains(QStringLiteral("Source")));

    const QJsonObject meta = registry.metaData(QStringLiteral("Source"));
    QCOMPARE(meta.value(QLatin1String("type")).toString(), QStringLiteral("Source"));
    QCOMPARE(meta.value(QLatin1String("revision")).toInt(), 3);
    QCOMPARE(registry.category(QStringLiteral("Source")), QStringLiteral("Test"));
    QCOMPARE(registry.fileName(QStringLiteral("Source")), QStringLiteral(PLUGIN_SOURCE));

    // Named by the metadata, else the prototype's own.
    const QImage named = registry.icon(QStringLiteral("Source")).pixmap(16, 16).toImage();
    const QImage stock
        = QIcon(QStringLiteral(":/plugin/icons/template.png")).pixmap(16, 16).toImage();
    QVERIFY(!named.isNull());
    QCOMPARE(named, stock);
    const QImage own = registry.icon(QStringLiteral("Twin")).pixmap(16, 16).toImage();
    QCOMPARE(own, QIcon(QStringLiteral(":/plugin/icons/default.png")).pixmap(16, 16).toImage());

    const CBlock *prototype = registry.prototype(QStringLiteral("Source"));
    QVERIFY(prototype);
    QCOMPARE(prototype->metaObject()->className(), "CSourceBlock");
}

void TestCBlockRegistry::unknownType()
{
    CBlockRegistry registry;
    registry.load({ folderOf(PLUGIN_SOURCE) });
    const QString unknown = QStringLiteral("Nothing");
    QVERIFY(!registry.contains(unknown));
    QVERIFY(registry.metaData(unknown).isEmpty());
    QVERIFY(registry.category(unknown).isEmpty());
    QVERIFY(registry.icon(unknown).isNull());
    QVERIFY(registry.fileName(unknown).isEmpty());
    QVERIFY(!registry.prototype(unknown));
    QVERIFY(!registry.newBlock(unknown));
}

// What plug-in code throws stops at the registry: the file or the block is refused with
// what the exception says, and the rest goes on.
void TestCBlockRegistry::throwingPluginCode()
{
    const QString type = QStringLiteral("Unruly");
    qputenv("UNRULY_MISDEED", "throw on new");
    {
        CBlockRegistry registry;
        QCOMPARE(registry.load({ folderOf(PLUGIN_UNRULY), folderOf(PLUGIN_SOURCE) }), 1);
        QCOMPARE(registry.types(), QStringList { QStringLiteral("Source") });
        QCOMPARE(registry.skipped().size(), 1);
        QCOMPARE(registry.skipped().at(0).reason,
            QStringLiteral("newBlock() of its root block threw: std::bad_alloc"));
    }

    qputenv("UNRULY_MISDEED", "throw on icon");
    CBlockRegistry registry;
    QCOMPARE(registry.load({ folderOf(PLUGIN_UNRULY) }), 1);
    QVERIFY(registry.icon(type).isNull());
    QString why;
    std::unique_ptr<CBlock> block(registry.newBlock(type, &why));
    QVERIFY2(block, qPrintable(why));

    qputenv("UNRULY_MISDEED", "throw on new");
    QVERIFY(!registry.newBlock(type, &why));
    QCOMPARE(why, QStringLiteral("newBlock() of block type \"Unruly\" threw: std::bad_alloc"));
    QVERIFY(!registry.newBlock(QStringLiteral("Nothing"), &why));
    QCOMPARE(why, QStringLiteral("no plug-in offers the block type \"Nothing\""));
    qunsetenv("UNRULY_MISDEED");
    block.reset(registry.newBlock(type, &why));
    QVERIFY2(block, qPrintable(why));
}

void TestCBlockRegistry::newBlocksAreIndependent()
{
    CBlockRegistry registry;
    registry.load({ folderOf(PLUGIN_SOURCE) });
    std::unique_ptr<CBlock> one(registry.newBlock(QStringLiteral("Source")));
    std::unique_ptr<CBlock> two(registry.newBlock(QStringLiteral("Source")));
    QVERIFY(one && two);
    QVERIFY(one.get() != registry.prototype(QStringLiteral("Source")));
    QVERIFY(one->getUuid() != two->getUuid());
    one->setProperty("value", QStringLiteral("7"));
    one->execute();
    two->execute();
    QCOMPARE(one->getOutPortValue(0), QStringLiteral("7"));
    QCOMPARE(two->getOutPortValue(0), QStringLiteral("1"));
}

void TestCBlockRegistry::unloadsWithRegistryWhenNoBlocks()
{
    {
        CBlockRegistry registry;
        registry.load({ folderOf(PLUGIN_SOURCE) });
        QVERIFY(isLoaded(QStringLiteral(PLUGIN_SOURCE)));
    }
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_SOURCE)));
}

void TestCBlockRegistry::blockOutlivesRegistry()
{
    auto registry = std::make_unique<CBlockRegistry>();
    registry->load({ folderOf(PLUGIN_SOURCE) });
    QPointer<CBlock> block = registry->newBlock(QStringLiteral("Source"));
    registry.reset();
    settle();
    QVERIFY(isLoaded(QStringLiteral(PLUGIN_SOURCE)));

    // The block's code still runs, virtual calls and meta-object included.
    block->setProperty("value", QStringLiteral("5"));
    block->execute();
    QCOMPARE(block->getOutPortValue(0), QStringLiteral("5"));
    QCOMPARE(block->metaObject()->className(), "CSourceBlock");
    std::unique_ptr<CBlock> copy(block->newBlock());
    QCOMPARE(copy->getOutPortSize(), 1);
    copy.reset();

    delete block;
    settle();
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_SOURCE)));
}

void TestCBlockRegistry::unloadsAfterLastBlock()
{
    auto registry = std::make_unique<CBlockRegistry>();
    registry->load({ folderOf(PLUGIN_SOURCE) });
    std::unique_ptr<CBlock> first(registry->newBlock(QStringLiteral("Source")));
    std::unique_ptr<CBlock> second(registry->newBlock(QStringLiteral("Source")));
    registry.reset();

    first.reset();
    settle();
    QVERIFY(isLoaded(QStringLiteral(PLUGIN_SOURCE)));
    second->execute();
    second.reset();
    settle();
    QVERIFY(!isLoaded(QStringLiteral(PLUGIN_SOURCE)));
}

int main(int argc, char **argv)
{
    // Icons need a QGuiApplication. The minimal platform is enough for them and, unlike
    // offscreen, frees the screen it makes, so that memcheck finds nothing to report.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication application(argc, argv);
    TestCBlockRegistry test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cblockregistry.moc"
