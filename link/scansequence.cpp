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
    return frequencyCommand(QString::number(m_scanFrequency)).toLatin1();
}

FrequencyCommand setCommandText(const QString &field)
{
    FrequencyCommand result;
    result.field = field.rightJustified(FieldWidth, QLatin1Char('0'));
    result.command = frequencyCommand(result.field);
    return result;
}

QByteArray transmitBytes(const QString &text, bool addNewLine)
{
    QByteArray bytes = text.toLatin1();
    if (addNewLine)
        bytes += "\r\n";
    return bytes;
}
