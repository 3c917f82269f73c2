#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTimer;

/// Whether the device of a port name is there: its path, or the target of a
/// symlink, exists. Cheap enough to ask twice a second. A network port is
/// always taken as there: only connecting tells.
bool devicePresent(const QString &port);

/// Waits for a vanished serial device to come back and reconnects to it.
///
/// While watching, a timer asks about twice a second whether the port's
/// device is there; each time it is, the attempt runs. A network port cannot
/// be asked: it is tried about every 2 s. A failed attempt keeps
/// the watch going: a device that has just appeared may refuse an open for a
/// moment (its permissions not yet set, another program probing it), and the
/// user who plugged it back in expects it to connect without a second replug.
/// The watch ends with the first attempt that succeeds, or with stop().
class ReplugWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 500;
    static constexpr int NetworkCheckIntervalMs = 2000;

    /// Tells whether the device of a port name is there.
    using Presence = std::function<bool(const QString &port)>;
    /// Connects to the port; true when the link is up. It must not raise.
    /// One still connecting (a network port) returns false: the watch goes
    /// on, and its owner stops it when the link comes up.
    using Attempt = std::function<bool()>;

    explicit ReplugWatch(Attempt attempt, QObject *parent = nullptr);

    /// Replaces the presence check (devicePresent by default).
    void setPresence(Presence presence);

    /// Watches for the port to come back; a watch already running follows
    /// the new name.
    void watch(const QString &port);
    void stop();
    bool watching() const { return m_watching; }
    const QString &port() const { return m_port; }

    /// One check: asks whether the device is there and, when it is, runs the
    /// attempt. The timer runs it every CheckIntervalMs while watching.
    void check();

    /// The timer that paces the checks (running exactly while watching).
    const QTimer *pace() const { return m_pace; }

signals:
    /// An attempt succeeded; the watch has ended.
    void reconnected(const QString &port);

private:
    Attempt m_attempt;
    Presence m_presence;
    QTimer *m_pace;
    QString m_port;
    bool m_watching = false;
};
