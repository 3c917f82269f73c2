#pragma once

#include <cstdint>
#include <random>

/// What the simulated meter measures: a signal source whose level depends on the frequency the meter is
/// told to measure at, plus a little noise.
class SignalModel
{
public:
    static constexpr double PeakFrequencyMhz = 2400.0;
    static constexpr double PeakLevelDbm = -20.0;
    static constexpr double FloorLevelDbm = -70.0;
    /// Below 1 MHz and above 8000 MHz the meter sees nothing but its own detector floor.
    static constexpr double OutOfRangeLevelDbm = -100.0;
    static constexpr double NoiseDb = 0.3;
    static constexpr std::int64_t InitialFrequencyMhz = 433;

    explicit SignalModel(std::uint32_t seed);

    void setFrequency(std::int64_t mhz) { m_frequencyMhz = mhz; }
    std::int64_t frequency() const { return m_frequencyMhz; }

    /// The noiseless level at a frequency, in dBm.
    static double cleanLevel(std::int64_t mhz);
    /// One measurement at the current frequency: the clean level plus up to ±NoiseDb.
    double measure();
    /// One measurement of a source's level at the meter's input, with the same noise.
    double measureInput(double levelDbm);

private:
    std::int64_t m_frequencyMhz = InitialFrequencyMhz;
    std::mt19937 m_random;
    std::uniform_real_distribution<double> m_noise{-NoiseDb, NoiseDb};
};
