#include "app/positionfile.h"

#include "common/apperror.h"
#include "common/ioerror.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int ValueColumn = 14; // values start at the 15th character
constexpr int ValueLength = 5;

/// Owns a file descriptor so the file is closed on every path, errors included.
class FileHandle
{
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int fd() const { return m_fd; }
    /// Closes now and reports whether the close succeeded (write-back errors).
    int release()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

[[noreturn]] void throwIo(int osError)
{
    throw AppError(ioErrorText(osError));
}

QByteArray readAll(const QByteArray &path, bool &exists)
{
    exists = true;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            exists = false;
            return {};
        }
        throwIo(errno);
    }
    FileHandle file(fd);
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIo(errno);
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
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
    if (i >= text.size())
        return fail();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return fail();
        value = value * base + digit;
        if (value > (qint64(1) << 32))
            return fail();
    }
    return int(negative ? -value : value);
}

void readPositionFile(const QString &path, WindowPosition &pos)
{
    bool exists = false;
    const QByteArray data = readAll(path.toLocal8Bit(), exists);
    if (!exists)
        return;

    qsizetype at = 0;
    const qsizetype size = data.size();
    for (;;) {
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
        at = end + 1;

        const QString value = line.mid(ValueColumn, ValueLength);
        if (line.contains(QLatin1String("Top")))
            pos.top = strictToInt(value);
        if (line.contains(QLatin1String("Left")))
            pos.left = strictToInt(value);
    }
}

void writePositionFile(const QString &path, const WindowPosition &pos)
{
    const QByteArray content =
        QStringLiteral("Top:          %1\r\nLeft:         %2\r\n").arg(pos.top).arg(pos.left).toLatin1();
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throwIo(errno);
    FileHandle file(fd);
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(file.fd(), content.constData() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIo(errno);
        }
        written += n;
    }
    if (file.release() != 0)
        throwIo(errno);
}
