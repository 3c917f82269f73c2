/*
 * Reads and writes whole files for tests, and offers two ways to make writes run out of room: a
 * size limit on the whole process and a tmpfs mounted on a temporary folder. Their destructors
 * undo both, and the caller has to ask after construction whether the setup worked.
 */
#include "support/testfiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool TestFile::reset() const
{
    QFile::remove(path());
    return m_dir.isValid();
}

int modeOf(const QString &path)
{
    constexpr int UserBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    return int(QFileInfo(path).permissions()) & ~UserBits;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // This comes before the limit, because SIGXFSZ would by default end the process at the first
    // write beyond it.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_old = qint64(limit.rlim_cur);
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, and the destructor relies on that.
    limit.rlim_cur = rlim_t(bytes);
    m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_set) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(m_old);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, m_oldHandler);
}

TinyDisk::TinyDisk(int kilobytes)
{
    if (!m_dir.isValid() || geteuid() != 0)
        return;
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
    m_mounted =
        ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
}

TinyDisk::~TinyDisk()
{
    // Detaching works even while a file on the disk is still open. The member m_dir is destroyed
    // after this body, so its folder is no longer a mount point when it is removed.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool TinyDisk::fill() const
{
    QFile filler(m_dir.filePath(QStringLiteral(".filler")));
    // Unbuffered, so that a full disk shows at the write itself and not at a later flush.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray page(4096, 'x');
    while (filler.write(page) == page.size()) {
    }
    return errno == ENOSPC;
}
