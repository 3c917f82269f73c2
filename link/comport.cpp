/*
 * Controls the port from the owner's thread while a PortWorker on m_thread does the device work.
 * Opening a serial port, closing and applying settings block until the worker has finished; writes
 * and network opens are only queued. Lines come back through the shared LineInbox: deliver moves
 * them to m_received and emits RxChar, and ReadLines takes them from there. Each Open gets a new
 * session number, and worker signals that carry another number are ignored. Around a queued call,
 * handOver comes before posting and takeOver comes first on the receiving side, both naming the
 * same object.
 */
#include "link/comport.h"

#include "common/apperror.h"
#include "common/handover.h"
#include "common/ioerror.h"
#include "link/inifile.h"
#include "link/networkport.h"
#include "link/portworker.h"

#include <QDir>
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

/// A settings file that is a link names the file it leads to and why that
/// could not be written; the user made the link and cannot see it fail.
QString storeFailed(const QString &iniPath, int osError)
{
    const QFileInfo info(iniPath);
    if (!info.isSymLink())
        return QString::fromLatin1(StoreFailed);
    return QStringLiteral("%1 (%2: %3)")
        .arg(QString::fromLatin1(StoreFailed), QDir::toNativeSeparators(info.symLinkTarget()),
             ioErrorText(osError));
}

} // namespace

TComPort::TComPort(QObject *parent, Clock clock)
    : QObject(parent), m_thread(new QThread(this)), m_portInfo(std::make_shared<SystemPortInfo>()),
      m_inbox(std::make_shared<LineInbox>())
{
    m_settings.port = DefaultPort();
    m_thread->setObjectName(QStringLiteral("SerialLine"));
    // Created without a parent, because QObject::moveToThread refuses an object that has one.
    m_worker = new PortWorker(
        m_inbox,
        [this] {
            handOver(m_inbox.get());
            QMetaObject::invokeMethod(this, &TComPort::deliver, Qt::QueuedConnection);
        },
        std::move(clock));
    m_worker->moveToThread(m_thread);
    // The worker must be destroyed on the thread it lives in; Qt still carries out deferred
    // deletions when a thread finishes.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &PortWorker::opened, this, &TComPort::onOpened);
    connect(m_worker, &PortWorker::lost, this, &TComPort::onLost);
    connect(m_worker, &PortWorker::writeFailed, this, &TComPort::onWriteFailed);
    connect(m_worker, &PortWorker::notice, this, [this](int session, const QString &message) {
        takeOver(m_worker);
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
    // This blocks on the worker's event loop, so it must come before quit(); afterwards nothing
    // would serve the call and the wait would never end.
    closeWorker();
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

void TComPort::setPortInfo(std::shared_ptr<const PortInfoSource> source)
{
    m_portInfo = std::move(source);
}

// m_expected is set by a successful serial open and survives onLost, but Close and setPort clear
// it. The check therefore matters only for a reopen after a loss.
void TComPort::checkSameDevice()
{
    if (!m_expected || m_portInfo->identity(m_settings.port) == *m_expected)
        return;
    // Another adapter under the lost one's name could be another instrument:
    // it gets no DTR and no frequency command unless the user picks it.
    emit status(QStringLiteral("%1 - waiting for the same adapter").arg(m_settings.port));
    throw EComPort(QStringLiteral("Unable to open com port (Error: %1)\n"
                                  "Another adapter is at %2 now; choose the port under COM to use it.")
                       .arg(ENODEV)
                       .arg(m_settings.port));
}

void TComPort::Open()
{
    if (Connected() || Opening())
        return;
    checkSameDevice();
    const LineSettings config = m_settings;
    // Raised before the worker is called, so signals still queued from an earlier line no longer
    // match. A failed attempt uses up its number too.
    const int session = ++m_session;
    if (networkPort(config.port)) {
        m_opening = true;
        // The settings may change while the worker connects; onOpened compares them with this copy
        // to see whether the line needs an update.
        m_openingWith = config;
        handOver(this);
        QMetaObject::invokeMethod(
            m_worker,
            [this, worker = m_worker, config, session] {
                takeOver(this);
                worker->openNetwork(config, session);
            },
            Qt::QueuedConnection);
        emit status(QStringLiteral("%1 - connecting").arg(config.port));
        return;
    }
    QString error;
    handOver(this);
    // Capturing by reference works here because the caller waits until the lambda has run. The
    // queued network call above outlives this function and so copies its values.
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            takeOver(this);
            error = m_worker->open(config, session);
            handOver(m_worker);
        },
        Qt::BlockingQueuedConnection);
    takeOver(m_worker);
    // Thrown before m_expected is touched, so a failed retry after a loss still waits for the same
    // adapter.
    if (!error.isEmpty())
        throw EComPort(error);
    // Who the device is, so a lost line comes back only as the same device.
    // A name that says who it is needs nothing more.
    m_expected.reset();
    if (!nameIsIdentity(m_settings.port))
        m_expected = m_portInfo->identity(m_settings.port);
    setConnected();
}

// A change recorded during an update is dropped here, since the line was just opened with, or has
// been sent, the current m_settings. The flag is set before the signal so that AfterOpen handlers
// can already write.
void TComPort::setConnected()
{
    m_updatePending = false;
    m_connected = true;
    emit AfterOpen();
}

// Must not run on the worker's own thread, where a blocking queued call would deadlock. Signals
// the worker queued earlier still arrive after this returns, hence the session checks in the
// handlers.
void TComPort::closeWorker()
{
    handOver(this);
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            takeOver(this);
            m_worker->close();
            handOver(m_worker);
        },
        Qt::BlockingQueuedConnection);
    takeOver(m_worker);
}

void TComPort::onOpened(int session, const QString &error)
{
    takeOver(m_worker);
    if (session != m_session || !Opening())
        return;
    m_opening = false;
    emit status(QString());
    if (!error.isEmpty()) {
        emit openFinished(error);
        return;
    }
    // Settings changed while connecting go to the line now; over the network
    // they cannot be refused, only left unconfirmed.
    if (!m_settings.sameLine(m_openingWith)) {
        const LineSettings config = m_settings;
        handOver(this);
        QMetaObject::invokeMethod(
            m_worker,
            [this, worker = m_worker, config] {
                takeOver(this);
                worker->apply(config);
            },
            Qt::QueuedConnection);
    }
    setConnected();
    // An AfterOpen handler may have closed the port again; success is then not announced.
    if (Connected())
        emit openFinished(QString());
}

void TComPort::Close()
{
    if (!Connected() && !Opening())
        return;
    // The worker stops first, so the deliver calls below see the last lines it read.
    closeWorker();
    if (Opening()) {
        // What the worker may have reported meanwhile is for a session given up.
        m_opening = false;
        // A result already queued by the worker now carries an old number, and onOpened drops it.
        ++m_session;
        emit status(QString());
        return;
    }
    // Lines read before the close are still readings, and lines lost are
    // told while the port is still the user's open one.
    m_closing = true;
    deliver();
    m_closing = false;
    m_connected = false;
    m_updatePending = false;
    m_expected.reset();
    // Lines that found no room in the first pass get a second chance, as RxChar handlers may have
    // read some meanwhile. Whatever is still unread in m_received is then discarded.
    deliver();
    m_received.clear();
    m_receivedBytes = 0;
    emit AfterClose();
}

// Waits for the worker so that a refusal can be thrown to the caller. m_settings already holds the
// new values and keeps them then.
void TComPort::applyLineSettings()
{
    const LineSettings config = m_settings;
    QString error;
    handOver(this);
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            takeOver(this);
            error = m_worker->apply(config);
            handOver(m_worker);
        },
        Qt::BlockingQueuedConnection);
    takeOver(m_worker);
    if (!error.isEmpty())
        throw EComPort(error);
}

void TComPort::WriteStr(const QByteArray &text)
{
    if (text.isEmpty() || !Connected())
        return;
    handOver(this);
    // The text is captured by value because the lambda runs after the caller has gone on.
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, text] {
            takeOver(this);
            worker->write(text);
        },
        Qt::QueuedConnection);
}

qint64 TComPort::pendingWriteBytes() const
{
    return m_worker->pendingWriteBytes();
}

qint64 TComPort::linesRead() const
{
    return m_worker->linesRead();
}

qint64 TComPort::linesHandedOn() const
{
    const std::lock_guard lock(m_inbox->mutex);
    return m_inbox->delivered;
}

ReceivedLines TComPort::ReadLines(int count)
{
    if (count <= 0)
        return {};
    ReceivedLines taken;
    if (count >= m_received.size()) {
        taken = std::exchange(m_received, {});
        m_receivedBytes = 0;
    } else {
        taken = m_received.first(count);
        m_received.remove(0, count);
        for (const ReceivedLine &line : taken)
            m_receivedBytes -= LineInbox::costOf(line);
    }
    // Room was freed, so the waiting lines can move up. The call is queued to keep RxChar from
    // being emitted inside ReadLines, and the flag is cleared first so that several reads post
    // only one call.
    if (m_backlog && !taken.isEmpty()) {
        m_backlog = false;
        QMetaObject::invokeMethod(this, &TComPort::deliver, Qt::QueuedConnection);
    }
    return taken;
}

// Moves data out under the inbox mutex but emits after releasing it, since a handler may call
// linesHandedOn(), which takes the same mutex.
void TComPort::deliver()
{
    takeOver(m_inbox.get());
    QList<qint64> writes;
    qint64 lost = 0;
    bool resume = false;
    qsizetype taken = 0;
    {
        const std::lock_guard lock(m_inbox->mutex);
        m_inbox->notified = false;
        writes.swap(m_inbox->writes);
        // As many as there is room for here; the rest wait in the inbox.
        ReceivedLines &waiting = m_inbox->lines;
        // With room for two more lines and five waiting, two are taken and three stay as backlog.
        // Bytes are checked before a line is added, so the last one may pass MaxBytes.
        while (taken < waiting.size() && m_received.size() + taken < LineInbox::MaxLines &&
               m_receivedBytes < LineInbox::MaxBytes) {
            const qsizetype cost = LineInbox::costOf(waiting.at(taken));
            m_receivedBytes += cost;
            m_inbox->bytes -= cost;
            ++taken;
        }
        if (taken == waiting.size()) {
            if (m_received.isEmpty())
                m_received.swap(waiting);
            else
                m_received.append(std::exchange(waiting, {}));
        } else if (taken > 0) {
            m_received.append(waiting.first(taken));
            waiting.remove(0, taken);
        }
        m_backlog = !waiting.isEmpty();
        // While drops go on the count keeps growing, so that one message tells the whole loss.
        if (m_inbox->dropped > 0 && (m_inbox->dropsEnded || m_closing)) {
            lost = std::exchange(m_inbox->dropped, 0);
            m_inbox->dropsEnded = false;
        }
        // When the inbox is still full the exchange is not evaluated, so starved stays set for a
        // later call.
        resume = !m_inbox->full() && std::exchange(m_inbox->starved, false);
    }
    // A command's time before any line stamped after it.
    for (const qint64 at : writes)
        emit commandWritten(at);
    if (resume) {
        handOver(this);
        QMetaObject::invokeMethod(
            m_worker,
            [this] {
                takeOver(this);
                m_worker->resumeReading();
            },
            Qt::QueuedConnection);
    }
    // The count includes lines left from before: three unread and two new ones give 5.
    if (taken > 0)
        emit RxChar(int(qMin<qsizetype>(m_received.size(), INT_MAX)));
    if (lost > 0)
        emit failed(QStringLiteral("%1 lines from the meter were lost: they came faster than the program "
                                   "could take them.")
                        .arg(lost));
}

// Follows the order of Close but keeps m_expected, so that the next Open insists on the same
// device. failed comes last, when handlers find the port closed and may reopen it.
void TComPort::onLost(int session, const QString &message)
{
    takeOver(m_worker);
    if (session != m_session || !Connected())
        return;
    m_closing = true;
    deliver();
    m_closing = false;
    m_connected = false;
    m_updatePending = false;
    deliver();
    m_received.clear();
    m_receivedBytes = 0;
    emit AfterClose();
    emit failed(message);
}

void TComPort::onWriteFailed(int session, const QString &message)
{
    takeOver(m_worker);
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
    // An EndUpdate without a BeginUpdate is ignored, and the depth cannot go below 0. With two
    // nested updates only the second EndUpdate gets past this line.
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    if (m_updatePending) {
        m_updatePending = false;
        if (Connected())
            applyLineSettings();
    }
}

// A closed port needs nothing, as Open sends the whole of m_settings; for one still connecting,
// onOpened catches up.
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
    if (port == m_settings.port)
        return;
    if (Connected() || Opening()) {
        // Closing comes first because Open returns at once on an open or connecting port, and
        // AfterClose handlers still see the old name.
        Close();
        m_settings.port = port;
        Open();
    } else {
        m_settings.port = port;
    }
}

void TComPort::setLine(const LineSettings &line)
{
    if (m_settings.sameLine(line))
        return;
    const QString port = m_settings.port;
    m_settings = line;
    // The name in line is ignored; a change of port goes through setPort, which reopens.
    m_settings.port = port;
    lineSettingsChanged();
}

void TComPort::setSettings(const LineSettings &settings)
{
    // The open update holds the line settings back. With the same name EndUpdate applies them;
    // with a new name Close clears the pending mark and the reopen uses them, so the old line
    // never gets them.
    BeginUpdate();
    try {
        setLine(settings);
        // Last, so a reopen under the new name starts with every new setting.
        setPort(settings.port);
    } catch (...) {
        // Restores the depth; after a failed reopen the port is closed, so nothing is applied
        // here.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TComPort::setBaudRate(TBaudRate rate)
{
    LineSettings line = m_settings;
    line.baudRate = rate;
    setLine(line);
}

void TComPort::setCustomBaudRate(int rate)
{
    LineSettings line = m_settings;
    line.customBaudRate = rate;
    setLine(line);
}

void TComPort::setDataBits(TDataBits bits)
{
    LineSettings line = m_settings;
    line.dataBits = bits;
    setLine(line);
}

void TComPort::setStopBits(TStopBits bits)
{
    LineSettings line = m_settings;
    line.stopBits = bits;
    setLine(line);
}

void TComPort::setParity(TParityBits parity)
{
    LineSettings line = m_settings;
    line.parity = parity;
    setLine(line);
}

void TComPort::setFlowControl(const TComFlowControl &flow)
{
    LineSettings line = m_settings;
    line.flowControl = flow;
    setLine(line);
}

void TComPort::StoreSettings(const QString &iniPath)
{
    IniFile ini(iniPath);
    // Reading first keeps the file's comments and other sections, which write() puts back.
    if (!ini.read())
        throw EComPort(QString::fromLatin1(StoreFailed));
    writeLineSettings(ini, Section, m_settings);
    int osError = 0;
    if (!ini.write(&osError))
        throw EComPort(storeFailed(iniPath, osError));
}

void TComPort::LoadSettings(const QString &iniPath)
{
    if (!QFileInfo::exists(iniPath))
        return; // no file: every setting keeps its value
    IniFile ini(iniPath);
    if (!ini.read())
        throw EComPort(QString::fromLatin1(LoadFailed));
    try {
        // The current settings are passed in to stand for keys the file lacks.
        setSettings(readLineSettings(ini, Section, m_settings));
    } catch (const AppError &) {
        throw EComPort(QString::fromLatin1(LoadFailed));
    }
}
