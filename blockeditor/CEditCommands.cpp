// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CEditCommands.h"

#include "CEditorDocument.h"

#include <CBlockRegistry.h>
#include <CDiagramFile.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaProperty>
#include <QSet>

#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CEditCommands", text);
}

QString nameOf(CBlock *block)
{
    const QString name = block->getInstanceName();
    return name.isEmpty() ? block->getCustomShowName() : name;
}

QString describe(const QList<CBlock *> &blocks)
{
    return blocks.size() == 1 ? nameOf(blocks.first()) : tr("%1 blocks").arg(blocks.size());
}

// Links are kept in the order they were made, and the file lists them in that order, so
// undo has to put back the order too: everything after the first difference is redone.
void restoreLinks(CDiagram *diagram, const QList<CLink> &wanted)
{
    const QList<CLink> have = diagram->links();
    int common = 0;
    while (common < have.size() && common < wanted.size() && have.at(common) == wanted.at(common))
        ++common;
    for (int i = have.size() - 1; i >= common; --i)
        diagram->unlink(have.at(i));
    for (int i = common; i < wanted.size(); ++i)
        diagram->link(wanted.at(i));
}

} // namespace

CAddBlocksCommand::CAddBlocksCommand(CEditorDocument *document, QString *error)
    : m_document(document)
    , m_error(error)
{
}

void CAddBlocksCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    if (!m_placed) {
        m_placed = true;
        QString error;
        const QList<CBlock *> placed = place(&error);
        if (placed.isEmpty() && error.isEmpty())
            error = tr("there is nothing to place");
        if (m_error)
            *m_error = error;
        if (placed.isEmpty()) {
            setObsolete(true);
            return;
        }
        // Kept as records, so that redo after undo brings back the very same blocks.
        m_fragment = CDiagramFile::fragment(*diagram, placed);
        m_index = diagram->indexOf(placed.first());
        for (CBlock *block : placed)
            m_uuids.append(block->getUuid());
        return;
    }
    QString error;
    CDiagramFile::insertFragment(
        m_fragment, *diagram, m_document->registry(), false, m_index, &error);
}

void CAddBlocksCommand::undo()
{
    for (const QUuid &uuid : qAsConst(m_uuids))
        m_document->diagram()->removeBlock(uuid);
}

QList<CBlock *> CAddBlocksCommand::blocks() const
{
    QList<CBlock *> found;
    for (const QUuid &uuid : m_uuids) {
        if (CBlock *block = m_document->diagram()->block(uuid))
            found.append(block);
    }
    return found;
}

CPlaceCommand::CPlaceCommand(
    CEditorDocument *document, const QString &type, const QPointF &position, QString *error)
    : CAddBlocksCommand(document, error)
    , m_type(type)
    , m_position(CMoveCommand::rounded(position))
{
    setText(tr("Place %1").arg(type));
}

QList<CBlock *> CPlaceCommand::place(QString *error)
{
    CBlock *block
        = m_document->diagram()->placeBlock(m_document->registry(), m_type, m_position, error);
    if (!block)
        return {};
    setText(tr("Place %1").arg(nameOf(block)));
    return { block };
}

CPasteCommand::CPasteCommand(CEditorDocument *document, const QJsonObject &fragment,
    const QPointF &offset, const QString &text, QString *error)
    : CAddBlocksCommand(document, error)
    , m_source(fragment)
    , m_offset(offset)
{
    setText(text);
}

QList<CBlock *> CPasteCommand::place(QString *error)
{
    QJsonObject fragment = m_source;
    QJsonArray blocks = fragment.value(QLatin1String("blocks")).toArray();
    for (int i = 0; i < blocks.size(); ++i) {
        QJsonObject record = blocks.at(i).toObject();
        const QPointF at
            = CMoveCommand::rounded(QPointF(record.value(QLatin1String("x")).toDouble(),
                                        record.value(QLatin1String("y")).toDouble())
                + m_offset);
        record.insert(QLatin1String("x"), at.x());
        record.insert(QLatin1String("y"), at.y());
        blocks.replace(i, record);
    }
    fragment.insert(QLatin1String("blocks"), blocks);
    const QList<CBlock *> placed = CDiagramFile::insertFragment(
        fragment, *m_document->diagram(), m_document->registry(), true, -1, error);
    if (!placed.isEmpty())
        setText(tr("%1 %2").arg(text(), describe(placed)));
    return placed;
}

CRemoveCommand::CRemoveCommand(CEditorDocument *document, const QList<CBlock *> &blocks,
    const QList<CLink> &links, const QString &text)
    : m_document(document)
    , m_links(links)
{
    CDiagram *diagram = document->diagram();
    // In the diagram's order, walked once, so that undo puts each block back where it was.
    const QSet<CBlock *> doomed(blocks.cbegin(), blocks.cend());
    const QList<CBlock *> order = diagram->blocks();
    for (int index = 0; index < order.size(); ++index) {
        if (doomed.contains(order.at(index)))
            m_records.append({ index, order.at(index)->getUuid(), {} });
    }
    for (Record &record : m_records)
        record.fragment = CDiagramFile::fragment(*diagram, { diagram->block(record.uuid) });
    if (blocks.isEmpty())
        setText(links.size() == 1 ? tr("%1 link").arg(text)
                                  : tr("%1 %2 links").arg(text).arg(links.size()));
    else
        setText(tr("%1 %2").arg(text, describe(blocks)));
}

void CRemoveCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    m_linksBefore = diagram->links();
    for (const CLink &link : qAsConst(m_links))
        diagram->unlink(link);
    for (const Record &record : qAsConst(m_records))
        diagram->removeBlock(record.uuid);
}

void CRemoveCommand::undo()
{
    CDiagram *diagram = m_document->diagram();
    // In rising order, each block finds every block before it in place again.
    for (const Record &record : qAsConst(m_records)) {
        QString error;
        CDiagramFile::insertFragment(
            record.fragment, *diagram, m_document->registry(), false, record.index, &error);
    }
    restoreLinks(diagram, m_linksBefore);
}

CMoveCommand::CMoveCommand(CEditorDocument *document, const QList<Move> &moves)
    : m_document(document)
    , m_moves(moves)
{
    for (Move &move : m_moves)
        move.to = rounded(move.to);
    CBlock *first = moves.isEmpty() ? nullptr : document->diagram()->block(moves.first().uuid);
    setText(moves.size() == 1 && first ? tr("Move %1").arg(nameOf(first))
                                       : tr("Move %1 blocks").arg(moves.size()));
}

QPointF CMoveCommand::rounded(const QPointF &position)
{
    return QPointF(std::round(position.x()), std::round(position.y()));
}

void CMoveCommand::redo()
{
    for (const Move &move : qAsConst(m_moves)) {
        if (CBlock *block = m_document->diagram()->block(move.uuid)) {
            block->setProperty("__position_x", move.to.x());
            block->setProperty("__position_y", move.to.y());
            m_document->announceBlockChanged(block);
        }
    }
}

void CMoveCommand::undo()
{
    for (const Move &move : qAsConst(m_moves)) {
        if (CBlock *block = m_document->diagram()->block(move.uuid)) {
            block->setProperty("__position_x", move.oldX);
            block->setProperty("__position_y", move.oldY);
            m_document->announceBlockChanged(block);
        }
    }
}

bool CMoveCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = static_cast<const CMoveCommand *>(other);
    if (next->m_moves.size() != m_moves.size())
        return false;
    for (int i = 0; i < m_moves.size(); ++i) {
        if (m_moves.at(i).uuid != next->m_moves.at(i).uuid)
            return false;
    }
    bool home = true;
    for (int i = 0; i < m_moves.size(); ++i) {
        Move &move = m_moves[i];
        move.to = next->m_moves.at(i).to;
        home = home && move.to == QPointF(move.oldX.toDouble(), move.oldY.toDouble());
    }
    // Moved back to where they started: nothing is left to undo.
    setObsolete(home);
    return true;
}

CLinkCommand::CLinkCommand(CEditorDocument *document, const CLink &link)
    : m_document(document)
    , m_link(link)
{
    CBlock *from = document->diagram()->block(link.from);
    CBlock *to = document->diagram()->block(link.to);
    setText(
        tr("Link %1.%2 to %3.%4")
            .arg(from ? nameOf(from) : QString(), link.out, to ? nameOf(to) : QString(), link.in));
}

void CLinkCommand::redo()
{
    m_document->diagram()->link(m_link);
}

void CLinkCommand::undo()
{
    m_document->diagram()->unlink(m_link);
}

CRenameCommand::CRenameCommand(CEditorDocument *document, CBlock *block, const QString &name)
    : m_document(document)
    , m_uuid(block->getUuid())
    , m_old(block->metaObject()->userProperty().read(block))
    , m_new(name)
{
    setText(tr("Rename %1").arg(nameOf(block)));
}

void CRenameCommand::write(const QVariant &value)
{
    if (CBlock *block = m_document->diagram()->block(m_uuid)) {
        block->metaObject()->userProperty().write(block, value);
        m_document->announceBlockChanged(block);
    }
}

void CRenameCommand::redo()
{
    write(m_new);
}

void CRenameCommand::undo()
{
    write(m_old);
}

CPortShowNameCommand::CPortShowNameCommand(CEditorDocument *document, CBlock *block,
    EPortLinkType side, const QString &port, const QString &showName)
    : m_document(document)
    , m_uuid(block->getUuid())
    , m_side(side)
    , m_port(port)
    , m_old(side == PortLinkIn ? block->getInPortShowName(port) : block->getOutPortShowName(port))
    , m_new(showName)
{
    setText(tr("Rename port %1.%2").arg(nameOf(block), port));
}

void CPortShowNameCommand::write(const QString &showName)
{
    if (CBlock *block = m_document->diagram()->block(m_uuid)) {
        if (m_side == PortLinkIn)
            block->setInPortShowName(m_port, showName);
        else
            block->setOutPortShowName(m_port, showName);
        m_document->announceBlockChanged(block);
    }
}

void CPortShowNameCommand::redo()
{
    write(m_new);
}

void CPortShowNameCommand::undo()
{
    write(m_old);
}

CPropertyCommand::CPropertyCommand(
    CEditorDocument *document, CBlock *block, const QByteArray &name, const QVariant &value)
    : m_document(document)
    , m_uuid(block->getUuid())
    , m_name(name)
    , m_old(block->property(name.constData()))
    , m_new(value)
{
    setText(
        tr("Set %1 of %2").arg(block->propertyShowName(QString::fromLatin1(name)), nameOf(block)));
}

void CPropertyCommand::write(const QVariant &value)
{
    if (CBlock *block = m_document->diagram()->block(m_uuid)) {
        block->setProperty(m_name.constData(), value);
        m_document->announceBlockChanged(block);
    }
}

void CPropertyCommand::redo()
{
    write(m_new);
}

void CPropertyCommand::undo()
{
    write(m_old);
}

CTickCommand::CTickCommand(CEditorDocument *document)
    : m_document(document)
    , m_before(snapshot())
{
    updateText();
}

CTickCommand::Snapshot CTickCommand::snapshot() const
{
    Snapshot values;
    for (CBlock *block : m_document->diagram()->blocks()) {
        Values &v = values[block->getUuid()];
        for (int i = 0; i < block->getInPortSize(); ++i)
            v.in.append(block->getInPortValue(i));
        for (int i = 0; i < block->getOutPortSize(); ++i)
            v.out.append(block->getOutPortValue(i));
    }
    return values;
}

void CTickCommand::restore(const Snapshot &values)
{
    for (CBlock *block : m_document->diagram()->blocks()) {
        const auto found = values.constFind(block->getUuid());
        if (found == values.constEnd())
            continue;
        for (int i = 0; i < found->in.size() && i < block->getInPortSize(); ++i)
            block->setInPortValue(i, found->in.at(i));
        for (int i = 0; i < found->out.size() && i < block->getOutPortSize(); ++i)
            block->setOutPortValue(i, found->out.at(i));
    }
    m_document->announceValuesChanged();
}

void CTickCommand::redo()
{
    if (m_ran) {
        m_document->diagram()->setTickCount(m_document->diagram()->tickCount() + m_ticks);
        restore(m_after);
        return;
    }
    m_ran = true;
    m_document->diagram()->tick();
    m_after = snapshot();
}

void CTickCommand::undo()
{
    m_document->diagram()->setTickCount(m_document->diagram()->tickCount() - m_ticks);
    restore(m_before);
}

bool CTickCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = static_cast<const CTickCommand *>(other);
    m_after = next->m_after;
    m_ticks += next->m_ticks;
    updateText();
    return true;
}

void CTickCommand::updateText()
{
    setText(m_ticks == 1 ? tr("Run one tick") : tr("Run %1 ticks").arg(m_ticks));
}
