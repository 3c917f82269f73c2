#include "link/comport.h"

#include "common/apperror.h"
#include "link/inifile.h"
#include "link/networkport.h"
#include "link/portworker.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <climits>

namespace
{

const QString Section = QStringLiteral("ComPort");

const char *const StoreFailed = "Failed to store settings";
const char *const LoadFailed = "Failed to load settings";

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
    : QObject(parent), m_thread(new QThread(this)), m_portInfo(std::make_shared<SystemPortInfo>()),
      m_inbox(std::make_shared<LineInbox>()), m_port(DefaultPort())
{
    m_thread->setObjectName(QStringLiteral("SerialLine"));
    m_worker = new PortWorker(
        m_inbox, [this] { QMetaObject::invokeMethod(this, &TComPort::deliver, Qt::QueuedConnection); });
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &PortWorker::lost, this, &TComPort::onLost);
    connect(m_worker, &PortWorker::writeFailed, this, &TComPort::onWriteFailed);
    connect(m_worker, &PortWorker::notice, this, [this](int session, const QString &message) {
        if (session == m_session && Connected())
            emit status(message);
    });
    m_thread->start();
}

TComPort::~TComPort()
{
    // The owner is being torn down: release the device without running its
    // handlers, and let the worker go with its thread.
    disconnect(m_worker, nullptr, this, nullptr);
    QMetaObject::invokeMethod(m_worker, &PortWorker::close, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QString TComPort::DefaultPort()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyUSB0");
#endif
}

int TComPort::effectiveBaudRate() const
{
    if (m_baudRate == TBaudRate::brCustom)
        return m_customBaudRate;
    return LinkTexts::standardRate(m_baudRate);
}

LineConfig TComPort::lineConfig() const
{
    LineConfig config;
    config.port = m_port;
    config.baudRate = effectiveBaudRate();
    config.dataBits = toQt(m_dataBits);
    config.parity = toQt(m_parity);
    config.stopBits = toQt(m_stopBits);
    config.flowControl = toQt(m_flowControl);
    if (m_flowControl.ControlDTR != TDTRFlowControl::dtrHandshake)
        config.dtr = m_flowControl.ControlDTR == TDTRFlowControl::dtrEnable;
    else
        config.dtr.reset();
    if (m_flowControl.ControlRTS == TRTSFlowControl::rtsDisable ||
        m_flowControl.ControlRTS == TRTSFlowControl::rtsEnable)
        config.rts = m_flowControl.ControlRTS == TRTSFlowControl::rtsEnable;
    else
        config.rts.reset();
    return config;
}

void TComPort::setPortInfo(std::shared_ptr<const PortInfoSource> source)
{
    m_portInfo = std::move(source);
}

void TComPort::checkSameDevice()
{
    if (!m_expected || m_portInfo->identity(m_port) == *m_expected)
        return;
    // Another adapter under the lost one's name could be another instrument:
    // it gets no DTR and no frequency command unless the user picks it.
    emit status(QStringLiteral("%1 - waiting for the same adapter").arg(m_port));
    throw EComPort(QStringLiteral("Unable to open com port (Error: %1)\n"
                                  "Another adapter is at %2 now; choose the port under COM to use it.")
                       .arg(ENODEV)
                       .arg(m_port));
}

void TComPort::Open()
{
    if (Connected())
        return;
    checkSameDevice();
    const LineConfig config = lineConfig();
    const int session = ++m_session;
    QString error;
    QMetaObject::invokeMethod(
        m_worker, [&] { error = m_worker->open(config, session); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty())
        throw EComPort(error);
    // Who the device is, so a lost line comes back only as the same device.
    // A network address, or a name that says who it is, needs nothing more.
    m_expected.reset();
    if (!networkPort(m_port) && !nameIsIdentity(m_port))
        m_expected = m_portInfo->identity(m_port);
    m_updatePending = false;
    m_connected = true;
    emit AfterOpen();
}

void TComPort::Close()
{
    if (!Connected())
        return;
    QMetaObject::invokeMethod(m_worker, &PortWorker::close, Qt::BlockingQueuedConnection);
    m_connected = false;
    m_updatePending = false;
    m_expected.reset();
    // Lines read before the close are still readings.
    deliver();
    m_received.clear();
    emit AfterClose();
}

void TComPort::applyLineSettings()
{
    const LineConfig config = lineConfig();
    QString error;
    QMetaObject::invokeMethod(
        m_worker, [&] { error = m_worker->apply(config); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty())
        throw EComPort(error);
}

void TComPort::WriteStr(const QByteArray &text)
{
    if (text.isEmpty() || !Connected())
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, text] { worker->write(text); }, Qt::QueuedConnection);
}

qint64 TComPort::pendingWriteBytes() const
{
    return m_worker->pendingWriteBytes();
}

qint64 TComPort::linesRead() const
{
    return m_worker->linesRead();
}

ReceivedLines TComPort::ReadLines(int count)
{
    if (count <= 0)
        return {};
    if (count >= m_received.size())
        return std::exchange(m_received, {});
    ReceivedLines taken = m_received.first(count);
    m_received.remove(0, count);
    return taken;
}

void TComPort::deliver()
{
    {
        QMutexLocker lock(&m_inbox->mutex);
        m_inbox->notified = false;
        if (m_inbox->lines.isEmpty())
            return;
        if (m_received.isEmpty())
            m_received.swap(m_inbox->lines);
        else
            m_received.append(std::exchange(m_inbox->lines, {}));
    }
    emit RxChar(int(qMin<qsizetype>(m_received.size(), INT_MAX)));
}

void TComPort::onLost(int session, const QString &message)
{
    if (session != m_session || !Connected())
        return;
    m_connected = false;
    m_updatePending = false;
    deliver();
    m_received.clear();
    emit AfterClose();
    emit failed(message);
}

void TComPort::onWriteFailed(int session, const QString &message)
{
    if (session != m_session || !Connected())
        return;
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
    // A port chosen again is the user's pick, whichever device is there.
    m_expected.reset();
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
