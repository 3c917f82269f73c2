#include "app/main.h"

#include "app/correctionwait.h"
#include "app/layout.h"
#include "app/plotmenu.h"
#include "app/publishcontrol.h"
#include "app/savedialogs.h"
#include "app/settingslocation.h"
#include "app/weblinks.h"
#include "app/windowplace.h"
#include "common/framethrottle.h"
#include "common/monotonic.h"
#include "common/usersettings.h"
#include "intake/csvrecorder.h"
#include "intake/fieldpace.h"
#include "intake/formatfixed.h"
#include "intake/readouts.h"
#include "intake/receivelog.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "plot/plotsnapshot.h"
#include "plot/plottooltip.h"
#include "plot/scrollbox.h"
#include "session/meter.h"
#include "views/benchview.h"
#include "views/historyview.h"
#include "views/planview.h"
#include "views/recordingdrop.h"
#include "views/scancaption.h"
#include "views/sweepview.h"
#include "widgets/backdrop.h"
#include "widgets/clicklabel.h"
#include "widgets/guard.h"
#include "widgets/panelcache.h"
#include "widgets/setupdialog.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <utility>

namespace
{

const QString ConnectCaption = QStringLiteral("Connect to...");
const QString ConnectedCaption = QStringLiteral("Connected");
const QString CancelCaption = QStringLiteral("Cancel");
const QString RecordCaption = QStringLiteral("Record readings to CSV...");
const QString StopRecordingCaption = QStringLiteral("Stop recording");
const QString RecordingCaptionSuffix = QStringLiteral(" - recording");
const QString PlotMenuHint = QString::fromUtf8(CanvasToolTip);
const QString RecordingStoppedCaptionSuffix = QStringLiteral(" - recording stopped");
const QString LossTableCaptionSuffix = QStringLiteral(" - loss table ");

QString megahertz(int position)
{
    return QString::number(qint16(position)) + QStringLiteral(" MHz");
}

} // namespace

FormFiles FormFiles::standard()
{
    return {settingsLocation(standardSettingsFolders(QStringLiteral(CORVANERF_DESKTOP_ID)))};
}

TForm1::TForm1(QWidget *parent) : TForm1(FormFiles::standard(), parent) {}

TForm1::TForm1(const FormFiles &files, QWidget *parent) : QWidget(parent), m_files(files)
{
    setupUi(this);
    m_caption = windowTitle();
    applyLayoutDetails(*this, this);
    m_levelToolTip = Label4->toolTip();
    createComponents();
    configureScrollBox(ScrollBox1);
    PanelCache::install(Edit5);
    // What changes every frame repaints without its group box.
    for (QWidget *readout : std::initializer_list<QWidget *>{Edit5, Label4, Label8, Label15, Label7})
        Backdrop::install(readout);
    m_plot.setSeries(&m_session->intake().LevelSamples, &m_session->intake().AmplitudeSamples);
    PaintBox1->setModel(&m_plot);
    createPlotActions();
    move(WindowPosition{}.left, WindowPosition{}.top);
    connectHandlers();
    guarded([this] { FormCreate(); });
    guarded([this] {
        if (const QString path = m_session->storedCorrection(); !path.isEmpty())
            loadCorrection(path, false);
    });
}

TForm1::~TForm1()
{
    // The session outlives the window's members for a moment; its events
    // must not reach a half-destroyed window.
    delete m_sweepView;
    delete m_benchView;
    m_session->disconnect(this);
    m_session->removeSink(this);
    ComPort->disconnect(this);
    m_session->removeSink(m_history.get());
}

const CsvRecorder &TForm1::recorder() const
{
    return *m_session->recorder();
}

ReplugWatch *TForm1::replugWatch() const
{
    return m_session->replugWatch();
}

void TForm1::createComponents()
{
    Memo1 = new ReceiveLog(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    m_session = new MeterSession(this);
    m_session->setObjectName(QStringLiteral("MeterSession"));
    ComPort = m_session->port();

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);
    Timer1 = m_session->scanTimer();
    Timer4 = m_session->peakTimer();

    // The port hands lines over at most once a frame already.
    m_frames = new FrameThrottle(this, {}, FrameThrottle::FollowIntervalMs);
    m_history = HistoryView::sessionStore();
    m_session->addSink(m_history.get());

    ReconnectAction = new QAction(QStringLiteral("Reconnect automatically"), this);
    ReconnectAction->setObjectName(QStringLiteral("ReconnectAction"));
    ReconnectAction->setCheckable(true);
    ReconnectAction->setChecked(
        UserSettings::open()->value(QLatin1String(UserSettings::ReconnectAutomatically), false).toBool());
    m_session->setReconnect(ReconnectAction->isChecked());

    Timer2->start();
}

void TForm1::connectHandlers()
{
    const auto on = [this](auto *sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };

    on(Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
    on(m_frames, &FrameThrottle::frame, &TForm1::showFrame);

    on(Label2, &ClickLabel::clicked, &TForm1::Label2Click);
    on(Label13, &ClickLabel::clicked, &TForm1::Label2Click);
    on(Image1, &ClickLabel::clicked, &TForm1::Image1Click);
    on(Label14, &ClickLabel::clicked, &TForm1::Label14Click);

    on(Button_Open, &QPushButton::clicked, &TForm1::Button_OpenClick);
    on(Button_Settings, &QPushButton::clicked, &TForm1::Button_SettingsClick);
    on(Bt_Load, &QPushButton::clicked, &TForm1::Bt_LoadClick);
    on(Button8, &QPushButton::clicked, &TForm1::Bt_LoadClick);
    on(Bt_Store, &QPushButton::clicked, &TForm1::Bt_StoreClick);
    on(Button7, &QPushButton::clicked, &TForm1::Bt_StoreClick);
    on(m_session, &MeterSession::linkOpened, &TForm1::ComPortOpen);
    on(m_session, &MeterSession::linkClosed, &TForm1::ComPortClose);
    on(m_session, &MeterSession::linkReady, &TForm1::finishOpening);
    connect(m_session, &MeterSession::linesTaken, this,
            [this](const ReceivedLines &lines, bool any) { guarded([&] { ComPortRxChar(lines, any); }); });
    connect(m_session, &MeterSession::openFailed, this,
            [this](const QString &error) { guarded([this, &error] { ComPortOpenFinished(error); }); });
    connect(m_session, &MeterSession::failed, this,
            [this](const QString &message) { guarded([this, &message] { ComPortFailed(message); }); });
    on(ReconnectAction, &QAction::toggled, &TForm1::ReconnectActionClick);
    connect(m_session, &MeterSession::statusChanged, this, &TForm1::showLinkStatus);
    connect(m_session, &MeterSession::commandSent, Edit_Data, [this](const QString &command) {
        // The transmit field shows the last command, as the send step's own text.
        const QSignalBlocker quiet(Edit_Data);
        Edit_Data->setText(command);
    });
    connect(m_session, &MeterSession::scanRunningChanged, this, &TForm1::showScanState);
    connect(m_session, &MeterSession::scanStepped, this,
            [this](int mhz, const ScanRange &, qint64) { guarded([this, mhz] { scanStepped(mhz); }); });

    on(Button_Send, &QPushButton::clicked, &TForm1::Button_SendClick);
    on(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    on(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    on(Button6, &QPushButton::clicked, &TForm1::Button6Click);

    on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    on(CheckBox4, &QCheckBox::toggled, &TForm1::CheckBox4Click);

    on(Memo1, &ReceiveLog::changed, &TForm1::Memo1Change);
    on(Edit5, &QLineEdit::textChanged, &TForm1::Edit5Change);
    on(Edit12, &QLineEdit::textChanged, &TForm1::Edit12Change);

    for (QLineEdit *field : {Edit1, Edit2, Edit3, Edit4, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11})
        on(field, &QLineEdit::textChanged, &TForm1::Edit4Change);
    on(CheckBox2, &QCheckBox::toggled, &TForm1::CheckBox2Click);
    on(CheckBox3, &QCheckBox::toggled, &TForm1::CheckBox2Click);
    on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    on(SweepAction, &QAction::triggered, &TForm1::SweepActionExecute);

    on(RecordAction, &QAction::triggered, &TForm1::RecordActionExecute);
    on(SavePlotAction, &QAction::triggered, &TForm1::SavePlotActionExecute);
    on(CopyPlotAction, &QAction::triggered, &TForm1::CopyPlotActionExecute);
    on(BenchAction, &QAction::triggered, &TForm1::BenchActionExecute);
    on(HistoryAction, &QAction::triggered, &TForm1::HistoryActionExecute);
    on(OpenRecordingAction, &QAction::triggered, &TForm1::OpenRecordingActionExecute);
    on(PlanAction, &QAction::triggered, &TForm1::PlanActionExecute);
    on(CorrectionAction, &QAction::triggered, &TForm1::CorrectionActionExecute);
    on(NoCorrectionAction, &QAction::triggered, &TForm1::NoCorrectionActionExecute);
    connect(m_session, &MeterSession::correctionChanged, this, [this] {
        NoCorrectionAction->setEnabled(m_session->correction().has_value());
        showCaption();
    });
    connect(m_session, &MeterSession::recordingChanged, this, &TForm1::showRecordingState);
    m_session->addSink(this);
}

void TForm1::createPlotActions()
{
    const auto action = [this](const char *name, const QString &text) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    RecordAction = action("RecordAction", RecordCaption);
    SavePlotAction = action("SavePlotAction", QStringLiteral("Save plot as PNG..."));
    CopyPlotAction = action("CopyPlotAction", QStringLiteral("Copy plot"));
    SweepAction = action("SweepAction", QStringLiteral("Sweep view..."));
    BenchAction = action("BenchAction", QStringLiteral("Bench..."));
    PlanAction = action("PlanAction", QStringLiteral("Measurement plan..."));
    CorrectionAction = action("CorrectionAction", QStringLiteral("Correction table..."));
    NoCorrectionAction = action("NoCorrectionAction", QStringLiteral("No correction"));
    NoCorrectionAction->setEnabled(false);
    HistoryAction = action("HistoryAction", QStringLiteral("History..."));
    OpenRecordingAction = action("OpenRecordingAction", QStringLiteral("Open recording..."));
    m_publishControl = new PublishControl(*m_session, this);
    PublishAction = m_publishControl->action();

    // The menu is found by a right-click only; the keys work anywhere in the
    // window and the menu shows them. None is a key the desktop already uses
    // here; Ctrl+B would be bold only where text has a format.
    const std::pair<QAction *, QKeySequence> keys[] = {
        {RecordAction, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {PublishAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {SavePlotAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {CopyPlotAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {SweepAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {BenchAction, QKeySequence(Qt::CTRL | Qt::Key_B)},
        {PlanAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M)},
        {CorrectionAction, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {NoCorrectionAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)},
        {ReconnectAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {HistoryAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
        {OpenRecordingAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
    };
    for (const auto &[a, key] : keys) {
        a->setShortcut(key);
        a->setShortcutVisibleInContextMenu(true);
        addAction(a);
    }

    new RecordingDrop(this, [this](const QString &path) { HistoryView::openRecording(path, this); });

    // A click on the plot gives it the focus, so the menu key opens its menu.
    ScrollBox1->setFocusPolicy(Qt::ClickFocus);
    for (QWidget *plot : {static_cast<QWidget *>(ScrollBox1), static_cast<QWidget *>(PaintBox1)})
        attachContextMenu(plot, [this] { return plotActions(); });
    new PlotToolTips(PaintBox1, [this](QPoint point) {
        return plotToolTip(m_plot, m_session->notes(), point, monotonicMs()).value_or(PlotMenuHint);
    });
}

QList<QAction *> TForm1::plotActions() const
{
    return {RecordAction,       PublishAction,   SavePlotAction, CopyPlotAction,
            SweepAction,        BenchAction,     PlanAction,     CorrectionAction,
            NoCorrectionAction, ReconnectAction, HistoryAction,  OpenRecordingAction};
}

// ---- Opening and closing -------------------------------------------------

void TForm1::FormCreate()
{
    // Each file's failure is its own box: link.ini that cannot be read still
    // lets monitor.ini place the window.
    guarded([this] { Bt_LoadClick(); });
    CheckBox2->setChecked(true);
    WindowPosition position{y(), x()};
    try {
        readPositionFile(m_files.monitorIni, position);
    } catch (...) {
        moveOnScreen(position);
        throw;
    }
    moveOnScreen(position);
}

void TForm1::moveOnScreen(const WindowPosition &position)
{
    const QPoint place(position.left, position.top);
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary) {
        move(place);
        return;
    }
    // Not shown yet, the window has no frame to measure: the style's title
    // bar stands in for it.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    move(placeOnScreen(place, size() + QSize(0, titleBar), titleBar, screens, primary->availableGeometry()));
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWindow *window = windowHandle())
        window->installEventFilter(this); // once: an object filters another once
    catchUpFrame();
    if (m_shownOnce || event->spontaneous())
        return;
    m_shownOnce = true;
    // The visible spinners report their values as they first appear; the
    // eight plot-related reports all set the same settings, so one is enough.
    guarded([this] { Edit4Change(); });
    guarded([this] { Edit12Change(); });
}

bool TForm1::drawable() const
{
    if (isMinimized())
        return false;
    // Until the window is first on screen it draws into nothing, which
    // costs nothing; after that, an unmapped window is not drawn.
    const QWindow *window = windowHandle();
    return !m_wasExposed || !window || !isVisible() || window->isExposed();
}

void TForm1::catchUpFrame()
{
    if (!m_missedFrame || !drawable())
        return;
    m_missedFrame = false;
    // The first frame paints everything the hidden ones left out.
    m_canvasDamage.invalidate();
    m_canvasPending = true;
    requestFrame();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        // Told before the window's own state says so; looked at once it does.
        QTimer::singleShot(0, this, [this] {
            m_wasExposed = m_wasExposed || (windowHandle() && windowHandle()->isExposed());
            catchUpFrame();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        catchUpFrame();
}

void TForm1::Timer2Timer()
{
    ClearCanvas();
    DrawGrid();
    Timer2->stop();
}

void TForm1::FormClose()
{
    // A recording that cannot be finished must not cost the settings: they
    // are stored all the same, and then the window stays open once with the
    // recording's error.
    std::exception_ptr recording;
    try {
        m_session->finishRecording();
    } catch (...) {
        recording = std::current_exception();
    }
    Bt_StoreClick();
    writePositionFile(m_files.monitorIni, WindowPosition{y(), x()});
    Bt_StoreClick();
    if (recording)
        std::rethrow_exception(recording);
    if (m_session->connected() || m_session->opening())
        m_session->close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The user has seen why the settings could not be kept; asking again
    // means leave anyway, or the window could never be closed.
    if (m_closeFailed) {
        guarded([this] {
            if (m_session->connected() || m_session->opening())
                m_session->close();
        });
        event->accept();
        return;
    }
    bool closed = false;
    guarded([this, &closed] {
        FormClose();
        closed = true;
    });
    m_closeFailed = !closed;
    if (closed)
        event->accept();
    else
        event->ignore();
}

void TForm1::Label2Click()
{
    openWebPage(WebLinks::MakerSite);
}

void TForm1::Image1Click()
{
    openWebPage(WebLinks::MeterShop);
}

void TForm1::Label14Click()
{
    openWebPage(WebLinks::AttenuatorShop);
}

// ---- Serial link -----------------------------------------------------------

void TForm1::Button_OpenClick()
{
    if (m_session->opening()) {
        // A click during a quiet retry makes it the user's own attempt, whose
        // failure is shown; during the user's own it gives the attempt up.
        if (m_session->openingQuietly()) {
            m_session->claimOpening();
            m_captionBeforeOpening = Button_Open->text();
            Button_Open->setText(CancelCaption);
        } else {
            m_session->close();
            Button_Open->setText(m_captionBeforeOpening);
        }
        return;
    }
    if (m_session->connected()) {
        m_session->close();
        Button_Open->setText(ConnectCaption);
        return;
    }
    const QString caption = Button_Open->text();
    m_session->setConnectFrequency(Meter::frequencyOf(Edit6->text()));
    m_publishControl->withRemoteAccess(m_session->port()->Port(), [this, caption] {
        m_session->open();
        if (m_session->opening()) {
            m_captionBeforeOpening = caption;
            Button_Open->setText(CancelCaption);
        }
    });
}

void TForm1::finishOpening()
{
    Button_Open->setText(ConnectedCaption);
    if (!m_session->connected() || !m_session->connectFrequency())
        return;
    // Each added zero is written back at once, as the field's own change.
    while (Edit6->text().size() < 4)
        Edit6->setText(QLatin1Char('0') + Edit6->text());
    Label9->setText(megahertz(*m_session->connectFrequency()));
}

void TForm1::ComPortOpenFinished(const QString &error)
{
    Button_Open->setText(m_captionBeforeOpening);
    throw EComPort(error);
}

void TForm1::Button_SettingsClick()
{
    ShowSetupDialog(*ComPort, this);
    m_session->portChosen();
    applyCustomRateRule(*ComPort);
}

void TForm1::Bt_LoadClick()
{
    ComPort->LoadSettings(linkIniToRead(m_files));
}

void TForm1::Bt_StoreClick()
{
    ComPort->StoreSettings(m_files.linkIni);
}

void TForm1::ComPortOpen()
{
    Button_Open->setText(QStringLiteral("Close"));
}

void TForm1::ComPortClose()
{
    Button_Open->setText(QStringLiteral("Open"));
}

void TForm1::ComPortFailed(const QString &message)
{
    ErrorBox::show(message);
}

void TForm1::ReconnectActionClick()
{
    UserSettings::open()->setValue(QLatin1String(UserSettings::ReconnectAutomatically),
                                   ReconnectAction->isChecked());
    m_session->setReconnect(ReconnectAction->isChecked());
}

// ---- Commands --------------------------------------------------------------

void TForm1::Button_SendClick()
{
    m_session->sendText(Edit_Data->text(), NewLine_CB->isChecked());
}

void TForm1::sendCommand(const QString &command)
{
    Edit_Data->setText(command);
    Button_SendClick();
}

void TForm1::Button3Click()
{
    // A frequency the meter does not take is not sent, and the readout
    // keeps the one in force.
    const std::optional<int> mhz = Meter::frequencyOf(Edit6->text());
    if (!mhz)
        throw AppError(Meter::frequencyRangeMessage());
    // Each added zero is written back at once, as the field's own change.
    while (Edit6->text().size() < 4)
        Edit6->setText(QLatin1Char('0') + Edit6->text());
    m_session->setFrequency(*mhz);
    Label9->setText(megahertz(*mhz));
}

void TForm1::quickSet(const QuickSetCommand &preset)
{
    sendCommand(QString::fromLatin1(preset.command));
    Label9->setText(QString::fromLatin1(preset.readout));
}

void TForm1::Button4Click()
{
    quickSet(QuickSet5800);
}

void TForm1::Button5Click()
{
    quickSet(QuickSet2400);
}

void TForm1::Button6Click()
{
    quickSet(QuickSet433);
}

// ---- Scanner ---------------------------------------------------------------

void TForm1::Button2Click()
{
    if (m_session->scanning())
        m_session->stopScan();
    else
        m_session->startScan();
}

void TForm1::CheckBox4Click()
{
    if (CheckBox4->isChecked())
        m_session->startScan();
    else
        m_session->stopScan();
}

void TForm1::showScanState(bool running)
{
    CheckBox4->setChecked(running);
    Button2->setText(scanButtonCaption(running));
}

void TForm1::Timer1Timer()
{
    m_session->scanStep();
}

void TForm1::scanStepped(int mhz)
{
    // The field and the readout show the frequency just sent; the canvas
    // starts again for it even when the field held it already.
    UpDown5->setPosition(mhz);
    Label9->setText(megahertz(mhz));
    ClearCanvas();
}

// ---- Intake ----------------------------------------------------------------

void TForm1::ComPortRxChar(const ReceivedLines &lines, bool anyReading)
{
    Memo1->append(lines);
    if (anyReading)
        DrawTraces();
    else
        requestFrame();
}

void TForm1::requestFrame()
{
    // Unseen, the window asks for no frame at all: the first one it is seen
    // again catches up.
    if (!drawable()) {
        m_missedFrame = true;
        return;
    }
    m_frames->request();
}

void TForm1::take(const Reading &reading)
{
    m_pendingReading = reading;
}

void TForm1::Memo1Change()
{
    // An emptied log sends its empty line through the field at once.
    if (Memo1->isEmpty()) {
        m_pendingField.reset();
        m_fieldPassedOver = false;
        Edit5->setText(QString());
        return;
    }
    // The session has taken the lines' readings already; the field shows
    // the newest line at its next frame.
    m_pendingField = handOffLines(*Memo1).constLast().text;
}

void TForm1::Edit5Change()
{
    // Text typed into the field is read as it changes, for the readouts and
    // the plot only.
    std::optional<Reading> reading = m_session->take(ReceivedLine::now(Edit5->text()), false);
    if (!reading)
        return;
    m_pendingReading = std::move(reading);
    DrawTraces();
}

void TForm1::showReadouts()
{
    if (!m_pendingReading)
        return;
    const ReadoutTexts readouts =
        readoutTexts(*m_pendingReading, m_plot.levelTraceOn(), m_plot.amplitudeTraceOn());
    // The level's tooltip says how the number came about, under what it is.
    const std::optional<CorrectionTable> &table = m_session->correction();
    Label4->setToolTip(
        m_levelToolTip + QStringLiteral("<p>") +
        levelSumText(*m_pendingReading, table ? table->fileName() : QString()).toHtmlEscaped() +
        QStringLiteral("</p>"));
    m_pendingReading.reset();
    Label4->setText(readouts.Label4);
    if (readouts.Label8)
        Label8->setText(*readouts.Label8);
    if (readouts.Label15)
        Label15->setText(*readouts.Label15);
    Label7->setText(readouts.Label7);
}

void TForm1::Edit12Change()
{
    m_session->setPeakResetSeconds(UpDown11->position());
}

void TForm1::Timer4Timer()
{
    m_session->intake().resetPeak();
}

// ---- Trend plot ------------------------------------------------------------

void TForm1::Edit4Change()
{
    PlotSettings settings;
    settings.LevelScale = UpDown1->position() / 100.0;
    settings.AmplitudeScale = UpDown3->position() / 100.0;
    settings.LevelShift = UpDown2->position();
    settings.AmplitudeShift = UpDown4->position();
    settings.TimeStep = UpDown9->position();
    m_plot.setSettings(settings);
    // The fields that are the session's, read when they change.
    m_session->setAttenuator(UpDown10->position());
    m_session->setScanRange(UpDown6->position(), UpDown7->position(), UpDown8->position());
    m_session->setConnectFrequency(Meter::frequencyOf(Edit6->text()));
    Label1->setText(QStringLiteral("Scale: ") + FormatFixed(settings.LevelScale, 3, 2));
    Label5->setText(QStringLiteral("Scale: ") + FormatFixed(settings.AmplitudeScale, 3, 2));
    ClearCanvas();
}

void TForm1::CheckBox2Click()
{
    m_plot.setTraceFlags(CheckBox2->isChecked(), CheckBox3->isChecked());
    ClearCanvas();
}

void TForm1::Button1Click()
{
    Memo1->clear();
    m_session->clearSeries();
    ClearCanvas();
}

void TForm1::ClearCanvas()
{
    m_plot.wipe();
    m_canvasDamage.invalidate();
    PaintBox1->update();
}

void TForm1::DrawGrid()
{
    // The grid is part of every paint; asking for one is enough.
    m_canvasDamage.invalidate();
    PaintBox1->update();
}

void TForm1::DrawTraces()
{
    m_plot.showTraces();
    // A reading after a pause shows at once; a stream of readings shows at
    // most once a frame, so the window keeps up with the meter's full rate.
    m_canvasPending = true;
    requestFrame();
}

void TForm1::showFrame()
{
    // Minimised or covered up, the window draws nothing; the readings, the
    // recording and the views go on, and the next frame shown catches up.
    if (!drawable()) {
        m_missedFrame = true;
        return;
    }
    // Everything the window shows follows this one frame, each part at its
    // own pace; a part not due yet asks for a later frame.
    const qint64 now = m_frames->now();
    bool later = false;
    if (m_pendingField) {
        // A line the last frame passed over shows with this one.
        if (std::exchange(m_fieldPassedOver, false)) {
            m_fieldPace.shown(now);
            showField();
        } else if (m_fieldPace.atFrame(now)) {
            showField();
        } else {
            m_fieldPassedOver = true;
            later = true;
        }
    }
    showReadouts();
    if (m_canvasPending) {
        // A step too short to be worth the view's move waits for more samples.
        const qint64 interval = CanvasDamage::frameIntervalMs(m_canvasDamage.movedSinceShown(m_plot));
        if (!m_canvasShownOnce || now - m_lastCanvasFrame >= interval || now < m_lastCanvasFrame)
            showPlotFrame(now);
        else
            later = true;
    }
    if (later)
        m_frames->request();
}

void TForm1::showField()
{
    // The field shows the newest line from the meter; it has been read already.
    const QSignalBlocker quiet(Edit5);
    Edit5->setText(*m_pendingField);
    m_pendingField.reset();
}

void TForm1::showPlotFrame(qint64 now)
{
    m_canvasPending = false;
    m_canvasShownOnce = true;
    m_lastCanvasFrame = now;
    // Only the newest samples' columns; a scroll brings in the rest.
    m_canvasDamage.apply(PaintBox1, m_plot);
    if (CheckBox1->isChecked())
        scrollToTarget(ScrollBox1, m_plot);
    emit canvasShown();
}

// ---- Sweep view ------------------------------------------------------------

void TForm1::SweepActionExecute()
{
    if (!m_sweepView)
        m_sweepView = new SweepView(m_session, m_frames, this);
    m_sweepView->show();
    m_sweepView->raise();
    m_sweepView->activateWindow();
}

// ---- Keeping a session ------------------------------------------------------

void TForm1::RecordActionExecute()
{
    if (m_session->recording()) {
        m_session->stopRecording();
        return;
    }
    // Choosing the action again is the user's answer to a recording that
    // stopped by a failure; the box's OK alone may have been a reflex.
    m_session->recorder()->dismissFailure();
    if (const std::optional<RecordingTarget> target = askRecordingTarget(this))
        m_session->startRecording(target->path, target->replaceForeign);
}

void TForm1::startRecording(const QString &path)
{
    m_session->startRecording(path);
}

void TForm1::showRecordingState(bool recording)
{
    RecordAction->setText(recording ? StopRecordingCaption : RecordCaption);
    showCaption();
}

void TForm1::showLinkStatus(const QString &status)
{
    m_linkStatus = status;
    showCaption();
}

void TForm1::showCaption()
{
    QString caption = m_caption;
    if (!m_linkStatus.isEmpty())
        caption += QStringLiteral(" - ") + m_linkStatus;
    // A recording stopped by a failure says so until the user starts another
    // or dismisses it through the record action.
    if (m_session->recording())
        caption += RecordingCaptionSuffix;
    else if (m_session->recorder()->stoppedByFailure())
        caption += RecordingStoppedCaptionSuffix;
    // A table in force changes every number shown, so it is never out of sight.
    if (const std::optional<CorrectionTable> &table = m_session->correction())
        caption += LossTableCaptionSuffix + table->fileName();
    setWindowTitle(caption);
}

void TForm1::SavePlotActionExecute()
{
    // The picture is taken before the dialog covers the plot or readings move it.
    const QImage image = visiblePlot(ScrollBox1);
    if (const std::optional<QString> path = askPngPath(this))
        savePng(image, *path);
}

void TForm1::CopyPlotActionExecute()
{
    QGuiApplication::clipboard()->setImage(visiblePlot(ScrollBox1));
}

// ---- Bench and corrections ---------------------------------------------------

void TForm1::BenchActionExecute()
{
    if (!m_benchView) {
        m_benchView = new BenchView(m_session, m_frames, this);
        connect(m_benchView, &BenchView::loadTableRequested, CorrectionAction, &QAction::trigger);
        connect(m_benchView, &BenchView::dropTableRequested, NoCorrectionAction, &QAction::trigger);
    }
    m_benchView->show();
    m_benchView->raise();
    m_benchView->activateWindow();
}

void TForm1::HistoryActionExecute()
{
    if (!m_historyView)
        m_historyView = new HistoryView(m_history.get(), m_frames, this);
    m_historyView->show();
    m_historyView->raise();
    m_historyView->activateWindow();
}

void TForm1::OpenRecordingActionExecute()
{
    HistoryView::askAndOpenRecording(this);
}

void TForm1::PlanActionExecute()
{
    if (!m_planView)
        m_planView = new PlanView(m_session, this);
    m_planView->setScannerRange({UpDown6->position(), UpDown7->position(), UpDown8->position()});
    m_planView->show();
    m_planView->raise();
    m_planView->activateWindow();
}

void TForm1::CorrectionActionExecute()
{
    if (const std::optional<QString> path = askCorrectionTable(this))
        loadCorrection(*path, true);
}

void TForm1::NoCorrectionActionExecute()
{
    dropCorrection();
}

void TForm1::loadCorrection(const QString &path, bool remember)
{
    std::optional<CorrectionTable> table = loadCorrectionWaiting(this, path);
    if (!table)
        return; // cancelled, or a newer load took its place
    m_session->setCorrection(std::move(*table));
    if (remember)
        m_session->rememberCorrection(path);
}

void TForm1::dropCorrection()
{
    m_session->dropCorrection();
}
