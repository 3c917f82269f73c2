// Trend plot timings: the cost of a paint and of a reading at growing history
// lengths, and memory over a long run. One line per figure.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_plot [section...]
//
// Sections: rss, paint, scheduling, intake, window (all when none is named).

#include "app/main.h"
#include "common/framethrottle.h"
#include "intake/readingparser.h"
#include "intake/readouts.h"
#include "intake/receivelog.h"
#include "intake/samplebuffer.h"
#include "link/comport.h"
#include "measure/benchmeter.h"
#include "plot/canvasdamage.h"
#include "plot/paintbox.h"
#include "plot/plotmodel.h"
#include "plot/scrollbox.h"
#include "views/benchview.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

const QList<qint64> Histories = {1000, 10000, 100000, 1000000};
const QRect ViewSize(0, 0, 735, 554);

PlotSettings defaultSettings()
{
    return PlotSettings{1.00, 0.50, 300, 30, 2};
}

double levelSampleAt(qint64 i)
{
    return 20 + 15 * std::sin(double(i) * 0.05) + 3 * std::sin(double(i) * 1.7);
}

double amplitudeSampleAt(qint64 i)
{
    return 60 + 40 * std::cos(double(i) * 0.02);
}

/// Reading lines as the meter sends them, all different from their neighbours.
/// Each a batch of one line, as the port hands on a line after a pause.
QList<ReceivedLines> readingLines()
{
    QList<ReceivedLines> lines;
    for (int i = 0; i < 1000; ++i) {
        lines.append(ReceivedLines{ReceivedLine::now(QStringLiteral(" %1  dBm%2uVpp")
                                                         .arg(-58 + levelSampleAt(i), 0, 'f', 1)
                                                         .arg(int(amplitudeSampleAt(i) * 10), 4))});
    }
    return lines;
}

QString historyName(qint64 n)
{
    return QStringLiteral("10^%1").arg(int(std::lround(std::log10(double(n)))));
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void report(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

/// Runs body until about budgetMs have passed, returns microseconds per call.
double microsecondsPerCall(const std::function<void()> &body, int budgetMs = 300)
{
    body(); // warm caches and first allocations
    QElapsedTimer timer;
    timer.start();
    qint64 calls = 0;
    do {
        body();
        ++calls;
    } while (timer.elapsed() < budgetMs);
    return double(timer.nsecsElapsed()) / 1000.0 / double(calls);
}

/// The series as n readings since Clear leave them: only the newest
/// SampleBuffer::Capacity are kept, so only those are written.
void fillHistory(SampleBuffer &level, SampleBuffer &amplitude, qint64 n)
{
    level.clear();
    amplitude.clear();
    for (qint64 i = std::max<qint64>(0, n - SampleBuffer::Capacity); i < n; ++i) {
        level.append(levelSampleAt(i));
        amplitude.append(amplitudeSampleAt(i));
    }
}

/// Readings per second at history n: rounds of a short batch of readings,
/// each round starting again from n readings since Clear, so that a long
/// batch does not measure some other history. With painting, the event loop
/// runs every 20 ms as a screen would repaint, and that time counts.
double readingsPerSecond(qint64 n, const std::function<void(qint64)> &startFrom,
                         const std::function<void(qint64)> &reading, bool painting)
{
    constexpr qint64 Batch = 1000;
    constexpr qint64 BudgetNs = 400'000'000;
    qint64 elapsedNs = 0;
    qint64 readings = 0;
    QElapsedTimer frame;
    frame.start();
    do {
        startFrom(n);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = n; i < n + Batch; ++i) {
            reading(i);
            if (painting && frame.elapsed() >= 20) {
                QApplication::processEvents();
                frame.restart();
            }
        }
        elapsedNs += timer.nsecsElapsed();
        readings += Batch;
    } while (elapsedNs < BudgetNs);
    return double(readings) / (double(elapsedNs) / 1e9);
}

/// The plot as the window holds it, in a box of the window's size, shown.
struct PlotWindow {
    SampleBuffer level;
    SampleBuffer amplitude;
    PlotModel model;
    QScrollArea box;
    PaintBox *canvas = new PaintBox;
    CanvasDamage damage;
    FrameThrottle frames;

    PlotWindow(const SampleBuffer *levelSeries = nullptr, const SampleBuffer *amplitudeSeries = nullptr)
    {
        QObject::connect(&frames, &FrameThrottle::frame, &box, [this] {
            damage.apply(canvas, model);
            scrollToTarget(&box, model);
        });
        model.setSeries(levelSeries ? levelSeries : &level, amplitudeSeries ? amplitudeSeries : &amplitude);
        model.setSettings(defaultSettings());
        canvas->setModel(&model);
        box.resize(756, 575);
        configureScrollBox(&box);
        box.setWidget(canvas);
        box.show();
        QApplication::processEvents();
    }

    /// What the window's DrawTraces does: show the traces; at most once a
    /// frame, repaint the new columns and scroll.
    void drawTraces()
    {
        model.showTraces();
        frames.request();
    }
};

// ---- Sections -------------------------------------------------------------

/// Peak memory over a long run: readings through the model with repaints at
/// the rate a screen shows them.
void sectionRss()
{
    PlotWindow plot;
    QElapsedTimer frame;
    frame.start();
    qint64 done = 0;
    double afterTenThousand = 0;
    for (qint64 target : {qint64(10000), qint64(1000000)}) {
        for (; done < target; ++done) {
            plot.level.append(levelSampleAt(done));
            plot.amplitude.append(amplitudeSampleAt(done));
            plot.drawTraces();
            if (frame.elapsed() >= 20) {
                QApplication::processEvents();
                frame.restart();
            }
        }
        QApplication::processEvents();
        const double rss = peakRssMegabytes();
        report(
            QStringLiteral("peak RSS after %1 readings: %2 MB").arg(historyName(target)).arg(rss, 0, 'f', 1));
        if (target == 10000)
            afterTenThousand = rss;
        else
            report(QStringLiteral("peak RSS growth 10^4 -> 10^6 readings: %1 MB (target <= 5)")
                       .arg(rss - afterTenThousand, 0, 'f', 1));
    }
}

/// One paint of the visible view, against a naive paint that draws every
/// sample since Clear and leaves the clipping to the painter.
void sectionPaint()
{
    for (qint64 n : Histories) {
        PlotWindow plot;
        fillHistory(plot.level, plot.amplitude, n);
        std::vector<double> allLevels;
        std::vector<double> allAmplitudes;
        allLevels.reserve(size_t(n));
        allAmplitudes.reserve(size_t(n));
        for (qint64 i = 0; i < n; ++i) {
            allLevels.push_back(levelSampleAt(i));
            allAmplitudes.push_back(amplitudeSampleAt(i));
        }
        plot.drawTraces();
        const int scroll = plot.box.horizontalScrollBar()->value();
        const QRect view = ViewSize.translated(scroll, 0);
        QImage image(ViewSize.size(), QImage::Format_RGB32);

        const double ours = microsecondsPerCall(
            [&] { plot.canvas->render(&image, QPoint(), QRegion(view), QWidget::RenderFlags()); });

        // The naive traces: both whole polylines of all n samples, clipped by
        // the painter, over the same grid as ours.
        QPolygon levelLine;
        QPolygon amplitudeLine;
        const PlotSettings settings = defaultSettings();
        const double naive = microsecondsPerCall([&] {
            plot.model.wipe();
            plot.canvas->render(&image, QPoint(), QRegion(view), QWidget::RenderFlags());
            plot.model.showTraces();
            QPainter painter(&image);
            painter.translate(-view.left(), 0);
            painter.setClipRect(view);
            painter.setBackgroundMode(Qt::OpaqueMode);
            painter.setBackground(Qt::black);
            for (auto [samples, line, shift, scale, colour] :
                 {std::tuple{&allLevels, &levelLine, settings.LevelShift, settings.LevelScale,
                             QColor(Qt::red)},
                  std::tuple{&allAmplitudes, &amplitudeLine, settings.AmplitudeShift, settings.AmplitudeScale,
                             QColor(Qt::blue)}}) {
                const int baseline = PlotModel::CanvasHeight - shift;
                line->resize(qsizetype(samples->size()) + 1);
                (*line)[0] = QPoint(0, baseline);
                for (size_t i = 0; i < samples->size(); ++i)
                    (*line)[qsizetype(i) + 1] = QPoint(int(i) * settings.TimeStep,
                                                       baseline - int(std::lround((*samples)[i] * scale)));
                painter.setPen(QPen(colour, 1, Qt::DashLine));
                painter.drawLine(PlotModel::CanvasWidth, baseline, 0, baseline);
                painter.setPen(QPen(colour, 1));
                painter.drawPolyline(*line);
            }
        });
        report(QStringLiteral("paint of the 735 x 554 view at n = %1: %2 ms (target <= 2); whole-polyline "
                              "paint: %3 ms, %4 x ours")
                   .arg(historyName(n))
                   .arg(ours / 1000.0, 0, 'f', 3)
                   .arg(naive / 1000.0, 0, 'f', 3)
                   .arg(naive / ours, 0, 'f', 1));
    }

    // The most a view can hold: 1 px per sample, each sample swinging the
    // traces across the whole height.
    PlotWindow plot;
    PlotSettings settings = defaultSettings();
    settings.TimeStep = 1;
    plot.model.setSettings(settings);
    for (qint64 i = 0; i < SampleBuffer::Capacity; ++i) {
        plot.level.append(i % 2 ? 300 : -300);
        plot.amplitude.append(i % 2 ? -600 : 1200);
    }
    plot.drawTraces();
    const QRect view = ViewSize.translated(plot.box.horizontalScrollBar()->value(), 0);
    QImage image(ViewSize.size(), QImage::Format_RGB32);
    const double worst = microsecondsPerCall(
        [&] { plot.canvas->render(&image, QPoint(), QRegion(view), QWidget::RenderFlags()); });
    report(QStringLiteral("paint of the view, worst case (1 px per sample, full-height swings): %1 ms")
               .arg(worst / 1000.0, 0, 'f', 3));
}

/// Readings through the model and the paint scheduling only: append, show the
/// traces, ask for a repaint, scroll; without and with the repaints.
void sectionScheduling()
{
    for (bool painting : {false, true}) {
        for (qint64 n : Histories) {
            PlotWindow plot;
            const double perSecond = readingsPerSecond(
                n,
                [&](qint64 from) {
                    fillHistory(plot.level, plot.amplitude, from);
                    plot.drawTraces();
                },
                [&](qint64 i) {
                    plot.level.append(levelSampleAt(i));
                    plot.amplitude.append(amplitudeSampleAt(i));
                    plot.drawTraces();
                },
                painting);
            report(QStringLiteral("readings/s through model + repaint request + scroll%1 at n = %2: %3")
                       .arg(painting ? QStringLiteral(" + repaints at 50 Hz") : QString())
                       .arg(historyName(n))
                       .arg(perSecond, 0, 'f', 0));
        }
    }
}

/// The road of one reading with the plot: a received line into the receive
/// log, the hand-off of its new lines, the parser filling the series and the
/// readout texts, then the plot's DrawTraces, repainted at 50 Hz. Then the
/// same road without the plot.
void sectionIntake()
{
    const QList<ReceivedLines> lines = readingLines();
    for (bool withPlot : {true, false}) {
        for (qint64 n : Histories) {
            ReadingParser parser;
            ReceiveLog log;
            PlotWindow plot(&parser.LevelSamples, &parser.AmplitudeSamples);
            qint64 parsed = 0;
            qint64 textLength = 0;
            QObject::connect(&log, &ReceiveLog::changed, &log, [&] {
                for (const ReceivedLine &line : handOffLines(log)) {
                    if (const std::optional<Reading> reading = parser.parse(line.text, 0)) {
                        ++parsed;
                        textLength += readoutTexts(*reading, true, true).Label4.size();
                        if (withPlot)
                            plot.drawTraces();
                    }
                }
            });
            qint64 offered = 0;
            const double perSecond = readingsPerSecond(
                n,
                [&](qint64 from) {
                    fillHistory(parser.LevelSamples, parser.AmplitudeSamples, from);
                    plot.drawTraces();
                },
                [&](qint64 i) {
                    log.append(lines[i % lines.size()]);
                    ++offered;
                },
                withPlot);
            report(QStringLiteral("readings/s through %1 at n = %2: %3%4")
                       .arg(withPlot ? QStringLiteral("log, hand-off, parser and plot (repaints at 50 Hz)")
                                     : QStringLiteral("log, hand-off and parser alone"))
                       .arg(historyName(n))
                       .arg(perSecond, 0, 'f', 0)
                       .arg(parsed == offered && textLength > 0
                                ? QString()
                                : QStringLiteral(" (only %1 parsed)").arg(parsed)));
        }
    }
}

/// A window of its own for the window road; with instrument set, it is
/// connected (so its readings have a frequency), corrects them by a table of
/// 1 000 points and feeds a bench window averaging 1 024 readings.
struct RoadWindow {
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    int master = -1;
    int slave = -1;

    explicit RoadWindow(bool instrument)
    {
        form = std::make_unique<TForm1>(
            FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
        form->show();
        if (!instrument)
            return;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        form->ComPort->setPort(QString::fromLocal8Bit(name));
        form->Button_Open->click(); // sends 433 MHz
        QByteArray table("frequency_mhz,loss_db\n");
        for (int i = 0; i < 1000; ++i)
            table += QByteArray::number(i * 8) + ',' + QByteArray::number(1 + (i % 7) * 0.25) + '\n';
        const QString path = dir.filePath(QStringLiteral("table.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(table) != table.size())
            qFatal("cannot write the table");
        file.close();
        form->loadCorrection(path, false);
        form->BenchAction->trigger();
        form->benchView()->BenchAverage->setValue(BenchMeter::MaxAverageCount);
        form->benchView()->BenchRestartStep->setValue(100);
    }
    ~RoadWindow()
    {
        form.reset();
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
};

/// The same road through the real window: the reading field and readout
/// labels are widgets, repaints are the window's own (at most one a frame).
/// Side by side, the same window correcting by a table and averaging.
void sectionWindow()
{
    const QList<ReceivedLines> lines = readingLines();
    RoadWindow plain(false);
    RoadWindow instrument(true);
    QApplication::processEvents();
    // In the order plain, instrument, instrument, plain, so neither gains
    // from going first or last.
    for (qint64 n : Histories) {
        QList<double> runs[2];
        for (RoadWindow *road : {&plain, &instrument, &instrument, &plain}) {
            TForm1 &form = *road->form;
            runs[road == &instrument].append(readingsPerSecond(
                n,
                [&](qint64 from) {
                    fillHistory(form.intake().LevelSamples, form.intake().AmplitudeSamples, from);
                    form.DrawTraces();
                },
                [&](qint64 i) { form.session()->takeLines({lines[i % lines.size()]}); }, true));
        }
        const auto figure = [](const QList<double> &r) {
            return QStringLiteral("%1 (%2, %3)")
                .arg((r[0] + r[1]) / 2, 0, 'f', 0)
                .arg(r[0], 0, 'f', 0)
                .arg(r[1], 0, 'f', 0);
        };
        report(
            QStringLiteral("readings/s through the window's widgets (log, reading field, parser, readouts, "
                           "plot) at n = %1: %2; with a 1 000-point table and the bench averaging 1 024: %3")
                .arg(historyName(n), figure(runs[0]), figure(runs[1])));
    }
}

struct Section {
    const char *name;
    void (*run)();
};

// Memory first, before the other sections raise the peak.
const Section Sections[] = {
    {"rss", sectionRss},       {"paint", sectionPaint},   {"scheduling", sectionScheduling},
    {"intake", sectionIntake}, {"window", sectionWindow},
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The bench window's settings stay out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    const QStringList wanted = app.arguments().mid(1);
    for (const Section &section : Sections) {
        if (wanted.isEmpty() || wanted.contains(QLatin1String(section.name)))
            section.run();
    }
    return 0;
}
