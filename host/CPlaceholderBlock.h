// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPLACEHOLDERBLOCK_H
#define CPLACEHOLDERBLOCK_H

#include <CBlock.h>

#include <QJsonObject>

// Stands in for a block whose type no plug-in offers, so that a diagram file that names
// it loses nothing: the block keeps the record it was read from and is written back from
// it. Its ports are the record's, so that its links stay; it is never executed. A host
// may still move, rename or give it a fresh uuid (a paste does); those follow the block,
// everything else the record. Private to the host kit, and known by identity, not by its
// class name, which a plug-in's class may have too.
class CPlaceholderBlock : public CBlock {
    Q_OBJECT

public:
    // The record is one entry of a diagram file's "blocks", already checked by the reader.
    explicit CPlaceholderBlock(const QJsonObject &record);
    ~CPlaceholderBlock() override;

    // Whether \a block is one of the kit's placeholders, alive now.
    static bool isPlaceholder(const CBlock *block);

    CBlock *newBlock() const override;
    void execute() override { }

    QString type() const;
    // The record as it was read.
    QJsonObject record() const { return m_record; }
    // The record as it is to be written: as read, with the block's uuid, names and
    // position wherever the block no longer has the record's.
    QJsonObject currentRecord();

    // The data type that a port record's "type" names: a data type's name or its number.
    static bool portDataType(const QJsonValue &value, EPortDataType *type);

private:
    QJsonObject m_record;
};

#endif // CPLACEHOLDERBLOCK_H
