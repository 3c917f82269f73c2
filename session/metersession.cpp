#include "session/metersession.h"

#include "common/apperror.h"
#include "common/monotonic.h"
#include "common/usersettings.h"
#include "intake/csvrecorder.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "mqtt/remotemeter.h"
#include "session/meter.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <utility>

MeterSession::MeterSession(QObject *parent, Clock clock)
    : QObject(parent), m_clock(std::move(clock)), m_port(new TComPort(this, m_clock)),
      m_recorder(new CsvRecorder(this)),
      m_replug(new ReplugWatch([this] { return reconnectQuietly(); }, this)), m_scanTimer(new QTimer(this)),
      m_peakTimer(new QTimer(this))
{
    m_port->setObjectName(QStringLiteral("ComPort"));
    m_replug->setObjectName(QStringLiteral("ReplugWatch"));
    // A meter behind a broker is always worth a try, as a network port is.
    m_replug->setPresence([](const QString &port) { return isRemoteName(port) || devicePresent(port); });
    m_scanTimer->setObjectName(QStringLiteral("Timer1"));
    m_scanTimer->setInterval(Meter::ScanIntervalMs);
    m_peakTimer->setObjectName(QStringLiteral("Timer4"));
    m_peakTimer->setInterval(Meter::PeakResetDefaultSeconds * 1000);

    connect(m_scanTimer, &QTimer::timeout, this, &MeterSession::scanStep);
    connect(m_peakTimer, &QTimer::timeout, this, [this] { m_intake.resetPeak(); });
    connect(m_port, &TComPort::RxChar, this, &MeterSession::linesArrived);
    connect(m_port, &TComPort::commandWritten, this, &MeterSession::onCommandWritten);
    connect(m_port, &TComPort::failed, this, &MeterSession::portFailed);
    connect(m_port, &TComPort::openFinished, this, &MeterSession::openFinished);
    connect(m_port, &TComPort::status, this, &MeterSession::statusChanged);
    connect(m_port, &TComPort::AfterOpen, this, &MeterSession::linkCameUp);
    connect(m_port, &TComPort::AfterClose, this, [this] {
        // Writes still queued when the line closes never go.
        m_unwritten.clear();
        emit statusChanged(QString());
        toSinks([](ReadingSink *sink) { sink->end(); });
        emit linkClosed();
    });
    connect(m_recorder, &CsvRecorder::recordingChanged, this, &MeterSession::recordingChanged);
    connect(m_recorder, &CsvRecorder::failed, this, &MeterSession::failed);

    m_peakTimer->start();
}

MeterSession::~MeterSession()
{
    // Destroying the port closes it; its events must not reach a session
    // whose members are going.
    m_port->disconnect(this);
    m_recorder->disconnect(this);
    m_replug->stop();
}

template <typename Call> void MeterSession::toSinks(Call call)
{
    ++m_walking;
    // By index, and only those there at the start: a sink may add sinks,
    // which may move the vector, and they begin with the next call.
    const std::size_t count = m_sinks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (ReadingSink *sink = m_sinks[i])
            call(sink);
    }
    if (--m_walking == 0)
        std::erase(m_sinks, nullptr);
}

// ---- The link ---------------------------------------------------------------

bool MeterSession::isRemoteName(const QString &port)
{
    return port.startsWith(QLatin1String("mqtt://")) || port.startsWith(QLatin1String("mqtts://"));
}

bool MeterSession::remote() const
{
    return isRemoteName(m_port->Port());
}

bool MeterSession::connected() const
{
    return remote() ? m_remoteUp : m_port->Connected();
}

bool MeterSession::opening() const
{
    return remote() ? m_remote && !m_remoteUp : m_port->Opening();
}

void MeterSession::open()
{
    m_quietOpen = false;
    if (remote()) {
        openRemote();
        return;
    }
    m_port->Open();
    if (!m_port->Opening())
        finishOpening();
}

void MeterSession::close()
{
    m_quietOpen = false;
    if (m_remote) {
        closeRemote();
        return;
    }
    m_port->Close();
}

void MeterSession::openRemote()
{
    if (m_remote)
        return; // connected, or connecting
    MqttConnectOptions options;
    options.target = MqttTarget::parse(m_port->Port()); // throws AppError for a bad address
    options.password = m_remoteAccess.password;
    options.caFile = m_remoteAccess.caFile;
    options.insecure = m_remoteAccess.insecure && options.target.tls;
    m_remoteAccessRefused = false;
    m_remote = new MqttRemoteMeter(this, [this] { return m_clock.monotonicMs(); });
    // Queued: the client tells from inside the library's own calls, which a
    // close there would wait on for ever.
    connect(m_remote, &MqttRemoteMeter::online, this, &MeterSession::remoteOnline, Qt::QueuedConnection);
    connect(m_remote, &MqttRemoteMeter::lost, this, &MeterSession::remoteLost, Qt::QueuedConnection);
    connect(m_remote, &MqttRemoteMeter::errorOccurred, this, &MeterSession::remoteError,
            Qt::QueuedConnection);
    connect(m_remote, &MqttRemoteMeter::linesArrived, this, &MeterSession::remoteLinesArrived,
            Qt::QueuedConnection);
    m_remote->open(options);
    emit statusChanged(QStringLiteral("%1 - connecting").arg(m_port->Port()));
}

void MeterSession::closeRemote()
{
    const bool wasUp = std::exchange(m_remoteUp, false);
    MqttRemoteMeter *remote = std::exchange(m_remote, nullptr);
    remote->disconnect(this);
    remote->close();
    remote->deleteLater();
    emit statusChanged(QString());
    if (wasUp) {
        toSinks([](ReadingSink *sink) { sink->end(); });
        emit linkClosed();
    }
}

void MeterSession::linkCameUp()
{
    // However the link came up, there is nothing left to wait for.
    m_portLost = false;
    m_quietOpen = false;
    m_replug->stop();
    emit statusChanged(QString());
    toSinks([](ReadingSink *sink) { sink->begin(); });
    emit linkOpened();
}

void MeterSession::remoteOnline()
{
    if (!m_remote || m_remoteUp)
        return;
    m_remoteUp = true;
    linkCameUp();
    finishOpening();
}

void MeterSession::remoteLost(const QString &message)
{
    if (!m_remote)
        return;
    // The far end is gone as an unplugged adapter is: told once, then
    // waited for when reconnecting is on.
    closeRemote();
    m_portLost = true;
    if (m_reconnect)
        m_replug->watch(m_port->Port());
    emit failed(message);
}

void MeterSession::remoteError(const QString &message)
{
    if (!m_remote)
        return;
    if (m_remoteUp) {
        emit failed(message);
        return;
    }
    // Connecting failed: the user's attempt says why, a silent retry does not.
    m_remoteAccessRefused = m_remote->client().credentialsRefused();
    const bool quiet = std::exchange(m_quietOpen, false);
    closeRemote();
    if (!quiet)
        emit openFailed(message);
}

void MeterSession::remoteLinesArrived()
{
    if (!m_remote)
        return;
    const QList<RemoteLine> lines = m_remote->takeLines(m_remote->pendingLines());
    if (lines.isEmpty())
        return;
    ReceivedLines taken;
    taken.reserve(lines.size());
    bool any = false;
    for (const RemoteLine &remote : lines) {
        taken.append(remote.line);
        try {
            // Measured where the far end says, whatever was asked here since.
            any = takeAt(remote.line, remote.frequencyMhz, true).has_value() || any;
        } catch (const AppError &e) {
            emit failed(e.message());
        }
    }
    emit linesTaken(taken, any);
}

void MeterSession::finishOpening()
{
    if (connected() && m_connectMhz)
        setFrequency(*m_connectMhz);
    emit linkReady();
}

void MeterSession::openFinished(const QString &error)
{
    const bool quiet = std::exchange(m_quietOpen, false);
    if (error.isEmpty()) {
        finishOpening();
        return;
    }
    if (!quiet) // the watch tries again at its next check
        emit openFailed(error);
}

bool MeterSession::reconnectQuietly()
{
    if (connected())
        return true;
    if (opening())
        return false; // an attempt is under way
    if (remote()) {
        try {
            openRemote();
        } catch (...) {
            return false;
        }
        m_quietOpen = true;
        return false; // it answers later, through remoteOnline
    }
    // The loss has been told once; a failed attempt stays silent and the
    // watch tries again at its next check.
    try {
        m_port->Open();
    } catch (...) {
        return false;
    }
    if (m_port->Opening()) {
        // A network port answers later, through openFinished.
        m_quietOpen = true;
        return false;
    }
    finishOpening();
    return m_port->Connected();
}

void MeterSession::portFailed(const QString &message)
{
    // The port has already closed itself when the device vanished; it is
    // told once, then waited for if reconnecting is on.
    m_portLost = m_portLost || !m_port->Connected();
    if (m_portLost && m_reconnect)
        m_replug->watch(m_port->Port());
    emit failed(message);
}

void MeterSession::setReconnect(bool on)
{
    m_reconnect = on;
    if (!on) {
        m_replug->stop();
        emit statusChanged(QString());
    } else if (m_portLost && !connected()) { // asked for after the loss: the wait starts now
        m_replug->watch(m_port->Port());
    }
}

void MeterSession::portChosen()
{
    // A port chosen anew is whatever adapter is there now.
    emit statusChanged(QString());
    if (m_replug->watching())
        m_replug->watch(m_port->Port());
}

// ---- Commands -----------------------------------------------------------------

void MeterSession::send(const QByteArray &bytes, std::optional<int> mhz)
{
    if (!connected() || bytes.isEmpty())
        return;
    emit commandSent(QString::fromLatin1(bytes));
    if (m_remote) {
        // The far end measures where it says; here the command counts at once.
        m_remote->sendCommand(bytes);
        if (mhz)
            logCommand(m_clock.monotonicMs(), *mhz);
        return;
    }
    m_unwritten.push_back(mhz);
    m_port->WriteStr(bytes);
}

void MeterSession::onCommandWritten(qint64 monotonicMs)
{
    if (m_unwritten.empty())
        return;
    const std::optional<int> mhz = m_unwritten.front();
    m_unwritten.pop_front();
    if (mhz)
        logCommand(monotonicMs, *mhz);
}

void MeterSession::logCommand(qint64 monotonicMs, int mhz)
{
    m_commands.push_back({monotonicMs, mhz});
    if (qsizetype(m_commands.size()) > CommandLogSize)
        m_commands.pop_front();
    toSinks([&](ReadingSink *sink) { sink->frequencyChanged(mhz, monotonicMs); });
}

void MeterSession::sendText(const QString &text, bool addNewLine)
{
    send(transmitBytes(text, addNewLine), commandFrequency(text));
}

void MeterSession::setFrequency(int mhz)
{
    if (mhz < Meter::MinMhz || mhz > Meter::MaxMhz)
        throw AppError(Meter::frequencyRangeMessage());
    sendText(Meter::setCommand(mhz), false);
}

std::optional<int> MeterSession::commandedFrequency() const
{
    for (auto it = m_unwritten.rbegin(); it != m_unwritten.rend(); ++it) {
        if (*it)
            return *it;
    }
    if (m_commands.empty())
        return std::nullopt;
    return m_commands.back().mhz;
}

std::optional<int> MeterSession::frequencyAt(qint64 monotonicMs) const
{
    // Lines come in shortly after they arrive: the newest command is nearly
    // always the one, and it is looked at first.
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it) {
        if (it->monotonicMs <= monotonicMs)
            return it->mhz;
    }
    return std::nullopt;
}

// ---- The scan -------------------------------------------------------------------

void MeterSession::setScanRange(int startMhz, int stopMhz, int stepMhz)
{
    m_scanRange.startMhz = startMhz;
    m_scanRange.stopMhz = stopMhz;
    m_scanRange.stepMhz = stepMhz;
}

bool MeterSession::scanning() const
{
    return m_scanTimer->isActive();
}

void MeterSession::startScan()
{
    if (scanning())
        return;
    m_scan.start(m_scanRange.startMhz);
    m_scanTimer->start();
    emit scanRunningChanged(true);
}

void MeterSession::stopScan()
{
    if (!scanning())
        return;
    m_scanTimer->stop();
    emit scanRunningChanged(false);
    emit scanEnded();
}

void MeterSession::scanStep()
{
    if (connected()) {
        const int mhz = m_scan.ScanFrequency();
        send(m_scan.command(), mhz);
        // The step's own write may still be on its way; then it goes about now.
        const bool pending = !m_unwritten.empty() && m_unwritten.back();
        emit scanStepped(mhz, {m_scan.startFrequency(), m_scanRange.stopMhz, m_scanRange.stepMhz},
                         pending ? m_clock.monotonicMs() : lastCommandMs());
        m_scan.advance(m_scanRange.stepMhz);
    }
    if (m_scan.shouldStop(m_scanRange.stopMhz))
        stopScan();
}

// ---- Readings -------------------------------------------------------------------

void MeterSession::setPeakResetSeconds(int seconds)
{
    const int period = seconds * 1000;
    // A new period restarts the countdown; the same one leaves it running.
    if (m_peakTimer->interval() != period)
        m_peakTimer->start(period);
}

void MeterSession::linesArrived(int count)
{
    const ReceivedLines lines = m_port->ReadLines(count);
    if (!lines.isEmpty())
        takeLines(lines);
}

void MeterSession::takeLines(const ReceivedLines &lines)
{
    // Every line is a reading, in order, also one equal to the line before.
    // Each is taken on its own: a bad one is told and ends there, the lines
    // behind it still count.
    bool any = false;
    for (const ReceivedLine &line : lines) {
        try {
            any = take(line, true).has_value() || any;
        } catch (const AppError &e) {
            emit failed(e.message());
        }
    }
    emit linesTaken(lines, any);
}

std::optional<Reading> MeterSession::take(const ReceivedLine &line, bool fromMeter)
{
    return takeAt(line, frequencyAt(line.monotonicMs), fromMeter);
}

std::optional<Reading> MeterSession::takeAt(const ReceivedLine &line, std::optional<int> mhz, bool fromMeter)
{
    std::optional<CorrectionTable::Loss> loss;
    if (m_correction && mhz)
        loss = m_correction->lossAt(*mhz);
    std::optional<Reading> reading = m_intake.parse(line.text, m_attenuatorDb, loss ? loss->db : 0.0);
    if (!reading)
        return std::nullopt;
    reading->line = line;
    reading->frequencyMhz = mhz;
    if (loss) {
        reading->correctionDb = loss->db;
        reading->correctionOutside = loss->outside;
    }
    m_notes.append(*reading);
    if (fromMeter) {
        m_recorder->add(*reading);
        toSinks([&](ReadingSink *sink) { sink->take(*reading); });
    }
    return reading;
}

void MeterSession::clearSeries()
{
    m_intake.clearSeries();
    m_notes.clear();
}

void MeterSession::addSink(ReadingSink *sink)
{
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void MeterSession::removeSink(ReadingSink *sink)
{
    const auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it == m_sinks.end())
        return;
    if (m_walking)
        *it = nullptr;
    else
        m_sinks.erase(it);
}

// ---- Corrections ------------------------------------------------------------------

void MeterSession::setCorrection(std::optional<CorrectionTable> table)
{
    m_correction = std::move(table);
    emit correctionChanged();
}

void MeterSession::loadCorrection(const QString &path, bool remember)
{
    setCorrection(CorrectionTable::load(path));
    if (remember)
        rememberCorrection(path);
}

void MeterSession::rememberCorrection(const QString &path)
{
    UserSettings::open()->setValue(QLatin1String(UserSettings::CorrectionTable),
                                   QFileInfo(path).absoluteFilePath());
}

QString MeterSession::storedCorrection() const
{
    return UserSettings::open()->value(QLatin1String(UserSettings::CorrectionTable)).toString();
}

void MeterSession::dropCorrection()
{
    setCorrection(std::nullopt);
    UserSettings::open()->remove(QLatin1String(UserSettings::CorrectionTable));
}

// ---- Recording ----------------------------------------------------------------------

void MeterSession::startRecording(const QString &path, bool replaceForeign)
{
    m_recorder->start(path, replaceForeign);
}

void MeterSession::stopRecording()
{
    m_recorder->stop();
}

bool MeterSession::recording() const
{
    return m_recorder->isRecording();
}

void MeterSession::finishRecording()
{
    // Closing the port hands over the lines it has read; while recording it
    // closes first, so every line read before the close is a row.
    if (m_recorder->isRecording() && connected())
        close();
    m_recorder->stop();
}
