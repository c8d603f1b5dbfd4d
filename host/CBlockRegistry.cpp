// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CBlockRegistry.h"

#include "CCompositeBlock.h"

#include "blockplugin.h"
#include "plugincall.h"

#include <CBlock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QLibrary>
#include <QMap>
#include <QPluginLoader>
#include <QSet>

#include <atomic>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

// One plug-in file whose code is loaded. The registry holds one reference and every block
// made from the plug-in holds one more; the code is unloaded when the last one goes.
class Library {
public:
    explicit Library(const QString &fileName)
        : loader(fileName)
    {
        // Qt keeps plug-ins loaded for good unless asked otherwise.
        loader.setLoadHints(QLibrary::LoadHints());
    }

    void acquire() { references.fetch_add(1, std::memory_order_relaxed); }

    // Called by the registry from its own code: the plug-in's code is not on the stack.
    void release()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            unload(this);
    }

    // Called while a block is being destroyed, that is from inside the plug-in's own
    // destructor, which has yet to return into the code: unloading must wait until the
    // event loop runs. Without an application object there is no event loop, and the
    // code stays loaded.
    void releaseFromBlock()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application, [this] { unload(this); }, Qt::QueuedConnection);
    }

    QPluginLoader loader;

private:
    static void unload(Library *library)
    {
        library->loader.unload();
        delete library;
    }

    std::atomic<int> references { 1 };
};

struct Type {
    QString fileName;
    QJsonObject metaData;
    Library *library = nullptr;
    CBlock *prototype = nullptr;
};

QString pluginFolderBesideLibrary()
{
#if defined(Q_OS_UNIX)
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&pluginFolderBesideLibrary), &info) && info.dli_fname) {
        const QFileInfo library(QFile::decodeName(info.dli_fname));
        if (library.isAbsolute())
            return QDir::cleanPath(library.canonicalPath() + QLatin1Char('/')
                + QLatin1String(BLOCKMODEL_PLUGIN_SUBDIR));
    }
#endif
    return QString();
}

// Why the entry \a path of a folder cannot be examined, in the system's words; empty when
// it is a regular file that can be read. Only a regular file is opened, so that neither a
// FIFO nor a device is touched; the system answers for whoever runs the host, root
// included.
QString unreadable(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    auto systemSays = [](int error) {
        return QStringLiteral("cannot be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    };
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return systemSays(errno);
    if (!S_ISREG(status.st_mode)) {
        const char *kind = S_ISDIR(status.st_mode) ? "a directory"
            : S_ISFIFO(status.st_mode)             ? "a FIFO"
            : S_ISSOCK(status.st_mode)             ? "a socket"
                                                   : "a device";
        return QStringLiteral("not a regular file (%1)").arg(QLatin1String(kind));
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemSays(errno);
    ::close(fd);
    return QString();
#else
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("cannot be read (it does not exist)");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!info.isReadable())
        return QStringLiteral("cannot be read (no permission)");
    return QString();
#endif
}

} // namespace

struct CBlockRegistry::Private {
    QMap<QString, Type> types;
    QList<CSkippedPlugin> skipped;
    // Canonical paths of every file looked at, so that a folder named twice, or a second
    // load(), neither loads nor reports a file again.
    QSet<QString> seen;
    QStringList folders;
    CCompositeTypes composites;

    void skip(const QString &fileName, const QString &reason)
    {
        skipped.append({ fileName, reason });
    }
    bool examine(const QString &fileName);
};

CBlockRegistry::CBlockRegistry()
    : d(new Private)
{
}

CBlockRegistry::~CBlockRegistry()
{
    for (Type &type : d->types) {
        delete type.prototype;
        type.library->release();
    }
}

QStringList CBlockRegistry::searchPath(const QStringList &folders)
{
    QStringList path = folders;
    const QString environment = qEnvironmentVariable("BLOCKMODEL_PLUGIN_PATH");
    for (const QString &folder : environment.split(QLatin1Char(':'))) {
        if (!folder.isEmpty())
            path.append(folder);
    }
    path.append(installedPluginFolder());
    return path;
}

QString CBlockRegistry::installedPluginFolder()
{
    static const QString folder = [] {
        const QString beside = pluginFolderBesideLibrary();
        return beside.isEmpty() ? QStringLiteral(BLOCKMODEL_PLUGIN_FALLBACK_DIR) : beside;
    }();
    return folder;
}

int CBlockRegistry::load(const QStringList &folders)
{
    int added = 0;
    const QStringList path = searchPath(folders);
    for (const QString &folder : path) {
        if (!folder.isEmpty() && !d->folders.contains(folder))
            d->folders.append(folder);
        const QDir dir(folder);
        if (folder.isEmpty() || !dir.exists())
            continue;
        // Every entry, so that one named as a library that cannot be read is reported.
        const QFileInfoList files
            = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &file : files) {
            // As Qt's own plug-in loading does: a folder may hold more than libraries.
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            const QString why = unreadable(file.absoluteFilePath());
            if (!why.isEmpty()) {
                if (!d->seen.contains(file.absoluteFilePath())) {
                    d->seen.insert(file.absoluteFilePath());
                    d->skip(file.absoluteFilePath(), why);
                }
                continue;
            }
            const QString canonical = file.canonicalFilePath();
            if (d->seen.contains(canonical))
                continue;
            d->seen.insert(canonical);
            if (d->examine(file.absoluteFilePath()))
                ++added;
        }
    }
    // After the plug-ins, whose types a composite type may not take.
    return added + d->composites.load(path, *this, &d->skipped);
}

QStringList CBlockRegistry::folders() const
{
    return d->folders;
}

const CCompositeTypes &CBlockRegistry::compositeTypes() const
{
    return d->composites;
}

bool CBlockRegistry::Private::examine(const QString &fileName)
{
    auto library = std::make_unique<Library>(fileName);
    // Read without running any of the file's code.
    const QJsonObject raw = library->loader.metaData();
    if (raw.isEmpty()) {
        skip(fileName, QStringLiteral("not a Qt plug-in (%1)").arg(library->loader.errorString()));
        return false;
    }
    // Qt would refuse to load it too, but only with a text about its own libraries.
    const int built = raw.value(QLatin1String("version")).toInt();
    if ((built >> 16) != QT_VERSION_MAJOR) {
        skip(fileName,
            QStringLiteral("built for Qt %1.%2.%3, not for Qt %4")
                .arg(built >> 16)
                .arg((built >> 8) & 0xff)
                .arg(built & 0xff)
                .arg(QLatin1String(qVersion())));
        return false;
    }
    const QString iid = raw.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(BLOCKMODEL_PLUGIN_IID)) {
        skip(fileName,
            QStringLiteral("another interface (%1), not %2")
                .arg(iid.isEmpty() ? QStringLiteral("none named") : iid,
                    QLatin1String(BLOCKMODEL_PLUGIN_IID)));
        return false;
    }
    const QJsonObject metaData = raw.value(QLatin1String("MetaData")).toObject();
    const QString typeName = metaData.value(QLatin1String("type")).toString();
    if (typeName.isEmpty()) {
        skip(fileName, QStringLiteral("metadata without a \"type\""));
        return false;
    }
    const auto known = types.constFind(typeName);
    if (known != types.constEnd()) {
        skip(fileName,
            QStringLiteral("type \"%1\" is already offered by %2").arg(typeName, known->fileName));
        return false;
    }

    QObject *root = nullptr;
    QString failure;
    if (!pluginCall::guard([&] { root = library->loader.instance(); }, &failure)) {
        skip(fileName, QStringLiteral("its root block threw as it was made: %1").arg(failure));
        library->loader.unload();
        return false;
    }
    if (!root) {
        skip(fileName,
            QStringLiteral("could not be loaded (%1)").arg(library->loader.errorString()));
        return false;
    }
    auto *rootBlock = qobject_cast<CBlock *>(root);
    if (!rootBlock) {
        skip(fileName,
            QStringLiteral("its root object is a %1, not a CBlock")
                .arg(QLatin1String(root->metaObject()->className())));
        library->loader.unload();
        return false;
    }
    // The root object belongs to Qt's plug-in loader, and another registry in the process
    // may share it; each registry keeps a prototype of its own.
    CBlock *prototype = nullptr;
    if (!pluginCall::guard([&] { prototype = rootBlock->newBlock(); }, &failure)) {
        skip(fileName, QStringLiteral("newBlock() of its root block threw: %1").arg(failure));
        library->loader.unload();
        return false;
    }
    if (!prototype) {
        skip(fileName, QStringLiteral("its root block makes no new blocks"));
        library->loader.unload();
        return false;
    }
    Type type;
    type.fileName = fileName;
    type.metaData = metaData;
    type.library = library.release();
    type.prototype = prototype;
    types.insert(typeName, type);
    return true;
}

QStringList CBlockRegistry::types() const
{
    return d->types.keys();
}

bool CBlockRegistry::contains(const QString &type) const
{
    return d->types.contains(type);
}

QJsonObject CBlockRegistry::metaData(const QString &type) const
{
    return d->types.value(type).metaData;
}

QString CBlockRegistry::category(const QString &type) const
{
    return metaData(type).value(QLatin1String("category")).toString();
}

QIcon CBlockRegistry::icon(const QString &type) const
{
    const auto found = d->types.constFind(type);
    if (found == d->types.constEnd())
        return QIcon();
    const QString named = found->metaData.value(QLatin1String("icon")).toString();
    if (!named.isEmpty() && QFile::exists(named))
        return QIcon(named);
    CBlock *prototype = found->prototype;
    QIcon icon;
    QString failure;
    pluginCall::guard([&] { icon = prototype->getIcon(); }, &failure);
    return icon;
}

QString CBlockRegistry::fileName(const QString &type) const
{
    return d->types.value(type).fileName;
}

const CBlock *CBlockRegistry::prototype(const QString &type) const
{
    return d->types.value(type).prototype;
}

CBlock *CBlockRegistry::newBlock(const QString &type, QString *reason) const
{
    auto refuse = [reason](const QString &why) -> CBlock * {
        if (reason)
            *reason = why;
        return nullptr;
    };
    const auto found = d->types.constFind(type);
    if (found == d->types.constEnd())
        return refuse(QStringLiteral("no plug-in offers the block type \"%1\"").arg(type));
    const CBlock *prototype = found->prototype;
    CBlock *block = nullptr;
    QString failure;
    if (!pluginCall::guard([&] { block = prototype->newBlock(); }, &failure)) {
        return refuse(
            QStringLiteral("newBlock() of block type \"%1\" threw: %2").arg(type, failure));
    }
    if (!block)
        return refuse(QStringLiteral("the plug-in of block type \"%1\" made no block").arg(type));
    Library *library = found->library;
    library->acquire();
    QObject::connect(block, &QObject::destroyed, [library] { library->releaseFromBlock(); });
    return block;
}

QList<CSkippedPlugin> CBlockRegistry::skipped() const
{
    return d->skipped;
}
