#pragma once

#include "logger/loggeroptions.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class MeterSession;
class MqttLoggerLink;

/// The meter recorded without a window: a MeterSession connected as the
/// options say, its readings going to the recording, one status line on
/// each change of state. It ends itself through finished(exitCode) when
/// there is nothing more it can do; stop() ends it as a signal does.
class HeadlessLogger : public QObject
{
    Q_OBJECT
public:
    /// Each status line goes to status, without its line break.
    HeadlessLogger(LoggerOptions options, std::function<void(const QString &)> status,
                   QObject *parent = nullptr);
    ~HeadlessLogger() override;

    MeterSession *session() const { return m_session; }

    /// Loads the table, starts the recording and connects; a failure is told
    /// and finished(1) follows.
    void start();
    /// Every line read so far goes into the recording, then finished(0).
    void stop();

signals:
    void finished(int exitCode);

private:
    void tell(const QString &line) const;
    void fail(const QString &message);
    void end(int exitCode);
    void runPlan();
    /// The password and certificate checks of a meter behind a broker.
    void useRemoteAccess();
    void publish();

    LoggerOptions m_options;
    std::function<void(const QString &)> m_status;
    MeterSession *m_session;
    std::unique_ptr<MqttLoggerLink> m_broker;
    bool m_ended = false;
};
