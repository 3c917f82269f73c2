#pragma once

#include "intake/reading.h"

#include <QtGlobal>

/// Whatever takes the meter's readings from a MeterSession: the recorder, the
/// bench, the sweep, the history, a plan, a publisher. Each sink sees every
/// reading from the meter, in order, by a plain call; a sink may add or
/// remove sinks, itself included, from inside any of these calls.
class ReadingSink
{
public:
    virtual ~ReadingSink() = default;

    /// The link came up: readings may follow.
    virtual void begin() {}
    /// One reading from the meter.
    virtual void take(const Reading &reading) = 0;
    /// A frequency command went to the meter at sentMs, on the session's
    /// clock: readings stamped from then on are measured at mhz.
    virtual void frequencyChanged(int mhz, qint64 sentMs)
    {
        Q_UNUSED(mhz);
        Q_UNUSED(sentMs);
    }
    /// The link closed or was lost; no reading follows until the next begin.
    virtual void end() {}
};
