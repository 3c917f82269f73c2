#pragma once

#include <QString>
#include <array>
#include <functional>
#include <optional>

class CorrectionTable;
struct Reading;

/// "12.3 µW": three significant digits with the prefix that fits (pW to W);
/// "out of range" from 1 MW on, which no bench measures.
QString powerWithPrefix(double milliwatt);

/// A bench number with its decimals, "+" before a positive one when sign is
/// set, and "out of range" when it is not finite or has more than six
/// integer digits: the bench's labels never grow with the value.
QString benchNumber(double value, int decimals, bool sign = false);

/// The correction in force for a reading: "Loss 3.42 dB at 2400 MHz
/// (cable.s2p)", "Loss 1.00 dB at 9000 MHz, outside table", "No correction
/// table", or why no table value applies yet.
QString correctionText(const Reading *latest, const CorrectionTable *table);

/// A sum that adds and takes away without drifting: each step's rounding
/// error is kept (Neumaier), so a power 100 dB above the rest leaves no trace
/// once it has been taken away again.
class CompensatedSum
{
public:
    void add(double value);
    double value() const { return m_sum + m_error; }
    void clear() { m_sum = m_error = 0; }

private:
    double m_sum = 0;
    double m_error = 0;
};

/// The newest readings' powers for the moving average, in a ring of the
/// largest count: no allocation a reading.
class PowerWindow
{
public:
    static constexpr int Capacity = 1024;

    bool empty() const { return m_size == 0; }
    int size() const { return m_size; }
    double back() const { return m_values[(m_start + m_size - 1) % Capacity]; }
    /// Makes room for one more value among keep: the oldest leaves and comes back.
    std::optional<double> makeRoom(int keep);
    void push(double value);
    /// Keeps the newest keep values.
    void trim(int keep);
    void clear() { m_start = m_size = 0; }
    double sum() const;

private:
    std::array<double, Capacity> m_values{};
    int m_start = 0;
    int m_size = 0;
};

/// What the bench window shows, from the readings alone: the level as
/// corrected, a moving average of power, a reference, statistics and limits.
/// Time comes in as an argument, so tests drive it without waiting.
class BenchMeter
{
public:
    static constexpr int MaxAverageCount = PowerWindow::Capacity;
    static constexpr double DefaultRestartStepDb = 3;

    enum class LimitState { None, Pass, Low, High };

    /// beep runs each time the shown value enters LOW or HIGH while beeping is on.
    explicit BenchMeter(std::function<void()> beep = {});

    /// Takes one reading, as the readouts show it (attenuator and table applied).
    /// A reading with another attenuator than the one before restarts the
    /// average and the statistics, since its numbers measure something else.
    void take(const Reading &reading);
    /// Starts the average and the statistics again, for a change the readings
    /// do not carry (a loss table loaded or unloaded); why is shown as the
    /// restart line.
    void restart(const QString &why, qint64 nowMs);
    /// "Average and statistics restarted: attenuator now 20 dB", until the
    /// statistics are reset; empty before any restart.
    const QString &restartText() const { return m_restartText; }

    // Averaging: 1 is off.
    void setAverageCount(int count);
    int averageCount() const { return m_averageCount; }
    /// A reading further than this from the running average restarts it.
    void setRestartStepDb(double db);
    /// Readings in the average now.
    int averaged() const { return m_window.size(); }
    /// "Averaging 12 of 64" until the count is reached, then empty.
    QString averagingText() const;

    /// The value shown: the average of power while averaging, else the newest reading.
    std::optional<double> shownDbm() const;
    std::optional<double> shownMilliwatt() const;
    /// The newest reading taken.
    const std::optional<double> &latestDbm() const { return m_latestDbm; }

    // Relative readings.
    /// Takes the value shown as the reference; false when there is none yet.
    bool setReference();
    void clearReference() { m_referenceDbm.reset(); }
    const std::optional<double> &referenceDbm() const { return m_referenceDbm; }
    std::optional<double> deltaDb() const;
    /// The shown power against the reference's, in percent: +100 is twice.
    std::optional<double> deltaPercent() const;

    // Statistics of every reading since the reset, not of the averages.
    void resetStatistics(qint64 nowMs);
    qint64 count() const { return m_count; }
    std::optional<double> minDbm() const;
    std::optional<double> maxDbm() const;
    /// The mean of power, in dBm.
    std::optional<double> meanDbm() const;
    /// The standard deviation of the dB values (Welford's running sums, which
    /// do not drift); none below two readings.
    std::optional<double> sigmaDb() const;
    qint64 runningMs(qint64 nowMs) const { return nowMs - m_statisticsStartMs; }

    // Limits on the value shown.
    void setLimits(std::optional<double> lowerDbm, std::optional<double> upperDbm);
    const std::optional<double> &lowerDbm() const { return m_lowerDbm; }
    const std::optional<double> &upperDbm() const { return m_upperDbm; }
    void setBeepOn(bool on) { m_beepOn = on; }
    bool beepOn() const { return m_beepOn; }
    LimitState limitState() const;
    /// Readings whose shown value was outside the limits since the reset.
    qint64 outsideCount() const { return m_outside; }

private:
    void restartAverage();

    std::function<void()> m_beep;
    int m_averageCount = 1;
    double m_restartFactor = 1.9952623149688795; // DefaultRestartStepDb as a power ratio
    PowerWindow m_window;
    CompensatedSum m_windowSum;
    std::optional<int> m_lastFrequency;
    std::optional<int> m_lastAttenuator;
    QString m_restartText;
    std::optional<double> m_latestDbm;

    std::optional<double> m_referenceDbm;

    qint64 m_statisticsStartMs = 0;
    qint64 m_count = 0;
    double m_min = 0;
    double m_max = 0;
    CompensatedSum m_powerSum;
    double m_meanDb = 0;
    double m_squaresAboutMean = 0;

    std::optional<double> m_lowerDbm;
    std::optional<double> m_upperDbm;
    double m_lowerMilliwatt = 0;
    double m_upperMilliwatt = 0;
    bool m_beepOn = false;
    LimitState m_lastState = LimitState::None;
    qint64 m_outside = 0;
};
