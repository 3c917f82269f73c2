/*
 * Thins a stream of requests into spaced frames. request() either shows at once or starts a
 * single-shot timer; the timer and fire() lead to the same show(), which stops the timer, so a
 * waiting frame is not shown twice.
 */
#include "common/framethrottle.h"

#include "common/monotonic.h"

#include <QTimer>
#include <algorithm>

FrameThrottle::FrameThrottle(QObject *parent, Clock clock, qint64 intervalMs)
    : QObject(parent), m_clock(std::move(clock)), m_intervalMs(intervalMs), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &FrameThrottle::show);
}

qint64 FrameThrottle::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

bool FrameThrottle::withinFrame() const
{
    return m_timer->isActive() || (m_hadFrame && now() - m_lastFrame < m_intervalMs);
}

bool FrameThrottle::isPending() const
{
    return m_timer->isActive();
}

qint64 FrameThrottle::remainingMs() const
{
    return m_timer->isActive() ? m_timer->remainingTime() : -1;
}

void FrameThrottle::setInterval(qint64 intervalMs)
{
    if (intervalMs == m_intervalMs)
        return;
    m_intervalMs = intervalMs;
    if (m_timer->isActive())
        waitRestOfFrame(now() - m_lastFrame);
}

void FrameThrottle::request()
{
    // A waiting frame whose time has come shows now, not after a late timer.
    const qint64 since = now() - m_lastFrame;
    // At 80 ms, a request 30 ms after a frame waits 50 ms, and further ones share that timer. A
    // negative age, possible after a change of clock, shows at once.
    if (!m_hadFrame || since >= m_intervalMs || since < 0)
        show();
    else if (!m_timer->isActive())
        waitRestOfFrame(since);
}

void FrameThrottle::waitRestOfFrame(qint64 since)
{
    m_timer->start(int(std::clamp<qint64>(m_intervalMs - since, 0, m_intervalMs)));
}

void FrameThrottle::cancel()
{
    m_timer->stop();
}

void FrameThrottle::fire()
{
    if (m_timer->isActive())
        show();
}

void FrameThrottle::show()
{
    // The state is settled before the signal, so a request() made from a slot counts from this
    // frame.
    m_timer->stop();
    m_lastFrame = now();
    m_hadFrame = true;
    emit frame();
}
