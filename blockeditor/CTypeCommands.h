// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CTYPECOMMANDS_H
#define CTYPECOMMANDS_H

#include "CEditCommands.h"

#include <CDiagram.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUndoCommand>
#include <QUuid>

class CEditorDocument;

// The edits of a composite type's inside. An edit shown inside is made to the type: its
// definition changes, and every instance of the diagram follows at once, as one step.
// Undo gives back the types and every instance that followed as they were, record for
// record, so that the file is the same to the byte.
class CTypeEditCommand : public QUndoCommand {
public:
    // An edit, text, that makes definition the one of type in the document's diagram. A
    // first redo that the kit refuses makes the command obsolete, with the reason in
    // *error; what following dropped is named in *reports. Both outlive the command.
    // A move merges with the next move of the same blocks, as nudges do at the top.
    CTypeEditCommand(CEditorDocument *document, const QString &type, const QJsonObject &definition,
        const QString &text, bool move = false, QString *error = nullptr,
        QStringList *reports = nullptr);
    enum { Id = 0x74797065 };

    void undo() override;
    void redo() override;
    int id() const override { return m_move ? Id : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    struct Instance {
        int index;
        QUuid uuid;
        QJsonObject fragment;
        QList<CLink> links;
    };
    CEditorDocument *m_document;
    QString m_type;
    QJsonObject m_definition;
    QString m_edit;
    bool m_move;
    QString *m_error;
    QStringList *m_reports;
    bool m_done = false;
    QJsonObject m_typesBefore;
    QList<Instance> m_before; // in block order
};

// An Inlet or an Outlet placed inside a composite, a port added to its type: it names a
// float port that no other interface block of the inside names.
class CPlaceInterfaceCommand : public CAddBlocksCommand {
public:
    CPlaceInterfaceCommand(
        CEditorDocument *document, bool outlet, const QPointF &position, QString *error = nullptr);

protected:
    QList<CBlock *> place(QString *error) override;

private:
    bool m_outlet;
    QPointF m_position;
};

#endif // CTYPECOMMANDS_H
