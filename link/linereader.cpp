#include "link/linereader.h"

#ifdef Q_OS_LINUX

#include "common/monotonic.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

LineReader::LineReader(int fd, qint64 frameIntervalMs, qint64 quietGapMs, Deliver deliver, Lost lost,
                       std::atomic<qint64> *linesRead)
    : m_fd(fd), m_gatherer(frameIntervalMs, quietGapMs), m_deliver(std::move(deliver)),
      m_lost(std::move(lost)), m_linesRead(linesRead)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // Left not running; the owner reports it.
    }
}

LineReader::~LineReader()
{
    stop();
    for (const int fd : {m_wake[0], m_wake[1], m_fd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

ReceivedLines LineReader::stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    return m_gatherer.takeAll();
}

void LineReader::run()
{
    pthread_setname_np(pthread_self(), "SerialRead");
    LineGatherer &gatherer = m_gatherer;
    char buffer[4096];
    qint64 counted = 0;
    for (;;) {
        const qint64 deadline = gatherer.nextDeadline();
        const int timeout = deadline < 0 ? -1 : int(std::clamp<qint64>(deadline - monotonicMs(), 0, INT_MAX));
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            m_lost();
            return;
        }
        if (fds[1].revents != 0)
            return;
        const short lineEvents = fds[0].revents;

        bool gone = false;
        if (lineEvents != 0) {
            // What came before a hang-up is still read; the hang-up shows as
            // the read's failure once it is all in.
            bool readSome = false;
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    readSome = true;
                    gatherer.feed(QByteArrayView(buffer, n), monotonicMs(),
                                  QDateTime::currentMSecsSinceEpoch());
                    if (size_t(n) < sizeof buffer)
                        break;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // A serial line set to return at once reads 0 when nothing
                // waits; only a hang-up says the device is gone.
                gone = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            // Hung up with nothing left to read: the device is gone, and the
            // wait would say so for ever.
            if (!readSome && !gone && (lineEvents & (POLLHUP | POLLERR | POLLNVAL)))
                gone = true;
        }

        // A partial line goes with a line that is gone.
        const qint64 now = monotonicMs();
        ReceivedLines due =
            gone ? gatherer.takeDue(now) : gatherer.advance(now, QDateTime::currentMSecsSinceEpoch(), [this] {
                int unread = 0;
                return ::ioctl(m_fd, FIONREAD, &unread) == 0 ? qint64(unread) : 0;
            });
        *m_linesRead += gatherer.linesMade() - counted;
        counted = gatherer.linesMade();
        if (!due.isEmpty())
            m_deliver(std::move(due));
        if (gone) {
            m_lost();
            return;
        }
    }
}

#endif // Q_OS_LINUX
