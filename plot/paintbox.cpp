#include "plot/paintbox.h"

#include "plot/plotmodel.h"

#include <QPaintEvent>
#include <QPainter>

namespace
{

const QColor FineGridColour(4, 18, 85);
const QColor CoarseGridColour(0, 69, 106);
const QColor LevelColour(255, 0, 0);
const QColor AmplitudeColour(0, 0, 255);
constexpr int FineGridSpacing = 10;
constexpr int CoarseGridSpacing = 50;
// Qt's dashed style: 4 px dash, 2 px gap at pen width 1.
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

    const int baseline = m_model->baselineY(trace);
    if (baseline >= area.top() && baseline <= area.bottom()) {
        // Opaque dashes: the gaps cover the grid in black. The dash offset
        // ties the pattern to canvas columns, so strips painted apart match.
        QPen dashed(colour, 1, Qt::DashLine);
        dashed.setDashOffset(area.left() % DashPeriod);
        painter.setPen(dashed);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::black);
        painter.drawLine(area.left(), baseline, area.right(), baseline);
        painter.setBackgroundMode(Qt::TransparentMode);
    }

    const IndexRange indexes = m_model->indexesIn(trace, area.left(), area.right());
    if (indexes.isEmpty())
        return;
    m_points.clear();
    m_points.reserve(indexes.count() + 1);
    if (indexes.first == m_model->firstShownIndex(trace))
        m_points.append(QPoint(0, baseline));
    for (qsizetype i = indexes.first; i <= indexes.last; ++i)
        m_points.append(m_model->pointAt(trace, i));
    painter.setPen(QPen(colour, 1));
    painter.drawPolyline(m_points);
}
