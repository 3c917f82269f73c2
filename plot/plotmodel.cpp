#include "plot/plotmodel.h"

#include "intake/samplebuffer.h"
#include "plot/intdiv.h"

#include <algorithm>
#include <cmath>

namespace
{

// Offsets beyond this lie millions of pixels off the canvas; holding them
// here keeps every coordinate an int with room for the shift and height.
constexpr qint64 FarOffset = qint64(1) << 30;

} // namespace

void PlotModel::setSeries(const SampleBuffer *levelSamples, const SampleBuffer *amplitudeSamples)
{
    m_levelSamples = levelSamples;
    m_amplitudeSamples = amplitudeSamples;
}

const SampleBuffer *PlotModel::series(Trace trace) const
{
    return trace == Trace::Level ? m_levelSamples : m_amplitudeSamples;
}

qsizetype PlotModel::sampleCount(Trace trace) const
{
    const SampleBuffer *samples = series(trace);
    return samples ? samples->size() : 0;
}

qint64 PlotModel::samplesTaken(Trace trace) const
{
    const SampleBuffer *samples = series(trace);
    return samples ? samples->taken() : 0;
}

void PlotModel::setTraceFlags(bool levelTraceOn, bool amplitudeTraceOn)
{
    m_levelTraceOn = levelTraceOn;
    m_amplitudeTraceOn = amplitudeTraceOn;
}

bool PlotModel::traceOn(Trace trace) const
{
    return trace == Trace::Level ? m_levelTraceOn : m_amplitudeTraceOn;
}

bool PlotModel::traceVisible(Trace trace) const
{
    return !m_tracesWiped && traceOn(trace);
}

qint64 PlotModel::roundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(FarOffset))
        return FarOffset;
    if (value <= -double(FarOffset))
        return -FarOffset;
    // The default rounding mode is to nearest, ties to even.
    return static_cast<qint64>(std::nearbyint(value));
}

qint64 PlotModel::scaledOffset(double sample, double scale)
{
    const double product = sample * scale;
    if (!(std::abs(product) < double(FarOffset)))
        return roundHalfEven(product);
    const qint64 nearest = roundHalfEven(product);
    // Below 2^30 the product and its distance to an integer are exact
    // multiples of its last bit, so only a product that lands exactly on a
    // half can round otherwise than the exact one would.
    const double fromNearest = product - double(nearest);
    if (std::abs(fromNearest) != 0.5)
        return nearest;
    // The part of sample x scale that the product lost, exactly; it tells
    // which side of the half the exact value lies on.
    const double lost = std::fma(sample, scale, -product);
    if (lost == 0.0)
        return nearest;
    const bool beyondHalf = (lost > 0.0) == (fromNearest > 0.0);
    if (!beyondHalf)
        return nearest;
    return nearest + (fromNearest > 0.0 ? 1 : -1);
}

int PlotModel::baselineY(Trace trace) const
{
    const int shift = trace == Trace::Level ? m_settings.LevelShift : m_settings.AmplitudeShift;
    return static_cast<int>(qint64(height()) - shift);
}

qsizetype PlotModel::samplesOnCanvas() const
{
    if (m_settings.TimeStep <= 0)
        return SampleBuffer::Capacity;
    return width() / m_settings.TimeStep;
}

qsizetype PlotModel::firstShownIndex(Trace trace) const
{
    return std::max<qsizetype>(0, sampleCount(trace) - samplesOnCanvas());
}

int PlotModel::originPhase(int period) const
{
    if (m_settings.TimeStep <= 0 || period <= 0)
        return 0;
    const qint64 first = firstShownTaken(Trace::Level) % period;
    return int(first * (m_settings.TimeStep % period) % period);
}

QPoint PlotModel::pointAt(Trace trace, qsizetype i) const
{
    const bool level = trace == Trace::Level;
    const double scale = level ? m_settings.LevelScale : m_settings.AmplitudeScale;
    const qint64 x =
        std::clamp(qint64(i - firstShownIndex(trace)) * m_settings.TimeStep, -FarOffset, FarOffset);
    const qint64 y = qint64(baselineY(trace)) - scaledOffset(series(trace)->at(i), scale);
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

IndexRange PlotModel::indexesIn(Trace trace, int left, int right) const
{
    const qsizetype first = firstShownIndex(trace);
    const qsizetype shown = sampleCount(trace) - first;
    if (shown <= 0 || left > right)
        return {};
    const qint64 step = m_settings.TimeStep;
    // The line from the baseline up to the oldest sample stands at x = 0.
    const bool leadInExposed = left <= 0 && right >= 0;
    if (step <= 0)
        return leadInExposed ? IndexRange{first, first + shown - 1} : IndexRange{};

    // Line k joins slot k - 1 to slot k and covers columns (k - 1) x step .. k x step.
    const qint64 lowLine = std::max<qint64>(1, ceilDiv(left, step));
    const qint64 highLine = std::min<qint64>(shown - 1, floorDiv(right, step) + 1);
    if (lowLine <= highLine)
        return {first + lowLine - 1, first + highLine};
    if (leadInExposed)
        return {first, first};
    return {};
}

qint64 PlotModel::scrollTarget(qint64 samplesShown, int timeStep, qint64 maxScroll)
{
    const qint64 target = samplesShown * timeStep - ScrollLead;
    return std::clamp<qint64>(target, 0, std::max<qint64>(0, maxScroll));
}

qint64 PlotModel::scrollTarget(qint64 maxScroll) const
{
    const qint64 shown = sampleCount(Trace::Level) - firstShownIndex(Trace::Level);
    return scrollTarget(shown, m_settings.TimeStep, maxScroll);
}
