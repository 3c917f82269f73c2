#pragma once

#include "measure/historystore.h"

#include <QVector>
#include <QWidget>
#include <memory>
#include <optional>

class FrameThrottle;
class QCPAxisRect;
class QCPGraph;
class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QLabel;
class QProgressBar;
class QPushButton;
class RecordingLoader;

/// What one frame of the history plot shows: per pixel column the min/max
/// envelope of its readings, or the readings themselves once they are fewer
/// than the columns. Worked out from the store alone, so tests and the
/// benchmark can ask for it without a window.
struct HistoryTraces {
    /// Seconds since the epoch, as the plot's time axis takes them; a NaN
    /// value breaks the trace where the meter was silent.
    QVector<double> keys, levels, amplitudes;
    QVector<double> frequencyKeys, frequencies;
    /// Readings one by one rather than envelopes.
    bool readings = false;
    /// Over everything in view.
    HistoryEnvelope all;

    static HistoryTraces of(const HistoryStore &store, qint64 fromMs, qint64 toMs, int columns);
};

/// "12.345 s", "3 min 04.5 s", "2 h 05 min 09 s".
QString historyDurationText(qint64 ms);

/// The whole session at a glance: the shown level and the amplitude against
/// clock time, the frequency under them, zoom, pan, two cursors with the
/// bench's statistics between them, and export. Shows either the live
/// session's store, which it follows, or a recording it loads and owns.
class HistoryView : public QWidget
{
    Q_OBJECT
public:
    /// The live session's history; store stays the caller's and outlives
    /// the view. frames, when given, is when the view looks for new readings.
    HistoryView(const HistoryStore *store, FrameThrottle *frames, QWidget *parent);
    /// A window of its own for a recording, loaded off the window's thread.
    HistoryView(const QString &recordingPath, QWidget *parent);
    ~HistoryView() override;

    /// The store for the live session, with the budget kept in the user's
    /// settings (History/BudgetMegabytes).
    static std::unique_ptr<HistoryStore> sessionStore();
    /// Opens a recording in a window of its own; a file that is not one is
    /// refused with one box and no window. Returns the window, or null.
    static HistoryView *openRecording(const QString &path, QWidget *parent);
    /// Asks for a recording to open, as "Open recording..." does.
    static void askAndOpenRecording(QWidget *parent);

    QCustomPlot *HistoryPlot = nullptr;
    QPushButton *HistoryFit = nullptr;
    QPushButton *HistoryFollow = nullptr;
    QPushButton *HistoryOpen = nullptr;
    QPushButton *HistoryExport = nullptr;
    QLabel *HistoryStatistics = nullptr;
    QProgressBar *HistoryProgress = nullptr;
    QPushButton *HistoryCancel = nullptr;

    const HistoryStore *store() const { return m_store; }
    bool isLoading() const;
    /// The time in view, in milliseconds since the epoch.
    std::pair<qint64, qint64> viewRange() const;
    void setViewRange(qint64 fromMs, qint64 toMs);
    /// Everything held in view.
    void fit();
    void setFollowing(bool on);
    bool isFollowing() const;
    /// The two cursors, in milliseconds since the epoch; none clears them.
    void setCursors(std::optional<qint64> aMs, std::optional<qint64> bMs);
    std::optional<qint64> cursorA() const { return m_cursorA; }
    std::optional<qint64> cursorB() const { return m_cursorB; }
    /// Between the cursors, or what is in view without both.
    HistoryEnvelope selection() const;
    /// The readings held between the cursors (or in view) as a recording;
    /// throws AppError when the file cannot be written.
    void exportCsv(const QString &path) const;
    void exportPng(const QString &path) const;
    void exportSvg(const QString &path) const;
    /// Looks for new readings now rather than at the next frame.
    void refresh();
    /// Where the shaded summary ends in the last frame; none without one.
    std::optional<qint64> shownSummaryEndMs() const;
    /// The traces of the last frame.
    const HistoryTraces &traces() const { return m_traces; }

signals:
    /// A recording's load ended: loaded, refused or cancelled.
    void loadFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void setStore(const HistoryStore *store);
    void rebuild();
    void showCursors();
    void showSummary();
    void showFrequencyLabels();
    void showStatistics();
    void zoom(double factor, double aboutSeconds);
    void pan(double fraction);
    void loaded();
    void askExport();
    void saveGeometrySetting() const;
    double secondsAt(int x) const;
    std::optional<qint64> &nearerCursor(qint64 ms);

    const HistoryStore *m_store = nullptr;
    std::unique_ptr<HistoryStore> m_ownStore;
    RecordingLoader *m_loader = nullptr;
    QString m_recordingPath;

    QCPAxisRect *m_band = nullptr;
    QCPGraph *m_levelGraph = nullptr;
    QCPGraph *m_amplitudeGraph = nullptr;
    QCPGraph *m_frequencyGraph = nullptr;
    QCPItemStraightLine *m_cursorLines[2] = {};
    QCPItemRect *m_summaryShade = nullptr;
    QCPItemText *m_summaryText = nullptr;
    QVector<QCPItemText *> m_frequencyLabels;
    HistoryTraces m_traces;

    std::optional<qint64> m_cursorA;
    std::optional<qint64> m_cursorB;
    /// A cursor being dragged: 0 or 1.
    int m_draggedCursor = -1;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_settingRange = false;
    /// What the last rebuild showed, so a replot with nothing new is cheap.
    quint64 m_shownRevision = ~quint64(0);
    qint64 m_shownFrom = 0, m_shownTo = 0;
    int m_shownColumns = 0;
    bool m_hadReadings = false;
};
