#include "intake/textnumber.h"

#include "common/apperror.h"

#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

// Older standard libraries have from_chars for integers only.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L && !defined(CORVANERF_NO_FLOAT_FROM_CHARS)
#define CORVANERF_FLOAT_FROM_CHARS 1
#else
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#endif

namespace
{

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// Characters from `from` on while they are ASCII digits, appended to `out`.
qsizetype takeDigits(QStringView text, qsizetype from, QVarLengthArray<char, 64> &out)
{
    qsizetype i = from;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i)
        out.append(char(text[i].unicode()));
    return i;
}

/// The exponent digits with their sign, capped so a huge one cannot wrap.
long long exponentValue(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    constexpr long long Cap = 1'000'000'000'000LL;
    long long exponent = 0;
    for (std::size_t i = 0; i < text.size() && exponent < Cap; ++i)
        exponent = exponent * 10 + (text[i] - '0');
    return negative ? -exponent : exponent;
}

/// Decimal exponent of the first non-zero digit of `mantissa` ("012.30", the
/// point at index pointAt) scaled by 10^exponent; only its sign matters.
long long leadingPowerOfTen(std::string_view mantissa, qsizetype pointAt, long long exponent)
{
    for (qsizetype i = 0; i < qsizetype(mantissa.size()); ++i) {
        if (mantissa[i] != '0' && mantissa[i] != '.')
            return exponent + (i < pointAt ? pointAt - i - 1 : pointAt - i);
    }
    return 0;
}

/// Reads the digits, point and exponent that TextToNumber gathered; false
/// when the value lies outside the double range (value is then unset).
bool readDecimal(std::string_view text, double &value)
{
#ifdef CORVANERF_FLOAT_FROM_CHARS
    return std::from_chars(text.data(), text.data() + text.size(), value).ec !=
           std::errc::result_out_of_range;
#else
    // strtod takes the decimal point of the current locale; the text has no
    // other character that a locale reads differently, so putting that point
    // in reads it as under the C locale.
    std::string number(text);
    const std::string point = std::localeconv()->decimal_point;
    if (const auto at = number.find('.'); at != std::string::npos && point != ".")
        number.replace(at, 1, point);
    errno = 0;
    value = std::strtod(number.c_str(), nullptr);
    // Too small reads as 0 or a subnormal, as from_chars would leave it.
    return errno != ERANGE || std::abs(value) != HUGE_VAL;
#endif
}

} // namespace

double TextToNumber(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }

    // The number in the form both readers take: integer digits (at least "0"), the
    // point, the fraction digits and a "0" after them, then the exponent.
    QVarLengthArray<char, 64> number;
    const qsizetype integerStart = i;
    i = takeDigits(text, i, number);
    const qsizetype integerDigits = i - integerStart;
    if (integerDigits == 0)
        number.append('0');
    qsizetype fractionDigits = 0;
    number.append('.');
    if (i < n && text[i] == QLatin1Char('.')) {
        const qsizetype fractionStart = i + 1;
        i = takeDigits(text, fractionStart, number);
        fractionDigits = i - fractionStart;
    }
    if (integerDigits == 0 && fractionDigits == 0)
        return 0.0;
    number.append('0');

    // An exponent counts only with at least one digit; its digits are kept as
    // text so a huge exponent cannot wrap around.
    const std::size_t mantissaSize = std::size_t(number.size());
    if (i < n && (text[i] == QLatin1Char('E') || text[i] == QLatin1Char('e'))) {
        qsizetype j = i + 1;
        number.append('e');
        if (j < n && (text[j] == QLatin1Char('+') || text[j] == QLatin1Char('-')))
            number.append(char(text[j++].unicode()));
        if (takeDigits(text, j, number) == j)
            number.resize(mantissaSize);
    }

    const std::string_view all(number.data(), std::size_t(number.size()));
    double value = 0.0;
    if (!readDecimal(all, value)) {
        // Out of range either way: too large is an overflow, too small is 0.
        const long long exponent = exponentValue(all.substr(std::min(all.size(), mantissaSize + 1)));
        const qsizetype pointAt = std::max<qsizetype>(integerDigits, 1);
        if (leadingPowerOfTen(all.substr(0, mantissaSize), pointAt, exponent) > 0)
            throw floatingPointOverflow();
        value = 0.0;
    }
    return negative ? -value : value;
}

double TextToNumber(const QString &text)
{
    return TextToNumber(QStringView(text));
}
