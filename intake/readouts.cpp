/*
 * Builds the texts of the readouts and the sentence that explains the shown level. Both work from
 * the finished numbers in a Reading and compute no level or power themselves, so the sum ends in
 * the same levelDbm the readout shows. The readouts go through FormatFixedWithin and its width
 * limits, the sentence through signedNumber and term, which have none.
 */
#include "intake/readouts.h"

#include <QRegularExpression>
#include <cmath>

#include "intake/formatfixed.h"
#include "intake/reading.h"

ReadoutTexts readoutTexts(const Reading &reading, bool levelTraceOn, bool amplitudeTraceOn)
{
    ReadoutTexts texts;
    if (levelTraceOn) {
        // The limit counts the number with its sign and point but not the unit: -1200.0 takes 7
        // characters and fits, -12000.0 does not.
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

namespace
{

/// A number with the typographic minus, as the sum reads in a sentence.
QString signedNumber(double value, int decimals)
{
    QString text = QString::number(std::abs(value), 'f', decimals);
    // The minus needs a digit other than 0 left after rounding, so -0.04 at one decimal reads 0.0.
    return value < 0 && text.contains(QRegularExpression(QStringLiteral("[1-9]")))
               ? QStringLiteral("\u2212") + text
               : text;
}

/// " + 3.42 dB" or " \u2212 1.50 dB".
QString term(double value, int decimals)
{
    const QString magnitude = QString::number(std::abs(value), 'f', decimals);
    return (value < 0 ? QStringLiteral(" \u2212 ") : QStringLiteral(" + ")) + magnitude +
           QStringLiteral(" dB");
}

} // namespace

QString levelSumText(const Reading &reading, const QString &tableName)
{
    // The total follows the finest term: with a correction of 3.42, a total rounded to -6.6 would
    // not match its terms.
    const int decimals = reading.correctionDb ? 2 : 1;
    QString text = signedNumber(reading.levelDb, 1) + QStringLiteral(" dBm from the meter") +
                   term(reading.attenuatorDb, 0) + QStringLiteral(" attenuator");
    if (reading.correctionDb) {
        text += term(*reading.correctionDb, 2) +
                QStringLiteral(" (%1 at %2 MHz%3)")
                    .arg(tableName)
                    .arg(reading.frequencyMhz.value_or(0))
                    .arg(reading.correctionOutside ? QStringLiteral(", beyond the table") : QString());
    }
    return text + QStringLiteral(" = ") + signedNumber(reading.levelDbm, decimals) + QStringLiteral(" dBm");
}
