/*
 * Runs a simulated meter in one loop that waits on the pseudo-terminal and the generator's port
 * together, takes in frequency commands, and writes reading lines as they fall due. Lines come
 * from a recording or are computed from the signal model, with the generator's level as input
 * while its output is on. When the terminal takes only part of a line, the rest is kept in a
 * pending buffer, which has to drain before another line may start.
 */
#include "metersim.h"
#include "readingline.h"
#include "scpiserver.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// How often to look whether a reader has opened the line; a master without one reports a hang-up
// continually, so it cannot be waited on.
constexpr auto IdleCheck = 50ms;
// After a stall (a suspended process, a busy machine) resume the schedule instead of sending a burst.
constexpr auto MaxLag = 1s;
// Bounds one burst, so that at high line rates the loop gets back to reading commands and checking
// the stop flag.
constexpr int MaxLinesPerWakeup = 1000;

void info(const QString &text)
{
    std::fprintf(stderr, "corvanerf-metersim: %s\n", qPrintable(text));
}

void printCommand(const QByteArray &command)
{
    // One write per command: unbuffered and whole, so a reader of stdout sees it at once.
    const QByteArray out = command + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = write(STDOUT_FILENO, out.constData() + done, out.size() - done);
        if (n <= 0)
            return;
        done += n;
    }
}

// Splits into whole seconds and the remaining nanoseconds: 1.5 s becomes 1 and 500000000. The
// duration must not be negative, as ppoll rejects such a timeout.
timespec toTimespec(std::chrono::nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

std::uint32_t seedFrom(const SimOptions &options)
{
    if (options.seed)
        return *options.seed;
    std::random_device device;
    return device();
}
} // namespace

QList<QByteArray> readReplayLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    // A final newline makes split yield one more, empty element, which is removed; an empty file
    // likewise ends up with no lines and is refused below.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 holds no lines").arg(path).toStdString());
    return lines;
}

MeterSim::MeterSim(const SimOptions &options, QList<QByteArray> replayLines)
    : m_options(options), m_replay(std::move(replayLines)), m_model(seedFrom(options)),
      m_period(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / options.linesPerSecond)))
{
    if (options.scpiPort) {
        m_scpi = std::make_unique<ScpiServer>(*options.scpiPort, m_generator);
        info(QStringLiteral("generator on 127.0.0.1:%1").arg(*options.scpiPort));
    }
}

MeterSim::~MeterSim() = default;

// The line stays at index 0 with the server's descriptors after it, hence the start index given to
// serve and the copy back from the front. The result counts both kinds, so a caller must look at
// revents to learn whether the line itself is ready.
int MeterSim::waitOnLine(pollfd *line, const timespec *timeout, const sigset_t &waitMask)
{
    if (!m_scpi)
        return ppoll(line, line ? 1 : 0, timeout, &waitMask);
    std::vector<pollfd> fds;
    if (line)
        fds.push_back(*line);
    m_scpi->addPollFds(fds);
    const int result = ppoll(fds.data(), fds.size(), timeout, &waitMask);
    if (result > 0)
        m_scpi->serve(fds, line ? 1 : 0);
    if (line)
        *line = fds.front();
    return result;
}

void MeterSim::applyDueFrequencies()
{
    const Clock::time_point now = Clock::now();
    // Each change is queued with the same latency on a steady clock, so the queue is in order of
    // due time and looking at its front is enough.
    while (!m_frequencyChanges.empty() && m_frequencyChanges.front().due <= now) {
        m_model.setFrequency(m_frequencyChanges.front().mhz);
        m_frequencyChanges.pop_front();
    }
}

void MeterSim::run(int master, const sigset_t &waitMask, const volatile std::sig_atomic_t &stopRequested)
{
    while (!stopRequested) {
        if (!m_connected) {
            if (finishedSending())
                return;
            pollfd line{master, POLLIN, 0};
            if (poll(&line, 1, 0) >= 0 && !(line.revents & POLLHUP)) {
                m_connected = true;
                // The schedule starts at the connection, so no lines are owed for the time without
                // a reader.
                m_nextDue = Clock::now();
                info(QStringLiteral("reader connected"));
                continue;
            }
            const timespec idle = toTimespec(IdleCheck);
            waitOnLine(nullptr, &idle, waitMask);
            continue;
        }

        // POLLOUT is asked for only with bytes pending; a line with room to write would otherwise
        // end every wait at once.
        pollfd line{master, static_cast<short>(POLLIN | (m_pending.isEmpty() ? 0 : POLLOUT)), 0};
        timespec wait{};
        const timespec *timeout = nullptr;
        if (!finishedSending()) {
            wait = toTimespec(std::max(m_nextDue - Clock::now(), Clock::duration::zero()));
            timeout = &wait;
        }
        if (waitOnLine(&line, timeout, waitMask) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("waiting on the line failed: ") + std::strerror(errno));
        }
        // Read before the hang-up is handled, so commands sent just before closing still count.
        if (line.revents & POLLIN)
            receive(master);
        if (line.revents & (POLLHUP | POLLERR)) {
            m_connected = false;
            // The rest of a cut line must not open the next reader's stream.
            m_pending.clear();
            info(QStringLiteral("reader disconnected (%1 lines sent, %2 dropped so far)")
                     .arg(m_sent)
                     .arg(m_dropped));
            continue;
        }
        if (line.revents & POLLOUT)
            flushPending(master);
        sendDueLines(master);
    }
}

bool MeterSim::finishedSending() const
{
    // Only sent lines count towards the limit. In a recording, dropped lines still use up their
    // place, so without looping it can end before the count is reached.
    if (m_options.count && m_sent >= *m_options.count)
        return true;
    return !m_replay.isEmpty() && !m_options.loop && m_replayIndex >= m_replay.size();
}

QByteArray MeterSim::nextLine()
{
    if (m_replay.isEmpty()) {
        applyDueFrequencies();
        const double level =
            m_generator.outputOn() ? m_model.measureInput(m_generator.levelAtMeterDbm()) : m_model.measure();
        return readingLine(level) + m_options.lineEnding;
    }
    if (m_replayIndex >= m_replay.size())
        m_replayIndex = 0;
    return m_replay.at(m_replayIndex++) + m_options.lineEnding;
}

void MeterSim::receive(int master)
{
    char buffer[512];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all read; EIO: the reader has gone, which the next poll reports
        for (const QByteArray &command : m_commands.feed(QByteArrayView(buffer, n))) {
            const std::int64_t mhz = *CommandReader::frequencyOf(command);
            if (m_options.latencyMs > 0)
                m_frequencyChanges.push_back(
                    {Clock::now() + std::chrono::milliseconds(m_options.latencyMs), mhz});
            else
                m_model.setFrequency(mhz);
            printCommand(command);
        }
    }
}

void MeterSim::sendDueLines(int master)
{
    const Clock::time_point now = Clock::now();
    if (now - m_nextDue > MaxLag)
        m_nextDue = now;
    for (int i = 0; i < MaxLinesPerWakeup && m_connected && !finishedSending() && m_nextDue <= now; ++i) {
        send(master, nextLine());
        // Advancing from the due time rather than from now keeps the average rate: with a 20 ms
        // period and a wakeup 50 ms late, the lines due at 0, 20 and 40 go out and the next is due
        // at 60.
        m_nextDue += m_period;
    }
}

void MeterSim::send(int master, const QByteArray &line)
{
    // Lines go out whole or not at all: a reader that does not keep up loses lines, never parts of them.
    flushPending(master);
    if (!m_pending.isEmpty()) {
        ++m_dropped;
        return;
    }
    const ssize_t n = write(master, line.constData(), line.size());
    if (n < 0) {
        ++m_dropped;
        return;
    }
    // Counted as sent even when cut: if 12 of 20 bytes fit, the other 8 wait in m_pending and go
    // out before any later line.
    ++m_sent;
    if (n < line.size())
        m_pending = line.mid(n);
    // Said at once, so a watcher knows the stream has ended while the line is still open.
    if (m_options.count && m_sent == *m_options.count)
        info(QStringLiteral("all %1 lines sent, %2 dropped").arg(m_sent).arg(m_dropped));
}

void MeterSim::flushPending(int master)
{
    if (m_pending.isEmpty())
        return;
    const ssize_t n = write(master, m_pending.constData(), m_pending.size());
    if (n > 0)
        m_pending.remove(0, n);
}
