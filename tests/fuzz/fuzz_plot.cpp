// The plot model and its paint, with any settings the window's spinners
// allow and any samples, NaN, infinities and huge values among them. Every
// painted pixel is the grid, a trace's colour or a baseline's gap; each
// sample in view lies on its trace's colour; a hidden or wiped trace leaves
// no pixel of its colour.
#include "fuzzinput.h"
#include "intake/samplebuffer.h"
#include "plot/paintbox.h"
#include "plot/plotmodel.h"

#include <QApplication>
#include <QImage>
#include <QRegion>
#include <cmath>
#include <limits>
#include <memory>

namespace
{

const QRgb Black = qRgb(0, 0, 0);
const QRgb FineGrid = qRgb(4, 18, 85);
const QRgb CoarseGrid = qRgb(0, 69, 106);
const QRgb LevelColour = qRgb(255, 0, 0);
const QRgb AmplitudeColour = qRgb(0, 0, 255);

QRgb gridAt(int x, int y)
{
    if (x % 50 == 0 || y % 50 == 0)
        return CoarseGrid;
    if (x % 10 == 0 || y % 10 == 0)
        return FineGrid;
    return Black;
}

/// Every pixel is the grid, a shown trace's colour or the black gap of a
/// shown baseline. Left out of the coverage
/// the fuzzer steers by: the loop is the checker's, not the unit's.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void checkPixels(const QImage &image, const QRect &area, bool levelShown, int levelBaseline, bool amplitudeShown,
                 int amplitudeBaseline)
{
    for (int y = 0; y < image.height(); ++y) {
        const int canvasY = y + area.top();
        const bool onBaseline =
            (levelShown && canvasY == levelBaseline) || (amplitudeShown && canvasY == amplitudeBaseline);
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = row[x] | 0xff000000;
            const bool allowed =
                pixel == gridAt(x + area.left(), canvasY) || (levelShown && pixel == LevelColour) ||
                (amplitudeShown && pixel == AmplitudeColour) || (onBaseline && pixel == Black);
            FUZZ_CHECK(allowed);
        }
    }
}

double sampleFrom(FuzzInput &in)
{
    static const double Special[] = {std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     0.0,
                                     -0.0,
                                     1e300,
                                     -1e300,
                                     0.5,
                                     -0.5,
                                     1073741824.0,
                                     -1073741824.0,
                                     2147483648.0};
    const std::uint8_t kind = in.byte();
    if (kind < 64)
        return Special[kind % std::size(Special)];
    if (kind < 160)
        return double(in.inRange(-3000, 3000)) / 10.0; // readings as the meter sends them
    return in.anyDouble();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_plot";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The spinners' bounds: scales 1..10000 hundredths, shifts -30000..30000,
    // time step 1..10000.
    PlotSettings settings;
    settings.LevelScale = double(in.inRange(1, 10000)) / 100.0;
    settings.AmplitudeScale = double(in.inRange(1, 10000)) / 100.0;
    settings.LevelShift = int(in.inRange(-30000, 30000));
    settings.AmplitudeShift = int(in.inRange(-30000, 30000));
    settings.TimeStep = int(in.inRange(1, 10000));
    const bool levelOn = in.flag();
    const bool amplitudeOn = in.flag();
    const bool wiped = in.flag();

    // Kept from input to input: a fresh pair would cost more than the paint.
    static SampleBuffer level;
    static SampleBuffer amplitude;
    level.clear();
    amplitude.clear();
    // A run of equal readings can fill the whole canvas and slide off it;
    // about one input in thirty-two takes a long one, which keeps it fast.
    const bool longRun = in.byte() < 8;
    const int leadingRun = int(in.inRange(0, longRun ? 36000 : 300));
    const double leadingValue = sampleFrom(in);
    for (int i = 0; i < leadingRun; ++i) {
        level.append(leadingValue);
        amplitude.append(-leadingValue);
    }
    const int view = int(in.inRange(0, 2 * PlotModel::CanvasWidth));
    // A small view, a wide strip across the paint's bands or a tall one down
    // the whole height; never all of them at once, which keeps the fuzzer fast.
    const int shape = in.byte() % 3;
    const int viewWidth = int(in.inRange(1, shape == 1 ? 2100 : 48));
    const int viewTop = int(in.inRange(0, PlotModel::CanvasHeight - 1));
    const int viewHeight = int(in.inRange(1, shape == 2 ? PlotModel::CanvasHeight : 48));
    while (in.remaining() > 0 && level.size() < SampleBuffer::Capacity + 100) {
        level.append(sampleFrom(in));
        amplitude.append(sampleFrom(in));
    }

    PlotModel model;
    model.setSeries(&level, &amplitude);
    model.setSettings(settings);
    model.setTraceFlags(levelOn, amplitudeOn);
    if (!wiped)
        model.showTraces();

    // The model's own promises.
    for (const Trace trace : {Trace::Level, Trace::Amplitude}) {
        const qsizetype first = model.firstShownIndex(trace);
        FUZZ_CHECK(first >= 0 && first <= model.sampleCount(trace));
        FUZZ_CHECK(model.sampleCount(trace) - first <= model.samplesOnCanvas());
        for (qsizetype i = first; i < model.sampleCount(trace) && i < first + 50; ++i) {
            const QPoint p = model.pointAt(trace, i);
            FUZZ_CHECK(p.x() == (i - first) * settings.TimeStep);
        }
    }
    FUZZ_CHECK(model.scrollTarget(29000) >= 0 && model.scrollTarget(29000) <= 29000);

    // A view near the newest sample, or anywhere on the canvas.
    const int newest = int(std::min<qint64>(
        qint64(model.sampleCount(Trace::Level) - model.firstShownIndex(Trace::Level)) * settings.TimeStep,
        PlotModel::CanvasWidth));
    const int left =
        std::clamp(view < PlotModel::CanvasWidth ? view : newest - (view - PlotModel::CanvasWidth) % 2000, 0,
                   PlotModel::CanvasWidth - 1);
    const QRect area =
        QRect(left, viewTop, viewWidth, viewHeight) & QRect(0, 0, model.width(), model.height());

    static std::unique_ptr<PaintBox> box;
    if (!box)
        box = std::make_unique<PaintBox>();
    box->setModel(&model);
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3)); // a colour the paint never uses: every pixel must be painted
    box->render(&image, QPoint(), QRegion(area), QWidget::RenderFlags());
    box->setModel(nullptr);

    const bool levelShown = levelOn && !wiped;
    const bool amplitudeShown = amplitudeOn && !wiped;
    const int levelBaseline = model.baselineY(Trace::Level);
    const int amplitudeBaseline = model.baselineY(Trace::Amplitude);
    checkPixels(image, area, levelShown, levelBaseline, amplitudeShown, amplitudeBaseline);

    // Each sample in view lies on a trace: its own, or the amplitude trace
    // painted over the level one, or the amplitude baseline's gap.
    for (const Trace trace : {Trace::Level, Trace::Amplitude}) {
        if (!(trace == Trace::Level ? levelShown : amplitudeShown))
            continue;
        // Sample i stands at x = (i - first) x TimeStep.
        const qsizetype first = model.firstShownIndex(trace);
        const qsizetype from = first + area.left() / settings.TimeStep;
        for (qsizetype i = from; i < model.sampleCount(trace); ++i) {
            const QPoint p = model.pointAt(trace, i);
            if (p.x() > area.right())
                break;
            if (!area.contains(p))
                continue;
            const QRgb pixel = image.pixel(p - area.topLeft()) | 0xff000000;
            const bool amplitudeOnTop =
                trace == Trace::Level && amplitudeShown &&
                (pixel == AmplitudeColour || (pixel == Black && p.y() == amplitudeBaseline));
            FUZZ_CHECK(pixel == (trace == Trace::Level ? LevelColour : AmplitudeColour) || amplitudeOnTop);
        }
    }
    return 0;
}
