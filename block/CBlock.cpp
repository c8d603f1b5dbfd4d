// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CBlock.h"

#include <QEvent>
#include <QVariant>

#include <algorithm>

namespace {

const QLatin1String inPortShowNamePrefix("_InPortShowName_");
const QLatin1String outPortShowNamePrefix("_OutPortShowName_");

// The value of a port that was never given one: a single U+0000, so that "never set"
// stays distinguishable from an empty text a host stored on purpose.
const QChar unsetPortValue(0);

// The key is the prefix followed by the name in UTF-8, in one allocation. Qt keeps a
// property name as a C string and UTF-8 has no form for a lone surrogate, so a plain
// conversion would let different names share a key: "a\0b" would end at "a", and a
// lone surrogate would become '?' or vanish. Those two are written as byte sequences
// that valid UTF-8 never holds (U+0000 as C0 80, a lone surrogate in its own three-byte
// form), which keeps every name's key its own and every other name's key plain UTF-8.
QByteArray showNameKey(QLatin1String prefix, const QString &name)
{
    QByteArray key(prefix.size() + 3 * name.size(), Qt::Uninitialized);
    char *out = std::copy_n(prefix.data(), prefix.size(), key.data());
    const QChar *c = name.constData();
    const QChar *const end = c + name.size();
    for (; c != end; ++c) {
        uint u = c->unicode();
        if (u - 1 < 0x7f) {
            *out++ = char(u);
        } else if (u < 0x800) {
            *out++ = char(0xc0 | u >> 6);
            *out++ = char(0x80 | (u & 0x3f));
        } else if (c->isHighSurrogate() && c + 1 != end && c[1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(*c, c[1]);
            ++c;
            *out++ = char(0xf0 | u >> 18);
            *out++ = char(0x80 | (u >> 12 & 0x3f));
            *out++ = char(0x80 | (u >> 6 & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else {
            *out++ = char(0xe0 | u >> 12);
            *out++ = char(0x80 | (u >> 6 & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        }
    }
    key.truncate(int(out - key.constData()));
    return key;
}

QString showName(const QObject *block, QLatin1String prefix, const QString &name)
{
    return block->property(showNameKey(prefix, name).constData()).toString();
}

void setShowName(QObject *block, QLatin1String prefix, const QString &name, const QString &showName)
{
    block->setProperty(showNameKey(prefix, name).constData(), QVariant(showName));
}

void removeShowName(QObject *block, QLatin1String prefix, const QString &name)
{
    block->setProperty(showNameKey(prefix, name).constData(), QVariant());
}

// Outside the range, the by-position readers answer nothing and the writers change
// nothing. Inside it, the attribute operations reach the port through atPort(), so that
// the list owns its storage before a port is read or written; the show-name ones only
// read a name and keep to const access.
bool inRange(const QList<CPort> &ports, int index)
{
    return index >= 0 && index < ports.size();
}

int indexOfName(const QList<CPort> &ports, const QString &name)
{
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).name() == name)
            return i;
    }
    return -1;
}

int indexOfUuid(const QList<CPort> &ports, const QString &uuid)
{
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).uuid() == uuid)
            return i;
    }
    return -1;
}

int lastIndexOfName(const QList<CPort> &ports, const QString &name)
{
    for (int i = ports.size() - 1; i >= 0; --i) {
        if (ports.at(i).name() == name)
            return i;
    }
    return -1;
}

CPort portOrDefault(const QList<CPort> &ports, int index)
{
    return index < 0 ? CPort(nullptr) : ports.at(index);
}

QString showNameAt(const QObject *block, const QList<CPort> &ports, QLatin1String prefix, int index)
{
    return inRange(ports, index) ? showName(block, prefix, ports.at(index).name())
                                 : QStringLiteral("");
}

void setShowNameAt(QObject *block, const QList<CPort> &ports, QLatin1String prefix, int index,
    const QString &showName)
{
    if (inRange(ports, index))
        setShowName(block, prefix, ports.at(index).name(), showName);
}

void addPort(
    QObject *block, QList<CPort> &ports, QLatin1String prefix, EPortLinkType linkType, CPort &port)
{
    port.setLinkType(linkType);
    ports.append(port);
    setShowName(block, prefix, port.name(), port.name());
}

void insertPort(QObject *block, QList<CPort> &ports, QLatin1String prefix, EPortLinkType linkType,
    int index, CPort &port)
{
    port.setLinkType(linkType);
    setShowName(block, prefix, port.name(), port.name());
    // QList::insert() already appends at size() and prepends at 0; only the
    // positions outside the list need bringing into range.
    ports.insert(qBound(0, index, ports.size()), port);
}

template <typename Access>
Q_NEVER_INLINE auto atDetachedPort(QList<CPort> &ports, int index, Access access)
{
    return access(ports[index]);
}

// Reaches the port at a valid position as operator[] does, detaching a list that still
// shares its storage with a copy handed out. That case is rare and runs out of line, so
// the common access, which hosts make for every port on every tick, needs no stack frame.
template <typename Access> auto atPort(QList<CPort> &ports, int index, Access access)
{
    if (Q_UNLIKELY(!ports.isDetached()))
        return atDetachedPort(ports, index, access);
    return access(const_cast<CPort &>(ports.at(index)));
}

} // namespace

CPort::CPort(CBlock *block)
    : CPort(block, QStringLiteral(""), PortDataInt)
{
}

CPort::CPort(CBlock *block, QString sName, EPortDataType type)
    : m_name(std::move(sName))
    , m_parent(block)
    , m_uuid(QUuid::createUuid().toString())
    , m_dataType(type)
    , m_linkType(PortLinkIn)
    , m_value(unsetPortValue)
    , m_status(DataStatusNone)
{
}

CPort::CPort(const CPort &other) = default;

CPort &CPort::operator=(const CPort &other) = default;

CPort::~CPort() = default;

QString CPort::name() const
{
    return m_name;
}

CBlock *CPort::parent() const
{
    return m_parent;
}

QString CPort::uuid() const
{
    return m_uuid;
}

EPortDataType CPort::dataType() const
{
    return m_dataType;
}

QString CPort::dataTypeName() const
{
    switch (m_dataType) {
    case PortDataInt:
        return QStringLiteral("int");
    case PortDataFloat:
        return QStringLiteral("float");
    case PortDataBool:
        return QStringLiteral("bool");
    case PortDataString:
        return QStringLiteral("string");
    case PortDataEvent:
        return QStringLiteral("event");
    }
    return QStringLiteral("unknow");
}

void CPort::setDataType(EPortDataType type)
{
    m_dataType = type;
}

EPortLinkType CPort::linkType() const
{
    return m_linkType;
}

void CPort::setLinkType(EPortLinkType type)
{
    m_linkType = type;
}

QString CPort::value() const
{
    return m_value;
}

void CPort::setValue(QString sValue)
{
    m_value = std::move(sValue);
}

EDataStatusType CPort::status() const
{
    return m_status;
}

void CPort::setStatus(EDataStatusType status)
{
    m_status = status;
}

bool CPort::operator==(const CPort &other) const
{
    return m_parent == other.m_parent && m_name == other.m_name && m_dataType == other.m_dataType
        && m_linkType == other.m_linkType;
}

CBlock::CBlock()
    : QObject(nullptr)
    , m_customShowName(QStringLiteral(""))
    , m_blockIndex(0)
    , m_portSpace(16)
    , m_iconWidth(40.0)
    , m_iconHeight(40.0)
    , m_uuid(QUuid::createUuid())
    , m_instanceName(QStringLiteral(""))
    , m_diagram(nullptr)
    , m_portShowNameFunctionEnable(true)
{
    setProperty("__position_x", QVariant(0));
    setProperty("__position_y", QVariant(0));
    setProperty("__module_id", QVariant(QStringLiteral("")));
    setProperty("_LevelInTree", QVariant(0));
}

CBlock::~CBlock() = default;

QString CBlock::propertyShowName(QString sProperty)
{
    return sProperty;
}

QString CBlock::selfCheck()
{
    return QStringLiteral("");
}

void CBlock::customWindow(QString sArgument)
{
    Q_UNUSED(sArgument)
}

QIcon CBlock::getIcon()
{
    return QIcon();
}

QString CBlock::getCustomShowName()
{
    return m_customShowName;
}

void CBlock::setCustomShowName(QString sName)
{
    m_customShowName = std::move(sName);
    Q_EMIT signalShowNameChanged();
}

QString CBlock::getInstanceName()
{
    return m_instanceName;
}

void CBlock::setInstanceName(QString sName)
{
    m_instanceName = std::move(sName);
}

QUuid CBlock::getUuid()
{
    return m_uuid;
}

void CBlock::setUuid(QUuid uuid)
{
    m_uuid = uuid;
}

double CBlock::getIconWidth() const
{
    return m_iconWidth;
}

void CBlock::setIconWidth(int width)
{
    m_iconWidth = width;
}

double CBlock::getIconHeight() const
{
    return m_iconHeight;
}

void CBlock::setIconHeight(int height)
{
    m_iconHeight = height;
}

void CBlock::setIconSize(double width, double height)
{
    m_iconWidth = width;
    m_iconHeight = height;
}

int CBlock::getLevelInTree() const
{
    return property("_LevelInTree").toInt();
}

void CBlock::setLevelInTree(int level)
{
    setProperty("_LevelInTree", QVariant(level));
}

int CBlock::getBlockIndex()
{
    return m_blockIndex;
}

void CBlock::setBlockIndex(int index)
{
    m_blockIndex = index;
}

int CBlock::getPortSpace()
{
    return m_portSpace;
}

void CBlock::setPortSpace(int space)
{
    m_portSpace = space;
}

bool CBlock::getPortShowNameFunctionEnable()
{
    return m_portShowNameFunctionEnable;
}

void CBlock::setPortShowNameFunctionEnable(bool enable)
{
    m_portShowNameFunctionEnable = enable;
}

QObject *CBlock::getDiagram()
{
    return m_diagram;
}

void CBlock::setDiagram(QObject *diagram)
{
    m_diagram = diagram;
    // By signature, so that any diagram class declaring the signal will do. Earlier
    // diagrams keep their relay: they are detached only by destroying one side.
    connect(this, SIGNAL(signalErrorDisplay(QString)), m_diagram,
        SIGNAL(signalErrorDisplay(QString)), Qt::UniqueConnection);
}

QString CBlock::getInPortShowName(int index)
{
    return showNameAt(this, m_inPorts, inPortShowNamePrefix, index);
}

void CBlock::setInPortShowName(int index, QString sShowName)
{
    setShowNameAt(this, m_inPorts, inPortShowNamePrefix, index, sShowName);
}

QString CBlock::getInPortShowName(QString sName)
{
    return showName(this, inPortShowNamePrefix, sName);
}

void CBlock::setInPortShowName(QString sName, QString sShowName)
{
    setShowName(this, inPortShowNamePrefix, sName, sShowName);
}

void CBlock::removeInPortShowName(QString sName)
{
    removeShowName(this, inPortShowNamePrefix, sName);
}

QString CBlock::getOutPortShowName(int index)
{
    return showNameAt(this, m_outPorts, outPortShowNamePrefix, index);
}

void CBlock::setOutPortShowName(int index, QString sShowName)
{
    setShowNameAt(this, m_outPorts, outPortShowNamePrefix, index, sShowName);
}

QString CBlock::getOutPortShowName(QString sName)
{
    return showName(this, outPortShowNamePrefix, sName);
}

void CBlock::setOutPortShowName(QString sName, QString sShowName)
{
    setShowName(this, outPortShowNamePrefix, sName, sShowName);
}

void CBlock::removeOutPortShowName(QString sName)
{
    removeShowName(this, outPortShowNamePrefix, sName);
}

bool CBlock::event(QEvent *event)
{
    // Anyone can post an event under the dynamic-property-change type number, so the
    // type alone does not make it one.
    if (event->type() == QEvent::DynamicPropertyChange) {
        if (const auto *change = dynamic_cast<QDynamicPropertyChangeEvent *>(event)) {
            const QByteArray name = change->propertyName();
            // The same event reports a removal; only a show name that is still there
            // has been set.
            if (name.startsWith(inPortShowNamePrefix.data())) {
                if (property(name.constData()).isValid())
                    Q_EMIT signalInPortShowNameChanged();
            } else if (name.startsWith(outPortShowNamePrefix.data())) {
                if (property(name.constData()).isValid())
                    Q_EMIT signalOutPortShowNameChanged();
            }
        }
    }
    return QObject::event(event);
}

void CBlock::addInPort(CPort port)
{
    addPort(this, m_inPorts, inPortShowNamePrefix, PortLinkIn, port);
}

void CBlock::insertInPort(int index, CPort port)
{
    insertPort(this, m_inPorts, inPortShowNamePrefix, PortLinkIn, index, port);
}

CPort CBlock::getInPort(QString sName)
{
    return portOrDefault(m_inPorts, lastIndexOfName(m_inPorts, sName));
}

void CBlock::removeInPort(QString sName)
{
    removePort(m_inPorts, inPortShowNamePrefix, sName);
}

int CBlock::getInPortSize()
{
    return m_inPorts.size();
}

int CBlock::getInPortIndex(QString sName)
{
    return indexOfName(m_inPorts, sName);
}

bool CBlock::isInPort(QString sName)
{
    return indexOfName(m_inPorts, sName) >= 0;
}

QList<CPort> CBlock::getInPorts()
{
    return m_inPorts;
}

void CBlock::addOutPort(CPort port)
{
    addPort(this, m_outPorts, outPortShowNamePrefix, PortLinkOut, port);
}

void CBlock::insertOutPort(int index, CPort port)
{
    insertPort(this, m_outPorts, outPortShowNamePrefix, PortLinkOut, index, port);
}

CPort CBlock::getOutPort(QString sName)
{
    return portOrDefault(m_outPorts, indexOfName(m_outPorts, sName));
}

void CBlock::removeOutPort(QString sName)
{
    removePort(m_outPorts, outPortShowNamePrefix, sName);
}

int CBlock::getOutPortSize()
{
    return m_outPorts.size();
}

int CBlock::getOutPortIndex(QString sName)
{
    return indexOfName(m_outPorts, sName);
}

bool CBlock::isOutPort(QString sName)
{
    return indexOfName(m_outPorts, sName) >= 0;
}

QList<CPort> CBlock::getOutPorts()
{
    return m_outPorts;
}

void CBlock::removePort(QList<CPort> &ports, QLatin1String prefix, const QString &sName)
{
    const int index = indexOfName(ports, sName);
    if (index < 0)
        return;
    const QString uuid = ports.at(index).uuid();
    Q_EMIT signalPortRemoved(uuid);
    // Receivers of signalPortRemoved may have changed the list: the announced port goes
    // wherever it now stands, and nothing goes once it has left, so that no other port
    // loses its place or its show name.
    const int at
        = index < ports.size() && ports.at(index).uuid() == uuid ? index : indexOfUuid(ports, uuid);
    if (at >= 0) {
        removeShowName(this, prefix, sName);
        ports.removeAt(at);
    }
    Q_EMIT signalPortChanged();
}

bool CBlock::isStart()
{
    return m_inPorts.isEmpty() && !m_outPorts.isEmpty();
}

bool CBlock::isEnd()
{
    return m_outPorts.isEmpty() && !m_inPorts.isEmpty();
}

QString CBlock::getInPortName(int index)
{
    return inRange(m_inPorts, index)
        ? atPort(m_inPorts, index, [](CPort &port) { return port.name(); })
        : QString();
}

QString CBlock::getOutPortName(int index)
{
    return inRange(m_outPorts, index)
        ? atPort(m_outPorts, index, [](CPort &port) { return port.name(); })
        : QString();
}

QString CBlock::getInPortUuid(int index)
{
    return inRange(m_inPorts, index)
        ? atPort(m_inPorts, index, [](CPort &port) { return port.uuid(); })
        : QStringLiteral("");
}

QString CBlock::getOutPortUuid(int index)
{
    return inRange(m_outPorts, index)
        ? atPort(m_outPorts, index, [](CPort &port) { return port.uuid(); })
        : QStringLiteral("");
}

QString CBlock::getInPortValue(int index)
{
    return inRange(m_inPorts, index)
        ? atPort(m_inPorts, index, [](CPort &port) { return port.value(); })
        : QString();
}

void CBlock::setInPortValue(int index, QString sValue)
{
    // The old value goes back in the parameter, which the caller releases in any case.
    if (inRange(m_inPorts, index))
        atPort(m_inPorts, index, [&sValue](CPort &port) { port.m_value.swap(sValue); });
}

QString CBlock::getOutPortValue(int index)
{
    return inRange(m_outPorts, index)
        ? atPort(m_outPorts, index, [](CPort &port) { return port.value(); })
        : QString();
}

void CBlock::setOutPortValue(int index, QString sValue)
{
    if (inRange(m_outPorts, index))
        atPort(m_outPorts, index, [&sValue](CPort &port) { port.m_value.swap(sValue); });
}

int CBlock::getOutPortStatus(int index)
{
    return inRange(m_outPorts, index)
        ? int(atPort(m_outPorts, index, [](CPort &port) { return port.status(); }))
        : 0;
}

void CBlock::setOutPortStatus(int index, EDataStatusType status)
{
    if (inRange(m_outPorts, index))
        atPort(m_outPorts, index, [status](CPort &port) { port.setStatus(status); });
}

EPortDataType CBlock::getInPortDataType(int index)
{
    return inRange(m_inPorts, index)
        ? atPort(m_inPorts, index, [](CPort &port) { return port.dataType(); })
        : PortDataInt;
}

void CBlock::setInPortDataType(int index, EPortDataType type)
{
    if (inRange(m_inPorts, index))
        atPort(m_inPorts, index, [type](CPort &port) { port.setDataType(type); });
}

EPortDataType CBlock::getOutPortDataType(int index)
{
    return inRange(m_outPorts, index)
        ? atPort(m_outPorts, index, [](CPort &port) { return port.dataType(); })
        : PortDataInt;
}

void CBlock::setOutPortDataType(int index, EPortDataType type)
{
    if (inRange(m_outPorts, index))
        atPort(m_outPorts, index, [type](CPort &port) { port.setDataType(type); });
}

// The signals are defined in the same translation unit as their emitters, so that
// emitting one is a direct call rather than one through the PLT.
#include "moc_CBlock.cpp"
