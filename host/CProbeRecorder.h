// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CPROBERECORDER_H
#define CPROBERECORDER_H

#include "blockmodel_host_export.h"

#include "CProbeBuffer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CDiagram;

/*!
 * \file CProbeRecorder.h
 * \brief Probes: the values of chosen ports of a diagram, recorded at every tick.
 */

/*!
 * \brief The name of a port of a diagram: "INSTANCE.out.PORT" or "INSTANCE.in.PORT".
 *
 * INSTANCE is a block's instance name or, for a block inside composite instances, the
 * instance names from the outermost down, joined by '/': "ctl1/pid1.out.out" is the
 * out-port "out" of block "pid1" inside the instance "ctl1". Every tool that names a
 * probed port, on a command line, in a file or in a recording's header, reads and writes
 * it through this type.
 */
struct BLOCKMODEL_HOST_EXPORT CProbePath {
    QString instance; //!< the instance name of the block
    bool out = true; //!< whether the port is an out-port
    QString port; //!< the port's name

    /*!
     * Reads \a text into \a path. The port side is the last ".out." or ".in." of the
     * text, so that a port name holds no such part, but an instance name may. Returns
     * false, with \a error for a person to read, when the text names no port.
     */
    static bool parse(const QString &text, CProbePath *path, QString *error = nullptr);
    //! The path as parse() reads it.
    QString toString() const;
};

/*!
 * \brief Records chosen ports of a diagram at every tick, each into a CProbeBuffer.
 *
 * After every tick of the diagram (CDiagram::ticked()) each active probe appends its
 * port's value with the time of that tick. A probe inside composite instances reads its
 * port in the inner diagram after every tick of the diagram it was made for, whatever
 * the inner diagrams announce. A probe ends, with a reason for a person to read
 * (endReason()) and probeEnded(), when its block or port, or an instance on its path,
 * goes away, or its path names none; its samples are kept until it is removed.
 *
 * A block that is removed and put back in one change, as CCompositeBlock::redefine()
 * and its undo make every instance of a type again, is the same block when it keeps its
 * instance name and uuid, and so are the instances on a probe's path: the probe records
 * the port of the new block, without a gap. So a probe whose block or instance is
 * removed ends only once the change is over: at the next tick, or before it when
 * control is back in the event loop of the recorder's thread, if the diagram lives there
 * too; and only if its path then leads to no port of the same side of those blocks; when only its
 * port is missing, it ends for the port. A probe that waits still reads as active.
 *
 * Adding, removing and reading probes is safe from any thread, also while the diagram
 * runs in another: the recorder holds a lock for each tick's recording, and read() holds
 * it while the caller reads the buffers. A probe added from the diagram's own thread
 * finds its port at once; one added from another thread finds it at the next tick.
 */
class BLOCKMODEL_HOST_EXPORT CProbeRecorder : public QObject {
    Q_OBJECT

public:
    //! The samples a probe keeps when the host chooses no other bound.
    static constexpr qsizetype defaultCapacity = 100000;

    /*!
     * A recorder of probes on \a diagram, each of which keeps the last \a capacity
     * samples. It may outlive the diagram: its samples stay readable, and it takes no
     * new probes.
     */
    explicit CProbeRecorder(
        CDiagram *diagram, qsizetype capacity = defaultCapacity, QObject *parent = nullptr);
    ~CProbeRecorder() override;

    //! The samples each probe keeps.
    qsizetype capacity() const;

    /*!
     * Adds a probe on the port that \a path names (see CProbePath) and returns its id,
     * above 0. Returns 0, with \a error, when the path cannot be read, or when it is added
     * from the diagram's thread and names no port of the diagram.
     */
    int addProbe(const QString &path, QString *error = nullptr);
    //! Removes the probe \a id and its samples. Returns whether there was one.
    bool removeProbe(int id);
    //! The ids of the probes, in the order added.
    QList<int> probes() const;

    //! The path of probe \a id as it was added.
    QString path(int id) const;
    /*!
     * The probe's name in a legend: the instance name and the port's show name
     * ("pid1 output"); the path while the port is not found.
     */
    QString label(int id) const;
    //! Whether probe \a id is still recording.
    bool isActive(int id) const;
    //! Why probe \a id ended; empty while it records.
    QString endReason(int id) const;

    /*!
     * Calls \a reader with the buffer of probe \a id while the lock is held, so that no
     * tick appends to it meanwhile. Returns false, and calls nothing, when there is no
     * such probe. \a reader must not add or remove probes.
     */
    bool read(int id, const std::function<void(const CProbeBuffer &)> &reader) const;
    /*!
     * Calls \a reader with the buffers of the probes \a ids, in that order, while the lock
     * is held; a missing probe is passed as null.
     */
    void read(const QList<int> &ids,
        const std::function<void(const QList<const CProbeBuffer *> &)> &reader) const;
    //! Drops every sample of every probe, as a host does that restarts a run.
    void clear();

    //! \a text as one field of a CSV record (RFC 4180): quoted when it holds a comma, a
    //! quote, a line break or leading or trailing space, its quotes doubled.
    static QString csvField(const QString &text);

Q_SIGNALS:
    //! Probe \a id stopped recording for \a reason.
    void probeEnded(int id, const QString &reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CPROBERECORDER_H
