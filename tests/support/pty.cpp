/*
 * Opens a pty pair in raw mode and moves bytes over its master end. The master is non-blocking, so
 * the waiting methods alternate short polls with rounds of the Qt event loop, in which the port
 * gets to read and send. The reading methods build on readAll(), which takes what is waiting and
 * returns. A master of -1 marks a pair that is closed or did not open, and no bytes move then.
 */
#include "support/pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace
{

bool makeRaw(int fd)
{
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // With both at zero a read on an idle line returns at once with no bytes instead of waiting
    // for the first.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

PtyPair::PtyPair()
{
    char name[256] = {};
    int master = -1;
    if (::openpty(&master, &m_slave, name, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!makeRaw(master) || !makeRaw(m_slave)) {
        // errno is read before the closes, which may overwrite it.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        closeSlave();
        return;
    }
    // Set only once both ends are raw, so that isOpen() is false after either failure above.
    m_master = master;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    closeSlave();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    // The three seconds cover the whole call but are looked at only after a write that took
    // nothing, so a line that keeps accepting bytes is not cut off.
    QDeadlineTimer deadline(3000);
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        // The port drains the line from the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd pfd{m_master, POLLOUT, 0};
        ::poll(&pfd, 1, 5);
    }
    return done == bytes.size();
}

QByteArray PtyPair::readAll()
{
    QByteArray bytes;
    char buffer[4096];
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // Nothing waiting and a hang-up both end the loop here, so an empty result does not say
        // which it was.
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

QByteArray PtyPair::waitForBytes(int count, int timeoutMs)
{
    QByteArray bytes = readAll();
    QDeadlineTimer deadline(timeoutMs);
    while (bytes.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd pfd{m_master, POLLIN, 0};
        ::poll(&pfd, 1, 5);
        bytes += readAll();
    }
    return bytes;
}

QByteArray PtyPair::receive(int count, int timeoutMs)
{
    QByteArray bytes = waitForBytes(count, timeoutMs);
    // The second read picks up bytes beyond count, so a comparison with the expected text also
    // fails on surplus output.
    return bytes + readUntilQuiet(50, 500);
}

QByteArray PtyPair::readUntilQuiet(int quietMs, int timeoutMs)
{
    QByteArray bytes = readAll();
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer quiet(quietMs);
    while (!quiet.hasExpired() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd pfd{m_master, POLLIN, 0};
        ::poll(&pfd, 1, 5);
        const QByteArray more = readAll();
        if (!more.isEmpty()) {
            bytes += more;
            // Each arrival restarts the quiet spell but not the deadline: with 50 and 500, bytes
            // that come every 30 ms are gathered for about 500 ms and then cut off.
            quiet.setRemainingTime(quietMs);
        }
    }
    return bytes;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPair::closeSlave()
{
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}
