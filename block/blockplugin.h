// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BLOCKPLUGIN_H
#define BLOCKPLUGIN_H

/*!
 * \file blockplugin.h
 * \brief What a block plug-in sees of its host: the interface id, and the diagram's clock.
 */

#include <QMetaType>
#include <QObject>
#include <QVariant>

/*!
 * The interface id that every block plug-in names in Q_PLUGIN_METADATA. A host reads it
 * from a file's metadata before it loads any of the file's code, and passes over any
 * plug-in that names another.
 */
#define BLOCKMODEL_PLUGIN_IID "org.blockmodel.CBlock/1.0"

/*!
 * \brief The time of a diagram, as its blocks read it.
 *
 * A diagram runs on simulated time: every tick advances it by exactly one period, so a
 * run of N ticks gives the same values on every machine, however fast or slow it runs.
 * The diagram that CBlock::getDiagram() returns offers its clock as the Qt properties
 * "period", "tickCount" and "time", and the whole of it as the property "clock": a
 * pointer that stays valid for the diagram's life and that the diagram updates before
 * each tick. A block that reads the time on every tick reads the property once, with
 * diagramClock(), and the fields from then on.
 */
struct CDiagramClock {
    //! The time between two ticks, in seconds.
    double period = 0.01;
    //! The ticks run before the one now running: during the first tick, 0.
    qint64 tickCount = 0;
    //! The time of the tick now running, in seconds: tickCount times period.
    double time = 0.0;
};
Q_DECLARE_METATYPE(const CDiagramClock *)

/*!
 * The clock of \a diagram, the object that CBlock::getDiagram() returns; null when it
 * has none (a block that is not placed in a diagram, or a host that keeps no time).
 */
inline const CDiagramClock *diagramClock(const QObject *diagram)
{
    return diagram ? diagram->property("clock").value<const CDiagramClock *>() : nullptr;
}

#endif // BLOCKPLUGIN_H
