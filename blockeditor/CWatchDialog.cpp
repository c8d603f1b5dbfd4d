// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CWatchDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Asks for the broker, diagram prefix, run and files of a watch, and hands them out as one
// CBrokerSettings. The constructor builds the fields and then fills them through setSettings(),
// with the broker and files from QSettings and the prefix and run from its arguments. On Watch,
// accept() passes settings() to CBrokerSubscriber::check() and either shows the error and stays
// open, or calls remember() and closes. Loading and storing use the same names under "watch/", so
// a name changed in one place must be changed in the other.
QString key(const char *name)
{
    return QStringLiteral("watch/") + QLatin1String(name);
}

} // namespace

CWatchDialog::CWatchDialog(const QString &prefix, const QString &run, QWidget *parent)
    : QDialog(parent)
    , m_url(new QLineEdit(this))
    , m_prefix(new QLineEdit(this))
    , m_run(new QLineEdit(this))
    , m_credentials(nullptr)
    , m_ca(nullptr)
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("watchDialog"));
    setWindowTitle(tr("Watch Broker"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("Shows the values that the nodes of this diagram publish, as "
                                "they arrive. The diagram cannot be edited while it is watched."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    m_url->setObjectName(QStringLiteral("brokerUrl"));
    m_url->setPlaceholderText(QStringLiteral("mqtt://localhost:1883"));
    form->addRow(tr("&Broker:"), m_url);
    m_prefix->setObjectName(QStringLiteral("brokerPrefix"));
    m_prefix->setToolTip(tr("The name the diagram's topics begin with"));
    form->addRow(tr("&Diagram prefix:"), m_prefix);
    m_run->setObjectName(QStringLiteral("brokerRun"));
    m_run->setPlaceholderText(tr("any run"));
    m_run->setToolTip(tr("The run whose values are shown: the nodes' --run, or the first 16 "
                         "hex digits of the SHA-256 of the diagram file, which it is unless "
                         "given; empty for any"));
    form->addRow(tr("&Run:"), m_run);
    layout->addLayout(form);
    // Until these two calls m_credentials and m_ca are null, and setSettings() below dereferences
    // both.
    m_credentials = addFileRow(form, QStringLiteral("brokerCredentials"), tr("&Credentials file:"));
    m_credentials->setToolTip(tr("A file with the user on its first line and the password on "
                                 "its second; none for a broker that asks for no user"));
    m_ca = addFileRow(form, QStringLiteral("brokerCaFile"), tr("C&A file:"));
    m_ca->setToolTip(tr("The certificates in PEM that the broker's must be signed by, for "
                        "mqtts://; none for the system's"));

    m_error->setObjectName(QStringLiteral("watchError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #C0392B"));
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Watch"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CWatchDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CWatchDialog::reject);
    layout->addWidget(buttons);

    // Only the URL and the two paths come from the store. A first start finds no URL and offers
    // the local default, while the paths come out empty.
    const QSettings stored;
    CBrokerSettings last;
    last.url = stored.value(key("url"), QStringLiteral("mqtt://localhost:1883")).toString();
    last.prefix = prefix;
    last.run = run;
    last.credentialsFile = stored.value(key("credentials")).toString();
    last.caFile = stored.value(key("ca")).toString();
    setSettings(last);
    resize(520, sizeHint().height());
}

QLineEdit *CWatchDialog::addFileRow(QFormLayout *form, const QString &name, const QString &title)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    auto *browse = new QPushButton(tr("Browse..."), this);
    auto *row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    // The lambda copies title, because the reference ends with this call while the button can be
    // clicked as long as the dialog lives. Removing & and : turns "C&A file:" into the picker's
    // caption "CA file".
    connect(browse, &QPushButton::clicked, this, [this, edit, title] {
        const QString fileName = QFileDialog::getOpenFileName(
            this, QString(title).remove(QLatin1Char('&')).remove(QLatin1Char(':')), edit->text());
        // A cancelled picker returns an empty name, and the path typed before stays.
        if (!fileName.isEmpty())
            edit->setText(fileName);
    });
    form->addRow(title, row);
    return edit;
}

// Each field is trimmed, so a pasted URL loses the space at its end and a field of blanks counts
// as empty. accept() and remember() both read the fields through here, so what is checked is also
// what is stored.
CBrokerSettings CWatchDialog::settings() const
{
    CBrokerSettings settings;
    settings.url = m_url->text().trimmed();
    settings.prefix = m_prefix->text().trimmed();
    settings.credentialsFile = m_credentials->text().trimmed();
    settings.caFile = m_ca->text().trimmed();
    settings.run = m_run->text().trimmed();
    return settings;
}

void CWatchDialog::setSettings(const CBrokerSettings &settings)
{
    m_url->setText(settings.url);
    m_prefix->setText(settings.prefix);
    m_credentials->setText(settings.credentialsFile);
    m_ca->setText(settings.caFile);
    m_run->setText(settings.run);
}

// Prefix and run are left out, as the constructor takes them from its caller each time.
void CWatchDialog::remember() const
{
    const CBrokerSettings chosen = settings();
    QSettings stored;
    stored.setValue(key("url"), chosen.url);
    stored.setValue(key("credentials"), chosen.credentialsFile);
    stored.setValue(key("ca"), chosen.caFile);
}

// A refused entry returns before QDialog::accept(), so the dialog stays open with the fields as
// typed. The settings are stored only after the check, so a refused URL does not replace the last
// one kept.
void CWatchDialog::accept()
{
    const QString error = CBrokerSubscriber::check(settings());
    if (!error.isEmpty()) {
        m_error->setText(error);
        m_error->show();
        return;
    }
    remember();
    QDialog::accept();
}
