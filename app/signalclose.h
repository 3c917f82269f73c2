#pragma once

#include <QObject>
#include <QPointer>

class TerminationSignals;
class QWidget;

/// Turns SIGTERM and SIGINT into a close of the window, as its close button
/// does, through the event loop (see TerminationSignals). A close that the
/// window refuses (a closing step failed) keeps it open; the next signal
/// ends the program.
class SignalClose : public QObject
{
    Q_OBJECT
public:
    explicit SignalClose(QWidget *window, QObject *parent = nullptr);
    /// Puts the two signals back to their default actions.
    ~SignalClose() override;

    /// Whether the handlers are in place: false where the system has no such
    /// signals or the socket pair could not be made.
    bool isActive() const;

signals:
    /// A signal arrived and the window was asked to close.
    void closeRequested(int signalNumber);

private:
    void onSignal(int signalNumber);

    QPointer<QWidget> m_window;
    TerminationSignals *m_signals;
};
