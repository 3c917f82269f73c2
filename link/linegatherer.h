#pragma once

#include "intake/lineassembler.h"
#include "intake/reading.h"

#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

/// What the reading thread does with bytes and time, without the thread, so
/// it can be driven by hand: joins the bytes into lines stamped when they were
/// read, ends a partial line after a quiet gap, and tells when the lines read
/// so far are due for the window: at once after a pause, at most once a frame
/// under a stream. Times are monotonic milliseconds.
class LineGatherer
{
public:
    LineGatherer(qint64 frameIntervalMs, qint64 quietGapMs);

    /// Bytes read at nowMs (wallMs: the same moment on the wall clock). Bytes
    /// that make nothing (telnet's own) still keep a partial line from being quiet.
    void feed(QByteArrayView bytes, qint64 nowMs, qint64 wallMs);
    /// The quiet gap after a partial line has passed by nowMs.
    bool quietGapOver(qint64 nowMs) const;
    /// Ends the partial line when its quiet gap is over and nothing waits
    /// unread behind it: bytes that came in time but were not read yet belong
    /// to the line, which was not quiet, only unheard. The line is stamped
    /// when its last byte was read, as any line is.
    void endQuietLine(qint64 nowMs, qint64 unreadBytes);
    /// When something is next due (a hand-over or the end of a quiet gap);
    /// -1 when nothing is.
    qint64 nextDeadline() const;
    /// The lines due for the window at nowMs, which then counts as a frame;
    /// empty when none are due.
    ReceivedLines takeDue(qint64 nowMs);
    /// What a reader does when it wakes: ends a partial line whose quiet gap
    /// is over (asking unreadBytes only then), and takes the lines due.
    ReceivedLines advance(qint64 nowMs, const std::function<qint64()> &unreadBytes);
    /// Every line read so far, due or not; a partial line stays behind.
    ReceivedLines takeAll();
    /// Whole lines made and not yet taken.
    qsizetype waiting() const { return m_batch.size(); }
    /// Whole lines made so far.
    qint64 linesMade() const { return m_linesMade; }

private:
    void startBatch(qint64 nowMs);

    qint64 m_frameIntervalMs;
    qint64 m_quietGapMs;
    LineAssembler m_assembler;
    QStringList m_completed;
    ReceivedLines m_batch;
    qint64 m_dueAt = 0;
    qint64 m_lastFrame = 0;
    bool m_hadFrame = false;
    qint64 m_lastBytes = 0;
    qint64 m_lastBytesWall = 0;
    qint64 m_linesMade = 0;
};
