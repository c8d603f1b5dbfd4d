// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <QObject>

#include <cstdlib>

// A plug-in of another interface. Its root object must never be made: making it ends
// the process, so a suite that survives loading its folder has shown that.
class COtherPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.blockmodel.test.Other/1.0" FILE "otheriid.json")

public:
    COtherPlugin() { std::abort(); }
};

#include "otheriid.moc"
