/*
 * Turns a power level into the text of a reading: the level is rounded, converted to a
 * peak-to-peak voltage, and that voltage is squeezed into four characters.
 */
#include "readingline.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double LoadOhms = 50.0;
constexpr int FieldWidth = 4;
constexpr double LargestPlainField = 9999.0;
constexpr double LargestField = 99e9;

QByteArray rightAligned(qint64 value)
{
    return QByteArray::number(value).rightJustified(FieldWidth, ' ');
}
} // namespace

double amplitudeMicrovoltsPp(double levelDbm)
{
    // 0 dBm is 1 mW, hence the 30. For -20 dBm this gives 1e-5 W, and about 63246 uVpp below.
    const double watts = std::pow(10.0, (levelDbm - 30.0) / 10.0);
    return 2.0 * std::sqrt(2.0) * std::sqrt(watts * LoadOhms) * 1e6;
}

QByteArray amplitudeField(double microvoltsPp)
{
    // The upper limit yields "99E9", the largest value whose exponent still fits one digit.
    const double value = std::clamp(microvoltsPp, 0.0, LargestField);
    // Comparing the rounded value keeps 9.9996 from becoming a five-digit "10000"; it falls
    // through to "  10".
    if (std::round(value * 1000.0) <= LargestPlainField)
        return rightAligned(std::llround(value * 1000.0)) + "uVpp";
    if (std::round(value) <= LargestPlainField)
        return rightAligned(std::llround(value));
    int exponent = static_cast<int>(std::floor(std::log10(value))) - 1;
    qint64 mantissa = std::llround(value / std::pow(10.0, exponent));
    // Rounding can reach three digits: 9999.6 gives 100 with exponent 2, which becomes "10E3".
    if (mantissa >= 100) {
        mantissa = std::llround(static_cast<double>(mantissa) / 10.0);
        ++exponent;
    }
    return QByteArray::number(mantissa) + 'E' + QByteArray::number(exponent);
}

QByteArray readingLine(double levelDbm)
{
    // Round first, so the amplitude matches the level as shown and -0.04 does not read "-0.0".
    const double shown = std::round(levelDbm * 10.0) / 10.0 + 0.0;
    return ' ' + QByteArray::number(shown, 'f', 1) + "  dBm" + amplitudeField(amplitudeMicrovoltsPp(shown));
}
