// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPROPERTYMODEL_H
#define CPROPERTYMODEL_H

#include <CBlock.h>

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>

class CDiagram;
class CEditorDocument;
struct CLink;

// The settings of one block for the property panel: its show name, the properties its
// class declares and its dynamic properties under the captions propertyShowName() gives,
// the values of the in-ports that no link drives, under their show names, and the show
// names of its ports. Edits become commands on the document's undo stack.
class CPropertyModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { CaptionColumn, ValueColumn };
    enum Kind { TypeRow, InstanceRow, ShowNameRow, PropertyRow, InValueRow, InPortRow, OutPortRow };

    explicit CPropertyModel(CEditorDocument *document, QObject *parent = nullptr);

    CBlock *block() const { return m_block; }
    // Shows the blocks of document, and edits them with its commands, in place of the
    // document it showed; shows nothing until setBlock().
    void setDocument(CEditorDocument *document);
    // Shows block; null shows nothing.
    void setBlock(CBlock *block);
    // The row whose caption is caption; -1 for none.
    int rowOf(const QString &caption) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        Kind kind;
        QByteArray name; // a property's name, or a port's name in UTF-8
        bool editable;
    };
    void rebuild();
    void refresh();
    void watchLinks(CDiagram *diagram);
    // Rows come and go with the links into the block's in-ports.
    void linksChanged(const CLink &link);
    QVariant value(const Row &row) const;
    QString caption(const Row &row) const;

    CEditorDocument *m_document = nullptr;
    QPointer<CDiagram> m_watched;
    QPointer<CBlock> m_block;
    QList<Row> m_rows;
};

// Editors that fit each value: the stock ones of Qt, with more decimals for numbers.
class CPropertyDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

#endif // CPROPERTYMODEL_H
