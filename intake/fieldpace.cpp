/*
 * Restarts one shared interval at every showing, so one outside a frame also delays the next
 * frame's.
 */
#include "intake/fieldpace.h"

bool FieldPace::atFrame(qint64 nowMs)
{
    const qint64 since = nowMs - m_lastShown;
    if (m_shownOnce && since >= 0 && since < IntervalMs)
        return false;
    shown(nowMs);
    return true;
}

void FieldPace::shown(qint64 nowMs)
{
    m_lastShown = nowMs;
    m_shownOnce = true;
}
