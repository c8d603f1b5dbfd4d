// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef TESTBLOCK_H
#define TESTBLOCK_H

#include <CBlock.h>

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

// The smallest concrete block: no Q_OBJECT of its own, so the meta-object a host
// sees is CBlock's.
class TestBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new TestBlock; }
    void execute() override { }
};

// Everything a host can read of a block's ports and dynamic properties, as one text,
// so that "nothing changed" is a single comparison.
inline QString describe(CBlock &block)
{
    QStringList lines;
    auto addPorts = [&](const char *side, const QList<CPort> &ports) {
        for (const CPort &port : ports) {
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6 [%7]")
                         .arg(QLatin1String(side), port.name(), port.uuid())
                         .arg(port.dataType())
                         .arg(port.linkType())
                         .arg(port.status())
                         .arg(port.value());
        }
    };
    addPorts("in", block.getInPorts());
    addPorts("out", block.getOutPorts());
    for (const QByteArray &key : block.dynamicPropertyNames())
        lines << QString::fromLocal8Bit(key) + QLatin1Char('=') + block.property(key).toString();
    return lines.join(QLatin1Char('\n'));
}

// QtCore's signal-spy hook, the one `-vs` of QTest uses: it sees every emission of
// every object, also from inside a constructor where no receiver can be connected yet.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signalBegin;
    BeginCallback slotBegin;
    EndCallback signalEnd;
    EndCallback slotEnd;
};
Q_DECL_IMPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbackSet);

// Records the emissions of all objects while it exists.
class EmissionRecorder {
public:
    EmissionRecorder()
    {
        emissions().clear();
        static QSignalSpyCallbackSet callbacks { &record, nullptr, nullptr, nullptr };
        qt_register_signal_spy_callbacks(&callbacks);
    }
    ~EmissionRecorder() { qt_register_signal_spy_callbacks(nullptr); }
    EmissionRecorder(const EmissionRecorder &) = delete;
    EmissionRecorder &operator=(const EmissionRecorder &) = delete;

    static QList<QPair<QObject *, int>> &emissions()
    {
        static QList<QPair<QObject *, int>> list;
        return list;
    }

private:
    static void record(QObject *caller, int index, void **)
    {
        emissions().append({ caller, index });
    }
};

#endif // TESTBLOCK_H
