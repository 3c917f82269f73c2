// The plot model and its paint, with any settings the window's spinners
// allow and any samples, NaN, infinities and huge values among them. Every
// painted pixel is the grid, a trace's colour or a baseline's gap; each
// sample in view lies on its trace's colour; a hidden or wiped trace leaves
// no pixel of its colour. Then more samples come, frame by frame, into a
// view on screen that scrolls and repaints only what each frame changed: it
// must equal a paint of the same state from nothing.
#include "fuzzinput.h"
#include "intake/samplebuffer.h"
#include "plot/canvasdamage.h"
#include "plot/paintbox.h"
#include "plot/plotmodel.h"

#include <QApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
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

/// The grid at canvas column x, with the samples' origin `phase` columns
/// into the grid's period.
QRgb gridAt(int x, int y, int phase)
{
    x += phase;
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
void checkPixels(const QImage &image, const QRect &area, int phase, bool levelShown, int levelBaseline,
                 bool amplitudeShown, int amplitudeBaseline)
{
    for (int y = 0; y < image.height(); ++y) {
        const int canvasY = y + area.top();
        const bool onBaseline =
            (levelShown && canvasY == levelBaseline) || (amplitudeShown && canvasY == amplitudeBaseline);
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = row[x] | 0xff000000;
            const bool allowed =
                pixel == gridAt(x + area.left(), canvasY, phase) || (levelShown && pixel == LevelColour) ||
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

/// A view of the canvas on screen, as the window has it.
struct ShownView {
    QScrollArea area;
    PaintBox *canvas = new PaintBox;
    ShownView()
    {
        area.setWidget(canvas);
        area.show();
        for (int i = 0; i < 1000 && !(area.windowHandle() && area.windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents();
    }
    /// The canvas's visible part as the screen shows it.
    QImage onScreen() const
    {
        QCoreApplication::processEvents();
        const QRect shown = canvas->visibleRegion().boundingRect();
        const QImage window = area.screen()->grabWindow(area.winId()).toImage();
        return window.copy(QRect(canvas->mapTo(&area, shown.topLeft()), shown.size()))
            .convertToFormat(QImage::Format_RGB888);
    }
    QImage fromNothing() const
    {
        PaintBox fresh;
        fresh.setModel(canvas->model());
        return fresh.grab(canvas->visibleRegion().boundingRect())
            .toImage()
            .convertToFormat(QImage::Format_RGB888);
    }
};

/// What the input's last bytes ask of the view: its size, where it looks and
/// the frames that follow.
struct Frames {
    QSize view;
    int at = -1; // where the view's left edge is; -1 near the newest sample, as the window follows it
    int top = 0;
    int rounds = 0;
    int perRound[4] = {}; // samples before a frame; above 64, as many again after it, before its paint
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_plot";
    static char *argv[] = {name, nullptr};
    // Never destroyed: a window shown once leaves input devices that Qt's own
    // statics, gone by then, would be asked about at exit.
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The last bytes of a long enough input drive the frames on screen.
    constexpr std::size_t FrameBytes = 14;
    const bool framesOn = size >= 2 * FrameBytes;
    Frames frames;
    if (framesOn) {
        FuzzInput tail(data + size - FrameBytes, FrameBytes);
        size -= FrameBytes;
        const int width = int(tail.inRange(60, 800));
        frames.view = QSize(width, int(tail.inRange(60, 200)));
        frames.at = tail.byte() < 192 ? -1 : int(tail.inRange(0, PlotModel::CanvasWidth));
        frames.top = int(tail.inRange(0, PlotModel::CanvasHeight));
        frames.rounds = int(tail.inRange(1, 4));
        for (int &lines : frames.perRound)
            lines = int(tail.inRange(1, 128));
    }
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
    checkPixels(image, area, model.originPhase(150), levelShown, levelBaseline, amplitudeShown,
                amplitudeBaseline);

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

    if (!framesOn || level.size() == 0)
        return 0;
    const auto shown = std::make_unique<ShownView>();
    shown->area.resize(frames.view);
    QCoreApplication::processEvents(); // the new size reaches the scroll bars
    shown->canvas->setModel(&model);
    QScrollBar *bar = shown->area.horizontalScrollBar();
    const auto follow = [&] {
        bar->setValue(frames.at >= 0 ? frames.at : int(model.scrollTarget(bar->maximum())));
    };
    follow();
    shown->area.verticalScrollBar()->setValue(frames.top);
    CanvasDamage damage;
    damage.apply(shown->canvas, model);
    QCoreApplication::processEvents();
    // New samples repeat the old ones, in a pattern of the input's own.
    const qsizetype held = level.size();
    qsizetype next = 0;
    const auto take = [&](int count) {
        for (int k = 0; k < count; ++k, next = (next * 7 + 3) % held) {
            level.append(level.at(next));
            amplitude.append(amplitude.at(next));
        }
    };
    for (int round = 0; round < frames.rounds; ++round) {
        const int lines = frames.perRound[round];
        take(lines > 64 ? lines - 64 : lines);
        damage.apply(shown->canvas, model);
        follow();
        if (lines > 64) {
            // More readings before the frame's paint: what it paints is newer
            // than the rest of the view, and the next frame must still end right.
            take(lines - 64);
            QCoreApplication::processEvents();
            damage.apply(shown->canvas, model);
            follow();
        }
        FUZZ_CHECK(shown->onScreen() == shown->fromNothing());
    }
    shown->canvas->setModel(nullptr);
    return 0;
}
