// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// A mosquitto of the suite's own on a free loopback port, with a configuration the suite
// writes, killed at the end.
#ifndef BROKER_H
#define BROKER_H

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

class TestBroker {
public:
    // Lines added to the configuration: a password file, TLS.
    explicit TestBroker(const QStringList &settings = QStringList())
        : m_settings(settings)
    {
    }
    ~TestBroker() { kill(); }

    // Starts the broker on a free port, or on the port it had; false, with error, when it
    // does not listen within 10 s.
    bool start(QString *error)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (m_port == 0 || attempt > 0) {
                QTcpServer probe;
                if (!probe.listen(QHostAddress::LocalHost, 0)) {
                    *error = probe.errorString();
                    return false;
                }
                m_port = probe.serverPort();
            }
            // Nagle's algorithm would hold back each second small packet for some 40 ms.
            // Started by root, mosquitto would become the user mosquitto, who may not read
            // the suite's files.
            const passwd *user = ::getpwuid(::getuid());
            QStringList lines { QStringLiteral("user %1").arg(
                                    QString::fromLocal8Bit(user ? user->pw_name : "root")),
                QStringLiteral("listener %1 127.0.0.1").arg(m_port),
                QStringLiteral("persistence false"), QStringLiteral("set_tcp_nodelay true") };
            if (m_settings.isEmpty())
                lines << QStringLiteral("allow_anonymous true");
            lines << m_settings;
            QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
            if (!config.open(QIODevice::WriteOnly)
                || config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
                *error = config.errorString();
                return false;
            }
            config.close();
            m_process.setProgram(QStringLiteral("mosquitto"));
            m_process.setArguments({ QStringLiteral("-c"), config.fileName() });
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.start();
            if (!m_process.waitForStarted(10000)) {
                *error
                    = QStringLiteral("mosquitto does not start: %1").arg(m_process.errorString());
                return false;
            }
            const QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                if (socket.waitForConnected(500))
                    return true;
                QThread::msleep(20);
            }
            *error = QString::fromLocal8Bit(m_process.readAll());
            kill();
        }
        return false;
    }

    // Kills the broker, as a crash would.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    int port() const { return m_port; }
    QString url(const QString &scheme = QStringLiteral("mqtt")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
    }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QStringList m_settings;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

#endif // BROKER_H
