#include "session/meter.h"

namespace Meter
{

QString setCommand(int mhz)
{
    return setCommandText(QString::number(mhz)).command;
}

std::optional<int> frequencyOf(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int mhz = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        mhz = mhz * 10 + (c.unicode() - '0');
    }
    if (mhz < MinMhz || mhz > MaxMhz)
        return std::nullopt;
    return mhz;
}

QString frequencyRangeMessage()
{
    return QStringLiteral("Enter a frequency from %1 to %2 MHz.").arg(MinMhz).arg(MaxMhz);
}

} // namespace Meter
