/*
 * Turns received bytes into time-stamped lines and hands them on in batches, at most one per frame
 * interval through takeDue. It has no clock: callers pass the time in, and nextDeadline tells when
 * advance is next worth calling.
 */
#include "link/linegatherer.h"

#include <algorithm>

LineGatherer::LineGatherer(qint64 frameIntervalMs, qint64 quietGapMs)
    : m_frameIntervalMs(frameIntervalMs), m_quietGapMs(quietGapMs)
{
}

void LineGatherer::feed(QByteArrayView bytes, qint64 nowMs, qint64 wallMs)
{
    m_lastBytes = nowMs;
    m_lastBytesWall = wallMs;
    if (bytes.isEmpty())
        return;
    m_assembler.feed(bytes, m_completed);
    if (m_completed.isEmpty())
        return;
    // Only the first line of a batch sets its due time; later ones join without delaying it.
    const bool wasEmpty = m_batch.isEmpty();
    for (QString &text : m_completed)
        m_batch.append(ReceivedLine{std::move(text), nowMs, wallMs});
    m_linesMade += m_completed.size();
    m_completed.clear();
    if (wasEmpty)
        startBatch(nowMs);
}

bool LineGatherer::quietGapOver(qint64 nowMs) const
{
    return m_assembler.hasPending() && nowMs - m_lastBytes >= m_quietGapMs;
}

void LineGatherer::endQuietLine(qint64 nowMs, qint64 unreadBytes)
{
    // Unread bytes may continue the pending text, so it is not ended yet.
    if (!quietGapOver(nowMs) || unreadBytes > 0)
        return;
    const bool wasEmpty = m_batch.isEmpty();
    m_batch.append(ReceivedLine{m_assembler.takePending(), m_lastBytes, m_lastBytesWall});
    ++m_linesMade;
    if (wasEmpty)
        startBatch(nowMs);
}

void LineGatherer::startBatch(qint64 nowMs)
{
    // A batch is due at once after a pause, else a frame after the last one.
    const qint64 since = nowMs - m_lastFrame;
    // With a 20 ms interval and a frame at 100, a batch begun at 105 is due at 120, one begun at
    // 130 at once. A negative difference also means at once.
    m_dueAt =
        !m_hadFrame || since >= m_frameIntervalMs || since < 0 ? nowMs : m_lastFrame + m_frameIntervalMs;
}

qint64 LineGatherer::nextDeadline() const
{
    qint64 next = -1;
    if (!m_batch.isEmpty())
        next = m_dueAt;
    if (m_assembler.hasPending()) {
        const qint64 gapEnd = m_lastBytes + m_quietGapMs;
        next = next < 0 ? gapEnd : std::min(next, gapEnd);
    }
    return next;
}

ReceivedLines LineGatherer::takeDue(qint64 nowMs)
{
    if (m_batch.isEmpty() || nowMs < m_dueAt)
        return {};
    m_lastFrame = nowMs;
    m_hadFrame = true;
    return std::exchange(m_batch, {});
}

ReceivedLines LineGatherer::advance(qint64 nowMs, const std::function<qint64()> &unreadBytes)
{
    // A line ended here can leave in the same call.
    if (quietGapOver(nowMs))
        endQuietLine(nowMs, unreadBytes());
    return takeDue(nowMs);
}

ReceivedLines LineGatherer::takeAll()
{
    return std::exchange(m_batch, {});
}
