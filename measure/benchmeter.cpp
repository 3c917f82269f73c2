/*
 * Turns a stream of readings into the figures on show: the latest or averaged power, the
 * difference to a reference, statistics and a limit check. take() feeds each reading into two
 * separate stores, the averaging window with its running sum and the statistics since the last
 * reset, then judges the limits and beeps. Means are formed in milliwatts, while the deviation is
 * taken over the dB levels. The shown value and the limit check rest on the window, so restarting
 * the average leaves the statistics alone.
 */
#include "measure/benchmeter.h"

#include "intake/decibels.h"
#include "intake/reading.h"
#include "measure/correctiontable.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace
{

/// Summing a window by adding and taking away drifts; it is summed afresh
/// this often.
constexpr int ResumEvery = 4096;

} // namespace

QString powerWithPrefix(double milliwatt)
{
    if (!std::isfinite(milliwatt) || milliwatt <= 0)
        return QStringLiteral("0 W");
    static const struct {
        double milliwatts;
        const char *unit;
    } prefixes[] = {{1e3, "W"}, {1, "mW"}, {1e-3, "\u00b5W"}, {1e-6, "nW"}, {1e-9, "pW"}};
    // Rounded to three digits first, so 999.7 µW reads 1.00 mW.
    // Whole powers of ten are exact, so scale by one and divide by the other.
    const int exponent = int(std::floor(std::log10(milliwatt)));
    // 0.9997 mW has exponent -1, so it is scaled to 999.7, rounded to 1000 and divided back to 1,
    // which reads "1.00 mW"; unrounded it would come out as 1000 µW.
    const double rounded =
        exponent >= 2 ? std::round(milliwatt / std::pow(10.0, exponent - 2)) * std::pow(10.0, exponent - 2)
                      : std::round(milliwatt * std::pow(10.0, 2 - exponent)) / std::pow(10.0, 2 - exponent);
    for (const auto &prefix : prefixes) {
        const double value = rounded / prefix.milliwatts;
        // Picowatts take whatever is left, so half a picowatt reads "0.500 pW".
        if (value >= 1 || prefix.milliwatts == 1e-9) {
            const int decimals = std::max(0, 2 - int(std::floor(std::log10(value))));
            return QLocale::c().toString(value, 'f', decimals) + QLatin1Char(' ') +
                   QString::fromUtf8(prefix.unit);
        }
    }
    return {};
}

QString correctionText(const Reading *latest, const CorrectionTable *table)
{
    if (!table)
        return QStringLiteral("No correction table");
    if (!latest)
        return QStringLiteral("Table %1: no reading yet").arg(table->fileName());
    if (!latest->frequencyMhz)
        return QStringLiteral("No frequency sent yet: %1 does not apply").arg(table->fileName());
    if (!latest->correctionDb)
        return QStringLiteral("Table %1 applies from the next reading").arg(table->fileName());
    const QString loss = QStringLiteral("Loss %1 dB at %2 MHz")
                             .arg(QLocale::c().toString(*latest->correctionDb, 'f', 2))
                             .arg(*latest->frequencyMhz);
    if (latest->correctionOutside)
        return loss + QStringLiteral(", outside table");
    return loss + QStringLiteral(" (%1)").arg(table->fileName());
}

std::optional<double> PowerWindow::push(double value, int keep)
{
    std::optional<double> left;
    // At the limit the oldest value makes room and is handed back for the caller to take off its
    // running sum. At most one leaves per push, so a smaller keep needs trim() first.
    if (m_size == Capacity || (m_size >= keep && m_size > 0)) {
        left = m_values[m_start];
        m_start = (m_start + 1) % Capacity;
        --m_size;
    }
    m_values[(m_start + m_size) % Capacity] = value;
    ++m_size;
    return left;
}

void PowerWindow::trim(int keep)
{
    // What falls out here is not reported, so the caller has to sum the window again.
    while (m_size > keep) {
        m_start = (m_start + 1) % Capacity;
        --m_size;
    }
}

double PowerWindow::sum() const
{
    double total = 0;
    for (int i = 0; i < m_size; ++i)
        total += m_values[(m_start + i) % Capacity];
    return total;
}

BenchMeter::BenchMeter(std::function<void()> beep) : m_beep(std::move(beep)) {}

void BenchMeter::setAverageCount(int count)
{
    count = std::clamp(count, 1, MaxAverageCount);
    if (count == m_averageCount)
        return;
    m_averageCount = count;
    m_window.trim(m_averageCount);
    m_windowSum = m_window.sum();
}

void BenchMeter::restartAverage()
{
    m_window.clear();
    m_windowSum = 0;
    m_addsSinceSum = 0;
}

void BenchMeter::take(const Reading &reading)
{
    const double milliwatt = reading.powerMilliwatt;
    const double level = reading.levelDbm;

    // A new frequency or a step well beyond the jitter is a new measurement:
    // the average starts again so the change shows at once.
    if (m_latestDbm && reading.frequencyMhz != m_lastFrequency)
        restartAverage();
    else if (m_averageCount > 1 && !m_window.empty()) {
        // Compared as powers: no logarithm a reading.
        const double scaled = milliwatt * double(m_window.size());
        // With a factor of 2 and four readings summing to 4 mW, 2.5 mW gives 10 > 8 and restarts,
        // and so does 0.4 mW with 1.6 * 2 = 3.2 < 4.
        if (scaled > m_restartFactor * m_windowSum || scaled * m_restartFactor < m_windowSum)
            restartAverage();
    }
    m_lastFrequency = reading.frequencyMhz;
    m_latestDbm = level;

    m_windowSum += milliwatt;
    if (const std::optional<double> left = m_window.push(milliwatt, m_averageCount))
        m_windowSum -= *left;
    if (++m_addsSinceSum >= ResumEvery) {
        m_windowSum = m_window.sum();
        m_addsSinceSum = 0;
    }

    if (++m_count == 1) {
        // The first level becomes the origin for the shifted sums; squares of small differences
        // lose fewer digits than squares of the levels themselves.
        m_min = m_max = m_firstDb = level;
    } else {
        m_min = std::min(m_min, level);
        m_max = std::max(m_max, level);
    }
    m_powerSum += milliwatt;
    const double shifted = level - m_firstDb;
    m_shiftedSum += shifted;
    m_shiftedSquares += shifted * shifted;

    const LimitState state = limitState();
    if (state == LimitState::Low || state == LimitState::High) {
        ++m_outside;
        // Beeps on entering a state, so staying outside is silent but a jump from Low to High
        // beeps again.
        if (state != m_lastState && m_beepOn && m_beep)
            m_beep();
    }
    m_lastState = state;
}

QString BenchMeter::averagingText() const
{
    if (m_averageCount <= 1 || m_window.size() >= m_averageCount)
        return {};
    return QStringLiteral("Averaging %1 of %2").arg(m_window.size()).arg(m_averageCount);
}

std::optional<double> BenchMeter::shownMilliwatt() const
{
    if (m_window.empty())
        return std::nullopt;
    if (m_averageCount <= 1)
        return m_window.back();
    return m_windowSum / double(m_window.size());
}

std::optional<double> BenchMeter::shownDbm() const
{
    if (m_window.empty())
        return std::nullopt;
    // With averaging off the level is passed on as read, without a trip through milliwatts and
    // back that could change its last digit.
    if (m_averageCount <= 1)
        return m_latestDbm;
    return dbmOf(*shownMilliwatt());
}

void BenchMeter::setRestartStepDb(double db)
{
    // A level in dB over 1 mW is also a plain power ratio: 3 dB gives a factor of about 2.
    m_restartFactor = powerMilliwatt(db);
}

bool BenchMeter::setReference()
{
    const std::optional<double> shown = shownDbm();
    if (!shown)
        return false;
    m_referenceDbm = shown;
    return true;
}

std::optional<double> BenchMeter::deltaDb() const
{
    const std::optional<double> shown = shownDbm();
    if (!shown || !m_referenceDbm)
        return std::nullopt;
    return *shown - *m_referenceDbm;
}

std::optional<double> BenchMeter::deltaPercent() const
{
    const std::optional<double> delta = deltaDb();
    if (!delta)
        return std::nullopt;
    // +3 dB is a ratio of about 2, so about +100 %; -10 dB is 0.1, so -90 %.
    return (powerMilliwatt(*delta) - 1) * 100;
}

void BenchMeter::resetStatistics(qint64 nowMs)
{
    // The last limit state is kept, so a level that remains outside does not beep again after a
    // reset.
    m_statisticsStartMs = nowMs;
    m_count = 0;
    m_min = m_max = 0;
    m_powerSum = 0;
    m_firstDb = 0;
    m_shiftedSum = 0;
    m_shiftedSquares = 0;
    m_outside = 0;
}

std::optional<double> BenchMeter::minDbm() const
{
    return m_count ? std::optional<double>(m_min) : std::nullopt;
}

std::optional<double> BenchMeter::maxDbm() const
{
    return m_count ? std::optional<double>(m_max) : std::nullopt;
}

std::optional<double> BenchMeter::meanDbm() const
{
    // -10 and 0 dBm are 0.1 and 1 mW; their mean of 0.55 mW is about -2.6 dBm, not the -5 that
    // averaging decibels would give.
    return m_count ? std::optional<double>(dbmOf(m_powerSum / double(m_count))) : std::nullopt;
}

std::optional<double> BenchMeter::sigmaDb() const
{
    if (m_count < 2)
        return std::nullopt;
    const double n = double(m_count);
    // Levels -50, -49 and -48 shift to 0, 1 and 2: 5 - 3 * 3 / 3 leaves 2, and over n - 1 = 2 that
    // is 1 dB. Rounding can push the difference just below zero, hence the clamp before the root.
    const double squares = m_shiftedSquares - m_shiftedSum * m_shiftedSum / n;
    return std::sqrt(std::max(0.0, squares) / (n - 1));
}

void BenchMeter::setLimits(std::optional<double> lowerDbm, std::optional<double> upperDbm)
{
    m_lowerDbm = lowerDbm;
    m_upperDbm = upperDbm;
    // Converted once here so limitState() can compare powers. The 0 for a missing limit is not
    // compared, because each test checks the optional first.
    m_lowerMilliwatt = lowerDbm ? powerMilliwatt(*lowerDbm) : 0;
    m_upperMilliwatt = upperDbm ? powerMilliwatt(*upperDbm) : 0;
}

// A value equal to a limit passes.
BenchMeter::LimitState BenchMeter::limitState() const
{
    if (m_window.empty() || (!m_lowerDbm && !m_upperDbm))
        return LimitState::None;
    if (m_averageCount <= 1) {
        // The reading as shown, to the last digit.
        if (m_lowerDbm && *m_latestDbm < *m_lowerDbm)
            return LimitState::Low;
        if (m_upperDbm && *m_latestDbm > *m_upperDbm)
            return LimitState::High;
        return LimitState::Pass;
    }
    // The average as a power: no logarithm a reading.
    const double milliwatt = *shownMilliwatt();
    if (m_lowerDbm && milliwatt < m_lowerMilliwatt)
        return LimitState::Low;
    if (m_upperDbm && milliwatt > m_upperMilliwatt)
        return LimitState::High;
    return LimitState::Pass;
}
