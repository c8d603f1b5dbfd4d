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
#include <QVBoxLayout>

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

    QMap<QString, QStringList> byCategory;
    for (const QString &type : registry.types()) {
        const QString category = registry.category(type);
        byCategory[category.isEmpty() ? tr("Other") : category].append(type);
    }
    for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it) {
        auto *group = new QTreeWidgetItem(m_tree, { it.key() });
        group->setFlags(Qt::ItemIsEnabled);
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        for (const QString &type : it.value()) {
            auto *item = new QTreeWidgetItem(group, { type });
            item->setData(0, typeRole, type);
            item->setIcon(0, registry.icon(type));
            item->setToolTip(0, tr("%1, from %2").arg(type, registry.fileName(type)));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        }
        group->setExpanded(true);
    }
    const QList<CSkippedPlugin> skipped = registry.skipped();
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
