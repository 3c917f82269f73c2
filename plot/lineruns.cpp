#include "plot/lineruns.h"

#include "plot/intdiv.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

void appendLineRuns(QPoint a, QPoint b, const QRect &area, QList<QRect> &runs)
{
    if (area.isEmpty())
        return;
    // Walk along the major axis u, one pixel per step, the minor axis v
    // following at the rounded position. Ordering the ends by u makes the
    // pixels the same whichever way the line is drawn.
    const bool steep = std::abs(qint64(b.y()) - a.y()) > std::abs(qint64(b.x()) - a.x());
    const auto major = [steep](QPoint p) { return qint64(steep ? p.y() : p.x()); };
    const auto minor = [steep](QPoint p) { return qint64(steep ? p.x() : p.y()); };
    if (major(b) < major(a))
        std::swap(a, b);
    const qint64 u0 = major(a);
    const qint64 v0 = minor(a);
    const qint64 steps = major(b) - u0;
    const qint64 rise = minor(b) - v0;
    const qint64 across = std::abs(rise);
    const qint64 sign = rise < 0 ? -1 : 1;
    const qint64 uFirst = steep ? area.top() : area.left();
    const qint64 uLast = steep ? area.bottom() : area.right();
    const qint64 vFirst = steep ? area.left() : area.top();
    const qint64 vLast = steep ? area.right() : area.bottom();

    const qint64 tLow = std::max<qint64>(0, uFirst - u0);
    const qint64 tHigh = std::min<qint64>(steps, uLast - u0);
    if (tLow > tHigh)
        return;
    const auto addRun = [&](qint64 v, qint64 tFrom, qint64 tTo) {
        const int length = int(tTo - tFrom + 1);
        if (steep)
            runs.append(QRect(int(v), int(u0 + tFrom), 1, length));
        else
            runs.append(QRect(int(u0 + tFrom), int(v), length, 1));
    };
    if (across == 0) {
        if (v0 >= vFirst && v0 <= vLast)
            addRun(v0, tLow, tHigh);
        return;
    }

    // Minor offset at step t: round(t x across / steps), halves upwards.
    const auto offsetAt = [&](qint64 t) { return (2 * t * across + steps) / (2 * steps); };
    // The first step whose rounded offset is k.
    const auto firstStepOf = [&](qint64 k) { return ceilDiv(2 * k * steps - steps, 2 * across); };
    qint64 kLow = offsetAt(tLow);
    qint64 kHigh = offsetAt(tHigh);
    if (sign > 0) {
        kLow = std::max(kLow, vFirst - v0);
        kHigh = std::min(kHigh, vLast - v0);
    } else {
        kLow = std::max(kLow, v0 - vLast);
        kHigh = std::min(kHigh, v0 - vFirst);
    }
    for (qint64 k = kLow; k <= kHigh; ++k) {
        const qint64 tFrom = std::max(tLow, firstStepOf(k));
        const qint64 tTo = std::min(tHigh, firstStepOf(k + 1) - 1);
        if (tFrom <= tTo)
            addRun(v0 + sign * k, tFrom, tTo);
    }
}
