// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef DIAGRAMFILEREADER_P_H
#define DIAGRAMFILEREADER_P_H

// Not installed: a piece of CDiagramFile, shared only by its sources in this folder.

#include "CDiagram.h"
#include "diagramfileformat_p.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <utility>
#include <vector>

class CBlock;
class CBlockRegistry;

namespace DiagramFilePrivate {

// Reading. Everything is checked and built aside, on blocks that no diagram holds yet;
// the diagram is touched only once the whole file has passed.

// Where in the file a value stands ("blocks[2].in[0].name"), spelt out only when a
// message needs it: a file of many blocks passes without building a text for each.
struct Place {
    const Place *parent;
    QLatin1String key;
    int index;
    const QString *name;

    QString text() const
    {
        const QString prefix = parent ? parent->text() : QString();
        if (index >= 0)
            return prefix + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
        const QString own = name ? *name : QString(key);
        return prefix.isEmpty() ? own : prefix + QLatin1Char('.') + own;
    }
};

inline Place root(QLatin1String key)
{
    return Place { nullptr, key, -1, nullptr };
}

inline Place at(const Place &place, int index)
{
    return Place { &place, QLatin1String(), index, nullptr };
}

inline Place dot(const Place &place, QLatin1String key)
{
    return Place { &place, key, -1, nullptr };
}

// The key must outlive the place.
inline Place dot(const Place &place, const QString &key)
{
    return Place { &place, QLatin1String(), -1, &key };
}

struct Staged {
    std::unique_ptr<CBlock> block;
    QString type;
    QString name; // for messages: the instance name, else the uuid
    QString node; // empty for the default node
};
class Reader {
public:
    Reader(const CBlockRegistry &registry, QStringList *warnings)
        : m_registry(registry)
        , m_warnings(warnings)
    {
    }

    QString error;
    std::vector<Staged> blocks;
    std::vector<CLink> links;
    // The order in which links can be made so that each cycle check stays short: by the
    // position of the driving block in a topological order.
    std::vector<int> linkOrder;
    // The keys of links[first] that the format does not know.
    std::vector<std::pair<int, QJsonObject>> keptLinks;

    // Gives the diagram the unknown keys of the links read, all of its own with \a replace.
    void keepLinkKeys(CDiagram &diagram, bool replace) const;

    bool readBlocks(const QJsonValue &value, const Place &place, const CDiagram *existing);
    // Links among the staged blocks; with \a outside also to blocks of that diagram.
    bool readLinks(const QJsonValue &value, const Place &place);

private:
    // The records' uuids, each with its record's index, sorted: a reading keeps nothing per
    // block that it frees only at its end. The inside of each composite instance is read on
    // its own, and the small pieces one reading freed at once would take the first blocks
    // of the next instance, strewn over the heap, where every tick reaches them slowly.
    std::vector<std::pair<QUuid, int>> m_uuids;
    // One copy of each block type's name, which the staged blocks share.
    QSet<QString> m_types;

    // The index of the first record of \a uuid; -1 for none.
    int indexOf(const QUuid &uuid) const;

    bool fail(const Place &place, const QString &what)
    {
        error = place.text() + QLatin1String(": ") + what;
        return false;
    }
    void warn(const Place &place, const QString &what)
    {
        if (m_warnings)
            m_warnings->append(place.text() + QLatin1String(": ") + what);
    }
    bool wrongKind(const Place &place, const char *needed, const QJsonValue &found)
    {
        return fail(place,
            QStringLiteral("%1 is needed, not %2").arg(QLatin1String(needed), kindOf(found)));
    }

    bool readBlock(const QJsonValue &value, const Place &place, const CDiagram *existing);
    bool applySettings(CBlock *block, const QJsonObject &record, const Place &place);
    bool applyProperties(CBlock *block, const QJsonValue &value, const Place &place);
    bool applyProperty(
        CBlock *block, const QString &name, const QJsonValue &value, const Place &place);
    bool applyPorts(CBlock *block, const QJsonValue &value, bool out, const Place &place,
        const QString &type, bool placeholder, QJsonObject *kept);
    // Reads a link and the indices of the staged blocks it joins.
    bool readLink(const QJsonValue &value, const Place &place, CLink *link, int *from, int *to,
        QJsonObject *kept);
    bool resolveBlock(
        const QJsonObject &record, QLatin1String key, const Place &place, QUuid *uuid, int *index);
    bool readText(const QJsonObject &record, QLatin1String key, const Place &place, QString *text,
        bool required);

    const CBlockRegistry &m_registry;
    QStringList *m_warnings;
};

} // namespace DiagramFilePrivate

#endif // DIAGRAMFILEREADER_P_H
