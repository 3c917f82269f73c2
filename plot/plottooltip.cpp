#include "plot/plottooltip.h"

#include "intake/csvtext.h"
#include "intake/formatfixed.h"
#include "intake/samplebuffer.h"
#include "intake/samplenotes.h"
#include "plot/intdiv.h"
#include "plot/plotmodel.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

namespace
{

/// How far off a trace, in pixels, the pointer still counts as on it.
constexpr int HoverReach = 4;

/// The sample of the trace whose drawn lines pass near the point: the one in
/// the nearest slot, when the point lies within reach of the trace's run
/// through that slot, half-way to either neighbour.
std::optional<qsizetype> sampleNear(const PlotModel &model, Trace trace, QPoint point)
{
    const int step = model.settings().TimeStep;
    if (step <= 0 || !model.traceVisible(trace))
        return std::nullopt;
    const qsizetype first = model.firstShownIndex(trace);
    const qsizetype shown = model.sampleCount(trace) - first;
    const qint64 slot = floorDiv(qint64(point.x()) + step / 2, step);
    if (slot < 0 || slot >= shown)
        return std::nullopt;
    const qsizetype i = first + slot;
    const int y = model.pointAt(trace, i).y();
    int top = y;
    int bottom = y;
    const auto reach = [&](int toY) {
        top = std::min(top, toY);
        bottom = std::max(bottom, toY);
    };
    // The oldest sample is reached by a rise from the baseline at x = 0.
    if (slot == 0)
        reach(model.baselineY(trace));
    else
        reach(y + (model.pointAt(trace, i - 1).y() - y) / 2);
    if (slot + 1 < shown)
        reach(y + (model.pointAt(trace, i + 1).y() - y) / 2);
    if (point.y() < top - HoverReach || point.y() > bottom + HoverReach)
        return std::nullopt;
    return i;
}

} // namespace

QString ageText(qint64 ageMs)
{
    const qint64 ms = std::max<qint64>(0, ageMs);
    if (ms < 60000)
        return QStringLiteral("%1 s ago").arg(QString::number(double(ms / 100) / 10.0, 'f', 1));
    const qint64 seconds = ms / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s ago").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min ago").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

std::optional<QString> plotToolTip(const PlotModel &model, const SampleNotes &notes, QPoint canvasPoint,
                                   qint64 nowMonotonicMs)
{
    std::optional<qsizetype> i = sampleNear(model, Trace::Level, canvasPoint);
    if (!i)
        i = sampleNear(model, Trace::Amplitude, canvasPoint);
    if (!i)
        return std::nullopt;
    // Notes and series end with the same reading.
    const qsizetype note = *i - (model.sampleCount(Trace::Level) - notes.size());
    if (note < 0 || note >= notes.size() || *i >= model.sampleCount(Trace::Amplitude))
        return std::nullopt;
    const SampleNote &n = notes.at(note);
    const QString frequency = n.frequencyMhz ? QString::number(*n.frequencyMhz) + QStringLiteral(" MHz")
                                             : QStringLiteral("not set");
    return QStringLiteral("Level: %1 dBm\nAmplitude: %2 uVpp\nFrequency: %3\n%4")
        .arg(FormatFixed(n.levelDbm, 3, 1), shortestNumber(model.series(Trace::Amplitude)->at(*i)), frequency,
             ageText(nowMonotonicMs - n.monotonicMs));
}

PlotToolTips::PlotToolTips(QWidget *canvas, TextAt textAt)
    : QObject(canvas), m_canvas(canvas), m_textAt(std::move(textAt))
{
    canvas->installEventFilter(this);
}

bool PlotToolTips::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_canvas || event->type() != QEvent::ToolTip)
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    if (const std::optional<QString> text = m_textAt(help->pos())) {
        // Moving off this spot asks again, for the sample there.
        const QRect spot(help->pos() - QPoint(1, HoverReach), QSize(3, 2 * HoverReach + 1));
        QToolTip::showText(help->globalPos(), *text, m_canvas, spot);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}
