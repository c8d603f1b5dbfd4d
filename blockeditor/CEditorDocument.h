// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CEDITORDOCUMENT_H
#define CEDITORDOCUMENT_H

#include "CPortHistory.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CBlock;
class CBlockRegistry;
class CDiagram;
class QFileSystemWatcher;
class QTimer;
class QUndoStack;

// The diagram being edited, its file and its undo history. Every edit is a command on
// the undo stack; the commands change the diagram through the host kit and tell the
// document about the changes the diagram does not announce itself.
//
// The open file is watched, also across the atomic renames with which editors and the
// kit itself save, and remembered by its size and a hash of its contents as last read
// or written. When another program writes it, the document reads it again at once if
// there are no unsaved edits, as one step of the history (undo takes the reload back);
// otherwise it announces the change and leaves the choice to the window.
class CEditorDocument : public QObject {
    Q_OBJECT

public:
    explicit CEditorDocument(const CBlockRegistry &registry, QObject *parent = nullptr);
    ~CEditorDocument() override;

    CDiagram *diagram() const;
    // Makes the document one of a diagram that another owns, a composite's inside, in
    // place of its own: its commands then edit that diagram. Announced as a replacement,
    // the history kept; the diagram must outlive its time here.
    void borrow(CDiagram *diagram);
    const CBlockRegistry &registry() const;
    QUndoStack *undoStack() const;
    // The recent values of the diagram's ports, which the ticks record.
    CPortHistory &portHistory() { return m_portHistory; }
    const CPortHistory &portHistory() const { return m_portHistory; }

    // Empty for a diagram that was never saved.
    QString fileName() const;
    bool isModified() const;

    void newDiagram();
    // All or nothing: a file that is refused leaves the document as it was.
    bool load(const QString &fileName, QString *error, QStringList *warnings = nullptr);
    bool save(const QString &fileName, QString *error, QStringList *warnings = nullptr);

    // Whether the open file holds other contents than it did when it was last read or
    // written here: another program wrote it since. False for a diagram never saved and
    // for a file that is gone.
    bool isChangedOnDisk() const;
    // Reads the open file again, as one step of the history, after which the history
    // is clean. All or nothing: a refused file leaves the diagram as it is.
    bool reload(QString *error, QStringList *warnings = nullptr);
    // Looks at the open file now, as the watcher does shortly after a change.
    void checkDisk();

    // For the commands: a block's position or a property was changed, or the port
    // values of blocks.
    void announceBlockChanged(CBlock *block);
    void announceValuesChanged(const QList<CBlock *> &blocks);
    // The scope kept with the diagram changed (CDiagramFile::scope()).
    void announceScopeChanged();

Q_SIGNALS:
    // The diagram was replaced by another (New, Open); the old one is about to go.
    void diagramReplaced(CDiagram *diagram);
    void blockChanged(CBlock *block);
    // The port values of blocks changed, and of no other block.
    void valuesChanged(const QList<CBlock *> &blocks);
    void scopeChanged();
    void fileNameChanged(const QString &fileName);
    // The open file was written by another program while there are unsaved edits; said
    // once for each new contents.
    void changedOnDisk();
    // The open file was written by another program and read again; or it could not be.
    void reloaded(const QStringList &warnings);
    void reloadFailed(const QString &error);

private:
    // A file's time is not kept: it changes with a touch or a save of the same bytes,
    // and two writes within the clock's step share one.
    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        QByteArray hash;
    };
    // What is in fileName now; data, when given, gets the bytes that were hashed.
    static Stamp stampOf(const QString &fileName, QByteArray *data = nullptr);
    void replaceDiagram(std::unique_ptr<CDiagram> diagram, const QString &fileName);
    void watch();
    void fileEvent();
    // Drops the history when the diagram removes a block, whose place another may take.
    void watchBlocks();

    const CBlockRegistry &m_registry;
    std::unique_ptr<CDiagram> m_diagram;
    CDiagram *m_borrowed = nullptr;
    QUndoStack *m_undoStack;
    CPortHistory m_portHistory;
    QString m_fileName;
    Stamp m_stamp;
    // The hash of the contents last announced by changedOnDisk(), so that a person who
    // keeps their edits is not asked again until the file changes once more.
    QByteArray m_announced;
    QFileSystemWatcher *m_watcher;
    QTimer *m_settle;
};

#endif // CEDITORDOCUMENT_H
