#include "link/linereader.h"

#ifdef Q_OS_LINUX

#include "common/monotonic.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

LineReader::LineReader(int fd, qint64 frameIntervalMs, qint64 quietGapMs, Clock clock, Deliver deliver,
                       Lost lost, std::atomic<qint64> *linesRead)
    : m_fd(fd), m_gatherer(frameIntervalMs, quietGapMs), m_clock(std::move(clock)),
      m_deliver(std::move(deliver)), m_lost(std::move(lost)), m_linesRead(linesRead)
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

qint64 LineReader::readNow()
{
    if (!m_thread.joinable())
        return -1;
    std::unique_lock lock(m_readMutex);
    const qint64 asked = ++m_readsAsked;
    const char byte = 1;
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // Bounded: a reader held up for long is not worth the writer's wait.
    m_readDone.wait_for(lock, std::chrono::milliseconds(200), [&] { return m_readsDone >= asked; });
    return m_lastRead;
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

bool LineReader::readAvailable(bool &readSome)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            readSome = true;
            m_lastBytesAt = m_clock.monotonicMs();
            m_gatherer.feed(QByteArrayView(buffer, n), m_lastBytesAt, m_clock.wallMs());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A serial line set to return at once reads 0 when nothing waits;
        // only a hang-up says the device is gone.
        return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void LineReader::run()
{
    pthread_setname_np(pthread_self(), "SerialRead");
    LineGatherer &gatherer = m_gatherer;
    qint64 counted = 0;
    // Bytes came at the last wake: more are on their way, and are left to
    // gather for one wait before they are read.
    bool streaming = false;
    for (;;) {
        const qint64 now = m_clock.monotonicMs();
        const qint64 deadline = gatherer.nextDeadline();
        qint64 timeout = deadline < 0 ? -1 : std::clamp<qint64>(deadline - now, 0, INT_MAX);
        if (streaming)
            timeout = timeout < 0 ? BatchWaitMs : std::min<qint64>(timeout, BatchWaitMs);
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
        const int waited = ::poll(fds, streaming ? 1 : 2, int(timeout));
        ++m_wakeUps;
        if (waited < 0) {
            if (errno == EINTR)
                continue;
            m_lost();
            return;
        }
        // A 0 on the wake pipe stops the thread, a 1 asks for a read now.
        bool stopping = false;
        bool asked = false;
        if (fds[0].revents != 0) {
            char requests[64];
            for (ssize_t n; (n = ::read(m_wake[0], requests, sizeof requests)) > 0;) {
                for (ssize_t i = 0; i < n; ++i)
                    (requests[i] == 0 ? stopping : asked) = true;
            }
            stopping = stopping || (fds[0].revents & (POLLHUP | POLLERR)) != 0;
        }
        const short lineEvents = streaming || asked ? short(POLLIN) : fds[1].revents;
        qint64 readsAsked = 0;
        if (asked) {
            const std::lock_guard lock(m_readMutex);
            readsAsked = m_readsAsked;
        }

        bool gone = false;
        bool readSome = false;
        if (lineEvents != 0 || stopping) {
            // What came before a hang-up is still read; the hang-up shows as
            // the read's failure once it is all in.
            gone = !readAvailable(readSome);
            // Hung up with nothing left to read: the device is gone, and the
            // wait would say so for ever.
            if (!readSome && !gone && !streaming && (lineEvents & (POLLHUP | POLLERR | POLLNVAL)))
                gone = true;
        }
        streaming = readSome && !gone;

        // A partial line goes with a line that is gone.
        const qint64 after = m_clock.monotonicMs();
        ReceivedLines due = gone || stopping ? gatherer.takeDue(after) : gatherer.advance(after, [this] {
            int unread = 0;
            return ::ioctl(m_fd, FIONREAD, &unread) == 0 ? qint64(unread) : 0;
        });
        *m_linesRead += gatherer.linesMade() - counted;
        counted = gatherer.linesMade();
        if (!due.isEmpty())
            m_deliver(std::move(due));
        if (asked) {
            const std::lock_guard lock(m_readMutex);
            m_readsDone = std::max(m_readsDone, readsAsked);
            m_lastRead = m_lastBytesAt;
            m_readDone.notify_all();
        }
        if (stopping)
            return;
        if (gone) {
            m_lost();
            return;
        }
    }
}

#endif // Q_OS_LINUX
