#pragma once

#include "widgets/publishdialog.h"

#include <QObject>
#include <QPointer>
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

private:
    void execute();
    void storePassword(const PublishChoice &choice);
    void withStoredPassword(PublishChoice choice, std::function<void(const PublishChoice &)> then);
    PublishChoice lastChoice() const;

    /// The window's children go in the order they came: the session may be gone first.
    QPointer<MeterSession> m_session;
    QWidget *m_window;
    QAction *m_action;
    std::unique_ptr<MqttPublisher> m_publisher;
    Asker m_asker;
};
