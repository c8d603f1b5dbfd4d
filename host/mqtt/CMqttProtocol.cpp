// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMqttProtocol.h"

#include <CDiagram.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// Whole numbers up to this magnitude are exact in a double, and so in any JSON reader.
constexpr double exactLimit = 9007199254740992.0;

// The default of -1 makes a value of another type fail the range test, and a fraction fails the
// comparison with its floor. So 7 passes, while 7.5, -1 and the text "7" do not, and a caller can
// cast a number that passed to qint64 without loss.
bool isCount(const QJsonValue &value)
{
    const double d = value.toDouble(-1);
    return value.isDouble() && d >= 0 && d <= exactLimit && d == std::floor(d);
}

// Parses a payload for decodeValue() and decodeState(). On failure \a why is set and \a object
// stays as it was; on success \a why is not touched, so the caller has to clear it.
bool readObject(const QByteArray &payload, QJsonObject *object, QString *why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("not JSON (%1)").arg(error.errorString());
        return false;
    }
    // An array is a valid document too, but it has no keys to look up.
    if (!document.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return false;
    }
    *object = document.object();
    return true;
}

} // namespace

QString CMqttProtocol::level(const QString &text)
{
    // For example "a/b" becomes "a%2Fb" and "+" becomes "%2B", so a name cannot split a topic or
    // match others.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString CMqttProtocol::diagramName(const CDiagram &diagram, const QString &fileName)
{
    const QString name = diagram.distribution().name;
    if (!name.isEmpty())
        return name;
    // The complete base name ends at the last dot: "pid.v2.json" gives "pid.v2". An empty file
    // name leaves nothing, and the fixed name then keeps the topic from having an empty level.
    const QString base = QFileInfo(fileName).completeBaseName();
    return base.isEmpty() ? QStringLiteral("diagram") : base;
}

QString CMqttProtocol::prefix(const QString &name)
{
    return QLatin1String("blockmodel/") + level(name);
}

QString CMqttProtocol::valueTopic(const QString &prefix, const QUuid &block, const QString &port)
{
    // \a prefix has to come from prefix() and goes in as it is: encoding it again would turn its
    // own "/" into "%2F".
    return prefix + QLatin1String("/value/") + block.toString(QUuid::WithoutBraces)
        + QLatin1Char('/') + level(port);
}

QString CMqttProtocol::nodeTopic(const QString &prefix, const QString &node)
{
    return prefix + QLatin1String("/node/") + level(node);
}

QString CMqttProtocol::runOf(const QByteArray &file)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().left(16));
}

QByteArray CMqttProtocol::encodeValue(const CMqttValue &value)
{
    // All six keys are written because decodeValue() wants exactly these. The tick travels as a
    // double, which is exact up to 2^53.
    const QJsonObject object { { QStringLiteral("run"), value.run },
        { QStringLiteral("tick"), double(value.tick) }, { QStringLiteral("time"), value.time },
        { QStringLiteral("type"), value.type }, { QStringLiteral("value"), value.value },
        { QStringLiteral("status"), value.status } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool CMqttProtocol::decodeValue(const QByteArray &payload, CMqttValue *value, QString *why)
{
    QJsonObject object;
    if (!readObject(payload, &object, why))
        return false;
    // A missing key reads as undefined, which is neither text nor number, so the type checks below
    // catch absent keys as well as wrong ones.
    const QJsonValue run = object.value(QLatin1String("run"));
    const QJsonValue tick = object.value(QLatin1String("tick"));
    const QJsonValue time = object.value(QLatin1String("time"));
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue text = object.value(QLatin1String("value"));
    const QJsonValue status = object.value(QLatin1String("status"));
    if (!run.isString())
        *why = QStringLiteral("\"run\" is no text");
    else if (!isCount(tick))
        *why = QStringLiteral("\"tick\" is no whole number from 0 to 2^53");
    else if (!time.isDouble())
        *why = QStringLiteral("\"time\" is no number");
    else if (!type.isString())
        *why = QStringLiteral("\"type\" is no text");
    else if (!text.isString())
        *why = QStringLiteral("\"value\" is no text");
    else if (!status.isDouble() || status.toDouble() != std::floor(status.toDouble())
        || std::fabs(status.toDouble()) > 2147483647.0)
        *why = QStringLiteral("\"status\" is no whole number of 32 bits");
    else if (object.size() != 6)
        *why = QStringLiteral("it holds keys beside run, tick, time, type, value and status");
    else
        why->clear();
    // \a why doubles as the result of the chain above, which leaves it empty just when no check
    // failed. It must therefore not be null, even for a caller that does not want the reason.
    if (!why->isEmpty())
        return false;
    // Written only after all checks, so a refused payload leaves \a value untouched. The casts
    // below fit: the tick is at most 2^53 and the status lies within plus or minus 2147483647.
    value->run = run.toString();
    value->tick = qint64(tick.toDouble());
    value->time = time.toDouble();
    value->type = type.toString();
    value->value = text.toString();
    value->status = int(status.toDouble());
    return true;
}

QByteArray CMqttProtocol::encodeState(const CMqttNodeState &state)
{
    QJsonObject object { { QStringLiteral("run"), state.run },
        { QStringLiteral("state"), state.state } };
    // A negative count is left out of the payload. decodeState() accepts a missing count only with
    // "offline", so a running or stopped node has to set its ticks.
    if (state.ticks >= 0)
        object.insert(QStringLiteral("ticks"), double(state.ticks));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool CMqttProtocol::decodeState(const QByteArray &payload, CMqttNodeState *state, QString *why)
{
    QJsonObject object;
    if (!readObject(payload, &object, why))
        return false;
    const QJsonValue run = object.value(QLatin1String("run"));
    const QJsonValue name = object.value(QLatin1String("state"));
    const QJsonValue ticks = object.value(QLatin1String("ticks"));
    // A state that is missing or no text becomes an empty string here and fails the comparison
    // with the three names.
    const QString text = name.toString();
    if (!run.isString())
        *why = QStringLiteral("\"run\" is no text");
    else if (text != QLatin1String("running") && text != QLatin1String("stopped")
        && text != QLatin1String("offline"))
        *why = QStringLiteral("\"state\" is not running, stopped or offline");
    else if (!ticks.isUndefined() && !isCount(ticks))
        *why = QStringLiteral("\"ticks\" is no whole number from 0 to 2^53");
    else if (ticks.isUndefined() && text != QLatin1String("offline"))
        *why = QStringLiteral("\"ticks\" is missing");
    else if (object.size() != (ticks.isUndefined() ? 2 : 3))
        *why = QStringLiteral("it holds keys beside run, state and ticks");
    else
        why->clear();
    if (!why->isEmpty())
        return false;
    state->run = run.toString();
    state->state = text;
    // A missing count turns back into the -1 that encodeState() left out.
    state->ticks = ticks.isUndefined() ? -1 : qint64(ticks.toDouble());
    return true;
}
