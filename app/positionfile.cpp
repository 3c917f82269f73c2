/*
 * Loads and stores a window position as fixed-column text. Reading goes from bytes to lines to a
 * short field, which strictToInt() turns into a number or an AppError; writing formats both edges
 * and hands the bytes to saveFile(). The parser changes the caller's WindowPosition in place, so
 * an edge the text does not mention keeps its earlier value.
 */
#include "app/positionfile.h"

#include "common/apperror.h"
#include "common/ioerror.h"
#include "common/savefile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <limits>
#include <optional>

namespace
{

constexpr int ValueColumn = 14; // values start at the 15th character
constexpr int ValueLength = 5;

/// The file's bytes; nullopt when there is no such file.
std::optional<QByteArray> readAll(const QString &path)
{
    // A symlink to a missing file is no file yet; QFile::exists() on the
    // object would count the link itself.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    // Cleared first, so a failure that sets no errno is not reported with a stale one.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(fileErrorText(file, errno));
    QByteArray data = file.readAll();
    // readAll() returns whatever it got, even after a failure; only the error state tells a cut
    // read from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw AppError(fileErrorText(file, errno));
    return data;
}

/// The value of c as a digit of the base, or -1 when it is none.
int digitValue(QChar c, int base)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (base == 16) {
        const QChar l = c.toLower();
        if (l >= QLatin1Char('a') && l <= QLatin1Char('f'))
            return l.unicode() - 'a' + 10;
    }
    return -1;
}

} // namespace

int strictToInt(const QString &text)
{
    const auto fail = [&text]() -> int {
        throw AppError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == QLatin1Char('$') || text[i].toLower() == QLatin1Char('x'))) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
               text[i + 1].toLower() == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare prefix such as "0x" ends here as an error, not as 0.
    if (i >= text.size())
        return fail();
    // Magnitudes are held within what an int can take, so nothing wraps.
    const qint64 limit =
        negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return fail();
        value = value * base + digit;
        // Checked after each digit: "-2147483648" just passes, while "2147483648" fails on its
        // last digit.
        if (value > limit)
            return fail();
    }
    return int(negative ? -value : value);
}

void readPositionFile(const QString &path, WindowPosition &pos)
{
    const std::optional<QByteArray> file = readAll(path);
    if (file)
        readPositionText(*file, pos);
}

void readPositionText(const QByteArray &data, WindowPosition &pos)
{
    qsizetype at = 0;
    const qsizetype size = data.size();
    for (;;) {
        // Skips blank lines and also a line's indentation, so columns count from the first visible
        // character. The cast matters where char is signed: bytes above 127 would be negative and
        // pass as blanks.
        while (at < size && static_cast<unsigned char>(data[at]) <= 32)
            ++at;
        if (at >= size)
            break;
        qsizetype end = data.indexOf('\n', at);
        if (end < 0)
            end = size;
        qsizetype lineEnd = end;
        if (lineEnd > at && data[lineEnd - 1] == '\r')
            --lineEnd;
        const QString line = QString::fromLatin1(data.mid(at, lineEnd - at));
        // May end up one past size when the last line has no newline; the tests above use < and >=
        // for that.
        at = end + 1;

        // A line too short for the column gives an empty value, which strictToInt() rejects, but
        // only if the line names an edge; other lines are ignored.
        const QString value = line.mid(ValueColumn, ValueLength);
        if (line.contains(QLatin1String("Top")))
            pos.top = strictToInt(value);
        if (line.contains(QLatin1String("Left")))
            pos.left = strictToInt(value);
    }
}

QByteArray positionText(const WindowPosition &pos)
{
    return QStringLiteral("Top:          %1\r\nLeft:         %2\r\n").arg(pos.top).arg(pos.left).toLatin1();
}

void writePositionFile(const QString &path, const WindowPosition &pos)
{
    if (const int error = saveFile(path, positionText(pos)))
        throw AppError(ioErrorText(error));
}
