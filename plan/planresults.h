#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class BenchMeter;

/// What one step of one pass measured, as the bench shows readings
/// (attenuator and correction table applied).
struct StepResult {
    enum class State { Pending, Pass, Low, High, NoReading };

    int stepIndex = 0;
    QString name;
    int frequencyMhz = 0;
    qint64 count = 0;
    /// The mean of power, in dBm.
    std::optional<double> meanDbm;
    std::optional<double> minDbm;
    std::optional<double> maxDbm;
    /// Of the dB values; none below two readings.
    std::optional<double> sigmaDb;
    std::optional<double> lowerDbm;
    std::optional<double> upperDbm;
    State state = State::Pending;

    /// The statistics so far and the state they give against the limits: a
    /// step with readings and no limits passes, one without readings has none.
    void take(const BenchMeter &statistics);
    std::optional<double> powerMilliwatt() const;
    bool failed() const { return state == State::Low || state == State::High || state == State::NoReading; }
};

/// "PASS", "LOW", "HIGH", "NO READING"; empty while pending.
QString stateText(StepResult::State state);

struct PassResult {
    /// From 1.
    int number = 0;
    QList<StepResult> steps;
};

/// A point of a response: what was inserted changes the level by db at mhz.
struct ResponsePoint {
    double mhz = 0;
    double db = 0;
};

/// The passes of a plan's run and the pass taken as the reference.
class PlanResults
{
public:
    QList<PassResult> passes;

    /// Keeps a copy of a pass, taken through a straight connection, as the
    /// reference: the same steps of every pass, of this run or a later one,
    /// are compared with it.
    void setReference(int passIndex);
    void clearReference() { m_reference.reset(); }
    const std::optional<PassResult> &reference() const { return m_reference; }
    std::optional<double> referenceDbm(int stepIndex) const;
    /// The step's mean less the reference's, in dB.
    std::optional<double> differenceDb(int passIndex, int stepIndex) const;
    /// The differences of a pass by frequency, lowest first, where both means exist.
    QList<ResponsePoint> response(int passIndex) const;
    /// No step of any pass is LOW, HIGH or without a reading.
    bool allPassed() const;

private:
    std::optional<PassResult> m_reference;
};

/// The settings a results file names in its comment lines.
struct ResultsSettings {
    int attenuatorDb = 0;
    QString correctionTable;
    QString port;
    QString sourcePort;
    QDateTime started;
};

namespace ResultsFile
{
inline constexpr const char *Header =
    "pass,name,frequency_mhz,count,mean_dbm,min_dbm,max_dbm,sigma_db,power_mw,"
    "state,reference_dbm,difference_db";
/// "#" lines with the settings, the header, then one row per step and pass.
QByteArray csv(const PlanResults &results, const ResultsSettings &settings);
/// The table as aligned plain text, for a forum post.
QString plainText(const PlanResults &results, const ResultsSettings &settings);
/// "R1 5658 MHz: PASS, -20.12 dBm (10 readings)", as a step ends.
QString stepLine(const StepResult &step);
/// The settings as the comment lines say them, without the "#".
QStringList settingsLines(const ResultsSettings &settings);
} // namespace ResultsFile
