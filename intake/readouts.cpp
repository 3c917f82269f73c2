#include "intake/readouts.h"

#include "intake/formatfixed.h"
#include "intake/reading.h"

ReadoutTexts readoutTexts(const Reading &reading, bool levelTraceOn, bool amplitudeTraceOn)
{
    ReadoutTexts texts;
    if (levelTraceOn) {
        texts.Label4 = FormatFixedWithin(reading.levelDbm, 1, ReadoutWidth::Level, QLatin1String(" dBm"));
        texts.Label8 =
            FormatFixedWithin(reading.powerMilliwatt, 3, ReadoutWidth::Power, QLatin1String(" mW"));
        texts.Label15 =
            FormatFixedWithin(reading.peakPowerMilliwatt, 3, ReadoutWidth::PeakPower, QLatin1String(" mW"));
    } else {
        texts.Label4 = QStringLiteral("0");
    }
    texts.Label7 = amplitudeTraceOn ? FormatFixedWithin(reading.amplitude, 1, ReadoutWidth::Amplitude,
                                                        QLatin1String(" uVpp"))
                                    : QStringLiteral("0");
    return texts;
}
