#pragma once

#include "mqtt/mqtttarget.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class MeterSession;
class MqttPublisher;
class MqttCommandReceiver;

/// What the logger's command line says of the broker.
struct MqttLoggerOptions {
    QString publishUrl;          ///< --publish
    QString passwordFile;        ///< --password-file
    QString caFile;              ///< the authority of a broker's certificate; the system's when empty
    bool insecure = false;       ///< --insecure
    bool acceptCommands = false; ///< --accept-commands
    QString portName;            ///< the meter's port, for the status
    /// The queue's bound (MqttPublisher::QueueLimitKey in the settings).
    qint64 queueLimitBytes = 0;
};

/// What the logger says on every start that does not check a broker's
/// certificate.
QString insecureNotice(const MqttTarget &target);

/// The password (from a file only its owner reads), authority and check the
/// logger's options give a broker, for --publish and an mqtt:// port alike.
/// Throws AppError for a password file that cannot be used.
MqttAccess loggerAccess(const MqttTarget &target, const QString &passwordFile, const QString &caFile,
                        bool insecure);

/// The logger's one entry to the broker: publishes the session's readings
/// and, when asked, passes the meter's frequency commands from the broker to
/// the session. The construction checks everything that can be checked
/// before connecting and throws AppError for it; the connection itself
/// follows without blocking.
class MqttLoggerLink : public QObject
{
    Q_OBJECT
public:
    MqttLoggerLink(MeterSession &session, const MqttLoggerOptions &options, QObject *parent = nullptr);
    ~MqttLoggerLink() override;

    /// What the logger prints on every start: an insecure connection says
    /// so each time.
    const QStringList &notices() const { return m_notices; }
    MqttPublisher &publisher() { return *m_publisher; }
    /// None without --accept-commands.
    MqttCommandReceiver *commands() { return m_commands.get(); }

signals:
    void errorOccurred(const QString &message);

private:
    MeterSession &m_session;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::unique_ptr<MqttCommandReceiver> m_commands;
    QStringList m_notices;
};
