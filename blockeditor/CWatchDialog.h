// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CWATCHDIALOG_H
#define CWATCHDIALOG_H

#include "CBrokerSubscriber.h"

#include <QDialog>

class QFormLayout;
class QLabel;
class QLineEdit;

// File > Watch Broker...: the broker's URL, the diagram's prefix, and the files that hold
// the credentials and the CA. It asks for no password: the user and the password stay in
// the credentials file, which only its path names here and in the settings.
class CWatchDialog : public QDialog {
    Q_OBJECT

public:
    // Offers the broker and files used last, and the diagram's prefix and run.
    CWatchDialog(const QString &prefix, const QString &run, QWidget *parent = nullptr);

    CBrokerSettings settings() const;
    void setSettings(const CBrokerSettings &settings);
    // Keeps the settings for the next time, paths and not contents.
    void remember() const;

    void accept() override;

private:
    // A field for a file's path with a button to pick it, in the form under title.
    QLineEdit *addFileRow(QFormLayout *form, const QString &name, const QString &title);

    QLineEdit *m_url;
    QLineEdit *m_prefix;
    QLineEdit *m_run;
    QLineEdit *m_credentials;
    QLineEdit *m_ca;
    QLabel *m_error;
};

#endif // CWATCHDIALOG_H
