/*
 * Announces each termination signal with closeRequested and then closes the window, so listeners
 * run before any closing step; the guarded pointer allows for a window already destroyed.
 */
#include "app/signalclose.h"

#include "common/terminationsignals.h"

#include <QWidget>

SignalClose::SignalClose(QWidget *window, QObject *parent)
    : QObject(parent), m_window(window), m_signals(new TerminationSignals(this))
{
    connect(m_signals, &TerminationSignals::arrived, this, &SignalClose::onSignal);
}

SignalClose::~SignalClose() = default;

bool SignalClose::isActive() const
{
    return m_signals->isActive();
}

void SignalClose::onSignal(int signalNumber)
{
    emit closeRequested(signalNumber);
    if (m_window)
        m_window->close();
}
