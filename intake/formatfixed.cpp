#include "intake/formatfixed.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{

/// Significant digits that survive the first rounding step.
constexpr int KeptSignificantDigits = 18;

/// A non-negative decimal below 2^120: digits with the point after pointAt of
/// them. The first digit is a guard 0, so a carry out of the top never needs a
/// shift. 2^120 has 37 integer digits; the longest fraction kept is 18 places.
struct Decimal {
    char digits[64];
    int size = 0;
    int pointAt = 0;
};

/// Reads to_chars' fixed form "123.456".
void readFixed(Decimal &d, const char *text, const char *end)
{
    d.digits[0] = '0';
    d.size = 1;
    d.pointAt = 0;
    for (; text != end; ++text) {
        if (*text == '.')
            d.pointAt = d.size;
        else
            d.digits[d.size++] = *text;
    }
    if (d.pointAt == 0)
        d.pointAt = d.size;
}

/// Reads the digits of to_chars' scientific form "1.23e+45" and returns its
/// exponent.
int readScientific(char *digits, const char *text, const char *end)
{
    int size = 0;
    for (; text != end && *text != 'e'; ++text) {
        if (*text != '.')
            digits[size++] = *text;
    }
    int exponent = 0;
    std::from_chars(text + (text[1] == '+' ? 2 : 1), end, exponent);
    return exponent;
}

/// Rounds half up after `keep` digits from the left, writing dropped integer
/// digits as 0.
void roundKeeping(Decimal &d, int keep)
{
    if (keep < 1 || keep >= d.size)
        return;
    const bool up = d.digits[keep] >= '5';
    d.size = keep;
    for (int i = keep - 1; up && i >= 0; --i) {
        if (d.digits[i] == '9') {
            d.digits[i] = '0';
        } else {
            ++d.digits[i];
            break;
        }
    }
    while (d.size < d.pointAt)
        d.digits[d.size++] = '0';
}

/// Binary places after the point in the exact value of a finite double; 0 for
/// whole numbers.
int binaryPlaces(double magnitude)
{
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = int(bits >> 52) & 0x7ff;
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased != 0)
        mantissa |= std::uint64_t(1) << 52;
    if (mantissa == 0)
        return 0;
    const int exponent = (biased == 0 ? -1074 : biased - 1075) + std::countr_zero(mantissa);
    return exponent < 0 ? -exponent : 0;
}

/// Integer digits of a magnitude below 2^64, at least 1.
int integerDigits(double magnitude)
{
    auto whole = std::uint64_t(magnitude);
    int count = 1;
    for (; whole >= 10; whole /= 10)
        ++count;
    return count;
}

/// The first rounding step: to nearest at 18 significant digits (17 decimal
/// places below 10), ties away from zero. to_chars rounds correctly but sends
/// an exact tie to even, so a tie takes the exact digits and rounds by hand.
/// A tie needs a value whose exact expansion ends one place after the kept
/// ones, which only a value with that many binary places has.
void keptDigits(Decimal &d, double magnitude)
{
    char text[64];
    const int places = binaryPlaces(magnitude);
    if (places >= 1 && places <= KeptSignificantDigits &&
        places == KeptSignificantDigits + 1 - integerDigits(magnitude)) {
        const auto result =
            std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, places);
        readFixed(d, text, result.ptr);
        roundKeeping(d, d.size - 1);
    } else if (magnitude < 10) {
        const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed,
                                          KeptSignificantDigits - 1);
        readFixed(d, text, result.ptr);
    } else {
        const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                                          KeptSignificantDigits - 1);
        d.digits[0] = '0';
        const int exponent = readScientific(d.digits + 1, text, result.ptr);
        d.size = 1 + KeptSignificantDigits;
        d.pointAt = exponent + 2;
        while (d.size < d.pointAt)
            d.digits[d.size++] = '0';
    }
}

/// Writes text into a new string: blanks up to `width`, the text, the unit.
class Output
{
public:
    Output(qsizetype textSize, int width, QLatin1String unit)
        : m_text(std::max<qsizetype>(textSize, width) + unit.size(), Qt::Uninitialized), m_at(m_text.data()),
          m_unit(unit)
    {
        for (qsizetype i = textSize; i < width; ++i)
            put(' ');
    }
    void put(char c) { *m_at++ = QLatin1Char(c); }
    void put(const char *text, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            put(text[i]);
    }
    QString take()
    {
        put(m_unit.data(), m_unit.size());
        return std::move(m_text);
    }

private:
    QString m_text;
    QChar *m_at;
    QLatin1String m_unit;
};

QString exponentForm(double magnitude, bool negative, int width, QLatin1String unit)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                                      KeptSignificantDigits - 1);
    char digits[KeptSignificantDigits];
    int exponent = readScientific(digits, text, result.ptr);

    const int significant = std::max(2, width - 1);
    if (significant < KeptSignificantDigits && digits[significant] >= '5') {
        int i = significant - 1;
        for (; i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            ++exponent;
        }
    }

    char exponentText[8];
    const int exponentSize =
        std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(exponent)).ptr -
        exponentText;
    const int exponentWidth = std::max(4, exponentSize);
    Output out(1 + significant + 1 + 2 + exponentWidth, width, unit);
    out.put(negative ? '-' : ' ');
    for (int i = 0; i < significant; ++i) {
        out.put(i < KeptSignificantDigits ? digits[i] : '0');
        if (i == 0)
            out.put('.');
    }
    out.put('E');
    out.put(exponent < 0 ? '-' : '+');
    for (int i = exponentSize; i < exponentWidth; ++i)
        out.put('0');
    out.put(exponentText, exponentSize);
    return out.take();
}

QString nonFinite(double value, int width, QLatin1String unit)
{
    const QLatin1String text = std::isnan(value) ? QLatin1String("NAN")
                               : value < 0       ? QLatin1String("-INF")
                                                 : QLatin1String("INF");
    Output out(text.size(), width, unit);
    out.put(text.data(), text.size());
    return out.take();
}

} // namespace

QString FormatFixed(double value, int width, int decimals, QLatin1String unit)
{
    if (!std::isfinite(value))
        return nonFinite(value, width, unit);

    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    if (magnitude >= 0x1p120)
        return exponentForm(magnitude, negative, width, unit);

    decimals = std::clamp(decimals, 0, 18);
    Decimal d;
    keptDigits(d, magnitude);
    roundKeeping(d, d.pointAt + decimals);

    int lead = 0;
    while (lead < d.pointAt - 1 && d.digits[lead] == '0')
        ++lead;
    const int integerSize = d.pointAt - lead;
    Output out(int(negative) + integerSize + (decimals > 0 ? 1 + decimals : 0), width, unit);
    if (negative)
        out.put('-');
    out.put(d.digits + lead, integerSize);
    if (decimals > 0) {
        out.put('.');
        for (int i = d.pointAt; i < d.pointAt + decimals; ++i)
            out.put(i < d.size ? d.digits[i] : '0');
    }
    return out.take();
}

QString FormatFixed(double value, int width, int decimals)
{
    return FormatFixed(value, width, decimals, QLatin1String());
}

QString FormatFixedWithin(double value, int decimals, int maxCharacters, QLatin1String unit)
{
    // Beyond 2^120 FormatFixed writes an exponent, which no readout here is
    // meant to show; below, the digits tell whether it fits.
    if (!std::isfinite(value) || std::abs(value) >= 0x1p120)
        return QString::fromLatin1(OutOfRangeText);
    const QString number = FormatFixed(value, 1, decimals);
    if (number.size() > maxCharacters)
        return QString::fromLatin1(OutOfRangeText);
    return number + unit;
}
