// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPALETTEWIDGET_H
#define CPALETTEWIDGET_H

#include <QTreeWidget>
#include <QWidget>

class CBlockRegistry;
class QLineEdit;

// The registry's block types, grouped by category, with a search field. A type is
// dragged onto the canvas, or activated (double-click, Return) to be placed. The
// registry's composite types stand beside the plug-ins' under the category their files
// name, and the open diagram's own under diagramCategory(). The plug-in files that the
// registry passed over are listed at the end with their reasons.
class CPaletteWidget : public QWidget {
    Q_OBJECT

public:
    explicit CPaletteWidget(const CBlockRegistry &registry, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QTreeWidget *tree() const { return m_tree; }
    // The tree item of type; null when there is none.
    QTreeWidgetItem *typeItem(const QString &type) const;
    // The types that the search leaves visible, in the order shown.
    QStringList visibleTypes() const;
    // Shows the registry's types again, for the files it has loaded since.
    void reload();
    // The composite types of the open diagram; the palette is rebuilt when they change.
    void setDiagramTypes(const QStringList &types);
    QStringList diagramTypes() const { return m_diagramTypes; }
    static QString diagramCategory();
    // Offers the Inlet and the Outlet first, as a composite's inside places them.
    void setInterfaceShown(bool shown);

Q_SIGNALS:
    void placeRequested(const QString &type);

private:
    void filter(const QString &text);
    void rebuild();
    QTreeWidgetItem *addGroup(const QString &title);

    const CBlockRegistry &m_registry;
    QStringList m_diagramTypes;
    QLineEdit *m_search;
    QTreeWidget *m_tree;
    QTreeWidgetItem *m_skipped = nullptr;
    QTreeWidgetItem *m_interface = nullptr;
};

#endif // CPALETTEWIDGET_H
