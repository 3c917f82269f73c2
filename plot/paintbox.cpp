#include "plot/paintbox.h"

#include "plot/lineruns.h"
#include "plot/plotmodel.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace
{

const QColor FineGridColour(4, 18, 85);
const QColor CoarseGridColour(0, 69, 106);
const QColor LevelColour(255, 0, 0);
const QColor AmplitudeColour(0, 0, 255);
constexpr int FineGridSpacing = 10;
constexpr int CoarseGridSpacing = 50;
// Qt's dashed style at pen width 1: 4 px dash, 2 px gap.
constexpr int DashLength = 4;
constexpr int DashPeriod = 6;

int firstMultipleFrom(int from, int spacing)
{
    const int rest = from % spacing;
    return rest == 0 ? from : from + (spacing - rest);
}

} // namespace

PaintBox::PaintBox(QWidget *parent) : QWidget(parent)
{
    // Every exposed pixel is painted, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintBox::setModel(const PlotModel *model)
{
    m_model = model;
    if (m_model)
        resize(m_model->width(), m_model->height());
    update();
}

void PaintBox::paintEvent(QPaintEvent *event)
{
    const QRect area = event->rect() & rect();
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(area, Qt::black);
    drawGrid(painter, area);
    if (!m_model)
        return;
    drawTrace(painter, area, Trace::Level, LevelColour);
    drawTrace(painter, area, Trace::Amplitude, AmplitudeColour);
}

void PaintBox::drawGrid(QPainter &painter, const QRect &area) const
{
    // The coarse pass comes second so that its lines show where both fall.
    for (const auto &[spacing, colour] :
         {std::pair{FineGridSpacing, FineGridColour}, std::pair{CoarseGridSpacing, CoarseGridColour}}) {
        painter.setPen(QPen(colour, 1));
        for (int y = firstMultipleFrom(area.top(), spacing); y <= area.bottom(); y += spacing)
            painter.drawLine(area.left(), y, area.right(), y);
        for (int x = firstMultipleFrom(area.left(), spacing); x <= area.right(); x += spacing)
            painter.drawLine(x, area.top(), x, area.bottom());
    }
}

void PaintBox::drawTrace(QPainter &painter, const QRect &area, Trace trace, const QColor &colour)
{
    if (!m_model->traceVisible(trace))
        return;
    m_runs.clear();

    // The dashes are laid out on canvas columns rather than left to Qt's
    // dashed pen, whose pattern restarts with every line and so would shift
    // from one exposed strip to the next.
    const int baseline = m_model->baselineY(trace);
    if (baseline >= area.top() && baseline <= area.bottom()) {
        painter.fillRect(QRect(area.left(), baseline, area.width(), 1), Qt::black); // opaque gaps
        for (int x = area.left() - area.left() % DashPeriod; x <= area.right(); x += DashPeriod) {
            const int from = std::max(x, area.left());
            const int to = std::min(x + DashLength - 1, area.right());
            if (from <= to)
                m_runs.append(QLine(from, baseline, to, baseline));
        }
    }

    const IndexRange indexes = m_model->indexesIn(trace, area.left(), area.right());
    if (!indexes.isEmpty()) {
        // The oldest sample on the canvas is reached from the baseline at x = 0.
        qsizetype i = indexes.first;
        QPoint from =
            i == m_model->firstShownIndex(trace) ? QPoint(0, baseline) : m_model->pointAt(trace, i++);
        for (; i <= indexes.last; ++i) {
            const QPoint to = m_model->pointAt(trace, i);
            appendLineRuns(from, to, area, m_runs);
            from = to;
        }
    }
    painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap));
    painter.drawLines(m_runs);
}
