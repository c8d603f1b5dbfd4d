// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BLOCKTABLE_H
#define BLOCKTABLE_H

#include "librarytest.h"

#include <CDiagram.h>

#include <QRegularExpression>
#include <QtTest>

/*
 * One block of a library type, placed alone in a diagram and run tick by tick with the
 * in-port values of a table row. A row is a list of ticks, each written as text:
 *
 *     "IN... -> OUT... | ERROR..."
 *
 * the in-port values in port order, separated by spaces, then the out-port values the
 * tick must give, then the errors it must relay (without the block's instance name),
 * separated by " | ". "_" stands for the unset value of a port and '' for the empty
 * text; "=" leaves an in-port as it was. A tick with no "|" must relay nothing.
 */
namespace BlockTable {

inline QString decode(const QString &token)
{
    if (token == QLatin1String("_"))
        return QString(QChar(0));
    if (token == QLatin1String("''"))
        return QString();
    return token;
}

inline QString encode(const QString &value)
{
    if (value.size() == 1 && value.at(0) == QChar(0))
        return QStringLiteral("_");
    return value.isEmpty() ? QStringLiteral("''") : value;
}

// A diagram of \a period holding one block of \a type, with its properties written as
// "name=value" (converted as QObject::setProperty() converts a text).
class Runner {
public:
    Runner(const QString &type, const QStringList &properties = QStringList(), double period = 0.01)
    {
        diagram.setPeriod(period);
        QString reason;
        block = diagram.placeBlock(libraryRegistry(), type, QPointF(), &reason);
        if (!block) {
            failure = QStringLiteral("no block of type %1: %2").arg(type, reason);
            return;
        }
        for (const QString &setting : properties) {
            const int equals = setting.indexOf(QLatin1Char('='));
            const QByteArray name = setting.left(equals).toLatin1();
            if (block->metaObject()->indexOfProperty(name.constData()) < 0
                || !block->setProperty(name.constData(), setting.mid(equals + 1)))
                failure = QStringLiteral("%1 takes no property setting %2").arg(type, setting);
        }
    }

    // Runs one tick written as above; returns the tick as it ran, in the same form.
    QString tick(const QString &row)
    {
        const QString inputs = row.section(QLatin1String("->"), 0, 0).trimmed();
        const QStringList values = inputs.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < values.size(); ++i) {
            if (values.at(i) != QLatin1String("="))
                block->setInPortValue(i, decode(values.at(i)));
        }
        diagram.tick();
        QStringList outputs;
        for (int i = 0; i < block->getOutPortSize(); ++i)
            outputs << encode(block->getOutPortValue(i));
        QString ran = inputs + QLatin1String(" -> ") + outputs.join(QLatin1Char(' '));
        const QString prefix = block->getInstanceName() + QLatin1String(": ");
        for (QString error : diagram.errors(block->getUuid())) {
            if (error.startsWith(prefix))
                error.remove(0, prefix.size());
            ran += QLatin1String(" | ") + error;
        }
        return ran.trimmed();
    }

    CDiagram diagram;
    CBlock *block = nullptr;
    QString failure;
};

// Runs every tick of \a ticks on a new block of \a type and compares each as text.
inline void compare(const QString &type, const QStringList &properties, const QStringList &ticks,
    double period = 0.01)
{
    Runner runner(type, properties, period);
    QVERIFY2(runner.failure.isEmpty(), qPrintable(runner.failure));
    for (int i = 0; i < ticks.size(); ++i) {
        const QString expected = ticks.at(i).simplified();
        const QString ran = runner.tick(expected);
        QVERIFY2(ran == expected,
            qPrintable(
                QStringLiteral("tick %1:\n   ran: %2\n  want: %3").arg(i + 1).arg(ran, expected)));
    }
}

// The columns of a table of rows for compare(): type, properties and ticks.
inline void addColumns()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("ticks");
}

// Runs the current row of a table made with addColumns().
inline void compareRow()
{
    QFETCH(QString, type);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, ticks);
    compare(type, properties, ticks);
}

} // namespace BlockTable

#endif // BLOCKTABLE_H
