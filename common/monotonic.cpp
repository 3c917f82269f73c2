/*
 * Reads the system's clocks and derives wall time from an injected monotonic source.
 */
#include "common/monotonic.h"

#include <QDateTime>
#include <QElapsedTimer>

qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

Clock::Clock(Source monotonic, int) : m_monotonic(std::move(monotonic))
{
    // A source at 5000 with wall time 105000 gives an offset of 100000.
    if (m_monotonic)
        m_wallAtZero = ::wallMs() - m_monotonic();
}

qint64 Clock::wallMs() const
{
    return m_monotonic ? m_wallAtZero + m_monotonic() : ::wallMs();
}
