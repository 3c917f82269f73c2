#include "intake/readingparser.h"

#include "common/apperror.h"
#include "intake/decibels.h"
#include "intake/textnumber.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cmath>

namespace
{

/// Every value a reading stores or shows must be finite; a level above about
/// 3082.547 dB has a power beyond the double range.
void requireFinite(std::initializer_list<double> values)
{
    for (const double v : values) {
        if (!std::isfinite(v))
            throw floatingPointOverflow();
    }
}

} // namespace

std::optional<Reading> ReadingParser::parse(const QString &s, int attenuatorDb, double correctionDb)
{
    const QStringView line(s);
    const qsizetype marker = line.indexOf(u"  dB");
    if (marker < 0)
        return std::nullopt;

    // The level sits between the first character and the marker; the meter
    // pads it with blanks on either side of the sign.
    QVarLengthArray<QChar, 32> levelText;
    for (const QChar c : marker > 1 ? line.sliced(1, marker - 1) : QStringView()) {
        if (c != QLatin1Char(' '))
            levelText.append(c);
    }
    const double level = TextToNumber(QStringView(levelText.data(), levelText.size()));

    // Four characters right after "dBm" (characters 3 to 6 without it); a
    // blank among them means the field starts one character early.
    const qsizetype unit = line.indexOf(u"dBm");
    const qsizetype fieldStart = std::min(unit < 0 ? 2 : unit + 3, line.size());
    QStringView amplitudeText = line.sliced(fieldStart, std::min<qsizetype>(4, line.size() - fieldStart));
    if (amplitudeText.contains(QLatin1Char(' ')))
        amplitudeText = amplitudeText.sliced(1);
    double amplitude = TextToNumber(amplitudeText);
    if (line.contains(u"uVpp"))
        amplitude /= 1000.0;

    const double peakLevel = level > PeakLevel ? level : PeakLevel;
    const double peakPower = powerMilliwatt(peakLevel);
    // Without a correction this is exactly the attenuator's factor.
    const double attenuatorFactor = powerMilliwatt(attenuatorDb + correctionDb);
    const double power = powerMilliwatt(level) * attenuatorFactor;
    const double shownPeakPower = attenuatorFactor * peakPower;
    const double levelDbm = level + attenuatorDb + correctionDb;
    requireFinite({peakPower, power, shownPeakPower, levelDbm});

    PeakLevel = peakLevel;
    PeakPowerMilliwatt = peakPower;
    LevelSamples.append(level + LevelPlotOffset);
    AmplitudeSamples.append(amplitude);

    Reading reading;
    reading.levelDb = level;
    reading.amplitude = amplitude;
    reading.attenuatorDb = attenuatorDb;
    reading.levelDbm = levelDbm;
    reading.powerMilliwatt = power;
    reading.peakPowerMilliwatt = shownPeakPower;
    return reading;
}

void ReadingParser::resetPeak()
{
    PeakLevel = NoPeak;
    PeakPowerMilliwatt = NoPeak;
}

void ReadingParser::clearSeries()
{
    LevelSamples.clear();
    AmplitudeSamples.clear();
}
