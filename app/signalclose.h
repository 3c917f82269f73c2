#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

/// Turns SIGTERM and SIGINT into a close of the window, as its close button
/// does, through the event loop: the signal handler only writes a byte to a
/// socket pair, whose notifier then closes the window. A close that the
/// window refuses (a closing step failed) keeps it open; the handler has put
/// both signals back to their default by then, so the next one ends the
/// program. Does nothing where there are no such signals.
class SignalClose : public QObject
{
    Q_OBJECT
public:
    explicit SignalClose(QWidget *window, QObject *parent = nullptr);
    /// Puts the two signals back to their default actions.
    ~SignalClose() override;

    /// Whether the handlers are in place: false where the system has no such
    /// signals or the socket pair could not be made.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    /// A signal arrived and the window was asked to close.
    void closeRequested(int signalNumber);

private:
    void onSignal();

    QPointer<QWidget> m_window;
    QSocketNotifier *m_notifier = nullptr;
};
