#include "plot/paintbox.h"

#include "plot/lineruns.h"
#include "plot/plotmodel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cstring>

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
// Whole grid and dash periods: where the samples' origin lies within it
// decides both patterns.
constexpr int AnchorPeriod = 150;
static_assert(AnchorPeriod % CoarseGridSpacing == 0 && AnchorPeriod % FineGridSpacing == 0 &&
              AnchorPeriod % DashPeriod == 0);

// A band of the exposed area is composed in an image of ours and copied to the
// widget in one go: filling the trace runs one painter call at a time cost
// more than all the rest of a reading.
constexpr int BandWidth = 1000;

// The canvas's black fill and grid repeat every coarse spacing in both
// directions, so a band's rows are copied from one coarse period of rows,
// wide enough for a band starting anywhere in a period.
constexpr int GridTileWidth = BandWidth + CoarseGridSpacing;
constexpr int GridTileHeight = CoarseGridSpacing;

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
    // Every paint covers its whole area, so nothing is drawn under the canvas,
    // and a scroll of the view copies what is already on screen: only the
    // uncovered strip is painted. (A scroll area makes its widget fill its
    // background when it takes it; that fill would only be painted over.)
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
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
    m_phase = m_model ? m_model->originPhase(AnchorPeriod) : 0;
    // Readings may have come since the frame that asked for this paint: a
    // part painted from them no longer matches the rest of the view.
    const qint64 first = m_model ? m_model->firstShownTaken(Trace::Level) : 0;
    if (event->region().contains(visibleRegion().boundingRect())) {
        m_screenFirst = first;
        m_screenMixed = false;
    } else if (first != m_screenFirst) {
        m_screenMixed = true;
    }
    QPainter painter(this);
    // Each rectangle of the exposed area on its own: an image drawn into a
    // single rectangle is copied row by row, while one drawn into a region
    // of several goes through Qt's general path, which hands the rows to its
    // thread pool, and waking the pool cost more than the copy itself.
    for (const QRect &area : event->region()) {
        const QRect exposed = area & rect();
        if (exposed.isEmpty())
            continue;
        painter.setClipRect(exposed);
        if (m_band.height() < exposed.height())
            m_band = QImage(BandWidth, exposed.height(), QImage::Format_RGB32);
        m_bandBits = m_band.bits();
        m_bandStride = m_band.bytesPerLine();
        for (int left = exposed.left(); left <= exposed.right(); left += BandWidth) {
            const QRect band(left, exposed.top(), std::min(BandWidth, exposed.right() + 1 - left),
                             exposed.height());
            drawBand(band);
            // Drawn whole, not as a part of a larger image, for the same reason.
            painter.drawImage(band.topLeft(), QImage(m_bandBits, band.width(), band.height(), m_bandStride,
                                                     QImage::Format_RGB32));
        }
    }
}

void PaintBox::slideTraces(int pixels, const QRect &fresh)
{
    // Only what is on screen can be scrolled; the rest, and all of it in a
    // minimised window, is painted when shown.
    const QWindow *shownIn = window()->windowHandle();
    const QRect view = shownIn && shownIn->isExposed() ? visibleRegion().boundingRect() : QRect();
    const int step = m_model ? m_model->settings().TimeStep : 0;
    const qint64 first = m_model ? m_model->firstShownTaken(Trace::Level) : 0;
    if (view.isEmpty() || pixels <= 0 || pixels >= view.width() || step <= 0 || m_screenMixed ||
        m_screenFirst + pixels / step != first) {
        update();
        return;
    }
    m_screenFirst = first;
    // The grid and the dashes are anchored to the samples, so all of the view
    // moves alike; what is new is the uncovered strip (Qt paints it), the
    // newest samples' lines, and the rise from the baseline at x = 0.
    scroll(-pixels, 0, view);
    update(fresh & view);
    update(QRect(0, view.top(), 1, view.height()) & view);
}

void PaintBox::drawBand(const QRect &band)
{
    drawGrid(band);
    if (m_model) {
        drawTrace(band, Trace::Level, LevelColour);
        drawTrace(band, Trace::Amplitude, AmplitudeColour);
    }
}

void PaintBox::drawGrid(const QRect &band)
{
    if (m_gridTile.isNull())
        m_gridTile = makeGridTile();
    const qsizetype rowBytes = qsizetype(band.width()) * qsizetype(sizeof(QRgb));
    const int tileX = (band.left() + m_phase) % CoarseGridSpacing;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        const auto *from =
            reinterpret_cast<const QRgb *>(m_gridTile.constScanLine(y % CoarseGridSpacing)) + tileX;
        std::memcpy(m_bandBits + (y - band.top()) * m_bandStride, from, size_t(rowBytes));
    }
}

void PaintBox::fillRun(const QRect &band, const QRect &run, QRgb colour)
{
    const QRect inBand = (run & band).translated(-band.topLeft());
    if (inBand.isEmpty())
        return;
    // Straight on the image's memory: a steep trace is a column of single
    // pixels, and asking the image for each row would cost more than the fill.
    uchar *row = m_bandBits + inBand.top() * m_bandStride + inBand.left() * qsizetype(sizeof(QRgb));
    if (inBand.width() == 1) {
        for (int y = inBand.top(); y <= inBand.bottom(); ++y, row += m_bandStride)
            *reinterpret_cast<QRgb *>(row) = colour;
        return;
    }
    for (int y = inBand.top(); y <= inBand.bottom(); ++y, row += m_bandStride) {
        QRgb *pixel = reinterpret_cast<QRgb *>(row);
        std::fill(pixel, pixel + inBand.width(), colour);
    }
}

void PaintBox::drawTrace(const QRect &area, Trace trace, const QColor &colour)
{
    if (!m_model->traceVisible(trace))
        return;
    m_runs.clear();

    // The dashes are laid out on canvas columns rather than left to Qt's
    // dashed pen, whose pattern restarts with every line and so would shift
    // from one exposed strip to the next.
    const int baseline = m_model->baselineY(trace);
    if (baseline >= area.top() && baseline <= area.bottom()) {
        fillRun(area, QRect(area.left(), baseline, area.width(), 1), qRgb(0, 0, 0)); // opaque gaps
        for (int x = area.left() - (area.left() + m_phase) % DashPeriod; x <= area.right(); x += DashPeriod) {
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
    // Filling the runs ourselves is many times faster than Qt's line drawing,
    // which blends a steep line pixel by pixel.
    const QRgb pixel = colour.rgb();
    for (const QRect &run : std::as_const(m_runs))
        fillRun(area, run, pixel);
}
