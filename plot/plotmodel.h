#pragma once

#include <QPoint>
#include <QtGlobal>

class SampleBuffer;

/// The five plot settings, all zero until the settings handler first runs.
struct PlotSettings {
    double LevelScale = 0;     // vertical pixels per unit of a level sample
    double AmplitudeScale = 0; // vertical pixels per unit of an amplitude sample
    int LevelShift = 0;        // level baseline height above the bottom edge
    int AmplitudeShift = 0;    // amplitude baseline height above the bottom edge
    int TimeStep = 0;          // horizontal pixels per sample
    bool operator==(const PlotSettings &) const = default;
};

enum class Trace { Level, Amplitude };

/// A run of series indexes, first..last inclusive; empty when last < first.
struct IndexRange {
    qsizetype first = 0;
    qsizetype last = -1;
    bool isEmpty() const { return last < first; }
};

/// What the trend plot shows: settings, trace flags, whether the traces are
/// wiped, and the two series it reads (owned elsewhere). The widget paints
/// from it; readings and handlers change it. All geometry is in canvas pixels.
class PlotModel
{
public:
    static constexpr int CanvasWidth = 30000;
    static constexpr int CanvasHeight = 580;
    /// The view's left edge sits this far left of the newest sample's successor.
    static constexpr int ScrollLead = 300;

    int width() const { return CanvasWidth; }
    int height() const { return CanvasHeight; }

    void setSeries(const SampleBuffer *levelSamples, const SampleBuffer *amplitudeSamples);
    const SampleBuffer *series(Trace trace) const;
    /// Samples of the trace's series, 0 without a series.
    qsizetype sampleCount(Trace trace) const;
    /// Samples the trace's series has taken since it was cleared, also those
    /// it no longer holds; it grows with every sample, while sampleCount()
    /// stops at the series' capacity.
    qint64 samplesTaken(Trace trace) const;

    const PlotSettings &settings() const { return m_settings; }
    void setSettings(const PlotSettings &settings) { m_settings = settings; }

    bool levelTraceOn() const { return m_levelTraceOn; }
    bool amplitudeTraceOn() const { return m_amplitudeTraceOn; }
    void setTraceFlags(bool levelTraceOn, bool amplitudeTraceOn);
    bool traceOn(Trace trace) const;

    /// Hides both traces until showTraces(): the canvas shows the grid only.
    void wipe() { m_tracesWiped = true; }
    void showTraces() { m_tracesWiped = false; }
    bool tracesWiped() const { return m_tracesWiped; }
    /// Whether a paint draws this trace and its baseline now.
    bool traceVisible(Trace trace) const;

    /// Nearest integer, halves to the even neighbour; values beyond the range
    /// a pixel coordinate can use are held at its edge, NaN counts as 0.
    static qint64 roundHalfEven(double value);
    /// Pixels a sample lies above its baseline: the exact product rounded, so
    /// that 50 x 0.01 (0.01 is stored a little above it) rounds to 1, not to 0.
    static qint64 scaledOffset(double sample, double scale);

    int baselineY(Trace trace) const;
    /// How many samples fit on the canvas side by side: W / TimeStep.
    /// Without a positive step every sample lands at x <= 0 and none slide off.
    qsizetype samplesOnCanvas() const;
    /// Index of the oldest sample on the canvas: once a series holds more than
    /// samplesOnCanvas(), the oldest slide off the left edge.
    qsizetype firstShownIndex(Trace trace) const;
    /// The oldest sample on the canvas, counted as samplesTaken() counts: it
    /// moves on with every sample that slides off, also once the series is full.
    qint64 firstShownTaken(Trace trace) const
    {
        return samplesTaken(trace) - sampleCount(trace) + firstShownIndex(trace);
    }
    /// Where the canvas's left edge lies among the samples, in pixels from
    /// the first sample taken, modulo `period`: what is anchored to the
    /// samples (the grid, the dashes) moves with them as they slide off.
    int originPhase(int period) const;
    /// Where sample i is drawn: x = (i - firstShownIndex) x TimeStep,
    /// y = H - shift - r.
    QPoint pointAt(Trace trace, qsizetype i) const;
    /// The samples whose trace lines reach into the columns left..right, in
    /// index order, so a paint costs the same however long the series is.
    IndexRange indexesIn(Trace trace, int left, int right) const;

    /// Scroll position that puts the newest sample ScrollLead - TimeStep px
    /// right of the view's left edge, held within 0..maxScroll.
    static qint64 scrollTarget(qint64 samplesShown, int timeStep, qint64 maxScroll);
    qint64 scrollTarget(qint64 maxScroll) const;

private:
    PlotSettings m_settings;
    bool m_levelTraceOn = true;
    bool m_amplitudeTraceOn = true;
    bool m_tracesWiped = true; // the grid alone until the first reading
    const SampleBuffer *m_levelSamples = nullptr;
    const SampleBuffer *m_amplitudeSamples = nullptr;
};
