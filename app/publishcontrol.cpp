#include "app/publishcontrol.h"

#include "common/usersettings.h"
#include "common/apperror.h"
#include "widgets/errorbox.h"
#include "widgets/guard.h"
#include "link/comport.h"
#include "mqtt/mqttpublisher.h"
#include "session/metersession.h"

#include <QAction>
#include <QSettings>
#include <QWidget>
#include <qt6keychain/keychain.h>

namespace
{

const QLatin1String KeyringService("CorvaneRF broker");
const QLatin1String BrokerKey("Publish/Broker");
const QLatin1String TopicKey("Publish/Topic");
const QLatin1String QosKey("Publish/Qos");
const QLatin1String CaFileKey("Publish/CaFile");
const QLatin1String UserKey("Publish/User");

/// The keyring's entry for a user at a broker.
QString keyringKey(const PublishChoice &choice)
{
    return choice.user + QLatin1Char('@') + choice.broker;
}

} // namespace

PublishControl::PublishControl(MeterSession &session, QWidget *window)
    : QObject(window), m_session(&session), m_window(window),
      m_action(new QAction(QStringLiteral("Publish..."), window))
{
    m_action->setObjectName(QStringLiteral("PublishAction"));
    connect(m_action, &QAction::triggered, this, [this] { guarded([this] { execute(); }); });
    m_asker = [this](const PublishChoice &initial) -> std::optional<PublishChoice> {
        PublishDialog dialog(initial, m_window);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    };
}

PublishControl::~PublishControl()
{
    stopPublishing();
}

PublishChoice PublishControl::lastChoice() const
{
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    PublishChoice c;
    c.broker = settings->value(BrokerKey).toString();
    c.topic = settings->value(TopicKey).toString();
    c.qos = settings->value(QosKey, 1).toInt();
    c.caFile = settings->value(CaFileKey).toString();
    c.user = settings->value(UserKey).toString();
    return c;
}

void PublishControl::execute()
{
    if (m_publisher) {
        stopPublishing();
        return;
    }
    withStoredPassword(lastChoice(), [this](const PublishChoice &initial) {
        guarded([&] {
            const std::optional<PublishChoice> choice = m_asker(initial);
            if (!choice)
                return;
            publish(*choice);
            const std::unique_ptr<QSettings> settings = UserSettings::open();
            settings->setValue(BrokerKey, choice->broker);
            settings->setValue(TopicKey, choice->topic);
            settings->setValue(QosKey, choice->qos);
            settings->setValue(CaFileKey, choice->caFile);
            settings->setValue(UserKey, choice->user);
            // The password goes to the keyring alone.
            storePassword(*choice);
        });
    });
}

void PublishControl::publish(const PublishChoice &choice)
{
    stopPublishing();
    const MqttTarget target = MqttTarget::parse(choice.url());
    const qint64 limit =
        UserSettings::open()->value(QLatin1String(MqttPublisher::QueueLimitKey)).toLongLong();
    MqttPublisher::Settings settings = MqttPublisher::settingsFor(target, limit);
    settings.qos = choice.qos;
    settings.connection.caFile = choice.caFile;
    settings.connection.password = choice.password;
    auto publisher = std::make_unique<MqttPublisher>(settings);
    connect(publisher.get(), &MqttPublisher::errorOccurred, this,
            [](const QString &message) { ErrorBox::show(message); });
    publisher->setPortName(m_session->port()->Port());
    publisher->start();
    m_publisher = std::move(publisher);
    m_session->addSink(m_publisher.get());
    m_action->setText(QStringLiteral("Stop publishing to %1").arg(target.broker()));
}

void PublishControl::stopPublishing()
{
    if (!m_publisher)
        return;
    if (m_session)
        m_session->removeSink(m_publisher.get());
    m_publisher->stop();
    m_publisher.reset();
    m_action->setText(QStringLiteral("Publish..."));
}

void PublishControl::storePassword(const PublishChoice &choice)
{
    if (choice.user.isEmpty())
        return;
    auto *job = new QKeychain::WritePasswordJob(KeyringService, this);
    job->setKey(keyringKey(choice));
    job->setTextData(choice.password);
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *done) {
        if (done->error() != QKeychain::NoError)
            ErrorBox::show(
                QStringLiteral("The broker's password could not be kept in the keyring (%1); it is "
                               "used until the program ends")
                    .arg(done->errorString()));
    });
    job->start();
}

void PublishControl::withStoredPassword(PublishChoice choice, std::function<void(const PublishChoice &)> then)
{
    if (choice.user.isEmpty()) {
        then(choice);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(KeyringService, this);
    job->setKey(keyringKey(choice));
    connect(job, &QKeychain::Job::finished, this, [choice, then](QKeychain::Job *done) mutable {
        // No keyring or no entry: the dialog asks for the password.
        if (done->error() == QKeychain::NoError)
            choice.password = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
        then(choice);
    });
    job->start();
}
