// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Built without linking the library: it must bring its icons with it when loaded at
// run time, and take them away again when unloaded.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QResource>
#include <QTest>

// Loads the library at run time through QLibrary and checks that the icons under :/plugin enter
// Qt's resource system with the load and leave it with the unload. One slot looks closely at the
// images during a single cycle, the other repeats the cycle to show that registration and removal
// stay paired. The absence checks before the first load only hold while the test binary has no
// such resources of its own.
class tst_ResourceLoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconsLiveAsLongAsTheLibrary();
    void loadAndUnloadManyTimes();
};

void tst_ResourceLoad::iconsLiveAsLongAsTheLibrary()
{
    const QStringList paths { ":/plugin/icons/template.png", ":/plugin/icons/default.png" };
    for (const QString &path : paths)
        QVERIFY2(!QFile::exists(path), qPrintable(path));

    QLibrary library(QStringLiteral(BLOCKMODEL_LIBRARY));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    for (const QString &path : paths) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
        const QImage image(path);
        QCOMPARE(image.size(), QSize(30, 30));
        QVERIFY(image.hasAlphaChannel());
    }
    QCOMPARE(QDir(QStringLiteral(":/plugin/icons")).entryList(),
        QStringList({ "default.png", "template.png" }));

    // The QLibrary destructor does not unload, so this explicit call is needed before the icons
    // can be expected to be gone.
    QVERIFY2(library.unload(), qPrintable(library.errorString()));
    for (const QString &path : paths)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    QVERIFY(!QDir(QStringLiteral(":/plugin")).exists());
}

void tst_ResourceLoad::loadAndUnloadManyTimes()
{
    const QString path = QStringLiteral(":/plugin/icons/template.png");
    for (int cycle = 0; cycle < 500; ++cycle) {
        QLibrary library(QStringLiteral(BLOCKMODEL_LIBRARY));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        QVERIFY2(QFile::exists(path), qPrintable(QString::number(cycle)));
        QVERIFY(library.unload());
        // An icon still found here would mean that this cycle's unload left its registration
        // behind.
        QVERIFY2(!QFile::exists(path), qPrintable(QString::number(cycle)));
    }
}

QTEST_GUILESS_MAIN(tst_ResourceLoad)
#include "tst_resourceload.moc"
