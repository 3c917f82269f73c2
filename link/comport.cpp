#include "link/comport.h"

#include "common/apperror.h"
#include "link/inifile.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <climits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

const QString Section = QStringLiteral("ComPort");

const char *const OpenFailed = "Unable to open com port";
const char *const SetCommStateFailed = "SetCommState function failed";
const char *const WriteFailed = "WriteFile function failed";
const char *const ReadFailed = "ReadFile function failed";
const char *const StoreFailed = "Failed to store settings";
const char *const LoadFailed = "Failed to load settings";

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

#ifdef Q_OS_UNIX
/// The device path QSerialPort opens for a port name.
QByteArray devicePath(const QString &port)
{
    if (port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./")) ||
        port.startsWith(QLatin1String("../")))
        return port.toLocal8Bit();
    return QStringLiteral("/dev/%1").arg(port).toLocal8Bit();
}
#endif

/// Qt reports a missing device, a device we may not open and a device locked
/// by another program with only two kinds; the path itself tells them apart.
int openErrorNumber(const QString &port, QSerialPort::SerialPortError error)
{
#ifdef Q_OS_UNIX
    const QByteArray path = devicePath(port);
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

} // namespace

TComPort::TComPort(QObject *parent)
    : QObject(parent), m_serial(new QSerialPort(this)), m_rxBatch(new QTimer(this)), m_port(DefaultPort())
{
    m_rxBatch->setSingleShot(true);
    connect(m_rxBatch, &QTimer::timeout, this, &TComPort::announceReceived);
    connect(m_serial, &QSerialPort::readyRead, this, &TComPort::onReadyRead);
    connect(m_serial, &QSerialPort::errorOccurred, this, &TComPort::onErrorOccurred);
}

TComPort::~TComPort()
{
    // The owner is being torn down: release the device without running its
    // handlers.
    if (m_serial->isOpen())
        m_serial->close();
}

QString TComPort::DefaultPort()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyUSB0");
#endif
}

bool TComPort::Connected() const
{
    return m_serial->isOpen();
}

int TComPort::effectiveBaudRate() const
{
    if (m_baudRate == TBaudRate::brCustom)
        return m_customBaudRate;
    return LinkTexts::standardRate(m_baudRate);
}

void TComPort::Open()
{
    if (Connected())
        return;

    // QSerialPort applies its own settings while opening; plain ones keep a
    // refused setting of ours from passing for a device that cannot be opened.
    m_serial->setPortName(m_port);
    m_serial->setBaudRate(QSerialPort::Baud9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_received.clear();
    m_lossPending = false;
    m_updatePending = false;

    if (!m_serial->open(QIODevice::ReadWrite))
        throwOpenError();
    m_readNotifier = nullptr;
    for (QSocketNotifier *notifier : m_serial->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read)
            m_readNotifier = notifier;
    }

    // Queue sizes: the input queue is the port's read buffer, unbounded so a
    // burst never stalls the line. Time-outs: reads never block and each
    // write keeps its own deadline, so neither needs configuring.
    m_serial->setReadBufferSize(0);
    try {
        applyLineSettings();
    } catch (const AppError &) {
        m_serial->close();
        throw;
    }
    emit AfterOpen();
}

void TComPort::throwOpenError()
{
    const int osError = openErrorNumber(m_port, m_serial->error());
    m_serial->clearError();
    throw EComPort(withErrorNumber(OpenFailed, osError));
}

void TComPort::Close()
{
    if (!Connected())
        return;
    m_serial->close();
    m_received.clear();
    m_rxBatch->stop();
    m_lossPending = false;
    m_updatePending = false;
    emit AfterClose();
}

void TComPort::applyLineSettings()
{
    m_serial->clearError();
    const bool ok = m_serial->setBaudRate(effectiveBaudRate()) && m_serial->setDataBits(toQt(m_dataBits)) &&
                    m_serial->setParity(toQt(m_parity)) && m_serial->setStopBits(toQt(m_stopBits)) &&
                    m_serial->setFlowControl(toQt(m_flowControl));
    if (!ok) {
        const int osError = errorNumber(m_serial->error());
        m_serial->clearError();
        throw EComPort(withErrorNumber(SetCommStateFailed, osError));
    }
    applyModemLines();
}

void TComPort::applyModemLines()
{
    // A pseudo-terminal has no modem lines and refuses these requests; the
    // line works without them, so a refusal is no failure.
    if (m_flowControl.ControlDTR != TDTRFlowControl::dtrHandshake)
        m_serial->setDataTerminalReady(m_flowControl.ControlDTR == TDTRFlowControl::dtrEnable);
    if (m_flowControl.ControlRTS == TRTSFlowControl::rtsDisable ||
        m_flowControl.ControlRTS == TRTSFlowControl::rtsEnable)
        m_serial->setRequestToSend(m_flowControl.ControlRTS == TRTSFlowControl::rtsEnable);
    m_serial->clearError();
}

void TComPort::WriteStr(const QByteArray &text)
{
    if (text.isEmpty() || !Connected())
        return;

    m_serial->clearError();
    m_writing = true;
    const qint64 size = text.size();
    QDeadlineTimer deadline(100 * size + 1000);
    bool ok = m_serial->write(text) == size;
    while (ok && m_serial->bytesToWrite() > 0) {
        if (m_serial->waitForBytesWritten(int(deadline.remainingTime())))
            continue;
        const QSerialPort::SerialPortError error = m_serial->error();
        if (error == QSerialPort::TimeoutError || deadline.hasExpired()) {
            // Out of time: the rest is dropped, as the write's time-out would.
            m_serial->clear(QSerialPort::Output);
            break;
        }
        ok = false;
    }
    m_writing = false;

    if (!m_received.isEmpty())
        QMetaObject::invokeMethod(this, &TComPort::announceReceived, Qt::QueuedConnection);
    if (ok) {
        m_serial->clearError();
        return;
    }

    const QSerialPort::SerialPortError error = m_serial->error();
    const QString message = withErrorNumber(WriteFailed, errorNumber(error));
    m_serial->clearError();
    m_serial->clear(QSerialPort::Output);
    if (error == QSerialPort::ResourceError)
        Close(); // the device is gone; the error thrown below reports it
    throw EComPort(message);
}

QByteArray TComPort::ReadStr(int count)
{
    if (count <= 0)
        return QByteArray();
    const QByteArray chunk = m_received.left(count);
    m_received.remove(0, chunk.size());
    return chunk;
}

void TComPort::onReadyRead()
{
    QByteArray data = m_serial->readAll();
    data.removeIf([](char c) { return c == '\0'; });
    m_received += data;
    // A write waits for the line and may take in bytes meanwhile; their event
    // follows once the write has returned, never inside it.
    if (m_writing || m_rxBatch->isActive())
        return;
    // Bytes after a quiet spell are announced at once; bytes close behind
    // them wait a moment and go out together, so a meter at full rate costs
    // the window one event per batch of lines, not one per line.
    if (!m_sinceAnnounce.isValid() || m_sinceAnnounce.elapsed() >= RxBatchMs) {
        announceReceived();
        return;
    }
    m_rxBatch->start(int(RxBatchMs - m_sinceAnnounce.elapsed()));
    // Meanwhile the bytes wait in the line's own buffer: woken for every
    // line, the window spent more on waking than on the lines. Qt's port
    // gives no call for this, so its read notifier is paused where found.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
}

void TComPort::announceReceived()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    m_sinceAnnounce.start();
    if (Connected() && !m_received.isEmpty())
        emit RxChar(int(qMin<qsizetype>(m_received.size(), INT_MAX)));
}

void TComPort::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!Connected() || m_writing || m_lossPending)
        return;
    // Qt keeps reporting a vanished device for as long as the port is open;
    // the first report closes it, outside Qt's own notification code.
    m_lossPending = true;
    QMetaObject::invokeMethod(this, &TComPort::handleLostDevice, Qt::QueuedConnection);
}

void TComPort::handleLostDevice()
{
    if (!m_lossPending || !Connected())
        return;
    const QString message = withErrorNumber(ReadFailed, EIO);
    Close();
    emit failed(message);
}

void TComPort::BeginUpdate()
{
    ++m_updateDepth;
}

void TComPort::EndUpdate()
{
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    if (m_updatePending) {
        m_updatePending = false;
        if (Connected())
            applyLineSettings();
    }
}

void TComPort::lineSettingsChanged()
{
    if (!Connected())
        return;
    if (m_updateDepth > 0)
        m_updatePending = true;
    else
        applyLineSettings();
}

void TComPort::setPort(const QString &port)
{
    if (port == m_port)
        return;
    if (Connected()) {
        Close();
        m_port = port;
        Open();
    } else {
        m_port = port;
    }
}

void TComPort::setBaudRate(TBaudRate rate)
{
    if (rate == m_baudRate)
        return;
    m_baudRate = rate;
    lineSettingsChanged();
}

void TComPort::setCustomBaudRate(int rate)
{
    if (rate == m_customBaudRate)
        return;
    m_customBaudRate = rate;
    if (m_baudRate == TBaudRate::brCustom)
        lineSettingsChanged();
}

void TComPort::setDataBits(TDataBits bits)
{
    if (bits == m_dataBits)
        return;
    m_dataBits = bits;
    lineSettingsChanged();
}

void TComPort::setStopBits(TStopBits bits)
{
    if (bits == m_stopBits)
        return;
    m_stopBits = bits;
    lineSettingsChanged();
}

void TComPort::setParity(TParityBits parity)
{
    if (parity == m_parity)
        return;
    m_parity = parity;
    lineSettingsChanged();
}

void TComPort::setFlowControl(const TComFlowControl &flow)
{
    if (flow == m_flowControl)
        return;
    m_flowControl = flow;
    lineSettingsChanged();
}

void TComPort::StoreSettings(const QString &iniPath)
{
    IniFile ini(iniPath);
    if (!ini.read())
        throw EComPort(QString::fromLatin1(StoreFailed));
    ini.setValue(Section, QStringLiteral("Port"), m_port);
    ini.setValue(Section, QStringLiteral("BaudRate"), LinkTexts::toText(m_baudRate));
    if (m_baudRate == TBaudRate::brCustom)
        ini.setValue(Section, QStringLiteral("CustomBaudRate"), QString::number(m_customBaudRate));
    ini.setValue(Section, QStringLiteral("StopBits"), LinkTexts::toText(m_stopBits));
    ini.setValue(Section, QStringLiteral("DataBits"), LinkTexts::toText(m_dataBits));
    ini.setValue(Section, QStringLiteral("Parity"), LinkTexts::toText(m_parity));
    ini.setValue(Section, QStringLiteral("FlowControl"), LinkTexts::toText(m_flowControl.FlowControl()));
    if (!ini.write())
        throw EComPort(QString::fromLatin1(StoreFailed));
}

void TComPort::LoadSettings(const QString &iniPath)
{
    if (!QFileInfo::exists(iniPath))
        return; // no file: every setting keeps its value
    IniFile ini(iniPath);
    if (!ini.read())
        throw EComPort(QString::fromLatin1(LoadFailed));

    bool ok = true;
    BeginUpdate();
    try {
        if (const auto port = ini.value(Section, QStringLiteral("Port")))
            setPort(*port);
        if (const auto rate = ini.value(Section, QStringLiteral("BaudRate")))
            setBaudRate(LinkTexts::baudRateFromText(*rate));
        if (m_baudRate == TBaudRate::brCustom) {
            int custom = 9600;
            if (const auto text = ini.value(Section, QStringLiteral("CustomBaudRate"))) {
                bool isNumber = false;
                const int value = text->toInt(&isNumber);
                if (isNumber)
                    custom = value;
            }
            setCustomBaudRate(custom);
        }
        if (const auto bits = ini.value(Section, QStringLiteral("StopBits")))
            setStopBits(LinkTexts::stopBitsFromText(*bits));
        if (const auto bits = ini.value(Section, QStringLiteral("DataBits")))
            setDataBits(LinkTexts::dataBitsFromText(*bits));
        if (const auto parity = ini.value(Section, QStringLiteral("Parity")))
            setParity(LinkTexts::parityFromText(*parity));
        if (const auto flow = ini.value(Section, QStringLiteral("FlowControl"))) {
            TComFlowControl settings = m_flowControl;
            settings.SetFlowControl(LinkTexts::flowControlFromText(*flow));
            setFlowControl(settings);
        }
    } catch (const AppError &) {
        ok = false;
    }
    try {
        EndUpdate();
    } catch (const AppError &) {
        ok = false;
    }
    if (!ok)
        throw EComPort(QString::fromLatin1(LoadFailed));
}
