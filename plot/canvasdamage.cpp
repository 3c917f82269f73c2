#include "plot/canvasdamage.h"

#include "plot/plotmodel.h"

#include <QWidget>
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

QRect CanvasDamage::next(const PlotModel &model)
{
    const qsizetype count = model.sampleCount(Trace::Level);
    const qsizetype first = model.firstShownIndex(Trace::Level);
    const quint64 key = viewKey(model);
    const bool growing = m_valid && key == m_key && first == m_first && count >= m_count &&
                         model.settings().TimeStep > 0 && model.sampleCount(Trace::Amplitude) == count;
    const qsizetype shownBefore = m_count;
    m_valid = true;
    m_count = count;
    m_first = first;
    m_key = key;
    const QRect all(0, 0, model.width(), model.height());
    if (!growing)
        return all;
    if (count == shownBefore)
        return QRect();
    // From the newest sample shown so far (its line to the next starts
    // there) to the newest sample now; the first sample rises from x = 0.
    const qint64 step = model.settings().TimeStep;
    const qint64 left = std::max<qint64>(0, (shownBefore - 1 - first) * step);
    const qint64 right = std::min<qint64>(model.width() - 1, (count - 1 - first) * step);
    if (right < left)
        return QRect();
    return QRect(int(left), 0, int(right - left + 1), model.height());
}

void CanvasDamage::apply(QWidget *canvas, const PlotModel &model)
{
    const QRect dirty = next(model);
    if (!dirty.isEmpty())
        canvas->update(dirty);
}
