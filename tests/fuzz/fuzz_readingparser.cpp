// The reading parser on any line and any attenuator the spinner allows: a line
// without the level marker changes nothing; a line whose numbers overflow
// raises the overflow error and changes nothing; every other line is one
// reading whose numbers agree with each other, with the series and with the
// peak hold, and whose readouts can be formatted.
#include "common/apperror.h"
#include "fuzzinput.h"
#include "intake/readingparser.h"
#include "intake/readouts.h"

#include <QString>
#include <cmath>

namespace
{

bool sameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

void check(ReadingParser &parser, const QString &line, int attenuator, bool levelOn, bool amplitudeOn)
{
    const qsizetype samplesBefore = parser.LevelSamples.size();
    const double peakBefore = parser.PeakLevel;
    const double peakPowerBefore = parser.PeakPowerMilliwatt;
    const bool isReading = line.contains(QStringLiteral("  dB"));

    std::optional<Reading> reading;
    try {
        reading = parser.parse(line, attenuator);
    } catch (const AppError &e) {
        FUZZ_CHECK(e.message() == QStringLiteral("Floating point overflow"));
        FUZZ_CHECK(isReading);
        FUZZ_CHECK(parser.LevelSamples.size() == samplesBefore);
        FUZZ_CHECK(parser.AmplitudeSamples.size() == samplesBefore);
        FUZZ_CHECK(sameDouble(parser.PeakLevel, peakBefore));
        FUZZ_CHECK(sameDouble(parser.PeakPowerMilliwatt, peakPowerBefore));
        return;
    }
    if (!isReading) {
        FUZZ_CHECK(!reading);
        FUZZ_CHECK(parser.LevelSamples.size() == samplesBefore);
        FUZZ_CHECK(sameDouble(parser.PeakLevel, peakBefore));
        return;
    }
    FUZZ_CHECK(reading);
    const qsizetype expectedSize = std::min<qsizetype>(samplesBefore + 1, SampleBuffer::Capacity);
    FUZZ_CHECK(parser.LevelSamples.size() == expectedSize);
    FUZZ_CHECK(parser.AmplitudeSamples.size() == expectedSize);
    FUZZ_CHECK(std::isfinite(reading->levelDb) && std::isfinite(reading->amplitude));
    FUZZ_CHECK(parser.LevelSamples.at(expectedSize - 1) == reading->levelDb + ReadingParser::LevelPlotOffset);
    FUZZ_CHECK(parser.AmplitudeSamples.at(expectedSize - 1) == reading->amplitude);
    FUZZ_CHECK(reading->attenuatorDb == attenuator);
    FUZZ_CHECK(reading->levelDbm == reading->levelDb + attenuator);
    FUZZ_CHECK(std::isfinite(reading->powerMilliwatt) && reading->powerMilliwatt >= 0);
    FUZZ_CHECK(std::isfinite(reading->peakPowerMilliwatt) && reading->peakPowerMilliwatt >= 0);
    // The peak holds the highest level; a level must be strictly higher to replace it.
    FUZZ_CHECK(parser.PeakLevel == (reading->levelDb > peakBefore ? reading->levelDb : peakBefore));
    FUZZ_CHECK(reading->peakPowerMilliwatt >= reading->powerMilliwatt ||
               reading->powerMilliwatt - reading->peakPowerMilliwatt <= 1e-12 * reading->powerMilliwatt);

    const ReadoutTexts texts = readoutTexts(*reading, levelOn, amplitudeOn);
    FUZZ_CHECK(!texts.Label4.isEmpty() && !texts.Label7.isEmpty());
    FUZZ_CHECK(texts.Label8.has_value() == levelOn && texts.Label15.has_value() == levelOn);
    FUZZ_CHECK(levelOn || texts.Label4 == QStringLiteral("0"));
    FUZZ_CHECK(amplitudeOn || texts.Label7 == QStringLiteral("0"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    ReadingParser parser;
    // Several lines in a row, so the peak hold and its reset take part.
    while (!input.empty()) {
        const int attenuator = int(input.inRange(0, 100));
        const bool levelOn = input.flag();
        const bool amplitudeOn = input.flag();
        if (input.byte() % 8 == 0)
            parser.resetPeak();
        // Lines come from the port one character a byte.
        const std::string line = input.text(200);
        check(parser, QString::fromLatin1(line.data(), qsizetype(line.size())), attenuator, levelOn,
              amplitudeOn);
    }
    return 0;
}
