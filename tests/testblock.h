#ifndef TESTBLOCK_H
#define TESTBLOCK_H

#include <CBlock.h>

#include <QList>
#include <QPair>

// The smallest concrete block: no Q_OBJECT of its own, so the meta-object a host
// sees is CBlock's.
class TestBlock : public CBlock {
public:
    CBlock *newBlock() const override { return new TestBlock; }
    void execute() override { }
};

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
