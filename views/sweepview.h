#pragma once

#include "plot/sweepmodel.h"
#include "session/readingsink.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QChartView;
class QColor;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QTimer;
class QValueAxis;
class FrameThrottle;
class MeterSession;

/// The sweep window: what the scanner finds, level against frequency, with
/// the last sweep, the max hold and its peak. A window of its own over its
/// parent; while it is open it follows every scan the session runs, and its
/// scan button starts and stops the session's one scan.
class SweepView : public QWidget, private ReadingSink
{
    Q_OBJECT
public:
    /// Frames come from the window's scheduler.
    SweepView(MeterSession *session, FrameThrottle *frames, QWidget *parent);
    ~SweepView() override;

    QChartView *SweepChart = nullptr;
    QPushButton *SweepScan = nullptr;
    QPushButton *SweepClear = nullptr;
    QPushButton *SweepSaveCsv = nullptr;
    QPushButton *SweepSavePng = nullptr;
    QLabel *SweepPeakLabel = nullptr;
    /// The hovered point's frequency and level, beside the pointer.
    QLabel *SweepPointLabel = nullptr;

    static constexpr const char *LastSweepName = "Last sweep";
    static constexpr const char *MaxHoldName = "Max hold";
    static constexpr const char *PeakName = "Peak";
    static const QColor LastSweepColour;
    static const QColor MaxHoldColour;

    const SweepModel &model() const { return m_model; }
    /// The text the pointer shows at a place of the chart view's viewport:
    /// the nearest point within reach, empty when there is none.
    QString pointTextAt(const QPoint &viewportPos) const;
    /// Shows the model now rather than at the next frame.
    void refresh();

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildChart();
    void showPointAt(const QPoint &viewportPos);
    void showRuns(QList<QLineSeries *> &pool, const QList<SweepModel::Run> &runs, const QString &name,
                  const QColor &colour);
    void take(const Reading &reading) override;
    void stepSent(int mhz, const ScanRange &range, qint64 sentMs);
    void scanEnded();
    void showScanState(bool running);
    /// Asks for a file name in Qt's own dialog; `write` gets the chosen path.
    void askFileName(const QString &title, const QString &filter, const QString &suffix,
                     void (SweepView::*write)(const QString &path));
    void writeCsv(const QString &path);
    void writePng(const QString &path);
    void saveGeometrySetting() const;
    /// The model changed: shown with the main window's next frame.
    void requestFrame();
    void showFrame();

    /// The session may go first when both belong to the same window.
    QPointer<MeterSession> m_session;
    FrameThrottle *m_frames;
    SweepModel m_model;
    bool m_stale = false;
    /// Ends the last step of a scan one scan period after its command.
    QTimer *m_lastStepTimer = nullptr;
    QValueAxis *m_frequencyAxis = nullptr;
    QValueAxis *m_levelAxis = nullptr;
    QList<QLineSeries *> m_lastSweepRuns;
    QList<QLineSeries *> m_maxHoldRuns;
    QScatterSeries *m_peak = nullptr;
};
