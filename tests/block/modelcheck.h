// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef MODELCHECK_H
#define MODELCHECK_H

// A reference model of one block and a driver that applies the same operations to a
// real block and to the model, comparing after every step what that step can change and
// the whole state at the end. The model is kept plain on purpose: vectors of ports, an
// ordered list of dynamic properties with Qt's own rules for setProperty(), and the list
// of emissions a host must receive.

#include "testblock.h"

#include <QVector>

#include <climits>
#include <cstdint>
#include <random>

namespace ModelCheck {

// Where the driver's choices come from: a seeded engine for the suite, the fuzzer's
// bytes for the fuzz target.
class Choices {
public:
    virtual ~Choices() = default;
    // A number from 0 to bound - 1; bound is at least 1.
    virtual quint32 below(quint32 bound) = 0;
    // Whether the source has run dry. runEpisode() asks before each step, so an operation that has
    // been started is still drawn to its end.
    virtual bool exhausted() const = 0;
};

// Repeats the same choices for the same seed, which is what lets a failed episode be run again. A
// copy carries the engine's state with it and goes on from there on its own. The standard leaves
// the distribution's algorithm open, so a seed may give other operations with another standard
// library.
class RandomChoices : public Choices {
public:
    explicit RandomChoices(quint64 seed)
        : m_engine(seed)
    {
    }
    quint32 below(quint32 bound) override
    {
        // Both limits of the distribution are inclusive, hence bound - 1; a bound of 0 would wrap
        // round to the largest number.
        return std::uniform_int_distribution<quint32>(0, bound - 1)(m_engine);
    }
    bool exhausted() const override { return false; }

private:
    std::mt19937_64 m_engine;
};

// Reads the choices from bytes it does not own, so the buffer has to outlive it. The same bytes
// give the same operations.
class ByteChoices : public Choices {
public:
    ByteChoices(const uint8_t *data, size_t size)
        : m_next(data)
        , m_end(data + size)
    {
    }
    quint32 below(quint32 bound) override
    {
        // Zeros complete an operation whose bytes ran out in the middle.
        if (m_next == m_end)
            return 0;
        quint32 value = *m_next++;
        // One byte reaches no further than 255, so a larger bound takes a second one if there is
        // any. With a bound of 500 the bytes 0x01 0x2c give 300, and 0xff 0xff give 65535 % 500 =
        // 35.
        if (bound > 256 && m_next != m_end)
            value = value << 8 | *m_next++;
        return value % bound;
    }
    bool exhausted() const override { return m_next == m_end; }

private:
    const uint8_t *m_next;
    const uint8_t *m_end;
};

// The names and texts the driver draws from. Few enough that duplicates are common.
struct Alphabet {
    // Many of these differ only in ways that a careless comparison or conversion loses: null and
    // empty, upper and lower case, texts that are equal up to a NUL, and lone surrogates, which
    // UTF-8 cannot hold.
    QVector<QString> names;
    QVector<QString> texts;

    static Alphabet standard()
    {
        // Joined in at run time because a NUL inside a C string would end it.
        const QChar nul(0);
        const QString a = QStringLiteral("a");
        return {
            { QString(), QStringLiteral(""), a, QStringLiteral("A"), QStringLiteral("b"),
                QStringLiteral("ab"), QStringLiteral("\u00e9"), QStringLiteral("\u00c9"),
                QStringLiteral("\u65e5\u672c"), a + nul + 'b', a + nul + 'c', QString(nul),
                a + QChar(0xd800), QStringLiteral("a?"), QString(QChar(0xdc00)) },
            { QString(), QStringLiteral(""), QStringLiteral("v"), QStringLiteral("V"),
                QStringLiteral("\u00e4"), QString(nul), QStringLiteral("x") + QChar(0xd800) },
        };
    }
};

// The operations the driver can apply. Last has to name the final one, since draw() picks from 0
// to Last. A new kind needs its case in describe() and apply(), and in changes() if it alters a
// list or the custom show name. Adding or moving one changes what a given seed draws.
enum class Kind {
    Add,
    Insert,
    Find,
    Index,
    Contains,
    Remove,
    Count,
    StartEnd,
    Name,
    Uuid,
    Value,
    SetValue,
    Status,
    SetStatus,
    DataType,
    SetDataType,
    ShowName,
    SetShowName,
    RemoveShowName,
    ShowNameAt,
    SetShowNameAt,
    HostSetShowName,
    HostRemoveShowName,
    HostSetOther,
    HostRemoveOther,
    TakeCopy,
    ChangeCopy,
    SetCustomShowName,
    WriteShowNameProperty,
    Last = WriteShowNameProperty
};

// One drawn call with its arguments. draw() fills the fields whatever the kind is, and each kind
// uses those it needs; number serves as data type, status, property value or a selector.
struct Operation {
    Kind kind = Kind::Count;
    bool out = false;
    QString name;
    QString text;
    int position = 0;
    int number = 0;
    int link = 0;
    int parent = 0; // 0: none, 1: the block itself, 2: another block
};

inline QString quoted(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("QString()");
    QString result = QStringLiteral("\"");
    // Up to 64 characters are shown in full. A longer text is cut to 48 and followed by its
    // length, so 100 characters end in "...(100 chars)".
    const int shown = text.size() > 64 ? 48 : text.size();
    for (int i = 0; i < shown; ++i) {
        const ushort c = text.at(i).unicode();
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            result += QChar(c);
        else
            result += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
    }
    if (shown < text.size())
        result += QStringLiteral("...(%1 chars)").arg(text.size());
    return result + QLatin1Char('"');
}

// The model's own record of a port. The types and the status are plain ints because the driver
// also uses numbers outside the enumerations. The uuid is copied from the real port, since the
// model cannot predict it, and parent is a pointer the record does not own.
struct Port {
    QString name;
    CBlock *parent;
    QString uuid;
    int dataType;
    int linkType;
    QString value;
    int status;
};

// A dynamic property as the model knows it: a show name by list and port name, or
// any other key by its bytes.
struct Property {
    int side; // 0: in-port show name, 1: out-port show name, -1: another key
    QString name;
    QByteArray key; // of a show name, only when the name is plain
    QVariant value;
};

// The values index the table of names in describe(), so both must keep the same order. The model
// never expects PortSizeChanged or ErrorDisplay; they are recorded so that an emission of either
// one shows as a mismatch.
enum Signal {
    ShowNameChanged,
    PortChanged,
    PortRemoved,
    InPortShowNameChanged,
    OutPortShowNameChanged,
    PortSizeChanged,
    ErrorDisplay
};

// One emission with what a receiver could see of the lists at that moment.
struct Emission {
    int signal;
    QString argument;
    int inPorts;
    int outPorts;
    bool operator==(const Emission &other) const
    {
        // The counts take part so that the moment of a signal is checked as well as its order: one
        // sent before a port joins the list differs from one sent after.
        return signal == other.signal && argument == other.argument && inPorts == other.inPorts
            && outPorts == other.outPorts;
    }
};

inline QString describe(const Emission &emission)
{
    static const char *const names[] = { "signalShowNameChanged", "signalPortChanged",
        "signalPortRemoved", "signalInPortShowNameChanged", "signalOutPortShowNameChanged",
        "signalPortSizeChanged", "signalErrorDisplay" };
    return QStringLiteral("%1(%2) with %3 in, %4 out")
        .arg(QLatin1String(names[emission.signal]), emission.argument)
        .arg(emission.inPorts)
        .arg(emission.outPorts);
}

// Indexed by side, 0 for in and 1 for out, like m_ports and Operation::out.
const char *const prefixes[] = { "_InPortShowName_", "_OutPortShowName_" };

// A name whose key a host can write itself: the prefix and the name in UTF-8.
inline bool isPlain(const QString &name)
{
    // A NUL would end the key, which setProperty() takes as a C string, and a lone surrogate does
    // not survive the way to UTF-8.
    return !name.contains(QChar(0)) && name.isValidUtf16();
}

// One block and its model, from a new block on.
class Episode {
public:
    // A thorough episode compares everything after every step, so that a mismatch shows
    // at the first step that makes it.
    Episode(const Alphabet &alphabet, bool thorough)
        : m_alphabet(alphabet)
        , m_thorough(thorough)
    {
        // The dynamic properties a new block is expected to have, in the order in which it sets
        // them. compareProperties() matches by position, so a property that the block's
        // constructor adds, drops or moves has to be changed here too.
        m_properties = {
            { -1, QString(), "__position_x", QVariant(0) },
            { -1, QString(), "__position_y", QVariant(0) },
            { -1, QString(), "__module_id", QVariant(QStringLiteral("")) },
            { -1, QString(), "_LevelInTree", QVariant(0) },
        };
        // Reads the counts from the block during the emission. The connections are direct, so the
        // block is still in the middle of its operation then. They capture this episode, which
        // therefore has to stay where it was made.
        const auto record = [this](int signal, const QString &argument = QString()) {
            m_received.append(
                { signal, argument, m_block.getInPortSize(), m_block.getOutPortSize() });
        };
        QObject::connect(
            &m_block, &CBlock::signalShowNameChanged, [record] { record(ShowNameChanged); });
        QObject::connect(&m_block, &CBlock::signalPortChanged, [record] { record(PortChanged); });
        QObject::connect(&m_block, &CBlock::signalPortRemoved,
            [record](const QString &uuid) { record(PortRemoved, uuid); });
        QObject::connect(&m_block, &CBlock::signalInPortShowNameChanged,
            [record] { record(InPortShowNameChanged); });
        QObject::connect(&m_block, &CBlock::signalOutPortShowNameChanged,
            [record] { record(OutPortShowNameChanged); });
        QObject::connect(
            &m_block, &CBlock::signalPortSizeChanged, [record] { record(PortSizeChanged); });
        QObject::connect(&m_block, &CBlock::signalErrorDisplay,
            [record](const QString &text) { record(ErrorDisplay, text); });
    }

    // Draws one operation, applies it to the block and the model and compares what it
    // can change. Returns an empty text while they agree, else what differs.
    QString step(Choices &choices)
    {
        // Recorded before it is applied, so that the operation that fails is the last one in the
        // report.
        m_operations.append(draw(choices));
        m_touched.clear();
        QString mismatch = apply(m_operations.last());
        // A wrong return value ends the step at once. Otherwise the state is compared, and a quick
        // episode limits that to the parts the operation may change, to keep long runs cheap.
        if (mismatch.isEmpty())
            mismatch = compare(m_thorough ? Everything : changes(m_operations.last()), m_thorough);
        return mismatch;
    }

    // Compares the whole state, as at the end of a sequence.
    QString finish() { return compare(Everything, true); }

    // The operations applied so far, as a host would write them.
    QStringList operations() const
    {
        QStringList lines;
        for (const Operation &operation : m_operations)
            lines << describe(operation);
        return lines;
    }

private:
    Operation draw(Choices &choices) const
    {
        Operation op;
        op.kind = Kind(choices.below(int(Kind::Last) + 1));
        op.out = choices.below(2);
        // The block is asked for a status on its out-ports only, so the model has to look at the
        // same list. The side was drawn all the same, which keeps the number of choices used equal
        // for these kinds.
        if (op.kind == Kind::Status || op.kind == Kind::SetStatus)
            op.out = true;
        op.name = m_alphabet.names.at(int(choices.below(m_alphabet.names.size())));
        op.text = m_alphabet.texts.at(int(choices.below(m_alphabet.texts.size())));
        const int size = m_ports[op.out].size();
        if (op.kind == Kind::Insert) {
            static const int far[] = { INT_MIN, INT_MIN + 1, INT_MAX };
            // Seven times in eight the position lies from 3 before the list to 3 behind its end:
            // with 3 ports, below(10) - 3 gives -3 to 6. Otherwise it is one of the extremes,
            // where arithmetic on the position could overflow.
            op.position
                = choices.below(8) ? int(choices.below(size + 7)) - 3 : far[choices.below(3)];
        } else {
            // Here one draw in eight is far outside, one is the size or one more, just behind the
            // end, and the other six hit a port if the list has any. With an empty list they give
            // 0, which is outside as well.
            static const int far[] = { -1, INT_MIN, INT_MAX };
            switch (choices.below(8)) {
            case 0:
                op.position = far[choices.below(3)];
                break;
            case 1:
                op.position = size + int(choices.below(2));
                break;
            default:
                op.position = size ? int(choices.below(size)) : 0;
            }
        }
        // The count of entries is repeated in the two below(9) calls that follow. The entry 9 also
        // selects a variant: HostSetShowName then writes a number instead of a text, and
        // ChangeCopy appends a port instead of changing one.
        static const int numbers[] = { 0, 1, 2, 3, 4, 9, -1, INT_MIN, INT_MAX };
        op.number = numbers[choices.below(9)];
        op.link = numbers[choices.below(9)];
        op.parent = choices.below(3);
        return op;
    }

    CBlock *parentOf(const Operation &op)
    {
        // The other block serves just as a parent that is not the block holding the port, to show
        // whether a port's parent is kept as given.
        return op.parent == 0 ? nullptr : op.parent == 1 ? &m_block : &m_other;
    }

    // Has to choose its values as apply() does, for example the number 9 for a show name or the
    // text for an out-side property, or the report would list calls that were not made.
    QString describe(const Operation &op) const
    {
        const char *side = op.out ? "Out" : "In";
        const QString name = quoted(op.name);
        const QString text = quoted(op.text);
        const QString position = QString::number(op.position);
        switch (op.kind) {
        case Kind::Add:
        case Kind::Insert:
            // The number appears twice because apply() uses it both as the data type and as the
            // status.
            return QStringLiteral("%1%2Port(%3CPort(%4, %5, %6) with link %7, value %8, status %9)")
                .arg(QLatin1String(op.kind == Kind::Add ? "add" : "insert"), QLatin1String(side),
                    op.kind == Kind::Add ? QString() : position + QStringLiteral(", "),
                    QLatin1String(op.parent == 0 ? "nullptr"
                            : op.parent == 1     ? "&block"
                                                 : "&other"),
                    name, QString::number(op.number), QString::number(op.link), text,
                    QString::number(op.number));
        case Kind::Find:
            return QStringLiteral("get%1Port(%2)").arg(QLatin1String(side), name);
        case Kind::Index:
            return QStringLiteral("get%1PortIndex(%2)").arg(QLatin1String(side), name);
        case Kind::Contains:
            return QStringLiteral("is%1Port(%2)").arg(QLatin1String(side), name);
        case Kind::Remove:
            return QStringLiteral("remove%1Port(%2)").arg(QLatin1String(side), name);
        case Kind::Count:
            return QStringLiteral("get%1PortSize()").arg(QLatin1String(side));
        case Kind::StartEnd:
            return QStringLiteral("isStart(), isEnd()");
        case Kind::Name:
            return QStringLiteral("get%1PortName(%2)").arg(QLatin1String(side), position);
        case Kind::Uuid:
            return QStringLiteral("get%1PortUuid(%2)").arg(QLatin1String(side), position);
        case Kind::Value:
            return QStringLiteral("get%1PortValue(%2)").arg(QLatin1String(side), position);
        case Kind::SetValue:
            return QStringLiteral("set%1PortValue(%2, %3)")
                .arg(QLatin1String(side), position, text);
        case Kind::Status:
            return QStringLiteral("getOutPortStatus(%1)").arg(position);
        case Kind::SetStatus:
            return QStringLiteral("setOutPortStatus(%1, %2)").arg(position).arg(op.number);
        case Kind::DataType:
            return QStringLiteral("get%1PortDataType(%2)").arg(QLatin1String(side), position);
        case Kind::SetDataType:
            return QStringLiteral("set%1PortDataType(%2, %3)")
                .arg(QLatin1String(side), position, QString::number(op.number));
        case Kind::ShowName:
            return QStringLiteral("get%1PortShowName(%2)").arg(QLatin1String(side), name);
        case Kind::SetShowName:
            return QStringLiteral("set%1PortShowName(%2, %3)").arg(QLatin1String(side), name, text);
        case Kind::RemoveShowName:
            return QStringLiteral("remove%1PortShowName(%2)").arg(QLatin1String(side), name);
        case Kind::ShowNameAt:
            return QStringLiteral("get%1PortShowName(%2)").arg(QLatin1String(side), position);
        case Kind::SetShowNameAt:
            return QStringLiteral("set%1PortShowName(%2, %3)")
                .arg(QLatin1String(side), position, text);
        case Kind::HostSetShowName:
            return QStringLiteral("setProperty(%1 + %2 in UTF-8, %3)")
                .arg(QLatin1String(prefixes[op.out]), name,
                    op.number == 9 ? QString::number(op.number) : text);
        case Kind::HostRemoveShowName:
            return QStringLiteral("setProperty(%1 + %2 in UTF-8, QVariant())")
                .arg(QLatin1String(prefixes[op.out]), name);
        case Kind::HostSetOther:
            return QStringLiteral("setProperty(\"%1\", %2)")
                .arg(QLatin1String(otherKey(op)), op.out ? text : QString::number(op.number));
        case Kind::HostRemoveOther:
            return QStringLiteral("setProperty(\"%1\", QVariant())")
                .arg(QLatin1String(otherKey(op)));
        case Kind::TakeCopy:
            return QStringLiteral("held = get%1Ports()").arg(QLatin1String(side));
        case Kind::ChangeCopy:
            return QStringLiteral("change held copy (%1, %2)").arg(op.number).arg(text);
        case Kind::SetCustomShowName:
            return QStringLiteral("setCustomShowName(%1)").arg(text);
        case Kind::WriteShowNameProperty:
            return QStringLiteral("setProperty(\"_ShowName\", %1)").arg(text);
        }
        return QString();
    }

    // Bits, so that compare() can be told several parts at once. Everything is their sum, 1 + 2 +
    // 4 + 8, and has to grow with a new part.
    enum Part : unsigned {
        InPorts = 1,
        OutPorts = 2,
        HeldCopy = 4,
        CustomShowName = 8,
        Everything = 15
    };

    // The parts besides the dynamic properties and the signals that an operation can
    // change. The held copy counts wherever the block's lists change, since a change
    // must not reach a list handed out before, and a change of the copy must not reach
    // the block. Readers and show-name operations change no part of these.
    static unsigned changes(const Operation &op)
    {
        const unsigned list = op.out ? OutPorts : InPorts;
        switch (op.kind) {
        case Kind::Add:
        case Kind::Insert:
        case Kind::Remove:
        case Kind::SetValue:
        case Kind::SetStatus:
        case Kind::SetDataType:
            return list | HeldCopy;
        case Kind::TakeCopy:
        case Kind::ChangeCopy:
            // The copy may have come from either list, whatever side this operation drew, so both
            // lists are checked.
            return InPorts | OutPorts | HeldCopy;
        case Kind::SetCustomShowName:
        case Kind::WriteShowNameProperty:
            return CustomShowName;
        default:
            return 0;
        }
    }

    static const char *otherKey(const Operation &op)
    {
        // Two of the keys nearly match the in-port prefix: one begins its name with a small letter
        // and one lacks the final underscore. The block must not send a show name's signal for
        // them.
        static const char *const keys[]
            = { "_LevelInTree", "__module_id", "_inPortShowName_a", "_InPortShowName", "custom" };
        // The cast keeps the index from being negative: -1 becomes 4294967295 and gives 0, INT_MIN
        // becomes 2147483648 and gives 3.
        return keys[uint(op.number) % 5];
    }

    // Qt's rule for a dynamic property: an invalid value removes it, a value equal to
    // the stored one (same type, equal) changes nothing, and every change is followed
    // by the event, which the block turns into a signal for a show name that is set.
    void hostSet(int side, const QString &name, const QByteArray &key, const QVariant &value)
    {
        // Noted even when nothing changes below, so that compareProperties() also reads back a
        // property that should have stayed as it was.
        m_touched.append({ side, name, key, QVariant() });
        const int index = indexOfProperty(side, name, key);
        const bool found = index >= 0;
        if (!value.isValid()) {
            // Removing a property expects no show-name signal, whether it was there or not.
            if (found)
                m_properties.removeAt(index);
            return;
        }
        if (found) {
            const QVariant &old = m_properties.at(index).value;
            // The types are compared first because variants of different types may still compare
            // equal. A null text is equal to an empty one, so writing it over "" leaves the stored
            // "" in place.
            if (old.userType() == value.userType() && old == value)
                return;
            m_properties[index].value = value;
        } else {
            // The exact key is known only for a plain name. For another show name the key stays
            // empty, which tells compareProperties() to check just the prefix.
            const QByteArray stored = side >= 0 && isPlain(name)
                ? (QLatin1String(prefixes[side]) + name).toUtf8()
                : key;
            m_properties.append({ side, name, stored, value });
        }
        if (side >= 0)
            expect(side == 0 ? InPortShowNameChanged : OutPortShowNameChanged);
    }

    void setShowName(int side, const QString &name, const QVariant &value)
    {
        // The empty key is enough because a show name is looked up by side and name.
        hostSet(side, name, QByteArray(), value);
    }

    // A show name is found by its list and port name, any other property by its key.
    int indexOfProperty(int side, const QString &name, const QByteArray &key) const
    {
        for (int i = 0; i < m_properties.size(); ++i) {
            const Property &property = m_properties.at(i);
            // A null and an empty name compare equal here, so ports with these names share one
            // show name.
            if (property.side == side && (side >= 0 ? property.name == name : property.key == key))
                return i;
        }
        return -1;
    }

    QVariant showName(int side, const QString &name) const
    {
        // An invalid variant stands for no show name, and its toString() is a null text, which
        // equal() tells from a show name that is set but empty.
        const int index = indexOfProperty(side, name, QByteArray());
        return index >= 0 ? m_properties.at(index).value : QVariant();
    }

    void expect(int signal, const QString &argument = QString())
    {
        // Takes the counts from the model as it is now. A caller therefore has to change m_ports
        // before or after this call just as the block does around its signal.
        m_expected.append({ signal, argument, int(m_ports[0].size()), int(m_ports[1].size()) });
    }

    static bool equal(const QString &actual, const QString &expected)
    {
        // Operator == treats a null and an empty text as the same, but the block is held to the
        // difference.
        return actual == expected && actual.isNull() == expected.isNull();
    }

    static QString same(const char *what, const QString &actual, const QString &expected)
    {
        if (equal(actual, expected))
            return QString();
        return QStringLiteral("%1 gave %2, the model %3")
            .arg(QLatin1String(what), quoted(actual), quoted(expected));
    }

    // Bools and enumeration values are compared through this one too, by conversion to a number.
    static QString same(const char *what, qint64 actual, qint64 expected)
    {
        if (actual == expected)
            return QString();
        return QStringLiteral("%1 gave %2, the model %3")
            .arg(QLatin1String(what))
            .arg(actual)
            .arg(expected);
    }

    static QString describe(const CPort &port)
    {
        // The parent is shown as an address, which is enough to tell whether two ports have the
        // same one.
        return QStringLiteral("{%1, %2, %3, type %4, link %5, value %6, status %7}")
            .arg(quoted(port.name()), QString::number(quintptr(port.parent()), 16), port.uuid())
            .arg(port.dataType())
            .arg(port.linkType())
            .arg(quoted(port.value()))
            .arg(port.status());
    }

    // A port the model holds, as the block should hand it out.
    static CPort expectedPort(const Port &port)
    {
        CPort result(port.parent, port.name, EPortDataType(port.dataType));
        result.setLinkType(EPortLinkType(port.linkType));
        result.setValue(port.value);
        result.setStatus(EDataStatusType(port.status));
        return result;
    }

    static bool equal(const CPort &actual, const Port &expected)
    {
        // All fields count, including whether the texts are null, so that a block that loses or
        // normalizes anything is found.
        return equal(actual.name(), expected.name) && actual.parent() == expected.parent
            && equal(actual.uuid(), expected.uuid) && actual.dataType() == expected.dataType
            && actual.linkType() == expected.linkType && equal(actual.value(), expected.value)
            && actual.status() == expected.status;
    }

    static QString samePort(const QString &what, const CPort &actual, const Port &expected)
    {
        if (equal(actual, expected))
            return QString();
        // The uuid is the model's; the new port's own uuid would only distract.
        QString wanted = describe(expectedPort(expected));
        wanted.replace(expectedPort(expected).uuid(), expected.uuid);
        return QStringLiteral("%1 is %2, the model %3").arg(what, describe(actual), wanted);
    }

    static QString samePorts(
        const char *what, const QList<CPort> &actual, const QVector<Port> &expected)
    {
        // The sizes are compared first; the loop starts only when they agree, so both lists can be
        // read at each index.
        QString mismatch = same(what, actual.size(), expected.size());
        for (int i = 0; mismatch.isEmpty() && i < actual.size(); ++i) {
            // The text of a mismatch is built only for a port that differs, since describing each
            // port of each step would be slow.
            if (!equal(actual.at(i), expected.at(i)))
                mismatch = samePort(QStringLiteral("%1[%2]").arg(QLatin1String(what)).arg(i),
                    actual.at(i), expected.at(i));
        }
        return mismatch;
    }

    // The port the model stands for at a position, or null outside the list.
    Port *modelAt(const Operation &op)
    {
        // The pointer leads into the vector and holds only until a port is added or removed, so
        // apply() uses it just in the cases that leave the list's size alone.
        QVector<Port> &ports = m_ports[op.out];
        return op.position >= 0 && op.position < ports.size() ? &ports[op.position] : nullptr;
    }

    // Brings the model up to date, makes the same call on the block and compares what the call
    // returned. Calls that return nothing give an empty text here; their effect is found by
    // compare(), which step() runs next.
    QString apply(const Operation &op)
    {
        CBlock &b = m_block;
        QVector<Port> &ports = m_ports[op.out];
        const int side = op.out;
        Port *at = modelAt(op);
        // The report lists the operation itself as the last step.
        const char *what = "the call";

        switch (op.kind) {
        case Kind::Add:
        case Kind::Insert: {
            CPort port(parentOf(op), op.name, EPortDataType(op.number));
            port.setLinkType(EPortLinkType(op.link));
            port.setValue(op.text);
            port.setStatus(EDataStatusType(op.number));
            // The link type is the side, 0 or 1, whatever the caller's port said, because the
            // block sets it for the list the port joins. The other fields, uuid included, have to
            // arrive unchanged.
            const Port stored { op.name, parentOf(op), port.uuid(), op.number, side, op.text,
                op.number };
            if (op.kind == Kind::Add) {
                // An added port is in the list before its show name is set, so the signal sees it:
                // the third in-port is announced with 3 in.
                ports.append(stored);
                setShowName(side, op.name, QVariant(op.name));
                op.out ? b.addOutPort(port) : b.addInPort(port);
            } else {
                // An inserted port gets its show name first, so here the signal still sees the old
                // count: with 2 in-ports it is announced with 2 in.
                setShowName(side, op.name, QVariant(op.name));
                // A position outside the list is moved to its nearest end: with 3 ports, -3
                // inserts at 0 and 6 at 3.
                ports.insert(qBound(0, op.position, int(ports.size())), stored);
                op.out ? b.insertOutPort(op.position, port) : b.insertInPort(op.position, port);
            }
            // The block sets the link type on its own copy, so the caller's port must still have
            // the one it was given.
            return same("the caller's link type", port.linkType(), op.link);
        }
        case Kind::Find: {
            const CPort found = op.out ? b.getOutPort(op.name) : b.getInPort(op.name);
            // With a duplicate name the two sides differ: getOutPort() gives the first match and
            // getInPort() the last. For ports a, b, a the out side finds index 0 and the in side
            // index 2.
            int index = -1;
            for (int i = 0; i < ports.size(); ++i) {
                if (ports.at(i).name == op.name) {
                    index = i;
                    if (op.out)
                        break;
                }
            }
            if (index >= 0)
                return samePort(QLatin1String(what), found, ports.at(index));
            // The port handed out for an unknown name. It takes over the uuid that was found,
            // which cannot be predicted, so the comparison covers the other fields and the uuid is
            // checked by itself below.
            const Port fallback { QStringLiteral(""), nullptr, found.uuid(), 0, 0,
                QString(QChar(0)), 0 };
            QString mismatch = samePort(QLatin1String(what), found, fallback);
            if (mismatch.isEmpty()
                && (found.uuid().size() != 38 || found.uuid() == m_lastDefaultUuid))
                mismatch = QStringLiteral("the default port has no fresh uuid");
            // Kept so that the next unknown name has to bring another uuid. A uuid in braces has
            // 38 characters: 32 digits, 4 hyphens and 2 braces.
            m_lastDefaultUuid = found.uuid();
            return mismatch;
        }
        case Kind::Index:
        case Kind::Contains: {
            // Index and Contains go by the first match on both sides, unlike Find for in-ports.
            int index = -1;
            for (int i = 0; index < 0 && i < ports.size(); ++i)
                index = ports.at(i).name == op.name ? i : -1;
            if (op.kind == Kind::Index)
                return same(
                    what, op.out ? b.getOutPortIndex(op.name) : b.getInPortIndex(op.name), index);
            return same(what, op.out ? b.isOutPort(op.name) : b.isInPort(op.name), index >= 0);
        }
        case Kind::Remove: {
            for (int i = 0; i < ports.size(); ++i) {
                if (ports.at(i).name == op.name) {
                    // The order is part of what is checked. PortRemoved comes while the port is
                    // still in the list, then the show name goes, then the port, and PortChanged
                    // sees the smaller count: with 2 in-ports, 2 and then 1.
                    expect(PortRemoved, ports.at(i).uuid);
                    setShowName(side, op.name, QVariant());
                    ports.removeAt(i);
                    expect(PortChanged);
                    // Only the first port of that name goes. A second one stays, but the show name
                    // they shared is gone. Without a match no signal is expected, though the block
                    // is still called.
                    break;
                }
            }
            op.out ? b.removeOutPort(op.name) : b.removeInPort(op.name);
            return QString();
        }
        case Kind::Count:
            return same(what, op.out ? b.getOutPortSize() : b.getInPortSize(), ports.size());
        case Kind::StartEnd: {
            // A start has out-ports alone and an end in-ports alone, so a block without ports, or
            // with both kinds, is neither.
            const bool start = m_ports[0].isEmpty() && !m_ports[1].isEmpty();
            const bool end = m_ports[1].isEmpty() && !m_ports[0].isEmpty();
            QString mismatch = same("isStart()", b.isStart(), start);
            return mismatch.isEmpty() ? same("isEnd()", b.isEnd(), end) : mismatch;
        }
        // Outside the list the readers answer nothing (a null text, 0) and the writers
        // change nothing; the uuid readers answer "".
        case Kind::Name:
            return same(what, op.out ? b.getOutPortName(op.position) : b.getInPortName(op.position),
                at ? at->name : QString());
        case Kind::Uuid:
            return same(what, op.out ? b.getOutPortUuid(op.position) : b.getInPortUuid(op.position),
                at ? at->uuid : QStringLiteral(""));
        case Kind::Value:
            return same(what,
                op.out ? b.getOutPortValue(op.position) : b.getInPortValue(op.position),
                at ? at->value : QString());
        case Kind::SetValue:
            // The block is called for a position outside the list too, to show that it then
            // changes nothing.
            if (at)
                at->value = op.text;
            op.out ? b.setOutPortValue(op.position, op.text)
                   : b.setInPortValue(op.position, op.text);
            return QString();
        case Kind::Status:
            return same(what, b.getOutPortStatus(op.position), at ? at->status : 0);
        case Kind::SetStatus:
            if (at)
                at->status = op.number;
            b.setOutPortStatus(op.position, EDataStatusType(op.number));
            return QString();
        case Kind::DataType:
            return same(what,
                op.out ? b.getOutPortDataType(op.position) : b.getInPortDataType(op.position),
                at ? at->dataType : 0);
        case Kind::SetDataType:
            if (at)
                at->dataType = op.number;
            op.out ? b.setOutPortDataType(op.position, EPortDataType(op.number))
                   : b.setInPortDataType(op.position, EPortDataType(op.number));
            return QString();
        case Kind::ShowName:
            // A show name that a host set to the number 9 reads back as the text "9".
            return same(what, op.out ? b.getOutPortShowName(op.name) : b.getInPortShowName(op.name),
                showName(side, op.name).toString());
        case Kind::SetShowName:
            setShowName(side, op.name, QVariant(op.text));
            op.out ? b.setOutPortShowName(op.name, op.text) : b.setInPortShowName(op.name, op.text);
            return QString();
        case Kind::RemoveShowName:
            setShowName(side, op.name, QVariant());
            op.out ? b.removeOutPortShowName(op.name) : b.removeInPortShowName(op.name);
            return QString();
        case Kind::ShowNameAt:
            // Two kinds of nothing: a position outside the list answers "", while a port without a
            // show name answers a null text.
            return same(what,
                op.out ? b.getOutPortShowName(op.position) : b.getInPortShowName(op.position),
                at ? showName(side, at->name).toString() : QStringLiteral(""));
        case Kind::SetShowNameAt:
            if (at)
                setShowName(side, at->name, QVariant(op.text));
            op.out ? b.setOutPortShowName(op.position, op.text)
                   : b.setInPortShowName(op.position, op.text);
            return QString();
        case Kind::HostSetShowName:
        case Kind::HostRemoveShowName: {
            // A host builds the key itself, so a name that is not plain reaches the key of
            // whatever Qt's conversion and the C string leave of it.
            const QByteArray key = (QLatin1String(prefixes[side]) + op.name).toUtf8();
            // Works out which name the block will see. The key ends at its first NUL, so writing
            // the name a, NUL, b reaches the show name of "a", and a lone surrogate has already
            // been replaced by the conversion.
            const QString reached
                = QString::fromUtf8(key.constData()).mid(int(qstrlen(prefixes[side])));
            const QVariant value = op.kind == Kind::HostRemoveShowName ? QVariant()
                : op.number == 9                                       ? QVariant(op.number)
                                                                       : QVariant(op.text);
            setShowName(side, reached, value);
            b.setProperty(key.constData(), value);
            return QString();
        }
        case Kind::HostSetOther:
        case Kind::HostRemoveOther: {
            const QVariant value = op.kind == Kind::HostRemoveOther ? QVariant()
                : op.out                                            ? QVariant(op.text)
                                                                    : QVariant(op.number);
            // The model and the block get the same key and value, and side -1 keeps the model from
            // expecting a show-name signal.
            hostSet(-1, QString(), otherKey(op), value);
            b.setProperty(otherKey(op), value);
            return QString();
        }
        case Kind::TakeCopy:
            // Takes a list from the block and the model's record of the same moment. Later changes
            // to either the block or the copy must not show in the other.
            m_held = op.out ? b.getOutPorts() : b.getInPorts();
            m_heldModel = ports;
            return QString();
        case Kind::ChangeCopy:
            if (!m_held.isEmpty() && op.number != 9) {
                // The cast to unsigned keeps the index within the list for negative numbers: with
                // 3 ports held, -1 becomes 4294967295 and gives 0.
                const int index = int(uint(op.number) % uint(m_held.size()));
                m_held[index].setValue(op.text);
                m_heldModel[index].value = op.text;
            } else {
                m_held.append(CPort(nullptr, op.name, PortDataBool));
                // The link type, value and status are those a newly made port has; the uuid is
                // read from the port itself.
                m_heldModel.append({ op.name, nullptr, m_held.last().uuid(), PortDataBool, 0,
                    QString(QChar(0)), 0 });
            }
            return QString();
        case Kind::SetCustomShowName:
        case Kind::WriteShowNameProperty:
            // The setter and the property are two ways to the same text. Each is expected to send
            // the signal once, even when the text is the one already there.
            m_customShowName = op.text;
            expect(ShowNameChanged);
            if (op.kind == Kind::SetCustomShowName) {
                b.setCustomShowName(op.text);
                return QString();
            }
            // Qt returns true from setProperty() only for a declared property, so this also shows
            // that the write did not end up as a dynamic one.
            return same(what, b.setProperty("_ShowName", op.text), true);
        }
        return QString();
    }

    QString compare(unsigned parts, bool allProperties)
    {
        QString mismatch;
        if (parts & InPorts)
            mismatch = samePorts("in-ports", m_block.getInPorts(), m_ports[0]);
        if (mismatch.isEmpty() && parts & OutPorts)
            mismatch = samePorts("out-ports", m_block.getOutPorts(), m_ports[1]);
        if (mismatch.isEmpty() && parts & HeldCopy)
            mismatch = samePorts("held copy", m_held, m_heldModel);
        if (mismatch.isEmpty())
            mismatch = compareProperties(allProperties);
        if (mismatch.isEmpty() && parts & CustomShowName)
            mismatch = same("getCustomShowName()", m_block.getCustomShowName(), m_customShowName);
        // Signals are compared last and whatever the parts are, so an emission by one of the
        // readers used above is noticed too.
        if (mismatch.isEmpty() && !(m_received == m_expected)) {
            mismatch = QStringLiteral("signals received:");
            for (const Emission &emission : m_received)
                mismatch += QStringLiteral("\n    ") + ModelCheck::describe(emission);
            mismatch += QStringLiteral("\n  the model expected:");
            for (const Emission &emission : m_expected)
                mismatch += QStringLiteral("\n    ") + ModelCheck::describe(emission);
        }
        // Cleared on a mismatch as well, so each comparison covers just the signals since the one
        // before.
        m_received.clear();
        m_expected.clear();
        return mismatch;
    }

    bool touched(const Property &property) const
    {
        // Matches by the same rule as indexOfProperty(): a show name by side and name, any other
        // property by side and key.
        for (const Property &change : m_touched) {
            if (change.side == property.side
                && (property.side >= 0 ? change.name == property.name : change.key == property.key))
                return true;
        }
        return false;
    }

    QString readBack(int side, const QString &name)
    {
        const QString read
            = side ? m_block.getOutPortShowName(name) : m_block.getInPortShowName(name);
        // Reading through the block's own operation also tells a null text from an empty one,
        // which comparing variants does not.
        const QString expected = showName(side, name).toString();
        if (equal(read, expected))
            return QString();
        return QStringLiteral("get%1PortShowName(%2) gave %3, the model %4")
            .arg(QLatin1String(side ? "Out" : "In"), quoted(name), quoted(read), quoted(expected));
    }

    // The keys, in order, after every step; the values and the show names read back
    // through the block's own operations where the step set a property, or all of them.
    QString compareProperties(bool all)
    {
        // Qt lists dynamic properties in the order they were first set, so the model, which
        // appends and removes in the same way, can be compared by position.
        const QList<QByteArray> keys = m_block.dynamicPropertyNames();
        if (keys.size() != m_properties.size())
            return QStringLiteral("the block has %1 dynamic properties, the model %2")
                .arg(keys.size())
                .arg(m_properties.size());
        for (int i = 0; i < keys.size(); ++i) {
            const Property &property = m_properties.at(i);
            const QByteArray &key = keys.at(i);
            // An empty key marks a show name that is not plain: how the block writes such a name
            // into the key is its own affair, so only the prefix has to match.
            const bool keyed = property.key.isEmpty() ? key.startsWith(prefixes[property.side])
                                                      : key == property.key;
            // A property with a wrong key is not skipped, so it falls through to the report below.
            if (keyed && !all && !touched(property))
                continue;
            const QVariant value = m_block.property(key.constData());
            if (!keyed || value.userType() != property.value.userType() || value != property.value)
                return QStringLiteral("dynamic property %1 is \"%2\" = %3, the model has %4 = %5")
                    .arg(i)
                    .arg(QString::fromUtf8(key.toPercentEncoding()), quoted(value.toString()),
                        property.side < 0
                            ? QString::fromLatin1(property.key)
                            : QLatin1String(prefixes[property.side]) + quoted(property.name),
                        quoted(property.value.toString()));
        }
        QString mismatch;
        if (all) {
            // A name without a show name reads back as nothing.
            for (int side = 0; mismatch.isEmpty() && side < 2; ++side) {
                // Goes through all names on both sides, so a show name that landed under a wrong
                // name is found as well.
                for (int i = 0; mismatch.isEmpty() && i < m_alphabet.names.size(); ++i)
                    mismatch = readBack(side, m_alphabet.names.at(i));
            }
        } else {
            // Uses the names noted by hostSet(), which for a host's own key are the ones the key
            // reached, not the ones drawn.
            for (int i = 0; mismatch.isEmpty() && i < m_touched.size(); ++i) {
                if (m_touched.at(i).side >= 0)
                    mismatch = readBack(m_touched.at(i).side, m_touched.at(i).name);
            }
        }
        return mismatch;
    }

    // A reference, so the alphabet has to outlive the episode.
    const Alphabet &m_alphabet;
    const bool m_thorough;
    TestBlock m_block;
    TestBlock m_other;
    // Indexed by Operation::out: the in-ports first, then the out-ports.
    QVector<Port> m_ports[2];
    QVector<Property> m_properties;
    QVector<Property> m_touched; // by the current step, values left out
    QVector<Emission> m_expected;
    QVector<Emission> m_received;
    // Empty but not null, as a new block is expected to answer.
    QString m_customShowName = QStringLiteral("");
    QList<CPort> m_held;
    QVector<Port> m_heldModel;
    // Null until the first unknown name is looked up, so that the first uuid is accepted as new.
    QString m_lastDefaultUuid;
    QVector<Operation> m_operations;
};

// The report of a failed run: the seed, the step and the operations that led to it.
inline QString report(const QString &origin, const Episode &episode, const QString &mismatch)
{
    const QStringList operations = episode.operations();
    QString text
        = QStringLiteral("%1: mismatch at step %2 of the episode: %3\nshortest failing prefix:")
              .arg(origin)
              .arg(operations.size())
              .arg(mismatch);
    for (int i = 0; i < operations.size(); ++i)
        text += QStringLiteral("\n  %1. %2").arg(i + 1).arg(operations.at(i));
    return text;
}

// Applies up to `steps` operations drawn from `choices` to a new block and its model.
// Returns the report of the first mismatch, or an empty text.
inline QString runEpisode(
    const QString &origin, Choices &choices, qint64 steps, const Alphabet &alphabet, bool thorough)
{
    Episode episode(alphabet, thorough);
    QString mismatch;
    // The source is asked before each step, so empty input applies no operation and leaves just
    // the comparison of a new block with the model's starting state.
    for (qint64 i = 0; mismatch.isEmpty() && i < steps && !choices.exhausted(); ++i)
        mismatch = episode.step(choices);
    // A mismatch keeps its own text; finish() runs only when all steps agreed.
    if (mismatch.isEmpty())
        mismatch = episode.finish();
    return mismatch.isEmpty() ? QString() : report(origin, episode, mismatch);
}

// Runs an episode on the choices that makeChoices() makes afresh each time. A mismatch
// can show only at the end, when the step that made it changed what it should not; the
// episode then runs once more, thorough, for the shortest failing prefix.
template <typename MakeChoices>
QString checkEpisode(
    const QString &origin, MakeChoices makeChoices, qint64 steps, const Alphabet &alphabet)
{
    // Each run needs choices of its own, as a run uses them up. makeChoices() has to return the
    // same sequence each time, or the second run would test other operations.
    auto choices = makeChoices();
    const QString failure = runEpisode(origin, choices, steps, alphabet, false);
    if (failure.isEmpty())
        return failure;
    auto again = makeChoices();
    const QString first = runEpisode(origin, again, steps, alphabet, true);
    // If the thorough run finds nothing, the first report is returned, so a failure is not lost.
    return first.isEmpty() ? failure : first;
}

// Runs seeded episodes, each on a new block, until `operations` have been applied.
// Returns the report of the first mismatch, or an empty text.
inline QString runSeeded(
    quint64 seed, qint64 operations, const Alphabet &alphabet = Alphabet::standard())
{
    qint64 applied = 0;
    for (quint64 number = 0; applied < operations; ++number) {
        // Episode 0 uses the seed itself. The product wraps at 64 bits, and since the factor is
        // odd, different numbers give different episode seeds.
        const quint64 episodeSeed = seed ^ (number * 0x9e3779b97f4a7c15ULL);
        // The episode's first choice is its length.
        const auto makeChoices = [episodeSeed] {
            RandomChoices choices(episodeSeed);
            // Drops the draw that was used for the length below, so that the operations start from
            // the second one.
            choices.below(500);
            return choices;
        };
        // An episode has 1 to 500 steps, cut to what is left: of 600 operations, a first episode
        // of 350 leaves at most 250 for the second. At least one step per episode makes the loop
        // end, and a count of 0 runs nothing.
        const qint64 steps
            = qMin<qint64>(1 + RandomChoices(episodeSeed).below(500), operations - applied);
        const QString failure
            = checkEpisode(QStringLiteral("seed %1, episode %2").arg(seed).arg(number), makeChoices,
                steps, alphabet);
        if (!failure.isEmpty())
            return failure;
        applied += steps;
    }
    return QString();
}

} // namespace ModelCheck

// Lets an alphabet be held in a QVariant. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(ModelCheck::Alphabet)

#endif // MODELCHECK_H
