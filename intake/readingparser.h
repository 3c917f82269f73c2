#pragma once

#include "intake/samplebuffer.h"

#include <QString>
#include <optional>

/// The readout texts one reading line gives. Label8 and Label15 are empty when
/// the level trace is off: those readouts then keep their texts.
struct ReadoutTexts {
    QString Label4;
    std::optional<QString> Label8;
    std::optional<QString> Label15;
    QString Label7;
};

/// Turns reading lines into a level and an amplitude, keeps the peak hold and
/// the two sample series, and gives the readout texts.
///
/// A reading line is one character, the level, two blanks, "dBm", a field of
/// four characters with the amplitude, and "uVpp" anywhere when the amplitude
/// is to be divided by 1000; e.g. " -45.3  dBm 123uVpp".
class ReadingParser
{
public:
    static constexpr double LevelPlotOffset = 58.0;
    static constexpr double NoPeak = -100.0;

    /// Parses one line with the attenuator value of this moment. A line
    /// without the level marker "  dB" is no reading: nothing changes and the
    /// result is empty. Otherwise one element is appended to each series,
    /// the peak hold follows, and the texts come back; the flags decide only
    /// which texts, never what is parsed or stored.
    ///
    /// Throws AppError("Floating point overflow") for a line whose numbers or
    /// powers leave the double range, before anything has changed.
    std::optional<ReadoutTexts> parse(const QString &line, int attenuatorDb, bool levelTraceOn,
                                      bool amplitudeTraceOn);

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
