#include "intake/formatfixed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace
{

/// Significant digits that survive the first rounding step.
constexpr int KeptSignificantDigits = 18;

/// A non-negative decimal: digits with the point after pointAt of them. The
/// first digit is a guard 0, so a carry out of the top never needs a shift.
struct Decimal {
    std::string digits;
    int pointAt = 0;
};

/// Exact decimal expansion of a finite non-negative double. 1100 places hold
/// every fraction a double can have (the smallest needs 1074).
Decimal exactDecimal(double magnitude)
{
    static constexpr int Places = 1100;
    char buffer[320 + 1 + Places];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, Places);
    const std::string text(buffer, result.ptr);
    const auto point = text.find('.');
    Decimal d;
    d.digits = '0' + text.substr(0, point) + text.substr(point + 1);
    d.pointAt = int(point) + 1;
    return d;
}

/// Rounds half up after `keep` digits from the left, writing dropped integer
/// digits as 0.
void roundKeeping(Decimal &d, int keep)
{
    if (keep < 1 || keep >= int(d.digits.size()))
        return;
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    for (int i = keep - 1; up && i >= 0; --i) {
        if (d.digits[i] == '9') {
            d.digits[i] = '0';
        } else {
            ++d.digits[i];
            break;
        }
    }
    if (int(d.digits.size()) < d.pointAt)
        d.digits.append(d.pointAt - d.digits.size(), '0');
}

int firstNonZero(const Decimal &d)
{
    const auto i = d.digits.find_first_not_of('0');
    return i == std::string::npos ? int(d.digits.size()) : int(i);
}

QString padded(const QString &text, int width)
{
    return text.size() >= width ? text : QString(width - text.size(), QLatin1Char(' ')) + text;
}

QString exponentForm(double magnitude, bool negative, int width)
{
    Decimal d = exactDecimal(magnitude);
    const int significant = std::max(2, width - 1);
    roundKeeping(d, firstNonZero(d) + KeptSignificantDigits);
    roundKeeping(d, firstNonZero(d) + significant);
    const int lead = firstNonZero(d);
    std::string mantissa = d.digits.substr(lead, significant);
    mantissa.append(significant - mantissa.size(), '0');
    const int exponent = d.pointAt - lead - 1;

    QString text(QLatin1Char(negative ? '-' : ' '));
    text += QLatin1Char(mantissa[0]);
    text += QLatin1Char('.');
    text += QLatin1String(mantissa.data() + 1, qsizetype(mantissa.size() - 1));
    text += exponent < 0 ? QLatin1String("E-") : QLatin1String("E+");
    text += QStringLiteral("%1").arg(std::abs(exponent), 4, 10, QLatin1Char('0'));
    return padded(text, width);
}

} // namespace

QString FormatFixed(double value, int width, int decimals)
{
    if (std::isnan(value))
        return padded(QStringLiteral("NAN"), width);
    if (std::isinf(value))
        return padded(value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"), width);

    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    if (magnitude >= 0x1p120)
        return exponentForm(magnitude, negative, width);

    decimals = std::clamp(decimals, 0, 18);
    Decimal d = exactDecimal(magnitude);
    // Below 10 the 18 digits are counted from the units place, so small values
    // keep 17 decimal places rather than 18 significant digits.
    const int integerDigits = std::max(1, d.pointAt - firstNonZero(d));
    roundKeeping(d, d.pointAt + KeptSignificantDigits - integerDigits);
    roundKeeping(d, d.pointAt + decimals);

    const int lead = std::min(firstNonZero(d), d.pointAt - 1);
    std::string text = d.digits.substr(lead, d.pointAt - lead);
    if (decimals > 0) {
        std::string fraction = d.digits.substr(d.pointAt, decimals);
        fraction.append(decimals - fraction.size(), '0');
        text += '.' + fraction;
    }
    QString result = QString::fromLatin1(text.data(), qsizetype(text.size()));
    if (negative)
        result.prepend(QLatin1Char('-'));
    return padded(result, width);
}
