/*
 * Computes what a bench display shows from one reading at a time. BenchMeter::take is the centre:
 * it decides whether the average starts again, moves the window and its running sum together,
 * updates the statistics and then judges the limits. The window and m_windowSum must describe the
 * same readings, so whatever drops values from one also corrects the other. Averages are formed in
 * milliwatts and turned into dBm only to be shown. The free functions at the top make the texts.
 */
#include "measure/benchmeter.h"

#include "intake/decibels.h"
#include "intake/formatfixed.h"
#include "intake/reading.h"
#include "measure/correctiontable.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace
{

/// A level equal to a limit is within it: a steady -90.0 dBm averaged is
/// -90.0 dBm give or take the last bits of its sum, and must not read HIGH.
/// Far below what the two decimals shown can tell.
constexpr double LimitAllowanceDb = 1e-9;
// For a tiny x, 10^(x/10) is very nearly 1 + x * ln(10)/10, so this is the same allowance as a
// power ratio, for limits compared in milliwatts.
constexpr double LimitAllowanceRatio = 1 + LimitAllowanceDb * 0.23025850929940458; // ln(10)/10

} // namespace

// Uses the C locale, so the decimal separator is a point on every system. With sign set, a value
// of 0 gets its plus too and reads +0.00 at two decimals.
QString benchNumber(double value, int decimals, bool sign)
{
    if (!std::isfinite(value) || std::abs(value) >= 1e6)
        return QString::fromLatin1(OutOfRangeText);
    QString text = QLocale::c().toString(value, 'f', decimals);
    if (sign && value >= 0)
        text.prepend(QLatin1Char('+'));
    return text;
}

QString powerWithPrefix(double milliwatt)
{
    if (milliwatt >= 1e9 || std::isnan(milliwatt))
        return QString::fromLatin1(OutOfRangeText);
    if (!std::isfinite(milliwatt) || milliwatt <= 0)
        return QStringLiteral("0 W");
    static const struct {
        double milliwatts;
        const char *unit;
    } prefixes[] = {{1e3, "W"}, {1, "mW"}, {1e-3, "\u00b5W"}, {1e-6, "nW"}, {1e-9, "pW"}};
    // Rounded to three digits first, so 999.7 µW reads 1.00 mW.
    // Whole powers of ten are exact, so scale by one and divide by the other.
    const int exponent = int(std::floor(std::log10(milliwatt)));
    // For 0.9997 mW the exponent is -1, so round(0.9997 * 1000) / 1000 gives 1 and the mW row is
    // chosen below. Choosing the prefix before rounding would give 1000 µW.
    const double rounded =
        exponent >= 2 ? std::round(milliwatt / std::pow(10.0, exponent - 2)) * std::pow(10.0, exponent - 2)
                      : std::round(milliwatt * std::pow(10.0, 2 - exponent)) / std::pow(10.0, 2 - exponent);
    for (const auto &prefix : prefixes) {
        const double value = rounded / prefix.milliwatts;
        // The pW row takes whatever is left, however small. Decimals follow the size of the value
        // to keep three digits: 1.23, 12.3, 123, and 0.0500 for a twentieth of a pW.
        if (value >= 1 || prefix.milliwatts == 1e-9) {
            const int decimals = std::max(0, 2 - int(std::floor(std::log10(value))));
            return QLocale::c().toString(value, 'f', decimals) + QLatin1Char(' ') +
                   QString::fromUtf8(prefix.unit);
        }
    }
    return {};
}

// The order matters: each test rules out a missing pointer or value that the lines after it read.
// A reading with a frequency but no correction was taken before the table applied to it.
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

// The larger operand survives the addition, so the part lost from the smaller one can be
// recovered. Adding 1 to 1e16 leaves m_sum at 1e16 and puts 1 in m_error; adding -1e16 then leaves
// 0 + 1, where a plain sum would give 0.
void CompensatedSum::add(double value)
{
    const double sum = m_sum + value;
    if (std::abs(m_sum) >= std::abs(value))
        m_error += (m_sum - sum) + value;
    else
        m_error += (value - sum) + m_sum;
    m_sum = sum;
}

// At most one value leaves, so the window must not hold more than keep on entry; setAverageCount
// trims it to ensure that. The value is returned for the caller to take out of its running sum.
std::optional<double> PowerWindow::makeRoom(int keep)
{
    if (m_size == 0 || (m_size < Capacity && m_size < keep))
        return std::nullopt;
    const double left = m_values[m_start];
    m_start = (m_start + 1) % Capacity;
    --m_size;
    return left;
}

// Does not check for a full ring, so makeRoom has to come first. The index wraps: with m_start at
// 1023 and one value held, the next goes to slot 0.
void PowerWindow::push(double value)
{
    m_values[(m_start + m_size) % Capacity] = value;
    ++m_size;
}

// The dropped values are not reported, so a running sum kept beside the window has to be rebuilt
// afterwards.
void PowerWindow::trim(int keep)
{
    while (m_size > keep) {
        m_start = (m_start + 1) % Capacity;
        --m_size;
    }
}

double PowerWindow::sum() const
{
    CompensatedSum total;
    for (int i = 0; i < m_size; ++i)
        total.add(m_values[(m_start + i) % Capacity]);
    return total.value();
}

BenchMeter::BenchMeter(std::function<void()> beep) : m_beep(std::move(beep)) {}

// A smaller count keeps the newest readings and a larger one keeps them all, so the average goes
// on without starting over. The count is held to the ring's capacity.
void BenchMeter::setAverageCount(int count)
{
    count = std::clamp(count, 1, MaxAverageCount);
    if (count == m_averageCount)
        return;
    m_averageCount = count;
    m_window.trim(m_averageCount);
    m_windowSum.clear();
    m_windowSum.add(m_window.sum());
}

void BenchMeter::restartAverage()
{
    m_window.clear();
    m_windowSum.clear();
}

void BenchMeter::restart(const QString &why, qint64 nowMs)
{
    restartAverage();
    resetStatistics(nowMs);
    // Set last, because resetStatistics clears this text.
    m_restartText = QStringLiteral("Average and statistics restarted: ") + why;
}

void BenchMeter::take(const Reading &reading)
{
    const double milliwatt = reading.powerMilliwatt;
    const double level = reading.levelDbm;

    // Checked before the reading is counted, so the reading with the new attenuator is the first
    // of the new statistics. The very first reading has nothing to differ from and restarts
    // nothing.
    if (m_lastAttenuator && reading.attenuatorDb != *m_lastAttenuator)
        restart(QStringLiteral("attenuator now %1 dB").arg(reading.attenuatorDb), reading.line.monotonicMs);
    m_lastAttenuator = reading.attenuatorDb;
    // A new frequency or a step well beyond the jitter is a new measurement:
    // the average starts again so the change shows at once.
    if (m_latestDbm && reading.frequencyMhz != m_lastFrequency)
        restartAverage();
    else if (m_averageCount > 1 && !m_window.empty()) {
        // Compared as powers: no logarithm a reading.
        const double scaled = milliwatt * double(m_window.size());
        // Multiplying by the window's size compares the reading with the average without a
        // division. With four readings summing to 4 mW and the default factor of about 1.995, 2 mW
        // gives 8 > 7.98 and restarts, and so does 0.5 mW, since 2 * 1.995 < 4. The statistics go
        // on in either case.
        const double sum = m_windowSum.value();
        if (scaled > m_restartFactor * sum || scaled * m_restartFactor < sum)
            restartAverage();
    }
    m_lastFrequency = reading.frequencyMhz;
    m_latestDbm = level;

    // The leaving power goes first, so a sum of equal powers never holds one
    // more than the window.
    if (const std::optional<double> left = m_window.makeRoom(m_averageCount))
        m_windowSum.add(-*left);
    m_window.push(milliwatt);
    m_windowSum.add(milliwatt);

    // The first reading sets both ends; compared with the initial 0, a run of negative levels
    // would keep 0 as its maximum.
    if (++m_count == 1) {
        m_min = m_max = level;
    } else {
        m_min = std::min(m_min, level);
        m_max = std::max(m_max, level);
    }
    m_powerSum.add(milliwatt);
    const double fromMean = level - m_meanDb;
    m_meanDb += fromMean / double(m_count);
    // One factor uses the mean before this reading, the other the mean after it. Levels -10 and
    // -12 give 0, then -2 * -1 = 2, so sigmaDb returns the square root of 2/1, about 1.41.
    m_squaresAboutMean += fromMean * (level - m_meanDb);

    // Judged after the window has taken the reading, so it concerns the value now shown. Each
    // reading outside is counted, but the beep comes only when the state changes, including
    // straight from Low to High.
    const LimitState state = limitState();
    if (state == LimitState::Low || state == LimitState::High) {
        ++m_outside;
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
    return m_windowSum.value() / double(m_window.size());
}

std::optional<double> BenchMeter::shownDbm() const
{
    if (m_window.empty())
        return std::nullopt;
    // Without averaging the level is given as it arrived, not through milliwatts and a logarithm,
    // which could change its last digits.
    if (m_averageCount <= 1)
        return m_latestDbm;
    return dbmOf(*shownMilliwatt());
}

void BenchMeter::setRestartStepDb(double db)
{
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
    return (powerMilliwatt(*delta) - 1) * 100;
}

void BenchMeter::resetStatistics(qint64 nowMs)
{
    m_statisticsStartMs = nowMs;
    m_count = 0;
    m_min = m_max = 0;
    m_powerSum.clear();
    m_meanDb = 0;
    m_squaresAboutMean = 0;
    m_outside = 0;
    m_restartText.clear();
}

std::optional<double> BenchMeter::minDbm() const
{
    return m_count ? std::optional<double>(m_min) : std::nullopt;
}

std::optional<double> BenchMeter::maxDbm() const
{
    return m_count ? std::optional<double>(m_max) : std::nullopt;
}

// Averages power, not decibels: 0 dBm and -10 dBm are 1 and 0.1 mW, so their mean is 0.55 mW or
// about -2.6 dBm, not -5.
std::optional<double> BenchMeter::meanDbm() const
{
    return m_count ? std::optional<double>(dbmOf(m_powerSum.value() / double(m_count))) : std::nullopt;
}

std::optional<double> BenchMeter::sigmaDb() const
{
    if (m_count < 2)
        return std::nullopt;
    return std::sqrt(std::max(0.0, m_squaresAboutMean) / double(m_count - 1));
}

// The powers are worked out once here, widened by the allowance, so that judging an average needs
// no conversion for each reading. The 0 stored for an absent limit is not used, as limitState asks
// for the dBm limit first.
void BenchMeter::setLimits(std::optional<double> lowerDbm, std::optional<double> upperDbm)
{
    m_lowerDbm = lowerDbm;
    m_upperDbm = upperDbm;
    m_lowerMilliwatt = lowerDbm ? powerMilliwatt(*lowerDbm) / LimitAllowanceRatio : 0;
    m_upperMilliwatt = upperDbm ? powerMilliwatt(*upperDbm) * LimitAllowanceRatio : 0;
}

BenchMeter::LimitState BenchMeter::limitState() const
{
    if (m_window.empty() || (!m_lowerDbm && !m_upperDbm))
        return LimitState::None;
    if (m_averageCount <= 1) {
        // The reading as shown, to the last digit (and the allowance).
        if (m_lowerDbm && *m_latestDbm < *m_lowerDbm - LimitAllowanceDb)
            return LimitState::Low;
        if (m_upperDbm && *m_latestDbm > *m_upperDbm + LimitAllowanceDb)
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
