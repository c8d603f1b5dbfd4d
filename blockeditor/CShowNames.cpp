// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CShowNames.h"

#include <CBlock.h>
#include <CDiagram.h>

#include <QCoreApplication>

// Picks the names shown for blocks and ports, falling back to the internal name where a show name
// is empty. block() relies on the counts taken by the constructor, so blocks added or renamed
// later are not reflected; of() counts afresh on each call.
CShowNames::CShowNames(const CDiagram &diagram)
{
    for (CBlock *block : diagram.blocks())
        ++m_counts[shown(block)];
}

QString CShowNames::shown(CBlock *block)
{
    const QString name = block->getCustomShowName();
    return name.isEmpty() ? block->getInstanceName() : name;
}

QString CShowNames::block(CBlock *block) const
{
    const QString name = shown(block);
    const QString instance = block->getInstanceName();
    // Two blocks shown as "Gain" become "Gain (g1)" and "Gain (g2)"; a block whose shown name
    // already is its instance name gets no suffix.
    if (m_counts.value(name) < 2 || instance.isEmpty() || instance == name)
        return name;
    return QCoreApplication::translate("CShowNames", "%1 (%2)").arg(name, instance);
}

QString CShowNames::inPort(CBlock *block, const QString &port)
{
    const int index = block->getInPortIndex(port);
    const QString name = index >= 0 ? block->getInPortShowName(index) : QString();
    return name.isEmpty() ? port : name;
}

QString CShowNames::outPort(CBlock *block, const QString &port)
{
    const int index = block->getOutPortIndex(port);
    const QString name = index >= 0 ? block->getOutPortShowName(index) : QString();
    return name.isEmpty() ? port : name;
}

QString CShowNames::of(CBlock *block)
{
    if (const auto *diagram = qobject_cast<const CDiagram *>(block->getDiagram()))
        return CShowNames(*diagram).block(block);
    return shown(block);
}
