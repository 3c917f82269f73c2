#pragma once

#include "common/monotonic.h"
#include "intake/reading.h"
#include "intake/readingparser.h"
#include "intake/samplenotes.h"
#include "link/scansequence.h"
#include "measure/correctiontable.h"
#include "session/readingsink.h"

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TComPort;

/// The meter as the program deals with it, without any widget: the port, the
/// commands written to it, the scan stepping, and the road from a received
/// line to a Reading, which goes in order to every consumer of readingTaken.
///
/// A reading is measured at the frequency of the newest command written
/// before its line arrived, whenever the line is parsed: lines still waiting
/// for the window when a scan steps on keep the step they belong to.
class MeterSession : public QObject
{
    Q_OBJECT
public:
    /// The one clock of the session and its port: lines are stamped and
    /// commands timed by it.
    using Clock = ::Clock;
    /// Commands remembered for lines still on their way; lines wait two
    /// frames at most, so this is hours of scanning.
    static constexpr qsizetype CommandLogSize = 1024;

    struct Command {
        qint64 monotonicMs = 0;
        int mhz = 0;
    };

    explicit MeterSession(QObject *parent = nullptr, Clock clock = {});
    ~MeterSession() override;

    TComPort *port() const { return m_port; }

    /// Writes the bytes when the link is up and nothing otherwise. A command
    /// that tells a frequency is logged with the time the port wrote it.
    void send(const QByteArray &bytes, std::optional<int> mhz);
    /// The frequency last sent, in MHz.
    std::optional<int> commandedFrequency() const;
    /// The frequency in force at a moment: that of the newest command sent
    /// at or before it.
    std::optional<int> frequencyAt(qint64 monotonicMs) const;
    qint64 lastCommandMs() const { return m_commands.empty() ? 0 : m_commands.back().monotonicMs; }

    ScanSequence &scan() { return m_scan; }
    const ScanSequence &scan() const { return m_scan; }
    /// Announces the scan step just sent and moves the scan on by its step.
    void scanStepSent(const ScanRange &range);
    void endScan() { emit scanEnded(); }

    /// Parses a line into a reading with the attenuator of this moment, at
    /// the frequency in force when the line arrived, with the table's loss
    /// there. Readings from the meter go to readingTaken; a line typed into
    /// the reading field counts for the readouts and the plot only. Throws
    /// AppError for a line whose numbers overflow.
    std::optional<Reading> take(const ReceivedLine &line, int attenuatorDb, bool fromMeter);
    ReadingParser &intake() { return m_intake; }
    const ReadingParser &intake() const { return m_intake; }
    const SampleNotes &notes() const { return m_notes; }
    /// Hands every reading from the meter to take, in the order consumers
    /// were added and before readingTaken, for as long as context lives. A
    /// plain call: consumers that see each reading of a fast meter cost no
    /// signal each.
    void addConsumer(QObject *context, std::function<void(const Reading &)> take);
    /// Hands every reading from the meter to the sink, with begin, end and
    /// each frequency command, until it is removed. Sinks see readings in the
    /// order they were added; a sink added during a walk sees the next one.
    void addSink(ReadingSink *sink);
    /// Safe from inside a sink's call, for that sink or any other.
    void removeSink(ReadingSink *sink);
    /// Clear: both series and their notes.
    void clearSeries();

    /// The correction table in force; none unloads it.
    void setCorrection(std::optional<CorrectionTable> table);
    const std::optional<CorrectionTable> &correction() const { return m_correction; }

signals:
    void readingTaken(const Reading &reading);
    /// A scan step's command went out to the meter at sentMs.
    void scanStepped(int mhz, const ScanRange &range, qint64 sentMs);
    void scanEnded();
    void correctionChanged();

private:
    Clock m_clock;
    TComPort *m_port;
    std::deque<Command> m_commands;
    /// Each write sent and not yet written, oldest first, with the frequency
    /// it tells; a command is logged when the port says it went.
    std::deque<std::optional<int>> m_unwritten;
    void onCommandWritten(qint64 monotonicMs);
    ScanSequence m_scan;
    ReadingParser m_intake;
    SampleNotes m_notes;
    std::optional<CorrectionTable> m_correction;
    struct Consumer {
        QObject *context;
        std::function<void(const Reading &)> take;
    };
    std::vector<Consumer> m_consumers;
    /// Removed sinks are nulled during a walk and dropped after it.
    std::vector<ReadingSink *> m_sinks;
    int m_walking = 0;

    template <typename Call> void toSinks(Call call);
};
