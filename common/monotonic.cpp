/*
 * Starts a timer only to read its starting point on the reference clock.
 */
#include "common/monotonic.h"

#include <QElapsedTimer>

qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}
