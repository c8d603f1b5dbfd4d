// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CMqttSettings.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

// Checks the address of a broker and fills in the credentials used to log in to it, from a file or
// from the environment. The two sources write the same user and password fields, so the one read
// last wins. A source that yields nothing leaves the fields as they were, so a caller can try one
// after the other.
bool CMqttSettings::checkBroker(const QString &url, QString *reason)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // Strict mode refuses malformed text instead of repairing it. port() is -1 when none is given,
    // so the port has to be written out, and even a lone "/" after it counts as a path.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || parsed.host().isEmpty() || parsed.port() <= 0 || !parsed.path().isEmpty()
        || !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment()) {
        return refuse(QStringLiteral("a broker is mqtt://HOST:PORT or mqtts://HOST:PORT, with no "
                                     "user or password in it, not \"%1\"")
                          .arg(url));
    }
    return true;
}

bool CMqttSettings::usesTls() const
{
    return broker.startsWith(QLatin1String("mqtts://"));
}

bool CMqttSettings::readCredentials(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(fileName, file.errorString());
        return false;
    }
    struct stat status;
    // fstat() asks about the open file, not its name, so the mode checked belongs to the file that
    // is read below, even if the name is replaced meanwhile.
    if (::fstat(file.handle(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("%1: others than its owner may read or write it: keep the "
                                "password to yourself with chmod 600")
                     .arg(fileName);
        return false;
    }
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    if (lines.size() < 2 || lines.at(0).isEmpty()) {
        *error = QStringLiteral("%1: holds no user name and password, one a line").arg(fileName);
        return false;
    }
    user = QString::fromUtf8(lines.at(0));
    password = QString::fromUtf8(lines.at(1));
    return true;
}

bool CMqttSettings::readEnvironment()
{
    const QString environmentUser = qEnvironmentVariable("BLOCKMODEL_MQTT_USER");
    const QString environmentPassword = qEnvironmentVariable("BLOCKMODEL_MQTT_PASSWORD");
    // One variable is enough; the other field then becomes empty.
    if (environmentUser.isEmpty() && environmentPassword.isEmpty())
        return false;
    user = environmentUser;
    password = environmentPassword;
    return true;
}
