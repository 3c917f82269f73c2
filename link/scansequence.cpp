#include "link/scansequence.h"

namespace
{
constexpr int FieldWidth = 4;
}

QByteArray ScanSequence::command() const
{
    return '$' + QByteArray::number(m_scanFrequency) + "+00.0#";
}

FrequencyCommand setCommandText(const QString &field)
{
    FrequencyCommand result;
    result.field = field.rightJustified(FieldWidth, QLatin1Char('0'));
    result.command = QLatin1Char('$') + result.field + QLatin1String("+00.0#");
    return result;
}

QByteArray transmitBytes(const QString &text, bool addNewLine)
{
    QByteArray bytes = text.toLatin1();
    if (addNewLine)
        bytes += "\r\n";
    return bytes;
}
