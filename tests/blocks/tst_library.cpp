// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "blocktable.h"

#include <CDiagramFile.h>
#include <blockvalue.h>

#include <QImage>

// Every block type of the build's plug-in folder, whoever wrote it, against the inputs
// that break blocks: unset, unreadable and extreme values.
class tst_Library : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void extremeInputs_data();
    void extremeInputs();
    void presentation();
    void unlinkedInputKeepsItsValue();
};

namespace {

const QStringList extremes = { QString(QChar(0)), QString(), QStringLiteral("n/a"),
    QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("-inf"), QStringLiteral("1e308"),
    QStringLiteral("-1.7976931348623157e308"), QStringLiteral("5e-324"), QStringLiteral("true"),
    QStringLiteral("9223372036854775807") };

// Why \a value, written to an out-port of \a type, would not read back by the value
// rule to itself; empty when it does.
QString unreadable(EPortDataType type, const QString &value)
{
    if (BlockValue::isUnset(value) || type == PortDataString || type == PortDataEvent)
        return QString();
    bool ok = false;
    if (type == PortDataBool) {
        ok = value == QLatin1String("true") || value == QLatin1String("false");
    } else if (type == PortDataInt) {
        ok = QString::number(value.toLongLong(&ok)) == value && ok;
    } else {
        const double number = BlockValue::toNumber(value, &ok);
        ok = ok && BlockValue::fromNumber(number) == value;
    }
    return ok ? QString() : QStringLiteral("\"%1\" does not read back").arg(value);
}

} // namespace

void tst_Library::initTestCase()
{
    QVERIFY2(libraryRegistry().types().size() >= 31,
        qPrintable(libraryRegistry().types().join(QLatin1Char(' '))));
}

void tst_Library::extremeInputs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("pattern");
    for (const QString &type : libraryRegistry().types()) {
        for (int i = 0; i < extremes.size(); ++i)
            QTest::addRow("%s %s", qPrintable(type), qPrintable(BlockTable::encode(extremes.at(i))))
                << type << i;
        // Each in-port a different one.
        QTest::addRow("%s mixed", qPrintable(type)) << type << -1;
    }
}

void tst_Library::extremeInputs()
{
    QFETCH(QString, type);
    QFETCH(int, pattern);
    CDiagram diagram;
    CBlock *block = diagram.placeBlock(libraryRegistry(), type);
    QVERIFY(block);
    QStringList inputs;
    for (int i = 0; i < block->getInPortSize(); ++i)
        inputs << extremes.at(pattern < 0 ? (i * 3 + 1) % extremes.size() : pattern);
    for (int tick = 0; tick < 3; ++tick) {
        for (int i = 0; i < inputs.size(); ++i)
            block->setInPortValue(i, inputs.at(i));
        diagram.tick();
        for (int i = 0; i < inputs.size(); ++i)
            QCOMPARE(block->getInPortValue(i), inputs.at(i));
        for (int i = 0; i < block->getOutPortSize(); ++i) {
            const QString why = unreadable(block->getOutPortDataType(i), block->getOutPortValue(i));
            QVERIFY2(
                why.isEmpty(), qPrintable(block->getOutPortName(i) + QLatin1String(": ") + why));
        }
        block->selfCheck();
    }

    // The file keeps every value, and writes the same bytes once read back.
    const QByteArray saved = CDiagramFile::toJson(diagram);
    CDiagram loaded;
    QString error;
    QVERIFY2(CDiagramFile::fromJson(saved, loaded, libraryRegistry(), &error), qPrintable(error));
    QCOMPARE(CDiagramFile::toJson(loaded), saved);
    CBlock *again = loaded.block(block->getUuid());
    QVERIFY(again);
    for (int i = 0; i < block->getInPortSize(); ++i)
        QCOMPARE(again->getInPortValue(i), block->getInPortValue(i));
    for (int i = 0; i < block->getOutPortSize(); ++i)
        QCOMPARE(again->getOutPortValue(i), block->getOutPortValue(i));
    loaded.tick();
}

// Each type is drawn with an icon of its own, in a category, and names its ports and
// its settings for a person.
void tst_Library::presentation()
{
    QHash<QString, QString> drawnBy;
    for (const QString &type : libraryRegistry().types()) {
        QVERIFY2(!libraryRegistry().category(type).isEmpty(), qPrintable(type));
        const std::unique_ptr<CBlock> block(libraryRegistry().prototype(type)->newBlock());
        const QImage icon = block->getIcon().pixmap(32, 32).toImage();
        QVERIFY2(!icon.isNull(), qPrintable(type));
        const QString key = QString::fromLatin1(
            QByteArray::number(qHashBits(icon.constBits(), size_t(icon.sizeInBytes()))));
        QVERIFY2(!drawnBy.contains(key),
            qPrintable(QStringLiteral("%1 has the icon of %2").arg(type, drawnBy.value(key))));
        drawnBy.insert(key, type);
        checkShowNames(type, *block);
        if (QTest::currentTestFailed())
            return;
    }
}

// An in-port that no link drives keeps the value set on it, through ticks and the file,
// so that an operand can be a constant without a block of its own.
void tst_Library::unlinkedInputKeepsItsValue()
{
    CDiagram diagram;
    CBlock *source = diagram.placeBlock(libraryRegistry(), QStringLiteral("Constant"));
    CBlock *add = diagram.placeBlock(libraryRegistry(), QStringLiteral("ADD"));
    QVERIFY(source && add);
    source->setProperty("value", QStringLiteral("2"));
    QVERIFY(diagram.link(
        { source->getUuid(), QStringLiteral("out"), add->getUuid(), QStringLiteral("IN1") }));
    add->setInPortValue(1, QStringLiteral("10"));
    for (int i = 0; i < 3; ++i) {
        diagram.tick();
        QCOMPARE(add->getOutPortValue(0), QStringLiteral("12"));
        QCOMPARE(add->getInPortValue(1), QStringLiteral("10"));
    }
    CDiagram loaded;
    QString error;
    QVERIFY2(
        CDiagramFile::fromJson(CDiagramFile::toJson(diagram), loaded, libraryRegistry(), &error),
        qPrintable(error));
    source = loaded.block(source->getUuid());
    add = loaded.block(add->getUuid());
    source->setProperty("value", QStringLiteral("-1"));
    loaded.tick();
    QCOMPARE(add->getOutPortValue(0), QStringLiteral("9"));
}

QTEST_MAIN(tst_Library)
#include "tst_library.moc"
