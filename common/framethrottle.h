#pragma once

#include <QObject>
#include <functional>

class QTimer;

/// Decides when something that changes with every reading is shown: at once
/// after a pause, at most once a frame under a stream. The clock is injected
/// (milliseconds, monotonic), so the decision can be tested without waiting.
class FrameThrottle : public QObject
{
    Q_OBJECT
public:
    /// 12.5 frames a second: faster than a bench meter's own display changes,
    /// and each frame costs the window and the X server more than a line does.
    static constexpr qint64 IntervalMs = 80;
    /// For frames that show what is handed over every IntervalMs: with the
    /// same interval most hand-overs would land a fraction of a millisecond
    /// early and wait for a timer, a wake-up and a frame's delay for nothing.
    static constexpr qint64 FollowIntervalMs = IntervalMs * 3 / 4;

    using Clock = std::function<qint64()>;
    /// An empty clock means the system's monotonic clock.
    explicit FrameThrottle(QObject *parent = nullptr, Clock clock = {}, qint64 intervalMs = IntervalMs);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    /// The least time between frames; a frame already waiting moves to the
    /// new interval's end (at once when that has passed).
    void setInterval(qint64 intervalMs);
    qint64 interval() const { return m_intervalMs; }

    /// Something changed: a frame now when the last was at least an interval
    /// ago, otherwise one frame when the interval is over.
    void request();
    /// A frame is waiting, or the last came less than an interval ago.
    bool withinFrame() const;
    bool isPending() const;
    /// Milliseconds until the waiting frame, or -1 when none waits.
    qint64 remainingMs() const;
    /// Drops a waiting frame.
    void cancel();
    /// The throttle's clock now.
    qint64 now() const;
    /// Runs a waiting frame now (the timer's own path; tests call it to step).
    void fire();

signals:
    void frame();

private:
    /// Starts the timer for what is left of the interval, since ms after the last frame.
    void waitRestOfFrame(qint64 since);
    void show();

    Clock m_clock;
    qint64 m_intervalMs;
    qint64 m_lastFrame = 0;
    bool m_hadFrame = false;
    QTimer *m_timer;
};
