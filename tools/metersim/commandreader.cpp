/*
 * Cuts frequency commands out of a byte stream and reads their number. The unfinished command
 * stays in m_partial between calls to feed, which passes each candidate to frequencyOf and returns
 * just those it accepts.
 */
#include "commandreader.h"

namespace
{
constexpr char StartMark = '$';
constexpr char EndMark = '#';
constexpr QByteArrayView FixedTail = "+00.0#";
constexpr qsizetype MaxDigits = 9;
// Start mark, nine digits and the six-character tail make 16 bytes; a longer candidate cannot be
// valid, which bounds m_partial.
constexpr qsizetype MaxCommandLength = 1 + MaxDigits + 6;
} // namespace

QList<QByteArray> CommandReader::feed(QByteArrayView bytes)
{
    QList<QByteArray> commands;
    for (const char c : bytes) {
        // A start mark always begins afresh, so a command cut short by noise cannot swallow the next one.
        if (c == StartMark) {
            m_partial = QByteArray(1, StartMark);
            continue;
        }
        if (m_partial.isEmpty())
            continue;
        m_partial += c;
        if (c == EndMark) {
            if (frequencyOf(m_partial))
                commands << m_partial;
            m_partial.clear();
        } else if (m_partial.size() >= MaxCommandLength) {
            m_partial.clear();
        }
    }
    return commands;
}

std::optional<std::int64_t> CommandReader::frequencyOf(QByteArrayView command)
{
    if (!command.startsWith(StartMark) || !command.endsWith(FixedTail))
        return std::nullopt;
    // For "$433+00.0#" this is 10 - 1 - 6 = 3 characters. The length cannot be negative, as the
    // two marks matched above do not overlap.
    const QByteArrayView digits = command.sliced(1, command.size() - 1 - FixedTail.size());
    if (digits.isEmpty() || digits.size() > MaxDigits)
        return std::nullopt;
    std::int64_t mhz = 0;
    for (const char d : digits) {
        if (d < '0' || d > '9')
            return std::nullopt;
        mhz = mhz * 10 + (d - '0');
    }
    return mhz;
}
