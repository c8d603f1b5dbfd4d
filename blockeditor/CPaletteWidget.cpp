// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CPaletteWidget.h"

#include "CDiagramScene.h"

#include <CBlockRegistry.h>
#include <CCompositeBlock.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const int typeRole = Qt::UserRole;

// Drags carry the block type, which the canvas places where it is dropped.
class CPaletteTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QStringList mimeTypes() const override { return { CDiagramScene::typeMimeType() }; }

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
#else
    QMimeData *mimeData(const QList<QTreeWidgetItem *> items) const override
#endif
    {
        if (items.isEmpty())
            return nullptr;
        const QString type = items.first()->data(0, typeRole).toString();
        if (type.isEmpty())
            return nullptr;
        auto *data = new QMimeData;
        data->setData(CDiagramScene::typeMimeType(), type.toUtf8());
        data->setText(type);
        return data;
    }
};

} // namespace

CPaletteWidget::CPaletteWidget(const CBlockRegistry &registry, QWidget *parent)
    : QWidget(parent)
    , m_registry(registry)
    , m_search(new QLineEdit(this))
    , m_tree(new CPaletteTree(this))
{
    setObjectName(QStringLiteral("palette"));
    m_search->setObjectName(QStringLiteral("paletteSearch"));
    m_search->setPlaceholderText(tr("Search block types"));
    m_tree->setObjectName(QStringLiteral("paletteTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setDefaultDropAction(Qt::CopyAction);
    m_tree->setIconSize(QSize(24, 24));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_search);
    layout->addWidget(m_tree);
    rebuild();

    connect(m_search, &QLineEdit::textChanged, this, &CPaletteWidget::filter);
    // Return in the search field places the first type it leaves.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        const QStringList types = visibleTypes();
        if (!types.isEmpty())
            Q_EMIT placeRequested(types.first());
    });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        const QString type = item->data(0, typeRole).toString();
        if (!type.isEmpty())
            Q_EMIT placeRequested(type);
    });
}

QString CPaletteWidget::diagramCategory()
{
    return tr("This diagram");
}

void CPaletteWidget::reload()
{
    rebuild();
}

void CPaletteWidget::setDiagramTypes(const QStringList &types)
{
    if (types == m_diagramTypes)
        return;
    m_diagramTypes = types;
    rebuild();
}

QTreeWidgetItem *CPaletteWidget::addGroup(const QString &title)
{
    auto *group = new QTreeWidgetItem(m_tree, { title });
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    return group;
}

void CPaletteWidget::rebuild()
{
    m_tree->clear();
    m_skipped = nullptr;
    const CCompositeTypes &composites = m_registry.compositeTypes();
    // A composite type without an icon of its own is a folder of blocks.
    const QIcon compositeIcon = style()->standardIcon(QStyle::SP_DirIcon);
    auto addType = [&](QTreeWidgetItem *group, const QString &type, const QIcon &icon,
                       const QString &toolTip) {
        auto *item = new QTreeWidgetItem(group, { type });
        item->setData(0, typeRole, type);
        item->setIcon(0, icon.isNull() ? compositeIcon : icon);
        item->setToolTip(0, toolTip);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    };

    QMap<QString, QStringList> byCategory;
    for (const QString &type : m_registry.types()) {
        const QString category = m_registry.category(type);
        byCategory[category.isEmpty() ? tr("Other") : category].append(type);
    }
    for (const QString &type : composites.types()) {
        const QString category = composites.category(type);
        byCategory[category.isEmpty() ? tr("Other") : category].append(type);
    }
    for (auto it = byCategory.begin(); it != byCategory.end(); ++it) {
        QTreeWidgetItem *group = addGroup(it.key());
        QStringList &types = it.value();
        std::sort(types.begin(), types.end());
        for (const QString &type : qAsConst(types)) {
            if (m_registry.contains(type)) {
                addType(group, type, m_registry.icon(type),
                    tr("%1, from %2").arg(type, m_registry.fileName(type)));
            } else {
                addType(group, type, composites.icon(type),
                    tr("%1, a composite type from %2").arg(type, composites.fileName(type)));
            }
        }
        group->setExpanded(true);
    }
    if (!m_diagramTypes.isEmpty()) {
        QTreeWidgetItem *group = addGroup(diagramCategory());
        for (const QString &type : qAsConst(m_diagramTypes))
            addType(group, type, QIcon(), tr("%1, a composite type of this diagram").arg(type));
        group->setExpanded(true);
    }
    const QList<CSkippedPlugin> skipped = m_registry.skipped();
    if (!skipped.isEmpty()) {
        m_skipped = new QTreeWidgetItem(m_tree, { tr("Passed over (%1)").arg(skipped.size()) });
        m_skipped->setFlags(Qt::ItemIsEnabled);
        for (const CSkippedPlugin &plugin : skipped) {
            auto *item = new QTreeWidgetItem(m_skipped,
                { tr("%1: %2").arg(QFileInfo(plugin.fileName).fileName(), plugin.reason) });
            item->setToolTip(0, tr("%1\n%2").arg(plugin.fileName, plugin.reason));
            item->setFlags(Qt::ItemIsEnabled);
            item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    filter(m_search->text());
}

QTreeWidgetItem *CPaletteWidget::typeItem(const QString &type) const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = m_tree->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            if (group->child(j)->data(0, typeRole).toString() == type)
                return group->child(j);
        }
    }
    return nullptr;
}

QStringList CPaletteWidget::visibleTypes() const
{
    QStringList types;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = m_tree->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            QTreeWidgetItem *item = group->child(j);
            const QString type = item->data(0, typeRole).toString();
            if (!type.isEmpty() && !item->isHidden())
                types.append(type);
        }
    }
    return types;
}

void CPaletteWidget::setInterfaceShown(bool shown)
{
    if (shown == (m_interface != nullptr))
        return;
    if (!shown) {
        delete m_interface;
        m_interface = nullptr;
        return;
    }
    m_interface = new QTreeWidgetItem({ tr("Interface") });
    m_interface->setFlags(Qt::ItemIsEnabled);
    QFont bold = m_interface->font(0);
    bold.setBold(true);
    m_interface->setFont(0, bold);
    m_tree->insertTopLevelItem(0, m_interface);
    for (const QString &type : { CInterfaceBlock::inletType(), CInterfaceBlock::outletType() }) {
        auto *item = new QTreeWidgetItem(m_interface, { type });
        item->setData(0, typeRole, type);
        item->setToolTip(0,
            type == CInterfaceBlock::inletType() ? tr("An in-port of the composite type")
                                                 : tr("An out-port of the composite type"));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    }
    m_interface->setExpanded(true);
    filter(m_search->text());
}

void CPaletteWidget::filter(const QString &text)
{
    const QString needle = text.trimmed();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = m_tree->topLevelItem(i);
        if (group == m_skipped)
            continue;
        const bool groupMatches = group->text(0).contains(needle, Qt::CaseInsensitive);
        int shown = 0;
        for (int j = 0; j < group->childCount(); ++j) {
            QTreeWidgetItem *item = group->child(j);
            const bool match = groupMatches || item->text(0).contains(needle, Qt::CaseInsensitive);
            item->setHidden(!match);
            shown += match ? 1 : 0;
        }
        group->setHidden(shown == 0);
    }
}
