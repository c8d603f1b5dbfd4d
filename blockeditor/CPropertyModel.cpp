// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CPropertyModel.h"

#include "CEditCommands.h"
#include "CEditorDocument.h"

#include <CDiagram.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMetaProperty>
#include <QPalette>
#include <QSet>
#include <QSpinBox>
#include <QUndoStack>

#include <cfloat>
#include <climits>

namespace {

// Presents the settings of one block, or what several blocks share, as a two-column table, and
// turns edits into undo commands. setBlock() and setBlocks() choose what is shown; rebuild() lays
// out typed rows, which caption(), value() and setData() interpret by kind. Signals of the
// document, the diagram and the block lead back to refresh() when only texts may have changed, and
// to setBlock() when the set of rows may have. An accepted edit is pushed as a command on the
// document's undo stack, not written to the block here. The delegate chooses the editor from the
// cell's data.
int typeOf(const QVariant &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.metaType().id();
#else
    return value.userType();
#endif
}

// Converts value in place and reports whether that worked: the text "7" becomes the int 7, while
// "abc" fails, and setData() then refuses the edit.
bool convertTo(QVariant &value, int type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return value.convert(QMetaType(type));
#else
    return value.convert(type);
#endif
}

} // namespace

CPropertyModel::CPropertyModel(CEditorDocument *document, QObject *parent)
    : QAbstractTableModel(parent)
{
    setDocument(document);
}

void CPropertyModel::setDocument(CEditorDocument *document)
{
    // The old connections are cut and the block is let go while m_document still names its
    // document, so the former document cannot refresh rows of the new one. The new document must
    // not be null, as it is used unchecked below.
    if (m_document) {
        disconnect(m_document, nullptr, this, nullptr);
        setBlock(nullptr);
    }
    m_document = document;
    // A change to one of several blocks refreshes too, since their shared node may be another one
    // after it.
    connect(document, &CEditorDocument::blockChanged, this, [this](CBlock *block) {
        if (block == m_block || m_several.contains(block))
            refresh();
    });
    // Port values are shown for a single block only, so several blocks have nothing to update
    // here.
    connect(document, &CEditorDocument::valuesChanged, this, [this](const QList<CBlock *> &blocks) {
        if (m_block && blocks.contains(m_block))
            refresh();
    });
    // The rows describe a block of the former diagram, so they go, and the link signals have to be
    // taken from the new diagram object.
    connect(document, &CEditorDocument::diagramReplaced, this, [this](CDiagram *diagram) {
        setBlock(nullptr);
        watchLinks(diagram);
    });
    watchLinks(document->diagram());
}

void CPropertyModel::watchLinks(CDiagram *diagram)
{
    // m_watched is a QPointer: a diagram deleted in the meantime reads as null and needs no
    // disconnecting.
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = diagram;
    connect(diagram, &CDiagram::linkAdded, this, &CPropertyModel::linksChanged);
    connect(diagram, &CDiagram::linkRemoved, this, &CPropertyModel::linksChanged);
}

void CPropertyModel::linksChanged(const CLink &link)
{
    // Only a link that ends at the block matters. Adding one takes away the value row of the
    // in-port it drives and removing one can bring it back, so the rows are rebuilt, not just
    // refreshed.
    if (m_block && link.to == m_block->getUuid())
        setBlock(m_block);
}

QList<CBlock *> CPropertyModel::blocks() const
{
    if (m_block)
        return { m_block };
    QList<CBlock *> blocks;
    // Destroyed blocks are skipped, so the result can be shorter than m_several; setBlocks()
    // relies on this when a shown block dies.
    for (const QPointer<CBlock> &block : m_several) {
        if (block)
            blocks.append(block);
    }
    return blocks;
}

void CPropertyModel::setBlocks(const QList<CBlock *> &blocks)
{
    // value(0) of an empty list is null, so an empty selection clears the table and a single block
    // takes the full path of setBlock().
    if (blocks.size() < 2) {
        setBlock(blocks.value(0));
        return;
    }
    // Drops the former rows and connections in a reset of its own. m_block stays null afterwards,
    // which is how the other methods tell several blocks from one.
    setBlock(nullptr);
    beginResetModel();
    for (CBlock *block : blocks) {
        m_several.append(block);
        // Qt clears the QPointers to an object before it emits destroyed(), so blocks() already
        // leaves the dying one out. Of three blocks two stay shown; of two, the survivor gets the
        // full table of a single block.
        connect(block, &QObject::destroyed, this, [this] { setBlocks(this->blocks()); });
    }
    m_rows.append({ CountRow, {}, false });
    m_rows.append({ NodeRow, {}, true });
    endResetModel();
}

void CPropertyModel::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    // The editable flag of each row stays as it was built; flags() and setData() combine it with
    // m_readOnly, so the rows need no rebuilding.
    refresh();
}

void CPropertyModel::setBlock(CBlock *block)
{
    // The connections are cut even when the same block is shown again, as after a port change;
    // otherwise each such round would add a second set and every signal would be handled twice.
    if (m_block)
        disconnect(m_block, nullptr, this, nullptr);
    for (const QPointer<CBlock> &shown : qAsConst(m_several)) {
        if (shown)
            disconnect(shown, nullptr, this, nullptr);
    }
    // Views drop their indexes in a reset, so none made for the old rows is used with the new
    // ones.
    beginResetModel();
    m_several.clear();
    m_block = block;
    rebuild();
    endResetModel();
    if (block) {
        connect(block, &CBlock::signalShowNameChanged, this, &CPropertyModel::refresh);
        connect(block, &CBlock::signalInPortShowNameChanged, this, &CPropertyModel::refresh);
        connect(block, &CBlock::signalOutPortShowNameChanged, this, &CPropertyModel::refresh);
        // Ports may have come or gone, so the list of rows is made anew; the name signals above
        // change only texts and get by with refresh().
        connect(block, &CBlock::signalPortChanged, this, [this] { setBlock(m_block); });
        connect(block, &CBlock::signalPortSizeChanged, this, [this] { setBlock(m_block); });
        // m_block reads null by then, but the rows must go as well, because caption() uses it
        // unchecked.
        connect(block, &QObject::destroyed, this, [this] { setBlock(nullptr); });
    }
}

void CPropertyModel::rebuild()
{
    m_rows.clear();
    if (!m_block)
        return;
    // A placeholder's record is written back as it was read; editing it would not last.
    const bool editable = !m_document->diagram()->isPlaceholder(m_block);
    m_rows.append({ TypeRow, {}, false });
    m_rows.append({ InstanceRow, {}, false });
    m_rows.append({ ShowNameRow, {}, editable });
    m_rows.append({ NodeRow, {}, editable });
    const QMetaObject *meta = m_block->metaObject();
    // Starts after the properties of CBlock and its bases, so that only those declared by derived
    // classes get a row.
    for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        m_rows.append({ PropertyRow, property.name(), editable && property.isWritable() });
    }
    for (const QByteArray &name : m_block->dynamicPropertyNames()) {
        if (!name.startsWith('_'))
            m_rows.append({ PropertyRow, name, editable });
    }
    const QUuid uuid = m_block->getUuid();
    QSet<QString> driven;
    // A link that leaves the block drives none of its in-ports, hence the test of the link's end.
    for (const CLink &link : m_document->diagram()->linksOf(uuid)) {
        if (link.to == uuid)
            driven.insert(link.in);
    }
    // With in-ports a, b, a and a link into b, one value row results, for the first a: b is
    // driven, and the index found for the name a is 0, not 2.
    for (int i = 0; i < m_block->getInPortSize(); ++i) {
        const QString name = m_block->getInPortName(i);
        // A port's first namesake is the one a link names.
        if (!driven.contains(name) && m_block->getInPortIndex(name) == i)
            m_rows.append({ InValueRow, name.toUtf8(), editable });
    }
    for (int i = 0; i < m_block->getInPortSize(); ++i)
        m_rows.append({ InPortRow, m_block->getInPortName(i).toUtf8(), editable });
    for (int i = 0; i < m_block->getOutPortSize(); ++i)
        m_rows.append({ OutPortRow, m_block->getOutPortName(i).toUtf8(), editable });
}

void CPropertyModel::refresh()
{
    // An empty table has no last row to name, so nothing is emitted. The rows themselves stay, and
    // with them a view's selection.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(m_rows.size() - 1, ValueColumn));
}

int CPropertyModel::rowOf(const QString &text) const
{
    // Captions are translated and may repeat, as when two properties have the same show name; the
    // first match wins.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (caption(m_rows.at(i)) == text)
            return i;
    }
    return -1;
}

int CPropertyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int CPropertyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QString CPropertyModel::caption(const Row &row) const
{
    // The property and in-port value captions read m_block, so those rows may exist only while a
    // single block is shown. The node and count rows, used for several blocks, do not touch it.
    switch (row.kind) {
    case TypeRow:
        return tr("Type");
    case InstanceRow:
        return tr("Instance");
    case ShowNameRow:
        return tr("Show name");
    case PropertyRow:
        return m_block->propertyShowName(QString::fromLatin1(row.name));
    case InValueRow: {
        const QString name = QString::fromUtf8(row.name);
        const QString shown = m_block->getInPortShowName(name);
        return tr("Value of %1").arg(shown.isEmpty() ? name : shown);
    }
    case InPortRow:
        return tr("In-port %1").arg(QString::fromUtf8(row.name));
    case OutPortRow:
        return tr("Out-port %1").arg(QString::fromUtf8(row.name));
    case NodeRow:
        return tr("Node");
    case CountRow:
        return tr("Blocks");
    }
    return QString();
}

QVariant CPropertyModel::value(const Row &row) const
{
    switch (row.kind) {
    case TypeRow: {
        const QString type = m_document->diagram()->blockType(m_block);
        return m_document->diagram()->isPlaceholder(m_block) ? tr("%1 (no plug-in)").arg(type)
                                                             : type;
    }
    case InstanceRow:
        return m_block->getInstanceName();
    case ShowNameRow:
        return m_block->metaObject()->userProperty().read(m_block);
    case PropertyRow:
        return m_block->property(row.name.constData());
    case InValueRow: {
        const QString value
            = m_block->getInPortValue(m_block->getInPortIndex(QString::fromUtf8(row.name)));
        // A port that was never given a value holds a lone U+0000.
        return value == QString(QChar(0)) ? QString() : value;
    }
    case InPortRow:
        return m_block->getInPortShowName(QString::fromUtf8(row.name));
    case OutPortRow:
        return m_block->getOutPortShowName(QString::fromUtf8(row.name));
    case NodeRow: {
        // Several blocks on different nodes share none.
        QString shared;
        const QList<CBlock *> shown = blocks();
        // For nodes a, a, b the loop takes a, agrees on the second block and returns an empty text
        // at the third. A single block simply gives its own node.
        for (int i = 0; i < shown.size(); ++i) {
            const QString node = m_document->diagram()->node(shown.at(i));
            if (i > 0 && node != shared)
                return QString();
            shared = node;
        }
        return shared;
    }
    case CountRow:
        return tr("%n selected", nullptr, blocks().size());
    }
    return QVariant();
}

QVariant CPropertyModel::data(const QModelIndex &index, int role) const
{
    // A shown block may be gone while its rows are still there, so no row is read without one.
    if (!index.isValid() || index.row() >= m_rows.size() || blocks().isEmpty())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    if (index.column() == CaptionColumn) {
        if (role == Qt::DisplayRole)
            return caption(row);
        if (role == Qt::ToolTipRole && row.kind == PropertyRow)
            return QString::fromLatin1(row.name);
        return QVariant();
    }
    // createEditor() asks for this role to tell a cell with choices from the others, which fall
    // through to an invalid variant.
    if (role == ChoicesRole && row.kind == NodeRow)
        return m_document->diagram()->nodes();
    if (role == Qt::EditRole)
        return value(row);
    if (role == Qt::DisplayRole) {
        const QVariant v = value(row);
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads as 0.3. EditRole still
        // hands the editor the full double.
        if (typeOf(v) == QMetaType::Double)
            return QString::number(v.toDouble(), 'g', 15);
        return v.toString();
    }
    if (role == Qt::ToolTipRole && (row.kind == InPortRow || row.kind == OutPortRow))
        return tr("The show name of the port");
    if (role == Qt::ToolTipRole && row.kind == NodeRow) {
        return m_block ? tr("The node (process) that runs the block; %1 when none is named")
                             .arg(CDiagram::defaultNode())
                       : tr("The node that runs the selected blocks; empty while they differ");
    }
    if (role == Qt::ToolTipRole && row.kind == InValueRow)
        return tr("The value in-port %1 holds: no link drives it, so it keeps this value")
            .arg(QString::fromUtf8(row.name));
    return QVariant();
}

bool CPropertyModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Views respect flags(), but setData() can be called directly, so the conditions are checked
    // again. An invalid index fails as well, its column being -1.
    if (m_readOnly || role != Qt::EditRole || index.column() != ValueColumn
        || index.row() >= m_rows.size() || !m_rows.at(index.row()).editable)
        return false;
    // A copy, not a reference: push() runs the command at once, and a signal raised by it may
    // rebuild m_rows while row is still in use.
    const Row row = m_rows.at(index.row());
    // Handled before the test of m_block, which is null while several blocks are shown, although
    // their node can be edited.
    if (row.kind == NodeRow)
        return setNode(value.toString().trimmed());
    if (!m_block)
        return false;
    const QVariant old = this->value(row);
    QVariant typed = value;
    // The value keeps its type, so that the file reads it back as the same JSON type.
    if (old.isValid() && typeOf(typed) != typeOf(old) && !convertTo(typed, typeOf(old)))
        return false;
    // An edit that changes nothing counts as accepted but leaves no step on the undo stack.
    if (typed == old)
        return true;
    QUndoStack *stack = m_document->undoStack();
    switch (row.kind) {
    case ShowNameRow:
        stack->push(new CRenameCommand(m_document, m_block, typed.toString()));
        break;
    case PropertyRow:
        stack->push(new CPropertyCommand(m_document, m_block, row.name, typed));
        break;
    case InValueRow:
        stack->push(new CInPortValueCommand(
            m_document, m_block, QString::fromUtf8(row.name), typed.toString()));
        break;
    case InPortRow:
        stack->push(new CPortShowNameCommand(
            m_document, m_block, PortLinkIn, QString::fromUtf8(row.name), typed.toString()));
        break;
    case OutPortRow:
        stack->push(new CPortShowNameCommand(
            m_document, m_block, PortLinkOut, QString::fromUtf8(row.name), typed.toString()));
        break;
    case TypeRow:
    case InstanceRow:
    case NodeRow:
    case CountRow:
        // Not reached through the checks above: setNode() has taken the node row, and the other
        // three kinds are built as not editable.
        return false;
    }
    return true;
}

bool CPropertyModel::setNode(const QString &node)
{
    // An empty entry means the default node, and that name passes the same check as a typed one.
    const QString wanted = node.isEmpty() ? CDiagram::defaultNode() : node;
    QString error;
    if (!CDiagram::isValidNode(wanted, &error)) {
        Q_EMIT editRefused(tr("Cannot run the blocks on node \"%1\": %2").arg(wanted, error));
        return false;
    }
    QList<CBlock *> changing;
    // Only blocks not yet on the wanted node go into the command. With nodes a, b, b and b wanted,
    // one block moves; when none has to, the edit succeeds without an undo step.
    for (CBlock *block : blocks()) {
        if (m_document->diagram()->node(block) != wanted)
            changing.append(block);
    }
    if (!changing.isEmpty())
        m_document->undoStack()->push(new CNodeCommand(m_document, changing, wanted));
    return true;
}

Qt::ItemFlags CPropertyModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const bool editable = m_rows.at(index.row()).editable && !m_readOnly;
    if (index.column() == ValueColumn && editable)
        flags |= Qt::ItemIsEditable;
    // A value that cannot be edited is also disabled, so that views draw it greyed; its caption
    // stays enabled.
    if (index.column() == ValueColumn && !editable)
        flags &= ~Qt::ItemIsEnabled;
    return flags;
}

QVariant CPropertyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == CaptionColumn ? tr("Property") : tr("Value");
}

QWidget *CPropertyDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant choices = index.data(CPropertyModel::ChoicesRole);
    if (choices.isValid()) {
        // The names in use, and room for a new one.
        auto *combo = new QComboBox(parent);
        combo->setEditable(true);
        // NoInsert keeps Enter from adding the typed text to the list. The text is still the combo
        // box's value, which the delegate passes to setData().
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(choices.toStringList());
        return combo;
    }
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        // A spin box rounds to its decimals: with Qt's default of two, 0.001 would turn into 0 on
        // being edited.
        spin->setDecimals(6);
        spin->setRange(-1e12, 1e12);
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        spin->setRange(INT_MIN, INT_MAX);
    }
    return editor;
}
