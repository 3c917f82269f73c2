#pragma once

#include "intake/lineassembler.h"
#include "intake/reading.h"

#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

class FrameThrottle;
class QTimer;

/// The device path QSerialPort opens for a port name: the name itself when
/// it is a path, else the name under /dev (the name itself off Unix).
QString portDevicePath(const QString &port);

/// Everything the worker needs to open or reconfigure the line.
struct LineConfig {
    QString port;
    int baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    /// A modem line to set, or none where it is left to the handshake.
    std::optional<bool> dtr = true;
    std::optional<bool> rts = false;
};

/// Whole lines waiting for the window. The worker fills it, the window's
/// thread empties it; a notification is posted only when it was empty.
struct LineInbox {
    QMutex mutex;
    ReceivedLines lines;
    bool notified = false;
};

/// The serial line itself, on a thread of its own: it reads, joins the bytes
/// into whole lines, hands them over in batches, and writes without making
/// anyone wait. Its functions run on its thread only (the port object calls
/// them through queued or blocking queued calls).
class PortWorker : public QObject
{
    Q_OBJECT
public:
    /// A partial line that sees no more bytes for this long is taken as
    /// complete: a meter that ends its lines with nothing is heard only by
    /// its pauses.
    static constexpr int LineQuietGapMs = 50;

    /// wake runs on the worker's thread when the inbox turns non-empty.
    PortWorker(std::shared_ptr<LineInbox> inbox, std::function<void()> wake);
    ~PortWorker() override;

    /// Opens the line; returns the error text, empty on success.
    QString open(const LineConfig &config, int session);
    /// Hands on what was received and releases the line.
    void close();
    /// Applies line settings to the open line; returns the error text, empty on success.
    QString apply(const LineConfig &config);
    /// Queues the bytes; each write must be on the line within 100 ms a byte
    /// plus 1000 ms, or what is unsent is dropped and the failure reported.
    void write(const QByteArray &bytes);

    /// Bytes queued and not yet on the line (any thread).
    qint64 pendingWriteBytes() const { return m_pendingWrite.load(); }
    /// Whole lines read from the line since it was opened (any thread).
    qint64 linesRead() const { return m_linesRead.load(); }

signals:
    /// The line is gone: the worker has closed it. Reported once per loss.
    void lost(int session, const QString &message);
    /// A write failed or ran out of time; the line stays open.
    void writeFailed(int session, const QString &message);

private:
    void onReadyRead();
    void takeReceived(bool requestFrame);
    void pauseReading();
    void resumeReading();
    void onBytesWritten(qint64 bytes);
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void onWriteDeadline();
    void flushPartialLine();
    void onFrame();
    /// Hands the lines read so far to the inbox; false when there were none.
    bool handOver();
    void handleLoss();
    void resetWrites();
    void armWriteDeadline();
    QString applyLine(const LineConfig &config);

    struct PendingWrite {
        qint64 end;      ///< queued bytes up to the end of this write
        qint64 deadline; ///< monotonic ms
    };

    std::shared_ptr<LineInbox> m_inbox;
    std::function<void()> m_wake;
    QSerialPort *m_serial;
    FrameThrottle *m_batches;
    QTimer *m_quietGap;
    QTimer *m_writeDeadline;
    LineAssembler m_assembler;
    ReceivedLines m_batch;
    QStringList m_completed;
    std::deque<PendingWrite> m_writes;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    std::atomic<qint64> m_pendingWrite{0};
    std::atomic<qint64> m_linesRead{0};
    bool m_timeoutReported = false;
    bool m_paused = false;
    bool m_draining = false;
    bool m_lossPending = false;
    int m_session = 0;
    qint64 m_lastFrameMs = -1;
};
