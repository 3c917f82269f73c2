#pragma once

#include <QString>
#include <optional>

struct Reading;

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
