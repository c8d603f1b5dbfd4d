// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CMQTTSETTINGS_H
#define CMQTTSETTINGS_H

#include "blockmodel_mqtt_export.h"

#include <QString>

/*!
 * \file CMqttSettings.h
 * \brief How to reach a broker: its address, the credentials and TLS.
 */

/*!
 * \brief The broker a node or a watch connects to, and how.
 *
 * The credentials never come from a command line, where every user of the machine sees
 * them: readCredentials() takes them from a file only its owner may read, and
 * readEnvironment() from BLOCKMODEL_MQTT_USER and BLOCKMODEL_MQTT_PASSWORD.
 */
struct BLOCKMODEL_MQTT_EXPORT CMqttSettings {
    //! mqtt://HOST:PORT, or mqtts://HOST:PORT for TLS.
    QString broker;
    //! The user name; none when empty.
    QString user;
    //! The password; none when empty.
    QString password;
    //! The authorities that sign the broker's certificate (PEM); empty, the system's.
    QString caFile;
    /*!
     * The folder where the client keeps on disk what it could not send yet; empty, a
     * temporary folder of its own.
     */
    QString stateDir;

    //! Whether \a url names a broker as broker does; when not, \a reason says why.
    static bool checkBroker(const QString &url, QString *reason);
    //! Whether the broker is reached over TLS.
    bool usesTls() const;
    /*!
     * Reads the user name and the password from the first two lines of \a fileName. A
     * file that others than its owner may read or write is refused, with \a error.
     */
    bool readCredentials(const QString &fileName, QString *error);
    //! Takes the user name and password from the environment; returns whether it held any.
    bool readEnvironment();
};

#endif // CMQTTSETTINGS_H
