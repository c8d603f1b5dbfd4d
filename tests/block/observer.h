// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef OBSERVER_H
#define OBSERVER_H

#include <CBlock.h>

#include <QStringList>

// A receiver connected directly to all seven signals of a block. For every emission it
// records what a host would see of the block at that very moment, so that the order of
// steps inside a call shows in the log.
class Observer {
public:
    struct Seen {
        QString signal;
        QString argument;
        int inSize;
        int outSize;
        int inIndex; // of the probed name
        int outIndex;
        QString inShowName; // of the probed name
        QString outShowName;
    };

    explicit Observer(CBlock *block, const QString &probe = QString())
        : m_block(block)
        , m_probe(probe)
    {
        watch(&CBlock::signalShowNameChanged, "showName");
        watch(&CBlock::signalPortChanged, "portChanged");
        watch(&CBlock::signalInPortShowNameChanged, "inShowName");
        watch(&CBlock::signalOutPortShowNameChanged, "outShowName");
        watch(&CBlock::signalPortSizeChanged, "portSize");
        QObject::connect(block, &CBlock::signalPortRemoved,
            [this](const QString &uuid) { record("portRemoved", uuid); });
        QObject::connect(block, &CBlock::signalErrorDisplay,
            [this](const QString &text) { record("error", text); });
    }

    QList<Seen> log;

    // The signal names alone, in order.
    QStringList signalNames() const
    {
        QStringList names;
        for (const Seen &seen : log)
            names << seen.signal;
        return names;
    }

private:
    void watch(void (CBlock::*signal)(), const char *name)
    {
        QObject::connect(m_block, signal, [this, name] { record(name, QString()); });
    }

    void record(const char *name, const QString &argument)
    {
        log.append({ QString::fromLatin1(name), argument, m_block->getInPortSize(),
            m_block->getOutPortSize(), m_block->getInPortIndex(m_probe),
            m_block->getOutPortIndex(m_probe), m_block->getInPortShowName(m_probe),
            m_block->getOutPortShowName(m_probe) });
    }

    CBlock *m_block;
    QString m_probe;
};

#endif // OBSERVER_H
