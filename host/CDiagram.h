// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CDIAGRAM_H
#define CDIAGRAM_H

#include "blockmodel_host_export.h"

#include <CBlock.h>
#include <blockplugin.h>

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

class CBlockRegistry;

/*!
 * \brief Runs each block of a tick, for a host that runs some of them elsewhere.
 *
 * A diagram given an executor (CDiagram::setExecutor()) calls execute() at each block's
 * place in the tick, with the block's in-ports copied in as for its own execute(). A
 * host that spreads a diagram over processes runs there the blocks of its own node and,
 * for a block of another node, gives its out-ports the values that node reported, so
 * that the copies into the blocks after it read them.
 */
class BLOCKMODEL_HOST_EXPORT CBlockExecutor {
public:
    virtual ~CBlockExecutor();
    /*!
     * Runs \a block, or stands in for it; what it throws is relayed as the block's error,
     * as a block's own execute() is.
     */
    virtual void execute(CBlock *block) = 0;
};

/*!
 * \file CDiagram.h
 * \brief A headless diagram: blocks, the links between their ports, and evaluation.
 */

/*!
 * \brief A link from an out-port of one block to an in-port of another.
 *
 * Links name ports, not positions, so they survive a block adding, inserting or
 * reordering its ports.
 */
struct BLOCKMODEL_HOST_EXPORT CLink {
    QUuid from; //!< the uuid of the block whose out-port drives the link
    QString out; //!< the name of that out-port
    QUuid to; //!< the uuid of the block whose in-port the link drives
    QString in; //!< the name of that in-port

    //! Whether both links join the same ports of the same blocks.
    bool operator==(const CLink &other) const;
    //! Whether the links differ in a block or a port.
    bool operator!=(const CLink &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(CLink)

/*!
 * \brief How a diagram runs when its blocks are spread over several nodes (processes).
 *
 * A diagram names the node of each block (CDiagram::node()); a host that runs one node
 * carries the links between nodes (docs/distributed.md). These settings are the
 * diagram's own, and a diagram file holds them under its key "distribution".
 */
struct BLOCKMODEL_HOST_EXPORT CDistribution {
    //! How the nodes of a diagram keep time with each other.
    enum Mode {
        /*!
         * Tick k of a node uses, for each carried link, the value of tick k from the
         * node that drives it (of tick k-1 across a block that is no feedthrough): the
         * run gives the values of the same diagram in one process, tick for tick.
         */
        Lockstep,
        /*!
         * Each node ticks on its own wall clock at the period; a carried input takes the
         * newest value received, and is stale when nothing newer came for staleAfter
         * periods.
         */
        FreeRunning,
    };

    //! How the nodes keep time; Lockstep unless set.
    Mode mode = Lockstep;
    /*!
     * The name that the diagram's topics begin with, so that several diagrams share a
     * broker; empty, a host takes the diagram file's name without its suffix.
     */
    QString name;
    //! The periods without a newer value after which a free-running input is stale.
    int staleAfter = 5;

    //! The largest staleAfter taken.
    static constexpr int maxStaleAfter = 1000000;

    //! The name of \a mode in a file: "lockstep", "free-running".
    static QString modeName(Mode mode);
    //! The mode of \a name; false, and \a mode left as it was, for no mode's name.
    static bool modeFromName(const QString &name, Mode *mode);

    //! Whether every setting is the same.
    bool operator==(const CDistribution &other) const;
    //! Whether a setting differs.
    bool operator!=(const CDistribution &other) const { return !(*this == other); }
};

/*!
 * \brief Owns blocks, links their ports and runs them.
 *
 * The diagram is each of its blocks' diagram (CBlock::setDiagram()), so the error texts
 * of every block are relayed to signalErrorDisplay(). A block belongs to one diagram
 * for its whole life: to move or copy a block into another diagram, make a new one with
 * CBlock::newBlock().
 *
 * Every change is announced, so that a view can follow: blocks added and about to be
 * removed, links added and removed (also when a block's port is removed and takes its
 * links with it), and each tick. A block destroyed by anyone but the diagram leaves it
 * with its links, each announced by linkRemoved(), but without blockAboutToBeRemoved():
 * the block is half destroyed by then.
 *
 * The diagram finds blocks by uuid, so the uuid of a placed block must not change.
 *
 * A tick runs each block after the blocks that drive it, so a loop of links is refused,
 * but for one case. A block class whose outputs do not depend on its inputs within a
 * tick, as a unit delay or an integrator, says so with the class information
 * `Q_CLASSINFO("feedthrough", "false")`, exactly this name and value:
 *
 * \code
 * class CUnitDelay : public CBlock {
 *     Q_OBJECT
 *     Q_CLASSINFO("feedthrough", "false")
 *     ...
 * };
 * \endcode
 *
 * The links into such a block neither order the tick nor count for cycles, so that it
 * may close a feedback loop. It runs with the first blocks of a tick (at level 0 of
 * executionOrder()), and its in-ports are copied once every block of the tick has run:
 * as it runs, it holds the values its drivers wrote in the tick before, whichever of
 * them runs first (in the first tick, the values its in-ports were given). A unit delay
 * thus gives out its input as it holds it.
 *
 * A composite instance (CCompositeBlock) is not run as one block: the diagram orders the
 * blocks inside it, at any depth, with its own, as if the instance were flattened, so
 * that these rules hold across its boundary. Its Inlets and Outlets carry the values
 * between the instance's ports and the inner blocks as the tick reaches them, and every
 * inner diagram keeps its blocks and their values. A change inside an instance, as a
 * block placed, removed or linked there, is taken up by the diagrams around it.
 */
class BLOCKMODEL_HOST_EXPORT CDiagram : public QObject {
    Q_OBJECT
    //! The time between two ticks, in seconds; 0.01 for a new diagram.
    Q_PROPERTY(double period READ period WRITE setPeriod NOTIFY periodChanged)
    //! The ticks run so far; during a tick, the ticks run before it.
    Q_PROPERTY(qint64 tickCount READ tickCount NOTIFY clockChanged)
    //! The diagram time of the tick now running, in seconds; between ticks, of the next.
    Q_PROPERTY(double time READ time NOTIFY clockChanged)
    //! The whole clock, for blocks that read it on every tick; see CDiagramClock.
    Q_PROPERTY(const CDiagramClock *clock READ clock CONSTANT)

public:
    //! Makes an empty diagram.
    explicit CDiagram(QObject *parent = nullptr);
    //! Destroys the blocks; announces nothing.
    ~CDiagram() override;

    /*!
     * Takes \a block, of block type \a type, and places it at position \a index of the
     * block order (appended when \a index is outside it). The block must be new to every
     * diagram: it is made this diagram's. Refused, with \a reason, when the block is null,
     * is already this or another diagram's (it is left as it is), or has the uuid of a
     * block placed already (it is then deleted).
     */
    bool addBlock(CBlock *block, const QString &type, int index = -1, QString *reason = nullptr);
    /*!
     * Makes a block of \a type with \a registry and places it at \a position (the
     * properties "__position_x" and "__position_y"), with an instance name that no other
     * block of the diagram has: nextInstanceName() of the type's letters and digits in
     * lower case ("gain1", "gain2", ...). Returns the block, or null with \a reason.
     * Placing n blocks takes time linear in n.
     */
    CBlock *placeBlock(const CBlockRegistry &registry, const QString &type,
        const QPointF &position = QPointF(), QString *reason = nullptr);
    /*!
     * \a stem followed by the smallest positive number that makes an instance name no
     * block of the diagram has now: "gain1", "gain2", ... Reads the name of every block,
     * since CBlock::setInstanceName() tells no one.
     */
    QString uniqueInstanceName(const QString &stem) const;
    /*!
     * As uniqueInstanceName(), from the instance names as the diagram read them: as each
     * block was placed, and for every block at the last uniqueInstanceName(). It takes
     * constant time on average, for numbering many blocks; a name given to a placed block
     * since with CBlock::setInstanceName() is not seen.
     */
    QString nextInstanceName(const QString &stem) const;
    /*!
     * The stem that placeBlock() numbers the instances of \a type by: its letters, digits
     * and underscores in lower case, after "block" when that would begin with a digit or be
     * empty ("Gain" gives "gain", "2nd Order" "block2ndorder").
     */
    static QString instanceStem(const QString &type);
    /*!
     * Removes the links of the block of \a uuid, announcing each with linkRemoved(), then
     * emits blockAboutToBeRemoved() and destroys the block. Returns whether there was one.
     */
    bool removeBlock(const QUuid &uuid);
    //! Removes every block as removeBlock() does, announcing each block and link.
    void clear();

    //! The blocks in their order of placement.
    QList<CBlock *> blocks() const;
    //! The block of \a uuid; null when there is none.
    CBlock *block(const QUuid &uuid) const;
    //! The position of \a block in the block order; -1 when it is not placed here.
    int indexOf(const CBlock *block) const;
    //! The block type \a block was placed as.
    QString blockType(const CBlock *block) const;
    /*!
     * Whether \a block stands in for a block whose type no plug-in offers: one that
     * CDiagramFile made for it. A placeholder keeps its record and its links, and is never
     * executed. The kit knows its placeholders by identity: a plug-in's block whose class
     * has the kit's class name is an ordinary block.
     */
    bool isPlaceholder(const CBlock *block) const;
    /*!
     * Whether the outputs of \a block may depend on its inputs within a tick, so that the
     * links into it order a tick and count for cycles: false for a block whose class
     * declares Q_CLASSINFO("feedthrough", "false"), for a placeholder and for null.
     */
    static bool isFeedthrough(const CBlock *block);

    /*!
     * Why \a link would be refused, for a person to read; empty when it would be
     * accepted. A link is refused when a block or port does not exist, the in-port
     * already has a driver, the data types do not fit, or the link would close a cycle
     * with no block in it that is no feedthrough; the text then names every block of
     * the loop: "the link would close a cycle: block "c" depends on block "a" already:
     * "a" -> "b" -> "c" -> "a"". A cycle may run through composite instances, into their
     * Inlets and out of their Outlets, and, for a link inside an instance, through the
     * diagrams around it; its blocks are then named by their paths from the outermost
     * diagram: "a" -> "ctl1/x" -> "ctl1/gain1" -> "ctl1/y" -> "a".
     */
    QString linkError(const CLink &link) const;
    //! Adds \a link; refused, with linkError() as \a reason, when it does not fit.
    bool link(const CLink &link, QString *reason = nullptr);
    //! Removes \a link. Returns whether it was there.
    bool unlink(const CLink &link);
    //! Every link, in the order made.
    QList<CLink> links() const;
    //! The links that start or end at the block of \a uuid.
    QList<CLink> linksOf(const QUuid &uuid) const;
    /*!
     * Whether an out-port of type \a out may drive an in-port of type \a in: when they
     * are equal, when an int drives a float, and for any out-port when the in-port is a
     * string port.
     */
    static bool typesFit(EPortDataType out, EPortDataType in);

    /*!
     * The blocks in the order a tick executes them: by level in the tree (the blocks
     * that no link drives at 0, every other block one above the highest block driving
     * it; a link into a block that is no feedthrough does not count), and within a level
     * in their order of placement. Writes each block's level with
     * CBlock::setLevelInTree(), placeholders' included. Placeholders are not executed
     * and not listed; they count as no feedthrough, so that a loop through a block whose
     * plug-in is missing is kept.
     *
     * A composite instance is not listed but the blocks inside it, at any depth, in its
     * place in the order of placement; its Inlets and Outlets count as blocks of the
     * tree, between the links outside and inside, and are not listed. An instance takes
     * the highest level of its Inlets.
     */
    QList<CBlock *> executionOrder();
    /*!
     * Executes every block once, in executionOrder(). Before a block runs, the values of
     * the out-ports linked to its in-ports are copied in; into a block that is no
     * feedthrough, once every block has run instead. Afterwards errors() tells what
     * each block relayed. A block whose execute() throws relays, as its own error,
     * "execute() of block "NAME" threw: TEXT", TEXT being what the exception says, and
     * the tick goes on.
     *
     * The order and the port positions are worked out once and used again until blocks,
     * links or ports change. If a receiver changes the diagram while the tick runs (it
     * removes a block, say), the tick goes on in the new order with the blocks that have
     * not run yet; a removed block does not run. Called from inside a tick, it does
     * nothing; so does the tick of a diagram inside an instance while the diagram the
     * instance lies in ticks.
     *
     * The diagrams inside instances show this diagram's clock, their errors() begin
     * afresh with its tick, and each emits ticked() once its tick has run, before this
     * diagram does. Ticked on its own, a diagram inside an instance runs its blocks alone:
     * its Inlets give out what they hold, and the instance's ports stay as they are.
     */
    void tick();
    /*!
     * The error texts that the block of \a uuid relayed since the last tick began: during
     * the tick, and after it until the next one begins.
     */
    QStringList errors(const QUuid &uuid) const;
    /*!
     * The selfCheck() of the block of \a uuid, asked now, so that it describes the block
     * as it stands; empty when it reports nothing or no block has the uuid. When it
     * throws, "the self-check threw: TEXT", TEXT being what the exception says.
     */
    QString selfCheck(const QUuid &uuid) const;

    //! The time between two ticks, in seconds.
    double period() const;
    /*!
     * Sets the time between two ticks to \a seconds, which must be finite and above 0;
     * returns whether it was. The time of the next tick becomes tickCount() times the new
     * period: the clock counts ticks, so it never drifts by adding up periods.
     */
    bool setPeriod(double seconds);
    //! The ticks run so far; during a tick, the ticks run before it.
    qint64 tickCount() const;
    /*!
     * Sets the ticks run so far to \a count (0 or more), as a host does that restarts a
     * run or takes a tick back; returns whether it was set.
     */
    bool setTickCount(qint64 count);
    //! The diagram time of the tick now running: tickCount() times period().
    double time() const;
    //! The clock that blocks read; valid for the diagram's life.
    const CDiagramClock *clock() const;

    //! The node of a block that names none: "default".
    static QString defaultNode();
    /*!
     * Whether \a name may name a node: 1 to 64 ASCII letters, digits, "-", "_" and ".",
     * so that it fits in a topic and in a file name. When not, \a reason says why.
     */
    static bool isValidNode(const QString &name, QString *reason = nullptr);
    //! The node that runs \a block: defaultNode() unless set; empty for no block of here.
    QString node(const CBlock *block) const;
    /*!
     * Makes \a node run \a block, defaultNode() for an empty \a node. Refused, with
     * \a reason, for a block not placed here or a name isValidNode() refuses; announced
     * by nodeChanged() when it changes.
     */
    bool setNode(CBlock *block, const QString &node, QString *reason = nullptr);
    //! The nodes that run the blocks, each once, sorted; defaultNode() among them if used.
    QStringList nodes() const;
    //! How the diagram runs over several nodes.
    CDistribution distribution() const;
    /*!
     * Sets how the diagram runs over several nodes; refused, with \a reason, for a
     * staleAfter below 1 or above CDistribution::maxStaleAfter. Announced by
     * distributionChanged() when it changes.
     */
    bool setDistribution(const CDistribution &distribution, QString *reason = nullptr);
    /*!
     * Makes \a executor run the blocks in tick(), in place of their execute(); null, the
     * blocks run themselves. The diagram does not own it; it must outlive its use.
     */
    void setExecutor(CBlockExecutor *executor);
    //! The executor that runs the blocks; null when they run themselves.
    CBlockExecutor *executor() const;

Q_SIGNALS:
    //! An error text relayed by one of the blocks; see CBlock::setDiagram().
    void signalErrorDisplay(QString);
    //! \a block relayed the error text \a text.
    void errorReported(CBlock *block, const QString &text);
    //! \a block was placed.
    void blockAdded(CBlock *block);
    //! \a block is about to be removed and destroyed; its links are already gone.
    void blockAboutToBeRemoved(CBlock *block);
    //! \a link was added.
    void linkAdded(const CLink &link);
    //! \a link was removed.
    void linkRemoved(const CLink &link);
    //! A tick has run.
    void ticked();
    //! The period changed to \a seconds.
    void periodChanged(double seconds);
    //! The tick count, and with it the time, changed other than by a tick.
    void clockChanged();
    //! \a block is now run by the node \a node.
    void nodeChanged(CBlock *block, const QString &node);
    //! The distribution settings changed.
    void distributionChanged();

private:
    friend class CCompositeBlock;
    // The instance names, as paths from here, of the blocks from the Inlet of port \a in to
    // the Outlet of port \a out by links that order a tick; empty when there is no such
    // path: a block that is no feedthrough lies on each one.
    QStringList pathThrough(const QString &in, const QString &out) const;

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // CDIAGRAM_H
