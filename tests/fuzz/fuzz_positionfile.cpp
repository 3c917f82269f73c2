// The window position reader: each line holding "Top" or "Left" sets that
// edge from its characters 15 to 19, converted strictly; a bad value stops
// the reading with the conversion error, earlier edges kept. A place read is
// then shown with part of its title bar on a screen. strictToInt itself is
// checked on longer texts against a plain reading of its rule.
#include "app/positionfile.h"
#include "app/windowplace.h"
#include "common/apperror.h"
#include "fuzzinput.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace
{

/// The rule in its plainest words: blanks, a sign, "$", "x" or "0x" for
/// hexadecimal, then one or more digits of the base and nothing else; the
/// value must fit an int.
std::optional<int> strictValue(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    const QByteArray digits = text.mid(i);
    if (digits.isEmpty())
        return std::nullopt;
    for (const char c : digits) {
        const bool ok = base == 10 ? std::isdigit(static_cast<unsigned char>(c))
                                   : std::isxdigit(static_cast<unsigned char>(c));
        if (!ok)
            return std::nullopt;
    }
    // Leading zeros do not count towards the size.
    const qsizetype firstNonZero = [&] {
        qsizetype at = 0;
        while (at + 1 < digits.size() && digits[at] == '0')
            ++at;
        return at;
    }();
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(digits.constData() + firstNonZero,
                                              digits.constData() + digits.size(), magnitude, base);
    if (error != std::errc() || end != digits.constData() + digits.size())
        return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

void checkStrict(const QByteArray &text)
{
    const std::optional<int> expected = strictValue(text);
    const QString asText = QString::fromLatin1(text);
    try {
        const int value = strictToInt(asText);
        FUZZ_CHECK(expected && *expected == value);
    } catch (const AppError &e) {
        FUZZ_CHECK(!expected);
        FUZZ_CHECK(e.message() == QStringLiteral("'%1' is not a valid integer value").arg(asText));
    }
}

/// What reading the bytes must give: the edges, or the text of the value
/// that stopped it.
struct Expected {
    WindowPosition pos;
    std::optional<QByteArray> badValue;
};

Expected expectedReading(const QByteArray &data, WindowPosition pos)
{
    qsizetype at = 0;
    while (true) {
        while (at < data.size() && static_cast<unsigned char>(data[at]) <= 32)
            ++at;
        if (at >= data.size())
            return {pos, std::nullopt};
        qsizetype end = data.indexOf('\n', at);
        if (end < 0)
            end = data.size();
        QByteArray line = data.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        const QByteArray value = line.mid(14, 5);
        for (const auto &[word, edge] : {std::pair{"Top", &pos.top}, std::pair{"Left", &pos.left}}) {
            if (!line.contains(word))
                continue;
            const std::optional<int> number = strictValue(value);
            if (!number)
                return {pos, value};
            *edge = *number;
        }
    }
}

void checkPlace(const WindowPosition &pos)
{
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, -200, 1280, 1024)};
    const QSize frame(943, 616);
    constexpr int TitleBar = 30;
    const auto titleBarShows = [&](QPoint at) {
        for (const QRect &screen : screens) {
            if (qint64(at.x()) < qint64(screen.right()) + 1 &&
                qint64(at.x()) + frame.width() > screen.left() &&
                qint64(at.y()) < qint64(screen.bottom()) + 1 && qint64(at.y()) + TitleBar > screen.top())
                return true;
        }
        return false;
    };
    const QPoint read(pos.left, pos.top);
    const QPoint placed = placeOnScreen(read, frame, TitleBar, screens, QRect(0, 40, 1920, 1040));
    FUZZ_CHECK(titleBarShows(placed));
    if (titleBarShows(read))
        FUZZ_CHECK(placed == read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Expected expected = expectedReading(bytes, WindowPosition{});

    WindowPosition pos;
    try {
        readPositionText(bytes, pos);
        FUZZ_CHECK(!expected.badValue);
    } catch (const AppError &e) {
        FUZZ_CHECK(expected.badValue);
        FUZZ_CHECK(
            e.message() ==
            QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(*expected.badValue)));
    }
    FUZZ_CHECK(pos.top == expected.pos.top && pos.left == expected.pos.left);
    checkPlace(pos);

    // What is written reads back, as far as five characters carry it.
    const QByteArray written = positionText(pos);
    WindowPosition again{1, 1};
    try {
        readPositionText(written, again);
        FUZZ_CHECK(QByteArray::number(pos.top).size() <= 5 ||
                   again.top == QByteArray::number(pos.top).left(5).toInt());
        if (QByteArray::number(pos.top).size() <= 5 && QByteArray::number(pos.left).size() <= 5)
            FUZZ_CHECK(again.top == pos.top && again.left == pos.left);
    } catch (const AppError &) {
        FUZZ_CHECK(false); // five characters of a number written are always a number
    }

    checkStrict(bytes.left(64));
    return 0;
}
