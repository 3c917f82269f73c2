// The history window's figures, and the pictures of it for the README.
//
//   bench_history make FILE.csv ROWS          a recording of ROWS readings at
//                                              1 000 a second, one dip in it
//   bench_history bytes [COUNT]               the store's bytes a reading
//   bench_history frames [COUNT]              frame times zooming and panning
//   bench_history charts [COUNT]              the same with Qt Charts instead
//   bench_history open FILE.csv               opening to the first paint
//   bench_history session-shot OUT.png        10 minutes of a live session
//                                              with a scan in it
//   bench_history spike-shot FILE.csv OUT.png a recording zoomed onto its dip
//   bench_history summary-shot OUT.png        a session past its budget
//
// Frame times are of the window's thread: the range set, the envelope worked
// out and the plot painted, each frame forced to paint at once.
#include "views/historyview.h"
#include "intake/csvrecorder.h"
#include "intake/decibels.h"
#include "intake/reading.h"
#include "measure/historystore.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <qcustomplot.h>
#include <vector>

namespace
{

// Zero-based index of the one low reading. A soak or recording holds it only from 612 346 readings
// up; spikeShot looks it up by this index.
constexpr qint64 DipAt = 612'345;
constexpr QSize FrameSize(1600, 900);

/// A soak at 1 000 lines a second: noise about -30 dBm at 2 400 MHz, one
/// reading 40 dB down.
HistoryReading soakReading(qint64 i, qint64 startMs)
{
    // Everything but the time follows from i alone, so two runs of the same length get identical
    // levels and differ only in their start.
    HistoryReading r;
    r.timeMs = startMs + i;
    // Repeatable noise from -0.30 to +0.30 dB that passes through all 61 values before it repeats.
    // For i = 1, 7919 % 61 is 50, less 30 is 20, so +0.20 dB.
    const double noise = double((i * 7919) % 61 - 30) / 100.0;
    // The sine adds a slow drift of 0.3 dB either way, one turn in about 377 000 readings, or some
    // six minutes at one reading a millisecond.
    r.levelDbm = (i == DipAt ? -70.0 : -30.0) + noise + 0.3 * std::sin(double(i) / 60000.0);
    // 2000 at -30 dBm, a tenth of it for each 20 dB down: the dip near -70 dBm comes out at about
    // 20.
    r.amplitude = 2000 * std::pow(10.0, (r.levelDbm + 30) / 20);
    r.frequencyMhz = 2400;
    return r;
}

// Takes its own copy because it sorts, so the caller's list keeps its order. The list must not be
// empty. The index is floor(p * n), held to the last entry: with 320 values, 0.5 picks index 160,
// 0.99 picks 316, and 1.0 would give 320 and is held to 319, the largest.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::size_t(
        std::min<double>(double(values.size()) - 1, std::floor(p * double(values.size()))))];
}

int make(const QString &path, qint64 rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write((CsvRecorder::header() + QStringLiteral("\r\n")).toUtf8());
    LocalTimeText time;
    // Set back by one millisecond a row, so that the recording ends about now.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - rows;
    QByteArray block;
    for (qint64 i = 0; i < rows; ++i) {
        const HistoryReading h = soakReading(i, start);
        Reading r;
        r.line.wallMs = h.timeMs;
        r.line.text = QStringLiteral("%1 dBm").arg(h.levelDbm, 0, 'f', 1);
        r.levelDbm = h.levelDbm;
        r.powerMilliwatt = powerMilliwatt(h.levelDbm);
        r.amplitude = h.amplitude;
        r.frequencyMhz = h.frequencyMhz;
        block += CsvRecorder::row(r, time).toUtf8();
        // Rows are gathered to just over 1 MiB before a write, which keeps both the number of
        // writes and the memory small however many rows are asked for.
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    // The last, partly filled block; without this write the end of the recording would be missing.
    file.write(block);
    // The dip's row is counted as a spreadsheet does: one more for the header line and one more
    // for counting from 1, so index 612 345 is row 612 347.
    std::printf("%s: %lld rows, %lld bytes, the dip at row %lld\n", qPrintable(path), rows, file.size(),
                DipAt + 2);
    return 0;
}

std::unique_ptr<HistoryStore> soak(qint64 count)
{
    auto store = std::make_unique<HistoryStore>();
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - count;
    for (qint64 i = 0; i < count; ++i)
        store->append(soakReading(i, start));
    return store;
}

// Walks the words of Linux's process status until the VmRSS label and returns the number after it,
// in kB. Where the file can't be read the loop doesn't run and the result is 0.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

int bytes(qint64 count)
{
    const long before = residentKilobytes();
    // The store has to stay alive until the second measurement, or its memory could already be
    // given back.
    const std::unique_ptr<HistoryStore> store = soak(count);
    const long after = residentKilobytes();
    // Two views of the same cost: what the store counts for itself, and what the whole process
    // grew by, turned from kB into bytes.
    std::printf(
        "%lld readings: store says %.2f bytes a reading (%lld bytes); resident memory grew %.2f bytes a "
        "reading\n",
        count, double(store->memoryBytes()) / double(count), store->memoryBytes(),
        double(after - before) * 1024.0 / double(count));
    return 0;
}

/// Zooms in step by step about varied points, pans, and zooms out again.
std::vector<std::pair<qint64, qint64>> steps(qint64 from, qint64 to)
{
    std::vector<std::pair<qint64, qint64>> out;
    qint64 lo = from, hi = to;
    // Each round gives 20 zooms in, 40 pans and 20 zooms out, so the list holds 320 ranges.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 20; ++i) {
            // The fixed point of the zoom lies at 30, 40, 50 and 60 % of the window in the four
            // rounds, so that different stretches of the history get visited.
            const qint64 about = lo + (hi - lo) * (3 + round) / 10;
            // Both edges move to 8/10 of their distance from the point, which leaves it where it
            // was on screen. From 0 to 1000 about 300, the next window is 60 to 860. Twenty such
            // steps leave about 1.2 % of the full width.
            lo = about - (about - lo) * 8 / 10;
            hi = about + (hi - about) * 8 / 10;
            out.emplace_back(lo, hi);
        }
        for (int i = 0; i < 40; ++i) {
            // Worked out once before either edge moves, so the window keeps its width. Forty steps
            // of a fifteenth carry it about 2.7 widths to the right.
            const qint64 by = (hi - lo) / 15;
            lo += by;
            hi += by;
            out.emplace_back(lo, hi);
        }
        for (int i = 0; i < 20; ++i) {
            const qint64 about = lo + (hi - lo) / 2;
            // 10/8 undoes the 8/10 of zooming in, now about the middle.
            lo = about - (about - lo) * 10 / 8;
            hi = about + (hi - about) * 10 / 8;
            // After the pan the window is off its old centre and grows past an end of the history.
            // Only the range handed out is cut to the ends; lo and hi run on uncut, so the zoom
            // keeps its even pace.
            out.emplace_back(std::max(lo, from), std::min(hi, to));
        }
        // Starts the next round from the full range, so rounding and drift from this one don't
        // carry over.
        lo = from;
        hi = to;
    }
    return out;
}

void report(const char *what, std::vector<double> &times)
{
    std::printf("%s: %zu frames, median %.2f ms, p99 %.2f ms, worst %.2f ms\n", what, times.size(),
                percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0));
}

int frames(qint64 count)
{
    const std::unique_ptr<HistoryStore> store = soak(count);
    // The view gets a plain pointer. Locals go in reverse order, so the store, declared first, is
    // still there when the view is destroyed.
    HistoryView view(store.get(), nullptr, nullptr);
    view.setFollowing(false);
    view.resize(FrameSize);
    view.show();
    QApplication::processEvents();
    view.fit();
    // Gets the first full paint done before the clock runs, so its one-time costs stay out of the
    // figures.
    view.HistoryPlot->replot(QCustomPlot::rpImmediateRefresh);
    std::vector<double> times;
    const auto [from, to] = view.viewRange();
    QElapsedTimer timer;
    for (const auto &[lo, hi] : steps(from, to)) {
        timer.start();
        view.setViewRange(lo, hi);
        // An immediate refresh repaints the widget inside this call, so the time includes the
        // paint. With HV_BUFFERS set, the plot is still drawn into its buffers here but the
        // widget's repaint is queued, and falls into processEvents below, after the time was
        // taken.
        view.HistoryPlot->replot(qEnvironmentVariableIsSet("HV_BUFFERS") ? QCustomPlot::rpQueuedRefresh
                                                                         : QCustomPlot::rpImmediateRefresh);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    std::vector<double> envelopes;
    // The same ranges again with only the envelope worked out, at the plot's width in pixels, to
    // show how much of a frame it takes.
    for (const auto &[lo, hi] : steps(from, to)) {
        timer.start();
        const HistoryTraces t = HistoryTraces::of(*store, lo, hi, view.HistoryPlot->axisRect()->width());
        envelopes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("of which the envelopes alone", envelopes);
    std::printf("QCustomPlot, %lld readings, plot %dx%d in a %dx%d window\n", count,
                view.HistoryPlot->width(), view.HistoryPlot->height(), view.width(), view.height());
    report("QCustomPlot", times);
    return 0;
}

/// Qt Charts fed with the same envelope, for the choice of library.
int charts(qint64 count)
{
    const std::unique_ptr<HistoryStore> store = soak(count);
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *level = new QLineSeries;
    auto *amplitude = new QLineSeries;
    // The chart takes ownership of the series and axes added to it. They must be added before
    // attachAxis ties them together.
    chart->addSeries(level);
    chart->addSeries(amplitude);
    auto *x = new QValueAxis;
    auto *y = new QValueAxis;
    auto *y2 = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(y2, Qt::AlignRight);
    level->attachAxis(x);
    level->attachAxis(y);
    amplitude->attachAxis(x);
    amplitude->attachAxis(y2);
    // The view takes ownership of the chart, which is why nothing here deletes it.
    QChartView view(chart);
    view.resize(FrameSize);
    view.show();
    QApplication::processEvents();
    // Needs at least one reading in the store, since both ends are read straight out.
    const qint64 from = *store->firstTimeMs(), to = *store->lastTimeMs();
    std::vector<double> times;
    QElapsedTimer timer;
    for (const auto &[lo, hi] : steps(from, to)) {
        timer.start();
        // Inside the timed part, as the envelope is in the frames run, so the two libraries'
        // figures compare.
        const HistoryTraces t = HistoryTraces::of(*store, lo, hi, int(chart->plotArea().width()));
        QList<QPointF> levels, amplitudes;
        levels.reserve(t.keys.size());
        amplitudes.reserve(t.keys.size());
        for (qsizetype i = 0; i < t.keys.size(); ++i) {
            levels.append({t.keys[i], t.levels[i]});
            amplitudes.append({t.keys[i], t.amplitudes[i]});
        }
        // Swaps all points in one go; appending them singly would notify the chart for each point.
        level->replace(levels);
        amplitude->replace(amplitudes);
        // Milliseconds become seconds on the axis.
        x->setRange(double(lo) / 1000, double(hi) / 1000);
        // A margin of 1 at each end keeps the trace off the frame and gives a flat trace an axis
        // with some height.
        y->setRange(t.all.levelMin - 1, t.all.levelMax + 1);
        y2->setRange(t.all.amplitudeMin - 1, t.all.amplitudeMax + 1);
        // repaint() paints before it returns, where update() would only queue it and leave the
        // paint out of the time. A graphics view paints on its viewport, hence the call there.
        view.viewport()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    std::printf("Qt Charts, %lld readings, %dx%d\n", count, view.width(), view.height());
    report("Qt Charts", times);
    return 0;
}

/// From the call that opens the file to the plot's first paint with the
/// readings in it.
int open(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    HistoryView *view = HistoryView::openRecording(path, nullptr);
    if (!view)
        return 1;
    view->resize(FrameSize);
    struct FirstPaint : QObject {
        HistoryView *view;
        QElapsedTimer *timer;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Paints that come before the readings are let through uncounted; the first with a
            // store and a trace to show ends the measurement.
            if (event->type() == QEvent::Paint && view->store() && !view->traces().keys.isEmpty()) {
                const double ms = double(timer->nsecsElapsed()) / 1e6;
                std::printf("corvanerf: %s loaded (%lld readings) and painted in %.0f ms\n",
                            qPrintable(view->windowTitle()), view->store()->size(), ms);
                // Quits from the event loop rather than from here, so the paint under way can
                // finish.
                QTimer::singleShot(0, qApp, &QApplication::quit);
                view->HistoryPlot->removeEventFilter(this);
            }
            // Passes the event on, or the plot wouldn't paint at all.
            return false;
        }
    } watch;
    watch.view = view;
    watch.timer = &timer;
    view->HistoryPlot->installEventFilter(&watch);
    // Turns null if the view is deleted while the event loop runs, and deleting null does nothing.
    QPointer<HistoryView> guard(view);
    QApplication::exec();
    std::fflush(stdout);
    delete guard;
    return 0;
}

/// Ten minutes of a live session at 10 lines a second, fed through the
/// session's sink on a clock of its own; a scan of 100 to 2 500 MHz in it.
int sessionShot(const QString &out)
{
    HistoryStore store;
    ReadingSink &sink = store;
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = end - 10 * 60'000;
    for (qint64 t = start; t <= end; t += 100) {
        const qint64 s = (t - start) / 1000;
        Reading r;
        r.line.wallMs = t;
        // Seconds 240 to 419 are the scan: 30 steps of 6 s, each 80 MHz up, from 100 to 2 420 MHz.
        // Outside it the frequency stays at 915 MHz.
        const bool scanning = s >= 240 && s < 420;
        const int mhz = scanning ? 100 + int((s - 240) / 6) * 80 : 915;
        r.frequencyMhz = mhz;
        const double noise = double((t * 7919 / 100) % 21 - 10) / 40.0;
        // In the scan the level falls by 0.006 dB a MHz. Taking away -8 raises it by 8 dB within
        // 60 MHz of 1 780, which only the step at 1 780 itself meets: -20 - 10.68 + 8 is -22.68
        // dBm before noise.
        r.levelDbm = scanning ? -20 - 0.006 * mhz - (std::abs(mhz - 1780) < 60 ? -8 : 0) + noise
                              : -12.5 + 0.8 * std::sin(double(s) / 50) + noise;
        if (s >= 500 && s < 503)
            r.levelDbm -= 25; // a drop
        r.amplitude = 1e6 * std::pow(10.0, r.levelDbm / 20) * 0.632;
        r.powerMilliwatt = powerMilliwatt(r.levelDbm);
        sink.take(r);
    }
    HistoryView view(&store, nullptr, nullptr);
    view.resize(1200, 720);
    view.show();
    view.setFollowing(true);
    view.refresh();
    // One cursor 2 s before the scan starts and one 5 s after it ends, so that the pair encloses
    // it.
    view.setCursors(start + 238'000, start + 425'000);
    QApplication::processEvents();
    view.HistoryPlot->replot(QCustomPlot::rpImmediateRefresh);
    QApplication::processEvents();
    view.grab().save(out);
    // Keeps the window up for that many milliseconds once the picture is saved.
    if (qEnvironmentVariableIsSet("BENCH_HISTORY_HOLD")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("BENCH_HISTORY_HOLD"), qApp, &QApplication::quit);
        QApplication::exec();
    }
    return 0;
}

/// A store past its budget: the oldest readings as the summary.
int summaryShot(const QString &out)
{
    HistoryStore store(HistoryStore::MinimumBudgetBytes);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 400'000;
    // Fewer readings than DipAt, so this picture has no dip in it.
    for (qint64 i = 0; i < 400'000; ++i)
        store.append(soakReading(i, start));
    HistoryView view(&store, nullptr, nullptr);
    view.resize(1200, 720);
    view.show();
    view.setFollowing(false);
    view.fit();
    QApplication::processEvents();
    view.HistoryPlot->replot(QCustomPlot::rpImmediateRefresh);
    view.grab().save(out);
    return 0;
}

int spikeShot(const QString &path, const QString &out)
{
    HistoryView *view = HistoryView::openRecording(path, nullptr);
    if (!view)
        return 1;
    view->resize(1200, 720);
    // The dip's time can be looked up only once the recording is loaded, so the rest hangs on this
    // signal.
    QObject::connect(view, &HistoryView::loadFinished, view, [view, out] {
        const qint64 dip = view->store()->timeAt(DipAt);
        // Three seconds about the dip, with the cursors 1 s to either side of it.
        view->setViewRange(dip - 1500, dip + 1500);
        view->setCursors(dip - 1000, dip + 1000);
        // Lets the event loop run for 200 ms, so that pending painting is done before the picture
        // is taken.
        QTimer::singleShot(200, view, [view, out] {
            view->grab().save(out);
            // 0 when the variable isn't set, which quits at the next turn of the event loop.
            const int hold = qEnvironmentVariableIntValue("BENCH_HISTORY_HOLD");
            QTimer::singleShot(hold, qApp, &QApplication::quit);
        });
    });
    QApplication::exec();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneRF-bench"));
    // Read from Qt rather than argv: the options Qt handles itself, such as -platform, are taken
    // out, so the mode stays at index 1.
    const QStringList args = QApplication::arguments();
    const QString mode = args.value(1);
    // Parsed before the mode is known. For modes whose second argument is a file name the result
    // goes unused.
    const qint64 count = args.value(2, QStringLiteral("10000000")).toLongLong();
    // The sizes count the program's name too, so make with its two arguments needs 4.
    if (mode == QLatin1String("make") && args.size() == 4)
        return make(args[2], args[3].toLongLong());
    if (mode == QLatin1String("bytes"))
        return bytes(count);
    if (mode == QLatin1String("frames"))
        return frames(count);
    if (mode == QLatin1String("charts"))
        return charts(count);
    if (mode == QLatin1String("open") && args.size() == 3)
        return open(args[2]);
    if (mode == QLatin1String("session-shot") && args.size() == 3)
        return sessionShot(args[2]);
    if (mode == QLatin1String("summary-shot") && args.size() == 3)
        return summaryShot(args[2]);
    if (mode == QLatin1String("spike-shot") && args.size() == 4)
        return spikeShot(args[2], args[3]);
    // Reached for an unknown mode and for a wrong number of arguments alike. Exit code 2 sets this
    // apart from the 1 for a file that couldn't be opened.
    std::fputs("usage: bench_history make|bytes|frames|charts|open|session-shot|spike-shot ...\n", stderr);
    return 2;
}
