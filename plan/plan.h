#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

/// One step of a measurement plan: where the meter measures, for how long,
/// against which limits, and what a second device is told first.
struct PlanStep {
    enum class Kind { Auto, Manual };

    static constexpr int DefaultSettleMs = 300;
    static constexpr int DefaultDwellMs = 1000;
    static constexpr int MinMhz = 1;
    static constexpr int MaxMhz = 8000;
    /// An hour: a longer wait is a typing error, not a measurement.
    static constexpr int MaxTimeMs = 3600 * 1000;

    QString name;
    int frequencyMhz = 0;
    /// Readings within this long after the step's command do not count.
    int settleMs = DefaultSettleMs;
    /// Readings from the settle's end until this long after it make the result.
    int dwellMs = DefaultDwellMs;
    std::optional<double> lowerDbm;
    std::optional<double> upperDbm;
    Kind kind = Kind::Auto;
    /// What a manual step asks the user to do before Next.
    QString prompt;
    /// For the second device, before the meter's command; {mhz}, {hz},
    /// {name} and {step} are filled in when sent.
    QStringList sourceCommands;

    bool operator==(const PlanStep &) const = default;
};

struct Plan {
    QString name;
    QList<PlanStep> steps;

    bool hasManualStep() const;
    bool operator==(const Plan &) const = default;
};

/// Plans kept as CSV: a header line, then one step a line. Empty fields take
/// the defaults; "#" lines are comments.
namespace PlanFile
{

inline constexpr const char *Header =
    "name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,source_commands";
inline constexpr qsizetype MaxSteps = 10000;
inline constexpr qint64 MaxFileBytes = 1024 * 1024;

/// Throws AppError naming the file, the line and what is wrong; nothing is
/// half-loaded.
Plan load(const QString &path);
/// The same for text in memory; path names the file in errors and the plan.
Plan fromCsv(QByteArrayView text, const QString &path);
/// The file that fromCsv reads back to the same plan.
QByteArray toCsv(const Plan &plan);

} // namespace PlanFile

/// The plans that come with the program.
namespace BuiltinPlans
{

/// The 5.8 GHz video bands, 8 channels each, in channel order.
inline constexpr char VideoBands[] = {'A', 'B', 'E', 'F', 'R', 'L'};
/// The channel frequencies of a band letter in VideoBands, in MHz.
QList<int> videoBandMhz(char band);
/// Channels "R1".."R8" of a band, as automatic steps with the defaults.
Plan videoBand(char band);
/// The scanner's frequencies as a plan: start, start + step, ... up to stop.
Plan scanner(int startMhz, int stopMhz, int stepMhz);
/// One channel at each power level, a manual step each ("25 mW"), asking
/// the user to set the transmitter to that level.
Plan powerLevels(int mhz, const QStringList &levels);
/// The levels the power plan offers first.
QStringList defaultPowerLevels();
/// The list the user chooses from: each band, then the power levels at 5800 MHz.
QStringList names();
/// The plan of a name from names(); none for any other.
std::optional<Plan> byName(const QString &name);

} // namespace BuiltinPlans
