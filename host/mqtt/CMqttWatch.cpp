// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMqttWatch.h"

#include "CMqttClient.h"

#include <CBlock.h>
#include <CDiagram.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace {

// What the watch knows of one carried out-port. tick is the last one accepted and at the clock's
// milliseconds when it came; both are -1 until a first value arrives, and a port without one is
// not counted as stale.
struct Watched {
    QUuid block;
    QString port;
    QString type;
    qint64 tick = -1;
    qint64 at = -1;
    bool stale = false;
};

} // namespace

struct CMqttWatch::Private {
    const CDiagram &diagram;
    QString prefix;
    QHash<QString, Watched> byTopic;
    QHash<QString, QString> nodeOfTopic;
    CMqttClient client;
    QTimer staleTimer;
    QElapsedTimer clock;
    qint64 staleMs = 0;

    explicit Private(const CDiagram &d)
        : diagram(d)
    {
    }
};

CMqttWatch::CMqttWatch(const CDiagram &diagram, const QString &diagramName, QObject *parent)
    : QObject(parent)
    , d(new Private(diagram))
{
    d->prefix = CMqttProtocol::prefix(diagramName);
    const QList<CLink> links = diagram.links();
    for (const CLink &link : links) {
        CBlock *from = diagram.block(link.from);
        CBlock *to = diagram.block(link.to);
        // Only a link between two nodes has its value carried over the broker; one within a node,
        // or with a missing end, has no topic here. Several links from one out-port give the same
        // topic and so one entry.
        if (!from || !to || diagram.node(from) == diagram.node(to))
            continue;
        const QString topic = CMqttProtocol::valueTopic(d->prefix, link.from, link.out);
        const int out = from->getOutPortIndex(link.out);
        // The port is a temporary, made to turn the data type's number into the name that a
        // payload's type is compared with.
        d->byTopic.insert(topic,
            { link.from, link.out,
                CPort(nullptr, QString(), from->getOutPortDataType(out)).dataTypeName() });
    }
    for (const QString &node : diagram.nodes())
        d->nodeOfTopic.insert(CMqttProtocol::nodeTopic(d->prefix, node), node);
    // The period is in seconds and the clock in milliseconds: staleAfter 3 with a period of 0.1
    // gives 300.
    d->staleMs = qint64(diagram.distribution().staleAfter * diagram.period() * 1000.0);
    // Checks twice per stale time, within 20 to 1000 ms: 300 gives 150, 10 gives 20 and 60000
    // gives 1000. A change is thus reported up to about one interval late.
    d->staleTimer.setInterval(int(qBound(qint64(20), d->staleMs / 2, qint64(1000))));
    connect(&d->staleTimer, &QTimer::timeout, this, [this] {
        const qint64 now = d->clock.elapsed();
        for (auto it = d->byTopic.begin(); it != d->byTopic.end(); ++it) {
            // A new value only moves at, so the return to fresh is also noticed and reported here,
            // and a change is reported once.
            const bool stale = it->at >= 0 && now - it->at > d->staleMs;
            if (stale != it->stale) {
                it->stale = stale;
                Q_EMIT staleChanged(it->block, it->port, stale);
            }
        }
    });
}

CMqttWatch::~CMqttWatch()
{
    stop();
}

QStringList CMqttWatch::topics() const
{
    return d->byTopic.keys();
}

bool CMqttWatch::start(const CMqttSettings &settings, QString *error)
{
    d->clock.start();
    // The client's thread hands each message over to this one.
    QPointer<CMqttWatch> self(this);
    // "#" matches all topics below the prefix, also ones this diagram does not have; the handler
    // refuses those.
    d->client.setSubscriptions({ d->prefix + QLatin1String("/#") });
    d->client.setMessageHandler([self](const QString &topic, const QByteArray &payload, bool) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, topic, payload] {
                // An empty payload is how a retained message is cleared on a broker, so it holds
                // nothing to decode and is no error.
                if (!self || payload.isEmpty())
                    return;
                Private *d = self->d.get();
                QString why;
                const auto watched = d->byTopic.find(topic);
                if (watched != d->byTopic.end()) {
                    CMqttValue value;
                    if (!CMqttProtocol::decodeValue(payload, &value, &why)) {
                        Q_EMIT self->refused(topic, QStringLiteral("not a value: %1").arg(why));
                    } else if (value.type != watched->type) {
                        Q_EMIT self->refused(topic,
                            QStringLiteral("a %1 port's value, not %2")
                                .arg(watched->type, value.type));
                    } else if (value.tick > watched->tick || value.tick == 0) {
                        // A run begun again starts at its first tick.
                        watched->tick = value.tick;
                        // Refused and repeated values do not get here, so they do not keep a port
                        // fresh.
                        watched->at = d->clock.elapsed();
                        Q_EMIT self->valueChanged(watched->block, watched->port, value);
                    }
                    return;
                }
                const auto node = d->nodeOfTopic.constFind(topic);
                if (node != d->nodeOfTopic.constEnd()) {
                    CMqttNodeState state;
                    if (!CMqttProtocol::decodeState(payload, &state, &why))
                        Q_EMIT self->refused(
                            topic, QStringLiteral("not a node's state: %1").arg(why));
                    else
                        Q_EMIT self->nodeStateChanged(*node, state);
                    return;
                }
                Q_EMIT self->refused(topic, QStringLiteral("not a topic of this diagram"));
            },
            Qt::QueuedConnection);
    });
    d->client.setConnectedHandler([self](bool) {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    Q_EMIT self->connectionChanged(true, QString());
            },
            Qt::QueuedConnection);
    });
    d->client.setLostHandler([self](const QString &cause) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, cause] {
                if (self)
                    Q_EMIT self->connectionChanged(false, cause);
            },
            Qt::QueuedConnection);
    });
    // A broker drops an older connection when a client comes with the same id. The process id and
    // part of this object's address tell several watches apart.
    const QString clientId = QStringLiteral("blockmodel-watch-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(quintptr(this) % 100000);
    if (!d->client.connect(settings, clientId, 10000, error))
        return false;
    // The timer runs only after a successful connect, when values can come.
    d->staleTimer.start();
    return true;
}

void CMqttWatch::stop()
{
    // Messages already queued for this thread may still be reported after this returns, as long as
    // the watch exists.
    d->staleTimer.stop();
    d->client.disconnect(1000);
}
