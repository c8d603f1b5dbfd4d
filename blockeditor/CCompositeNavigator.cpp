// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CCompositeNavigator.h"

#include "CEditorDocument.h"
#include "CTypeCommands.h"

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagramFile.h>

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

namespace {

// Lets an editor go down into nested composite blocks, and turns an edit made inside one instance
// into an edit of its type. A path of uuids names the level; resolve() walks it from the top
// diagram to live blocks and lends the innermost diagram to m_inside. When a block of the path is
// about to go, detach() lends the empty diagram until resolve() looks for the path again.
// insideEdited() undoes an edit, compares the inside before and after, and pushes the resulting
// definition on the outer undo stack. CBreadcrumbBar shows a path as a row of buttons.
const QLatin1String blocksKey("blocks");
const QLatin1String linksKey("links");
const QLatin1String uuidKey("uuid");
const QLatin1String nameKey("instanceName");

// What an edit changed, from before to after, made to old: where the edit left a value as
// it was, old's stays. The records of an inside hold that instance's port values and
// parameters, which are not the type's.
QJsonValue merged(const QJsonValue &old, const QJsonValue &before, const QJsonValue &after)
{
    if (before == after)
        return old;
    if (old.isObject() && before.isObject() && after.isObject()) {
        const QJsonObject o = old.toObject();
        const QJsonObject b = before.toObject();
        const QJsonObject a = after.toObject();
        // The keys of all three, since an edit may add or remove some. A missing key reads as
        // undefined: one that just old has compares undefined with undefined and is kept, one that
        // the edit removed yields undefined and is left out.
        QSet<QString> keys;
        for (const QJsonObject *object : { &o, &b, &a }) {
            for (auto it = object->begin(); it != object->end(); ++it)
                keys.insert(it.key());
        }
        QJsonObject result;
        for (const QString &key : std::as_const(keys)) {
            const QJsonValue value = merged(o.value(key), b.value(key), a.value(key));
            if (!value.isUndefined())
                result.insert(key, value);
        }
        return result;
    }
    // Elements are matched by position, which works only while the lengths agree; otherwise after
    // replaces the whole array.
    if (old.isArray() && before.isArray() && after.isArray()
        && old.toArray().size() == before.toArray().size()
        && before.toArray().size() == after.toArray().size()) {
        const QJsonArray o = old.toArray();
        const QJsonArray b = before.toArray();
        const QJsonArray a = after.toArray();
        QJsonArray result;
        for (int i = 0; i < a.size(); ++i)
            result.append(merged(o.at(i), b.at(i), a.at(i)));
        return result;
    }
    return after;
}

// A later record with the same uuid replaces an earlier one.
QHash<QString, QJsonObject> byUuid(const QJsonArray &records)
{
    QHash<QString, QJsonObject> found;
    for (const QJsonValue &record : records)
        found.insert(record.toObject().value(uuidKey).toString(), record.toObject());
    return found;
}

// The definition old with the edit from the fragment before to after, its parameters
// following the blocks they name; those whose block is gone are dropped and named.
QJsonObject edited(const QString &type, const QJsonObject &old, const QJsonObject &before,
    const QJsonObject &after, QStringList *reports)
{
    const QJsonArray oldBlocks = old.value(blocksKey).toArray();
    const QHash<QString, QJsonObject> oldRecords = byUuid(oldBlocks);
    const QHash<QString, QJsonObject> beforeRecords = byUuid(before.value(blocksKey).toArray());
    QJsonArray blocks;
    QHash<QString, QString> names; // uuid to instance name, after
    // Goes through after, so its order of blocks is taken and removed blocks drop out. A block
    // that before lacks is new and goes in as it is.
    for (const QJsonValue &value : after.value(blocksKey).toArray()) {
        const QJsonObject record = value.toObject();
        const QString uuid = record.value(uuidKey).toString();
        names.insert(uuid, record.value(nameKey).toString());
        const auto was = beforeRecords.constFind(uuid);
        if (was == beforeRecords.constEnd())
            blocks.append(record);
        else
            blocks.append(merged(oldRecords.value(uuid), *was, record));
    }
    // Starts from old, so that keys other than the ones replaced below survive.
    QJsonObject result = old;
    result.insert(blocksKey, blocks);
    result.insert(
        linksKey, merged(old.value(linksKey), before.value(linksKey), after.value(linksKey)));
    if (!old.contains(QLatin1String("parameters")))
        return result;
    // Parameters name blocks by instance name, which the edit may have changed. The name from
    // before leads to the uuid, and the uuid to the name after.
    QHash<QString, QString> uuids; // instance name to uuid, before
    for (auto it = beforeRecords.cbegin(); it != beforeRecords.cend(); ++it)
        uuids.insert(it.value().value(nameKey).toString(), it.key());
    const QHash<QString, QJsonObject> afterRecords = byUuid(after.value(blocksKey).toArray());
    QJsonObject parameters = old.value(QLatin1String("parameters")).toObject();
    for (auto it = parameters.begin(); it != parameters.end();) {
        const QString target = it.value().toString();
        // The last dot parts instance from property: "A.B.k" is the property "k" of "A.B". With
        // nothing before the dot, or a name that no block had, uuid stays empty and the parameter
        // is kept unchanged.
        const int dot = target.lastIndexOf(QLatin1Char('.'));
        const QString uuid = dot > 0 ? uuids.value(target.left(dot)) : QString();
        const QString property = target.mid(dot + 1);
        auto propertyOf = [&property](const QJsonObject &record) {
            return record.value(QLatin1String("properties")).toObject().value(property);
        };
        if (!uuid.isEmpty() && names.contains(uuid)
            && propertyOf(beforeRecords.value(uuid)) != propertyOf(afterRecords.value(uuid))) {
            // Each instance writes its own value of a parameter over the type's.
            reports->append(CCompositeNavigator::tr("%1: %2 is the parameter \"%3\" of the type; "
                                                    "its default is changed, and each instance "
                                                    "keeps its own value")
                                .arg(type, target, it.key()));
        }
        if (uuid.isEmpty() || names.contains(uuid)) {
            // "Gain.k" becomes "Amp.k" when the block Gain was renamed to Amp, and comes out the
            // same without a rename.
            if (!uuid.isEmpty())
                it.value() = names.value(uuid) + target.mid(dot);
            ++it;
            continue;
        }
        reports->append(CCompositeNavigator::tr("%1: parameter \"%2\" is dropped with block %3")
                            .arg(type, it.key(), target.left(dot)));
        // erase() returns the next entry, so this branch must not advance the iterator itself.
        it = parameters.erase(it);
    }
    result.insert(QLatin1String("parameters"), parameters);
    return result;
}

// In-ports first, then out-ports, so that two results compare position by position; a changed
// number of ports makes them differ too.
std::vector<QString> valuesOf(CBlock *block)
{
    std::vector<QString> values;
    values.reserve(size_t(block->getInPortSize() + block->getOutPortSize()));
    for (int i = 0; i < block->getInPortSize(); ++i)
        values.push_back(block->getInPortValue(i));
    for (int i = 0; i < block->getOutPortSize(); ++i)
        values.push_back(block->getOutPortValue(i));
    return values;
}

} // namespace

CCompositeNavigator::CCompositeNavigator(CEditorDocument *document, QObject *parent)
    : QObject(parent)
    , m_document(document)
    , m_inside(new CEditorDocument(document->registry(), this))
{
    // The inside's document has a diagram from the start, and goes back to this empty one when no
    // inside is shown.
    m_inside->borrow(&m_empty);
    connect(
        m_inside->undoStack(), &QUndoStack::indexChanged, this, &CCompositeNavigator::insideEdited);
    connect(document, &CEditorDocument::diagramReplaced, this, [this](CDiagram *diagram) {
        disconnect(m_ticks);
        m_ticks = connect(diagram, &CDiagram::ticked, this, &CCompositeNavigator::tickShown);
        // The uuids belong to the diagram that was replaced, so the view returns to the top level.
        if (!m_uuids.isEmpty() || m_detached)
            show({});
    });
    m_ticks
        = connect(document->diagram(), &CDiagram::ticked, this, &CCompositeNavigator::tickShown);
    // An instance of the path made anew, by an edit of its type or its undo, is found again
    // by uuid once the step is done.
    connect(document->undoStack(), &QUndoStack::indexChanged, this, [this] {
        if (m_detached)
            resolve();
    });
}

CCompositeNavigator::~CCompositeNavigator()
{
    // The handlers use members, which are gone by the time QObject's own destructor would
    // disconnect them.
    for (const QMetaObject::Connection &connection : m_watches)
        disconnect(connection);
    disconnect(m_ticks);
    // The inside's document borrows the empty diagram, a member that goes before it would.
    delete m_inside;
}

CEditorDocument *CCompositeNavigator::shownDocument() const
{
    // While detached, the path is empty but the inside's document is still given, so the views do
    // not jump to the top level between a removal and the next resolve().
    return m_path.isEmpty() && !m_detached ? m_document : m_inside;
}

QList<CCompositeBlock *> CCompositeNavigator::path() const
{
    QList<CCompositeBlock *> found;
    // An entry is null if its block has been destroyed.
    for (const QPointer<CCompositeBlock> &block : m_path)
        found.append(block.data());
    return found;
}

// Empty at the top level. Built from m_uuids, which detach() leaves alone, so the key stays the
// same while an instance is being replaced.
QString CCompositeNavigator::pathKey() const
{
    QStringList parts;
    for (const QUuid &uuid : m_uuids)
        parts.append(uuid.toString());
    return parts.join(QLatin1Char('/'));
}

QString CCompositeNavigator::shownType() const
{
    return m_path.isEmpty() || !m_path.last() ? QString() : m_path.last()->typeName();
}

QJsonObject CCompositeNavigator::definition(const QString &type) const
{
    // A type defined in the diagram goes before one of the same name in the registry.
    const CCompositeTypes own = CCompositeTypes::of(*m_document->diagram());
    return own.contains(type) ? own.definition(type)
                              : m_document->registry().compositeTypes().definition(type);
}

bool CCompositeNavigator::open(CBlock *block)
{
    auto *composite = qobject_cast<CCompositeBlock *>(block);
    // Takes just a composite of the level shown, since its uuid is appended to the present path;
    // one from another level would give a path that resolve() cannot follow.
    if (!composite || m_detached || shownDocument()->diagram()->indexOf(composite) < 0)
        return false;
    QList<QUuid> uuids = m_uuids;
    uuids.append(composite->getUuid());
    show(uuids);
    return true;
}

void CCompositeNavigator::goUp()
{
    if (!m_uuids.isEmpty())
        goToDepth(int(m_uuids.size()) - 1);
}

void CCompositeNavigator::goToDepth(int depth)
{
    // Depth 0 is the top. With a path of three, 0 to 2 are accepted; 3 is the level already shown
    // and does nothing.
    if (depth >= 0 && depth < m_uuids.size())
        show(m_uuids.mid(0, depth));
}

void CCompositeNavigator::show(const QList<QUuid> &uuids)
{
    // Sent while the old level is still in place, so that listeners can still read it; resolve()
    // announces the new one.
    Q_EMIT levelAboutToChange();
    m_uuids = uuids;
    m_detached = false;
    resolve();
}

// Lets go of the inside while the block being removed still exists. m_uuids is kept, because
// resolve() needs it to find a block with the same uuid.
void CCompositeNavigator::detach()
{
    if (m_detached)
        return;
    Q_EMIT levelAboutToChange();
    m_detached = true;
    for (const QMetaObject::Connection &connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    m_path.clear();
    m_values.clear();
    m_inside->borrow(&m_empty);
    // Looked for again once the change is done, also one that no command made.
    QTimer::singleShot(0, this, [this] {
        // An undo step may have resolved the path already; the flag is then false and nothing is
        // done twice.
        if (m_detached)
            resolve();
    });
}

void CCompositeNavigator::resolve()
{
    // Read before the path and the flag are cleared, which would lose the answer.
    const bool wasInside = !m_path.isEmpty() || m_detached;
    for (const QMetaObject::Connection &connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    m_path.clear();
    CDiagram *diagram = m_document->diagram();
    int depth = 0;
    for (; depth < m_uuids.size(); ++depth) {
        auto *block = qobject_cast<CCompositeBlock *>(diagram->block(m_uuids.at(depth)));
        // The first uuid that is gone, or is no composite, ends the walk, and the path is cut
        // there: with A, B, C and B missing, the inside of A is shown.
        if (!block)
            break;
        m_path.append(block);
        diagram = block->inner();
    }
    m_uuids = m_uuids.mid(0, depth);
    m_detached = false;
    watch();
    // The keys are pointers to blocks of the level before, so they are dropped with it.
    m_values.clear();
    if (!m_path.isEmpty()) {
        CDiagram *inner = m_path.last()->inner();
        // A paste or an undo inside brings back Inlets and instances, not placeholders.
        CCompositeTypes types = CCompositeTypes::of(*m_document->diagram());
        CCompositeTypes::setInside(*inner, types);
        m_inside->borrow(inner);
        snapshot();
    } else if (wasInside) {
        m_inside->borrow(&m_empty);
    }
    Q_EMIT levelChanged();
}

void CCompositeNavigator::watch()
{
    CDiagram *parent = m_document->diagram();
    // Each block is watched in the diagram that holds it, so parent moves down one level per turn.
    // Removing an outer block therefore detaches just as removing the innermost does.
    for (const QPointer<CCompositeBlock> &block : std::as_const(m_path)) {
        CCompositeBlock *watched = block.data();
        m_watches.push_back(connect(
            parent, &CDiagram::blockAboutToBeRemoved, this, [this, watched](CBlock *removed) {
                if (removed == watched)
                    detach();
            }));
        parent = watched->inner();
    }
}

// Taken when the level opens, so that the first tick announces just what changed since.
void CCompositeNavigator::snapshot()
{
    for (CBlock *block : m_inside->diagram()->blocks())
        m_values.insert(block, valuesOf(block));
}

void CCompositeNavigator::tickShown()
{
    if (m_path.isEmpty())
        return;
    QList<CBlock *> changed;
    for (CBlock *block : m_inside->diagram()->blocks()) {
        std::vector<QString> values = valuesOf(block);
        // A block not seen before gets an empty entry here, so one with ports counts as changed.
        std::vector<QString> &shown = m_values[block];
        if (values != shown) {
            shown = std::move(values);
            changed.append(block);
        }
    }
    m_inside->announceValuesChanged(changed);
}

void CCompositeNavigator::insideEdited()
{
    QUndoStack *stack = m_inside->undoStack();
    // m_handling keeps out the call that undo() causes below. At index 0 no command stands done,
    // as after an undo or a clear, so there is no edit to carry over.
    if (m_handling || stack->index() == 0 || m_path.isEmpty())
        return;
    // The edit is taken back from the instance, which then follows its type with the rest.
    m_handling = true;
    CDiagram *inner = m_inside->diagram();
    // Text and id belong to the command just done, at index minus one, and must be read before
    // undo() moves the index.
    const QString text = stack->text(stack->index() - 1);
    const bool move = stack->command(stack->index() - 1)->id() == CMoveCommand::Id;
    const QJsonObject after = CDiagramFile::fragment(*inner, inner->blocks());
    stack->undo();
    const QJsonObject before = CDiagramFile::fragment(*inner, inner->blocks());
    m_handling = false;

    // Kept in a local, because the push may replace the instance, and shownType() is empty while
    // detached.
    const QString type = shownType();
    const QJsonObject old = definition(type);
    QStringList reports;
    const QJsonObject definition = edited(type, old, before, after, &reports);
    // The edit made no difference to the type, so the outer stack gets no empty step.
    if (definition == old)
        return;
    QString error;
    QStringList dropped;
    // push() runs the command at once and may delete it, so the outcome is read from the two
    // locals and not from the command.
    m_document->undoStack()->push(
        new CTypeEditCommand(m_document, type, definition, text, move, &error, &dropped));
    if (!error.isEmpty()) {
        Q_EMIT message(tr("Cannot change the type %1: %2").arg(type, error));
        return;
    }
    for (const QString &report : std::as_const(reports) + dropped)
        Q_EMIT message(report);
}

CBreadcrumbBar::CBreadcrumbBar(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("breadcrumb"));
    m_layout->setContentsMargins(4, 2, 4, 2);
    m_layout->setSpacing(2);
    // The stretch stays the last item: setParts() inserts at count() - 1, just before it, which
    // keeps the parts at the left.
    m_layout->addStretch();
}

void CBreadcrumbBar::setParts(const QStringList &parts)
{
    if (parts == m_parts)
        return;
    m_parts = parts;
    // Later: the button clicked may be one of them, still in its mouse release.
    for (QWidget *widget : std::as_const(m_widgets)) {
        // Hidden now, because deleteLater() leaves the widget in place until control returns to
        // the event loop.
        widget->hide();
        m_layout->removeWidget(widget);
        widget->deleteLater();
    }
    m_widgets.clear();
    m_buttons.clear();
    for (int depth = 0; depth < parts.size(); ++depth) {
        if (depth > 0) {
            auto *separator = new QLabel(QStringLiteral("\u203a"), this);
            m_layout->insertWidget(m_layout->count() - 1, separator);
            m_widgets.append(separator);
        }
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("breadcrumb%1").arg(depth));
        button->setText(parts.at(depth));
        button->setAutoRaise(true);
        // A click here does not take the keyboard focus from the widget that has it.
        button->setFocusPolicy(Qt::NoFocus);
        const bool shown = depth == parts.size() - 1;
        QFont font = button->font();
        font.setBold(shown);
        button->setFont(font);
        button->setToolTip(
            shown ? tr("The level shown") : tr("Go back to %1").arg(parts.at(depth)));
        connect(button, &QToolButton::clicked, this, [this, depth] { Q_EMIT depthClicked(depth); });
        m_layout->insertWidget(m_layout->count() - 1, button);
        m_widgets.append(button);
        // Holds no separators, so the index is the depth: three parts give five entries in
        // m_widgets and three here.
        m_buttons.append(button);
    }
}

QWidget *CBreadcrumbBar::partButton(int depth) const
{
    // Null for a depth out of range.
    return m_buttons.value(depth);
}
