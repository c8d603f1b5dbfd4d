// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CPlaceholderBlock.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMutex>
#include <QSet>
#include <QUuid>
#include <QVariant>

namespace {

// Every placeholder alive, in any thread. Never destroyed, so that a placeholder that
// outlives the statics can still leave it.
struct Alive {
    QMutex mutex;
    QSet<const CBlock *> blocks;
};

// The function-local static is built once even when several threads make the first call; the mutex
// inside guards the set from then on.
Alive &alive()
{
    static Alive *const placeholders = new Alive;
    return *placeholders;
}

// Recreates one side's ports in the record's array order, so a port's index is its position in
// that array. A missing or non-array value gives an empty list and adds no ports.
void addPorts(CPlaceholderBlock *block, const QJsonValue &ports, bool out)
{
    const QJsonArray list = ports.toArray();
    for (const QJsonValue &entry : list) {
        const QJsonObject port = entry.toObject();
        const QString name = port.value(QLatin1String("name")).toString();
        EPortDataType type = PortDataInt;
        // The result is ignored on purpose of the default: a type that is not recognised leaves
        // the variable untouched, so the port stays PortDataInt.
        CPlaceholderBlock::portDataType(port.value(QLatin1String("type")), &type);
        const CPort made(block, name, type);
        if (out)
            block->addOutPort(made);
        else
            block->addInPort(made);
        const int index = out ? block->getOutPortSize() - 1 : block->getInPortSize() - 1;
        const QJsonValue showName = port.value(QLatin1String("showName"));
        // Only a string is applied; an absent key leaves what the new port came with.
        if (showName.isString()) {
            if (out)
                block->setOutPortShowName(index, showName.toString());
            else
                block->setInPortShowName(index, showName.toString());
        }
        const QJsonValue value = port.value(QLatin1String("value"));
        if (value.isString()) {
            if (out)
                block->setOutPortValue(index, value.toString());
            else
                block->setInPortValue(index, value.toString());
        }
    }
}

// What a block that was never told otherwise has: CBlock's defaults.
double recordNumber(const QJsonObject &record, QLatin1String key)
{
    return record.value(key).toDouble(0);
}

} // namespace

CPlaceholderBlock::CPlaceholderBlock(const QJsonObject &record)
    : m_record(record)
{
    addPorts(this, record.value(QLatin1String("in")), false);
    addPorts(this, record.value(QLatin1String("out")), true);
    const QMutexLocker locker(&alive().mutex);
    alive().blocks.insert(this);
}

CPlaceholderBlock::~CPlaceholderBlock()
{
    // Runs before the CBlock part is destroyed and the memory freed, so a later block at the same
    // address is not mistaken for a placeholder.
    const QMutexLocker locker(&alive().mutex);
    alive().blocks.remove(this);
}

bool CPlaceholderBlock::isPlaceholder(const CBlock *block)
{
    // The pointer is only compared, never followed, so null or a block already deleted gives
    // false.
    const QMutexLocker locker(&alive().mutex);
    return alive().blocks.contains(block);
}

CBlock *CPlaceholderBlock::newBlock() const
{
    // Copies the record as read, so a uuid, name or position changed on this block since is not
    // carried over.
    return new CPlaceholderBlock(m_record);
}

QString CPlaceholderBlock::type() const
{
    return m_record.value(QLatin1String("type")).toString();
}

QJsonObject CPlaceholderBlock::currentRecord()
{
    QJsonObject record = m_record;
    const QUuid uuid = getUuid();
    // Compares parsed uuids, not text, so another spelling of the same uuid is kept as the file
    // had it.
    if (QUuid::fromString(m_record.value(QLatin1String("uuid")).toString()) != uuid)
        record.insert(QLatin1String("uuid"), uuid.toString());
    const QString instanceName = getInstanceName();
    if (m_record.value(QLatin1String("instanceName")).toString() != instanceName)
        record.insert(QLatin1String("instanceName"), instanceName);
    const QString showName = getCustomShowName();
    if (m_record.value(QLatin1String("showName")).toString() != showName)
        record.insert(QLatin1String("showName"), showName);
    for (const char *key : { "x", "y" }) {
        // An unset property converts to 0, as does a missing key, so a block never placed gains no
        // "x" or "y". With "x" 40 in the record and the block at 60, 60 is written.
        const QVariant position = property(key[0] == 'x' ? "__position_x" : "__position_y");
        if (position.toDouble() != recordNumber(m_record, QLatin1String(key)))
            record.insert(QLatin1String(key), QJsonValue::fromVariant(position));
    }
    return record;
}

bool CPlaceholderBlock::portDataType(const QJsonValue &value, EPortDataType *type)
{
    if (value.isString()) {
        static const char *const names[] = { "int", "float", "bool", "string", "event" };
        const QString name = value.toString();
        // The index becomes the enumerator, so the names must stay in EPortDataType's order.
        for (int i = 0; i < 5; ++i) {
            if (name == QLatin1String(names[i])) {
                *type = EPortDataType(i);
                return true;
            }
        }
        return false;
    }
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Clamping first keeps the cast to int in range. 2.5 becomes 2 and 3000000000 becomes
    // 2147483647; both differ from the input and are refused. A whole number such as 7 passes,
    // though it has no name above.
    if (number != double(int(qBound(-2147483648.0, number, 2147483647.0))))
        return false;
    *type = EPortDataType(int(number));
    return true;
}
