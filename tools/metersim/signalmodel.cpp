#include "signalmodel.h"

#include <cmath>

namespace
{
// Width of the peak: about 20 dB down 400 MHz away, at the floor about 1 GHz away.
constexpr double PeakWidthMhz = 400.0;
constexpr std::int64_t LowestFrequencyMhz = 1;
constexpr std::int64_t HighestFrequencyMhz = 8000;
} // namespace

SignalModel::SignalModel(std::uint32_t seed) : m_random(seed) {}

double SignalModel::cleanLevel(std::int64_t mhz)
{
    if (mhz < LowestFrequencyMhz || mhz > HighestFrequencyMhz)
        return OutOfRangeLevelDbm;
    const double offset = (static_cast<double>(mhz) - PeakFrequencyMhz) / PeakWidthMhz;
    return FloorLevelDbm + (PeakLevelDbm - FloorLevelDbm) * std::exp(-0.5 * offset * offset);
}

double SignalModel::measure()
{
    return cleanLevel(m_frequencyMhz) + m_noise(m_random);
}

double SignalModel::measureInput(double levelDbm)
{
    return levelDbm + m_noise(m_random);
}
