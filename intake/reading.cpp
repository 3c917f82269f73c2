/*
 * Pairs a text with one reading of each clock.
 */
#include "intake/reading.h"

#include "common/monotonic.h"

#include <QDateTime>

ReceivedLine ReceivedLine::now(QString text)
{
    return {std::move(text), ::monotonicMs(), QDateTime::currentMSecsSinceEpoch()};
}
