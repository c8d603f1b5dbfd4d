// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef BROKERFIXTURE_H
#define BROKERFIXTURE_H

// A broker of the suite's own: Debian's mosquitto on a free loopback port, with a
// configuration written for it, stopped when the fixture goes; and the free ports that
// no broker listens on, for the failures.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brokertest {

// A loopback port that nothing listened on a moment ago.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

inline bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool connected
        = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

class Broker {
public:
    Broker() = default;
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    ~Broker() { stop(); }

    // mosquitto where Debian puts it; empty when it is not installed.
    static QString program()
    {
        QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (found.isEmpty()) {
            found = QStandardPaths::findExecutable(
                QStringLiteral("mosquitto"), { QStringLiteral("/usr/sbin") });
        }
        return found;
    }

    // Asks every client for user and password, and knows user with password alone;
    // false, with why, when the password file cannot be made. Called before start().
    bool requirePassword(const QString &user, const QString &password, QString *error)
    {
        const QString file = m_dir.filePath(QStringLiteral("passwords"));
        QProcess make;
        make.start(QStringLiteral("mosquitto_passwd"),
            { QStringLiteral("-c"), QStringLiteral("-b"), file, user, password });
        if (!make.waitForFinished(10000) || make.exitCode() != 0) {
            *error = QStringLiteral("mosquitto_passwd failed: %1")
                         .arg(QString::fromLocal8Bit(make.readAllStandardError()));
            return false;
        }
        m_passwords = file;
        return true;
    }

    // Starts the broker on port, or on a free one for 0, and waits until it takes
    // connections; false, with why, if not.
    bool start(QString *error, int port = 0)
    {
        const QString executable = program();
        if (executable.isEmpty()) {
            *error = QStringLiteral("mosquitto is not installed");
            return false;
        }
        // A port taken between the look and the start is tried again with another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = port > 0 ? port : freePort();
            const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *error = file.errorString();
                return false;
            }
            // As root, mosquitto would become the user mosquitto, who may not read the
            // suite's folder.
            QString text = QStringLiteral("listener %1 127.0.0.1\n"
                                          "persistence false\n"
                                          "log_dest none\n"
                                          "user root\n")
                               .arg(m_port);
            text += m_passwords.isEmpty()
                ? QStringLiteral("allow_anonymous true\n")
                : QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(m_passwords);
            file.write(text.toUtf8());
            file.close();
            m_process.setProgram(executable);
            m_process.setArguments({ QStringLiteral("-c"), config });
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start();
            if (!m_process.waitForStarted(10000)) {
                *error = m_process.errorString();
                return false;
            }
            const QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
                if (accepts(m_port))
                    return true;
                QThread::msleep(20);
            }
            stop();
        }
        *error = QStringLiteral("mosquitto did not take connections on a loopback port");
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_passwords;
    int m_port = 0;
};

} // namespace brokertest

#endif // BROKERFIXTURE_H
