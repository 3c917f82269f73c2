#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGTERM and SIGINT into a Qt signal, through the event loop: the
/// handler only writes a byte to a socket pair, whose notifier then emits
/// arrived(). The handler puts both signals back to their default at once,
/// so a second one ends the program whatever the first started. One per
/// process, since the handlers are process-wide; does nothing where there
/// are no such signals.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    /// Puts the two signals back to their default actions.
    ~TerminationSignals() override;

    /// Whether the handlers are in place: false where the system has no such
    /// signals, the socket pair could not be made, or another object has them.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    void arrived(int signalNumber);

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
};
