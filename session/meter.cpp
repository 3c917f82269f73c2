/*
 * Builds the meter's frequency command and holds typed frequencies to its range.
 */
#include "session/meter.h"

namespace Meter
{

// Tests no range itself; MeterSession::setFrequency() does so before calling.
QString setCommand(int mhz)
{
    return setCommandText(QString::number(mhz)).command;
}

std::optional<int> frequencyOf(const QString &text)
{
    const std::optional<int> mhz = digitsValue(QStringView(text).trimmed());
    // Both limits are included: 8000 passes, 8001 gives none.
    if (!mhz || *mhz < MinMhz || *mhz > MaxMhz)
        return std::nullopt;
    return mhz;
}

QString frequencyRangeMessage()
{
    return QStringLiteral("Enter a frequency from %1 to %2 MHz.").arg(MinMhz).arg(MaxMhz);
}

} // namespace Meter
