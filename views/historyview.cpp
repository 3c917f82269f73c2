/*
 * Plots level, amplitude and frequency readings over time, either from the running session's store
 * or from one loaded out of a recording, with two cursors, statistics and export. Changes to the
 * range, the cursors or the store end in a queued replot; the plot's beforeReplot signal then
 * calls rebuild, which takes new traces from the store if its revision, the range or the width in
 * pixels has changed. Times are whole milliseconds since the epoch in the store and the cursors
 * but seconds on the plot's axes, so they are converted at that border. The store may be null
 * while a recording loads.
 */
#include "views/historyview.h"

#include "views/recordingdrop.h"
#include "common/usersettings.h"
#include "common/apperror.h"
#include "widgets/errorbox.h"
#include "common/framethrottle.h"
#include "widgets/guard.h"
#include "measure/historyexport.h"
#include "measure/recordingloader.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace
{

const QString GeometryKey = QStringLiteral("HistoryView/geometry");
// Shared by the open and the export dialogs, so one starts in the folder the other used last.
const QString FolderKey = QStringLiteral("HistoryView/folder");
/// The live session's store may take this many megabytes.
const QString BudgetKey = QStringLiteral("History/BudgetMegabytes");
constexpr QSize FirstSize(1000, 620);
const QColor LevelColour(0xD0, 0x20, 0x20);
const QColor AmplitudeColour(0x1F, 0x5F, 0xD0);
const QColor FrequencyColour(0x20, 0x80, 0x40);
const QColor CursorColour(0x30, 0x30, 0x30);
/// The meter sends many lines a second; a longer silence breaks the trace.
constexpr qint64 GapMs = 5000;
constexpr int BandHeight = 90;
/// A cursor line is caught this near, in pixels.
constexpr int CursorReach = 6;
/// A press that moves less than this is a click, not a pan.
constexpr int ClickSlop = 4;
/// An arrow key pans by this share of the view; + and - zoom by this factor.
constexpr double PanStep = 0.2;
constexpr double ZoomStep = 2;
// QCustomPlot raises this to the number of wheel steps: one step in leaves 85 % of the span in
// view, two about 72 %.
constexpr double WheelZoomBase = 0.85;
/// A frequency run is named when it is at least this wide, in pixels.
constexpr int LabelledRunWidth = 70;
// Bounds the text items the band can hold. A named run is at least 70 pixels wide, so reaching 40
// takes a band about 2800 pixels wide.
constexpr int MaxFrequencyLabels = 40;
constexpr qint64 LeastSpanMs = 20;
// QCPGraph interrupts its line at a NaN value, so this marks a silence, or a reading without a
// frequency.
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

// Rounds rather than truncates: a present-day epoch time in seconds is held to well under a
// microsecond as a double but seldom exactly, and truncation could lose a millisecond on the way
// back.
qint64 milliseconds(double s)
{
    return qint64(std::llround(s * 1000.0));
}

QString number(double value, int decimals)
{
    return QLocale::c().toString(value, 'f', decimals);
}

/// The time axis' labels: finer as the span shrinks, with the date under the
/// time where the span crosses midnight.
QString timeFormat(qint64 fromMs, qint64 toMs)
{
    const qint64 span = toMs - fromMs;
    // The limits belong to the coarser format: 19,999 ms shows milliseconds, 20,000 ms whole
    // seconds, and exactly two hours shows minutes.
    QString format = span < 20'000          ? QStringLiteral("HH:mm:ss.zzz")
                     : span < 2 * 3'600'000 ? QStringLiteral("HH:mm:ss")
                                            : QStringLiteral("HH:mm");
    // Compares local calendar dates, not the span, so two minutes from 23:59 to 00:01 get the date
    // while a long stretch within one day does not.
    if (QDateTime::fromMSecsSinceEpoch(fromMs).date() != QDateTime::fromMSecsSinceEpoch(toMs).date())
        format += QStringLiteral("\nyyyy-MM-dd");
    return format;
}

/// Gives the y axis the range of what is in view, a little wider.
void fitAxis(QCPAxis *axis, double low, double high, double least)
{
    // Without finite limits the axis keeps the range it had.
    if (!std::isfinite(low) || !std::isfinite(high))
        return;
    // The least padding keeps a flat trace from giving an empty range. With least 0.5, levels from
    // -60 to -50 give -60.6 to -49.4, and a steady -50 gives -50.5 to -49.5.
    const double pad = std::max((high - low) * 0.06, least);
    axis->setRange(low - pad, high + pad);
}

} // namespace

QString historyDurationText(qint64 ms)
{
    // Precision falls as the duration grows: 1,500 ms gives "1.500 s", 65,300 ms "1 min 05.3 s"
    // and 3,725,000 ms "1 h 02 min 05 s", where integer division drops the fraction.
    if (ms < 60'000)
        return number(double(ms) / 1000.0, 3) + QStringLiteral(" s");
    if (ms < 3'600'000)
        return QStringLiteral("%1 min %2 s")
            .arg(ms / 60'000)
            .arg(number(double(ms % 60'000) / 1000.0, 1).rightJustified(4, QLatin1Char('0')));
    return QStringLiteral("%1 h %2 min %3 s")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
}

// Chooses between two forms: single readings when they are few, or a low and a high point for each
// pixel column. Frequencies have keys of their own because the breaks put into the level and
// amplitude traces are not added to them. The readings flag tells the view which form it got, and
// t.all holds the extremes it fits the y axes to.
HistoryTraces HistoryTraces::of(const HistoryStore &store, qint64 fromMs, qint64 toMs, int columns)
{
    HistoryTraces t;
    columns = std::max(columns, 1);
    if (toMs <= fromMs)
        return t;
    const std::optional<qint64> summaryEnd = store.summaryEndMs();
    // A view that starts inside the summary goes by columns however few readings it holds, because
    // that part is kept as minima and maxima per time slice.
    const bool inSummary = summaryEnd && fromMs < *summaryEnd;
    const qint64 first = store.lowerBound(fromMs);
    const qint64 end = store.lowerBound(toMs);
    // The column form costs up to two points a column, so this many single readings are no dearer:
    // on a plot 800 pixels wide, up to 1600.
    if (!inSummary && end - first <= 2 * qint64(columns)) {
        // Few enough to draw each one, and one either side so the trace
        // runs on to the edges.
        t.readings = true;
        // Clamped to the indices the store holds, as the first and the last reading have no
        // neighbour beyond them.
        const qint64 from = std::max(store.firstIndex(), first - 1);
        const qint64 to = std::min(store.endIndex(), end + 1);
        qint64 before = 0;
        for (qint64 i = from; i < to; ++i) {
            const HistoryReading r = store.at(i);
            // Readings at 1,000 and 7,000 ms are 6,000 ms apart, so a NaN goes in at 1,001 ms.
            // Placing it just after the earlier reading keeps the keys ascending, which setData is
            // later promised. The first reading is exempt because there is no earlier time to
            // compare with.
            if (i > from && r.timeMs - before > GapMs) {
                t.keys.append(seconds(before + 1));
                t.levels.append(Nan);
                t.amplitudes.append(Nan);
            }
            before = r.timeMs;
            t.keys.append(seconds(r.timeMs));
            t.levels.append(r.levelDbm);
            t.amplitudes.append(r.amplitude);
            t.frequencyKeys.append(seconds(r.timeMs));
            t.frequencies.append(r.frequencyMhz ? double(*r.frequencyMhz) : Nan);
        }
        // Leaves out the neighbours on either side, so a peak just outside the view does not
        // stretch the y axes.
        t.all = store.envelope(first, end);
        return t;
    }
    t.keys.reserve(2 * columns);
    t.levels.reserve(2 * columns);
    t.amplitudes.reserve(2 * columns);
    t.frequencyKeys.reserve(2 * columns);
    t.frequencies.reserve(2 * columns);
    const double step = double(toMs - fromMs) / columns;
    qint64 columnStart = fromMs;
    qint64 startIndex = first;
    int emptyRun = 0;
    for (int c = 0; c < columns; ++c) {
        // Each end is worked out from fromMs rather than from the previous end, so rounding does
        // not add up, and the last one is set to toMs. 1,000 ms over three columns ends at 333,
        // 667 and 1,000.
        const qint64 columnEnd = c + 1 == columns ? toMs : fromMs + qint64(std::llround(step * (c + 1)));
        HistoryEnvelope e;
        qint64 endIndex = startIndex;
        // Columns that begin in the summary are asked for by time, since single readings are not
        // to be counted on there. Their end index is still looked up, so that the first column
        // after the summary starts from the right reading.
        if (summaryEnd && columnStart < *summaryEnd) {
            e = store.envelopeOfTime(columnStart, columnEnd);
            endIndex = store.lowerBound(columnEnd);
        } else {
            endIndex = store.lowerBound(columnEnd);
            e = store.envelope(startIndex, endIndex);
        }
        const double x = seconds(columnStart + (columnEnd - columnStart) / 2);
        if (e.count == 0) {
            // A silence of more than a moment breaks the trace.
            if (++emptyRun * step > GapMs && emptyRun * step - step <= GapMs) {
                // Reached once per silence, when the run of empty columns first exceeds GapMs.
                // With columns of 1,000 ms that is the sixth: 6,000 is above 5,000 while the
                // previous 5,000 was not. Columns wider than GapMs break the trace at the first
                // empty one.
                t.keys.append(x);
                t.levels.append(Nan);
                t.amplitudes.append(Nan);
            }
        } else {
            emptyRun = 0;
            // Every other column upside down, so the stroke to the next
            // column is short and the trace costs no more than its envelope.
            const bool down = c & 1;
            t.keys.append(x);
            t.keys.append(x);
            t.levels.append(down ? e.levelMax : e.levelMin);
            t.levels.append(down ? e.levelMin : e.levelMax);
            t.amplitudes.append(down ? e.amplitudeMax : e.amplitudeMin);
            t.amplitudes.append(down ? e.amplitudeMin : e.amplitudeMax);
            // Not turned over as the levels are: showFrequencyLabels reads these as pairs of low
            // and high, and an equal pair means the column held one frequency.
            t.frequencyKeys.append(x);
            t.frequencyKeys.append(x);
            t.frequencies.append(e.frequencyMin ? double(*e.frequencyMin) : Nan);
            t.frequencies.append(e.frequencyMax ? double(*e.frequencyMax) : Nan);
            t.all.add(e);
        }
        columnStart = columnEnd;
        // The next column starts at the index where this one ended, so a reading on the border is
        // counted once.
        startIndex = endIndex;
    }
    return t;
}

// The view of a running session. The store is kept as a plain pointer and stays the caller's, so
// it must outlive the view.
HistoryView::HistoryView(const HistoryStore *store, FrameThrottle *frames, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("History"));
    build();
    setStore(store);
    if (frames)
        connect(frames, &FrameThrottle::frame, this, [this] {
            // A hidden window skips the work. The first frame after it is shown catches up,
            // because refresh compares revisions rather than counting frames.
            if (isVisible())
                refresh();
        });
    setFollowing(true);
    fit();
}

// The view of a recording. It returns before any data is there: the store arrives in loaded(), and
// until then the window shows progress and can be cancelled.
HistoryView::HistoryView(const QString &recordingPath, QWidget *parent)
    : QWidget(parent, Qt::Window), m_recordingPath(recordingPath)
{
    // The window deletes itself once closed, so a pointer from openRecording must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(recordingPath).fileName());
    build();
    HistoryFollow->hide();
    m_loader = new RecordingLoader(this);
    HistoryProgress->show();
    HistoryCancel->show();
    HistoryProgress->setRange(0, 1000);
    connect(m_loader, &RecordingLoader::progressed, this, [this](qint64 done, qint64 total) {
        // Scaled to thousandths in 64 bits, so large totals fit the bar's int range: 3 of 4 gives
        // 750. A total of zero shows an empty bar instead of dividing by it.
        HistoryProgress->setValue(total > 0 ? int(done * 1000 / total) : 0);
    });
    connect(m_loader, &RecordingLoader::finished, this, &HistoryView::loaded);
    connect(HistoryCancel, &QPushButton::clicked, m_loader, &RecordingLoader::cancel);
    // Started last, with the signals already connected, so no progress or result can be missed.
    m_loader->start(recordingPath);
}

HistoryView::~HistoryView()
{
    // A window hidden earlier saved its geometry in hideEvent. One still visible saves it here,
    // because once this destructor is done, a hide by the base class no longer reaches this
    // class's override.
    if (isVisible())
        saveGeometrySetting();
}

std::unique_ptr<HistoryStore> HistoryView::sessionStore()
{
    // The setting is in units of 2^20 bytes: the default is shifted down to it, and the value read
    // is shifted back up, so 256 becomes 268,435,456 bytes.
    const qint64 megabytes =
        UserSettings::open()->value(BudgetKey, HistoryStore::DefaultBudgetBytes >> 20).toLongLong();
    return std::make_unique<HistoryStore>(megabytes << 20);
}

// Returns null when the file is refused, after telling the user why. A file that passes this check
// can still be refused during the load, which loaded() handles.
HistoryView *HistoryView::openRecording(const QString &path, QWidget *parent)
{
    if (const std::optional<QString> why = RecordingReader::refusalOf(path)) {
        ErrorBox::show(QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), *why));
        return nullptr;
    }
    auto *view = new HistoryView(path, parent);
    view->show();
    return view;
}

void HistoryView::askAndOpenRecording(QWidget *parent)
{
    QString folder = UserSettings::open()->value(FolderKey).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Open recording"), folder,
                                                      QStringLiteral("Recordings (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    // Remembered before the file is opened, so the folder sticks even if the recording is then
    // refused.
    UserSettings::open()->setValue(FolderKey, QFileInfo(path).absolutePath());
    openRecording(path, parent);
}

// Makes the widgets and wires them for both constructors. It has to run before setStore, fit and
// setFollowing, which use those widgets.
void HistoryView::build()
{
    setObjectName(QStringLiteral("HistoryView"));
    HistoryPlot = new QCustomPlot(this);
    HistoryPlot->setObjectName(QStringLiteral("HistoryPlot"));
    HistoryPlot->setFocusPolicy(Qt::StrongFocus);
    HistoryPlot->setMinimumSize(400, 260);
    HistoryPlot->setNoAntialiasingOnDrag(true);
    HistoryPlot->setPlottingHints(QCP::phCacheLabels | QCP::phFastPolylines);
    // One paint buffer: a second, for the overlay layer nothing here uses,
    // would cost a fill and a blend of the whole plot each frame.
    HistoryPlot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);

    HistoryFit = new QPushButton(QStringLiteral("Fit"), this);
    HistoryFit->setObjectName(QStringLiteral("HistoryFit"));
    HistoryFollow = new QPushButton(QStringLiteral("Follow"), this);
    HistoryFollow->setObjectName(QStringLiteral("HistoryFollow"));
    HistoryFollow->setCheckable(true);
    HistoryOpen = new QPushButton(QStringLiteral("Open recording..."), this);
    HistoryOpen->setObjectName(QStringLiteral("HistoryOpen"));
    HistoryExport = new QPushButton(QStringLiteral("Export selection..."), this);
    HistoryExport->setObjectName(QStringLiteral("HistoryExport"));
    HistoryStatistics = new QLabel(this);
    HistoryStatistics->setObjectName(QStringLiteral("HistoryStatistics"));
    HistoryStatistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    HistoryProgress = new QProgressBar(this);
    HistoryProgress->setObjectName(QStringLiteral("HistoryProgress"));
    HistoryProgress->hide();
    HistoryCancel = new QPushButton(QStringLiteral("Cancel"), this);
    HistoryCancel->setObjectName(QStringLiteral("HistoryCancel"));
    HistoryCancel->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(HistoryFit);
    buttons->addWidget(HistoryFollow);
    buttons->addWidget(HistoryProgress, 1);
    buttons->addWidget(HistoryCancel);
    buttons->addStretch();
    buttons->addWidget(HistoryOpen);
    buttons->addWidget(HistoryExport);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(HistoryPlot, 1);
    layout->addWidget(HistoryStatistics);

    QCustomPlot *plot = HistoryPlot;
    // One ticker serves both time axes, so the format rebuild sets through the main axis also
    // reaches the band's axis, the one whose labels are shown.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeSpec(Qt::LocalTime);
    ticker->setTickCount(8);
    m_band = new QCPAxisRect(plot);
    plot->plotLayout()->addElement(1, 0, m_band);
    // Equal minimum and maximum fix the band's height, so extra window height goes to the main
    // plot.
    m_band->setMinimumSize(0, BandHeight);
    m_band->setMaximumSize(QWIDGETSIZE_MAX, BandHeight);
    // Equal left and right margins line the two areas up, so one moment lies at the same x in
    // both.
    auto *margins = new QCPMarginGroup(plot);
    plot->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    m_band->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    m_band->axis(QCPAxis::atRight)->setVisible(true);
    m_band->axis(QCPAxis::atRight)->setTickLabels(false);
    m_band->axis(QCPAxis::atBottom)->setTicker(ticker);
    m_band->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("MHz"));
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setTickLabels(false);
    plot->yAxis->setLabel(QStringLiteral("Level (dBm)"));
    plot->yAxis2->setVisible(true);
    plot->yAxis2->setLabel(QStringLiteral("Amplitude (\u00b5Vpp)"));
    plot->yAxis->setLabelColor(LevelColour);
    plot->yAxis2->setLabelColor(AmplitudeColour);
    // The link runs one way, from the main axis to the band's. That is why dragging and zooming
    // over the band also act on the main axis below.
    connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), m_band->axis(QCPAxis::atBottom),
            qOverload<const QCPRange &>(&QCPAxis::setRange));

    // Added before the level so that the level is drawn on top where the two cross.
    m_amplitudeGraph = plot->addGraph(plot->xAxis, plot->yAxis2);
    m_amplitudeGraph->setPen(QPen(AmplitudeColour, 1));
    m_amplitudeGraph->setName(QStringLiteral("Amplitude"));
    m_levelGraph = plot->addGraph(plot->xAxis, plot->yAxis);
    m_levelGraph->setPen(QPen(LevelColour, 1));
    m_levelGraph->setName(QStringLiteral("Level"));
    m_frequencyGraph = plot->addGraph(m_band->axis(QCPAxis::atBottom), m_band->axis(QCPAxis::atLeft));
    m_frequencyGraph->setPen(QPen(FrequencyColour, 1));
    m_frequencyGraph->setBrush(
        QColor(FrequencyColour.red(), FrequencyColour.green(), FrequencyColour.blue(), 50));
    for (QCPGraph *graph : {m_amplitudeGraph, m_levelGraph, m_frequencyGraph}) {
        graph->setAntialiased(false);
        // HistoryTraces already limits the points to about two a pixel, and its strokes carry the
        // minima and maxima, so the plot need not thin them again.
        graph->setAdaptiveSampling(false);
    }

    m_summaryShade = new QCPItemRect(plot);
    m_summaryShade->setClipAxisRect(plot->axisRect());
    // With y as a share of the axis area, 0 at the top and 1 at the bottom, the shade covers the
    // full height whatever the level range, while x stays a time.
    m_summaryShade->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_summaryShade->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_summaryShade->setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
    m_summaryShade->setBrush(QColor(0x80, 0x80, 0x80, 40));
    // Under the traces, which stay as bright as elsewhere.
    m_summaryShade->setLayer(QStringLiteral("grid"));
    m_summaryText = new QCPItemText(plot);
    m_summaryText->setClipAxisRect(plot->axisRect());
    m_summaryText->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_summaryText->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    m_summaryText->setPadding(QMargins(4, 4, 4, 4));
    for (QCPItemStraightLine *&line : m_cursorLines) {
        line = new QCPItemStraightLine(plot);
        line->setClipAxisRect(plot->axisRect());
        line->setPen(QPen(CursorColour, 1, Qt::DashDotLine));
        line->setVisible(false);
    }

    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    for (QCPAxisRect *rect : {plot->axisRect(), m_band}) {
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
        rect->setRangeDragAxes(plot->xAxis, nullptr);
        rect->setRangeZoomAxes(plot->xAxis, nullptr);
        rect->setRangeZoomFactor(WheelZoomBase);
    }
    // rebuild runs inside the replot, before anything is drawn. It and the methods it calls
    // therefore set data and leave asking for a replot to others.
    connect(plot, &QCustomPlot::beforeReplot, this, &HistoryView::rebuild);
    // The layout comes after the data; a plot that changed its width is drawn
    // again with a column a pixel.
    connect(plot, &QCustomPlot::afterLayout, this, [this] {
        // rebuild stores the width it used, which ends the cycle once the two agree. Without a
        // store it returns before doing so, and each layout would ask for another replot; hence
        // the check on m_store.
        if (m_store && HistoryPlot->axisRect()->width() != m_shownColumns)
            HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        // Ends following for a pan by hand only: m_settingRange rules out the view's own changes,
        // m_pressed a wheel zoom with no button held, and the last test a cursor drag.
        if (!m_settingRange && m_pressed && m_draggedCursor < 0)
            setFollowing(false);
    });
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *event) {
        m_pressed = event->button() == Qt::LeftButton;
        m_pressAt = event->pos();
        m_draggedCursor = -1;
        // With another button pressed the loop does not run. If both cursors are within reach the
        // second wins: with lines at 100 and 104 pixels, a press at 102 takes the one at 104.
        for (int i = 0; i < 2 && m_pressed; ++i) {
            const std::optional<qint64> &at = i == 0 ? m_cursorA : m_cursorB;
            if (at &&
                std::abs(HistoryPlot->xAxis->coordToPixel(seconds(*at)) - event->pos().x()) <= CursorReach)
                m_draggedCursor = i;
        }
        // Dragging a cursor moves it, not the view.
        HistoryPlot->axisRect()->setRangeDrag(m_draggedCursor >= 0 ? Qt::Orientations() : Qt::Horizontal);
    });
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        if (m_draggedCursor < 0)
            return;
        // One cursor may be dragged past the other, since the selection, the statistics and the
        // export put the pair in order themselves.
        const qint64 at = milliseconds(secondsAt(event->pos().x()));
        (m_draggedCursor == 0 ? m_cursorA : m_cursorB) = at;
        showCursors();
        HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent *event) {
        // Worked out before the press state is cleared below. The distance is the sum of both
        // directions: 2 pixels across and 1 down is still a click, 2 and 2 is not.
        const bool click = m_pressed && m_draggedCursor < 0 &&
                           (event->pos() - m_pressAt).manhattanLength() < ClickSlop &&
                           HistoryPlot->axisRect()->rect().contains(event->pos());
        m_pressed = false;
        m_draggedCursor = -1;
        HistoryPlot->axisRect()->setRangeDrag(Qt::Horizontal);
        if (click) {
            const qint64 at = milliseconds(secondsAt(event->pos().x()));
            nearerCursor(at) = at;
            showCursors();
            HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
        }
    });

    connect(HistoryFit, &QPushButton::clicked, this, [this] {
        // Must come off first, or the next frame would move the right edge back to the newest
        // reading.
        setFollowing(false);
        fit();
    });
    // Also fires when setFollowing changes the button from code, but not when the button already
    // has that state.
    connect(HistoryFollow, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            refresh();
    });
    connect(HistoryOpen, &QPushButton::clicked, this,
            [this] { guarded([this] { askAndOpenRecording(this); }); });
    // An export can throw AppError, and Qt does not support exceptions leaving a slot, so the call
    // goes through guarded.
    connect(HistoryExport, &QPushButton::clicked, this, [this] { guarded([this] { askExport(); }); });
    new RecordingDrop(this, [this](const QString &path) { openRecording(path, this); });

    // Sized first, because restoreGeometry changes nothing when no geometry was saved.
    resize(FirstSize);
    restoreGeometry(UserSettings::open()->value(GeometryKey).toByteArray());
}

void HistoryView::setStore(const HistoryStore *store)
{
    m_store = store;
    // A revision no store is expected to reach, so the next rebuild cannot mistake the new store
    // for the one already drawn.
    m_shownRevision = ~quint64(0);
    HistoryExport->setEnabled(store != nullptr);
    HistoryFit->setEnabled(store != nullptr);
}

bool HistoryView::isLoading() const
{
    return m_loader && m_loader->isRunning();
}

void HistoryView::loaded()
{
    RecordingLoad load = m_loader->takeResult();
    HistoryProgress->hide();
    HistoryCancel->hide();
    const QString name = QDir::toNativeSeparators(m_recordingPath);
    switch (load.outcome) {
    case RecordingLoad::Outcome::Cancelled:
        // With WA_DeleteOnClose the deletion waits for the event loop, so the object is still
        // valid for the signal emitted at the end.
        close();
        break;
    case RecordingLoad::Outcome::Refused:
        ErrorBox::show(QStringLiteral("Cannot open %1: %2").arg(name, load.reason));
        close();
        break;
    case RecordingLoad::Outcome::Loaded:
        // The view owns a loaded store and lends setStore a plain pointer to it. fit comes after,
        // since it reads the first and last times through that pointer.
        m_ownStore = std::move(load.store);
        setStore(m_ownStore.get());
        fit();
        if (load.badRows == 1)
            ErrorBox::show(
                QStringLiteral("%1: skipped 1 row that was not whole or held a bad number, on line %2; "
                               "the other %3 rows are shown")
                    .arg(name)
                    .arg(load.firstBadLine)
                    .arg(load.rows));
        else if (load.badRows > 1)
            ErrorBox::show(
                QStringLiteral("%1: skipped %2 rows that were not whole or held a bad number, the first "
                               "on line %3; the other %4 rows are shown")
                    .arg(name)
                    .arg(load.badRows)
                    .arg(load.firstBadLine)
                    .arg(load.rows));
        break;
    }
    // Emitted for each outcome, so a listener cannot take it to mean that the recording is shown.
    emit loadFinished();
}

std::pair<qint64, qint64> HistoryView::viewRange() const
{
    const QCPRange range = HistoryPlot->xAxis->range();
    return {milliseconds(range.lower), milliseconds(range.upper)};
}

void HistoryView::setViewRange(qint64 fromMs, qint64 toMs)
{
    // Also catches a reversed range, whose difference is negative: 500 to 400 becomes 500 to 520.
    if (toMs - fromMs < LeastSpanMs)
        toMs = fromMs + LeastSpanMs;
    // The axis emits rangeChanged within setRange. The flag is up for just that time, so sliding
    // along with new readings while the mouse is pressed does not end following.
    m_settingRange = true;
    HistoryPlot->xAxis->setRange(seconds(fromMs), seconds(toMs));
    m_settingRange = false;
    HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
}

void HistoryView::fit()
{
    const std::optional<qint64> first = m_store ? m_store->firstTimeMs() : std::nullopt;
    const std::optional<qint64> last = m_store ? m_store->lastTimeMs() : std::nullopt;
    if (!first || !last) {
        // Nothing to fit yet, so the last minute is shown.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        setViewRange(now - 60'000, now);
        return;
    }
    // At least a second, so one reading still gives a usable view, plus a hundredth on either
    // side. Readings over 100 s are shown with 1 s to spare at each end; a single one gets from 10
    // ms before it to 1,010 ms after.
    const qint64 span = std::max<qint64>(*last - *first, 1000);
    setViewRange(*first - span / 100, *first + span + span / 100);
}

void HistoryView::setFollowing(bool on)
{
    // A recording's view cannot follow. m_loader covers the time before its store has arrived,
    // when m_ownStore is still null.
    HistoryFollow->setChecked(on && m_ownStore == nullptr && !m_loader);
}

bool HistoryView::isFollowing() const
{
    return HistoryFollow->isChecked();
}

void HistoryView::refresh()
{
    if (!m_store)
        return;
    if (isFollowing() && m_store->lastTimeMs()) {
        // The first readings fit the view rather than sit in a corner of a minute.
        if (!m_hadReadings)
            fit();
        m_hadReadings = true;
        const auto [from, to] = viewRange();
        // Read after a possible fit, so the range is the one now in effect. A view from 10 to 40 s
        // with the newest reading at 45 s slides to 15 to 45 s; had it begun at or before the
        // first reading, only its right edge would move.
        const qint64 last = *m_store->lastTimeMs();
        // A view from the session's start grows with it; a narrower one slides.
        if (from <= *m_store->firstTimeMs())
            setViewRange(from, last);
        else if (last != to)
            setViewRange(last - (to - from), last);
    }
    // Needed when the view did not move but new readings fell inside it. If setViewRange has
    // already queued a replot, the two merge into one.
    if (m_store->revision() != m_shownRevision)
        HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
}

double HistoryView::secondsAt(int x) const
{
    return HistoryPlot->xAxis->pixelToCoord(x);
}

// Returns the member itself, so that the caller can assign to it. Empty cursors are filled first,
// A before B; after that the nearer one is moved and a tie goes to A. With A at 1,000 and B at
// 5,000, a click at 3,000 moves A and one at 3,001 moves B.
std::optional<qint64> &HistoryView::nearerCursor(qint64 ms)
{
    if (!m_cursorA)
        return m_cursorA;
    if (!m_cursorB)
        return m_cursorB;
    return std::abs(*m_cursorA - ms) <= std::abs(*m_cursorB - ms) ? m_cursorA : m_cursorB;
}

void HistoryView::setCursors(std::optional<qint64> aMs, std::optional<qint64> bMs)
{
    m_cursorA = aMs;
    m_cursorB = bMs;
    showCursors();
    HistoryPlot->replot(QCustomPlot::rpQueuedReplot);
}

HistoryEnvelope HistoryView::selection() const
{
    if (!m_store)
        return {};
    // Both cursors are needed for a selection; with one or none the whole view counts. The end
    // handed to the store is exclusive, so the 1 added keeps a reading right on the later cursor:
    // 1,000 and 2,000 ask for 1,000 up to 2,001.
    if (m_cursorA && m_cursorB)
        return m_store->envelopeOfTime(std::min(*m_cursorA, *m_cursorB),
                                       std::max(*m_cursorA, *m_cursorB) + 1);
    const auto [from, to] = viewRange();
    return m_store->envelopeOfTime(from, to + 1);
}

void HistoryView::rebuild()
{
    const auto [from, to] = viewRange();
    const int columns = std::max(1, HistoryPlot->axisRect()->width());
    // Set ahead of the early return, so the axis has fitting labels without a store too. The cast
    // relies on build having given this axis a date ticker.
    HistoryPlot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>()->setDateTimeFormat(
        timeFormat(from, to));
    // A replot that merely moved a cursor stops here and reuses the traces; whoever moved it has
    // already updated the lines and the statistics.
    if (!m_store || (m_shownRevision == m_store->revision() && m_shownFrom == from && m_shownTo == to &&
                     m_shownColumns == columns))
        return;
    m_shownRevision = m_store->revision();
    m_shownFrom = from;
    m_shownTo = to;
    m_shownColumns = columns;

    m_traces = HistoryTraces::of(*m_store, from, to, columns);
    // The last argument promises ascending keys, so the plot does not sort them. HistoryTraces
    // must keep that order, its breaks included.
    m_levelGraph->setData(m_traces.keys, m_traces.levels, true);
    m_amplitudeGraph->setData(m_traces.keys, m_traces.amplitudes, true);
    m_frequencyGraph->setData(m_traces.frequencyKeys, m_traces.frequencies, true);
    // A single reading's frequency holds until the next one, hence steps. Columns hold a low and a
    // high at one x, which a plain line joins as a stroke.
    m_frequencyGraph->setLineStyle(m_traces.readings ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
    const HistoryEnvelope &all = m_traces.all;
    // A view without readings keeps the y ranges it had.
    if (all.count > 0) {
        fitAxis(HistoryPlot->yAxis, all.levelMin, all.levelMax, 0.5);
        fitAxis(HistoryPlot->yAxis2, all.amplitudeMin, all.amplitudeMax, 1);
        if (all.frequencyMin)
            fitAxis(m_band->axis(QCPAxis::atLeft), *all.frequencyMin, *all.frequencyMax, 10);
    }
    showSummary();
    showFrequencyLabels();
    // Needed even when the cursors stay put, because it also brings the statistics up to date for
    // the new view.
    showCursors();
}

void HistoryView::showSummary()
{
    const std::optional<qint64> end = m_store ? m_store->summaryEndMs() : std::nullopt;
    m_summaryShade->setVisible(end.has_value());
    m_summaryText->setVisible(end.has_value());
    if (!end)
        return;
    m_summaryShade->topLeft->setCoords(seconds(*m_store->firstTimeMs()), 0);
    m_summaryShade->bottomRight->setCoords(seconds(*end), 1);
    m_summaryText->position->setCoords(seconds(*end), 0);
    m_summaryText->setText(
        QStringLiteral("Summary before here: min/max per %1").arg(historyDurationText(m_store->sliceMs())));
}

// Read back from the shade itself, so it tells what the last rebuild drew, not what the store
// would answer now.
std::optional<qint64> HistoryView::shownSummaryEndMs() const
{
    if (!m_summaryShade->visible())
        return std::nullopt;
    return milliseconds(m_summaryShade->bottomRight->coords().x());
}

void HistoryView::showFrequencyLabels()
{
    // Runs of columns measured at one frequency, named where wide enough.
    QVector<std::pair<double, double>> runs; // (first key, last key) per run
    QVector<int> mhz;
    const QVector<double> &keys = m_traces.frequencyKeys;
    const QVector<double> &values = m_traces.frequencies;
    // One value for each reading, or a low and high pair for each column, as HistoryTraces::of
    // laid them out.
    const int step = m_traces.readings ? 1 : 2;
    for (int i = 0; i + step - 1 < keys.size(); i += step) {
        const double low = values[i];
        const double high = values[i + step - 1];
        // A missing frequency, or a column with two, gets an entry of its own marked -1. It is not
        // named, and it separates the runs around it: the pairs 100/100, 100/100, 100/145, 145/145
        // give the runs 100, -1 and 145.
        if (!std::isfinite(low) || low != high) {
            mhz.append(-1);
            runs.append({keys[i], keys[i]});
            continue;
        }
        if (!mhz.isEmpty() && mhz.back() == int(low))
            runs.back().second = keys[i];
        else {
            mhz.append(int(low));
            runs.append({keys[i], keys[i]});
        }
    }
    QCPAxis *x = m_band->axis(QCPAxis::atBottom);
    int shown = 0;
    for (int i = 0; i < runs.size() && shown < MaxFrequencyLabels; ++i) {
        // A run of readings lasts until the next one begins.
        const double end = m_traces.readings && i + 1 < runs.size() ? runs[i + 1].first : runs[i].second;
        if (mhz[i] < 0 || x->coordToPixel(end) - x->coordToPixel(runs[i].first) < LabelledRunWidth)
            continue;
        // Labels are made when first needed and reused from then on. Those left over are hidden at
        // the end, so repeated rebuilds do not pile up items in the plot.
        if (m_frequencyLabels.size() <= shown) {
            auto *label = new QCPItemText(HistoryPlot);
            label->setClipAxisRect(m_band);
            label->position->setAxes(x, m_band->axis(QCPAxis::atLeft));
            label->position->setAxisRect(m_band);
            label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
            label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setColor(FrequencyColour.darker(150));
            m_frequencyLabels.append(label);
        }
        QCPItemText *label = m_frequencyLabels[shown++];
        label->position->setCoords((runs[i].first + end) / 2, 0.05);
        label->setText(QStringLiteral("%1 MHz").arg(mhz[i]));
        label->setVisible(true);
    }
    for (int i = shown; i < m_frequencyLabels.size(); ++i)
        m_frequencyLabels[i]->setVisible(false);
}

void HistoryView::showCursors()
{
    const std::optional<qint64> at[2] = {m_cursorA, m_cursorB};
    for (int i = 0; i < 2; ++i) {
        m_cursorLines[i]->setVisible(at[i].has_value());
        if (at[i]) {
            // The item is an endless line through two points, so the same x with two different y
            // values makes it vertical over the full height.
            m_cursorLines[i]->point1->setCoords(seconds(*at[i]), 0);
            m_cursorLines[i]->point2->setCoords(seconds(*at[i]), 1);
        }
    }
    showStatistics();
}

void HistoryView::showStatistics()
{
    if (!m_store) {
        HistoryStatistics->setText(isLoading() ? QStringLiteral("Loading...") : QString());
        return;
    }
    const HistoryEnvelope e = selection();
    QString where;
    qint64 duration = 0;
    const auto clock = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
    };
    if (m_cursorA && m_cursorB) {
        const qint64 a = std::min(*m_cursorA, *m_cursorB);
        const qint64 b = std::max(*m_cursorA, *m_cursorB);
        // The plain distance between the cursors, without the extra millisecond selection() adds
        // to include the later one.
        duration = b - a;
        where = QStringLiteral("Cursors %1 to %2").arg(clock(a), clock(b));
    } else {
        const auto [from, to] = viewRange();
        duration = to - from;
        where = m_cursorA ? QStringLiteral("Cursor %1; click for the second. In view").arg(clock(*m_cursorA))
                          : QStringLiteral("In view (click twice for cursors)");
    }
    QString text =
        QStringLiteral("%1: %2 readings in %3").arg(where).arg(e.count).arg(historyDurationText(duration));
    // Guards the mean, which is dereferenced unchecked, and the extremes, which mean nothing
    // without readings.
    if (e.count > 0) {
        text += QStringLiteral(" \u2022 mean %1 dBm \u2022 min %2 dBm \u2022 max %3 dBm")
                    .arg(number(*e.meanDbm(), 2), number(e.levelMin, 2), number(e.levelMax, 2));
        if (const std::optional<double> sigma = e.sigmaDb())
            text += QStringLiteral(" \u2022 \u03c3 %1 dB").arg(number(*sigma, 2));
    }
    HistoryStatistics->setText(text);
}

// Keeps aboutSeconds at the same place on screen. A view from 0 to 40 zoomed by 2 about 30 becomes
// 15 to 35, with 30 still three quarters across. A factor below 1 widens the view.
void HistoryView::zoom(double factor, double aboutSeconds)
{
    const QCPRange range = HistoryPlot->xAxis->range();
    const double lower = aboutSeconds - (aboutSeconds - range.lower) / factor;
    const double upper = aboutSeconds + (range.upper - aboutSeconds) / factor;
    setViewRange(milliseconds(lower), milliseconds(upper));
}

// Shifts by a share of the visible span, negative towards earlier times: 0.2 of a minute is 12 s.
void HistoryView::pan(double fraction)
{
    const auto [from, to] = viewRange();
    const qint64 by = qint64(double(to - from) * fraction);
    setViewRange(from + by, to + by);
}

void HistoryView::keyPressEvent(QKeyEvent *event)
{
    const QCPRange range = HistoryPlot->xAxis->range();
    switch (event->key()) {
    case Qt::Key_Left:
        setFollowing(false);
        pan(-PanStep);
        break;
    case Qt::Key_Right:
        setFollowing(false);
        pan(PanStep);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // While following, the right edge stays put, so the newest reading remains there and
        // following can go on. Otherwise the zoom is about the middle.
        zoom(ZoomStep, isFollowing() ? range.upper : range.center());
        break;
    case Qt::Key_Minus:
        zoom(1 / ZoomStep, isFollowing() ? range.upper : range.center());
        break;
    case Qt::Key_Home:
        HistoryFit->click();
        break;
    case Qt::Key_End:
        setFollowing(true);
        // Called directly because the button emits nothing when following was already on.
        refresh();
        break;
    case Qt::Key_Escape:
        setCursors(std::nullopt, std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool HistoryView::eventFilter(QObject *watched, QEvent *event)
{
    // The plot would take the arrows for nothing; the view's keys come first.
    if (watched == HistoryPlot && event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        // The base class ignores a key the view has no use for, so this returns false and the plot
        // still gets it.
        return event->isAccepted();
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, as when the window is minimised; the geometry
    // is saved when the program itself hides or closes it.
    if (!event->spontaneous())
        saveGeometrySetting();
}

void HistoryView::saveGeometrySetting() const
{
    UserSettings::open()->setValue(GeometryKey, saveGeometry());
}

void HistoryView::askExport()
{
    QString folder = UserSettings::open()->value(FolderKey).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString csv = QStringLiteral("Recording, the selected readings (*.csv)");
    const QString png = QStringLiteral("PNG image of the view (*.png)");
    const QString svg = QStringLiteral("SVG image of the view (*.svg)");
    QString filter = csv;
    QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export selection"), folder,
                                     QStringList{csv, png, svg}.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    UserSettings::open()->setValue(FolderKey, QFileInfo(path).absolutePath());
    // The chosen filter decides the format. A suffix is added only to a name without one, so
    // "trace" with the PNG filter becomes "trace.png".
    const QString suffix = filter == png   ? QStringLiteral("png")
                           : filter == svg ? QStringLiteral("svg")
                                           : "csv";
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    if (suffix == QLatin1String("png"))
        exportPng(path);
    else if (suffix == QLatin1String("svg"))
        exportSvg(path);
    else
        exportCsv(path);
}

void HistoryView::exportCsv(const QString &path) const
{
    if (!m_store)
        return;
    qint64 from, to;
    // The same range as selection(), so the file covers the stretch the statistics describe.
    if (m_cursorA && m_cursorB) {
        from = std::min(*m_cursorA, *m_cursorB);
        to = std::max(*m_cursorA, *m_cursorB) + 1;
    } else {
        std::tie(from, to) = viewRange();
        ++to;
    }
    exportHistoryCsv(*m_store, m_store->lowerBound(from), m_store->lowerBound(to), path);
}

void HistoryView::exportPng(const QString &path) const
{
    if (!HistoryPlot->savePng(path, HistoryPlot->width(), HistoryPlot->height()))
        throw AppError(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
}

void HistoryView::exportSvg(const QString &path) const
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(HistoryPlot->size());
    // A view box equal to the size makes one SVG unit one pixel of the plot.
    svg.setViewBox(QRect(QPoint(0, 0), HistoryPlot->size()));
    svg.setTitle(windowTitle());
    QCPPainter painter;
    if (!painter.begin(&svg))
        throw AppError(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
    HistoryPlot->toPainter(&painter, HistoryPlot->width(), HistoryPlot->height());
    // QSvgGenerator writes the document out when painting ends, so this has to come before the
    // check for the file.
    painter.end();
    if (!QFileInfo(path).exists())
        throw AppError(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
}
