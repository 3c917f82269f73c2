#include "link/portworker.h"

#include "common/framethrottle.h"
#include "common/handover.h"
#include "common/ioerror.h"
#include "link/linereader.h"
#include "link/networkport.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace
{

const char *const OpenFailed = "Unable to open com port";
const char *const SetCommStateFailed = "SetCommState function failed";
const char *const WriteFailed = "WriteFile function failed";
const char *const ReadFailed = "ReadFile function failed";
/// A peer that breaks the telnet protocol, for the loss's box.
const char *const BrokenTelnet = "the server broke the telnet protocol (a sub-negotiation without end)";
const char *const SettingsNotApplied =
    "The line settings could not be applied: the server did not agree to RFC 2217.";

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

QSerialPort::DataBits toQt(TDataBits bits)
{
    switch (bits) {
    case TDataBits::dbFive:
        return QSerialPort::Data5;
    case TDataBits::dbSix:
        return QSerialPort::Data6;
    case TDataBits::dbSeven:
        return QSerialPort::Data7;
    case TDataBits::dbEight:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::StopBits toQt(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOne5StopBits:
        return QSerialPort::OneAndHalfStop;
    case TStopBits::sbTwoStopBits:
        return QSerialPort::TwoStop;
    case TStopBits::sbOneStopBit:
        break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::Parity toQt(TParityBits parity)
{
    switch (parity) {
    case TParityBits::prOdd:
        return QSerialPort::OddParity;
    case TParityBits::prEven:
        return QSerialPort::EvenParity;
    case TParityBits::prMark:
        return QSerialPort::MarkParity;
    case TParityBits::prSpace:
        return QSerialPort::SpaceParity;
    case TParityBits::prNone:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl toQt(const TComFlowControl &flow)
{
    if (flow.XonXoffOut || flow.XonXoffIn)
        return QSerialPort::SoftwareControl;
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake)
        return QSerialPort::HardwareControl;
    return QSerialPort::NoFlowControl;
}

/// The DTR line to set, or none where the handshake drives it.
std::optional<bool> dtrOf(const TComFlowControl &flow)
{
    if (flow.ControlDTR == TDTRFlowControl::dtrHandshake)
        return std::nullopt;
    return flow.ControlDTR == TDTRFlowControl::dtrEnable;
}

/// The RTS line to set, or none where the handshake or toggling drives it.
std::optional<bool> rtsOf(const TComFlowControl &flow)
{
    if (flow.ControlRTS != TRTSFlowControl::rtsDisable && flow.ControlRTS != TRTSFlowControl::rtsEnable)
        return std::nullopt;
    return flow.ControlRTS == TRTSFlowControl::rtsEnable;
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

qsizetype LineInbox::costOf(const ReceivedLine &line)
{
    return qsizetype(sizeof(ReceivedLine)) + line.text.size() * qsizetype(sizeof(QChar));
}

void LineInbox::deliver(ReceivedLines &&more, const std::function<void()> &wake, bool mayDrop)
{
    if (more.isEmpty())
        return;
    bool notify = false;
    {
        const std::lock_guard lock(mutex);
        qsizetype fit = 0;
        while (fit < more.size() && (!mayDrop || (lines.size() + fit < MaxLines && bytes < MaxBytes))) {
            bytes += costOf(more.at(fit));
            ++fit;
        }
        if (fit == more.size() && dropped > 0)
            dropsEnded = true;
        delivered += more.size();
        dropped += more.size() - fit;
        if (fit == more.size())
            lines.append(std::move(more));
        else
            lines.append(more.first(fit));
        notify = !notified;
        notified = true;
    }
    if (notify && wake)
        wake();
}

std::optional<qint64> LineInbox::noteWrite(const Clock &clock, const std::function<void()> &wake,
                                           qint64 readBefore, const std::function<bool()> &write)
{
    bool notify = false;
    qint64 at = 0;
    {
        // Timed before the write and noted before the lock is let go: the
        // meter's answer, read the moment the command is out, is stamped no
        // earlier and cannot be in the inbox ahead of it.
        const std::lock_guard lock(mutex);
        at = std::max(clock.monotonicMs(), readBefore + 1);
        if (!write())
            return std::nullopt;
        writes.append(at);
        notify = !notified;
        notified = true;
    }
    if (notify && wake)
        wake();
    return at;
}

bool LineInbox::isFull()
{
    const std::lock_guard lock(mutex);
    return full();
}

PortWorker::PortWorker(std::shared_ptr<LineInbox> inbox, std::function<void()> wake, Clock clock)
    : m_inbox(std::move(inbox)), m_wake(std::move(wake)), m_clock(std::move(clock)),
      m_serial(new QSerialPort(this)), m_socket(new QTcpSocket(this)),
      m_connector(new NetworkConnector(this)), m_agreement(new QTimer(this)), m_linesDue(new QTimer(this)),
      m_writeDeadline(new QTimer(this)), m_gatherer(FrameThrottle::IntervalMs, LineQuietGapMs)
{
    m_agreement->setSingleShot(true);
    m_agreement->setInterval(AgreementTimeoutMs);
    connect(m_agreement, &QTimer::timeout, this, &PortWorker::onAgreementTimeout);
    m_linesDue->setSingleShot(true);
    m_linesDue->setTimerType(Qt::PreciseTimer);
    m_writeDeadline->setSingleShot(true);
    m_writeDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_linesDue, &QTimer::timeout, this, &PortWorker::followLines);
    connect(m_writeDeadline, &QTimer::timeout, this, &PortWorker::onWriteDeadline);
    connect(m_serial, &QSerialPort::readyRead, this, &PortWorker::onReadyRead);
    connect(m_serial, &QSerialPort::bytesWritten, this, &PortWorker::onBytesWritten);
    connect(m_serial, &QSerialPort::errorOccurred, this, &PortWorker::onErrorOccurred);
    connect(m_socket, &QTcpSocket::readyRead, this, &PortWorker::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PortWorker::onBytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &PortWorker::onSocketError);
    connect(m_connector, &NetworkConnector::finished, this, &PortWorker::onConnected);
}

PortWorker::~PortWorker()
{
#ifdef Q_OS_LINUX
    m_reader.reset();
#endif
    if (m_serial->isOpen())
        m_serial->close();
    m_socket->abort();
}

bool PortWorker::isOpen() const
{
    return m_device && m_device->isOpen();
}

QString PortWorker::open(const LineSettings &config, int session)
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
#ifdef Q_OS_LINUX
    // Qt only writes; the line is read by a thread that does nothing else,
    // from a descriptor opened here, before Qt opens the device and sets the
    // exclusive mode. Opened later, it would need that mode lifted, and
    // anyone could open the line in that moment.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly;
    const QByteArray path = portDevicePath(config.port).toLocal8Bit();
    const int readFd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readFd < 0)
        return withErrorNumber(OpenFailed, errno == ENXIO ? ENODEV : errno);
#else
    const QIODevice::OpenMode mode = QIODevice::ReadWrite;
#endif
    if (!m_serial->open(mode)) {
        const int osError = openErrorNumber(config.port, m_serial->error());
        m_serial->clearError();
#ifdef Q_OS_LINUX
        ::close(readFd);
#endif
        return withErrorNumber(OpenFailed, osError);
    }
#ifdef Q_OS_LINUX
    // Qt sets the exclusive mode and does not say whether it took.
    int exclusive = 0;
    if (::ioctl(readFd, TIOCGEXCL, &exclusive) != 0 || !exclusive) {
        if (::ioctl(readFd, TIOCEXCL) != 0) {
            const int osError = errno;
            ::close(readFd);
            m_serial->close();
            return withErrorNumber(OpenFailed, osError);
        }
    }
#endif
    // The input queue is the port's read buffer, unbounded so a burst never
    // stalls the line.
    m_serial->setReadBufferSize(0);
    QString error = applyLine(config);
#ifdef Q_OS_LINUX
    if (error.isEmpty())
        error = startReader(readFd);
    else
        ::close(readFd);
#endif
    if (!error.isEmpty())
        m_serial->close();
    else
        m_device = m_serial;
    return error;
}

void PortWorker::openNetwork(const LineSettings &config, int session)
{
    close();
    m_session = session;
    m_linesRead = 0;
    m_config = config;
    m_connector->start(*networkPort(config.port), ConnectTimeoutMs);
}

QString PortWorker::startReader(int fd)
{
#ifdef Q_OS_LINUX
    // Qt enables the receiver only for a port it reads itself.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0 && !(tio.c_cflag & CREAD)) {
        tio.c_cflag |= CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    const int generation = ++m_readerGeneration;
    m_reader = std::make_unique<LineReader>(
        fd, FrameThrottle::IntervalMs, LineQuietGapMs, m_clock,
        [inbox = m_inbox, wake = m_wake](ReceivedLines &&lines) { inbox->deliver(std::move(lines), wake); },
        [this, generation] {
            handOver(&m_linesRead);
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    takeOver(&m_linesRead);
                    onReaderLost(generation);
                },
                Qt::QueuedConnection);
        },
        &m_linesRead);
    if (!m_reader->isRunning()) {
        m_reader.reset();
        return withErrorNumber(OpenFailed, EAGAIN);
    }
#else
    Q_UNUSED(fd);
#endif
    return QString();
}

void PortWorker::onReaderLost(int generation)
{
#ifdef Q_OS_LINUX
    if (generation != m_readerGeneration || !m_reader || m_lossPending)
        return;
    m_lossPending = true;
    handleLoss();
#else
    Q_UNUSED(generation);
#endif
}

void PortWorker::onConnected(const NetworkConnection &connection)
{
    const std::optional<NetworkPort> address = networkPort(m_config.port);
    if (connection.descriptor < 0) {
        QString text = withErrorNumber(OpenFailed, connection.error);
        if (!connection.detail.isEmpty())
            text += QLatin1Char('\n') + connection.detail;
        else if (connection.error != 0 && address && address->valid())
            text += QStringLiteral("\n%1: %2").arg(address->where(), systemErrorText(connection.error));
        handOver(this);
        emit opened(m_session, text);
        return;
    }
    if (!m_socket->setSocketDescriptor(connection.descriptor)) {
        ::close(connection.descriptor);
        handOver(this);
        emit opened(m_session, withErrorNumber(OpenFailed, EIO));
        return;
    }
    // Unread data stays in the system, where TCP holds the peer back.
    m_socket->setReadBufferSize(MaxUnsentBytes);
    m_device = m_socket;
    m_lossError = 0;
    m_lossDetail.clear();
    if (address->kind == NetworkPort::Kind::Rfc2217) {
        // Data waits until the far line has its settings, so nothing goes out
        // at a rate the device is not set to.
        m_telnet.emplace();
        m_holding = true;
        sendToDevice(m_telnet->start());
        m_agreement->start();
    }
    handOver(this);
    emit opened(m_session, QString());
}

void PortWorker::close()
{
    m_connector->abort();
    if (m_device) {
        // Everything the line holds is read and handed on; a partial line is
        // dropped with the line. Unsent output is dropped first: a line held
        // by flow control would otherwise keep the close waiting for it to drain.
#ifdef Q_OS_LINUX
        if (m_reader) {
            handOn(m_reader->stop());
            m_reader.reset();
        }
#endif
        if (m_device == m_socket)
            drainSocket();
        handOn(m_gatherer.takeAll());
        if (m_device == m_serial && m_serial->isOpen()) {
            m_serial->clear(QSerialPort::Output);
            m_serial->close();
        }
    }
    m_socket->abort();
    m_device = nullptr;
    m_telnet.reset();
    m_agreement->stop();
    m_held.clear();
    m_holding = false;
    m_gatherer = LineGatherer(FrameThrottle::IntervalMs, LineQuietGapMs);
    m_linesCounted = 0;
    m_linesDue->stop();
    dropWrites();
    m_queued = 0;
    m_lastSent = 0;
    m_timeoutReported = false;
    m_lossPending = false;
    m_writeFailedNow = false;
    m_heldByBatch = false;
}

QString PortWorker::apply(const LineSettings &config)
{
    if (!isOpen())
        return QString();
    if (m_device == m_serial)
        return applyLine(config);
    // A raw stream has no settings; over telnet they go to the far line.
    if (m_telnet) {
        m_config = config;
        if (!m_holding && m_telnet->comPortAgreed())
            sendComPortSettings();
    }
    return QString();
}

void PortWorker::sendComPortSettings()
{
    const LineSettings &c = m_config;
    const auto byte = [](int value) { return QByteArray(1, char(value)); };
    const quint32 rate = quint32(c.effectiveBaudRate());
    QByteArray rateBytes;
    for (const int shift : {24, 16, 8, 0})
        rateBytes.append(char(rate >> shift));
    // RFC 2217's numbers: data size 5..8; parity none, odd, even, mark, space
    // from 1; stop size 1, 2, 1.5; flow none, XON/XOFF, hardware from 1.
    const int dataSize = 5 + int(c.dataBits);
    const int parity = 1 + int(c.parity);
    const int stop = c.stopBits == TStopBits::sbTwoStopBits    ? 2
                     : c.stopBits == TStopBits::sbOne5StopBits ? 3
                                                               : 1;
    const QSerialPort::FlowControl flowControl = toQt(c.flowControl);
    const int flow = flowControl == QSerialPort::SoftwareControl   ? 2
                     : flowControl == QSerialPort::HardwareControl ? 3
                                                                   : 1;
    QByteArray out = TelnetCodec::command(TelnetCodec::SetBaudRate, rateBytes);
    out += TelnetCodec::command(TelnetCodec::SetDataSize, byte(dataSize));
    out += TelnetCodec::command(TelnetCodec::SetParity, byte(parity));
    out += TelnetCodec::command(TelnetCodec::SetStopSize, byte(stop));
    out += TelnetCodec::command(TelnetCodec::SetControl, byte(flow));
    // No answer is awaited: a server serving a pty never confirms the modem
    // lines, and one that confirms nothing still passes the data.
    if (const std::optional<bool> dtr = dtrOf(c.flowControl))
        out += TelnetCodec::command(TelnetCodec::SetControl, byte(*dtr ? 8 : 9));
    if (const std::optional<bool> rts = rtsOf(c.flowControl))
        out += TelnetCodec::command(TelnetCodec::SetControl, byte(*rts ? 11 : 12));
    sendToDevice(out);
}

void PortWorker::onAgreementTimeout()
{
    if (!m_holding)
        return;
    releaseHeldWrites();
    handOver(this);
    emit notice(m_session, QString::fromLatin1(SettingsNotApplied));
}

void PortWorker::releaseHeldWrites()
{
    m_holding = false;
    m_agreement->stop();
    for (const QByteArray &bytes : std::exchange(m_held, {}))
        write(bytes);
}

QString PortWorker::applyLine(const LineSettings &config)
{
    m_serial->clearError();
    const bool ok =
        m_serial->setBaudRate(config.effectiveBaudRate()) && m_serial->setDataBits(toQt(config.dataBits)) &&
        m_serial->setParity(toQt(config.parity)) && m_serial->setStopBits(toQt(config.stopBits)) &&
        m_serial->setFlowControl(toQt(config.flowControl));
    if (!ok) {
        const int osError = errorNumber(m_serial->error());
        m_serial->clearError();
        return withErrorNumber(SetCommStateFailed, osError);
    }
    // A pseudo-terminal has no modem lines and refuses these requests; the
    // line works without them, so a refusal is no failure.
    if (const std::optional<bool> dtr = dtrOf(config.flowControl))
        m_serial->setDataTerminalReady(*dtr);
    if (const std::optional<bool> rts = rtsOf(config.flowControl))
        m_serial->setRequestToSend(*rts);
    m_serial->clearError();
    return QString();
}

void PortWorker::onReadyRead()
{
    // Every byte is read and joined into lines as it comes; only the hand-over
    // to the window waits for its frame.
    if (!m_device || !m_device->isOpen() || readingHeldBack())
        return;
    takeBytes(m_device->readAll());
    followLines();
}

bool PortWorker::readingHeldBack()
{
    if (m_device != m_socket)
        return false;
    if (m_socket->bytesToWrite() > MaxUnsentBytes)
        return true;
    // Lines made wait for their frame; a fast peer could make any number.
    if (m_gatherer.waiting() >= LineInbox::MaxLines) {
        m_heldByBatch = true;
        return true;
    }
    if (!m_inbox->isFull())
        return false;
    // Told again once the window has taken lines.
    const std::lock_guard lock(m_inbox->mutex);
    m_inbox->starved = true;
    return m_inbox->full();
}

void PortWorker::resumeReading()
{
    // What Qt holds is taken; Qt then reads the system's buffer again itself.
    if (m_device == m_socket && m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void PortWorker::takeBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QByteArray data = bytes;
    if (m_telnet) {
        data = m_telnet->decode(data);
        sendToDevice(m_telnet->takeReplies());
        if (m_telnet->broken() && !m_lossPending) {
            m_lossError = EPROTO;
            m_lossDetail = QStringLiteral("%1: %2").arg(networkPort(m_config.port)->where(),
                                                        QString::fromLatin1(BrokenTelnet));
            m_lossPending = true;
            QMetaObject::invokeMethod(this, &PortWorker::handleLoss, Qt::QueuedConnection);
        }
        if (m_holding && m_telnet->comPortAgreed()) {
            sendComPortSettings();
            releaseHeldWrites();
        } else if (m_holding && m_telnet->comPortRefused()) {
            onAgreementTimeout();
        }
    }
    m_gatherer.feed(data, m_clock.monotonicMs(), m_clock.wallMs());
}

void PortWorker::drainSocket()
{
    if (m_device != m_socket || !m_socket->isOpen())
        return;
    takeBytes(m_socket->readAll());
#ifdef Q_OS_UNIX
    // What has arrived by the close, and no more: a peer that never stops
    // sending would otherwise keep the close, and whoever waits on it, busy
    // for ever.
    const int fd = int(m_socket->socketDescriptor());
    int arrived = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &arrived) != 0)
        arrived = 0;
    qint64 left = arrived;
    char buffer[16384];
    while (left > 0 && !readingHeldBack()) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(left, qint64(sizeof buffer))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        left -= n;
        takeBytes(QByteArray(buffer, qsizetype(n)));
        followLines();
    }
#endif
    followLines();
}

void PortWorker::followLines()
{
    const qint64 now = m_clock.monotonicMs();
    ReceivedLines due = m_gatherer.advance(now, [this] { return unreadBytes(); });
    m_linesRead += m_gatherer.linesMade() - m_linesCounted;
    m_linesCounted = m_gatherer.linesMade();
    handOn(std::move(due));
    if (m_heldByBatch && m_gatherer.waiting() < LineInbox::MaxLines) {
        m_heldByBatch = false;
        QMetaObject::invokeMethod(this, &PortWorker::resumeReading, Qt::QueuedConnection);
    }
    const qint64 next = m_gatherer.nextDeadline();
    if (next < 0)
        m_linesDue->stop();
    else
        m_linesDue->start(int(std::clamp<qint64>(next - now, 0, INT_MAX)));
}

void PortWorker::handOn(ReceivedLines &&lines)
{
    // The worker reads no more while the inbox is full, so what it read
    // before it knew is kept.
    if (!lines.isEmpty())
        m_inbox->deliver(std::move(lines), m_wake, false);
}

void PortWorker::write(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !isOpen())
        return;
    if (m_holding) {
        m_held.append(bytes);
        return;
    }
    const QByteArray wire = m_telnet ? TelnetCodec::escape(bytes) : bytes;
    // Lines that came before the command are stamped before it, though the
    // reader waits out its batch.
    qint64 readBefore = -1;
#ifdef Q_OS_LINUX
    if (m_device == m_serial && m_reader)
        readBefore = m_reader->readNow();
#endif
    // On the line now, not at Qt's next turn of the event loop: the command's
    // time is when it went. What the driver does not take at once, Qt
    // writes when the line has room.
    int writeError = 0;
    bool qtRefused = false;
    const std::optional<qint64> written = m_inbox->noteWrite(m_clock, m_wake, readBefore, [&] {
        qsizetype direct = 0;
#ifdef Q_OS_UNIX
        if (m_device == m_serial && m_serial->bytesToWrite() == 0) {
            ssize_t n = -1;
            do {
                n = ::write(int(m_serial->handle()), wire.constData(), size_t(wire.size()));
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                writeError = errno;
                return false;
            }
            direct = std::max<qsizetype>(n, 0);
        }
#endif
        m_serial->clearError();
        const QByteArray rest = direct == 0 ? wire : wire.mid(direct);
        if (!rest.isEmpty() && m_device->write(rest) != rest.size()) {
            qtRefused = true;
            return false;
        }
        return true;
    });
    if (writeError != 0) {
        m_writeFailedNow = true;
        m_serial->clear(QSerialPort::Output);
        dropWrites();
        handOver(this);
        emit writeFailed(m_session, withErrorNumber(WriteFailed, writeError));
        return;
    }
    if (qtRefused) {
        m_writeFailedNow = true;
        // A failure Qt reported has been handled through its signal already.
        if (m_device == m_serial && m_serial->error() == QSerialPort::NoError)
            onErrorOccurred(QSerialPort::WriteError);
        return;
    }
    if (m_device == m_socket)
        m_socket->flush();
    const qint64 now = *written;
    m_queued += wire.size();
    m_writes.push_back({m_queued, now + 100 * bytes.size() + 1000});
    checkWrites();
}

void PortWorker::sendToDevice(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !isOpen())
        return;
    const qint64 taken = m_device->write(bytes);
    if (taken > 0)
        m_queued += taken;
}

qint64 PortWorker::unsent() const
{
    if (!isOpen())
        return 0;
    qint64 held = m_device->bytesToWrite();
#ifdef Q_OS_LINUX
    const int fd = m_device == m_serial ? int(m_serial->handle()) : int(m_socket->socketDescriptor());
    // A socket's TIOCOUTQ also counts what went out and waits for the peer's
    // acknowledgement: a slow or lost network is no write that failed.
    const unsigned long request = m_device == m_serial ? TIOCOUTQ : SIOCOUTQNSD;
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, request, &queued) == 0 && queued > 0)
        held += queued;
#endif
    return std::min(held, m_queued);
}

qint64 PortWorker::unreadBytes() const
{
    if (!isOpen())
        return 0;
    qint64 waiting = m_device->bytesAvailable();
#ifdef Q_OS_UNIX
    const int fd = m_device == m_serial ? int(m_serial->handle()) : int(m_socket->socketDescriptor());
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
        waiting += queued;
#endif
    return waiting;
}

void PortWorker::onBytesWritten()
{
    checkWrites();
    // A peer held back by our own output is read again once it drains.
    if (m_device == m_socket && m_socket->bytesToWrite() <= MaxUnsentBytes &&
        (m_socket->bytesAvailable() > 0 || unreadBytes() > 0))
        onReadyRead();
}

void PortWorker::checkWrites()
{
    const qint64 sent = m_queued - unsent();
    if (sent > m_lastSent) {
        m_lastSent = sent;
        m_timeoutReported = false;
    }
    while (!m_writes.empty() && m_writes.front().end <= sent)
        m_writes.pop_front();
    m_pendingWrite = m_writes.empty() ? 0 : m_writes.back().end - sent;
    if (m_writes.empty()) {
        m_writeDeadline->stop();
        return;
    }
    qint64 first = m_writes.front().deadline;
    for (const PendingWrite &w : m_writes)
        first = std::min(first, w.deadline);
    m_writeDeadline->start(int(std::clamp<qint64>(first - m_clock.monotonicMs(), 0, INT_MAX)));
}

void PortWorker::onWriteDeadline()
{
    checkWrites();
    if (m_writes.empty())
        return;
    const qint64 now = m_clock.monotonicMs();
    if (std::none_of(m_writes.begin(), m_writes.end(),
                     [now](const PendingWrite &w) { return w.deadline <= now; }))
        return;
    // Out of time: the rest is dropped, as the write's time-out would. A line
    // held up for good reports this once, not at every command queued behind.
    if (m_device == m_serial)
        m_serial->clear(QSerialPort::Output);
    dropWrites();
    m_lastSent = m_queued - unsent();
    if (m_timeoutReported)
        return;
    m_timeoutReported = true;
    handOver(this);
    emit writeFailed(m_session, withErrorNumber(WriteFailed, ETIMEDOUT));
}

void PortWorker::dropWrites()
{
    m_writes.clear();
    m_pendingWrite = 0;
    m_writeDeadline->stop();
}

void PortWorker::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (!m_serial->isOpen())
        return;
    if (error == QSerialPort::WriteError) {
        m_writeFailedNow = true;
        m_serial->clearError();
        m_serial->clear(QSerialPort::Output);
        dropWrites();
        handOver(this);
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

void PortWorker::onSocketError()
{
    if (m_device != m_socket || m_lossPending)
        return;
    // A peer that closes or resets is a device that went away; one that
    // stopped answering ran out of time.
    const QAbstractSocket::SocketError error = m_socket->error();
    m_lossError = error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::NetworkError
                      ? ETIMEDOUT
                      : EIO;
    if (const std::optional<NetworkPort> address = networkPort(m_config.port))
        m_lossDetail = QStringLiteral("%1: %2").arg(address->where(), m_socket->errorString());
    m_lossPending = true;
    QMetaObject::invokeMethod(this, &PortWorker::handleLoss, Qt::QueuedConnection);
}

void PortWorker::handleLoss()
{
    // A socket closed by its peer is no longer open, but still ours to close.
    if (!m_lossPending || !m_device)
        return;
    // A line that goes is a lost device, whatever waited to be written: a
    // queue the system has not emptied says nothing of why it went. Only a
    // write the line refused is the write's failure.
    const char *what = m_writeFailedNow ? WriteFailed : ReadFailed;
    const int session = m_session;
    const int osError = m_device == m_socket ? m_lossError : EIO;
    QString message = withErrorNumber(what, osError);
    if (m_device == m_socket && !m_lossDetail.isEmpty())
        message += QLatin1Char('\n') + m_lossDetail;
    // What the peer sent before it went is still a reading; close reads it.
    close();
    handOver(this);
    emit lost(session, message);
}
