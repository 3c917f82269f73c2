#pragma once

#include "app/positionfile.h"
#include "app/settingslocation.h"
#include "intake/fieldpace.h"
#include "intake/reading.h"
#include "plot/canvasdamage.h"
#include "plot/plotmodel.h"
#include "session/metersession.h"
#include "ui_main.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class BenchView;
class PublishControl;
class CsvRecorder;
class FrameThrottle;
class HistoryStore;
class HistoryView;
class QAction;
class QTimer;
class ReceiveLog;
class SweepView;
class PlanView;
class ReplugWatch;
class TComPort;

/// Where the window keeps its two files. The defaults are the program's:
/// link.ini beside the program file, monitor.ini in the current directory at
/// start, each in the user's configuration folder where its own cannot be
/// written.
struct FormFiles : SettingsFiles {
    static FormFiles standard();
};

/// The main window. Its controls (members of Ui::TForm1) keep the names of the
/// window's control tables; the handlers keep theirs and stay thin: read the
/// controls, call the unit, write the controls.
class TForm1 : public QWidget, public Ui::TForm1, private ReadingSink
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    explicit TForm1(const FormFiles &files, QWidget *parent = nullptr);
    ~TForm1() override;

    // Components that are not widgets. The port and the scan's and the peak
    // hold's timers are the session's.
    ReceiveLog *Memo1 = nullptr;
    TComPort *ComPort = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;
    QTimer *Timer4 = nullptr;
    /// "Sweep view..." in the plot's context menu.
    QAction *SweepAction = nullptr;

    // The plot's context menu.
    QAction *RecordAction = nullptr;
    QAction *SavePlotAction = nullptr;
    QAction *CopyPlotAction = nullptr;
    /// "Reconnect automatically", in the plot's context menu; kept in the
    /// user's settings.
    QAction *ReconnectAction = nullptr;
    /// "Bench...": the bench window.
    QAction *BenchAction = nullptr;
    /// "Measurement plan...": the plan window.
    QAction *PlanAction = nullptr;
    /// "Correction table...": loads a loss table; "No correction" unloads it.
    QAction *CorrectionAction = nullptr;
    QAction *PublishAction = nullptr;
    QAction *NoCorrectionAction = nullptr;
    /// "History...": the whole session in a window; "Open recording...": a
    /// recording in a history window of its own.
    QAction *HistoryAction = nullptr;
    QAction *OpenRecordingAction = nullptr;

    // Handlers. Each one that an event runs is wrapped in the error guard where
    // it is connected; one handler calling another lets errors pass up, as a
    // click performed from code does.
    void FormCreate();
    void FormClose();
    void Timer2Timer();
    void Label2Click();
    void Image1Click();
    void Label14Click();

    void Button_OpenClick();
    void Button_SettingsClick();
    void Bt_LoadClick();
    void Bt_StoreClick();
    void ComPortOpen();
    void ComPortClose();
    void ComPortFailed(const QString &message);
    /// A network port's connecting ended; see TComPort::openFinished.
    void ComPortOpenFinished(const QString &error);
    void ReconnectActionClick();

    void Button_SendClick();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    void Button2Click();
    void CheckBox4Click();
    void Timer1Timer();

    /// Lines from the meter were taken by the session: the log keeps them.
    void ComPortRxChar(const ReceivedLines &lines, bool anyReading);
    void Memo1Change();

    void Edit5Change();
    void Edit12Change();
    void Timer4Timer();

    void Edit4Change();
    void CheckBox2Click();
    void Button1Click();
    void ClearCanvas();
    void DrawGrid();
    void DrawTraces();

    void SweepActionExecute();
    void RecordActionExecute();
    void SavePlotActionExecute();
    void CopyPlotActionExecute();
    void BenchActionExecute();
    void PlanActionExecute();
    void CorrectionActionExecute();
    void NoCorrectionActionExecute();
    void HistoryActionExecute();
    void OpenRecordingActionExecute();

    /// Loads a correction table and puts it in force; remember keeps its path
    /// in the user's settings for the next start. The table is read off the
    /// window's thread while the window goes on; the user may cancel after
    /// 2 s. Throws AppError when it cannot be loaded; the table in force stays
    /// then, and when cancelled.
    void loadCorrection(const QString &path, bool remember);
    /// Unloads the table and forgets it.
    void dropCorrection();

    /// Records every reading from the meter to the file from now on; a file
    /// that is not a recording of ours is refused, not replaced. Throws
    /// AppError when the file cannot be recorded to.
    void startRecording(const QString &path);
    const CsvRecorder &recorder() const;
    /// The actions of the plot's context menu, in menu order.
    QList<QAction *> plotActions() const;

    /// The meter: port, commands, scan stepping and the road of readings.
    MeterSession *session() const { return m_session; }
    const ReadingParser &intake() const { return m_session->intake(); }
    ReadingParser &intake() { return m_session->intake(); }
    const PlotModel &plot() const { return m_plot; }
    const ScanSequence &scan() const { return m_session->scan(); }
    /// The window's one frame scheduler, for everything it and its views
    /// show: the readouts follow every frame; the reading field every other
    /// frame of a stream (see FieldPace); the canvas with them, but a step too
    /// short to be worth the view's move waits (see
    /// CanvasDamage::frameIntervalMs); the views at their own paces.
    FrameThrottle *frames() const { return m_frames; }
    /// The frequency last sent to the meter, in MHz.
    std::optional<int> commandedFrequency() const { return m_session->commandedFrequency(); }
    /// The sweep window, once it has been opened.
    SweepView *sweepView() const { return m_sweepView; }
    /// The bench window, once it has been opened.
    BenchView *benchView() const { return m_benchView; }
    /// Every reading of the session, which the history window shows.
    const HistoryStore &history() const { return *m_history; }
    /// The history window, once it has been opened.
    HistoryView *historyView() const { return m_historyView; }
    PlanView *planView() const { return m_planView; }
    /// Time, level and frequency of each sample the series hold.
    const SampleNotes &sampleNotes() const { return m_session->notes(); }
    /// Waits for a vanished port to come back while ReconnectAction is on.
    ReplugWatch *replugWatch() const;

    /// The window can be seen: shown, not minimised, not unmapped.
    bool drawable() const;

signals:
    /// The canvas stepped on to the newest samples, in a frame.
    void canvasShown();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    void take(const Reading &reading) override;
    /// Moves to a place read from the position file, or onto the primary
    /// screen when no part of the title bar would be on any screen.
    void moveOnScreen(const WindowPosition &position);
    void createPlotActions();
    void showRecordingState(bool recording);
    /// What the link says of itself beside the window's name, such as a port
    /// waiting for the same adapter; empty clears it.
    void showLinkStatus(const QString &status);
    /// The window's name, the link's status and the recording's state.
    void showCaption();
    void connectHandlers();
    void showFrame();
    void showPlotFrame(qint64 now);
    /// The reading field takes the newest line from the meter.
    void showField();
    void showReadouts();
    void sendCommand(const QString &command);
    void quickSet(const QuickSetCommand &preset);
    /// The link is up after a connect and the frequency has gone out: the
    /// field and the readout show it.
    void finishOpening();
    void showScanState(bool running);
    /// The window can be seen again after frames were left out: one frame
    /// shows everything.
    void catchUpFrame();
    void requestFrame();
    void scanStepped(int mhz);

    FormFiles m_files;
    MeterSession *m_session = nullptr;
    PlotModel m_plot;
    CanvasDamage m_canvasDamage;
    FrameThrottle *m_frames = nullptr;
    FieldPace m_fieldPace;
    /// The last frame passed the field's line over: the next one shows it.
    bool m_fieldPassedOver = false;
    /// New samples wait for the canvas's frame.
    bool m_canvasPending = false;
    bool m_canvasShownOnce = false;
    qint64 m_lastCanvasFrame = 0;
    SweepView *m_sweepView = nullptr;
    BenchView *m_benchView = nullptr;
    std::unique_ptr<HistoryStore> m_history;
    HistoryView *m_historyView = nullptr;
    PublishControl *m_publishControl = nullptr;
    PlanView *m_planView = nullptr;
    QString m_caption;
    /// What the level readout is, before the sum of the reading shown.
    QString m_levelToolTip;
    QString m_linkStatus;
    bool m_shownOnce = false;
    /// A close failed to store the settings; the next close ends without storing.
    bool m_closeFailed = false;
    /// A frame came while the window could not be seen.
    bool m_missedFrame = false;
    /// The window has been on screen: from then on, unmapped means unseen.
    bool m_wasExposed = false;
    /// The open button's caption before the user's connecting began.
    QString m_captionBeforeOpening;
    /// The newest reading whose readouts are not shown yet.
    std::optional<Reading> m_pendingReading;
    /// The newest line from the meter, for the reading field's next frame.
    std::optional<QString> m_pendingField;
};
