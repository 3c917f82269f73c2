#include "plot/canvasdamage.h"

#include "plot/paintbox.h"
#include "plot/plotmodel.h"

#include <algorithm>
#include <cstring>

namespace
{

/// Everything besides the samples that decides what the canvas shows.
quint64 viewKey(const PlotModel &model)
{
    const PlotSettings &s = model.settings();
    const auto bits = [](double d) {
        quint64 b = 0;
        static_assert(sizeof b == sizeof d);
        std::memcpy(&b, &d, sizeof d);
        return b;
    };
    quint64 key = 1469598103934665603ULL;
    for (const quint64 part :
         {bits(s.LevelScale), bits(s.AmplitudeScale), quint64(quint32(s.LevelShift)),
          quint64(quint32(s.AmplitudeShift)), quint64(quint32(s.TimeStep)),
          quint64(model.traceVisible(Trace::Level)), quint64(model.traceVisible(Trace::Amplitude))})
        key = (key ^ part) * 1099511628211ULL;
    return key;
}

} // namespace

CanvasChange CanvasDamage::next(const PlotModel &model)
{
    // Counted in samples taken, which go on growing once the series is full
    // and drops its oldest with each new one.
    const qint64 taken = model.samplesTaken(Trace::Level);
    const qint64 first = model.firstShownTaken(Trace::Level);
    const quint64 key = viewKey(model);
    const qint64 step = model.settings().TimeStep;
    const bool same = continues(key, taken) && step > 0 && model.samplesTaken(Trace::Amplitude) == taken;
    const bool growing = same && first == m_first;
    // Full before and after: the view does not move, every sample did.
    const bool sliding = same && first > m_first && m_taken - m_first == taken - first;
    // Where the newest sample shown so far sits now, in slots from the left edge.
    const qint64 newestBefore = m_taken - 1 - first;
    const qint64 slid = first - m_first;
    m_valid = true;
    m_taken = taken;
    m_first = first;
    m_key = key;
    const QRect all(0, 0, model.width(), model.height());
    if (!growing && !sliding)
        return {all, 0};
    const qint64 slide = sliding ? slid * step : 0;
    if (slide >= model.width())
        return {all, 0};
    const qint64 newest = taken - 1 - first;
    if (newest == newestBefore)
        return {QRect(), int(slide)};
    // From the newest sample shown so far (its line to the next starts
    // there) to the newest sample now; the first sample rises from x = 0.
    const qint64 left = std::max<qint64>(0, newestBefore * step);
    const qint64 right = std::min<qint64>(model.width() - 1, newest * step);
    if (right < left)
        return {QRect(), int(slide)};
    return {QRect(int(left), 0, int(right - left + 1), model.height()), int(slide)};
}

bool CanvasDamage::continues(quint64 key, qint64 taken) const
{
    return m_valid && key == m_key && taken >= m_taken;
}

void CanvasDamage::apply(PaintBox *canvas, const PlotModel &model)
{
    const CanvasChange change = next(model);
    if (change.slide > 0)
        canvas->slideTraces(change.slide, change.columns);
    else if (!change.columns.isEmpty())
        canvas->update(change.columns);
}

qint64 CanvasDamage::movedSinceShown(const PlotModel &model) const
{
    const qint64 taken = model.samplesTaken(Trace::Level);
    if (!continues(viewKey(model), taken))
        return model.width();
    return (taken - m_taken) * model.settings().TimeStep;
}

qint64 CanvasDamage::frameIntervalMs(qint64 moved)
{
    return moved < MinStep ? ShortStepIntervalMs : FrameIntervalMs;
}
