#include "intake/reading.h"

#include <QDateTime>
#include <QElapsedTimer>

ReceivedLine ReceivedLine::now(QString text)
{
    QElapsedTimer clock;
    clock.start();
    return {std::move(text), clock.msecsSinceReference(), QDateTime::currentMSecsSinceEpoch()};
}
