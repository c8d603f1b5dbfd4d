// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <QThread>

// A block whose every tick takes at least "milliseconds", as a slow computation would.
class CSleepyBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "sleepy.json")
    Q_PROPERTY(int milliseconds MEMBER m_milliseconds)

public:
    CBlock *newBlock() const override { return new CSleepyBlock; }
    void execute() override { QThread::msleep(unsigned(m_milliseconds)); }

private:
    int m_milliseconds = 0;
};

#include "sleepy.moc"
