#pragma once

#include "link/scansequence.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <optional>

struct Reading;

/// An axis span with the distance between its labelled ticks.
struct AxisRange {
    double min = 0;
    double max = 0;
    double tick = 0;
    bool operator==(const AxisRange &) const = default;
};

/// The level axis for levels from low to high (dBm): whole 5 dB steps for a
/// span up to 25 dB, whole 10 dB steps above, with at least part of a step
/// to spare on either side, so no point lies on the frame.
AxisRange levelAxisRange(double low, double high);

/// The frequency axis over a scan: start to stop, ticks at a round distance
/// (1, 2 or 5 times a power of ten) that gives at most about eight of them.
AxisRange frequencyAxisRange(const ScanRange &range);

/// "-20.1 dBm at 2400 MHz": one decimal, as the level readout.
QString levelAtText(double dbm, int mhz);

/// What the scanner found, level against frequency, without chart or window.
///
/// Each scan step's command opens the step; readings measured at its
/// frequency until the next step (or, for the last step of a scan, until
/// closeStep()) each replace the step's value, so the last one counts: the
/// meter has had the most time to settle. Which step a reading belongs to is
/// told by when its line arrived: given the next step's command time, a step
/// still takes the readings that arrived before that command and come late. Which step a reading belongs to
/// is told by when its line arrived: given the next step's command time, a step still takes readings that
/// arrived before that command and come late. The last sweep shows the open step's value at once; the max
/// hold takes only a closed step's final value, so an earlier reading of a step never sets it.
class SweepModel
{
public:
    struct Point {
        int mhz = 0;
        double dbm = 0;
        bool operator==(const Point &) const = default;
    };
    using Run = QList<QPointF>;

    /// A scan step's command went out. A range other than the one before
    /// starts a fresh x range: the last sweep is dropped, the max hold is
    /// kept where its frequencies are among the new range's steps.
    /// With sentMs (monotonic, as lines are stamped) the step before stays
    /// open for the readings that arrived before it, until one arrives after.
    void stepSent(int mhz, const ScanRange &range, std::optional<qint64> sentMs = std::nullopt);
    /// True when the reading became the open step's value. Readings measured
    /// at another frequency (another command came between) do not count.
    bool take(const Reading &reading);
    /// The scan ended; its last step stays open until closeStep().
    void scanEnded();
    /// Ends the open step: its value goes into the max hold, or, when it had
    /// no reading, it leaves a gap in the last sweep.
    void closeStep();
    bool stepOpen() const { return m_open.has_value() || m_closing.has_value(); }
    bool scanRunning() const { return m_open && !m_open->afterScan; }
    /// Both series and the peak; the open step goes on.
    void clear();

    std::optional<ScanRange> range() const { return m_range; }
    /// Frequencies the sweeps have visited, ascending.
    QList<int> frequencies() const { return m_steps.keys(); }
    std::optional<double> lastSweep(int mhz) const;
    std::optional<double> maxHold(int mhz) const;
    /// Points as x = MHz, y = dBm, one run between two gaps each.
    QList<Run> lastSweepRuns() const;
    QList<Run> maxHoldRuns() const;
    /// The highest point of the max hold, the lowest frequency among equals.
    std::optional<Point> peak() const;
    /// "Peak -20.1 dBm at 2400 MHz"; empty before the first reading.
    QString peakText() const;

    AxisRange levelAxis() const;
    AxisRange frequencyAxis() const;

    /// frequency_mhz,level_dbm,max_hold_dbm, a row a frequency, ascending;
    /// a gap is an empty field.
    QByteArray csv() const;

private:
    struct Step {
        std::optional<double> last;
        /// Closed steps only; see maxHold() for what is shown.
        std::optional<double> held;
    };
    struct OpenStep {
        int mhz = 0;
        std::optional<double> value;
        bool afterScan = false;
        /// A later step's command time: readings that arrived after it are not this step's.
        std::optional<qint64> endMs;
    };

    void startRange(const ScanRange &range);
    void finish(const OpenStep &step);
    static void heldWith(std::optional<double> &held, const std::optional<OpenStep> &step, int mhz);
    QList<Run> runs(std::optional<double> (SweepModel::*value)(int) const) const;

    std::optional<ScanRange> m_range;
    QMap<int, Step> m_steps;
    std::optional<OpenStep> m_open;
    /// The step before the open one, waiting for its late readings.
    std::optional<OpenStep> m_closing;
};
