/*
 * Creates a raw pseudo-terminal and publishes its slave under a symbolic link, which lasts as long
 * as the object. The constructor checks the link path before it opens anything, then swaps the
 * link in last, so a failure leaves an earlier link in place. The destructor compares the link's
 * target with the stored slave path before removing it.
 */
#include "ptylink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Reads errno for the message, so it must still hold the error of the failed call.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

termios rawSettings()
{
    termios settings{};
    cfmakeraw(&settings);
    // Raw mode passes bytes such as "\r\n" through untranslated; CLOCAL ignores modem control
    // lines.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B230400);
    cfsetospeed(&settings, B230400);
    return settings;
}
} // namespace

PtyLink::PtyLink(const QString &linkPath) : m_linkPath(linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat existing {
    };
    // lstat examines the link itself, so even a dangling link counts as replaceable.
    if (lstat(link.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error(QStringLiteral("%1 exists and is not a symbolic link; not replacing it")
                                     .arg(linkPath)
                                     .toStdString());

    int slave = -1;
    char name[256] = {};
    termios settings = rawSettings();
    if (openpty(&m_master, &slave, name, &settings, nullptr) != 0)
        fail(QStringLiteral("cannot open a pseudo-terminal"));
    // Closing our slave makes writes to the master fail at once while nobody listens, instead of piling up.
    close(slave);
    m_slavePath = QString::fromLocal8Bit(name);
    const int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(m_master);
        fail(QStringLiteral("cannot make the pseudo-terminal non-blocking"));
    }

    // A new link renamed over the old one, so a reader never finds the path missing.
    const QByteArray temporary = link + ".new-" + QByteArray::number(getpid());
    // A leftover of the same name would make symlink fail with EEXIST.
    unlink(temporary.constData());
    if (symlink(name, temporary.constData()) != 0 || rename(temporary.constData(), link.constData()) != 0) {
        // unlink and close may overwrite errno. The destructor does not run after a throwing
        // constructor, so the master is closed here.
        const int error = errno;
        unlink(temporary.constData());
        close(m_master);
        errno = error;
        fail(QStringLiteral("cannot make the link %1").arg(linkPath));
    }
}

PtyLink::~PtyLink()
{
    const QByteArray link = QFile::encodeName(m_linkPath);
    char target[256] = {};
    // readlink adds no terminator, hence the explicit length below.
    const ssize_t length = readlink(link.constData(), target, sizeof target - 1);
    if (length > 0 && QString::fromLocal8Bit(target, length) == m_slavePath)
        unlink(link.constData());
    close(m_master);
}
