// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CEditorDocument.h"

#include <CDiagram.h>
#include <CDiagramFile.h>

#include "CEditCommands.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QUndoStack>

namespace {

// A writer that truncates and then writes sends several changes; the file is looked at
// once they have settled.
const int settleTime = 150;

QByteArray hashOf(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

CEditorDocument::CEditorDocument(const CBlockRegistry &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_diagram(std::make_unique<CDiagram>())
    , m_undoStack(new QUndoStack(this))
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleTime);
    connect(m_settle, &QTimer::timeout, this, &CEditorDocument::checkDisk);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &CEditorDocument::fileEvent);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CEditorDocument::fileEvent);
    watchBlocks();
}

void CEditorDocument::watchBlocks()
{
    connect(m_diagram.get(), &CDiagram::blockAboutToBeRemoved, this,
        [this](CBlock *) { m_portHistory.clear(); });
}

// The commands refer to blocks of the diagram, so they go first.
CEditorDocument::~CEditorDocument()
{
    m_undoStack->clear();
}

CDiagram *CEditorDocument::diagram() const
{
    return m_borrowed ? m_borrowed : m_diagram.get();
}

void CEditorDocument::borrow(CDiagram *diagram)
{
    m_borrowed = diagram;
    Q_EMIT diagramReplaced(this->diagram());
}

const CBlockRegistry &CEditorDocument::registry() const
{
    return m_registry;
}

QUndoStack *CEditorDocument::undoStack() const
{
    return m_undoStack;
}

QString CEditorDocument::fileName() const
{
    return m_fileName;
}

bool CEditorDocument::isModified() const
{
    return !m_undoStack->isClean();
}

void CEditorDocument::newDiagram()
{
    m_stamp = Stamp();
    m_announced.clear();
    replaceDiagram(std::make_unique<CDiagram>(), QString());
    watch();
}

bool CEditorDocument::load(const QString &fileName, QString *error, QStringList *warnings)
{
    // Stamped before it is read: a write in between then shows as a change, never the
    // other way round.
    const Stamp stamp = stampOf(fileName);
    // Loaded into a diagram of its own, so that a refused file leaves the open one alone
    // whatever the loader does to the diagram it is given.
    auto diagram = std::make_unique<CDiagram>();
    if (!CDiagramFile::load(fileName, *diagram, m_registry, error, warnings))
        return false;
    m_stamp = stamp;
    m_announced.clear();
    replaceDiagram(std::move(diagram), fileName);
    watch();
    return true;
}

bool CEditorDocument::save(const QString &fileName, QString *error, QStringList *warnings)
{
    // The bytes are the ones the kit writes; their hash, not a second reading, stands
    // for what this editor wrote, so that a write by another program just after it is
    // still seen as one.
    const QByteArray data = CDiagramFile::toJson(*m_diagram);
    if (!CDiagramFile::save(*m_diagram, fileName, error, warnings))
        return false;
    m_stamp = stampOf(fileName);
    m_stamp.hash = hashOf(data);
    m_announced.clear();
    m_undoStack->setClean();
    if (m_fileName != fileName) {
        m_fileName = fileName;
        Q_EMIT fileNameChanged(m_fileName);
    }
    watch();
    return true;
}

CEditorDocument::Stamp CEditorDocument::stampOf(const QString &fileName, QByteArray *data)
{
    Stamp stamp;
    const QFileInfo info(fileName);
    QFile file(fileName);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return stamp;
    const QByteArray bytes = file.readAll();
    stamp.exists = true;
    stamp.size = bytes.size();
    stamp.hash = hashOf(bytes);
    if (data)
        *data = bytes;
    return stamp;
}

bool CEditorDocument::isChangedOnDisk() const
{
    if (m_fileName.isEmpty() || !m_stamp.exists)
        return false;
    const QFileInfo info(m_fileName);
    if (!info.isFile())
        return false;
    // A size of its own tells at once; otherwise the contents do.
    if (info.size() != m_stamp.size)
        return true;
    const Stamp now = stampOf(m_fileName);
    return now.exists && now.hash != m_stamp.hash;
}

bool CEditorDocument::reload(QString *error, QStringList *warnings)
{
    QByteArray data;
    const Stamp stamp = stampOf(m_fileName, &data);
    if (!stamp.exists) {
        if (error)
            *error = tr("%1: cannot be read").arg(m_fileName);
        return false;
    }
    QString why;
    auto *command = new CReloadCommand(this, CDiagramFile::toJson(*m_diagram), data,
        tr("Reload %1").arg(QFileInfo(m_fileName).fileName()), &why, warnings);
    m_undoStack->push(command);
    if (!why.isEmpty()) {
        if (error)
            *error = tr("%1: %2").arg(m_fileName, why);
        return false;
    }
    m_stamp = stamp;
    m_announced.clear();
    m_undoStack->setClean();
    return true;
}

// A save by rename replaces the file under the watch, which then ends; the folder's
// watch sees the new file come, and the file is watched again.
void CEditorDocument::watch()
{
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (m_fileName.isEmpty()) {
        if (!watched.isEmpty())
            m_watcher->removePaths(watched);
        return;
    }
    const QString file = QFileInfo(m_fileName).absoluteFilePath();
    const QString folder = QFileInfo(file).absolutePath();
    for (const QString &path : watched) {
        if (path != file && path != folder)
            m_watcher->removePath(path);
    }
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(file) && QFileInfo(file).isFile())
        m_watcher->addPath(file);
}

void CEditorDocument::fileEvent()
{
    watch();
    m_settle->start();
}

void CEditorDocument::checkDisk()
{
    if (m_fileName.isEmpty())
        return;
    watch();
    const Stamp now = stampOf(m_fileName);
    if (!now.exists || now.hash == m_stamp.hash || now.hash == m_announced)
        return;
    if (isModified()) {
        m_announced = now.hash;
        Q_EMIT changedOnDisk();
        return;
    }
    QString error;
    QStringList warnings;
    if (reload(&error, &warnings)) {
        Q_EMIT reloaded(warnings);
    } else {
        // Said once; a file written again is looked at again.
        m_announced = now.hash;
        Q_EMIT reloadFailed(error);
    }
}

void CEditorDocument::announceBlockChanged(CBlock *block)
{
    Q_EMIT blockChanged(block);
}

void CEditorDocument::announceValuesChanged(const QList<CBlock *> &blocks)
{
    if (!blocks.isEmpty())
        Q_EMIT valuesChanged(blocks);
}

void CEditorDocument::announceScopeChanged()
{
    Q_EMIT scopeChanged();
}

void CEditorDocument::replaceDiagram(std::unique_ptr<CDiagram> diagram, const QString &fileName)
{
    m_undoStack->clear();
    std::unique_ptr<CDiagram> old = std::move(m_diagram);
    m_diagram = std::move(diagram);
    m_portHistory.clear();
    watchBlocks();
    Q_EMIT diagramReplaced(m_diagram.get());
    old.reset();
    m_fileName = fileName;
    Q_EMIT fileNameChanged(m_fileName);
}
