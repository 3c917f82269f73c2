#include "logger/headlesslogger.h"

#include "common/apperror.h"
#include "intake/csvrecorder.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "session/metersession.h"

#include <QTimer>

HeadlessLogger::HeadlessLogger(LoggerOptions options, std::function<void(const QString &)> status,
                               QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_status(std::move(status)),
      m_session(new MeterSession(this))
{
    connect(m_session, &MeterSession::linkReady, this, [this] {
        if (m_session->connected())
            tell(QStringLiteral("connected to %1").arg(m_options.port));
    });
    connect(m_session, &MeterSession::openFailed, this, &HeadlessLogger::fail);
    connect(m_session, &MeterSession::failed, this, [this](const QString &message) {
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
        LineSettings settings = port->Settings();
        settings.port = m_options.port;
        settings.baudRate = TBaudRate::brCustom;
        settings.customBaudRate = m_options.baudRate;
        port->setSettings(settings);
        if (!m_options.correction.isEmpty())
            m_session->loadCorrection(m_options.correction, false);
        m_session->setAttenuator(m_options.attenuatorDb);
        m_session->setConnectFrequency(m_options.frequencyMhz);
        m_session->setReconnect(m_options.reconnect);
        // A port that cannot be opened leaves no new file behind; lines are
        // taken from the event loop only, so none is missed before the start.
        m_session->open();
        if (m_session->opening())
            tell(QStringLiteral("connecting to %1").arg(m_options.port));
        m_session->startRecording(m_options.record);
        tell(QStringLiteral("recording to %1").arg(m_options.record));
    } catch (const AppError &e) {
        fail(e.message());
    }
}

void HeadlessLogger::fail(const QString &message)
{
    tell(message);
    // What was recorded so far is kept.
    try {
        m_session->finishRecording();
    } catch (const AppError &) {
    }
    end(1);
}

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
    if (std::exchange(m_ended, true))
        return;
    m_session->replugWatch()->stop();
    // Said from the event loop: a failure may be told inside a call of start().
    QTimer::singleShot(0, this, [this, exitCode] { emit finished(exitCode); });
}
