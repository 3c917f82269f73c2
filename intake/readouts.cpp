/*
 * Formats numbers a reading already carries; the two trace switches work independently, one for
 * the level and powers, one for the amplitude.
 */
#include "intake/readouts.h"

#include "intake/formatfixed.h"
#include "intake/reading.h"

ReadoutTexts readoutTexts(const Reading &reading, bool levelTraceOn, bool amplitudeTraceOn)
{
    ReadoutTexts texts;
    if (levelTraceOn) {
        // Attenuator and correction are already in these values, so nothing is added here.
        texts.Label4 = FormatFixed(reading.levelDbm, 3, 1, QLatin1String(" dBm"));
        texts.Label8 = FormatFixed(reading.powerMilliwatt, 3, 3, QLatin1String(" mW"));
        texts.Label15 = FormatFixed(reading.peakPowerMilliwatt, 3, 3, QLatin1String(" mW"));
    } else {
        texts.Label4 = QStringLiteral("0");
    }
    texts.Label7 =
        amplitudeTraceOn ? FormatFixed(reading.amplitude, 3, 1, QLatin1String(" uVpp")) : QStringLiteral("0");
    return texts;
}
