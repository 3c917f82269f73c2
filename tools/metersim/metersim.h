#pragma once

#include "commandreader.h"
#include "generator.h"
#include "options.h"
#include "signalmodel.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <poll.h>

/// The lines of a recorded file, without their line endings (LF or CR LF). Throws std::runtime_error.
QList<QByteArray> readReplayLines(const QString &path);

/// The meter's side of the line: sends reading lines on schedule while a reader has the line open, and
/// follows the frequency commands it receives.
class ScpiServer;

class MeterSim
{
public:
    /// Throws std::runtime_error when the generator's port cannot be listened on.
    MeterSim(const SimOptions &options, QList<QByteArray> replayLines);
    ~MeterSim();

    /// Serves the pseudo-terminal master until stopRequested is set (by a signal that waitMask lets through
    /// while waiting), or until there is nothing more to send and the reader has closed the line.
    void run(int master, const sigset_t &waitMask, const volatile std::sig_atomic_t &stopRequested);

    qint64 sentLines() const { return m_sent; }
    qint64 droppedLines() const { return m_dropped; }

private:
    using Clock = std::chrono::steady_clock;

    bool finishedSending() const;
    QByteArray nextLine();
    void receive(int master);
    void sendDueLines(int master);
    void send(int master, const QByteArray &line);
    void flushPending(int master);
    /// Waits like ppoll on the line (or on nothing but the generator's port when line is null), serving
    /// the generator's clients meanwhile.
    int waitOnLine(pollfd *line, const timespec *timeout, const sigset_t &waitMask);
    void applyDueFrequencies();

    SimOptions m_options;
    QList<QByteArray> m_replay;
    qsizetype m_replayIndex = 0;
    SignalModel m_model;
    CommandReader m_commands;
    Clock::duration m_period;
    Clock::time_point m_nextDue;
    QByteArray m_pending;
    bool m_connected = false;
    qint64 m_sent = 0;
    qint64 m_dropped = 0;
    struct FrequencyChange {
        Clock::time_point due;
        std::int64_t mhz = 0;
    };
    std::deque<FrequencyChange> m_frequencyChanges;
    Generator m_generator;
    std::unique_ptr<ScpiServer> m_scpi;
};
