// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

// A block that relays "errors" error texts at every tick: the same ones every tick, or,
// when "fresh" is set, texts that name the tick and so never repeat.
class CNoisyBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "noisy.json")
    Q_PROPERTY(int errors MEMBER m_errors)
    Q_PROPERTY(bool fresh MEMBER m_fresh)

public:
    CBlock *newBlock() const override { return new CNoisyBlock; }

    void execute() override
    {
        ++m_ticks;
        for (int i = 0; i < m_errors; ++i) {
            Q_EMIT signalErrorDisplay(m_fresh
                    ? QStringLiteral("noise %1 of tick %2").arg(i).arg(m_ticks)
                    : QStringLiteral("noise %1").arg(i));
        }
    }

private:
    int m_errors = 100;
    bool m_fresh = false;
    qint64 m_ticks = 0;
};

#include "noisy.moc"
