#pragma once

#include <QtGlobal>

/// Integer division rounded towards minus infinity (C++ rounds towards zero),
/// for pixel coordinates left of or above the canvas origin.
inline qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

/// Integer division rounded towards plus infinity.
inline qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}
