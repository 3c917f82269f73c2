#pragma once

#include "common/monotonic.h"
#include "intake/reading.h"
#include "intake/readingparser.h"
#include "intake/samplenotes.h"
#include "link/scansequence.h"
#include "measure/correctiontable.h"
#include "mqtt/mqtttarget.h"
#include "session/readingsink.h"

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CsvRecorder;
class MqttRemoteMeter;
class QTimer;
class ReplugWatch;
class TComPort;

/// The meter as the program deals with it, with or without a window: the
/// port and how it is connected, kept and retried, the commands written to
/// it, the scan, the peak hold's reset, the attenuator and the correction in
/// force, the recording, and the road from a received line to a Reading,
/// which goes in order to every ReadingSink.
///
/// A reading is measured at the frequency of the newest command written
/// before its line arrived, whenever the line is parsed: lines still waiting
/// when a scan steps on keep the step they belong to.
///
/// Nothing here shows anything: failures found outside a call come out of
/// failed(), and a call that fails throws AppError.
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
    CsvRecorder *recorder() const { return m_recorder; }
    /// Waits for a vanished port to come back while reconnecting is on.
    ReplugWatch *replugWatch() const { return m_replug; }
    /// The scan's pace ("Timer1") and the peak hold's reset ("Timer4").
    QTimer *scanTimer() const { return m_scanTimer; }
    QTimer *peakTimer() const { return m_peakTimer; }

    // ---- The link -------------------------------------------------------

    /// A port name that is a meter published through a broker, as
    /// mqtt://HOST[:PORT]/TOPIC or mqtts://: its readings come with the far
    /// end's time and frequency, and its going offline is a lost device.
    static bool isRemoteName(const QString &port);
    /// The password and certificate checks a remote meter's broker is
    /// opened with, from the next open on; the port's name says the rest.
    void setRemoteAccess(const MqttAccess &access) { m_remoteAccess = access; }
    /// The last open of a remote meter failed on its user or password.
    bool remoteAccessRefused() const { return m_remoteAccessRefused; }

    /// The user's connect. A serial port is up when this returns, and the
    /// frequency in force has gone to the meter; a network port is only
    /// connecting (see TComPort::Open), and linkReady() or openFailed()
    /// follows. Throws EComPort when the port cannot be opened.
    void open();
    /// The user's close; it also gives up a connecting port.
    void close();
    bool connected() const;
    bool opening() const;
    /// A silent retry of the reconnect watch is connecting.
    bool openingQuietly() const { return m_quietOpen; }
    /// Makes the silent retry under way the user's own: its failure is told.
    void claimOpening() { m_quietOpen = false; }
    /// Reconnect on its own when a lost port comes back.
    void setReconnect(bool on);
    bool reconnect() const { return m_reconnect; }
    /// The port was lost and has not come up since.
    bool lost() const { return m_portLost; }
    /// The port's name or line settings were chosen anew: a watch follows.
    void portChosen();
    /// What to send when the link comes up; none sends nothing.
    void setConnectFrequency(std::optional<int> mhz) { m_connectMhz = mhz; }
    std::optional<int> connectFrequency() const { return m_connectMhz; }

    // ---- Commands ---------------------------------------------------------

    /// Writes the bytes when the link is up and nothing otherwise. A command
    /// that tells a frequency is logged with the time the port wrote it, and
    /// the sinks are told then.
    void send(const QByteArray &bytes, std::optional<int> mhz);
    /// The send step of a transmit text: its bytes, CR LF when asked for.
    void sendText(const QString &text, bool addNewLine);
    /// "Set": the frequency field's command. Throws AppError for a frequency
    /// the meter does not take; nothing is sent then.
    void setFrequency(int mhz);
    /// The frequency last sent, in MHz.
    std::optional<int> commandedFrequency() const;
    /// The frequency in force at a moment: that of the newest command sent
    /// at or before it.
    std::optional<int> frequencyAt(qint64 monotonicMs) const;
    qint64 lastCommandMs() const { return m_commands.empty() ? 0 : m_commands.back().monotonicMs; }
    /// Commands sent and not yet written by the port, whose time is still to come.
    bool commandsPending() const { return !m_unwritten.empty(); }

    // ---- The scan ---------------------------------------------------------

    /// The stop and step a running scan reads at each step, and the start
    /// the next scan begins with.
    void setScanRange(int startMhz, int stopMhz, int stepMhz);
    void startScan();
    void stopScan();
    bool scanning() const;
    /// One step of the scan (the scan timer's tick): the step's command when
    /// the link is up, then the stop test.
    void scanStep();
    ScanSequence &scan() { return m_scan; }
    const ScanSequence &scan() const { return m_scan; }

    // ---- Readings ---------------------------------------------------------

    /// The attenuator in force from now on, in dB.
    void setAttenuator(int db) { m_attenuatorDb = db; }
    int attenuator() const { return m_attenuatorDb; }
    /// The peak hold's reset period; a new one restarts the countdown.
    void setPeakResetSeconds(int seconds);

    /// Parses a line into a reading with the attenuator in force, at the
    /// frequency in force when the line arrived, with the table's loss
    /// there. Readings from the meter go to the sinks; a line typed into the
    /// reading field counts for the readouts and the plot only. Throws
    /// AppError for a line whose numbers overflow.
    std::optional<Reading> take(const ReceivedLine &line, bool fromMeter);
    /// Lines from the meter, as the port hands them over: each is taken,
    /// a bad one told by failed(), then linesTaken() says they are in.
    void takeLines(const ReceivedLines &lines);
    ReadingParser &intake() { return m_intake; }
    const ReadingParser &intake() const { return m_intake; }
    const SampleNotes &notes() const { return m_notes; }
    /// Clear: both series and their notes.
    void clearSeries();

    /// Hands every reading from the meter to the sink, with begin, end and
    /// each frequency command, until it is removed. Sinks see readings in the
    /// order they were added; a sink added during a walk sees the next one.
    void addSink(ReadingSink *sink);
    /// Safe from inside a sink's call, for that sink or any other.
    void removeSink(ReadingSink *sink);

    // ---- Corrections --------------------------------------------------------

    /// The correction table in force; none unloads it.
    void setCorrection(std::optional<CorrectionTable> table);
    const std::optional<CorrectionTable> &correction() const { return m_correction; }
    /// Loads a table and puts it in force; remember keeps its path in the
    /// user's settings for the next start. Throws AppError when it cannot be
    /// loaded; the table in force stays then.
    void loadCorrection(const QString &path, bool remember);
    /// Keeps the table's path in the user's settings for the next start.
    void rememberCorrection(const QString &path);
    /// Unloads the table and forgets it.
    void dropCorrection();
    /// The table kept in the user's settings; empty when none is.
    QString storedCorrection() const;

    // ---- Recording ----------------------------------------------------------

    /// Records every reading from the meter from now on; see CsvRecorder::start.
    void startRecording(const QString &path, bool replaceForeign = false);
    /// Throws AppError when the last rows cannot be written.
    void stopRecording();
    bool recording() const;
    /// The recording's end at the end of the session: a recording port
    /// closes first, so every line read before it is a row. Throws AppError
    /// when the last rows cannot be written; the recording has ended anyway.
    void finishRecording();

signals:
    /// The port came up (AfterOpen), and went down (AfterClose).
    void linkOpened();
    void linkClosed();
    /// Connecting ended with the link up and the frequency in force sent.
    void linkReady();
    /// The user's own connecting of a network port failed.
    void openFailed(const QString &error);
    /// A failure found outside any call: the device went away, a write
    /// failed, a line overflowed, the recording stopped. Once each.
    void failed(const QString &message);
    /// What the link says of itself, such as a port waiting for the same
    /// adapter; empty when there is nothing to say.
    void statusChanged(const QString &status);
    /// Lines from the meter were taken, every reading of them handed on.
    void linesTaken(const ReceivedLines &lines, bool anyReading);
    /// A command went to the port.
    void commandSent(const QString &command);
    /// A scan step's command went out to the meter at sentMs.
    void scanStepped(int mhz, const ScanRange &range, qint64 sentMs);
    void scanRunningChanged(bool running);
    void scanEnded();
    void correctionChanged();
    void recordingChanged(bool recording);

private:
    template <typename Call> void toSinks(Call call);
    /// A reading at the frequency given, which the line arrived under.
    std::optional<Reading> takeAt(const ReceivedLine &line, std::optional<int> mhz, bool fromMeter);
    bool remote() const;
    void openRemote();
    void closeRemote();
    void linkCameUp();
    void remoteOnline();
    void remoteLost(const QString &message);
    void remoteError(const QString &message);
    void remoteLinesArrived();
    void linesArrived(int count);
    void onCommandWritten(qint64 monotonicMs);
    void logCommand(qint64 monotonicMs, int mhz);
    void portFailed(const QString &message);
    void openFinished(const QString &error);
    /// The link is up after a connect: the frequency goes to the meter.
    void finishOpening();
    /// Connects as the user's connect would, silently; true when the link is up.
    bool reconnectQuietly();

    Clock m_clock;
    TComPort *m_port;
    /// The meter behind a broker, while the port names one.
    MqttRemoteMeter *m_remote = nullptr;
    MqttAccess m_remoteAccess;
    bool m_remoteAccessRefused = false;
    bool m_remoteUp = false;
    CsvRecorder *m_recorder;
    ReplugWatch *m_replug;
    QTimer *m_scanTimer;
    QTimer *m_peakTimer;
    std::deque<Command> m_commands;
    /// Each write sent and not yet written, oldest first, with the frequency
    /// it tells; a command is logged when the port says it went.
    std::deque<std::optional<int>> m_unwritten;
    ScanSequence m_scan;
    ScanRange m_scanRange;
    ReadingParser m_intake;
    SampleNotes m_notes;
    std::optional<CorrectionTable> m_correction;
    std::optional<int> m_connectMhz;
    int m_attenuatorDb = 0;
    bool m_reconnect = false;
    bool m_portLost = false;
    bool m_quietOpen = false;
    /// Removed sinks are nulled during a walk and dropped after it.
    std::vector<ReadingSink *> m_sinks;
    int m_walking = 0;
};
