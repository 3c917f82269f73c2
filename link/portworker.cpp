#include "link/portworker.h"

#include "common/framethrottle.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

const char *const OpenFailed = "Unable to open com port";
const char *const SetCommStateFailed = "SetCommState function failed";
const char *const WriteFailed = "WriteFile function failed";
const char *const ReadFailed = "ReadFile function failed";

QString withErrorNumber(const char *message, int osError)
{
    QString text = QString::fromLatin1(message);
    if (osError != 0)
        text += QStringLiteral(" (Error: %1)").arg(osError);
    return text;
}

/// The system's error number for a failure Qt reports by kind only: Qt's own
/// error text comes from errno, which is stale by the time Qt returns.
int errorNumber(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
        return EIO;
    case QSerialPort::UnsupportedOperationError:
        return EINVAL;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    default:
        return 0;
    }
}

/// Qt reports a missing device, a device we may not open and a device locked
/// by another program with only two kinds; the path itself tells them apart.
int openErrorNumber(const QString &port, QSerialPort::SerialPortError error)
{
#ifdef Q_OS_UNIX
    const QByteArray path = portDevicePath(port).toLocal8Bit();
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return errno;
    if (error == QSerialPort::DeviceNotFoundError)
        return ENODEV;
    if (error == QSerialPort::PermissionError) {
        if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
            return EACCES;
        return EBUSY;
    }
#else
    Q_UNUSED(port);
#endif
    return errorNumber(error);
}

qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

} // namespace

QString portDevicePath(const QString &port)
{
#ifdef Q_OS_UNIX
    if (port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./")) ||
        port.startsWith(QLatin1String("../")))
        return port;
    return QStringLiteral("/dev/%1").arg(port);
#else
    return port;
#endif
}

PortWorker::PortWorker(std::shared_ptr<LineInbox> inbox, std::function<void()> wake)
    : m_inbox(std::move(inbox)), m_wake(std::move(wake)), m_serial(new QSerialPort(this)),
      m_batches(new FrameThrottle(this)), m_quietGap(new QTimer(this)), m_writeDeadline(new QTimer(this))
{
    m_quietGap->setSingleShot(true);
    m_quietGap->setInterval(LineQuietGapMs);
    m_writeDeadline->setSingleShot(true);
    m_writeDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_batches, &FrameThrottle::frame, this, &PortWorker::onFrame);
    connect(m_quietGap, &QTimer::timeout, this, &PortWorker::flushPartialLine);
    connect(m_writeDeadline, &QTimer::timeout, this, &PortWorker::onWriteDeadline);
    connect(m_serial, &QSerialPort::readyRead, this, &PortWorker::onReadyRead);
    connect(m_serial, &QSerialPort::bytesWritten, this, &PortWorker::onBytesWritten);
    connect(m_serial, &QSerialPort::errorOccurred, this, &PortWorker::onErrorOccurred);
}

PortWorker::~PortWorker()
{
    if (m_serial->isOpen())
        m_serial->close();
}

QString PortWorker::open(const LineConfig &config, int session)
{
    close();
    m_session = session;
    m_linesRead = 0;
    // QSerialPort applies its own settings while opening; plain ones keep a
    // refused setting of ours from passing for a device that cannot be opened.
    m_serial->setPortName(config.port);
    m_serial->setBaudRate(QSerialPort::Baud9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_serial->clearError();
    if (!m_serial->open(QIODevice::ReadWrite)) {
        const int osError = openErrorNumber(config.port, m_serial->error());
        m_serial->clearError();
        return withErrorNumber(OpenFailed, osError);
    }
    // The input queue is the port's read buffer, unbounded so a burst never
    // stalls the line.
    m_serial->setReadBufferSize(0);
    const QString error = applyLine(config);
    if (!error.isEmpty())
        m_serial->close();
    return error;
}

void PortWorker::close()
{
    if (m_serial->isOpen()) {
        // What was read is handed on; a partial line is dropped with the line.
        handOver();
        m_serial->close();
    }
    m_assembler.clear();
    m_batch.clear();
    m_batches->cancel();
    m_paused = false;
    m_draining = false;
    m_lastFrameMs = -1;
    m_quietGap->stop();
    resetWrites();
    m_lossPending = false;
}

QString PortWorker::apply(const LineConfig &config)
{
    if (!m_serial->isOpen())
        return QString();
    return applyLine(config);
}

QString PortWorker::applyLine(const LineConfig &config)
{
    m_serial->clearError();
    const bool ok = m_serial->setBaudRate(config.baudRate) && m_serial->setDataBits(config.dataBits) &&
                    m_serial->setParity(config.parity) && m_serial->setStopBits(config.stopBits) &&
                    m_serial->setFlowControl(config.flowControl);
    if (!ok) {
        const int osError = errorNumber(m_serial->error());
        m_serial->clearError();
        return withErrorNumber(SetCommStateFailed, osError);
    }
    // A pseudo-terminal has no modem lines and refuses these requests; the
    // line works without them, so a refusal is no failure.
    if (config.dtr)
        m_serial->setDataTerminalReady(*config.dtr);
    if (config.rts)
        m_serial->setRequestToSend(*config.rts);
    m_serial->clearError();
    return QString();
}

void PortWorker::onReadyRead()
{
    if (m_draining)
        return;
    if (m_paused) {
        // The first byte since the last batch went. Under a stream the rest
        // waits in the driver for the next frame; after a quiet spell it is
        // read now.
        if (m_batches->withinFrame()) {
            m_batches->request();
            return;
        }
        resumeReading();
        if (!m_batch.isEmpty())
            m_batches->request();
        return;
    }
    takeReceived(true);
    if (m_batches->isPending())
        pauseReading();
}

void PortWorker::takeReceived(bool requestFrame)
{
    const QByteArray data = m_serial->readAll();
    m_assembler.feed(data, m_completed);
    if (m_assembler.hasPending())
        m_quietGap->start();
    else
        m_quietGap->stop();
    if (m_completed.isEmpty())
        return;
    const qint64 monotonic = monotonicMs();
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    for (QString &text : m_completed)
        m_batch.append(ReceivedLine{std::move(text), monotonic, wall});
    m_linesRead += m_completed.size();
    m_completed.clear();
    // A line after a quiet spell goes at once; under a stream the lines go
    // together, at most about once a frame.
    if (requestFrame)
        m_batches->request();
}

void PortWorker::pauseReading()
{
    // Woken for every line, the port cost more than the lines; a limited
    // read buffer keeps the bytes in the line until they are fetched.
    m_paused = true;
    m_serial->setReadBufferSize(1);
}

void PortWorker::resumeReading()
{
    m_paused = false;
    m_serial->setReadBufferSize(0);
    m_draining = true;
    while (m_serial->isOpen() && m_serial->waitForReadyRead(0)) {
    }
    m_draining = false;
    if (!m_serial->isOpen())
        return;
    if (m_serial->error() == QSerialPort::TimeoutError)
        m_serial->clearError();
    // Reading from the port also lets it watch the line again.
    takeReceived(false);
}

void PortWorker::flushPartialLine()
{
    if (!m_assembler.hasPending())
        return;
    m_batch.append(ReceivedLine::now(m_assembler.takePending()));
    ++m_linesRead;
    m_batches->request();
}

void PortWorker::onFrame()
{
    // Under a stream the next line comes before the next frame may go: the
    // line is left unwatched until its first byte, so a frame costs about
    // two wake-ups, not one a line. Lines further apart are read as they come.
    const qint64 now = monotonicMs();
    const bool stream = m_lastFrameMs >= 0 && now - m_lastFrameMs < 2 * FrameThrottle::IntervalMs;
    m_lastFrameMs = now;
    if (handOver() && stream && m_serial->isOpen())
        pauseReading();
}

bool PortWorker::handOver()
{
    if (m_paused)
        resumeReading();
    if (m_batch.isEmpty())
        return false;
    bool notify = false;
    {
        QMutexLocker lock(&m_inbox->mutex);
        m_inbox->lines.append(std::move(m_batch));
        notify = !m_inbox->notified;
        m_inbox->notified = true;
    }
    m_batch.clear();
    if (notify && m_wake)
        m_wake();
    return true;
}

void PortWorker::write(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !m_serial->isOpen())
        return;
    m_serial->clearError();
    const qint64 size = bytes.size();
    if (m_serial->write(bytes) != size) {
        // A failure Qt reported has been handled through its signal already.
        if (m_serial->error() == QSerialPort::NoError)
            onErrorOccurred(QSerialPort::WriteError);
        return;
    }
    m_queued += size;
    m_writes.push_back({m_queued, monotonicMs() + 100 * size + 1000});
    m_pendingWrite = m_queued - m_written;
    armWriteDeadline();
}

void PortWorker::onBytesWritten(qint64 bytes)
{
    m_written += bytes;
    m_timeoutReported = false;
    while (!m_writes.empty() && m_writes.front().end <= m_written)
        m_writes.pop_front();
    if (m_writes.empty())
        resetWrites();
    m_pendingWrite = m_queued - m_written;
    armWriteDeadline();
}

void PortWorker::armWriteDeadline()
{
    if (m_writes.empty()) {
        m_writeDeadline->stop();
        return;
    }
    qint64 first = m_writes.front().deadline;
    for (const PendingWrite &w : m_writes)
        first = std::min(first, w.deadline);
    m_writeDeadline->start(int(std::clamp<qint64>(first - monotonicMs(), 0, INT_MAX)));
}

void PortWorker::onWriteDeadline()
{
    if (m_writes.empty())
        return;
    // Out of time: the rest is dropped, as the write's time-out would. A line
    // held up for good reports this once, not at every command queued behind.
    m_serial->clear(QSerialPort::Output);
    resetWrites();
    if (m_timeoutReported)
        return;
    m_timeoutReported = true;
    emit writeFailed(m_session, withErrorNumber(WriteFailed, ETIMEDOUT));
}

void PortWorker::resetWrites()
{
    m_writes.clear();
    m_queued = 0;
    m_written = 0;
    m_pendingWrite = 0;
    m_writeDeadline->stop();
}

void PortWorker::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (!m_serial->isOpen())
        return;
    if (error == QSerialPort::WriteError) {
        m_serial->clearError();
        m_serial->clear(QSerialPort::Output);
        resetWrites();
        emit writeFailed(m_session, withErrorNumber(WriteFailed, errorNumber(error)));
        return;
    }
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (m_lossPending)
        return;
    // Qt keeps reporting a vanished device for as long as the port is open;
    // the first report closes it, outside Qt's own notification code.
    m_lossPending = true;
    QMetaObject::invokeMethod(this, &PortWorker::handleLoss, Qt::QueuedConnection);
}

void PortWorker::handleLoss()
{
    if (!m_lossPending || !m_serial->isOpen())
        return;
    // A write waiting on the line is what failed when there is one.
    const char *what = m_writes.empty() ? ReadFailed : WriteFailed;
    const int session = m_session;
    close();
    emit lost(session, withErrorNumber(what, EIO));
}
