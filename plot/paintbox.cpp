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

// Whole periods of the grid, and larger than the visible view, so that one
// copy of the tile usually paints a whole exposed area.
constexpr int GridTileWidth = 20 * CoarseGridSpacing;
constexpr int GridTileHeight = 12 * CoarseGridSpacing;

QImage makeGridTile()
{
    QImage tile(GridTileWidth, GridTileHeight, QImage::Format_RGB32);
    tile.fill(Qt::black);
    // The coarse pass comes second so that its lines show where both fall.
    for (const auto &[spacing, colour] :
         {std::pair{FineGridSpacing, FineGridColour}, std::pair{CoarseGridSpacing, CoarseGridColour}}) {
        for (int y = 0; y < GridTileHeight; y += spacing) {
            for (int x = 0; x < GridTileWidth; ++x)
                tile.setPixel(x, y, colour.rgb());
        }
        for (int x = 0; x < GridTileWidth; x += spacing) {
            for (int y = 0; y < GridTileHeight; ++y)
                tile.setPixel(x, y, colour.rgb());
        }
    }
    return tile;
}

} // namespace

PaintBox::PaintBox(QWidget *parent) : QWidget(parent) {}

void PaintBox::showEvent(QShowEvent *event)
{
    // Every reading scrolls the canvas and repaints the view anyway. Qt moves
    // an opaque widget by copying the pixels in view at once, which would
    // cost more than all else a reading does; a widget that is not opaque is
    // moved by marking the view for the coming repaint. A scroll area makes
    // its widget fill its background, and so opaque, when it takes it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    QWidget::showEvent(event);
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
    drawGrid(painter, area);
    if (!m_model)
        return;
    drawTrace(painter, area, Trace::Level, LevelColour);
    drawTrace(painter, area, Trace::Amplitude, AmplitudeColour);
}

// The canvas's black fill and grid repeat every coarse spacing in both
// directions, so they are copied from a tile: much cheaper than drawing the
// grid's lines one by one.
void PaintBox::drawGrid(QPainter &painter, const QRect &area)
{
    if (m_gridTile.isNull())
        m_gridTile = makeGridTile();
    for (int y = area.top(); y <= area.bottom();) {
        const int tileY = y % CoarseGridSpacing;
        const int height = std::min(area.bottom() + 1 - y, GridTileHeight - tileY);
        for (int x = area.left(); x <= area.right();) {
            const int tileX = x % CoarseGridSpacing;
            const int width = std::min(area.right() + 1 - x, GridTileWidth - tileX);
            painter.drawImage(QPoint(x, y), m_gridTile, QRect(tileX, tileY, width, height));
            x += width;
        }
        y += height;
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
                m_runs.append(QRect(from, baseline, to - from + 1, 1));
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
    // Filling the runs is several times faster than Qt's line drawing,
    // which blends a steep line pixel by pixel.
    for (const QRect &run : std::as_const(m_runs))
        painter.fillRect(run, colour);
}
