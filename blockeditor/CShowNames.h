// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CSHOWNAMES_H
#define CSHOWNAMES_H

#include <QHash>
#include <QString>

class CBlock;
class CDiagram;

// The names a person sees in the status bar, the log and the undo history: a block by
// its show name, with its instance name where another block of the diagram shows the
// same; a port by its show name. Counts the show names once, for naming many blocks.
class CShowNames {
public:
    explicit CShowNames(const CDiagram &diagram);

    QString block(CBlock *block) const;
    // The show name, or the instance name of a block that has none.
    static QString shown(CBlock *block);
    static QString inPort(CBlock *block, const QString &port);
    static QString outPort(CBlock *block, const QString &port);
    // A block of the diagram it belongs to, for the commands that hold no names of their own.
    static QString of(CBlock *block);

private:
    QHash<QString, int> m_counts;
};

#endif // CSHOWNAMES_H
