/*
 * Runs a meter session without a window, reporting progress as text lines and its end as an exit
 * code. start() either runs a plan or opens the port and then, as the options ask, records and
 * publishes. After that the session's signals drive everything from the event loop. Failures, a
 * finished plan and stop() all meet in end(), which lets finished go out once, so the owner should
 * wait for that signal and not for start() to return.
 */
#include "logger/headlesslogger.h"

#include "common/apperror.h"
#include "intake/csvrecorder.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "mqtt/loggerlink.h"
#include "mqtt/mqttpublisher.h"
#include "plan/plan.h"
#include "plan/planbatch.h"
#include "session/metersession.h"

#include <QFileInfo>

#include <QTimer>

HeadlessLogger::HeadlessLogger(LoggerOptions options, std::function<void(const QString &)> status,
                               QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_status(std::move(status)),
      m_session(new MeterSession(this))
{
    // The session is a child of this object, and the lambdas use this as their context, so the
    // connections end with it.
    connect(m_session, &MeterSession::linkReady, this, [this] {
        if (m_session->connected())
            tell(QStringLiteral("connected to %1").arg(m_options.port));
    });
    connect(m_session, &MeterSession::openFailed, this, &HeadlessLogger::fail);
    connect(m_session, &MeterSession::failed, this, [this](const QString &message) {
        // Tested first because a recorder that stopped through its own failure ends the run even
        // with reconnecting switched on; a lost link ends it only without reconnecting. Other
        // errors are reported and the run goes on.
        if (!m_session->recording() && m_session->recorder()->stoppedByFailure()) {
            tell(QStringLiteral("recording stopped: %1").arg(message));
            end(1);
        } else if (m_session->lost()) {
            tell(QStringLiteral("lost: %1").arg(message));
            if (!m_options.reconnect)
                end(1);
            else
                tell(QStringLiteral("waiting for %1").arg(m_options.port));
        } else {
            tell(QStringLiteral("error: %1").arg(message));
        }
    });
    connect(m_session, &MeterSession::statusChanged, this, [this](const QString &status) {
        if (!status.isEmpty())
            tell(QStringLiteral("status: %1").arg(status));
    });
}

// Defaulted here, where MqttLoggerLink is a complete type, as the unique_ptr that holds it needs
// in order to delete it.
HeadlessLogger::~HeadlessLogger() = default;

void HeadlessLogger::tell(const QString &line) const
{
    if (m_status)
        m_status(line);
}

void HeadlessLogger::start()
{
    try {
        TComPort *port = m_session->port();
        // Starts from the port's present settings, so the line settings not named here are kept,
        // and hands them over in a single call. The rate is passed as a custom one, so the option
        // is not limited to a list of standard rates.
        LineSettings settings = port->Settings();
        settings.port = m_options.port;
        settings.baudRate = TBaudRate::brCustom;
        settings.customBaudRate = m_options.baudRate;
        port->setSettings(settings);
        if (!m_options.correction.isEmpty())
            m_session->loadCorrection(m_options.correction, false);
        m_session->setAttenuator(m_options.attenuatorDb);
        if (!m_options.plan.isEmpty()) {
            // A plan run takes over here: the record, publish and reconnect options have no effect
            // on it, while the correction and the attenuator set above do.
            runPlan();
            return;
        }
        // Frequency, reconnecting and remote access have to be in place before open(), which
        // starts the connection.
        m_session->setConnectFrequency(m_options.frequencyMhz);
        m_session->setReconnect(m_options.reconnect);
        if (MqttTarget::isTarget(m_options.port))
            useRemoteAccess();
        // A port that cannot be opened leaves no new file behind; lines are
        // taken from the event loop only, so none is missed before the start.
        m_session->open();
        // A link still being set up is announced here; the linkReady handler reports it once it is
        // up.
        if (m_session->opening())
            tell(QStringLiteral("connecting to %1").arg(m_options.port));
        if (!m_options.record.isEmpty()) {
            m_session->startRecording(m_options.record);
            tell(QStringLiteral("recording to %1").arg(m_options.record));
        }
        if (!m_options.publish.isEmpty())
            publish();
    } catch (const AppError &e) {
        fail(e.message());
    }
}

void HeadlessLogger::useRemoteAccess()
{
    const MqttTarget target = MqttTarget::parse(m_options.port);
    const MqttAccess access =
        loggerAccess(target, m_options.passwordFile, m_options.caFile, m_options.insecure);
    if (access.insecure)
        tell(insecureNotice(target));
    m_session->setRemoteAccess(access);
}

void HeadlessLogger::publish()
{
    MqttLoggerOptions options;
    options.publishUrl = m_options.publish;
    options.passwordFile = m_options.passwordFile;
    options.caFile = m_options.caFile;
    options.insecure = m_options.insecure;
    options.acceptCommands = m_options.acceptCommands;
    options.portName = m_options.port;
    options.queueLimitBytes = MqttPublisher::DefaultQueueLimitBytes;
    m_broker = std::make_unique<MqttLoggerLink>(*m_session, options);
    for (const QString &notice : m_broker->notices())
        tell(notice);
    MqttPublisher &publisher = m_broker->publisher();
    // Recording may have started before the publisher existed, so its present state is passed on
    // by hand; the signal connected below brings later changes.
    publisher.setRecording(m_session->recording());
    if (m_session->correction())
        publisher.setCorrectionTable(QFileInfo(m_session->correction()->path()).fileName());
    connect(m_session, &MeterSession::recordingChanged, &publisher, &MqttPublisher::setRecording);
    connect(m_broker.get(), &MqttLoggerLink::errorOccurred, this,
            [this](const QString &message) { tell(QStringLiteral("broker: %1").arg(message)); });
    tell(QStringLiteral("publishing to %1").arg(m_options.publish));
}

void HeadlessLogger::runPlan()
{
    Plan plan;
    try {
        plan = PlanFile::load(m_options.plan);
    } catch (const AppError &e) {
        tell(e.message());
        // Plan problems exit with 2, which keeps them apart from the 1 used for failures while
        // running.
        end(2); // a plan that cannot run is refused as a bad option is
        return;
    }
    // From the event loop, so a signal can end the run like any other.
    QTimer::singleShot(0, this, [this, plan] {
        // The plan was captured by value, because runPlan() has returned and its local is gone by
        // the time this runs.
        PlanBatch::Options options;
        options.attenuatorDb = m_options.attenuatorDb;
        options.sourcePort = m_options.source;
        const PlanBatch::Status status = PlanBatch::run(m_session, plan, options, m_options.results,
                                                        [this](const QString &line) { tell(line); });
        // The port is closed before the end is announced; the batch's status becomes the exit
        // code.
        m_session->close();
        end(status);
    });
}

void HeadlessLogger::fail(const QString &message)
{
    tell(message);
    // What was recorded so far is kept.
    try {
        // A second failure while finishing is swallowed: the first message has been told, and the
        // exit code is 1 either way.
        m_session->finishRecording();
    } catch (const AppError &) {
    }
    end(1);
}

// The orderly end: the recording is finished before the link closes, and the exit code is 0 unless
// finishing it fails.
void HeadlessLogger::stop()
{
    int exitCode = 0;
    try {
        m_session->finishRecording();
    } catch (const AppError &e) {
        tell(QStringLiteral("recording stopped: %1").arg(e.message()));
        exitCode = 1;
    }
    m_session->close();
    end(exitCode);
}

void HeadlessLogger::end(int exitCode)
{
    // The first caller decides the exit code: if fail() has ended the run with 1, a stop() that
    // follows cannot turn it into 0.
    if (std::exchange(m_ended, true))
        return;
    // Without this, a running watch could still reconnect between here and the moment finished is
    // emitted.
    m_session->replugWatch()->stop();
    // Said from the event loop: a failure may be told inside a call of start().
    QTimer::singleShot(0, this, [this, exitCode] { emit finished(exitCode); });
}
