#pragma once

#include "common/monotonic.h"
#include "intake/reading.h"
#include "link/linegatherer.h"

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/// Reads a serial device's file descriptor (on Linux) on a thread of its own that does
/// nothing else. After a pause it sleeps in poll() until bytes come and reads
/// them at once; while bytes keep coming it reads once every BatchWaitMs, so a
/// meter that sends a line every millisecond wakes it some 50 times a second,
/// not 1000. A line is stamped when it was read: within one wait of its
/// arrival under a stream, at once after a pause.
///
/// Lines are joined and handed over as LineGatherer decides. deliver and lost
/// run on the reading thread; after lost the thread reads no more. stop()
/// reads what the line holds first; what was read and not yet delivered is
/// the owner's after it.
class LineReader
{
public:
    using Deliver = std::function<void(ReceivedLines &&)>;
    using Lost = std::function<void()>;
    static constexpr int BatchWaitMs = 20;

    /// Takes the descriptor (non-blocking, open for reading) and starts
    /// reading; linesRead counts whole lines made.
    LineReader(int fd, qint64 frameIntervalMs, qint64 quietGapMs, Clock clock, Deliver deliver, Lost lost,
               std::atomic<qint64> *linesRead);
    /// Stops and closes the descriptor.
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    /// False when the thread could not be set up; nothing is read then.
    bool isRunning() const { return m_thread.joinable(); }
    /// Reads what waits on the line, ends the thread and waits for it; then
    /// hands out what it read and did not deliver.
    ReceivedLines stop();
    /// Has the thread read what waits on the line now, and waits (briefly)
    /// until it has: a command about to be written comes after every line
    /// that arrived before it, however long the batch's wait had to run.
    /// Returns the time bytes were last read, -1 when none were.
    qint64 readNow();
    /// Times the thread woke since it started (any thread).
    qint64 wakeUps() const { return m_wakeUps.load(); }

private:
    void run();
    /// Reads until the line has nothing more; false when it is gone.
    bool readAvailable(bool &readSome);

    int m_fd;
    int m_wake[2] = {-1, -1};
    LineGatherer m_gatherer;
    Clock m_clock;
    std::atomic<qint64> m_wakeUps{0};
    std::mutex m_readMutex;
    std::condition_variable m_readDone;
    qint64 m_readsAsked = 0;   ///< under m_readMutex
    qint64 m_readsDone = 0;    ///< under m_readMutex
    qint64 m_lastRead = -1;    ///< under m_readMutex once asked for
    qint64 m_lastBytesAt = -1; ///< the reading thread's own
    Deliver m_deliver;
    Lost m_lost;
    std::atomic<qint64> *m_linesRead;
    std::thread m_thread;
};
