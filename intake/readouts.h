#pragma once

#include <QString>
#include <optional>

struct Reading;

/// The most characters each readout's number may take, so its text fits its
/// label in the window ("-1200.0 dBm", "99999.999 mW", "9999999.9 uVpp");
/// a value beyond reads "out of range".
namespace ReadoutWidth
{
inline constexpr int Level = 7;
inline constexpr int Power = 9;
inline constexpr int PeakPower = 8;
inline constexpr int Amplitude = 9;
} // namespace ReadoutWidth

/// The four readout texts of a reading. Label8 and Label15 are empty when the
/// level trace is off: those readouts then keep their texts.
struct ReadoutTexts {
    QString Label4;
    std::optional<QString> Label8;
    std::optional<QString> Label15;
    QString Label7;
};

/// The readouts as the window shows them; a readout whose trace is off reads "0".
ReadoutTexts readoutTexts(const Reading &reading, bool levelTraceOn, bool amplitudeTraceOn);

/// How the shown level comes about, for the level readout's tooltip:
/// "−40.0 dBm from the meter + 30 dB attenuator + 3.42 dB (cable.s2p at
/// 2400 MHz) = −6.58 dBm". tableName is the loss table's file name; its part
/// is left out when no loss applied to the reading.
QString levelSumText(const Reading &reading, const QString &tableName);
