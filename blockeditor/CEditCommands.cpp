// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CEditCommands.h"

#include "CEditorDocument.h"
#include "CShowNames.h"

#include <CBlockRegistry.h>
#include <CDiagramFile.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaProperty>
#include <QSet>

#include <cmath>

namespace {

// The commands derive from QUndoCommand, which is no QObject and brings no tr() of its own; this
// one looks up each text in the single context "CEditCommands".
QString tr(const char *text)
{
    return QCoreApplication::translate("CEditCommands", text);
}

QString nameOf(CBlock *block)
{
    return CShowNames::of(block);
}

// One block is called by its name, any other number by its count: three blocks give "3 blocks". An
// empty list gives "0 blocks", so first() is never called on it.
QString describe(const QList<CBlock *> &blocks)
{
    return blocks.size() == 1 ? nameOf(blocks.first()) : tr("%1 blocks").arg(blocks.size());
}

// Links are kept in the order they were made, and the file lists them in that order, so
// undo has to put back the order too: everything after the first difference is redone.
void restoreLinks(CDiagram *diagram, const QList<CLink> &wanted)
{
    // With links A, B, D, C in place and A, B, C, D wanted, common stops at 2: C and D are
    // unlinked, then C and D are linked again in that order. A and B are never touched. Equal
    // lists change nothing.
    const QList<CLink> have = diagram->links();
    int common = 0;
    while (common < have.size() && common < wanted.size() && have.at(common) == wanted.at(common))
        ++common;
    // The loop runs over the copy taken above, so unlinking does not shift the indexes it uses.
    // The surplus goes before anything is linked, or a link that is only in the wrong place would
    // still be there when it is asked for again.
    for (int i = have.size() - 1; i >= common; --i)
        diagram->unlink(have.at(i));
    for (int i = common; i < wanted.size(); ++i)
        diagram->link(wanted.at(i));
}

// The position is held in two properties of the block. One that was never set reads as an invalid
// QVariant and counts as 0.
QPointF positionOf(const CBlock *block)
{
    return QPointF(
        block->property("__position_x").toDouble(), block->property("__position_y").toDouble());
}

} // namespace

// Nothing is placed yet: the first redo(), which QUndoStack::push() calls, does that and writes to
// error. The string behind error has to live until then; a null pointer is allowed and drops the
// message.
CAddBlocksCommand::CAddBlocksCommand(CEditorDocument *document, QString *error)
    : m_document(document)
    , m_error(error)
{
}

// The first run lets the subclass make the blocks through place(); each later run puts back the
// recorded fragment and never calls place() again. A subclass may therefore do work in place()
// that must happen once, such as completing the command's text.
void CAddBlocksCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    if (!m_placed) {
        m_placed = true;
        QString error;
        const QList<CBlock *> placed = place(&error);
        if (placed.isEmpty() && error.isEmpty())
            error = tr("there is nothing to place");
        // Written on success as well, so a message the caller's string held before does not
        // survive a placing that went well.
        if (m_error)
            *m_error = error;
        if (placed.isEmpty()) {
            // QUndoStack drops a command that is obsolete after its redo(), so a failed placing
            // leaves no entry in the history.
            setObsolete(true);
            return;
        }
        // Kept as records, so that redo after undo brings back the very same blocks.
        m_fragment = CDiagramFile::fragment(*diagram, placed);
        // The place of the first block alone is kept, for the whole fragment goes back in at that
        // index.
        m_index = diagram->indexOf(placed.first());
        for (CBlock *block : placed)
            m_uuids.append(block->getUuid());
        return;
    }
    QString error;
    // undo() finds the blocks by the uuids noted in the first run, so this call has to bring them
    // back under those same uuids; CPasteCommand::place() passes true here instead of false.
    CDiagramFile::insertFragment(
        m_fragment, *diagram, m_document->registry(), false, m_index, &error);
}

// Removal goes by uuid and not by pointer, since each redo() after an undo makes new block
// objects.
void CAddBlocksCommand::undo()
{
    for (const QUuid &uuid : qAsConst(m_uuids))
        m_document->diagram()->removeBlock(uuid);
}

// The blocks are looked up afresh in the order they were placed, and those no longer in the
// diagram are left out. After undo() the list is therefore empty, not a list of dangling pointers.
QList<CBlock *> CAddBlocksCommand::blocks() const
{
    QList<CBlock *> found;
    for (const QUuid &uuid : m_uuids) {
        if (CBlock *block = m_document->diagram()->block(uuid))
            found.append(block);
    }
    return found;
}

// The text names the type for now, as there is no block to name before the first redo(); place()
// replaces it with the name the block was given. The position is rounded once here, so it is
// already whole when it is used.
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

// The text given is only the verb; place() adds what was pasted to it, so "Paste" becomes "Paste 3
// blocks".
CPasteCommand::CPasteCommand(CEditorDocument *document, const QJsonObject &fragment,
    const QPointF &offset, const QString &text, QString *error)
    : CAddBlocksCommand(document, error)
    , m_source(fragment)
    , m_offset(offset)
{
    setText(text);
}

// Moves every record by the offset before the diagram sees it, so the blocks arrive at their final
// positions and need no move afterwards. m_source itself stays unchanged, as the work is done on a
// copy.
QList<CBlock *> CPasteCommand::place(QString *error)
{
    QJsonObject fragment = m_source;
    QJsonArray blocks = fragment.value(QLatin1String("blocks")).toArray();
    for (int i = 0; i < blocks.size(); ++i) {
        QJsonObject record = blocks.at(i).toObject();
        // The sum is rounded, not its parts: x 10.4 with an offset of 20.3 gives 30.7 and so 31,
        // where rounding each first would give 30. A record without a position counts as lying at
        // 0, 0.
        const QPointF at
            = CMoveCommand::rounded(QPointF(record.value(QLatin1String("x")).toDouble(),
                                        record.value(QLatin1String("y")).toDouble())
                + m_offset);
        record.insert(QLatin1String("x"), at.x());
        record.insert(QLatin1String("y"), at.y());
        // toObject() and toArray() hand out copies, so the changed record has to go back into the
        // array, and the array into the fragment below, or the shift would be lost.
        blocks.replace(i, record);
    }
    fragment.insert(QLatin1String("blocks"), blocks);
    const QList<CBlock *> placed = CDiagramFile::insertFragment(
        fragment, *m_document->diagram(), m_document->registry(), true, -1, error);
    // Appending to text() is right just once, which holds because CAddBlocksCommand::redo() calls
    // place() in its first run only.
    if (!placed.isEmpty())
        setText(tr("%1 %2").arg(text(), describe(placed)));
    return placed;
}

CPlaceCompositeCommand::CPlaceCompositeCommand(
    CEditorDocument *document, const QString &type, const QPointF &position, QString *error)
    : CAddBlocksCommand(document, error)
    , m_type(type)
    , m_position(CMoveCommand::rounded(position))
{
    setText(tr("Place %1").arg(type));
}

QList<CBlock *> CPlaceCompositeCommand::place(QString *error)
{
    CDiagram *diagram = m_document->diagram();
    const CBlockRegistry &registry = m_document->registry();
    // The diagram's own type comes first, as the file reader takes it.
    const CCompositeTypes local = CCompositeTypes::of(*diagram);
    // A name known both to the diagram and to the registry means the diagram's type. One known to
    // neither falls to the registry's types, whose newBlock() then gives no block and the command
    // ends there.
    const CCompositeTypes &types = local.contains(m_type) ? local : registry.compositeTypes();
    CBlock *block = types.newBlock(m_type, registry, error);
    if (!block)
        return {};
    // Name and position are set while the block is still outside the diagram, so it joins with
    // both in place.
    block->setInstanceName(diagram->nextInstanceName(CDiagram::instanceStem(m_type)));
    block->setProperty("__position_x", m_position.x());
    block->setProperty("__position_y", m_position.y());
    if (!diagram->addBlock(block, m_type, -1, error))
        return {};
    setText(tr("Place %1").arg(nameOf(block)));
    return { block };
}

// The selection is kept as uuids, because undoing and redoing other commands replaces block
// objects while their uuids stay. They are turned into blocks again in the first redo().
CRestructureCommand::CRestructureCommand(
    CEditorDocument *document, const QList<CBlock *> &blocks, QString *error)
    : m_document(document)
    , m_error(error)
{
    for (CBlock *block : blocks)
        m_selection.append(block->getUuid());
}

// Gives each block a record of its own with its index in the whole diagram. The walk follows the
// diagram and not the selection, so blocks selected as number 5 and then number 2 are recorded as
// 2, 5. put() relies on this rising order when it inserts them.
QList<CRestructureCommand::Record> CRestructureCommand::recordsOf(
    const CDiagram &diagram, const QList<CBlock *> &blocks)
{
    const QSet<CBlock *> wanted(blocks.cbegin(), blocks.cend());
    const QList<CBlock *> order = diagram.blocks();
    QList<Record> records;
    for (int index = 0; index < order.size(); ++index) {
        CBlock *block = order.at(index);
        if (wanted.contains(block))
            records.append({ index, block->getUuid(), CDiagramFile::fragment(diagram, { block }) });
    }
    return records;
}

// Leaves out records whose block is not in the diagram at the moment, so the result may be shorter
// than the list of records.
QList<CBlock *> CRestructureCommand::find(const CDiagram &diagram, const QList<Record> &records)
{
    QList<CBlock *> found;
    for (const Record &record : records) {
        if (CBlock *block = diagram.block(record.uuid))
            found.append(block);
    }
    return found;
}

// The blocks the change made, for use after redo(); restored() is its counterpart after undo().
// Where a uuid is on both sides, as with CMakeLocalCommand, which keeps it, the block is found in
// either state.
QList<CBlock *> CRestructureCommand::placed() const
{
    return find(*m_document->diagram(), m_after);
}

QList<CBlock *> CRestructureCommand::restored() const
{
    return find(*m_document->diagram(), m_before);
}

// The exchange behind both undo() and a repeated redo(), told apart by the order of the arguments
// alone. The links come last, because a link needs the blocks at both its ends to be there.
void CRestructureCommand::put(const QList<Record> &gone, const QList<Record> &back,
    const CCompositeTypes &types, const QList<CLink> &links)
{
    CDiagram *diagram = m_document->diagram();
    for (const Record &record : gone)
        diagram->removeBlock(record.uuid);
    // Before the blocks come back: an instance is made of the diagram's types.
    CCompositeTypes::setTypes(*diagram, types);
    // In rising order, each block finds every block before it in place again.
    for (const Record &record : back) {
        QString error;
        CDiagramFile::insertFragment(
            record.fragment, *diagram, m_document->registry(), false, record.index, &error);
    }
    restoreLinks(diagram, links);
}

// The first run performs the change through restructure() and records the diagram on both sides of
// it: blocks, types and links. Later runs only swap these records, so the result is the same each
// time and nothing is worked out anew.
void CRestructureCommand::redo()
{
    if (m_done) {
        put(m_before, m_after, m_typesAfter, m_linksAfter);
        return;
    }
    m_done = true;
    CDiagram *diagram = m_document->diagram();
    QList<CBlock *> blocks;
    for (const QUuid &uuid : qAsConst(m_selection)) {
        if (CBlock *block = diagram->block(uuid))
            blocks.append(block);
    }
    // Blocks, types and links are captured before restructure(), which changes all three. They
    // stay in local variables until it has succeeded.
    QList<Record> before = recordsOf(*diagram, blocks);
    CCompositeTypes typesBefore = CCompositeTypes::of(*diagram);
    QList<CLink> linksBefore = diagram->links();
    QString error;
    // restructure() is never called with an empty list, which lets its overrides use
    // blocks.first() without a check. The list is empty if the selected blocks have gone since the
    // command was made.
    const QList<CBlock *> made = blocks.isEmpty() ? QList<CBlock *>() : restructure(blocks, &error);
    if (made.isEmpty() && error.isEmpty())
        error = tr("there are no blocks to change");
    // Text left in error by a change that did succeed is not passed on; the caller reads an empty
    // string as success.
    if (m_error)
        *m_error = made.isEmpty() ? error : QString();
    // It belongs to the one who pushed the command, for its first redo alone.
    m_error = nullptr;
    // An obsolete command is dropped and never undone, so a restructure() that returns no blocks
    // must leave the diagram as it found it.
    if (made.isEmpty()) {
        setObsolete(true);
        return;
    }
    m_before = std::move(before);
    m_typesBefore = std::move(typesBefore);
    m_linksBefore = std::move(linksBefore);
    // Taken after restructure() has finished, so whatever it still did to the new blocks, such as
    // the shift in CUngroupCommand, is part of what a later redo() brings back.
    m_after = recordsOf(*diagram, made);
    m_typesAfter = CCompositeTypes::of(*diagram);
    m_linksAfter = diagram->links();
}

void CRestructureCommand::undo()
{
    put(m_after, m_before, m_typesBefore, m_linksBefore);
}

CGroupCommand::CGroupCommand(
    CEditorDocument *document, const QList<CBlock *> &blocks, const QString &type, QString *error)
    : CRestructureCommand(document, blocks, error)
    , m_type(type)
{
    setText(tr("Group %1 into %2").arg(describe(blocks), type));
}

// Counts up from 1 to the first name that is free among the registry's block types, its composite
// types, the diagram's own types and the two interface types. With the stem "Group", and Group1
// and Group2 taken, the result is Group3. The number is added even if the bare stem is free.
QString CGroupCommand::freeTypeName(const CEditorDocument *document, const QString &stem)
{
    const CBlockRegistry &registry = document->registry();
    const CCompositeTypes types = CCompositeTypes::of(*document->diagram());
    for (int number = 1;; ++number) {
        const QString name = stem + QString::number(number);
        if (!registry.contains(name) && !registry.compositeTypes().contains(name)
            && !types.contains(name) && name != CInterfaceBlock::inletType()
            && name != CInterfaceBlock::outletType())
            return name;
    }
}

QList<CBlock *> CGroupCommand::restructure(const QList<CBlock *> &blocks, QString *error)
{
    const CBlockRegistry &registry = m_document->registry();
    // The kit lets a diagram's type hide a folder's; a person naming a new one would not
    // see which of the two the palette places.
    if (registry.compositeTypes().contains(m_type)) {
        *error = tr("the type name \"%1\" is taken by %2")
                     .arg(m_type, registry.compositeTypes().fileName(m_type));
        return {};
    }
    // The blocks chosen give way to one instance, so the record of the state after the change
    // holds a single block while the one before holds them all.
    CCompositeBlock *instance
        = CCompositeBlock::group(*m_document->diagram(), registry, blocks, m_type, error);
    if (!instance)
        return {};
    return { instance };
}

CUngroupCommand::CUngroupCommand(
    CEditorDocument *document, CCompositeBlock *instance, QString *error, QStringList *warnings)
    : CRestructureCommand(document, { instance }, error)
    , m_warnings(warnings)
{
    setText(tr("Ungroup %1").arg(nameOf(instance)));
}

QList<CBlock *> CUngroupCommand::restructure(const QList<CBlock *> &blocks, QString *error)
{
    // The pointer is taken over and cleared before any return, since it belongs to the caller for
    // this one run; a repeated redo() goes through put() and gives no warnings.
    QStringList *warnings = m_warnings;
    m_warnings = nullptr;
    auto *instance = qobject_cast<CCompositeBlock *>(blocks.first());
    if (!instance) {
        *error = tr("%1 is not an instance of a composite type").arg(nameOf(blocks.first()));
        return {};
    }
    // The kit would take away an instance whose type is links from port to port alone,
    // placing no block that an undo could find.
    QList<CBlock *> contents;
    // Interface blocks stand for the instance's ports and do not count as contents. A type made of
    // nothing else is refused before the diagram is touched.
    for (CBlock *block : instance->inner()->blocks()) {
        if (!qobject_cast<CInterfaceBlock *>(block))
            contents.append(block);
    }
    if (contents.isEmpty()) {
        *error = tr("%1 holds no blocks to put back").arg(nameOf(instance));
        return {};
    }
    // Read before ungroup(), which takes the instance out of the diagram.
    const QPointF at = positionOf(instance);
    CDiagram *diagram = m_document->diagram();
    QString why;
    // The text in why has two meanings: with no block placed it is the reason for the refusal,
    // with blocks placed it lists, one to a line, what was lost on the way.
    const QList<CBlock *> placed
        = CCompositeBlock::ungroup(*diagram, m_document->registry(), instance, &why);
    if (placed.isEmpty()) {
        *error = why;
        return {};
    }
    // Outer links that could not be made again; the blocks are placed all the same.
    if (!why.isEmpty() && warnings)
        warnings->append(why.split(QLatin1Char('\n')));
    // Grouping put the instance at the middle of its blocks; they come back around
    // wherever it was moved since.
    QPointF middle;
    for (CBlock *block : placed)
        middle += positionOf(block);
    // Blocks at (0, 0) and (100, 0) have their middle at (50, 0). With the instance at (250, 40)
    // the offset is (200, 40), and the blocks end at (200, 40) and (300, 40). The division is by a
    // count above zero, as an empty list has returned already.
    const QPointF offset = at - middle / placed.size();
    if (!offset.isNull()) {
        for (CBlock *block : placed) {
            const QPointF to = CMoveCommand::rounded(positionOf(block) + offset);
            block->setProperty("__position_x", to.x());
            block->setProperty("__position_y", to.y());
            m_document->announceBlockChanged(block);
        }
    }
    return placed;
}

CMakeLocalCommand::CMakeLocalCommand(
    CEditorDocument *document, CCompositeBlock *instance, QString *error)
    : CRestructureCommand(document, { instance }, error)
{
    setText(tr("Make %1 local").arg(nameOf(instance)));
}

// Copies the instance's type into the diagram under a free name and replaces the instance by one
// of the copy, at the same index and with the same uuid. Other instances of the old type are not
// touched.
QList<CBlock *> CMakeLocalCommand::restructure(const QList<CBlock *> &blocks, QString *error)
{
    auto *instance = qobject_cast<CCompositeBlock *>(blocks.first());
    if (!instance) {
        *error = tr("%1 is not an instance of a composite type").arg(nameOf(blocks.first()));
        return {};
    }
    CDiagram *diagram = m_document->diagram();
    const CBlockRegistry &registry = m_document->registry();
    // Kept for two uses: looking up the definition, and putting the types back should the new
    // instance be refused.
    const CCompositeTypes before = CCompositeTypes::of(*diagram);
    const QString original = instance->typeName();
    // The diagram's definition goes before the registry's, as it does in
    // CPlaceCompositeCommand::place().
    QJsonObject definition = before.contains(original)
        ? before.definition(original)
        : registry.compositeTypes().definition(original);
    if (definition.isEmpty()) {
        *error = tr("the type %1 is not known").arg(original);
        return {};
    }
    // What a folder's file says of its type is not the copy's.
    definition.remove(QLatin1String("composite"));
    // freeTypeName() adds a number to the stem, so the first local copy of "Filter" is called
    // "Filter_local1".
    const QString type
        = CGroupCommand::freeTypeName(m_document, original + QLatin1String("_local"));
    CCompositeTypes types = before;
    QJsonObject added;
    added.insert(type, definition);
    // The type is added to a copy of the diagram's types, so a refusal here leaves the diagram
    // untouched.
    if (!types.add(added, registry, error))
        return {};

    // The same record under the new type: uuid, name, values and parameters stay.
    const QJsonObject kept = CDiagramFile::fragment(*diagram, { instance });
    QJsonObject fragment = kept;
    QJsonArray records = fragment.value(QLatin1String("blocks")).toArray();
    QJsonObject record = records.at(0).toObject();
    record.insert(QLatin1String("type"), type);
    records.replace(0, record);
    fragment.insert(QLatin1String("blocks"), records);
    // Index, uuid and links are read while the instance is still in the diagram; it must not be
    // used once removeBlock() has run.
    const int index = diagram->indexOf(instance);
    const QUuid uuid = instance->getUuid();
    const QList<CLink> links = diagram->links();

    // The types go in before the fragment, whose record names the new type and could not be made
    // into a block without it.
    CCompositeTypes::setTypes(*diagram, types);
    diagram->removeBlock(uuid);
    QList<CBlock *> placed
        = CDiagramFile::insertFragment(fragment, *diagram, registry, false, index, error);
    // A refused record is undone on the spot: the old types return and the unchanged record goes
    // back at its index. The links are then restored in either case, and the empty result makes
    // redo() drop the command.
    if (placed.isEmpty()) {
        CCompositeTypes::setTypes(*diagram, before);
        QString ignored;
        CDiagramFile::insertFragment(kept, *diagram, registry, false, index, &ignored);
    }
    restoreLinks(diagram, links);
    return placed;
}

// The records are taken here and not in redo(), so they describe the diagram at the moment the
// command is made. The indexes are those of the full list, before any block has gone.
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
    // Links are named only when no blocks are removed: "Cut" gives "Cut link" for one and "Cut 3
    // links" for three. With blocks present the text speaks of them alone.
    if (blocks.isEmpty())
        setText(links.size() == 1 ? tr("%1 link").arg(text)
                                  : tr("%1 %2 links").arg(text).arg(links.size()));
    else
        setText(tr("%1 %2").arg(text, describe(blocks)));
}

void CRemoveCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    // The whole list is taken before anything is removed, so it also covers links that go because
    // one of their blocks does.
    m_linksBefore = diagram->links();
    for (const CLink &link : qAsConst(m_links))
        diagram->unlink(link);
    for (const Record &record : qAsConst(m_records))
        diagram->removeBlock(record.uuid);
}

// Of A, B, C, D, E with B and D removed, B goes in at 1, giving A, B, C, E, and D then at 3, which
// restores the list. The links follow once all the blocks stand.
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

// Only the targets are rounded. The old coordinates stay exactly as given, so undo() brings back a
// position that was not whole.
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

// Halves go away from zero: 10.5 becomes 11 and -10.5 becomes -11.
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

// QUndoStack calls this only for a command with the same id(), on which the cast rests. Both have
// to move the same blocks in the same order; otherwise each keeps an entry of its own.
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
        // The first old position stays and the newest target is taken: 10 to 20 followed by 20 to
        // 35 becomes 10 to 35. If the next move leads back to 10 for every block, home stays true.
        Move &move = m_moves[i];
        move.to = next->m_moves.at(i).to;
        home = home && move.to == QPointF(move.oldX.toDouble(), move.oldY.toDouble());
    }
    // Moved back to where they started: nothing is left to undo.
    setObsolete(home);
    return true;
}

// A block that is not in the diagram leaves its name empty in the text, and its port is then shown
// by the name held in the link.
CLinkCommand::CLinkCommand(CEditorDocument *document, const CLink &link)
    : m_document(document)
    , m_link(link)
{
    CBlock *from = document->diagram()->block(link.from);
    CBlock *to = document->diagram()->block(link.to);
    setText(tr("Link %1.%2 to %3.%4")
                .arg(from ? nameOf(from) : QString(),
                    from ? CShowNames::outPort(from, link.out) : link.out,
                    to ? nameOf(to) : QString(), to ? CShowNames::inPort(to, link.in) : link.in));
}

void CLinkCommand::redo()
{
    m_document->diagram()->link(m_link);
}

void CLinkCommand::undo()
{
    m_document->diagram()->unlink(m_link);
}

// The name is whatever property the block's class declares as its USER property, reached through
// the meta-object. The old value is read here, before the first redo() overwrites it, and the text
// also shows the old name.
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

// The port is identified by its own name, never by the one shown, so it is still found after the
// shown name has changed. The side is kept because in-ports and out-ports have separate setters.
CPortShowNameCommand::CPortShowNameCommand(CEditorDocument *document, CBlock *block,
    EPortLinkType side, const QString &port, const QString &showName)
    : m_document(document)
    , m_uuid(block->getUuid())
    , m_side(side)
    , m_port(port)
    , m_old(side == PortLinkIn ? block->getInPortShowName(port) : block->getOutPortShowName(port))
    , m_new(showName)
{
    setText(tr("Rename port %1.%2")
                .arg(nameOf(block),
                    side == PortLinkIn ? CShowNames::inPort(block, port)
                                       : CShowNames::outPort(block, port)));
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

CInPortValueCommand::CInPortValueCommand(
    CEditorDocument *document, CBlock *block, const QString &port, const QString &value)
    : m_document(document)
    , m_uuid(block->getUuid())
    , m_port(port)
    , m_old(block->getInPortValue(block->getInPortIndex(port)))
    , m_new(value)
{
    QString shown = block->getInPortShowName(port);
    if (shown.isEmpty())
        shown = port;
    setText(tr("Set %1 of %2").arg(shown, nameOf(block)));
}

void CInPortValueCommand::write(const QString &value)
{
    CBlock *block = m_document->diagram()->block(m_uuid);
    // The index is looked up on every write, because a property change may have altered the
    // block's ports since. If the block or the port is gone, nothing is written or announced.
    const int index = block ? block->getInPortIndex(m_port) : -1;
    if (index < 0)
        return;
    block->setInPortValue(index, value);
    m_document->announceValuesChanged({ block });
}

void CInPortValueCommand::redo()
{
    write(m_new);
}

void CInPortValueCommand::undo()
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

// Sets the property and notes in m_dropped the links that the diagram removes while this happens.
// The note is replaced on every write, so it speaks of the latest one only.
void CPropertyCommand::write(const QVariant &value)
{
    CDiagram *diagram = m_document->diagram();
    if (CBlock *block = diagram->block(m_uuid)) {
        // A property may declare the block's ports: the links of a port it removes go too.
        QList<CLink> dropped;
        // The connection lives just for the one setProperty() call. Its lambda holds a reference
        // to the local list, so it has to be cut before that list goes out of scope.
        const QMetaObject::Connection watch = QObject::connect(diagram, &CDiagram::linkRemoved,
            [&dropped](const CLink &link) { dropped.append(link); });
        block->setProperty(m_name.constData(), value);
        QObject::disconnect(watch);
        m_dropped = dropped;
        m_document->announceBlockChanged(block);
    }
}

void CPropertyCommand::redo()
{
    write(m_new);
}

void CPropertyCommand::undo()
{
    // Copied first, because write() overwrites m_dropped. If redo() took a block from three
    // in-ports to two and lost the third one's link, write(m_old) brings the port back, and only
    // then can the link be made again.
    const QList<CLink> dropped = m_dropped;
    write(m_old);
    for (const CLink &link : dropped)
        m_document->diagram()->link(link);
}

// An empty node means the default node. The old node is kept for each block separately, as the
// blocks may come from different ones.
CNodeCommand::CNodeCommand(
    CEditorDocument *document, const QList<CBlock *> &blocks, const QString &node, QString *error)
    : m_document(document)
    , m_new(node.isEmpty() ? CDiagram::defaultNode() : node)
    , m_error(error)
{
    for (CBlock *block : blocks)
        m_old.append(qMakePair(block->getUuid(), document->diagram()->node(block)));
    setText(tr("Run %1 on node %2").arg(describe(blocks), m_new));
}

void CNodeCommand::redo()
{
    CDiagram *diagram = m_document->diagram();
    // The name is checked in the first run only; a refused one makes the command obsolete before
    // any block has changed. On success the caller's error string is left as it was.
    if (!m_done) {
        m_done = true;
        QString error;
        if (!CDiagram::isValidNode(m_new, &error)) {
            if (m_error)
                *m_error = error;
            setObsolete(true);
            return;
        }
    }
    for (const auto &entry : qAsConst(m_old)) {
        if (CBlock *block = diagram->block(entry.first)) {
            diagram->setNode(block, m_new);
            m_document->announceBlockChanged(block);
        }
    }
}

void CNodeCommand::undo()
{
    CDiagram *diagram = m_document->diagram();
    for (const auto &entry : qAsConst(m_old)) {
        if (CBlock *block = diagram->block(entry.first)) {
            diagram->setNode(block, entry.second);
            m_document->announceBlockChanged(block);
        }
    }
}

CReloadCommand::CReloadCommand(CEditorDocument *document, const QByteArray &before,
    const QByteArray &after, const QString &text, QString *error, QStringList *warnings)
    : m_document(document)
    , m_before(before)
    , m_after(after)
    , m_error(error)
    , m_warnings(warnings)
{
    setText(text);
}

// Warnings are collected by the trial alone, so reading the same data a second time does not
// report them twice.
bool CReloadCommand::read(const QByteArray &data, QString *error, QStringList *warnings)
{
    // Checked on a diagram of its own first, so that a refusal leaves the open one alone
    // whatever the reader does to the diagram it is given.
    CDiagram trial;
    if (!CDiagramFile::fromJson(data, trial, m_document->registry(), error, warnings))
        return false;
    trial.clear();
    const bool read
        = CDiagramFile::fromJson(data, *m_document->diagram(), m_document->registry(), error);
    // The file brings its own scope.
    m_document->announceScopeChanged();
    return read;
}

// The scope before the change is read from the diagram here, so the command has to be made before
// the new scope is set by any other way.
CScopeCommand::CScopeCommand(
    CEditorDocument *document, const CDiagramScope &scope, const QString &text)
    : m_document(document)
    , m_before(CDiagramFile::scope(*document->diagram()))
    , m_after(scope)
{
    setText(text);
}

void CScopeCommand::undo()
{
    write(m_before);
}

void CScopeCommand::redo()
{
    write(m_after);
}

void CScopeCommand::write(const CDiagramScope &scope)
{
    CDiagramFile::setScope(*m_document->diagram(), scope);
    m_document->announceScopeChanged();
}

// The first run reports errors and warnings to the caller; later ones read the same bytes without
// a report. A refusal that comes without a reason still gets a text, so the caller can tell it
// from success.
void CReloadCommand::redo()
{
    if (m_read) {
        read(m_after, nullptr, nullptr);
        return;
    }
    m_read = true;
    QString error;
    if (!read(m_after, &error, m_warnings)) {
        if (m_error)
            *m_error = error.isEmpty() ? tr("the file is refused") : error;
        setObsolete(true);
    }
    // They belong to the one who pushed the command, for its first redo alone.
    m_error = nullptr;
    m_warnings = nullptr;
}

void CReloadCommand::undo()
{
    read(m_before, nullptr, nullptr);
}

// The values lie in one flat list: for each block its in-ports, then its out-ports, with the
// counts in m_extents. A block with 2 in-ports and 1 out-port takes entries 0 to 2, and the next
// block starts at 3. As the tick is compared with this list, the command has to be made right
// before it is pushed.
CTickCommand::CTickCommand(CEditorDocument *document)
    : m_document(document)
    , m_tickCountBefore(document->diagram()->tickCount())
{
    // The values before the tick, as shared copies: no text is copied.
    m_order = document->diagram()->blocks();
    m_extents.reserve(size_t(m_order.size()));
    m_snapshot.reserve(size_t(m_order.size()) * 2);
    for (CBlock *block : qAsConst(m_order)) {
        const int in = block->getInPortSize();
        const int out = block->getOutPortSize();
        m_extents.push_back({ block, in, out });
        for (int i = 0; i < in; ++i)
            m_snapshot.push_back(block->getInPortValue(i));
        for (int i = 0; i < out; ++i)
            m_snapshot.push_back(block->getOutPortValue(i));
    }
    updateText();
}

// The ports whose values differ from the snapshot, and their blocks. A tick that changed
// the diagram itself (a receiver removed a block, say) is compared for the blocks still
// there.
QList<CBlock *> CTickCommand::record()
{
    QList<CBlock *> changed;
    CDiagram *diagram = m_document->diagram();
    const QList<CBlock *> now = diagram->blocks();
    QSet<CBlock *> kept;
    // kept is filled only if the tick changed the list of blocks, so an ordinary tick needs no
    // look-up for each block. The pointers in m_extents may be used only for blocks found in it.
    if (now != m_order)
        kept = QSet<CBlock *>(now.cbegin(), now.cend());
    // The hover's history takes the same changes, in the order of the snapshot.
    bool fresh = false;
    // history has one slot for each snapshot entry and shares the index at with it. In a fresh row
    // every compared port is written; otherwise only the changed ones are, and the other slots
    // stay as beginTick() handed them over.
    double *history = m_document->portHistory().beginTick(m_tickCountBefore, m_extents, &fresh);
    size_t at = 0;
    for (const Extent &extent : m_extents) {
        CBlock *block = extent.block;
        if (!kept.isEmpty() && !kept.contains(block)) {
            // A block that has gone still owns its entries in the snapshot, so all of them are
            // stepped over; otherwise the next block would be compared with this one's values.
            at += size_t(extent.in + extent.out);
            continue;
        }
        QUuid uuid;
        // Moves at on by exactly one, whether the value changed or not. The null uuid marks that
        // the block has no change so far, so it is entered in changed only once.
        auto compare = [&](bool out, int port, const QString &now) {
            const QString &before = m_snapshot[at];
            if (now == before) {
                if (fresh)
                    history[at] = CPortHistory::plotValue(now);
                ++at;
                return;
            }
            history[at++] = CPortHistory::plotValue(now);
            if (uuid.isNull()) {
                uuid = block->getUuid();
                changed.append(block);
            }
            m_changes.push_back({ uuid, out, port, before, now });
        };
        // Only ports that exist both before and after are compared. If 3 in-ports became 2, two
        // are compared and at skips one more; if they became 4, the fourth has no earlier value
        // and is not recorded.
        const int in = qMin(extent.in, block->getInPortSize());
        for (int i = 0; i < in; ++i)
            compare(false, i, block->getInPortValue(i));
        at += size_t(extent.in - in);
        const int out = qMin(extent.out, block->getOutPortSize());
        for (int i = 0; i < out; ++i)
            compare(true, i, block->getOutPortValue(i));
        at += size_t(extent.out - out);
    }
    // From here on the changes carry everything undo and redo need. The block pointers must not be
    // kept, since other commands may replace those objects.
    m_order.clear();
    m_extents = {};
    m_snapshot = {};
    return changed;
}

// Puts the recorded values of one side back, with the tick count that belongs to them. The diagram
// is not run, and ports without a recorded change are left alone.
void CTickCommand::write(bool after)
{
    CDiagram *diagram = m_document->diagram();
    QList<CBlock *> changed;
    CBlock *block = nullptr;
    QUuid current;
    for (const Change &change : m_changes) {
        // The changes of a block lie together; a block deleted and brought back by undo
        // is another object of the same uuid, so it is found again by that.
        if (change.uuid != current || !block) {
            current = change.uuid;
            block = diagram->block(current);
            if (!block)
                continue;
            if (changed.isEmpty() || changed.last() != block)
                changed.append(block);
        }
        const QString &value = after ? change.after : change.before;
        if (change.out) {
            // The port is checked against the block as it is now, which may have fewer ports than
            // when the tick ran; such a change is passed over.
            if (change.port < block->getOutPortSize())
                block->setOutPortValue(change.port, value);
        } else if (change.port < block->getInPortSize()) {
            block->setInPortValue(change.port, value);
        }
    }
    diagram->setTickCount(after ? m_tickCountAfter : m_tickCountBefore);
    m_document->announceValuesChanged(changed);
}

// Only the first run ticks the diagram. A repeated redo() writes the recorded results instead, so
// it gives the same values even if a second tick would not. record() uses up the snapshot and can
// run just this once.
void CTickCommand::redo()
{
    if (m_ran) {
        write(true);
        return;
    }
    m_ran = true;
    CDiagram *diagram = m_document->diagram();
    diagram->tick();
    m_tickCountAfter = diagram->tickCount();
    m_document->announceValuesChanged(record());
}

void CTickCommand::undo()
{
    write(false);
}

// Puts both sides into one number without a clash: in-port 0 is 0 and in-port 2 is 2, while
// out-port 0 is -1 and out-port 2 is -3.
QPair<QUuid, int> CTickCommand::keyOf(const Change &change)
{
    return qMakePair(change.uuid, change.out ? -1 - change.port : change.port);
}

// Folds a later tick into this one, keeping the oldest before and the newest after for each port:
// 1 to 2 followed by 2 to 3 becomes 1 to 3. Undo then takes back the whole run in one step, with
// one write for each port.
bool CTickCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = static_cast<const CTickCommand *>(other);
    // Indexed once a run merges its second tick: a Step alone never needs it.
    if (m_changeIndex.isEmpty()) {
        for (size_t i = 0; i < m_changes.size(); ++i)
            m_changeIndex.insert(keyOf(m_changes[i]), int(i));
    }
    for (const Change &change : next->m_changes) {
        const auto key = keyOf(change);
        const auto found = m_changeIndex.constFind(key);
        if (found != m_changeIndex.cend()) {
            m_changes[size_t(found.value())].after = change.after;
        } else {
            // A port first changed in the later tick held the same value all through the earlier
            // ones, so its own before is also the value from before the run. Changes are only ever
            // appended, which keeps the indexes in m_changeIndex valid.
            m_changeIndex.insert(key, int(m_changes.size()));
            m_changes.push_back(change);
        }
    }
    m_tickCountAfter = next->m_tickCountAfter;
    // The other command's count is added, not 1, as it may itself stand for several ticks.
    m_ticks += next->m_ticks;
    updateText();
    return true;
}

void CTickCommand::updateText()
{
    setText(m_ticks == 1 ? tr("Run one tick") : tr("Run %1 ticks").arg(m_ticks));
}
