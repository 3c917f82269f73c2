#pragma once

#include <cmath>

/// Power in milliwatts of a level in dBm (or a power ratio of a level in dB).
inline double powerMilliwatt(double dbm)
{
    return std::pow(10.0, 0.1 * dbm);
}

/// Level in dBm of a power in milliwatts.
inline double dbmOf(double milliwatt)
{
    return 10 * std::log10(milliwatt);
}
