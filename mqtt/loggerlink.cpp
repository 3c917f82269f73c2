#include "mqtt/loggerlink.h"

#include "mqtt/commandreceiver.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/passwordfile.h"
#include "session/metersession.h"

QString insecureNotice(const MqttTarget &target)
{
    return QStringLiteral("Insecure: the certificate of the broker %1 is not checked; anyone between "
                          "here and there can read and change what is sent")
        .arg(target.broker());
}

MqttAccess loggerAccess(const MqttTarget &target, const QString &passwordFile, const QString &caFile,
                        bool insecure)
{
    MqttAccess access;
    if (!passwordFile.isEmpty())
        access.password = readPasswordFile(passwordFile);
    access.caFile = caFile;
    access.insecure = insecure && target.tls;
    return access;
}

MqttLoggerLink::MqttLoggerLink(MeterSession &session, const MqttLoggerOptions &options, QObject *parent)
    : QObject(parent), m_session(session)
{
    const MqttTarget target = MqttTarget::parse(options.publishUrl);
    MqttPublisher::Settings settings = MqttPublisher::settingsFor(target, options.queueLimitBytes);
    const MqttAccess access = loggerAccess(target, options.passwordFile, options.caFile, options.insecure);
    settings.connection.password = access.password;
    settings.connection.caFile = access.caFile;
    settings.connection.insecure = access.insecure;
    if (access.insecure)
        m_notices << insecureNotice(target);
    m_publisher = std::make_unique<MqttPublisher>(settings);
    m_publisher->setPortName(options.portName);
    connect(m_publisher.get(), &MqttPublisher::errorOccurred, this, &MqttLoggerLink::errorOccurred);
    if (options.acceptCommands) {
        m_commands = std::make_unique<MqttCommandReceiver>(m_publisher->client(), target);
        connect(m_commands.get(), &MqttCommandReceiver::commandAccepted, this,
                [this](const QByteArray &command, int mhz) { m_session.send(command, mhz); });
        connect(m_commands.get(), &MqttCommandReceiver::commandRefused, m_publisher.get(),
                &MqttPublisher::setRefusedCommands);
    }
    m_publisher->start();
    m_session.addSink(m_publisher.get());
}

MqttLoggerLink::~MqttLoggerLink()
{
    m_session.removeSink(m_publisher.get());
}
