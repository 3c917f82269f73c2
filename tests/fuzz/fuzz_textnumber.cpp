// TextToNumber against strtod: the conversion reads the longest start of the
// text that has its number form and gives that number, correctly rounded; a
// number beyond the double range is the overflow error and nothing else.
#include "common/apperror.h"
#include "fuzzinput.h"
#include "intake/textnumber.h"

#include <QString>
#include <cerrno>
#include <cmath>
#include <string>

namespace
{

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// The start of the text that has the number form, as ASCII without leading
/// blanks; empty when it holds no digit.
std::string numberForm(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    std::string out;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        out.push_back(char(text[i++].unicode()));
    bool anyDigit = false;
    for (; i < text.size() && isDigit(text[i]); ++i, anyDigit = true)
        out.push_back(char(text[i].unicode()));
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        out.push_back('.');
        for (++i; i < text.size() && isDigit(text[i]); ++i, anyDigit = true)
            out.push_back(char(text[i].unicode()));
    }
    if (!anyDigit)
        return std::string();
    if (i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        std::string exponent = "e";
        qsizetype j = i + 1;
        if (j < text.size() && (text[j] == QLatin1Char('+') || text[j] == QLatin1Char('-')))
            exponent.push_back(char(text[j++].unicode()));
        const qsizetype digitsFrom = j;
        for (; j < text.size() && isDigit(text[j]); ++j)
            exponent.push_back(char(text[j].unicode()));
        if (j > digitsFrom)
            out += exponent;
    }
    return out;
}

void check(const QString &text)
{
    double value = 0;
    bool overflow = false;
    try {
        value = TextToNumber(text);
    } catch (const AppError &e) {
        FUZZ_CHECK(e.message() == QStringLiteral("Floating point overflow"));
        overflow = true;
    }
    FUZZ_CHECK(std::isfinite(value));

    const std::string form = numberForm(text);
    if (form.empty()) {
        FUZZ_CHECK(!overflow && value == 0);
        return;
    }
    errno = 0;
    const double expected = std::strtod(form.c_str(), nullptr);
    if (std::isinf(expected)) {
        FUZZ_CHECK(overflow);
    } else if (errno == ERANGE) {
        // Too small for a normal double: the value, or 0.
        FUZZ_CHECK(!overflow && (value == expected || value == 0));
    } else {
        FUZZ_CHECK(!overflow && value == expected);
        FUZZ_CHECK(std::signbit(value) == std::signbit(expected) || value == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const qsizetype length = qsizetype(size);
    // The port's bytes reach the parser one character a byte; typed text can
    // be any character.
    check(QString::fromLatin1(bytes, length));
    check(QString::fromUtf8(bytes, length));
    return 0;
}
