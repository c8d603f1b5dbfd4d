// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CBLOCK_H
#define CBLOCK_H

#include "blockmodel_export.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class CBlock;

/*!
 * \file CBlock.h
 * \brief The block of a function-block diagram and the value type of its ports.
 */

/*!
 * \brief The kind of data that a port carries.
 *
 * The underlying type is fixed so that any 32-bit value a host stores, named or not,
 * is a valid value of the type and reads back unchanged.
 */
enum EPortDataType : int {
    PortDataInt = 0, //!< named "int"
    PortDataFloat = 1, //!< named "float"
    PortDataBool = 2, //!< named "bool"
    PortDataString = 3, //!< named "string"
    PortDataEvent = 4 //!< named "event"
};

/*!
 * \brief Whether a port serves as an input or an output of its block.
 */
enum EPortLinkType : int {
    PortLinkIn = 0, //!< an input; every new port starts as one
    PortLinkOut = 1 //!< an output
};

/*!
 * \brief The status of a port's data.
 *
 * The library stores and returns it without giving any value a meaning; the host
 * defines the values it needs.
 */
enum EDataStatusType : int {
    DataStatusNone = 0 //!< the status of every newly made port
};

/*!
 * \brief One connection point of a block: a plain value type.
 *
 * Ports cross the boundary between host and block by value: a block stores copies
 * of the ports it is given and hands out copies again. A copy is the same port: it
 * keeps the uuid text, which only the constructors make.
 */
class BLOCKMODEL_EXPORT CPort {
public:
    /*!
     * Makes a port of \a block with an empty name, data type PortDataInt and a
     * fresh uuid text. \a block may be null; the port does not own it.
     */
    explicit CPort(CBlock *block);
    /*!
     * Makes a port of \a block named \a sName with data type \a type and a fresh
     * uuid text.
     */
    CPort(CBlock *block, QString sName, EPortDataType type);
    //! Copies all seven members of \a other, the uuid text included.
    CPort(const CPort &other);
    //! Replaces all seven members by those of \a other, the uuid text included.
    CPort &operator=(const CPort &other);
    //! Releases the port's texts; the owning block is not touched.
    ~CPort();

    //! The port's name, its key within a port list and for its show name.
    QString name() const;
    //! The block the port belongs to, as given at construction; may be null.
    CBlock *parent() const;
    //! The port's identity: a braced, lower-case uuid text of 38 characters.
    QString uuid() const;

    //! The kind of data the port carries.
    EPortDataType dataType() const;
    //! The name of the data type: "int", "float", "bool", "string", "event", else "unknow".
    QString dataTypeName() const;
    //! Stores \a type, whatever its value.
    void setDataType(EPortDataType type);

    //! Whether the port is an input or an output.
    EPortLinkType linkType() const;
    //! Stores \a type; a block overwrites it when it stores the port.
    void setLinkType(EPortLinkType type);

    /*!
     * The port's value as text, never interpreted by the library. A new port holds
     * the one-character text U+0000, which is neither empty nor null.
     */
    QString value() const;
    //! Stores \a sValue as the port's value.
    void setValue(QString sValue);

    //! The status of the port's data; 0 for a new port.
    EDataStatusType status() const;
    //! Stores \a status, whatever its value.
    void setStatus(EDataStatusType status);

    /*!
     * Whether the two ports have the same owning block, name, data type and link
     * type. The uuid text, the value and the status take no part, so two ports made
     * separately alike compare equal.
     */
    bool operator==(const CPort &other) const;

private:
    // A block's value writers swap the new value in.
    friend class CBlock;

    QString m_name;
    CBlock *m_parent;
    QString m_uuid;
    EPortDataType m_dataType;
    EPortLinkType m_linkType;
    QString m_value;
    EDataStatusType m_status;
};

/*!
 * \brief The abstract base class of every block of a function-block diagram.
 *
 * A host creates blocks through classes derived from CBlock, with no parent object,
 * and owns them. A block keeps its identity, its display and layout settings, and two
 * ordered lists of ports found by name. The show name of each port lives in a dynamic
 * property of the block, so that hosts can reach it generically through
 * QObject::property(); every write that changes such a property and leaves it in
 * place, the host's own included, is announced by signalInPortShowNameChanged() or
 * signalOutPortShowNameChanged(). Qt reports no change when a write stores the value
 * the property already holds, so writing a show name again, or adding a second port
 * of a name whose show name is that name, announces nothing; nor does removing a show
 * name.
 *
 * The property's name is "_InPortShowName_" or "_OutPortShowName_" followed by the
 * port name in UTF-8. A name holding U+0000 or a lone surrogate has no such C string,
 * so its key writes U+0000 as the bytes C0 80 and a lone surrogate in its own
 * three-byte form; no other name can reach that key, and every name keeps a show name
 * of its own.
 *
 * Every block carries the dynamic properties "__position_x", "__position_y",
 * "__module_id" and "_LevelInTree" from construction on; the block itself uses only
 * the last.
 *
 * The signals announce every setting of the custom show name, each change of a port
 * show name and each removal of a port, and carry the block's error texts;
 * signalPortSizeChanged() is left to derived blocks. Writes of port values, statuses
 * and data types, of the uuid, the instance name, the layout settings (icon size, port
 * spacing, block index) and the level emit nothing. All signals are emitted
 * synchronously from inside the call that causes them.
 */
class BLOCKMODEL_EXPORT CBlock : public QObject {
    Q_OBJECT
    /*!
     * The custom show name: the block's user-editable property. Writing it through
     * QObject::setProperty() behaves as setCustomShowName().
     */
    Q_PROPERTY(QString _ShowName READ getCustomShowName WRITE setCustomShowName USER true)

public:
    //! Constructs a block with no parent object, a fresh uuid and no ports; emits nothing.
    CBlock();
    //! Destroys the block with its ports and show names; emits nothing.
    ~CBlock() override;

    /*!
     * Makes a new, independent block of the same class, with the ports and show
     * names that the class starts with. The caller owns the new block.
     *
     * A host keeps one block of each plug-in as a prototype and places new blocks
     * with it. Every concrete block class implements this; nothing in the library
     * calls it.
     */
    virtual CBlock *newBlock() const = 0;
    /*!
     * Computes the block's out-port values from its in-port values. A block that
     * cannot emits signalErrorDisplay() with a text for the user.
     *
     * Every concrete block class implements this; the host calls it, the library
     * never does.
     */
    virtual void execute() = 0;
    //! The caption under which property \a sProperty is shown; the base returns \a sProperty.
    virtual QString propertyShowName(QString sProperty);
    //! The block's check of itself, as text; the base reports nothing (an empty text).
    virtual QString selfCheck();
    //! Asks the block to show a window of its own; \a sArgument is the block's to define. The base
    //! does nothing.
    virtual void customWindow(QString sArgument);
    //! The icon under which the block is drawn; the base returns a null icon.
    virtual QIcon getIcon();

    //! The custom show name; empty for a new block.
    QString getCustomShowName();
    //! Stores \a sName and emits signalShowNameChanged(), also when the name is unchanged.
    void setCustomShowName(QString sName);
    //! The name of this instance; empty for a new block.
    QString getInstanceName();
    //! Stores \a sName as the instance name.
    void setInstanceName(QString sName);
    //! The block's identity, fresh for every new block.
    QUuid getUuid();
    //! Replaces the block's identity by \a uuid.
    void setUuid(QUuid uuid);

    //! The width of the block's icon on the diagram; 40 for a new block.
    double getIconWidth() const;
    //! Stores \a width as the icon width.
    void setIconWidth(int width);
    //! The height of the block's icon on the diagram; 40 for a new block.
    double getIconHeight() const;
    //! Stores \a height as the icon height.
    void setIconHeight(int height);
    //! Stores \a width and \a height as the icon size; the only way to a fractional size.
    void setIconSize(double width, double height);

    /*!
     * The dynamic property "_LevelInTree" as an integer; 0 when it is missing or holds
     * no integer.
     */
    int getLevelInTree() const;
    //! Sets the dynamic property "_LevelInTree" to the int \a level.
    void setLevelInTree(int level);
    //! The block index, a host setting; 0 for a new block.
    int getBlockIndex();
    //! Stores \a index as the block index.
    void setBlockIndex(int index);
    //! The spacing between adjacent ports of the drawn block; 16 for a new block.
    int getPortSpace();
    //! Stores \a space as the port spacing.
    void setPortSpace(int space);
    //! A host setting about port show names; true for a new block. The block never consults it.
    bool getPortShowNameFunctionEnable();
    //! Stores \a enable.
    void setPortShowNameFunctionEnable(bool enable);

    //! The diagram object as last set; null for a new block.
    QObject *getDiagram();
    /*!
     * Stores \a diagram and relays the block's signalErrorDisplay(QString) to the
     * signal of the same signature on it. Relays made to earlier diagrams stay in
     * place, and setting one diagram twice relays once. The block does not watch the
     * diagram's lifetime: set another diagram, or destroy the block, before the
     * diagram goes.
     */
    void setDiagram(QObject *diagram);

    //! The show name of the in-port at \a index; "" when \a index is outside the list.
    QString getInPortShowName(int index);
    //! Sets the show name of the in-port at \a index; does nothing outside the list.
    void setInPortShowName(int index, QString sShowName);
    //! The show name stored for in-port name \a sName; a null string when there is none.
    QString getInPortShowName(QString sName);
    //! Stores \a sShowName as the show name of in-port name \a sName, listed or not.
    void setInPortShowName(QString sName, QString sShowName);
    //! Removes the show name stored for in-port name \a sName; emits nothing.
    void removeInPortShowName(QString sName);
    //! The show name of the out-port at \a index; "" when \a index is outside the list.
    QString getOutPortShowName(int index);
    //! Sets the show name of the out-port at \a index; does nothing outside the list.
    void setOutPortShowName(int index, QString sShowName);
    //! The show name stored for out-port name \a sName; a null string when there is none.
    QString getOutPortShowName(QString sName);
    //! Stores \a sShowName as the show name of out-port name \a sName, listed or not.
    void setOutPortShowName(QString sName, QString sShowName);
    //! Removes the show name stored for out-port name \a sName; emits nothing.
    void removeOutPortShowName(QString sName);

    /*!
     * Appends a copy of \a port, as an input, to the in-port list, then sets its show
     * name to its name; a receiver of the show-name signal, emitted when that changes
     * the show name, already finds the port.
     */
    void addInPort(CPort port);
    /*!
     * Sets the show name of \a port to its name, then places a copy of it, as an input,
     * at \a index brought into the list's range; a receiver of the show-name signal
     * does not find the port yet.
     */
    void insertInPort(int index, CPort port);
    //! A copy of the last in-port named \a sName; a default port when there is none.
    CPort getInPort(QString sName);
    /*!
     * Removes the first in-port named \a sName with its show name: emits
     * signalPortRemoved() while the port is listed, then signalPortChanged() once it
     * is gone. Does nothing when no in-port has the name. The port announced is the
     * one removed, wherever a receiver of signalPortRemoved() has moved it; when a
     * receiver has already removed it, nothing more goes, and signalPortChanged()
     * still follows.
     */
    void removeInPort(QString sName);
    //! The number of in-ports.
    int getInPortSize();
    //! The position of the first in-port named \a sName; -1 when there is none.
    int getInPortIndex(QString sName);
    //! Whether an in-port named \a sName exists.
    bool isInPort(QString sName);
    //! The in-port list; it shares storage with the block's until either changes.
    QList<CPort> getInPorts();

    //! Appends a copy of \a port, as an output, as addInPort() does for inputs.
    void addOutPort(CPort port);
    //! Places a copy of \a port, as an output, as insertInPort() does for inputs.
    void insertOutPort(int index, CPort port);
    //! A copy of the first out-port named \a sName; a default port when there is none.
    CPort getOutPort(QString sName);
    //! Removes the first out-port named \a sName, as removeInPort() does for inputs.
    void removeOutPort(QString sName);
    //! The number of out-ports.
    int getOutPortSize();
    //! The position of the first out-port named \a sName; -1 when there is none.
    int getOutPortIndex(QString sName);
    //! Whether an out-port named \a sName exists.
    bool isOutPort(QString sName);
    //! The out-port list; it shares storage with the block's until either changes.
    QList<CPort> getOutPorts();

    //! Whether the block has out-ports and no in-ports.
    bool isStart();
    //! Whether the block has in-ports and no out-ports.
    bool isEnd();

    //! The name of the in-port at \a index; a null string outside the list.
    QString getInPortName(int index);
    //! The name of the out-port at \a index; a null string outside the list.
    QString getOutPortName(int index);
    //! The uuid text of the in-port at \a index; "" outside the list.
    QString getInPortUuid(int index);
    //! The uuid text of the out-port at \a index; "" outside the list.
    QString getOutPortUuid(int index);
    //! The value of the in-port at \a index; a null string outside the list.
    QString getInPortValue(int index);
    //! Stores \a sValue in the in-port at \a index; does nothing outside the list.
    void setInPortValue(int index, QString sValue);
    //! The value of the out-port at \a index; a null string outside the list.
    QString getOutPortValue(int index);
    //! Stores \a sValue in the out-port at \a index; does nothing outside the list.
    void setOutPortValue(int index, QString sValue);
    //! The data status of the out-port at \a index as a number; 0 outside the list.
    int getOutPortStatus(int index);
    //! Stores \a status in the out-port at \a index; does nothing outside the list.
    void setOutPortStatus(int index, EDataStatusType status);
    //! The data type of the in-port at \a index; PortDataInt outside the list.
    EPortDataType getInPortDataType(int index);
    //! Stores \a type in the in-port at \a index; does nothing outside the list.
    void setInPortDataType(int index, EPortDataType type);
    //! The data type of the out-port at \a index; PortDataInt outside the list.
    EPortDataType getOutPortDataType(int index);
    //! Stores \a type in the out-port at \a index; does nothing outside the list.
    void setOutPortDataType(int index, EPortDataType type);

Q_SIGNALS:
    //! The custom show name was set.
    void signalShowNameChanged();
    //! The ports changed: a port has just left its list.
    void signalPortChanged();
    //! The port with uuid text \a sUuid is about to leave its list.
    void signalPortRemoved(QString sUuid);
    //! A show name of some in-port took a new value; read the show names again.
    void signalInPortShowNameChanged();
    //! A show name of some out-port took a new value; read the show names again.
    void signalOutPortShowNameChanged();
    //! The port counts changed; for derived blocks to emit.
    void signalPortSizeChanged();
    //! An error text for the host to show; relayed to the diagram by setDiagram().
    void signalErrorDisplay(QString);

protected:
    /*!
     * Announces every dynamic-property change under a show-name key that leaves the
     * property in place, then hands the event on to QObject::event().
     */
    bool event(QEvent *event) override;

private:
    void removePort(QList<CPort> &ports, QLatin1String prefix, const QString &sName);

    QString m_customShowName;
    int m_blockIndex;
    int m_portSpace;
    double m_iconWidth;
    double m_iconHeight;
    QUuid m_uuid;
    QString m_instanceName;
    QObject *m_diagram;
    QList<CPort> m_inPorts;
    QList<CPort> m_outPorts;
    bool m_portShowNameFunctionEnable;
};

#endif // CBLOCK_H
