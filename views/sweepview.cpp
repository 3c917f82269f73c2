/*
 * Plots level against frequency from a SweepModel that the session's readings and scan steps feed.
 * A reading or step that changes the model goes through requestFrame(), which marks the view stale
 * and asks the shared throttle for a frame; the frame then runs refresh(), which copies the model
 * into the chart. While the window is hidden, readings and steps are ignored. The end of a scan
 * starts a one-shot timer that closes the last step. Hovering the chart and saving files work on
 * what is already there and leave the model alone.
 */
#include "views/sweepview.h"

#include "common/apperror.h"
#include "common/framethrottle.h"
#include "common/ioerror.h"
#include "common/savefile.h"
#include "common/usersettings.h"
#include "plot/plotsnapshot.h"
#include "session/metersession.h"
#include "views/scancaption.h"
#include "widgets/guard.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace
{

const QString GeometryKey = QStringLiteral("SweepView/geometry");
const QString FolderKey = QStringLiteral("SweepView/folder");
constexpr QSize FirstSize(760, 480);
constexpr int LinePenWidth = 2;
constexpr qreal PeakMarkerSize = 13;
/// How near the pointer must come to a point to show it, in pixels.
constexpr qreal PointReach = 12;
constexpr int PointLabelOffset = 10;

void writeFile(const QString &path, const QByteArray &bytes)
{
    // A result other than zero is the system error code, which becomes part of the message thrown.
    if (const int error = saveFile(path, bytes))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, systemErrorText(error)));
}

} // namespace

const QColor SweepView::LastSweepColour(0x1F, 0x5F, 0xD0);
const QColor SweepView::MaxHoldColour(0xD0, 0x20, 0x20);

SweepView::SweepView(MeterSession *session, FrameThrottle *frames, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_frames(frames)
{
    setObjectName(QStringLiteral("SweepView"));
    setWindowTitle(QStringLiteral("Sweep"));

    SweepScan = new QPushButton(this);
    SweepScan->setObjectName(QStringLiteral("SweepScan"));
    SweepClear = new QPushButton(QStringLiteral("Clear"), this);
    SweepClear->setObjectName(QStringLiteral("SweepClear"));
    SweepSaveCsv = new QPushButton(QStringLiteral("Save CSV..."), this);
    SweepSaveCsv->setObjectName(QStringLiteral("SweepSaveCsv"));
    SweepSavePng = new QPushButton(QStringLiteral("Save PNG..."), this);
    SweepSavePng->setObjectName(QStringLiteral("SweepSavePng"));
    SweepPeakLabel = new QLabel(this);
    SweepPeakLabel->setObjectName(QStringLiteral("SweepPeakLabel"));
    QFont bold = SweepPeakLabel->font();
    bold.setBold(true);
    SweepPeakLabel->setFont(bold);
    SweepPeakLabel->setAlignment(Qt::AlignCenter);

    // Creates the chart view and axes, so it has to come before the layout that places the view
    // and the refresh() that fills it.
    buildChart();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(SweepScan);
    buttons->addWidget(SweepClear);
    buttons->addWidget(SweepPeakLabel, 1);
    buttons->addWidget(SweepSaveCsv);
    buttons->addWidget(SweepSavePng);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(SweepChart, 1);

    m_lastStepTimer = new QTimer(this);
    m_lastStepTimer->setSingleShot(true);

    // One throttle for the program's frames: the main window's.
    connect(m_frames, &FrameThrottle::frame, this, &SweepView::showFrame);
    // Runs one scan period after a scan's last step, unless a new step or hiding the window stops
    // the timer first.
    connect(m_lastStepTimer, &QTimer::timeout, this, [this] {
        m_model.closeStep();
        requestFrame();
    });
    // The session's scan, so there is only one scanner.
    connect(SweepScan, &QPushButton::clicked, this, [this] {
        if (m_session->scanning())
            m_session->stopScan();
        else
            m_session->startScan();
    });
    connect(SweepClear, &QPushButton::clicked, this, [this] {
        m_model.clear();
        refresh();
    });
    connect(SweepSaveCsv, &QPushButton::clicked, this, [this] {
        askFileName(QStringLiteral("Save sweep as CSV"), QStringLiteral("CSV files (*.csv)"),
                    QStringLiteral("csv"), &SweepView::writeCsv);
    });
    connect(SweepSavePng, &QPushButton::clicked, this, [this] {
        askFileName(QStringLiteral("Save sweep as PNG"), QStringLiteral("PNG images (*.png)"),
                    QStringLiteral("png"), &SweepView::writePng);
    });

    // From here on readings reach take(); the destructor undoes this.
    session->addSink(this);
    connect(session, &MeterSession::scanStepped, this, &SweepView::stepSent);
    connect(session, &MeterSession::scanEnded, this, &SweepView::scanEnded);
    connect(session, &MeterSession::scanRunningChanged, this, &SweepView::showScanState);
    // The button was made without a caption, and the signal tells of later changes, so the present
    // state is read once here.
    showScanState(session->scanning());

    // Restoring an empty or unusable value changes nothing, so this size holds when no geometry
    // has been stored.
    resize(FirstSize);
    restoreGeometry(UserSettings::open()->value(GeometryKey).toByteArray());
    refresh();
}

// Geometry is saved here because a hide that happens inside QWidget's own destructor no longer
// reaches this class's hideEvent().
SweepView::~SweepView()
{
    // Null once the session has been destroyed, and then there is no sink list left to leave.
    if (m_session)
        m_session->removeSink(this);
    // The program can end with the window open; it opens there next time.
    if (isVisible())
        saveGeometrySetting();
}

void SweepView::buildChart()
{
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);

    m_frequencyAxis = new QValueAxis(chart);
    m_frequencyAxis->setTitleText(QStringLiteral("Frequency (MHz)"));
    m_frequencyAxis->setLabelFormat(QStringLiteral("%.0f"));
    // Dynamic ticks lie at the anchor plus whole multiples of the interval. With anchor 0 and
    // interval 100, an axis that starts at 430 has its first tick at 500, so labels stay on round
    // values whatever the range.
    m_frequencyAxis->setTickType(QValueAxis::TicksDynamic);
    m_frequencyAxis->setTickAnchor(0);
    m_levelAxis = new QValueAxis(chart);
    m_levelAxis->setTitleText(QStringLiteral("Level (dBm)"));
    m_levelAxis->setLabelFormat(QStringLiteral("%.0f"));
    m_levelAxis->setTickType(QValueAxis::TicksDynamic);
    m_levelAxis->setTickAnchor(0);
    chart->addAxis(m_frequencyAxis, Qt::AlignBottom);
    chart->addAxis(m_levelAxis, Qt::AlignLeft);

    SweepChart = new QChartView(chart, this);
    SweepChart->setObjectName(QStringLiteral("SweepChart"));
    SweepChart->setRenderHint(QPainter::Antialiasing);
    // Without tracking, move events come only while a mouse button is held. They go to the
    // viewport rather than to the chart view, so the filter is installed there as well.
    SweepChart->viewport()->setMouseTracking(true);
    SweepChart->viewport()->installEventFilter(this);
    SweepPointLabel = new QLabel(SweepChart->viewport());
    SweepPointLabel->setObjectName(QStringLiteral("SweepPointLabel"));
    SweepPointLabel->setForegroundRole(QPalette::ToolTipText);
    SweepPointLabel->setBackgroundRole(QPalette::ToolTipBase);
    SweepPointLabel->setAutoFillBackground(true);
    SweepPointLabel->setFrameShape(QFrame::Box);
    SweepPointLabel->setMargin(3);
    // The label sits near the pointer; if it took mouse events, the viewport would get a Leave
    // when the pointer met it and the label would flicker.
    SweepPointLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    SweepPointLabel->hide();

    // Max hold first, so the last sweep is drawn over it.
    showRuns(m_maxHoldRuns, {}, QString::fromLatin1(MaxHoldName), MaxHoldColour);
    showRuns(m_lastSweepRuns, {}, QString::fromLatin1(LastSweepName), LastSweepColour);
    m_peak = new QScatterSeries;
    m_peak->setName(QString::fromLatin1(PeakName));
    m_peak->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    m_peak->setMarkerSize(PeakMarkerSize);
    m_peak->setColor(QColor(0xFF, 0xB0, 0x00));
    m_peak->setBorderColor(Qt::black);
    chart->addSeries(m_peak);
    m_peak->attachAxis(m_frequencyAxis);
    m_peak->attachAxis(m_levelAxis);
}

// Shows the runs with a pool of series that grows on demand and does not shrink. Going from one
// run to three adds two series; going back to one empties those two and keeps them for later. An
// empty list still leaves one series, so the legend entry stays.
void SweepView::showRuns(QList<QLineSeries *> &pool, const QList<SweepModel::Run> &runs, const QString &name,
                         const QColor &colour)
{
    // A line series cannot leave a gap, so each run between gaps is a series
    // of its own; the first carries the legend entry.
    QChart *chart = SweepChart->chart();
    while (pool.size() < std::max<qsizetype>(1, runs.size())) {
        auto *series = new QLineSeries;
        series->setName(name);
        series->setPen(QPen(colour, LinePenWidth));
        series->setPointsVisible(true);
        // The series has to belong to the chart before axes can be attached to it.
        chart->addSeries(series);
        series->attachAxis(m_frequencyAxis);
        series->attachAxis(m_levelAxis);
        // The pool is still empty for the first series, which therefore keeps its legend marker.
        if (!pool.isEmpty()) {
            for (QLegendMarker *marker : chart->legend()->markers(series))
                marker->setVisible(false);
        }
        pool.append(series);
    }
    // The pool is at least as long as the runs by now; series beyond the last run get no points,
    // which clears what they drew before.
    for (qsizetype i = 0; i < pool.size(); ++i)
        pool[i]->replace(i < runs.size() ? runs[i] : SweepModel::Run{});
}

// Several changes before the next frame set the same flag and so cost one redraw.
void SweepView::requestFrame()
{
    m_stale = true;
    m_frames->request();
}

// The throttle is shared, so a frame may have been asked for by someone else; the flag skips the
// redraw when nothing changed here.
void SweepView::showFrame()
{
    if (m_stale)
        refresh();
}

void SweepView::refresh()
{
    // Cleared here rather than in showFrame(), so that after a direct call a frame already
    // requested finds nothing to do.
    m_stale = false;
    showRuns(m_maxHoldRuns, m_model.maxHoldRuns(), QString::fromLatin1(MaxHoldName), MaxHoldColour);
    showRuns(m_lastSweepRuns, m_model.lastSweepRuns(), QString::fromLatin1(LastSweepName), LastSweepColour);
    const std::optional<SweepModel::Point> peak = m_model.peak();
    // Without a peak the series gets an empty list, which removes the old marker.
    m_peak->replace(peak ? QList<QPointF>{QPointF(peak->mhz, peak->dbm)} : QList<QPointF>{});
    SweepPeakLabel->setText(m_model.peakText());

    const AxisRange x = m_model.frequencyAxis();
    m_frequencyAxis->setRange(x.min, x.max);
    m_frequencyAxis->setTickInterval(x.tick);
    const AxisRange y = m_model.levelAxis();
    m_levelAxis->setRange(y.min, y.max);
    m_levelAxis->setTickInterval(y.tick);
}

void SweepView::take(const Reading &reading)
{
    // Visibility is tested first, so a hidden window's model does not see the reading at all. A
    // minimised window still counts as visible to Qt and goes on collecting.
    if (isVisible() && m_model.take(reading))
        requestFrame();
}

void SweepView::stepSent(int mhz, const ScanRange &range, qint64 sentMs)
{
    if (!isVisible())
        return;
    // A new scan can begin while the previous scan's last step is still waiting; left running, the
    // timer would close the new step too early.
    m_lastStepTimer->stop();
    m_model.stepSent(mhz, range, sentMs);
    requestFrame();
}

void SweepView::scanEnded()
{
    if (!isVisible())
        return;
    // The model hears of the end first, since whether a step is still open is asked afterwards. No
    // frame is requested here; the timer does that once it has closed the step.
    m_model.scanEnded();
    // The tick that sends the last step also ends the scan, so the last step
    // gets the time every other step had.
    if (m_model.stepOpen())
        m_lastStepTimer->start(m_session->scanTimer()->interval());
}

void SweepView::showScanState(bool running)
{
    SweepScan->setText(scanButtonCaption(running));
}

void SweepView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, for example on minimising. The window is not
    // closed then, so the step stays open and nothing is saved.
    if (event->spontaneous())
        return;
    saveGeometrySetting();
    // Closed, the window no longer sees readings: the step ends here.
    m_lastStepTimer->stop();
    // Done directly because the timer that would have closed the step has just been stopped.
    m_model.closeStep();
}

void SweepView::saveGeometrySetting() const
{
    UserSettings::open()->setValue(GeometryKey, saveGeometry());
}

// Takes the pointer from viewport to scene to chart coordinates and searches the points of both
// curves for the nearest one, measuring in pixels so that the scales of the axes do not matter.
QString SweepView::pointTextAt(const QPoint &viewportPos) const
{
    QChart *chart = SweepChart->chart();
    const QPointF at = chart->mapFromScene(SweepChart->mapToScene(viewportPos));
    // The plot area is widened by the reach, so a point on its edge can also be hit from just
    // outside.
    if (!chart->plotArea().adjusted(-PointReach, -PointReach, PointReach, PointReach).contains(at))
        return QString();
    QString text;
    // Distances are compared squared, which saves the root. A point 6 px across and 8 px down
    // gives 36 + 64 = 100, below 144, and is found; one exactly 12 px away gives 144 and is not.
    qreal nearest = PointReach * PointReach;
    const auto look = [&](const QList<QLineSeries *> &pool, const char *name) {
        for (QLineSeries *series : pool) {
            for (const QPointF &point : series->points()) {
                const QPointF d = chart->mapToPosition(point, series) - at;
                const qreal distance = QPointF::dotProduct(d, d);
                // The last sweep is looked at first and keeps a tie.
                if (distance < nearest) {
                    nearest = distance;
                    text = QString::fromLatin1(name) + QStringLiteral(": ") +
                           levelAtText(point.y(), qRound(point.x()));
                }
            }
        }
    };
    look(m_lastSweepRuns, LastSweepName);
    look(m_maxHoldRuns, MaxHoldName);
    return text;
}

bool SweepView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SweepChart->viewport()) {
        if (event->type() == QEvent::MouseMove)
            showPointAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            SweepPointLabel->hide();
    }
    // The events are only watched: the base class returns false, so the chart view still handles
    // them.
    return QWidget::eventFilter(watched, event);
}

void SweepView::showPointAt(const QPoint &viewportPos)
{
    const QString text = pointTextAt(viewportPos);
    if (text.isEmpty()) {
        SweepPointLabel->hide();
        return;
    }
    // A label on the chart rather than a tool tip: a tip is a window of its
    // own, which window activation can take away as soon as it shows.
    SweepPointLabel->setText(text);
    // The label must take the size of its new text before its height and width are used for
    // placing it.
    SweepPointLabel->adjustSize();
    const QRect inside = SweepChart->viewport()->rect();
    // Above and to the right of the pointer: at (100, 50) a label 20 px high goes to (110, 20).
    QPoint place = viewportPos + QPoint(PointLabelOffset, -PointLabelOffset - SweepPointLabel->height());
    // Keeps the label inside the viewport: 80 px wide in a 300 px viewport, it goes no further
    // right than 220. The inner max keeps the upper bound from falling below 0, which std::clamp
    // does not allow; a label too wide starts at 0.
    place.setX(std::clamp(place.x(), 0, std::max(0, inside.width() - SweepPointLabel->width())));
    place.setY(std::clamp(place.y(), 0, std::max(0, inside.height() - SweepPointLabel->height())));
    SweepPointLabel->move(place);
    SweepPointLabel->show();
    SweepPointLabel->raise();
}

void SweepView::askFileName(const QString &title, const QString &filter, const QString &suffix,
                            void (SweepView::*write)(const QString &path))
{
    // Both kinds of export share this folder; the documents folder serves until one has been
    // stored.
    QString folder = UserSettings::open()->value(FolderKey).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto *dialog = new QFileDialog(this, title, folder, filter);
    dialog->setObjectName(QStringLiteral("SweepSaveDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(QStringLiteral("sweep.") + suffix);
    // open() returns at once, so the dialog outlives this method and has to delete itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Cancelling does not emit this signal, so nothing is written and the folder stays. The folder
    // is stored before the write and is kept even if that fails. Both writers can throw AppError,
    // which must not travel through Qt's signal delivery, hence the guard.
    connect(dialog, &QFileDialog::fileSelected, this, [this, write](const QString &path) {
        UserSettings::open()->setValue(FolderKey, QFileInfo(path).absolutePath());
        guarded([this, write, &path] { (this->*write)(path); });
    });
    // Window-modal and not waiting: readings go on arriving meanwhile.
    dialog->open();
}

void SweepView::writeCsv(const QString &path)
{
    writeFile(path, m_model.csv());
}

void SweepView::writePng(const QString &path)
{
    // The view is rendered as it stands, so the picture's size follows the window's.
    const QByteArray png = pngBytes(SweepChart->grab().toImage());
    if (png.isEmpty())
        throw AppError(QStringLiteral("Cannot write %1: the picture could not be encoded").arg(path));
    writeFile(path, png);
}
