// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef TICKTABLE_H
#define TICKTABLE_H

#include "librarytest.h"

#include <CDiagram.h>
#include <CDiagramFile.h>
#include <blockvalue.h>

#include <QHash>
#include <QImage>
#include <QStringList>
#include <QtTest>

/*
 * One library block placed alone in a diagram, run through a table of ticks. A tick is
 * written as the in-port values it sets and the out-port texts it must give:
 *
 *     "CU=true R=false > Q=false CV=1"
 *
 * An in-port that a tick does not name keeps the value it holds, as an in-port that no
 * link drives does; an out-port it does not name is not checked. "4* IN=true > Q=false"
 * runs the same tick four times, checking every one. After every tick the in-ports must
 * still hold what was set: a block never writes its own inputs.
 */
class CTickTable {
public:
    explicit CTickTable(const QString &type, double period = 0.01)
    {
        diagram.setPeriod(period);
        block = diagram.placeBlock(libraryRegistry(), type, QPointF(), &placeError);
    }

    // Runs \a ticks; returns what went wrong, or an empty text when every output matched.
    QString run(const QStringList &ticks)
    {
        if (!block)
            return QStringLiteral("the block was not placed: ") + placeError;
        int number = 0;
        for (const QString &row : ticks) {
            QString tick = row;
            int repeat = 1;
            const int star = tick.indexOf(QLatin1Char('*'));
            bool counted = false;
            const int times = star > 0 ? tick.left(star).toInt(&counted) : 0;
            if (counted) {
                repeat = times;
                tick.remove(0, star + 1);
            }
            const int split = tick.indexOf(QLatin1Char('>'));
            const QString inputs = split < 0 ? tick : tick.left(split);
            const QString outputs = split < 0 ? QString() : tick.mid(split + 1);
            for (int i = 0; i < repeat; ++i, ++number) {
                const QString fault = runTick(number, inputs, outputs);
                if (!fault.isEmpty())
                    return fault;
            }
        }
        return QString();
    }

    // Sets in-port \a name to \a value; false when the block has no such port.
    bool setInput(const QString &name, const QString &value)
    {
        const int index = block->getInPortIndex(name);
        if (index < 0)
            return false;
        block->setInPortValue(index, value);
        m_inputs.insert(name, value);
        return true;
    }

    QString output(const QString &name)
    {
        const int index = block->getOutPortIndex(name);
        return index < 0 ? QStringLiteral("(no such port)") : block->getOutPortValue(index);
    }

    QStringList errors() const { return diagram.errors(block->getUuid()); }

    CDiagram diagram;
    CBlock *block = nullptr;
    QString placeError;

private:
    static QList<QPair<QString, QString>> assignments(const QString &text)
    {
        QList<QPair<QString, QString>> result;
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            const int equals = word.indexOf(QLatin1Char('='));
            result.append({ word.left(equals), equals < 0 ? QString() : word.mid(equals + 1) });
        }
        return result;
    }

    QString runTick(int number, const QString &inputs, const QString &outputs)
    {
        const QString where = QStringLiteral("tick %1 (%2): ").arg(number).arg(inputs.trimmed());
        for (const auto &[name, value] : assignments(inputs)) {
            if (!setInput(name, value))
                return where + QStringLiteral("no in-port ") + name;
        }
        diagram.tick();
        for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
            const QString held = block->getInPortValue(block->getInPortIndex(it.key()));
            if (held != it.value())
                return where
                    + QStringLiteral("in-port %1 was overwritten: %2, not %3")
                          .arg(it.key(), held, it.value());
        }
        for (const auto &[name, expected] : assignments(outputs)) {
            const QString actual = output(name);
            if (actual != expected)
                return where + QStringLiteral("%1 = %2, expected %3").arg(name, actual, expected);
        }
        return QString();
    }

    QHash<QString, QString> m_inputs;
};

/*
 * The checks that every block of a category passes whatever its semantics, for a suite
 * to call from its own slots: its category, show names and icon, the value rule for
 * unreadable inputs, and extreme inputs.
 */
namespace TickTableChecks {

// Fills a table of (type, in-port) for every in-port of \a types.
inline void addInPortRows(const QStringList &types)
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("port");
    for (const QString &type : types) {
        const CBlock *prototype = libraryRegistry().prototype(type);
        QVERIFY2(prototype, qPrintable(type + QStringLiteral(" is not loaded")));
        std::unique_ptr<CBlock> block(prototype->newBlock());
        for (const CPort &port : block->getInPorts())
            QTest::addRow("%s.%s", qPrintable(type), qPrintable(port.name()))
                << type << port.name();
    }
}

/*
 * An unreadable in-port reads as the type's zero and relays the library's error text: a
 * block given "n/a" there gives the outputs of one given 0 (or false), tick after tick.
 */
inline void checkUnreadable(const QString &type, const QString &port)
{
    CTickTable unreadable(type);
    CTickTable zero(type);
    QVERIFY(unreadable.block && zero.block);
    unreadable.block->setInstanceName(QStringLiteral("probe"));
    const EPortDataType dataType
        = unreadable.block->getInPortDataType(unreadable.block->getInPortIndex(port));
    const bool isBool = dataType == PortDataBool;
    QVERIFY(unreadable.setInput(port, QStringLiteral("n/a")));
    QVERIFY(zero.setInput(port, isBool ? QStringLiteral("false") : QStringLiteral("0")));
    for (int tick = 0; tick < 3; ++tick) {
        unreadable.diagram.tick();
        zero.diagram.tick();
        QCOMPARE(unreadable.errors(),
            QStringList {
                QStringLiteral("probe: input \"%1\" is not a %2")
                    .arg(port, isBool ? QStringLiteral("boolean") : QStringLiteral("number")) });
        QVERIFY(zero.errors().isEmpty());
        for (int out = 0; out < zero.block->getOutPortSize(); ++out)
            QCOMPARE(unreadable.block->getOutPortValue(out), zero.block->getOutPortValue(out));
    }
}

// Every type of \a types is in \a category, shows a name for every port, has a caption
// for every property of its own, and draws an icon of its own unlike the others'.
inline void checkPresentation(const QStringList &types, const QString &category)
{
    QList<QImage> icons;
    for (const QString &type : types) {
        QCOMPARE(libraryRegistry().category(type), category);
        std::unique_ptr<CBlock> block(libraryRegistry().newBlock(type));
        QVERIFY2(block, qPrintable(type));
        checkShowNames(type, *block);
        if (QTest::currentTestFailed())
            return;
        const QImage icon = libraryRegistry().icon(type).pixmap(64, 64).toImage();
        QVERIFY2(!icon.isNull(), qPrintable(type));
        for (const QImage &other : std::as_const(icons))
            QVERIFY2(icon != other, qPrintable(type + QStringLiteral(" draws another's icon")));
        icons.append(icon);
    }
}

// Whether \a text is a value that a port of \a type gives and reads back unchanged.
inline bool readsBack(const QString &text, EPortDataType type)
{
    bool readable = false;
    switch (type) {
    case PortDataBool:
        return text == BlockValue::fromBool(BlockValue::toBool(text, &readable)) && readable;
    case PortDataInt:
        return text == BlockValue::fromInt(text.toLongLong(&readable)) && readable;
    default:
        return text == BlockValue::fromNumber(BlockValue::toNumber(text, &readable)) && readable;
    }
}

// The texts at the edges of what an in-port may hold: "\0" is the unset value.
inline void addExtremeRows(const QStringList &types)
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    const QStringList values { QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("-inf"),
        QStringLiteral("1.7976931348623157e+308"), QStringLiteral("-1.7976931348623157e+308"),
        QStringLiteral("5e-324"), QStringLiteral("9007199254740993"), QString(), QString(QChar(0)),
        QStringLiteral("\u2603 text") };
    for (const QString &type : types) {
        for (const QString &value : values)
            QTest::addRow("%s, %s", qPrintable(type),
                value == QString(QChar(0))
                    ? "unset"
                    : qPrintable(QLatin1Char('"') + value + QLatin1Char('"')))
                << type << value;
    }
}

/*
 * \a value in every in-port of a \a type block at once, and in each alone, for a few
 * ticks: every output is a value of its port's type that reads back to itself, and the
 * diagram saves, loads and saves again to the same bytes with the same outputs.
 */
inline void checkExtreme(const QString &type, const QString &value)
{
    std::unique_ptr<CBlock> probe(libraryRegistry().newBlock(type));
    QVERIFY(probe);
    for (int only = -1; only < probe->getInPortSize(); ++only) {
        CTickTable table(type);
        QVERIFY(table.block);
        for (int i = 0; i < table.block->getInPortSize(); ++i) {
            if (only < 0 || only == i)
                table.block->setInPortValue(i, value);
        }
        for (int tick = 0; tick < 3; ++tick) {
            table.diagram.tick();
            for (int out = 0; out < table.block->getOutPortSize(); ++out) {
                const QString text = table.block->getOutPortValue(out);
                QVERIFY2(readsBack(text, table.block->getOutPortDataType(out)),
                    qPrintable(QStringLiteral("%1 gives \"%2\"")
                                   .arg(table.block->getOutPortName(out), text)));
            }
        }
        const QByteArray saved = CDiagramFile::toJson(table.diagram);
        CDiagram loaded;
        QString error;
        QVERIFY2(
            CDiagramFile::fromJson(saved, loaded, libraryRegistry(), &error), qPrintable(error));
        QCOMPARE(CDiagramFile::toJson(loaded), saved);
        QCOMPARE(loaded.blocks().size(), 1);
        for (int out = 0; out < table.block->getOutPortSize(); ++out)
            QCOMPARE(loaded.blocks().constFirst()->getOutPortValue(out),
                table.block->getOutPortValue(out));
    }
}

// The slots of a suite's tables: a table of (type, ticks) run by CTickTable, and the rows
// of addInPortRows() and addExtremeRows().
inline void runRow()
{
    QFETCH(QString, type);
    QFETCH(QStringList, ticks);
    CTickTable table(type);
    const QString fault = table.run(ticks);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

inline void checkUnreadableRow()
{
    QFETCH(QString, type);
    QFETCH(QString, port);
    checkUnreadable(type, port);
}

inline void checkExtremeRow()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    checkExtreme(type, value);
}

} // namespace TickTableChecks

#endif // TICKTABLE_H
