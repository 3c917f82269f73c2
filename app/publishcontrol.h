#pragma once

#include "widgets/publishdialog.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class MeterSession;
class MqttPublisher;
class QAction;
class QWidget;

/// The window's "Publish..." action: asks for a broker with the dialog,
/// keeps the password in the desktop's keyring (never in a settings file),
/// and publishes the session's readings until asked to stop. A failure of the
/// broker is the standard box.
class PublishControl : public QObject
{
    Q_OBJECT
public:
    PublishControl(MeterSession &session, QWidget *window);
    ~PublishControl() override;

    QAction *action() const { return m_action; }
    MqttPublisher *publisher() const { return m_publisher.get(); }

    /// Starts publishing as the choice says; throws AppError for a choice
    /// that names no broker or whose queue cannot be opened.
    void publish(const PublishChoice &choice);
    void stopPublishing();

    /// Stands in for the dialog in tests; returns none for Cancel.
    using Asker = std::function<std::optional<PublishChoice>(const PublishChoice &initial)>;
    void setAsker(Asker asker) { m_asker = std::move(asker); }

    /// Gives the session what a meter behind a broker is opened with: the
    /// password the keyring keeps for the port's user at its broker, asked
    /// for once where it keeps none, and the authority chosen for publishing
    /// to the same broker. then() follows at once for any other port, later
    /// for a user's password, and not at all when the asking is cancelled.
    /// Throws AppError for a broker's address that is not one.
    void withRemoteAccess(const QString &port, std::function<void()> then);
    /// Stands in for the password's question in tests; none for Cancel.
    using PasswordAsker = std::function<std::optional<QString>(const QString &user, const QString &broker)>;
    void setPasswordAsker(PasswordAsker asker) { m_passwordAsker = std::move(asker); }

private:
    void execute();
    void storePassword(const QString &key, const QString &password);
    /// A password the broker refused is asked for again at the next connect.
    void remoteOpenFailed();
    void withStoredPassword(PublishChoice choice, std::function<void(const PublishChoice &)> then);
    PublishChoice lastChoice() const;

    /// The window's children go in the order they came: the session may be gone first.
    QPointer<MeterSession> m_session;
    QWidget *m_window;
    QAction *m_action;
    std::unique_ptr<MqttPublisher> m_publisher;
    Asker m_asker;
    PasswordAsker m_passwordAsker;
    /// Passwords given this run, by keyring entry: asked for once a run.
    QHash<QString, QString> m_passwordsThisRun;
    QSet<QString> m_refusedPasswords;
};
