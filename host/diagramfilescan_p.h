// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef DIAGRAMFILESCAN_P_H
#define DIAGRAMFILESCAN_P_H

// Not installed: a piece of CDiagramFile, shared only by its sources in this folder.

#include <QByteArray>
#include <QString>

namespace DiagramFilePrivate {

// Where the byte at \a offset of \a data stands: "line 3, column 7", columns counted in
// characters of the UTF-8 text.
QString lineAndColumn(const QByteArray &data, int offset);

// The offset of the first key that an object of \a data repeats, or -1. QJsonDocument
// takes the last of repeated keys without a word (and Qt 5 leaks the value it drops),
// so the reader refuses them. Only the structure is followed here; whatever is not JSON
// is left for QJsonDocument to report.
int repeatedKey(const QByteArray &data);

} // namespace DiagramFilePrivate

#endif // DIAGRAMFILESCAN_P_H
