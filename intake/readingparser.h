#pragma once

#include "intake/reading.h"
#include "intake/samplebuffer.h"

#include <QString>
#include <optional>

/// Turns reading lines into a level and an amplitude, keeps the peak hold and
/// the two sample series.
///
/// A reading line is one character, the level, two blanks, "dBm", a field of
/// four characters with the amplitude, and "uVpp" anywhere when the amplitude
/// is to be divided by 1000; e.g. " -45.3  dBm 123uVpp".
class ReadingParser
{
public:
    static constexpr double LevelPlotOffset = 58.0;
    static constexpr double NoPeak = -100.0;

    /// Parses one line with the attenuator value of this moment and the
    /// correction (dB) at the reading's frequency, which the shown level and
    /// powers include as the attenuator does. A line
    /// without the level marker "  dB" is no reading: nothing changes and the
    /// result is empty. Otherwise one element is appended to each series, the
    /// peak hold follows, and the reading comes back with its numbers (the
    /// line and the frequency are the caller's to fill in).
    ///
    /// Throws AppError("Floating point overflow") for a line whose numbers or
    /// powers leave the double range, before anything has changed.
    std::optional<Reading> parse(const QString &line, int attenuatorDb, double correctionDb = 0);

    /// The periodic peak reset: the next reading starts a new peak.
    void resetPeak();
    void clearSeries();

    /// Highest level (dB) since start or the last reset; a level must be
    /// strictly greater to replace it.
    double PeakLevel = NoPeak;
    /// 10^(0.1 PeakLevel), recomputed at every reading, so the reset value is
    /// never shown.
    double PeakPowerMilliwatt = NoPeak;
    /// Level plus LevelPlotOffset, one element per reading.
    SampleBuffer LevelSamples;
    /// Amplitude (already divided for "uVpp"), one element per reading.
    SampleBuffer AmplitudeSamples;
};
