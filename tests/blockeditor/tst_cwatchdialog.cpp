// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// File > Watch Broker...'s dialog: what it offers, that it asks for no password and keeps
// only paths, and that it refuses settings that cannot work, saying why, in itself.
#include "editorfixture.h"

#include "CWatchDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace editortest; // NOLINT: the suite's own fixture

// Drives CWatchDialog as a user would: it fills the dialog through its named fields or
// setSettings(), accepts it or clicks OK, then reads settings(), result() and the error label. One
// test closes a first dialog and opens a second, so the application's QSettings carry the state
// between them. That is why initTestCase() calls isolateSettings() before a dialog exists. The
// refusal test runs once for each row of refuses_data(), and each row breaks one setting. Both
// tests put their files in m_dir.
class tst_CWatchDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void offersTheDiagramAndTheLastBroker();
    void refuses_data();
    void refuses();

private:
    // Finds a field by its object name, so the names used here are a contract with the dialog.
    // After a rename this returns null, and the callers use the result without a check.
    static QLineEdit *field(const CWatchDialog &dialog, const char *name)
    {
        return dialog.findChild<QLineEdit *>(QLatin1String(name));
    }

    QTemporaryDir m_dir;
};

void tst_CWatchDialog::initTestCase()
{
    isolateSettings();
}

void tst_CWatchDialog::offersTheDiagramAndTheLastBroker()
{
    const QString credentials = m_dir.filePath(QStringLiteral("credentials"));
    QVERIFY(writeFile(credentials, "watcher\nsecret\n"));
    QVERIFY(QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner));
    {
        // The scope destroys this dialog before the next one is made, so what the second shows
        // must have come through the stored settings.
        CWatchDialog dialog(QStringLiteral("pid"), QStringLiteral("0123456789abcdef"));
        QCOMPARE(dialog.settings().prefix, QStringLiteral("pid"));
        QCOMPARE(dialog.settings().run, QStringLiteral("0123456789abcdef"));
        QCOMPARE(dialog.settings().url, QStringLiteral("mqtt://localhost:1883"));
        // No field takes a password.
        for (const QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        field(dialog, "brokerUrl")->setText(QStringLiteral("mqtt://127.0.0.1:1999"));
        field(dialog, "brokerCredentials")->setText(credentials);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // The next time the broker and the file come back, and the diagram's own prefix.
    CWatchDialog again(QStringLiteral("other"), QString());
    // The URL differs from the default checked above, so it can only be the stored one. The prefix
    // must be the constructor's "other", not the "pid" accepted before.
    QCOMPARE(again.settings().url, QStringLiteral("mqtt://127.0.0.1:1999"));
    QCOMPARE(again.settings().credentialsFile, credentials);
    QCOMPARE(again.settings().prefix, QStringLiteral("other"));
    // The settings hold the path, never what the file holds.
    QSettings settings;
    for (const QString &key : settings.allKeys())
        QVERIFY2(
            !settings.value(key).toString().contains(QLatin1String("secret")), qPrintable(key));
}

void tst_CWatchDialog::refuses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("reason");
    QTest::addRow("no broker URL") << "localhost:1883"
                                   << "pid" << QString() << "mqtt://HOST:PORT";
    QTest::addRow("no prefix") << "mqtt://127.0.0.1:1883" << QString() << QString()
                               << "no diagram prefix";
    QTest::addRow("a CA file without TLS") << "mqtt://127.0.0.1:1883"
                                           << "pid"
                                           << "ca.pem"
                                           << "a CA file is for TLS";
    // No test writes missing.pem, and the URL is mqtts, so the unreadable file is the one thing
    // wrong in this row.
    QTest::addRow("a CA file that is not there") << "mqtts://127.0.0.1:8883"
                                                 << "pid"
                                                 << "missing.pem"
                                                 << "cannot be read";
}

void tst_CWatchDialog::refuses()
{
    QFETCH(QString, url);
    QFETCH(QString, prefix);
    QFETCH(QString, caFile);
    QFETCH(QString, reason);
    // The file has to exist, so that the refusal is about the plain mqtt URL and not about reading
    // the file.
    if (caFile == QLatin1String("ca.pem"))
        QVERIFY(writeFile(m_dir.filePath(caFile), "not checked here"));
    CWatchDialog dialog(prefix, QString());
    // Starting from the dialog's own settings leaves the other values at what it offers, so the
    // row's values alone cause the refusal.
    CBrokerSettings settings = dialog.settings();
    settings.url = url;
    settings.caFile = caFile.isEmpty() ? QString() : m_dir.filePath(caFile);
    dialog.setSettings(settings);
    // isVisible() is true only for a widget whose window is shown, so without this the checks on
    // the dialog and its label would fail.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // The dialog stays, and says why.
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog that has not finished, so it takes the visibility
    // check above to tell a refusal from a closed dialog.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    const auto *error = dialog.findChild<QLabel *>(QStringLiteral("watchError"));
    QVERIFY(error && error->isVisible());
    QVERIFY2(error->text().contains(reason), qPrintable(error->text()));
}

QTEST_MAIN(tst_CWatchDialog)
#include "tst_cwatchdialog.moc"
