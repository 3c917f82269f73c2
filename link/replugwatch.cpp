/*
 * Retries a lost connection on a timer: watch() starts it, each tick tests presence and then runs
 * the attempt, and a success stops the timer before reconnected() goes out.
 */
#include "link/replugwatch.h"

#include "link/networkport.h"
#include "link/portworker.h"

#include <QFileInfo>
#include <QTimer>

#ifndef Q_OS_UNIX
#include <QSerialPortInfo>
#endif

bool devicePresent(const QString &port)
{
    if (networkPort(port))
        return true;
#ifdef Q_OS_UNIX
    // exists() follows a symlink, so a link to a vanished device is absent.
    return QFileInfo::exists(portDevicePath(port));
#else
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.portName().compare(port, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
#endif
}

ReplugWatch::ReplugWatch(Attempt attempt, QObject *parent)
    : QObject(parent), m_attempt(std::move(attempt)), m_presence(devicePresent), m_pace(new QTimer(this))
{
    m_pace->setInterval(CheckIntervalMs);
    connect(m_pace, &QTimer::timeout, this, &ReplugWatch::check);
}

void ReplugWatch::setPresence(Presence presence)
{
    m_presence = std::move(presence);
}

void ReplugWatch::watch(const QString &port)
{
    m_port = port;
    m_watching = true;
    const int interval = networkPort(port) ? NetworkCheckIntervalMs : CheckIntervalMs;
    // A repeated call at the same pace leaves the running timer alone, so it cannot keep pushing
    // the next check back.
    if (!m_pace->isActive() || m_pace->interval() != interval)
        m_pace->start(interval);
}

void ReplugWatch::stop()
{
    m_watching = false;
    m_pace->stop();
}

void ReplugWatch::check()
{
    if (!m_watching || !m_presence(m_port))
        return;
    // Copied first, so the signal names the port that was tried even if the attempt calls watch().
    const QString port = m_port;
    if (!m_attempt())
        return;
    // Stopped before the signal, so a slot that calls watch() again is not undone.
    stop();
    emit reconnected(port);
}
