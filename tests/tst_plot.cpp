/*
 * Checks the plot from its arithmetic up to the scrolled window, mainly by reading pixels back
 * from rendered images. A reading goes into two sample buffers, the model is told to show its
 * traces, and the canvas paints from the model; the Plot helper wires these together as the window
 * does. Expected positions follow from a canvas 30000 wide and 580 high, on which a series'
 * baseline lies its shift above the bottom and samples lie one time step apart. Further tests
 * cover line rasterising, the scroll position, the area a frame has to repaint and the cached
 * scroll bar.
 */
#include "intake/samplebuffer.h"
#include "plot/canvasdamage.h"
#include "plot/lineruns.h"
#include "plot/paintbox.h"
#include "plot/plotmodel.h"
#include "plot/scrollbarcache.h"
#include "plot/scrollbox.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>

namespace
{

// Written as QColor::name() returns them, in lower case, so that they compare directly as strings.
const QString Black = QStringLiteral("#000000");
const QString Fine = QStringLiteral("#041255");
const QString Coarse = QStringLiteral("#00456a");
const QString Red = QStringLiteral("#ff0000");
const QString Blue = QStringLiteral("#0000ff");

// The window's fields at start: scales 1.00 and 0.50, shifts 300 and 30, step 2.
PlotSettings defaultSettings()
{
    // On a canvas 580 high the shifts put the level baseline at row 580 - 300 = 280 and the
    // amplitude baseline at 580 - 30 = 550; the rows expected below build on these two.
    return PlotSettings{1.00, 0.50, 300, 30, 2};
}

/// The plot as the window holds it: two series, the model reading them and
/// the canvas painting from the model.
struct Plot {
    // The model is given the addresses of the series and the canvas that of the model. Declared in
    // this order, each is destroyed before what it points to.
    SampleBuffer level;
    SampleBuffer amplitude;
    PlotModel model;
    PaintBox canvas;

    explicit Plot(const PlotSettings &settings = defaultSettings())
    {
        model.setSeries(&level, &amplitude);
        model.setSettings(settings);
        canvas.setModel(&model);
    }

    /// One reading as the parser delivers it, then what DrawTraces does to the model.
    void read(double levelSample, double amplitudeSample)
    {
        // Both series grow by one sample per reading and so stay equally long. showTraces() comes
        // after the samples and ends the state that wipe() leaves.
        level.append(levelSample);
        amplitude.append(amplitudeSample);
        model.showTraces();
    }

    QImage render(const QRect &exposed)
    {
        // One fixed format, so that comparing two images compares their pixels and not the formats
        // they were grabbed in.
        return canvas.grab(exposed).toImage().convertToFormat(QImage::Format_RGB32);
    }

    /// The colour at a canvas point when only a small area around it is exposed.
    QString colourAt(int x, int y)
    {
        // Clipped to the canvas, so near an edge the point is not at (7, 3) of the image. For (0,
        // 0) the area starts at (0, 0) and is 13 by 6; subtracting its corner finds the point
        // either way.
        const QRect exposed = QRect(x - 7, y - 3, 20, 9) & canvas.rect();
        return QColor(render(exposed).pixel(x - exposed.left(), y - exposed.top())).name();
    }
};

/// The plot in a scroll box of the window's size, shown.
struct ScrolledPlot {
    QScrollArea box; // before the plot, which owns the canvas and goes first
    // setWidget() makes the canvas a child of the box, and a box destroyed first would delete it,
    // although it is a member here. Going first, the canvas takes itself out of the box.
    Plot plot;

    ScrolledPlot()
    {
        box.resize(756, 575);
        configureScrollBox(&box);
        box.setWidget(&plot.canvas);
        box.show();
    }
};

/// Paints the exposed area as separate strips cut at the given columns, the
/// way scrolling brings a view in piece by piece.
QImage renderInStrips(Plot &plot, const QRect &area, const QList<int> &cuts)
{
    QImage result(area.size(), QImage::Format_RGB32);
    // A colour the plot does not use: a gap between two strips shows up as a difference.
    result.fill(Qt::magenta);
    QPainter painter(&result);
    int left = area.left();
    QList<int> edges = cuts;
    // Edges are canvas columns in ascending order, each one past the end of its strip. An area
    // from 0 to 734 cut at 101 and 433 gives the strips 0 to 100, 101 to 432 and 433 to 734.
    edges.append(area.right() + 1);
    for (int edge : edges) {
        const QRect strip(left, area.top(), edge - left, area.height());
        painter.drawImage(strip.topLeft() - area.topLeft(), plot.render(strip));
        left = edge;
    }
    return result;
}

// Expands the runs that appendLineRuns gives for the part of the line inside the area into single
// pixels. As a set, the result does not depend on how the line was divided into runs or on their
// order.
QSet<QPoint> linePixels(QPoint a, QPoint b, const QRect &area)
{
    QList<QRect> runs;
    appendLineRuns(a, b, area, runs);
    QSet<QPoint> pixels;
    for (const QRect &run : runs) {
        // The empty set stands for a malformed run and fails the caller's check that a line has
        // pixels at all.
        if (run.isEmpty() || (run.width() != 1 && run.height() != 1))
            return {}; // runs are one pixel high or wide
        for (int x = run.left(); x <= run.right(); ++x) {
            for (int y = run.top(); y <= run.bottom(); ++y)
                pixels.insert(QPoint(x, y));
        }
    }
    return pixels;
}

/// A scroll bar whose style option a test can read.
class OpenScrollBar : public QScrollBar
{
public:
    using QScrollBar::initStyleOption;
    using QScrollBar::QScrollBar;
};

/// The largest difference of any colour channel between two same-sized images.
int largestChannelDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Alpha is left out of the comparison.
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

// Both end columns are included in the search.
bool rowHasColour(const QImage &image, int y, int fromX, int toX, QRgb colour)
{
    for (int x = fromX; x <= toX; ++x) {
        if (image.pixel(x, y) == colour)
            return true;
    }
    return false;
}

} // namespace

// Qt Test pairs the slots by name: one ending in _data fills a table, and its partner runs once
// for each row with that row's values.
class TstPlot : public QObject
{
    Q_OBJECT

private slots:
    void roundsExactProductHalfToEven_data();
    void roundsExactProductHalfToEven();
    void lineRuns_data();
    void lineRuns();
    void grid_data();
    void grid();
    void samplePixels_data();
    void samplePixels();
    void firstLineRisesFromBaseline();
    void laterDrawingCoversEarlier();
    void absurdSamplesStayOffCanvas_data();
    void absurdSamplesStayOffCanvas();
    void wipedUntilNextReading_data();
    void wipedUntilNextReading();
    void stripsMatchOnePaint_data();
    void stripsMatchOnePaint();
    void oldestSlidesOffLeftEdge_data();
    void oldestSlidesOffLeftEdge();
    void autoScroll_data();
    void autoScroll();
    void newestSampleStaysInView();
    void scrollStepsFollowVisibleWidth_data();
    void scrollStepsFollowVisibleWidth();
    void frameRepaintsOnlyWhatChanged();
    void scrollBarFromCacheMatchesTheStyle();
};

void TstPlot::roundsExactProductHalfToEven_data()
{
    // The offset is the distance from the baseline in pixels, positive upwards. Exact halves go to
    // the even neighbour, and the sign must not change that.
    QTest::addColumn<double>("sample");
    QTest::addColumn<double>("scale");
    QTest::addColumn<qint64>("offset");
    QTest::newRow("45.5 goes up to 46") << 45.5 << 1.0 << qint64(46);
    QTest::newRow("44.5 goes down to 44") << 44.5 << 1.0 << qint64(44);
    QTest::newRow("-2.5 goes to -2") << -2.5 << 1.0 << qint64(-2);
    QTest::newRow("-3.5 goes to -4") << -3.5 << 1.0 << qint64(-4);
    // The largest double below a half. Adding 0.5 and cutting off the fraction would give 1, since
    // that sum rounds up to 1.0.
    QTest::newRow("just under a half goes down") << 0.49999999999999994 << 1.0 << qint64(0);
    // 0.01 is stored a little above one hundredth; the product in doubles
    // lands on the half, the exact one lies past it.
    QTest::newRow("50 x 0.01 is past the half") << 50.0 << 0.01 << qint64(1);
    // The product in doubles is 2.5, which would go to the even 2; the exact product is slightly
    // larger and goes to 3.
    QTest::newRow("250 x 0.01 is past the half") << 250.0 << 0.01 << qint64(3);
    QTest::newRow("-50 x 0.01 is past the half") << -50.0 << 0.01 << qint64(-1);
    // 0.3 is stored a little below; 105 x 0.3 is 31.5 in doubles, under it exactly.
    QTest::newRow("105 x 0.3 falls short of the half") << 105.0 << 0.3 << qint64(31);
    // Rounding the product in doubles, -31.5, would give the even -32.
    QTest::newRow("-105 x 0.3 falls short of the half") << -105.0 << 0.3 << qint64(-31);
    QTest::newRow("a millionth past a half goes up") << 0.500002 << 1.0 << qint64(1);
    QTest::newRow("a millionth short of a half goes down") << 2.499998 << 1.0 << qint64(2);
    QTest::newRow("negative, a millionth past a half") << -0.500002 << 1.0 << qint64(-1);
    // A sample that is no number must still give a defined position, here an offset of 0.
    QTest::newRow("not a number lies on the baseline") << std::nan("") << 1.0 << qint64(0);
}

void TstPlot::roundsExactProductHalfToEven()
{
    QFETCH(double, sample);
    QFETCH(double, scale);
    QFETCH(qint64, offset);
    QCOMPARE(PlotModel::scaledOffset(sample, scale), offset);
}

void TstPlot::lineRuns_data()
{
    QTest::addColumn<QPoint>("a");
    QTest::addColumn<QPoint>("b");
    QTest::addColumn<QRect>("wide"); // holds every pixel the checks look at
    // Larger than the 580 rows of the canvas, so that ends lying somewhat outside it are still
    // seen.
    const QRect canvasPart(-20, -20, 800, 640);
    QTest::newRow("single point") << QPoint(3, 4) << QPoint(3, 4) << canvasPart;
    QTest::newRow("horizontal, leftwards") << QPoint(700, 280) << QPoint(0, 280) << canvasPart;
    QTest::newRow("vertical rise at x = 0") << QPoint(0, 280) << QPoint(0, 240) << canvasPart;
    QTest::newRow("steep rise") << QPoint(2, 280) << QPoint(4, 180) << canvasPart;
    QTest::newRow("steep fall") << QPoint(4, 180) << QPoint(6, 497) << canvasPart;
    QTest::newRow("shallow") << QPoint(10, 300) << QPoint(343, 287) << canvasPart;
    QTest::newRow("diagonal") << QPoint(100, 100) << QPoint(0, 200) << canvasPart;
    QTest::newRow("from off the canvas") << QPoint(-15, 610) << QPoint(700, -11) << canvasPart;
    // The far end is about a billion rows away, so the line is examined just where it crosses this
    // area: rows -50000 to 280, which is 50281 pixels.
    QTest::newRow("absurd height") << QPoint(0, 280) << QPoint(10000, -(1 << 30))
                                   << QRect(-20, -50000, 10040, 50600);
}

void TstPlot::lineRuns()
{
    QFETCH(QPoint, a);
    QFETCH(QPoint, b);
    QFETCH(QRect, wide);
    const QSet<QPoint> pixels = linePixels(a, b, wide);
    QVERIFY(!pixels.isEmpty());
    // The direction must not matter, otherwise a line would change its pixels when drawn from the
    // other end.
    QCOMPARE(linePixels(b, a, wide), pixels);
    // An end inside the area is drawn, and one outside it, as in the row with the absurd height,
    // is not.
    for (const QPoint &end : {a, b})
        QCOMPARE(pixels.contains(end), wide.contains(end));

    // One pixel per step along the longer axis, each next to the one before.
    const bool steep = std::abs(b.y() - a.y()) > std::abs(b.x() - a.x());
    // Position along the shorter axis for each step of the longer one. The map is sorted by step,
    // so neighbouring entries are neighbouring pixels. A diagonal is not steep and is stepped
    // along x.
    QMap<int, int> minorAt;
    for (const QPoint &p : pixels) {
        const int major = steep ? p.y() : p.x();
        QVERIFY2(!minorAt.contains(major), "two pixels in one step");
        minorAt.insert(major, steep ? p.x() : p.y());
    }
    // Relies on the earlier check that there are pixels: in an empty map, std::next would go past
    // the end.
    for (auto it = minorAt.cbegin(); std::next(it) != minorAt.cend(); ++it) {
        QCOMPARE(std::next(it).key(), it.key() + 1);
        QVERIFY(std::abs(std::next(it).value() - it.value()) <= 1);
    }

    // Any part of the line drawn on its own has the same pixels.
    for (const QRect &part : {QRect(0, 0, 735, 554), QRect(1, 0, 1, 580), QRect(3, 200, 150, 81),
                              QRect(-20, -20, 7, 7), QRect(330, 0, 13, 580), QRect(9999, -40000, 3, 40000)}) {
        // What remains of the full line inside the part. Where the line misses the part, both sets
        // are empty.
        QSet<QPoint> expected;
        for (const QPoint &p : pixels) {
            if (part.contains(p))
                expected.insert(p);
        }
        // Limited to wide because the pixels outside it were not collected and cannot be compared.
        QCOMPARE(linePixels(a, b, part & wide), expected);
    }
}

void TstPlot::grid_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("colour");
    // Lines lie at multiples of 10, and those at multiples of 50 are coarse. Where the two kinds
    // cross, the coarse colour wins.
    QTest::newRow("coarse top line over fine column at (10, 0)") << 10 << 0 << Coarse;
    QTest::newRow("coarse crossing at (50, 50)") << 50 << 50 << Coarse;
    QTest::newRow("fine column") << 10 << 5 << Fine;
    QTest::newRow("fine row") << 5 << 10 << Fine;
    QTest::newRow("cell centre") << 5 << 5 << Black;
    QTest::newRow("coarse column mid cell") << 100 << 7 << Coarse;
    // Row 550 is also the amplitude baseline, 580 - 30. Showing the grid here means that no
    // baseline is drawn before the first reading.
    QTest::newRow("coarse row at 550") << 7 << 550 << Coarse;
    // The next line would be at row 580, just below the last row, 579. The last column ends the
    // same way, one short of 30000.
    QTest::newRow("bottom row is no line") << 3 << 579 << Black;
    QTest::newRow("fine column near the right edge") << 29990 << 3 << Fine;
    QTest::newRow("last column is no line") << 29999 << 5 << Black;
}

void TstPlot::grid()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, colour);
    Plot plot;
    QCOMPARE(plot.colourAt(x, y), colour);

    PaintBox bare; // before the window hands it a model, the canvas is the grid
    bare.resize(PlotModel::CanvasWidth, PlotModel::CanvasHeight);
    // The points include the canvas corners and edges, so the area is clipped and the pixel found
    // relative to what is left of it.
    const QRect exposed = QRect(x - 4, y - 4, 9, 9) & bare.rect();
    const QImage image = bare.grab(exposed).toImage();
    QCOMPARE(QColor(image.pixel(x - exposed.left(), y - exposed.top())).name(), colour);
}

void TstPlot::samplePixels_data()
{
    QTest::addColumn<double>("levelScale");
    QTest::addColumn<double>("amplitudeScale");
    QTest::addColumn<double>("levelSample");
    QTest::addColumn<double>("amplitudeSample");
    QTest::addColumn<int>("levelY");
    QTest::addColumn<int>("amplitudeY");
    // The expected rows are 280 and 550 minus the rounded offset. A level of 10 at scale 1 lies at
    // 270, and an amplitude of 10 at scale 0.5 at 545.
    QTest::newRow("-58 dB on the level baseline, amplitude 0 on its own")
        << 1.0 << 0.5 << 0.0 << 0.0 << 280 << 550;
    QTest::newRow("-48 dB at 270, amplitude 10 at 545") << 1.0 << 0.5 << 10.0 << 10.0 << 270 << 545;
    QTest::newRow("45.5 drawn 46 above") << 1.0 << 0.5 << 45.5 << 91.0 << 234 << 504;
    QTest::newRow("44.5 drawn 44 above") << 1.0 << 0.5 << 44.5 << 89.0 << 236 << 506;
    QTest::newRow("-2.5 drawn 2 below") << 1.0 << 0.5 << -2.5 << -5.0 << 282 << 552;
    QTest::newRow("negative samples below their baselines") << 1.0 << 0.5 << -20.0 << -20.0 << 300 << 560;
    // 50 x 0.01 gives an offset of 1 and 250 x 0.01 gives 3, as in the rounding table: 280 - 1 =
    // 279 and 550 - 3 = 547.
    QTest::newRow("smallest scale, product past the half") << 0.01 << 0.01 << 50.0 << 250.0 << 279 << 547;
    // 100 x 2 rises 200 rows, from 280 to 80; 100 x -0.25 falls 25 rows, from 550 to 575, still on
    // the canvas.
    QTest::newRow("largest scale") << 100.0 << 100.0 << 2.0 << -0.25 << 80 << 575;
}

void TstPlot::samplePixels()
{
    QFETCH(double, levelScale);
    QFETCH(double, amplitudeScale);
    QFETCH(double, levelSample);
    QFETCH(double, amplitudeSample);
    QFETCH(int, levelY);
    QFETCH(int, amplitudeY);
    PlotSettings settings = defaultSettings();
    settings.LevelScale = levelScale;
    settings.AmplitudeScale = amplitudeScale;
    Plot plot(settings);
    // Four equal readings at a step of 2 lie at columns 0, 2, 4 and 6 and give a flat stretch to
    // look at.
    for (int i = 0; i < 4; ++i)
        plot.read(levelSample, amplitudeSample);

    // Column 5 lies between samples 2 and 3 and in a gap of both dashed baselines.
    QCOMPARE(plot.colourAt(5, levelY), Red);
    // The rows above and below must be free of the trace, which is one pixel thick.
    QVERIFY(plot.colourAt(5, levelY - 1) != Red);
    QVERIFY(plot.colourAt(5, levelY + 1) != Red);
    QCOMPARE(plot.colourAt(5, amplitudeY), Blue);
    QVERIFY(plot.colourAt(5, amplitudeY - 1) != Blue);
    QVERIFY(plot.colourAt(5, amplitudeY + 1) != Blue);
    // The sample points themselves, the newest included.
    QCOMPARE(plot.colourAt(4, levelY), Red);
    QCOMPARE(plot.colourAt(6, levelY), Red);
    QCOMPARE(plot.colourAt(6, amplitudeY), Blue);
}

void TstPlot::firstLineRisesFromBaseline()
{
    Plot plot;
    plot.read(40, 0);
    plot.read(40, 0);
    // Starts at row 200, which is why 200 is subtracted from the canvas rows when pixels are read.
    const QImage image = plot.render(QRect(0, 200, 20, 100));
    // A sample of 40 lies at row 280 - 40 = 240, and column 0 must be red all the way from there
    // down to the baseline.
    for (int y = 240; y <= 280; ++y)
        QCOMPARE(QColor(image.pixel(0, y - 200)).name(), Red);
    // The rise stays in column 0; a slanted line from the baseline to the second sample would pass
    // through here.
    QVERIFY(QColor(image.pixel(1, 260 - 200)).name() != Red);
    QCOMPARE(QColor(image.pixel(2, 240 - 200)).name(), Red);
}

void TstPlot::laterDrawingCoversEarlier()
{
    // The level trace runs along the amplitude baseline; the amplitude
    // baseline is drawn later, its dashes and its black gaps both cover it.
    Plot plot;
    // A level of -270 lies at row 280 + 270 = 550, right on the amplitude baseline. An amplitude
    // of 40 at scale 0.5 lies at 550 - 20 = 530. Ten readings end at column 18.
    for (int i = 0; i < 10; ++i)
        plot.read(-270, 40);
    QCOMPARE(plot.colourAt(7, 550), Blue);
    QCOMPARE(plot.colourAt(10, 550), Black);
    QCOMPARE(plot.colourAt(5, 530), Blue);
    // Opaque gaps in the level baseline cover the fine grid row at 280.
    QCOMPARE(plot.colourAt(100, 280), Black);
    // Column 103 is far beyond the last sample, so this red is a dash of the baseline and not the
    // trace.
    QCOMPARE(plot.colourAt(103, 280), Red);
}

void TstPlot::absurdSamplesStayOffCanvas_data()
{
    QTest::addColumn<double>("sample");
    QTest::addColumn<int>("edgeRow"); // the canvas row the steep lines cross, -1 for none
    const double huge = std::numeric_limits<double>::max();
    QTest::newRow("largest double") << huge << 0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("lowest double") << -huge << 579;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 579;
    QTest::newRow("not a number, on the baseline") << std::nan("") << -1;
}

void TstPlot::absurdSamplesStayOffCanvas()
{
    QFETCH(double, sample);
    QFETCH(int, edgeRow);
    PlotSettings settings = defaultSettings();
    // Multiplied by 100, even the largest finite double becomes infinite, so these rows also cover
    // overflow in the scaling.
    settings.LevelScale = 100;
    Plot plot(settings);
    // The absurd sample sits at column 2 between ordinary ones at 0 and 4, so one steep line leads
    // out to it and another leads back.
    plot.read(0, 0);
    plot.read(sample, 0);
    plot.read(0, 0);
    plot.read(0, 0);
    const QImage image = plot.render(QRect(0, 0, 60, 580));
    // Columns 0 to 4 hold both steep lines. Red must appear in the edge row on the sample's side
    // and not in the opposite one; a sample that is no number reaches neither.
    for (int row : {0, 579})
        QCOMPARE(rowHasColour(image, row, 0, 4, qRgb(255, 0, 0)), row == edgeRow);
    // The readings after it are drawn as usual.
    QCOMPARE(QColor(image.pixel(5, 280)).name(), Red);
    // A grid point beyond the last sample at column 6: the steep lines must leave the rest of the
    // canvas as it was.
    QCOMPARE(QColor(image.pixel(50, 100)).name(), Coarse);
}

void TstPlot::wipedUntilNextReading_data()
{
    // Each row carries an action that ends in wipe(). After it the same checks apply, whatever the
    // action did to settings, flags or samples.
    QTest::addColumn<std::function<void(Plot &)>>("change");
    QTest::newRow("setting change") << std::function<void(Plot &)>([](Plot &plot) {
        PlotSettings settings = plot.model.settings();
        settings.LevelShift = 200;
        settings.AmplitudeScale = 2;
        plot.model.setSettings(settings);
        plot.model.wipe();
    });
    QTest::newRow("trace off and on again") << std::function<void(Plot &)>([](Plot &plot) {
        // Both flags end up on again, so the next reading has to bring back both traces.
        plot.model.setTraceFlags(false, true);
        plot.model.wipe();
        plot.model.setTraceFlags(true, true);
        plot.model.wipe();
    });
    QTest::newRow("clear") << std::function<void(Plot &)>([](Plot &plot) {
        // Here the samples themselves are gone, and the next reading starts two series of length
        // 1.
        plot.level.clear();
        plot.amplitude.clear();
        plot.model.wipe();
    });
}

void TstPlot::wipedUntilNextReading()
{
    QFETCH(std::function<void(Plot &)>, change);
    const QRect view(0, 0, 735, 580);
    Plot plot;
    // 200 readings reach column 398, well inside the view.
    for (int i = 0; i < 200; ++i)
        plot.read(30 * std::sin(i * 0.1), 60 + 40 * std::cos(i * 0.07));
    Plot gridOnly;
    // Makes sure the traces were visible beforehand; without that, the comparison after the change
    // would prove nothing.
    QVERIFY(plot.render(view) != gridOnly.render(view));

    change(plot);
    QCOMPARE(plot.render(view), gridOnly.render(view));

    plot.read(12, 34);
    // The whole traces return, in the settings now in force.
    Plot expected(plot.model.settings());
    // The samples are appended directly and shown once at the end. Equal pictures then mean that
    // the plot depends on its samples and settings, not on the steps that led there.
    for (qsizetype i = 0; i < plot.level.size(); ++i) {
        expected.level.append(plot.level.at(i));
        expected.amplitude.append(plot.amplitude.at(i));
    }
    expected.model.showTraces();
    QCOMPARE(plot.render(view), expected.render(view));
    // Rules out that the two plots agree merely because neither shows a trace.
    QVERIFY(plot.render(view) != gridOnly.render(view));
}

void TstPlot::stripsMatchOnePaint_data()
{
    // From one sample per column up to steps far wider than the view, where a strip can lie
    // between two samples and still has to show its piece of the line.
    QTest::addColumn<int>("timeStep");
    QTest::newRow("1 px per sample") << 1;
    QTest::newRow("2 px per sample") << 2;
    QTest::newRow("7 px per sample") << 7;
    QTest::newRow("333 px per sample") << 333;
    QTest::newRow("10000 px per sample") << 10000;
}

void TstPlot::stripsMatchOnePaint()
{
    QFETCH(int, timeStep);
    PlotSettings settings = defaultSettings();
    settings.TimeStep = timeStep;
    settings.LevelScale = 3;
    Plot plot(settings);
    // More samples than the 30000 columns hold even at 1 px each, so the oldest have slid off in
    // every row.
    for (int i = 0; i < 31000; ++i)
        plot.read(90 * std::sin(i * 0.37) + 40 * std::sin(i * 0.011), 200 * std::cos(i * 0.23));

    // A view at the far right, where the newest samples lie, and at the left.
    for (int left : {29265, 0}) {
        // 29265 is 30000 - 735, the view at the right end.
        const QRect view(left, 0, 735, 580);
        // Up to 1000 columns more on each side, cut off at the canvas edges. The view is then
        // compared as the inside of a larger paint, not as an area with its own borders.
        const QRect wide = QRect(left - 1000, 0, 2735, 580) & plot.canvas.rect();
        const QImage whole = plot.render(wide).copy(view.translated(-wide.left(), 0));
        // Cutting at both 433 and 434 produces a strip a single column wide.
        const QImage strips = renderInStrips(plot, view, {left + 101, left + 433, left + 434, left + 700});
        QCOMPARE(strips, whole);
    }
}

void TstPlot::oldestSlidesOffLeftEdge_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<bool>("oldestShown");
    // At a step of 2 the canvas holds 30000 / 2 = 15000 samples, at columns 0 to 29998.
    QTest::newRow("canvas just full") << 15000 << true;
    QTest::newRow("one more") << 15001 << false;
}

void TstPlot::oldestSlidesOffLeftEdge()
{
    QFETCH(int, readings);
    QFETCH(bool, oldestShown);
    Plot plot;
    // Only the oldest reading differs from 0, so red above the baseline in column 0 is proof that
    // it is still on the canvas.
    plot.read(40, 0);
    for (int i = 1; i < readings; ++i)
        plot.read(0, 0);
    QCOMPARE(plot.colourAt(0, 240) == Red, oldestShown);
    QCOMPARE(plot.colourAt(0, 260) == Red, oldestShown);
}

void TstPlot::autoScroll_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("position"); // -1: the right end
    // The newest sample is kept at column 298 of the view until the bar reaches its end. Reading
    // 150 lies at canvas column 298 and needs no scrolling, 151 lies at 300 and needs 2, 152 needs
    // 4.
    QTest::newRow("no readings") << 0 << 0;
    QTest::newRow("150 readings, still the left end") << 150 << 0;
    QTest::newRow("151 readings") << 151 << 2;
    QTest::newRow("152 readings") << 152 << 4;
    QTest::newRow("canvas full, right end") << 15000 << -1;
    QTest::newRow("16533 readings") << 16533 << -1;
    QTest::newRow("16534 readings, no jump back") << 16534 << -1;
    QTest::newRow("40000 readings") << 40000 << -1;
}

void TstPlot::autoScroll()
{
    QFETCH(int, readings);
    QFETCH(int, position);
    ScrolledPlot scrolled;
    QScrollArea &box = scrolled.box;
    Plot &plot = scrolled.plot;
    // The viewport has its final width only once the window is shown, and the limits checked here
    // depend on it.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QScrollBar *bar = box.horizontalScrollBar();
    QCOMPARE(bar->maximum(), PlotModel::CanvasWidth - box.viewport()->width());

    for (int i = 0; i < readings; ++i)
        plot.read(0, 0);
    scrollToTarget(&box, plot.model);
    QCOMPARE(bar->value(), position < 0 ? bar->maximum() : position);
    // The canvas has to have moved along with the bar: scrolled right by n, it sits at -n in the
    // viewport.
    QCOMPARE(-plot.canvas.x(), bar->value());
}

void TstPlot::newestSampleStaysInView()
{
    ScrolledPlot scrolled;
    QScrollArea &box = scrolled.box;
    Plot &plot = scrolled.plot;
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // With the reading after the loop this makes 20000, more than the 15000 that fit, so the
    // newest lies at the last sample column, 29998.
    for (int i = 0; i < 19999; ++i)
        plot.read(0, 0);
    plot.read(100, 0);
    scrollToTarget(&box, plot.model);

    const QImage view = box.viewport()->grab().toImage();
    // Turns the canvas column into a view column: with the bar at 29265 it is 733, inside a view
    // 735 wide.
    const int x = 29998 - box.horizontalScrollBar()->value();
    QVERIFY(x >= 0 && x < view.width());
    QCOMPARE(QColor(view.pixel(x, 180)).name(), Red);
    // The line climbs from (29996, 280) to (29998, 180), so halfway, one column before the newest
    // sample, it passes row 230.
    QCOMPARE(QColor(view.pixel(x - 1, 230)).name(), Red);
}

void TstPlot::scrollStepsFollowVisibleWidth_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("resizedTo");
    QTest::newRow("window's box, then narrower") << QSize(756, 575) << QSize(500, 400);
    QTest::newRow("narrow box, then the window's") << QSize(300, 575) << QSize(756, 575);
}

void TstPlot::scrollStepsFollowVisibleWidth()
{
    QFETCH(QSize, size);
    QFETCH(QSize, resizedTo);
    QScrollArea box;
    PaintBox canvas;
    canvas.resize(PlotModel::CanvasWidth, PlotModel::CanvasHeight);
    box.resize(size);
    configureScrollBox(&box);
    box.setWidget(&canvas);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    for (const QSize &now : {size, resizedTo}) {
        box.resize(now);
        // The layout follows a resize with some delay. The check waits until viewport, frame and
        // vertical bar add up to the new width before reading values derived from it.
        QTRY_COMPARE(box.viewport()->width() + 2 * box.frameWidth() + box.verticalScrollBar()->width(),
                     now.width());
        const QScrollBar *bar = box.horizontalScrollBar();
        // Nine tenths of the visible width, cut to whole pixels: 735 gives a page of 661 and a
        // single step of 66.
        const int page = box.viewport()->width() * 9 / 10;
        QCOMPARE(bar->pageStep(), page);
        QCOMPARE(bar->singleStep(), page / 10);
        QCOMPARE(bar->maximum(), PlotModel::CanvasWidth - box.viewport()->width());
    }
}

void TstPlot::frameRepaintsOnlyWhatChanged()
{
    Plot plot;
    CanvasDamage damage;
    const QRect all(0, 0, PlotModel::CanvasWidth, PlotModel::CanvasHeight);
    // Both columns are included, hence the + 1, and the full height of the canvas is covered.
    const auto columns = [](int left, int right) { return QRect(left, 0, right - left + 1, 580); };

    QCOMPARE(damage.next(plot.model).columns, all); // first frame: everything
    plot.read(10, 10);
    QCOMPARE(damage.next(plot.model).columns, all); // the traces appear
    plot.read(20, 20);
    QCOMPARE(damage.next(plot.model).columns, columns(0, 2)); // the line from the first to the second
    QCOMPARE(damage.next(plot.model).columns, QRect());       // nothing new
    for (int i = 0; i < 3; ++i)
        plot.read(30, 30);
    // The last sample drawn was at column 2 and the three new ones are at 4, 6 and 8. The area
    // starts at the old sample because the first new line does.
    QCOMPARE(damage.next(plot.model).columns, columns(2, 8));

    PlotSettings settings = defaultSettings();
    settings.LevelScale = 2;
    plot.model.setSettings(settings);
    QCOMPARE(damage.next(plot.model).columns, all);
    plot.model.setTraceFlags(true, false);
    QCOMPARE(damage.next(plot.model).columns, all);
    plot.model.wipe();
    QCOMPARE(damage.next(plot.model).columns, all);
    plot.read(1, 1);
    // The first reading after a wipe brings back whole traces, not just a new piece of line.
    QCOMPARE(damage.next(plot.model).columns, all);

    // The series is now shorter than at the last frame, so the change cannot be described as a few
    // added samples.
    plot.level.clear();
    plot.amplitude.clear();
    plot.read(1, 1);
    QCOMPARE(damage.next(plot.model).columns, all); // a cleared series starts over

    // A full canvas: each new sample moves all the others one step left,
    // and only the line to the newest is new.
    while (plot.level.size() < 15000)
        plot.read(5, 5);
    // The result is dropped on purpose: the call brings the damage up to date, so that the next
    // one describes just the reading that follows.
    damage.next(plot.model);
    plot.read(6, 6);
    CanvasChange change = damage.next(plot.model);
    QCOMPARE(change.slide, 2);
    // After the slide the previous newest sample is at 29996 and the new one at 29998.
    QCOMPARE(change.columns, columns(29996, 29998));
    for (int i = 0; i < 3; ++i)
        plot.read(7, 7);
    change = damage.next(plot.model);
    // Three samples at 2 px each. The sample that was newest has moved from 29998 to 29992, where
    // the new piece of line begins.
    QCOMPARE(change.slide, 6);
    QCOMPARE(change.columns, columns(29992, 29998));
    change = damage.next(plot.model);
    QCOMPARE(change.slide, 0);
    QCOMPARE(change.columns, QRect());
    // A full series drops its oldest with each new sample, and its length
    // stays the same: the traces still slide.
    while (plot.level.size() < SampleBuffer::Capacity)
        plot.read(5, 5);
    damage.next(plot.model);
    plot.read(9, 9);
    // Comparing the lengths of the series would find nothing new here, yet one sample has arrived
    // and the slide must be reported.
    change = damage.next(plot.model);
    QCOMPARE(change.slide, 2);
    QCOMPARE(change.columns, columns(29996, 29998));
    settings.TimeStep = 3; // fewer samples fit: everything moves at once
    plot.model.setSettings(settings);
    QCOMPARE(damage.next(plot.model).columns, all);
    plot.read(8, 8);
    // The slide follows the step now in force.
    QCOMPARE(damage.next(plot.model).slide, 3);

    // Nothing in the model has changed, so the full repaint comes from the invalidation alone.
    damage.invalidate();
    QCOMPARE(damage.next(plot.model).columns, all);
}

void TstPlot::scrollBarFromCacheMatchesTheStyle()
{
    OpenScrollBar bar(Qt::Horizontal);
    // The proportions of the window's bar: 735 visible of 30000 columns leaves 29265 to scroll,
    // and a page is nine tenths of 735.
    bar.resize(735, bar.sizeHint().height());
    bar.setRange(0, 29265);
    bar.setPageStep(661);
    // Both ways of painting go through here and so start from the same option, size and
    // background; what differs between the images comes from the draw function.
    const auto paint = [&](const std::function<void(QPainter &, const QStyleOptionSlider &)> &draw) {
        QStyleOptionSlider option;
        bar.initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        QImage image(bar.size(), QImage::Format_RGB32);
        image.fill(bar.palette().window().color());
        QPainter painter(&image);
        draw(painter, option);
        return image;
    };
    // One cache through the handle's moves, both ends (their arrows grey
    // out) and a disabled bar, as the window's bar goes through them.
    ScrollBarCache cache;
    // The nearby values 12000 and 12041 test small moves of the handle. Returning to 12000 and 0
    // asks for states the cache has seen before, with others painted in between.
    for (const int value : {0, 12000, 12041, 29265, 12000, 0}) {
        for (const bool enabled : {true, false}) {
            bar.setEnabled(enabled);
            bar.setValue(value);
            const QImage direct = paint([&](QPainter &p, const QStyleOptionSlider &option) {
                bar.style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, &bar);
            });
            const QImage cached =
                paint([&](QPainter &p, const QStyleOptionSlider &option) { cache.paint(p, option, &bar); });

            // A channel may differ by 1 out of 255; anything more fails, and the message names the
            // state.
            QVERIFY2(largestChannelDifference(direct, cached) <= 1,
                     qPrintable(QStringLiteral("value %1, enabled %2").arg(value).arg(enabled)));
        }
    }
}

// The canvas, the scroll boxes and the bar are widgets, so this main creates a full application
// object for them.
QTEST_MAIN(TstPlot)
#include "tst_plot.moc"
