#include "intake/textnumber.h"

#include "common/apperror.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace
{

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// Decimal exponent of the leading digit of mantissa digits `digits` (point
/// at `pointAt`) scaled by 10^exponent; only its sign matters to the caller.
long long leadingPowerOfTen(const std::string &digits, qsizetype pointAt, long long exponent)
{
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    return exponent + (pointAt - static_cast<long long>(first)) - 1;
}

} // namespace

double TextToNumber(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    // Mantissa digits without the point, and where the point stood.
    std::string digits;
    while (i < n && isAsciiDigit(text.at(i)))
        digits.push_back(char(text.at(i++).unicode()));
    qsizetype pointAt = qsizetype(digits.size());
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isAsciiDigit(text.at(i)))
            digits.push_back(char(text.at(i++).unicode()));
    }
    if (digits.empty())
        return 0.0;

    // An exponent counts only with at least one digit; its digits are kept as
    // text so a huge exponent cannot wrap around.
    std::string exponentText;
    if (i < n && (text.at(i) == QLatin1Char('E') || text.at(i) == QLatin1Char('e'))) {
        qsizetype j = i + 1;
        std::string candidate;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            candidate.push_back(char(text.at(j++).unicode()));
        const qsizetype firstDigit = j;
        while (j < n && isAsciiDigit(text.at(j)))
            candidate.push_back(char(text.at(j++).unicode()));
        if (j > firstDigit)
            exponentText = candidate;
    }

    std::string number(pointAt > 0 ? std::string_view(digits).substr(0, pointAt) : std::string_view("0"));
    number += '.';
    number += digits.substr(pointAt);
    number += '0';
    if (!exponentText.empty())
        number += 'e' + exponentText;

    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range either way: too large is an overflow, too small is 0.
        long long exponent = 0;
        const char *e = exponentText.data();
        bool exponentNegative = false;
        if (!exponentText.empty() && (*e == '+' || *e == '-')) {
            exponentNegative = *e == '-';
            ++e;
        }
        const char *end = exponentText.data() + exponentText.size();
        constexpr long long Cap = 1'000'000'000'000LL;
        for (; e != end && exponent < Cap; ++e)
            exponent = exponent * 10 + (*e - '0');
        if (exponentNegative)
            exponent = -exponent;
        if (leadingPowerOfTen(digits, pointAt, exponent) > 0)
            throw AppError(QStringLiteral("Floating point overflow"));
        value = 0.0;
    }
    return negative ? -value : value;
}
