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

// The settings of one block for the property panel: its show name, the node that runs it,
// the properties its class declares and its dynamic properties under the captions
// propertyShowName() gives, the values of the in-ports that no link drives, under their
// show names, and the show names of its ports. For several blocks, what they share: the
// node. Edits become commands on the document's undo stack.
class CPropertyModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { CaptionColumn, ValueColumn };
    enum Kind {
        TypeRow,
        InstanceRow,
        ShowNameRow,
        PropertyRow,
        InValueRow,
        InPortRow,
        OutPortRow,
        NodeRow,
        CountRow
    };
    // The names an editor offers for a value: for the node, the diagram's nodes.
    enum { ChoicesRole = Qt::UserRole + 1 };

    explicit CPropertyModel(CEditorDocument *document, QObject *parent = nullptr);

    CBlock *block() const { return m_block; }
    // Shows the blocks of document, and edits them with its commands, in place of the
    // document it showed; shows nothing until setBlock().
    void setDocument(CEditorDocument *document);
    // Shows block; null shows nothing.
    void setBlock(CBlock *block);
    // The blocks shown: one, several or none.
    QList<CBlock *> blocks() const;
    // Shows one block as setBlock() does, several by what they share, none as nothing.
    void setBlocks(const QList<CBlock *> &blocks);
    // Whether every row is read-only, as for a diagram that is being watched.
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    // The row whose caption is caption; -1 for none.
    int rowOf(const QString &caption) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // An edit was refused, for the status bar: why.
    void editRefused(const QString &message);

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
    // Makes node run the blocks shown, as one step; false, said by editRefused(), for a
    // name that cannot name a node.
    bool setNode(const QString &node);

    CEditorDocument *m_document = nullptr;
    QPointer<CDiagram> m_watched;
    QPointer<CBlock> m_block;
    // Two or more blocks shown at once; empty when one or none is.
    QList<QPointer<CBlock>> m_several;
    QList<Row> m_rows;
    bool m_readOnly = false;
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
