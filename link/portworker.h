#pragma once

#include "common/monotonic.h"
#include "intake/reading.h"
#include "link/linegatherer.h"
#include "link/linksettings.h"
#include "link/telnetcodec.h"

#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LineReader;
class NetworkConnector;
struct NetworkConnection;
class QTcpSocket;
class QTimer;

/// The device path QSerialPort opens for a port name: the name itself when
/// it is a path, else the name under /dev (the name itself off Unix).
QString portDevicePath(const QString &port);

/// Whole lines waiting for the window, and the moments commands were
/// written, in the order they happened. The worker fills it, the window's
/// thread empties it; a notification is posted only when it was empty.
///
/// It holds at most MaxLines lines or MaxBytes of them. A network port stops
/// reading while it is full, so TCP holds the peer back; a serial device
/// cannot be held back, and what does not fit is dropped and counted.
struct LineInbox {
    static constexpr qsizetype MaxLines = 100000;
    static constexpr qsizetype MaxBytes = 16 << 20;

    std::mutex mutex;
    ReceivedLines lines;
    qsizetype bytes = 0;
    /// Monotonic ms of each command written since the window last looked.
    QList<qint64> writes;
    /// Lines dropped for want of room and not yet told.
    qint64 dropped = 0;
    /// Lines ever delivered, kept or dropped.
    qint64 delivered = 0;
    /// Lines fit again after some were dropped: the loss can be told.
    bool dropsEnded = false;
    /// The network port stopped reading for want of room.
    bool starved = false;
    bool notified = false;

    /// What a line costs the inbox.
    static qsizetype costOf(const ReceivedLine &line);
    /// No room for more (the mutex is held).
    bool full() const { return lines.size() >= MaxLines || bytes >= MaxBytes; }
    /// Adds the lines that fit and counts the rest as dropped; runs wake
    /// when the inbox was empty (any thread). A reader that stops reading
    /// while the inbox is full passes mayDrop false: what it read is kept.
    void deliver(ReceivedLines &&more, const std::function<void()> &wake, bool mayDrop = true);
    /// Runs write and, when it went, notes a command written at its start, by
    /// clock, in order with the lines: a line read after it is stamped no
    /// earlier and delivered after it (any thread). Lines read up to readBefore
    /// (monotonic ms) came before it, so its time is later still. The time,
    /// or none when write failed.
    std::optional<qint64> noteWrite(const Clock &clock, const std::function<void()> &wake, qint64 readBefore,
                                    const std::function<bool()> &write);
    /// Full, from another thread than the window's.
    bool isFull();

private:
    void notify(const std::function<void()> &wake);
};

/// The serial line itself, on a thread of its own: it reads, joins the bytes
/// into whole lines, hands them over in batches, and writes without making
/// anyone wait. A serial device is read by a LineReader on a thread of its
/// own (on Linux); the worker's thread writes to it and watches it. Its functions run on its thread only (the
/// port object calls them through queued or blocking queued calls).
///
/// The line is a serial device, or a network port (see networkport.h): a raw
/// TCP stream, or telnet with the COM-PORT option, through which the line
/// settings reach the far device.
///
/// The write contract: each write must be on the line within 100 ms a byte
/// plus 1000 ms, or what is unsent is dropped (where it can be) and the
/// failure reported, once until the line moves again. "On the line" means
/// out of the driver's queue where the system says how much that queue holds
/// (on Linux TIOCOUTQ for serial drivers, SIOCOUTQNSD, what is not yet sent,
/// for TCP sockets). Where it
/// does not (other systems, and a pty, which always reports an empty queue),
/// a write counts as on the line once the driver has accepted it, so a
/// stalled line is noticed only once the driver's own buffer is full.
class PortWorker : public QObject
{
    Q_OBJECT
public:
    /// A partial line that sees no more bytes for this long is taken as
    /// complete: a meter that ends its lines with nothing is heard only by
    /// its pauses.
    static constexpr int LineQuietGapMs = 50;
    /// How long opening a network port waits for the connection.
    static constexpr int ConnectTimeoutMs = 5000;
    /// How long the telnet server has to agree to the COM-PORT option
    /// before the stream is used as it is.
    static constexpr int AgreementTimeoutMs = 2000;

    /// Unsent output past this, the worker stops reading a network peer until
    /// it drains: a peer that asks and never reads cannot pile up answers.
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;

    /// wake runs on the worker's thread when the inbox turns non-empty.
    /// Lines are stamped, and writes timed, by clock.
    PortWorker(std::shared_ptr<LineInbox> inbox, std::function<void()> wake, Clock clock = {});
    ~PortWorker() override;

    /// Opens a serial device; returns the error text, empty on success.
    QString open(const LineSettings &config, int session);
    /// Starts connecting to a network port and returns at once; opened()
    /// tells how it ended.
    void openNetwork(const LineSettings &config, int session);
    /// Hands on what was received and releases the line.
    void close();
    /// Applies line settings to the open line; returns the error text, empty on success.
    QString apply(const LineSettings &config);
    /// Queues the bytes; see the write contract above. Once they are handed
    /// to the line, the inbox notes the write.
    void write(const QByteArray &bytes);
    /// The inbox has room again: a network port reads on.
    void resumeReading();

    /// Bytes queued and not yet on the line (any thread).
    qint64 pendingWriteBytes() const { return m_pendingWrite.load(); }
    /// Whole lines read from the line since it was opened (any thread).
    qint64 linesRead() const { return m_linesRead.load(); }

signals:
    // Each is emitted after handOver(this) (see common/handover.h).
    /// A network port has connected (error empty) or could not.
    void opened(int session, const QString &error);
    /// The line is gone: the worker has closed it. Reported once per loss.
    void lost(int session, const QString &message);
    /// A write failed or ran out of time; the line stays open.
    void writeFailed(int session, const QString &message);
    /// Something the user should know that is no failure.
    void notice(int session, const QString &message);

private:
    bool isOpen() const;
    void onConnected(const NetworkConnection &connection);
    void onReadyRead();
    /// Reads the open serial device on a LineReader, from fd; returns the error text.
    QString startReader(int fd);
    /// Decodes bytes from a network peer and joins them into lines.
    void takeBytes(const QByteArray &bytes);
    /// Reads what a network peer sent that is still in the system's buffer.
    void drainSocket();
    /// Reading a network peer waits: the inbox is full, or our output is.
    bool readingHeldBack();
    void onReaderLost(int generation);
    void onBytesWritten();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void onSocketError();
    void onWriteDeadline();
    /// Bytes given to the device that are not yet on the line.
    qint64 unsent() const;
    /// Bytes received and not yet read, by Qt or the system.
    qint64 unreadBytes() const;
    void checkWrites();
    void sendToDevice(const QByteArray &bytes);
    void sendComPortSettings();
    void onAgreementTimeout();
    void releaseHeldWrites();
    /// Ends a quiet partial line, hands over the lines due and waits for
    /// what is due next, as the reader thread does.
    void followLines();
    /// Hands lines to the inbox, when there are any.
    void handOn(ReceivedLines &&lines);
    void handleLoss();
    void dropWrites();
    QString applyLine(const LineSettings &config);

    struct PendingWrite {
        qint64 end;      ///< queued bytes up to the end of this write
        qint64 deadline; ///< monotonic ms
    };

    std::shared_ptr<LineInbox> m_inbox;
    std::function<void()> m_wake;
    Clock m_clock;
    QSerialPort *m_serial;
    QTcpSocket *m_socket;
    NetworkConnector *m_connector;
    QIODevice *m_device = nullptr; ///< the open one of the two, or none
    std::optional<TelnetCodec> m_telnet;
    LineSettings m_config;
    QTimer *m_agreement;
    /// Writes wait here until the telnet server has the line settings.
    QByteArrayList m_held;
    bool m_holding = false;
    int m_lossError = 0;
    /// A second line for the loss's box, naming the peer and what it did.
    QString m_lossDetail;
    /// A write handed to the line failed: a loss then is that write's.
    bool m_writeFailedNow = false;
    /// Reading waits for the gatherer's lines to be handed over.
    bool m_heldByBatch = false;
    QTimer *m_linesDue;
    QTimer *m_writeDeadline;
#ifdef Q_OS_LINUX
    std::unique_ptr<LineReader> m_reader;
#endif
    int m_readerGeneration = 0;
    LineGatherer m_gatherer;
    qint64 m_linesCounted = 0; ///< of the gatherer's lines, those in m_linesRead
    std::deque<PendingWrite> m_writes;
    qint64 m_queued = 0;   ///< bytes given to the device since it was opened
    qint64 m_lastSent = 0; ///< of those, on the line when last looked
    std::atomic<qint64> m_pendingWrite{0};
    std::atomic<qint64> m_linesRead{0};
    bool m_timeoutReported = false;
    bool m_lossPending = false;
    int m_session = 0;
};
