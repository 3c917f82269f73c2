#pragma once

#include "common/framethrottle.h"

#include <QtGlobal>

/// When the reading field follows the newest line from the meter. The raw
/// line cannot be read at the readouts' rate anyway, and laying the field out
/// and painting it cost more than any other part of a frame: it shows at once
/// after a pause, and under a stream on every other readout frame, in that
/// frame's paint. Times are monotonic milliseconds.
class FieldPace
{
public:
    /// Least time between two showings: more than a frame of a stream, give
    /// or take its timer, and less than the 100 ms between the lines of a
    /// meter at 10 lines a second, whose every line is shown.
    static constexpr qint64 IntervalMs = FrameThrottle::IntervalMs + FrameThrottle::IntervalMs / 8;

    /// A readout frame at nowMs finds a line waiting for the field: true when
    /// the field shows it now (which counts as a showing).
    bool atFrame(qint64 nowMs);
    /// The field showed its line at nowMs outside a frame.
    void shown(qint64 nowMs);

private:
    qint64 m_lastShown = 0;
    bool m_shownOnce = false;
};
