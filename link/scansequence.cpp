/*
 * Builds the text commands that set the meter's frequency and reads the frequency back out of such
 * a command. Scan steps and the "Set" field share frequencyCommand, so both get the same framing,
 * which commandFrequency strips again before digitsValue parses the rest.
 */
#include "link/scansequence.h"

namespace
{
constexpr int FieldWidth = 4;

/// The meter's frequency command around the frequency as written.
QString frequencyCommand(const QString &frequency)
{
    return QLatin1Char('$') + frequency + QLatin1String("+00.0#");
}
} // namespace

QByteArray ScanSequence::command() const
{
    // No padding here: 433 gives "$433+00.0#", while setCommandText turns the same digits into
    // "$0433+00.0#".
    return frequencyCommand(QString::number(m_scanFrequency)).toLatin1();
}

FrequencyCommand setCommandText(const QString &field)
{
    FrequencyCommand result;
    result.field = field.rightJustified(FieldWidth, QLatin1Char('0'));
    result.command = frequencyCommand(result.field);
    return result;
}

std::optional<int> commandFrequency(const QString &command)
{
    static const QLatin1String Tail("+00.0#");
    if (!command.startsWith(QLatin1Char('$')) || !command.endsWith(Tail))
        return std::nullopt;
    // The tail holds no "$", so the two ends cannot overlap and the length is never negative;
    // "$0433+00.0#" leaves 11 - 1 - 6 = 4 digits, read as 433.
    return digitsValue(QStringView(command).sliced(1, command.size() - 1 - Tail.size()));
}

std::optional<int> digitsValue(QStringView digits)
{
    // Nine digits reach at most 999999999, which fits an int; a tenth could overflow the sum
    // below.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QByteArray transmitBytes(const QString &text, bool addNewLine)
{
    QByteArray bytes = text.toLatin1();
    if (addNewLine)
        bytes += "\r\n";
    return bytes;
}
