/*
 * Ties one menu action to publishing over MQTT and hands the session what it needs to open a meter
 * behind a broker. The action toggles: with a publisher running it stops it, otherwise the last
 * choice is filled with its stored password, confirmed in the dialog, published and only then
 * saved. Keyring reads finish later through the event loop, so the rest of the work travels as
 * callbacks. For a remote meter the password is sought among this run's answers, then in the
 * keyring, then from the user, and a refused one goes straight to the question.
 */
#include "app/publishcontrol.h"

#include "common/apperror.h"
#include "common/usersettings.h"
#include "link/comport.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqtttarget.h"
#include "session/metersession.h"
#include "widgets/errorbox.h"
#include "widgets/guard.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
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

/// The keyring's entry for a user at a broker, by the broker's parsed
/// address: the Publish dialog and a remote meter's port find the same one.
QString keyringKey(const QString &user, const MqttTarget &target)
{
    // The user is part of the entry, so two users at one broker keep separate passwords.
    return user + QLatin1Char('@') + target.broker();
}

QString keyringKey(const PublishChoice &choice)
{
    // Text that does not parse as a broker still yields a key, made from the text as typed.
    // Without this a bad saved address would throw before the dialog opens to correct it.
    try {
        return keyringKey(choice.user, MqttTarget::parse(choice.url()));
    } catch (const AppError &) {
        return choice.user + QLatin1Char('@') + choice.broker;
    }
}

// The broker and the use of TLS must both agree; user and topic do not count. A choice that does
// not parse matches no target.
bool sameBroker(const PublishChoice &choice, const MqttTarget &target)
{
    try {
        const MqttTarget chosen = MqttTarget::parse(choice.url());
        return chosen.broker() == target.broker() && chosen.tls == target.tls;
    } catch (const AppError &) {
        return false;
    }
}

} // namespace

PublishControl::PublishControl(MeterSession &session, QWidget *window)
    : QObject(window), m_session(&session), m_window(window),
      m_action(new QAction(QStringLiteral("Publish..."), window))
{
    m_action->setObjectName(QStringLiteral("PublishAction"));
    connect(m_action, &QAction::triggered, this, [this] { guarded([this] { execute(); }); });
    connect(&session, &MeterSession::openFailed, this, &PublishControl::remoteOpenFailed);
    m_passwordAsker = [this](const QString &user, const QString &broker) -> std::optional<QString> {
        // ok tells Cancel from an empty password: Cancel gives no value, while an empty field that
        // is accepted gives an empty string.
        bool ok = false;
        const QString password = QInputDialog::getText(
            m_window, QStringLiteral("Broker password"),
            QStringLiteral("Password for %1 at %2:").arg(user, broker), QLineEdit::Password, QString(), &ok);
        return ok ? std::optional<QString>(password) : std::nullopt;
    };
    m_asker = [this](const PublishChoice &initial) -> std::optional<PublishChoice> {
        PublishDialog dialog(initial, m_window);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    };
}

PublishControl::~PublishControl()
{
    // The session holds a plain pointer to the publisher, so the sink has to be removed before the
    // member is destroyed.
    stopPublishing();
}

PublishChoice PublishControl::lastChoice() const
{
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    PublishChoice c;
    c.broker = settings->value(BrokerKey).toString();
    c.topic = settings->value(TopicKey).toString();
    // QoS is 1 until one has been saved; the text fields start empty.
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
        // The keyring may answer after execute() has returned, when the guard around it is gone,
        // so the callback needs its own.
        guarded([&] {
            const std::optional<PublishChoice> choice = m_asker(initial);
            if (!choice)
                return;
            // Publishing comes first: if it throws, neither the settings nor the kept password
            // change.
            publish(*choice);
            const std::unique_ptr<QSettings> settings = UserSettings::open();
            settings->setValue(BrokerKey, choice->broker);
            settings->setValue(TopicKey, choice->topic);
            settings->setValue(QosKey, choice->qos);
            settings->setValue(CaFileKey, choice->caFile);
            settings->setValue(UserKey, choice->user);
            // The password goes to the keyring alone.
            if (!choice->user.isEmpty())
                storePassword(keyringKey(*choice), choice->password);
        });
    });
}

void PublishControl::publish(const PublishChoice &choice)
{
    // The old publisher ends before the new address is parsed, so a choice that throws leaves
    // nothing publishing.
    stopPublishing();
    const MqttTarget target = MqttTarget::parse(choice.url());
    const qint64 limit =
        UserSettings::open()->value(QLatin1String(MqttPublisher::QueueLimitKey)).toLongLong();
    MqttPublisher::Settings settings = MqttPublisher::settingsFor(target, limit);
    // These go in before the publisher is made, since it takes its settings in the constructor.
    settings.qos = choice.qos;
    settings.connection.caFile = choice.caFile;
    settings.connection.password = choice.password;
    // Held locally until it has started. If a step before the move throws, m_publisher stays empty
    // and the action still offers to publish.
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
    // The session may already be gone, and m_session is then null. While it lives, the sink is
    // removed first, so no reading reaches a publisher that is stopping.
    if (m_session)
        m_session->removeSink(m_publisher.get());
    m_publisher->stop();
    m_publisher.reset();
    m_action->setText(QStringLiteral("Publish..."));
}

void PublishControl::storePassword(const QString &key, const QString &password)
{
    // Kept here too: without a keyring it is asked for once a run, not once a connect.
    m_passwordsThisRun.insert(key, password);
    // The job runs in the background and deletes itself once finished; a failed write only shows a
    // message, as the copy above still serves.
    auto *job = new QKeychain::WritePasswordJob(KeyringService, this);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *done) {
        if (done->error() != QKeychain::NoError)
            ErrorBox::show(
                QStringLiteral("The broker's password could not be kept in the keyring (%1); it is "
                               "used until the program ends")
                    .arg(done->errorString()));
    });
    job->start();
}

void PublishControl::withRemoteAccess(const QString &port, std::function<void()> then)
{
    // A port that is not a broker's address goes straight on, and the session's access is left as
    // it was.
    if (!MqttTarget::isTarget(port)) {
        then();
        return;
    }
    const MqttTarget target = MqttTarget::parse(port);
    MqttAccess access;
    // The authority chosen for publishing to this broker serves its meters too.
    const PublishChoice last = lastChoice();
    // The file is taken over only for the same broker with the same TLS use; otherwise
    // access.caFile keeps its default.
    if (sameBroker(last, target))
        access.caFile = last.caFile;
    // A keyring's answer comes later: the session may be gone by then.
    const auto proceed = [this, then](const MqttAccess &ready) {
        if (!m_session)
            return;
        m_session->setRemoteAccess(ready);
        then();
    };
    if (target.user.isEmpty()) {
        proceed(access);
        return;
    }
    const QString key = keyringKey(target.user, target);
    // Takes its own copy of the access to add the password to. On Cancel nothing is stored and
    // then() is not called; a refused mark stays, so the next connect asks again.
    const auto useAsked = [this, target, key, proceed](MqttAccess asked) {
        const std::optional<QString> password = m_passwordAsker(target.user, target.broker());
        if (!password)
            return;
        m_refusedPasswords.remove(key);
        asked.password = *password;
        storePassword(key, *password);
        proceed(asked);
    };
    // Checked before the keyring, which may still hold the refused password and would hand it out
    // again.
    if (m_refusedPasswords.contains(key)) {
        // The broker refused what was kept: the user is asked, and the answer kept instead.
        useAsked(access);
        return;
    }
    if (m_passwordsThisRun.contains(key)) {
        access.password = m_passwordsThisRun.value(key);
        proceed(access);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(KeyringService, this);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this,
            [this, key, access, useAsked, proceed](QKeychain::Job *done) mutable {
                guarded([&] {
                    // No keyring, or nothing kept for this user there: asked, then kept.
                    if (done->error() != QKeychain::NoError) {
                        useAsked(access);
                        return;
                    }
                    access.password = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
                    // Later connects in this run find the password here and need no keyring job.
                    m_passwordsThisRun.insert(key, access.password);
                    proceed(access);
                });
            });
    job->start();
}

void PublishControl::remoteOpenFailed()
{
    // Only a refusal of the access counts; after any other failure the kept password stays in use.
    if (!m_session || !m_session->remoteAccessRefused())
        return;
    try {
        const MqttTarget target = MqttTarget::parse(m_session->port()->Port());
        // Built as in withRemoteAccess(), so the mark is found at the next connect. The key leaves
        // one container and enters the other, which makes that connect ask.
        const QString key = keyringKey(target.user, target);
        m_passwordsThisRun.remove(key);
        m_refusedPasswords.insert(key);
    } catch (const AppError &) {
    }
}

void PublishControl::withStoredPassword(PublishChoice choice, std::function<void(const PublishChoice &)> then)
{
    if (choice.user.isEmpty()) {
        then(choice);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(KeyringService, this);
    job->setKey(keyringKey(choice));
    // then() is called whether or not the read succeeds. The choice is captured by value because
    // this function has returned by the time the job finishes.
    connect(job, &QKeychain::Job::finished, this, [choice, then](QKeychain::Job *done) mutable {
        // No keyring or no entry: the dialog asks for the password.
        if (done->error() == QKeychain::NoError)
            choice.password = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
        then(choice);
    });
    job->start();
}
