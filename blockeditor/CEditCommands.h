// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CEDITCOMMANDS_H
#define CEDITCOMMANDS_H

#include "CPortHistory.h"

#include <CBlock.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QStringList>
#include <QUndoCommand>
#include <QUuid>
#include <QVariant>

#include <vector>

class CEditorDocument;

// The edits of the editor, one command each. Commands name blocks by uuid: a block that
// is deleted and brought back by undo is a new object with the same uuid. Between them,
// undoing every command gives back the diagram's file byte for byte.

// Adds blocks; undo removes them, redo brings the same blocks back from their records.
class CAddBlocksCommand : public QUndoCommand {
public:
    void undo() override;
    void redo() override;
    // The blocks the last redo placed, in block order.
    QList<CBlock *> blocks() const;

protected:
    // A first redo that places nothing makes the command obsolete, so the stack drops it
    // at once; it says why in *error, which outlives the command.
    CAddBlocksCommand(CEditorDocument *document, QString *error);
    // Places the blocks for the first time and returns them; none, with the error, on refusal.
    virtual QList<CBlock *> place(QString *error) = 0;

    CEditorDocument *m_document;

private:
    QString *m_error;
    bool m_placed = false;
    QJsonObject m_fragment;
    int m_index = -1;
    QList<QUuid> m_uuids;
};

// A block of a registry type, placed from the palette.
class CPlaceCommand : public CAddBlocksCommand {
public:
    CPlaceCommand(CEditorDocument *document, const QString &type, const QPointF &position,
        QString *error = nullptr);

protected:
    QList<CBlock *> place(QString *error) override;

private:
    QString m_type;
    QPointF m_position;
};

// A copied fragment, placed with fresh uuids and moved by an offset: paste and duplicate.
class CPasteCommand : public CAddBlocksCommand {
public:
    CPasteCommand(CEditorDocument *document, const QJsonObject &fragment, const QPointF &offset,
        const QString &text, QString *error = nullptr);

protected:
    QList<CBlock *> place(QString *error) override;

private:
    QJsonObject m_source;
    QPointF m_offset;
};

// A block of a composite type, the diagram's own or one of the registry's folders,
// placed from the palette.
class CPlaceCompositeCommand : public CAddBlocksCommand {
public:
    CPlaceCompositeCommand(CEditorDocument *document, const QString &type, const QPointF &position,
        QString *error = nullptr);

protected:
    QList<CBlock *> place(QString *error) override;

private:
    QString m_type;
    QPointF m_position;
};

// Replaces blocks by others through the kit in one step: grouping, ungrouping, making an
// instance local. The first redo lets the kit do it; undo puts back the blocks at their
// places in the block order, the links in their order and the diagram's composite types,
// from records, so that the file is as it was byte for byte; redo after undo puts back
// what the first redo made, from its records. Blocks that stay are left alone.
class CRestructureCommand : public QUndoCommand {
public:
    void undo() override;
    void redo() override;
    // The blocks the last redo placed, in block order.
    QList<CBlock *> placed() const;
    // The blocks the last undo put back, in block order.
    QList<CBlock *> restored() const;

protected:
    // A first redo that the kit refuses makes the command obsolete, so the stack drops it
    // at once; it says why in *error, which outlives the command.
    CRestructureCommand(CEditorDocument *document, const QList<CBlock *> &blocks, QString *error);
    // Replaces the blocks the first time and returns those placed; none, with the error
    // and the diagram unchanged, on refusal.
    virtual QList<CBlock *> restructure(const QList<CBlock *> &blocks, QString *error) = 0;

    CEditorDocument *m_document;

private:
    struct Record {
        int index;
        QUuid uuid;
        QJsonObject fragment;
    };
    static QList<Record> recordsOf(const CDiagram &diagram, const QList<CBlock *> &blocks);
    void put(const QList<Record> &gone, const QList<Record> &back, const CCompositeTypes &types,
        const QList<CLink> &links);
    static QList<CBlock *> find(const CDiagram &diagram, const QList<Record> &records);

    QString *m_error;
    bool m_done = false;
    QList<QUuid> m_selection;
    QList<Record> m_before;
    QList<Record> m_after;
    CCompositeTypes m_typesBefore;
    CCompositeTypes m_typesAfter;
    QList<CLink> m_linksBefore;
    QList<CLink> m_linksAfter;
};

// Groups blocks into a new composite type of the diagram, replacing them by an instance
// where they were; the links that cross the group's edge become its ports.
class CGroupCommand : public CRestructureCommand {
public:
    CGroupCommand(CEditorDocument *document, const QList<CBlock *> &blocks, const QString &type,
        QString *error = nullptr);
    // stem followed by the smallest number that makes a type name no plug-in, composite
    // type or interface block has: "Group1", "Group2", ...
    static QString freeTypeName(const CEditorDocument *document, const QString &stem);

protected:
    QList<CBlock *> restructure(const QList<CBlock *> &blocks, QString *error) override;

private:
    QString m_type;
};

// Puts the contents of an instance back in its place, centred where the instance was.
// Outer links that the kit could not make again are named in *warnings.
class CUngroupCommand : public CRestructureCommand {
public:
    CUngroupCommand(CEditorDocument *document, CCompositeBlock *instance, QString *error = nullptr,
        QStringList *warnings = nullptr);

protected:
    QList<CBlock *> restructure(const QList<CBlock *> &blocks, QString *error) override;

private:
    QStringList *m_warnings;
};

// Makes an instance one of a copy of its type under a fresh name, added to the diagram's
// types, so that it no longer follows the original. It keeps its uuid, name, values and
// links.
class CMakeLocalCommand : public CRestructureCommand {
public:
    CMakeLocalCommand(
        CEditorDocument *document, CCompositeBlock *instance, QString *error = nullptr);

protected:
    QList<CBlock *> restructure(const QList<CBlock *> &blocks, QString *error) override;
};

// Removes blocks with their links, and links; undo puts every block back at its place in
// the block order and every link back at its place in the link order.
class CRemoveCommand : public QUndoCommand {
public:
    CRemoveCommand(CEditorDocument *document, const QList<CBlock *> &blocks,
        const QList<CLink> &links, const QString &text);
    void undo() override;
    void redo() override;

private:
    struct Record {
        int index;
        QUuid uuid;
        QJsonObject fragment;
    };
    CEditorDocument *m_document;
    QList<Record> m_records; // in block order
    QList<CLink> m_links;
    QList<CLink> m_linksBefore;
};

// Moves blocks. Consecutive moves of the same blocks merge into one.
class CMoveCommand : public QUndoCommand {
public:
    struct Move {
        QUuid uuid;
        QVariant oldX;
        QVariant oldY;
        QPointF to;
    };
    enum { Id = 0x6d6f7665 };

    CMoveCommand(CEditorDocument *document, const QList<Move> &moves);
    void undo() override;
    void redo() override;
    int id() const override { return Id; }
    bool mergeWith(const QUndoCommand *other) override;

    // The positions are whole pixels, as a person would type them into the file.
    static QPointF rounded(const QPointF &position);

private:
    CEditorDocument *m_document;
    QList<Move> m_moves;
};

class CLinkCommand : public QUndoCommand {
public:
    CLinkCommand(CEditorDocument *document, const CLink &link);
    void undo() override;
    void redo() override;

private:
    CEditorDocument *m_document;
    CLink m_link;
};

// Renames a block through its user property, the show name.
class CRenameCommand : public QUndoCommand {
public:
    CRenameCommand(CEditorDocument *document, CBlock *block, const QString &name);
    void undo() override;
    void redo() override;

private:
    void write(const QVariant &value);

    CEditorDocument *m_document;
    QUuid m_uuid;
    QVariant m_old;
    QString m_new;
};

class CPortShowNameCommand : public QUndoCommand {
public:
    CPortShowNameCommand(CEditorDocument *document, CBlock *block, EPortLinkType side,
        const QString &port, const QString &showName);
    void undo() override;
    void redo() override;

private:
    void write(const QString &showName);

    CEditorDocument *m_document;
    QUuid m_uuid;
    EPortLinkType m_side;
    QString m_port;
    QString m_old;
    QString m_new;
};

// Sets the value an in-port holds, for one that no link drives: it keeps it from tick to
// tick, and the file keeps it.
class CInPortValueCommand : public QUndoCommand {
public:
    CInPortValueCommand(
        CEditorDocument *document, CBlock *block, const QString &port, const QString &value);
    void undo() override;
    void redo() override;

private:
    void write(const QString &value);

    CEditorDocument *m_document;
    QUuid m_uuid;
    QString m_port;
    QString m_old;
    QString m_new;
};

// Sets a Qt property of a block, declared or dynamic; undo writes back the old value
// with its old type, and the links that went with ports the new value removed.
class CPropertyCommand : public QUndoCommand {
public:
    CPropertyCommand(
        CEditorDocument *document, CBlock *block, const QByteArray &name, const QVariant &value);
    void undo() override;
    void redo() override;

private:
    void write(const QVariant &value);

    CEditorDocument *m_document;
    QUuid m_uuid;
    QByteArray m_name;
    QVariant m_old;
    QVariant m_new;
    // The links that the last write took with the ports it removed.
    QList<CLink> m_dropped;
};

// Makes one node run blocks, the default node for an empty name; undo gives each block
// back the node it had. A node name the diagram refuses makes the command obsolete at its
// first redo, with the reason in *error, which outlives the command.
class CNodeCommand : public QUndoCommand {
public:
    CNodeCommand(CEditorDocument *document, const QList<CBlock *> &blocks, const QString &node,
        QString *error = nullptr);
    void undo() override;
    void redo() override;

private:
    CEditorDocument *m_document;
    QList<QPair<QUuid, QString>> m_old; // in block order
    QString m_new;
    QString *m_error;
    bool m_done = false;
};

// The diagram's file as another program wrote it, read again into the same diagram;
// undo puts back the diagram as it was. A first redo that the file's contents refuse
// makes the command obsolete, with the reason in *error.
class CReloadCommand : public QUndoCommand {
public:
    CReloadCommand(CEditorDocument *document, const QByteArray &before, const QByteArray &after,
        const QString &text, QString *error = nullptr, QStringList *warnings = nullptr);
    void undo() override;
    void redo() override;

private:
    bool read(const QByteArray &data, QString *error, QStringList *warnings);

    CEditorDocument *m_document;
    QByteArray m_before;
    QByteArray m_after;
    QString *m_error;
    QStringList *m_warnings;
    bool m_read = false;
};

// The scope kept with the diagram: a probe added or removed, or another span.
class CScopeCommand : public QUndoCommand {
public:
    CScopeCommand(CEditorDocument *document, const CDiagramScope &scope, const QString &text);
    void undo() override;
    void redo() override;

private:
    void write(const CDiagramScope &scope);

    CEditorDocument *m_document;
    CDiagramScope m_before;
    CDiagramScope m_after;
};

// One tick of the diagram. The values it computes are saved with the file, so a run is
// undone like an edit: undo puts back the port values from before and the tick count,
// and consecutive ticks merge into one run. Only the ports a tick changed are recorded,
// so that a tick, its undo and the repaint cost what changed, not the diagram's size.
class CTickCommand : public QUndoCommand {
public:
    enum { Id = 0x7469636b };

    explicit CTickCommand(CEditorDocument *document);
    void undo() override;
    void redo() override;
    int id() const override { return Id; }
    bool mergeWith(const QUndoCommand *other) override;
    // How many port values the ticks changed.
    int changedPorts() const { return int(m_changes.size()); }

private:
    struct Change {
        QUuid uuid;
        bool out;
        int port;
        QString before;
        QString after;
    };
    // Where one block's values lie in a snapshot taken before the tick.
    using Extent = CPortHistory::Extent;
    static QPair<QUuid, int> keyOf(const Change &change);
    QList<CBlock *> record();
    void write(bool after);
    void updateText();

    CEditorDocument *m_document;
    bool m_ran = false;
    int m_ticks = 1;
    qint64 m_tickCountBefore;
    qint64 m_tickCountAfter = 0;
    // Taken before the first redo, dropped once the changes are known.
    QList<CBlock *> m_order;
    std::vector<Extent> m_extents;
    std::vector<QString> m_snapshot;
    std::vector<Change> m_changes;
    QHash<QPair<QUuid, int>, int> m_changeIndex; // (uuid, port; out-ports negative) to change
};

#endif // CEDITCOMMANDS_H
