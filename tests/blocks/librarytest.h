// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef LIBRARYTEST_H
#define LIBRARYTEST_H

#include <CBlock.h>
#include <CBlockRegistry.h>

#include <QMetaProperty>
#include <QtTest>

#include <memory>

// What every suite of the library shares, whichever table it runs its blocks with.

// The library's plug-ins, loaded once for the whole suite from the build's plug-in folder.
inline const CBlockRegistry &libraryRegistry()
{
    static const std::unique_ptr<CBlockRegistry> registry = [] {
        auto loaded = std::make_unique<CBlockRegistry>();
        loaded->load({ QStringLiteral(BLOCKMODEL_PLUGIN_DIR) });
        return loaded;
    }();
    return *registry;
}

// \a block, of \a type, shows a name for every port and a caption for every property of
// its own.
inline void checkShowNames(const QString &type, CBlock &block)
{
    for (int i = 0; i < block.getInPortSize(); ++i)
        QVERIFY2(!block.getInPortShowName(i).isEmpty(), qPrintable(type));
    for (int i = 0; i < block.getOutPortSize(); ++i)
        QVERIFY2(!block.getOutPortShowName(i).isEmpty(), qPrintable(type));
    const QMetaObject *meta = block.metaObject();
    for (int i = CBlock::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta->property(i).name());
        const QString caption = block.propertyShowName(name);
        QVERIFY2(!caption.isEmpty() && caption != name,
            qPrintable(type + QLatin1Char('.') + name + QLatin1String(" has no caption")));
    }
}

#endif // LIBRARYTEST_H
