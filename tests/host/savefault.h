// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef SAVEFAULT_H
#define SAVEFAULT_H

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

// The faults that every writer of whole files meets alike, as rows of "fault" and "why":
// the text the writer's message must hold.
inline void addSaveFaultRows()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("why");
    QTest::addRow("the disk is full (file size limit)")
        << QStringLiteral("fsize") << QString::fromLocal8Bit(strerror(EFBIG));
    QTest::addRow("the disk is full (small tmpfs)")
        << QStringLiteral("tmpfs") << QString::fromLocal8Bit(strerror(ENOSPC));
    QTest::addRow("the folder is read-only (mount)")
        << QStringLiteral("readonly") << QStringLiteral("not writable");
}

// A temporary folder that, for the faults "tmpfs" and "readonly", is a tmpfs of a few
// kilobytes: room for an old file, not for a new one. Mounting needs CAP_SYS_ADMIN, so
// those rows are skipped elsewhere.
class CSaveFaultFolder {
public:
    CSaveFaultFolder(const QString &fault, int kilobytes)
        : m_fault(fault)
        , m_options(QStringLiteral("size=%1k").arg(kilobytes).toLatin1())
        , m_path(m_temporary.path())
    {
    }
    ~CSaveFaultFolder()
    {
        if (m_mounted)
            ::umount(qPrintable(m_path));
    }
    CSaveFaultFolder(const CSaveFaultFolder &) = delete;
    CSaveFaultFolder &operator=(const CSaveFaultFolder &) = delete;

    // False, with the reason in skip, when the fault cannot be made here.
    bool prepare(QString *skip)
    {
        if (!m_temporary.isValid()) {
            *skip = QStringLiteral("no temporary folder");
            return false;
        }
        if (m_fault != QLatin1String("tmpfs") && m_fault != QLatin1String("readonly"))
            return true;
        m_path = m_temporary.filePath(QStringLiteral("mnt"));
        if (!QDir().mkpath(m_path)
            || ::mount("tmpfs", qPrintable(m_path), "tmpfs", 0, m_options.constData()) != 0) {
            *skip = QStringLiteral("cannot mount a tmpfs here (%1)")
                        .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_mounted = true;
        return true;
    }

    // Makes the folder read-only for the fault "readonly", once the old file is in it.
    bool seal()
    {
        return m_fault != QLatin1String("readonly")
            || ::mount("tmpfs", qPrintable(m_path), "tmpfs", MS_REMOUNT | MS_RDONLY,
                   m_options.constData())
            == 0;
    }

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

private:
    QTemporaryDir m_temporary;
    QString m_fault;
    QByteArray m_options;
    QString m_path;
    bool m_mounted = false;
};

// Runs write with writes beyond bytes failing with EFBIG, as a full disk fails them with
// ENOSPC, once SIGXFSZ no longer ends the process; a child started in write inherits the
// limit. The limit is lifted again at once.
template <typename Write> bool withFileSizeLimit(rlim_t bytes, Write write)
{
    rlimit previous;
    if (::getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return false;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    limit.rlim_cur = bytes;
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (limited)
        write();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    return limited;
}

#endif // SAVEFAULT_H
