/*
 * Keeps the levels of a scan by frequency and derives the curves, the peak, the axes and the CSV
 * text from them. stepSent() opens a step, take() gives it readings, and finish() folds its final
 * value into the map that the queries read. Up to two steps can be unfinished at once: the open
 * one and the one before it, still waiting for late readings. maxHold() merges their values in
 * when asked, without storing them.
 */
#include "plot/sweepmodel.h"

#include "intake/formatfixed.h"
#include "intake/reading.h"

#include <algorithm>
#include <cmath>

namespace
{

/// What the chart shows before any scan: the meter's whole band.
constexpr ScanRange MeterBand{1, 8000, 1};
constexpr AxisRange NoLevelsAxis{-80, 0, 10};
constexpr int FrequencyTicks = 8;

/// The smallest of 1, 2 or 5 times a power of ten that is at least `at`.
double roundStep(double at)
{
    if (at <= 1)
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(at)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= at)
            return m * power;
    }
    // Reached when even 5 times the power is too small: 999.875 has the power 100, 500 falls
    // short, and the step becomes 1000.
    return 10 * power;
}

bool amongSteps(int mhz, const ScanRange &range)
{
    if (mhz == range.startMhz)
        return true;
    // The test for a positive step keeps the remainder from dividing by zero. From 2400 to 2500 by
    // 20, 2440 is a step and 2450 is not.
    return range.stepMhz > 0 && mhz > range.startMhz && mhz <= range.stopMhz &&
           (mhz - range.startMhz) % range.stepMhz == 0;
}

QByteArray csvLevel(const std::optional<double> &dbm)
{
    return dbm ? FormatFixed(*dbm, 1, 1).toLatin1() : QByteArray();
}

} // namespace

AxisRange levelAxisRange(double low, double high)
{
    if (low > high)
        std::swap(low, high);
    const double tick = high - low <= 25 ? 5 : 10;
    // A quarter step at least between the outermost points and the frame.
    const double spare = tick / 4;
    // Levels from -52 to -31 span 21, so the tick is 5 and the spare 1.25: min stays at -55, but a
    // max of -30 is only 1 above the highest level and moves to -25.
    double min = std::floor(low / tick) * tick;
    if (low - min < spare)
        min -= tick;
    double max = std::ceil(high / tick) * tick;
    if (max - high < spare)
        max += tick;
    return {min, max, tick};
}

AxisRange frequencyAxisRange(const ScanRange &range)
{
    double min = range.startMhz;
    double max = range.stopMhz;
    if (max <= min) {
        // A scan that sends its start only: centre it.
        const int pad = std::max(range.stepMhz, 1);
        min = range.startMhz - pad;
        max = range.startMhz + pad;
    }
    return {min, max, roundStep((max - min) / FrequencyTicks)};
}

QString levelAtText(double dbm, int mhz)
{
    return FormatFixed(dbm, 3, 1) + QStringLiteral(" dBm at ") + QString::number(mhz) +
           QStringLiteral(" MHz");
}

void SweepModel::stepSent(int mhz, const ScanRange &range, std::optional<qint64> sentMs)
{
    // Without a command time, late readings cannot be told apart, and a new range starts a new
    // sweep, so both unfinished steps end here. Otherwise only the older one ends, and the open
    // one moves to m_closing.
    if (m_range != range || !sentMs) {
        closeStep();
    } else {
        if (m_closing)
            finish(*m_closing);
        m_closing = m_open;
        if (m_closing)
            m_closing->endMs = sentMs;
    }
    // Must follow the closing above: finish() creates missing entries, so a step finished later
    // could bring back a frequency that startRange() dropped.
    if (m_range != range)
        startRange(range);
    m_open = OpenStep{mhz, std::nullopt, false, std::nullopt};
    // The previous sweep's point stays until this step has its own.
    m_steps[mhz];
}

void SweepModel::startRange(const ScanRange &range)
{
    m_range = range;
    for (auto it = m_steps.begin(); it != m_steps.end();) {
        it->last.reset();
        if (it->held && amongSteps(it.key(), range))
            ++it;
        else
            it = m_steps.erase(it);
    }
}

bool SweepModel::take(const Reading &reading)
{
    if (m_closing) {
        // endMs is set whenever m_closing is, as stepSent() fills both together. A reading stamped
        // exactly at that time still counts for the earlier step.
        if (reading.frequencyMhz == m_closing->mhz && reading.line.monotonicMs <= *m_closing->endMs) {
            m_closing->value = reading.levelDbm;
            m_steps[m_closing->mhz].last = reading.levelDbm;
            return true;
        }
        // Lines come in the order they arrived: once one is from after the
        // next command, the step before has had all of its own.
        finish(*m_closing);
        m_closing.reset();
    }
    if (!m_open)
        return false;
    if (reading.frequencyMhz != m_open->mhz) {
        // After the scan, another command means the meter has moved on.
        if (m_open->afterScan && reading.frequencyMhz)
            closeStep();
        return false;
    }
    m_open->value = reading.levelDbm;
    m_steps[m_open->mhz].last = reading.levelDbm;
    return true;
}

void SweepModel::scanEnded()
{
    if (m_open)
        m_open->afterScan = true;
}

void SweepModel::closeStep()
{
    // The older step goes first: when both have the same frequency, the newer one decides what the
    // last sweep shows.
    if (m_closing)
        finish(*m_closing);
    m_closing.reset();
    if (m_open)
        finish(*m_open);
    m_open.reset();
}

void SweepModel::finish(const OpenStep &open)
{
    Step &step = m_steps[open.mhz];
    if (const std::optional<double> value = open.value) {
        step.last = value;
        step.held = step.held ? std::max(*step.held, *value) : *value;
    } else {
        // The point kept from the sweep before goes only now, when the step has ended without a
        // reading; its max hold stays.
        step.last.reset();
    }
}

void SweepModel::heldWith(std::optional<double> &held, const std::optional<OpenStep> &step, int mhz)
{
    if (step && step->mhz == mhz && step->value)
        held = held ? std::max(*held, *step->value) : *step->value;
}

void SweepModel::clear()
{
    m_steps.clear();
    m_closing.reset();
    // The open step keeps its frequency and goes on taking readings; take() creates its entry anew
    // in the emptied map.
    if (m_open)
        m_open->value.reset();
}

std::optional<double> SweepModel::lastSweep(int mhz) const
{
    const auto it = m_steps.constFind(mhz);
    return it == m_steps.cend() ? std::nullopt : it->last;
}

std::optional<double> SweepModel::maxHold(int mhz) const
{
    const auto it = m_steps.constFind(mhz);
    if (it == m_steps.cend())
        return std::nullopt;
    // Works on a copy: with -30 held and -25 in the open step the result is -25, and if the step's
    // next reading is -35 it is -30 again.
    std::optional<double> held = it->held;
    heldWith(held, m_open, mhz);
    heldWith(held, m_closing, mhz);
    return held;
}

QList<SweepModel::Run> SweepModel::runs(std::optional<double> (SweepModel::*value)(int) const) const
{
    QList<Run> runs;
    Run run;
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it) {
        // Levels at 2400 and 2420, none at 2440 and one at 2460 give a run of two points and a run
        // of one.
        if (const std::optional<double> dbm = (this->*value)(it.key())) {
            run.append(QPointF(it.key(), *dbm));
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs;
}

QList<SweepModel::Run> SweepModel::lastSweepRuns() const
{
    return runs(&SweepModel::lastSweep);
}

QList<SweepModel::Run> SweepModel::maxHoldRuns() const
{
    return runs(&SweepModel::maxHold);
}

std::optional<SweepModel::Point> SweepModel::peak() const
{
    std::optional<Point> best;
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it) {
        const std::optional<double> dbm = maxHold(it.key());
        if (dbm && (!best || *dbm > best->dbm))
            best = Point{it.key(), *dbm};
    }
    return best;
}

QString SweepModel::peakText() const
{
    const std::optional<Point> top = peak();
    return top ? QStringLiteral("Peak ") + levelAtText(top->dbm, top->mhz) : QString();
}

AxisRange SweepModel::levelAxis() const
{
    std::optional<double> low;
    std::optional<double> high;
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it) {
        for (const std::optional<double> dbm : {lastSweep(it.key()), maxHold(it.key())}) {
            if (!dbm)
                continue;
            low = low ? std::min(*low, *dbm) : *dbm;
            high = high ? std::max(*high, *dbm) : *dbm;
        }
    }
    // low and high are set together, so testing one is enough.
    return low ? levelAxisRange(*low, *high) : NoLevelsAxis;
}

AxisRange SweepModel::frequencyAxis() const
{
    return frequencyAxisRange(m_range.value_or(MeterBand));
}

QByteArray SweepModel::csv() const
{
    QByteArray text("frequency_mhz,level_dbm,max_hold_dbm\n");
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it) {
        text += QByteArray::number(it.key()) + ',' + csvLevel(lastSweep(it.key())) + ',' +
                csvLevel(maxHold(it.key())) + '\n';
    }
    return text;
}
