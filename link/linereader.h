#pragma once

#include "intake/reading.h"
#include "link/linegatherer.h"

#include <QtGlobal>
#include <atomic>
#include <functional>
#include <thread>

/// Reads a serial device's file descriptor (on Linux) on a thread of its own that does
/// nothing else: it sleeps in poll() until bytes come, reads them, and goes
/// back to sleep. A meter sends a line every few milliseconds, and waking an
/// event loop for each line cost several times what reading it does.
///
/// Lines are joined and handed over as LineGatherer decides. deliver and lost
/// run on the reading thread; after lost the thread reads no more. What was
/// read and not yet delivered is the owner's after stop().
class LineReader
{
public:
    using Deliver = std::function<void(ReceivedLines &&)>;
    using Lost = std::function<void()>;

    /// Takes the descriptor (non-blocking, open for reading) and starts
    /// reading; linesRead counts whole lines made.
    LineReader(int fd, qint64 frameIntervalMs, qint64 quietGapMs, Deliver deliver, Lost lost,
               std::atomic<qint64> *linesRead);
    /// Stops and closes the descriptor.
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    /// False when the thread could not be set up; nothing is read then.
    bool isRunning() const { return m_thread.joinable(); }
    /// Ends the thread and waits for it; then hands out what it read and did
    /// not deliver.
    ReceivedLines stop();

private:
    void run();

    int m_fd;
    int m_wake[2] = {-1, -1};
    LineGatherer m_gatherer;
    Deliver m_deliver;
    Lost m_lost;
    std::atomic<qint64> *m_linesRead;
    std::thread m_thread;
};
