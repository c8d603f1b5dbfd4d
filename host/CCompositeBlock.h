// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CCOMPOSITEBLOCK_H
#define CCOMPOSITEBLOCK_H

#include "CBlockRegistry.h"
#include "blockmodel_host_export.h"

#include <CBlock.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class CDiagram;

/*!
 * \file CCompositeBlock.h
 * \brief Composite block types: sub-diagrams that a diagram places as blocks.
 */

/*!
 * \brief The composite block types a diagram knows: each a diagram of its own.
 *
 * A type's definition is a diagram fragment, the "blocks" and "links" of a diagram file,
 * in which an Inlet block stands for each in-port of the type and an Outlet block for
 * each out-port (see CInterfaceBlock), and which may hold "parameters": an object that
 * maps each parameter's name to the inner block's instance name and property,
 * "pid1.kp". A diagram file keeps its types under its "types" key
 * (docs/diagram-format.md).
 */
class BLOCKMODEL_HOST_EXPORT CCompositeTypes {
public:
    CCompositeTypes();
    ~CCompositeTypes();
    //! Copies the types of \a other; the copies change apart.
    CCompositeTypes(const CCompositeTypes &other);
    //! Replaces the types by those of \a other.
    CCompositeTypes &operator=(const CCompositeTypes &other);

    /*!
     * Adds the types of \a types, an object of type names and definitions, as a diagram
     * file's "types" holds them. Refused, with \a error naming the place, when a
     * definition is not an object, names a type the registry offers, or when a type
     * contains itself, directly or through others: "types.A: the type contains itself:
     * A -> B -> A". On refusal nothing is added.
     */
    bool add(const QJsonObject &types, const CBlockRegistry &registry, QString *error);
    //! The types known, sorted.
    QStringList types() const;
    //! Whether \a type is one of them.
    bool contains(const QString &type) const;
    //! The definition of \a type; empty for an unknown type.
    QJsonObject definition(const QString &type) const;
    //! Every type with its definition, as a diagram file's "types" holds them.
    QJsonObject toJson() const;

    /*!
     * Adds the composite types of the diagram files (named "*.json") in \a folders, in
     * the order of their names: a diagram file whose top level holds "composite", an
     * object that names the type ("type"), and may name its category ("category") and an
     * icon file beside it ("icon"). Its blocks, links and "parameters" are the
     * definition. A file that cannot be read, whose type is taken or that contains
     * itself is appended to \a skipped; other JSON files are passed over silently.
     * CBlockRegistry::load() calls this on its search path. Returns the number added.
     */
    int load(const QStringList &folders, const CBlockRegistry &registry,
        QList<CSkippedPlugin> *skipped = nullptr);
    //! The file that defines \a type; empty for a type defined in a diagram's "types".
    QString fileName(const QString &type) const;
    //! The category that the definition of \a type names under "composite"; may be empty.
    QString category(const QString &type) const;
    //! The icon file that the definition of \a type names, as an icon; null when none.
    QIcon icon(const QString &type) const;

    /*!
     * A new instance of \a type, its inner blocks made with \a registry and these types;
     * null, with \a error, for an unknown type and when the definition does not load.
     * Inner blocks whose type no plug-in offers become placeholders, named in \a warnings.
     * The registry must outlive the instance and the instances made by its newBlock().
     */
    CBlock *newBlock(const QString &type, const CBlockRegistry &registry, QString *error,
        QStringList *warnings = nullptr) const;

    /*!
     * The types of \a diagram, as its file defined them and grouping added them.
     */
    static CCompositeTypes of(const CDiagram &diagram);
    //! Makes \a types the types of \a diagram, written to its file's "types" key.
    static void setTypes(CDiagram &diagram, const CCompositeTypes &types);
    /*!
     * Makes \a diagram the inside of a composite, as a host shows one to edit it: a
     * fragment that CDiagramFile::insertFragment() adds to it may then place Inlet and
     * Outlet blocks and instances of \a types, as a definition does, so that a paste or
     * an undo inside brings back what was there rather than placeholders.
     */
    static void setInside(CDiagram &diagram, const CCompositeTypes &types);

private:
    friend class CCompositeBlock;
    struct Private;
    std::shared_ptr<Private> d;
};

/*!
 * \brief An instance of a composite type: a block whose inside is a diagram.
 *
 * It has the type's ports, its own uuid and instance name, and the type's parameters as
 * dynamic properties: writing one writes the inner block's property it names. A tick of
 * the outer diagram runs the inner blocks in its own one order, as if the instance were
 * flattened (see CDiagram::executionOrder()): an Inlet gives out the value of the
 * instance's in-port once the block driving that has run, each inner block runs after
 * the blocks that drive it, and an out-port takes its Outlet's value as soon as the
 * block driving that has run. So the values are those of the same blocks placed flat,
 * at every port, and a loop of links through the instance is accepted when a block that
 * is no feedthrough lies on it, inside or outside: the feedthrough rules of delays hold
 * across the boundary, at any depth. The inner diagram stays the instance's own, with
 * its blocks and their values, for a host to show, edit, or tick alone.
 *
 * Errors of inner blocks are relayed under their path: "ctl1/pid1: TEXT".
 */
class BLOCKMODEL_HOST_EXPORT CCompositeBlock : public CBlock {
    Q_OBJECT

public:
    ~CCompositeBlock() override;

    //! A new instance of the same type, made with the registry this one was made with.
    CBlock *newBlock() const override;
    /*!
     * Runs the inside once, on its own, on the clock of the diagram the instance lies in:
     * the in-ports' values out of the Inlets, a tick of the inner diagram, and the
     * Outlets' values out of the out-ports. A diagram's tick does not call it, but runs
     * the inner blocks in its own order.
     */
    void execute() override;
    //! The self-checks of the inner blocks, a line each, under their path.
    QString selfCheck() override;

    //! The composite type this block is an instance of.
    QString typeName() const;
    //! The inner diagram, for a host to show or edit; owned by the block.
    CDiagram *inner() const;
    //! The parameters of the type: their names and the inner "block.property" each writes.
    QHash<QString, QString> parameters() const;
    /*!
     * The inner blocks by which out-port \a out depends on in-port \a in within a tick,
     * from the Inlet to the Outlet, each by its instance name, nested ones under the path
     * of their instance: "x", "pid1", "y". Empty when \a out does not depend on \a in: a
     * block that is no feedthrough lies on every path between them, or there is none.
     */
    QStringList pathThrough(const QString &in, const QString &out) const;

    /*!
     * Groups \a blocks of \a diagram into a new composite type \a type, added to the
     * diagram's types, and replaces them by an instance of it: each in-port linked from
     * outside becomes an in-port of the type named after it, each out-port linked to the
     * outside an out-port, and the outer links end at the instance. A path of links may
     * leave the selection and come back: the inside orders the tick block by block. Refused,
     * with \a error and the diagram unchanged, when the selection is empty, not the
     * diagram's, or when \a type is taken. Returns the instance.
     */
    static CCompositeBlock *group(CDiagram &diagram, const CBlockRegistry &registry,
        const QList<CBlock *> &blocks, const QString &type, QString *error);
    /*!
     * Replaces \a composite of \a diagram by copies of its inner blocks, with fresh uuids
     * and instance names, and links them as the interface linked them. Returns the
     * blocks placed; none, with \a error and the diagram unchanged, on refusal.
     */
    static QList<CBlock *> ungroup(CDiagram &diagram, const CBlockRegistry &registry,
        CCompositeBlock *composite, QString *error);

    /*!
     * The instances among the blocks of \a diagram that follow the composite type
     * \a type: those of \a type and those of the types that place it, directly or deeper,
     * in block order. The types are the diagram's and those of \a registry's folders.
     */
    static QList<CCompositeBlock *> followers(
        const CDiagram &diagram, const CBlockRegistry &registry, const QString &type);
    /*!
     * Replaces the definition of the composite type \a type of \a diagram by
     * \a definition, and makes every instance follow it at once, as a file read anew
     * would: each of followers() is made again from its record, keeping its uuid, its
     * place in the block order, its instance name, position, port values and the values
     * of its parameters, and the links to the ports its type still has. A link to a port
     * that the new definition lacks, and a parameter value it no longer takes, are
     * dropped, each named in \a reports: "ctl1: the link ctl1.y -> plant1.u is dropped:
     * Controller has no out-port \"y\"". The types that place \a type lose their links
     * to such ports in the same way, so that they still load.
     *
     * The diagram's types then hold the definition; a type of the registry's folders
     * becomes one of the diagram's own, which comes before the folder's. Refused, with
     * \a error and the diagram unchanged, when \a type is no composite type of the
     * diagram or the folders, the definition or a type that places it would not make an
     * instance, or the type would contain itself.
     */
    static bool redefine(CDiagram &diagram, const CBlockRegistry &registry, const QString &type,
        const QJsonObject &definition, QString *error, QStringList *reports = nullptr);

protected:
    //! Writes a parameter, as it is set, into the inner block's property it names.
    bool event(QEvent *event) override;

private:
    CCompositeBlock();
    friend class CCompositeTypes;
    struct Private;
    std::unique_ptr<Private> d;
};

/*!
 * \brief An Inlet or an Outlet: a port of the composite type whose diagram holds it.
 *
 * Its properties name the port ("port"), its data type ("dataType", by name) and its
 * show name ("portShowName"). An Inlet gives out, on its out-port "out", the value of its
 * composite's in-port; an Outlet takes, on its in-port "in", the value of its composite's
 * out-port.
 */
class BLOCKMODEL_HOST_EXPORT CInterfaceBlock : public CBlock {
    Q_OBJECT
    //! The name of the composite's port.
    Q_PROPERTY(QString port READ port WRITE setPort)
    //! The data type of the port, by name: "float", "int", "bool", "string", "event".
    Q_PROPERTY(QString dataType READ dataType WRITE setDataType)
    //! The show name of the composite's port.
    Q_PROPERTY(QString portShowName READ portShowName WRITE setPortShowName)

public:
    //! Makes an Inlet when \a outlet is false, else an Outlet.
    explicit CInterfaceBlock(bool outlet);

    //! A new Inlet or Outlet, as this one is.
    CBlock *newBlock() const override;
    //! Does nothing: its composite moves the values.
    void execute() override { }

    //! Whether it is an Outlet.
    bool isOutlet() const { return m_outlet; }
    //! The name of the composite's port.
    QString port() const { return m_port; }
    //! Sets the name of the composite's port to \a port.
    void setPort(const QString &port) { m_port = port; }
    //! The data type's name.
    QString dataType() const;
    //! Sets the data type to the one \a name names; an unknown name is ignored.
    void setDataType(const QString &name);
    //! The show name of the composite's port.
    QString portShowName() const { return m_showName; }
    //! Sets the show name of the composite's port to \a name.
    void setPortShowName(const QString &name) { m_showName = name; }
    //! The data type.
    EPortDataType portDataType() const { return m_type; }

    //! The type name of an Inlet.
    static QString inletType();
    //! The type name of an Outlet.
    static QString outletType();

private:
    bool m_outlet;
    QString m_port;
    QString m_showName;
    EPortDataType m_type = PortDataFloat;
};

#endif // CCOMPOSITEBLOCK_H
