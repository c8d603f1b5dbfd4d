// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CTypeCommands.h"

#include "CEditorDocument.h"

#include <CCompositeBlock.h>
#include <CDiagramFile.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QSet>

namespace {

// Carries out two undoable edits: changing a composite type's definition and placing an interface
// block. For the first, redo() records the types and the instances that follow before it changes
// anything, and undo() rebuilds from that record: types first, then blocks, then links. The second
// builds a JSON record under a free port name and inserts it as a fragment.
QString tr(const char *text)
{
    return QCoreApplication::translate("CTypeCommands", text);
}

} // namespace

CTypeEditCommand::CTypeEditCommand(CEditorDocument *document, const QString &type,
    const QJsonObject &definition, const QString &text, bool move, QString *error,
    QStringList *reports)
    : m_document(document)
    , m_type(type)
    , m_definition(definition)
    , m_edit(text)
    , m_move(move)
    , m_error(error)
    , m_reports(reports)
{
    setText(tr("%1 in %2").arg(text, type));
}

bool CTypeEditCommand::mergeWith(const QUndoCommand *other)
{
    // QUndoStack offers only commands with the same id(), which makes this cast hold.
    const auto *next = static_cast<const CTypeEditCommand *>(other);
    if (next->m_type != m_type || next->m_edit != m_edit || next->isObsolete())
        return false;
    // Only the definition moves on; the recorded state stays that of the first command, so one
    // undo goes back past both moves.
    m_definition = next->m_definition;
    // Moved back to where they started: nothing is left to undo.
    setObsolete(m_typesBefore.value(m_type).toObject() == m_definition);
    return true;
}

void CTypeEditCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    // Kept on every redo: undo puts them back, so each redo starts from the same diagram.
    m_typesBefore = CCompositeTypes::of(*diagram).toJson();
    m_before.clear();
    const CBlockRegistry &registry = m_document->registry();
    // Has to run before redefine(), which changes these very blocks. The index is kept so that
    // undo can restore the block order.
    for (CCompositeBlock *block : CCompositeBlock::followers(*diagram, registry, m_type)) {
        m_before.append({ diagram->indexOf(block), block->getUuid(),
            CDiagramFile::fragment(*diagram, { block }), diagram->linksOf(block->getUuid()) });
    }
    QString error;
    QStringList reports;
    const bool made
        = CCompositeBlock::redefine(*diagram, registry, m_type, m_definition, &error, &reports);
    // Only the first redo reports back. QUndoStack::push() runs it, and discards the command if it
    // comes out obsolete.
    if (!m_done) {
        m_done = true;
        if (m_error)
            *m_error = error;
        if (m_reports)
            *m_reports = reports;
        if (!made)
            setObsolete(true);
    }
}

void CTypeEditCommand::undo()
{
    CDiagram *diagram = m_document->diagram();
    CCompositeTypes types;
    QString error;
    types.add(m_typesBefore, m_document->registry(), &error);
    CCompositeTypes::setTypes(*diagram, types);
    // All go before any returns, so the stored indexes fit. With A, X, B, Y and instances X at 1
    // and Y at 3, removal leaves A, B; inserting X at 1 and then Y at 3 gives the old order.
    for (const Instance &instance : qAsConst(m_before))
        diagram->removeBlock(instance.uuid);
    // In rising order, each block finds every block before it in place again.
    for (const Instance &instance : qAsConst(m_before)) {
        CDiagramFile::insertFragment(
            instance.fragment, *diagram, m_document->registry(), false, instance.index, &error);
    }
    for (const Instance &instance : qAsConst(m_before)) {
        for (const CLink &link : instance.links) {
            // A link between two instances was recorded with both, so its second turn finds it
            // present. Links wait for this separate loop because both ends must exist.
            if (!diagram->links().contains(link))
                diagram->link(link);
        }
    }
}

CPlaceInterfaceCommand::CPlaceInterfaceCommand(
    CEditorDocument *document, bool outlet, const QPointF &position, QString *error)
    : CAddBlocksCommand(document, error)
    , m_outlet(outlet)
    , m_position(CMoveCommand::rounded(position))
{
    setText(outlet ? tr("Place Outlet") : tr("Place Inlet"));
}

QList<CBlock *> CPlaceInterfaceCommand::place(QString *error)
{
    CDiagram *diagram = m_document->diagram();
    QSet<QString> taken;
    for (CBlock *block : diagram->blocks()) {
        auto *port = qobject_cast<CInterfaceBlock *>(block);
        // Inlets and outlets are numbered apart, so only ports of the same direction count as
        // taken.
        if (port && port->isOutlet() == m_outlet)
            taken.insert(port->port());
    }
    const QString stem = m_outlet ? QStringLiteral("out") : QStringLiteral("in");
    QString name;
    // The empty name lets the first round run; with in1 and in3 taken, the loop stops at in2.
    for (int n = 1; name.isEmpty() || taken.contains(name); ++n)
        name = stem + QString::number(n);
    QJsonObject properties;
    properties.insert(QLatin1String("port"), name);
    properties.insert(QLatin1String("dataType"), QLatin1String("float"));
    QJsonObject record;
    record.insert(QLatin1String("type"),
        m_outlet ? CInterfaceBlock::outletType() : CInterfaceBlock::inletType());
    record.insert(QLatin1String("uuid"), QUuid::createUuid().toString());
    record.insert(QLatin1String("instanceName"),
        diagram->uniqueInstanceName(m_outlet ? QStringLiteral("outlet") : QStringLiteral("inlet")));
    record.insert(QLatin1String("x"), m_position.x());
    record.insert(QLatin1String("y"), m_position.y());
    record.insert(QLatin1String("properties"), properties);
    QJsonObject fragment;
    fragment.insert(QLatin1String("blocks"), QJsonArray { record });
    const QList<CBlock *> placed = CDiagramFile::insertFragment(
        fragment, *diagram, m_document->registry(), false, -1, error);
    // Only now is the port's name known, so it replaces the general text set by the constructor.
    if (!placed.isEmpty())
        setText(tr("Place %1 %2").arg(record.value(QLatin1String("type")).toString(), name));
    return placed;
}
