// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "testblock.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QTest>

// Reads the icons under :/plugin from Qt's resource system without loading a library first, and
// checks their storage, pixel format and folder listings. The rows of icons_data() feed icons()
// one path at a time; the other two slots stand alone.
class tst_Resources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void icons_data();
    void icons();
    void listings();
    void baseBlockStillHasNoIcon();
};

void tst_Resources::icons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("template") << ":/plugin/icons/template.png";
    QTest::addRow("default") << ":/plugin/icons/default.png";
}

void tst_Resources::icons()
{
    QFETCH(QString, path);

    QVERIFY(QFile::exists(path));
    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // No lang attribute in the resource description: Qt reports the C locale.
    QCOMPARE(resource.locale().language(), QLocale::C);

    const QImage image(path);
    QCOMPARE(image.size(), QSize(30, 30));
    QVERIFY(image.hasAlphaChannel());

    // The IHDR chunk right after the 8-byte signature: width, height, bit depth, colour
    // type, compression, filter, interlace.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // 29 bytes reach just to the interlace byte: 8 of signature, 4 of chunk length, 4 of chunk
    // type and 13 of IHDR data, at offsets 16 to 28.
    const QByteArray head = file.read(29);
    QCOMPARE(head.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
    QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(head.at(24)), 8);
    // Colour type 6 is RGB with alpha.
    QCOMPARE(int(head.at(25)), 6);
    QCOMPARE(int(head.at(28)), 0);
}

void tst_Resources::listings()
{
    QCOMPARE(QDir(QStringLiteral(":/plugin/icons")).entryList(),
        QStringList({ "default.png", "template.png" }));
    QCOMPARE(QDir(QStringLiteral(":/plugin")).entryList(), QStringList { "icons" });
}

void tst_Resources::baseBlockStillHasNoIcon()
{
    TestBlock block;
    QVERIFY(QFile::exists(QStringLiteral(":/plugin/icons/default.png")));
    // The default icon being available must not make a plain block return it.
    QVERIFY(block.getIcon().isNull());
}

QTEST_GUILESS_MAIN(tst_Resources)
#include "tst_resources.moc"
