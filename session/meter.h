#pragma once

#include "link/scansequence.h"

#include <QString>
#include <optional>

/// The meter as a device: the frequencies it takes, the commands that tell
/// it one, its quick-set frequencies and its timing. The line it sends back
/// is read by ReadingParser; everything else of the program speaks values.
namespace Meter
{

/// The frequencies a frequency command may name, in MHz.
inline constexpr int MinMhz = 1;
inline constexpr int MaxMhz = 8000;

/// The scanner's pace: one step every this many milliseconds.
inline constexpr int ScanIntervalMs = 500;
/// The peak hold's reset period until the window's field says otherwise.
inline constexpr int PeakResetDefaultSeconds = 5;

/// The command "Set" sends for a frequency: four digits at least, as the
/// frequency field shows it ("$0433+00.0#").
QString setCommand(int mhz);

/// The frequency a text names when it is a whole number the meter takes,
/// blanks around it allowed; none otherwise.
std::optional<int> frequencyOf(const QString &text);

/// The message for a frequency the meter does not take.
QString frequencyRangeMessage();

} // namespace Meter
