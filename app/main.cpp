#include "app/main.h"

#include "app/benchview.h"
#include "app/correctionwait.h"
#include "app/layout.h"
#include "app/plotmenu.h"
#include "app/savedialogs.h"
#include "app/scancaption.h"
#include "app/settingslocation.h"
#include "app/sweepview.h"
#include "app/usersettings.h"
#include "app/weblinks.h"
#include "app/windowplace.h"
#include "common/backdrop.h"
#include "common/clicklabel.h"
#include "common/framethrottle.h"
#include "common/guard.h"
#include "common/monotonic.h"
#include "common/panelcache.h"
#include "intake/csvrecorder.h"
#include "intake/fieldpace.h"
#include "intake/formatfixed.h"
#include "intake/readouts.h"
#include "intake/receivelog.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "link/setupdialog.h"
#include "plot/plotsnapshot.h"
#include "plot/plottooltip.h"
#include "plot/scrollbox.h"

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
    guarded([this] { loadStoredCorrection(); });
}

TForm1::~TForm1()
{
    // Destroying the port object closes it; its events must not reach a
    // half-destroyed window.
    ComPort->disconnect(this);
    m_recorder->disconnect(this);
    m_replug->stop();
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
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    Timer4 = new QTimer(this);
    Timer4->setObjectName(QStringLiteral("Timer4"));
    Timer4->setInterval(10000);

    // The port hands lines over at most once a frame already.
    m_frames = new FrameThrottle(this, {}, FrameThrottle::FollowIntervalMs);
    m_plotFrames = new FrameThrottle(this, {}, CanvasDamage::FrameIntervalMs);
    m_fieldCatchUp = new QTimer(this);
    m_fieldCatchUp->setSingleShot(true);
    m_fieldCatchUp->setInterval(FieldPace::CatchUpMs);
    m_recorder = new CsvRecorder(this);

    ReconnectAction = new QAction(QStringLiteral("Reconnect automatically"), this);
    ReconnectAction->setObjectName(QStringLiteral("ReconnectAction"));
    ReconnectAction->setCheckable(true);
    ReconnectAction->setChecked(
        UserSettings::open()->value(QLatin1String(UserSettings::ReconnectAutomatically), false).toBool());
    m_replug = new ReplugWatch([this] { return reconnectQuietly(); }, this);
    m_replug->setObjectName(QStringLiteral("ReplugWatch"));

    Timer2->start();
    Timer4->start();
}

void TForm1::connectHandlers()
{
    const auto on = [this](auto *sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };

    on(Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
    on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    on(Timer4, &QTimer::timeout, &TForm1::Timer4Timer);
    on(m_frames, &FrameThrottle::frame, &TForm1::showFrame);
    on(m_plotFrames, &FrameThrottle::frame, &TForm1::showPlotFrame);
    on(m_fieldCatchUp, &QTimer::timeout, &TForm1::showFieldCatchUp);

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
    on(ComPort, &TComPort::AfterOpen, &TForm1::ComPortOpen);
    on(ComPort, &TComPort::AfterClose, &TForm1::ComPortClose);
    connect(ComPort, &TComPort::RxChar, this,
            [this](int count) { guarded([this, count] { ComPortRxChar(count); }); });
    connect(ComPort, &TComPort::openFinished, this,
            [this](const QString &error) { guarded([this, &error] { ComPortOpenFinished(error); }); });
    connect(ComPort, &TComPort::failed, this,
            [this](const QString &message) { guarded([this, &message] { ComPortFailed(message); }); });
    on(ReconnectAction, &QAction::toggled, &TForm1::ReconnectActionClick);
    connect(ComPort, &TComPort::status, this, &TForm1::showLinkStatus);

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
    on(CorrectionAction, &QAction::triggered, &TForm1::CorrectionActionExecute);
    on(NoCorrectionAction, &QAction::triggered, &TForm1::NoCorrectionActionExecute);
    connect(m_session, &MeterSession::readingTaken, this, &TForm1::readingTaken);
    connect(m_session, &MeterSession::scanStepped, this,
            [this](int mhz, const ScanRange &range, qint64) { emit scanStepSent(mhz, range); });
    connect(m_session, &MeterSession::scanEnded, this, &TForm1::scanEnded);
    connect(m_session, &MeterSession::correctionChanged, this,
            [this] { NoCorrectionAction->setEnabled(m_session->correction().has_value()); });
    m_session->addConsumer(m_recorder, [this](const Reading &reading) { m_recorder->add(reading); });
    connect(m_recorder, &CsvRecorder::recordingChanged, this, &TForm1::showRecordingState);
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
    CorrectionAction = action("CorrectionAction", QStringLiteral("Correction table..."));
    NoCorrectionAction = action("NoCorrectionAction", QStringLiteral("No correction"));
    NoCorrectionAction->setEnabled(false);

    // The menu is found by a right-click only; the keys work anywhere in the
    // window and the menu shows them. None is a key the desktop already uses
    // here; Ctrl+B would be bold only where text has a format.
    const std::pair<QAction *, QKeySequence> keys[] = {
        {RecordAction, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {SavePlotAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {CopyPlotAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {SweepAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {BenchAction, QKeySequence(Qt::CTRL | Qt::Key_B)},
        {CorrectionAction, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {NoCorrectionAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)},
        {ReconnectAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
    };
    for (const auto &[a, key] : keys) {
        a->setShortcut(key);
        a->setShortcutVisibleInContextMenu(true);
        addAction(a);
    }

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
    return {RecordAction, SavePlotAction,   CopyPlotAction,     SweepAction,
            BenchAction,  CorrectionAction, NoCorrectionAction, ReconnectAction};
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
    if (m_shownOnce || event->spontaneous())
        return;
    m_shownOnce = true;
    // The visible spinners report their values as they first appear; the
    // eight plot-related reports all set the same settings, so one is enough.
    guarded([this] { Edit4Change(); });
    guarded([this] { Edit12Change(); });
}

void TForm1::Timer2Timer()
{
    ClearCanvas();
    DrawGrid();
    Timer2->stop();
}

void TForm1::FormClose()
{
    // Closing the port hands over the lines it has read; while recording it
    // closes first, so every line read before the close is a row.
    if (m_recorder->isRecording() && ComPort->Connected())
        ComPort->Close();
    // The last rows are written next. A recording that cannot be finished
    // must not cost the settings: they are stored all the same, and then the
    // window stays open once with the recording's error.
    std::exception_ptr recording;
    try {
        m_recorder->stop();
    } catch (...) {
        recording = std::current_exception();
    }
    Bt_StoreClick();
    writePositionFile(m_files.monitorIni, WindowPosition{y(), x()});
    Bt_StoreClick();
    if (recording)
        std::rethrow_exception(recording);
    if (ComPort->Connected())
        ComPort->Close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The user has seen why the settings could not be kept; asking again
    // means leave anyway, or the window could never be closed.
    if (m_closeFailed) {
        guarded([this] {
            if (ComPort->Connected())
                ComPort->Close();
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
    if (ComPort->Opening()) {
        // A click during a quiet retry makes it the user's own attempt, whose
        // failure is shown; during the user's own it gives the attempt up.
        if (std::exchange(m_quietOpen, false)) {
            m_captionBeforeOpening = Button_Open->text();
            Button_Open->setText(CancelCaption);
        } else {
            ComPort->Close();
            Button_Open->setText(m_captionBeforeOpening);
        }
        return;
    }
    if (ComPort->Connected()) {
        ComPort->Close();
        Button_Open->setText(ConnectCaption);
        return;
    }
    m_quietOpen = false;
    const QString caption = Button_Open->text();
    ComPort->Open();
    if (ComPort->Opening()) {
        m_captionBeforeOpening = caption;
        Button_Open->setText(CancelCaption);
        return;
    }
    finishOpening();
}

void TForm1::finishOpening()
{
    Button_Open->setText(ConnectedCaption);
    if (ComPort->Connected())
        Button3Click();
}

void TForm1::ComPortOpenFinished(const QString &error)
{
    const bool quiet = std::exchange(m_quietOpen, false);
    if (error.isEmpty()) {
        finishOpening();
        return;
    }
    if (quiet)
        return; // the watch tries again at its next check
    Button_Open->setText(m_captionBeforeOpening);
    throw EComPort(error);
}

void TForm1::Button_SettingsClick()
{
    ShowSetupDialog(*ComPort, this);
    // A port chosen anew is whatever adapter is there now.
    showLinkStatus(QString());
    // A watch for a vanished port follows a name chosen meanwhile.
    if (m_replug->watching())
        m_replug->watch(ComPort->Port());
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
    // However the port came up, there is nothing left to wait for.
    m_portLost = false;
    m_quietOpen = false;
    m_replug->stop();
    showLinkStatus(QString());
    Button_Open->setText(QStringLiteral("Close"));
}

void TForm1::ComPortClose()
{
    showLinkStatus(QString());
    Button_Open->setText(QStringLiteral("Open"));
}

void TForm1::ComPortFailed(const QString &message)
{
    // The port has already closed itself when the device vanished; say why
    // once, then wait for it to come back if the user asked for that.
    m_portLost = m_portLost || !ComPort->Connected();
    if (m_portLost && ReconnectAction->isChecked())
        m_replug->watch(ComPort->Port());
    ErrorBox::show(message);
}

void TForm1::ReconnectActionClick()
{
    UserSettings::open()->setValue(QLatin1String(UserSettings::ReconnectAutomatically),
                                   ReconnectAction->isChecked());
    if (!ReconnectAction->isChecked()) {
        m_replug->stop();
        showLinkStatus(QString());
    } else if (m_portLost && !ComPort->Connected()) // asked for after the loss: the wait starts now
        m_replug->watch(ComPort->Port());
}

bool TForm1::reconnectQuietly()
{
    if (ComPort->Connected())
        return true;
    if (ComPort->Opening())
        return false; // an attempt is under way
    // The loss has been reported once; a failed attempt stays silent and
    // the watch tries again at its next check.
    try {
        ComPort->Open();
    } catch (...) {
        return false;
    }
    if (ComPort->Opening()) {
        // A network port answers later, through ComPortOpenFinished.
        m_quietOpen = true;
        return false;
    }
    finishOpening();
    return ComPort->Connected();
}

// ---- Commands --------------------------------------------------------------

void TForm1::Button_SendClick()
{
    m_session->send(transmitBytes(Edit_Data->text(), NewLine_CB->isChecked()),
                    commandFrequency(Edit_Data->text()));
}

void TForm1::sendCommand(const QString &command)
{
    Edit_Data->setText(command);
    Button_SendClick();
}

void TForm1::Button3Click()
{
    // Each added zero is written back at once, as the field's own change.
    while (Edit6->text().size() < 4)
        Edit6->setText(QLatin1Char('0') + Edit6->text());
    sendCommand(setCommandText(Edit6->text()).command);
    Label9->setText(megahertz(UpDown5->position()));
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
    if (CheckBox4->isChecked()) {
        endScan();
        return;
    }
    m_session->scan().start(UpDown6->position());
    CheckBox4->setChecked(true);
    Button2->setText(scanButtonCaption(true));
}

void TForm1::CheckBox4Click()
{
    if (CheckBox4->isChecked())
        Timer1->start();
    else
        Timer1->stop();
}

void TForm1::Timer1Timer()
{
    ScanSequence &scan = m_session->scan();
    if (ComPort->Connected()) {
        sendCommand(QString::fromLatin1(scan.command()));
        m_session->scanStepSent({scan.startFrequency(), UpDown7->position(), UpDown8->position()});
        UpDown5->setPosition(scan.ScanFrequency());
        Label9->setText(megahertz(UpDown5->position()));
    }
    if (scan.shouldStop(UpDown7->position()))
        endScan();
}

void TForm1::endScan()
{
    CheckBox4->setChecked(false);
    Button2->setText(scanButtonCaption(false));
    m_session->endScan();
}

// ---- Intake ----------------------------------------------------------------

void TForm1::ComPortRxChar(int Count)
{
    const ReceivedLines lines = ComPort->ReadLines(Count);
    if (!lines.isEmpty())
        Memo1->append(lines);
}

void TForm1::Memo1Change()
{
    // An emptied log sends its empty line through the field at once.
    if (Memo1->isEmpty()) {
        m_pendingField.reset();
        m_fieldCatchUp->stop();
        Edit5->setText(QString());
        return;
    }
    // Every line is a reading, in order, also one equal to the line before.
    // Each is handled on its own: a bad one shows its box and ends there, the
    // lines behind it still count.
    const ReceivedLines lines = handOffLines(*Memo1);
    bool any = false;
    for (const ReceivedLine &line : lines)
        guarded([&] { any = takeReading(line, true) || any; });
    m_pendingField = lines.last().text;
    if (any)
        DrawTraces();
    else
        m_frames->request();
}

void TForm1::Edit5Change()
{
    // Text typed into the field is read as it changes.
    if (takeReading(ReceivedLine::now(Edit5->text()), false))
        DrawTraces();
}

bool TForm1::takeReading(const ReceivedLine &line, bool fromMeter)
{
    std::optional<Reading> reading = m_session->take(line, UpDown10->position(), fromMeter);
    if (!reading)
        return false;
    m_pendingReading = std::move(reading);
    return true;
}

void TForm1::showReadouts()
{
    if (!m_pendingReading)
        return;
    const ReadoutTexts readouts =
        readoutTexts(*m_pendingReading, m_plot.levelTraceOn(), m_plot.amplitudeTraceOn());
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
    const int period = UpDown11->position() * 1000;
    // A new period restarts the countdown; the same one leaves it running.
    if (Timer4->interval() != period)
        Timer4->start(period);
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
    m_frames->request();
}

void TForm1::showFrame()
{
    if (m_pendingField) {
        if (m_fieldPace.atFrame(m_frames->now()))
            showField();
        else if (!m_fieldCatchUp->isActive())
            m_fieldCatchUp->start();
    }
    showReadouts();
    m_plotFrames->setInterval(CanvasDamage::frameIntervalMs(m_canvasDamage.movedSinceShown(m_plot)));
    m_plotFrames->request();
}

void TForm1::showField()
{
    // The field shows the newest line from the meter; it has been read already.
    m_fieldCatchUp->stop();
    const QSignalBlocker quiet(Edit5);
    Edit5->setText(*m_pendingField);
    m_pendingField.reset();
}

void TForm1::showFieldCatchUp()
{
    if (!m_pendingField)
        return;
    m_fieldPace.shown(m_frames->now());
    showField();
}

void TForm1::showPlotFrame()
{
    // Only the newest samples' columns; a scroll brings in the rest.
    m_canvasDamage.apply(PaintBox1, m_plot);
    if (CheckBox1->isChecked())
        scrollToTarget(ScrollBox1, m_plot);
}

// ---- Sweep view ------------------------------------------------------------

void TForm1::SweepActionExecute()
{
    if (!m_sweepView)
        m_sweepView = new SweepView(this);
    m_sweepView->show();
    m_sweepView->raise();
    m_sweepView->activateWindow();
}

// ---- Keeping a session ------------------------------------------------------

void TForm1::RecordActionExecute()
{
    if (m_recorder->isRecording()) {
        m_recorder->stop();
        return;
    }
    // Choosing the action again is the user's answer to a recording that
    // stopped by a failure; the box's OK alone may have been a reflex.
    m_recorder->dismissFailure();
    if (const std::optional<RecordingTarget> target = askRecordingTarget(this))
        m_recorder->start(target->path, target->replaceForeign);
}

void TForm1::startRecording(const QString &path)
{
    m_recorder->start(path);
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
    if (m_recorder->isRecording())
        caption += RecordingCaptionSuffix;
    else if (m_recorder->stoppedByFailure())
        caption += RecordingStoppedCaptionSuffix;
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
    if (!m_benchView)
        m_benchView = new BenchView(this);
    m_benchView->show();
    m_benchView->raise();
    m_benchView->activateWindow();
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
        UserSettings::open()->setValue(QLatin1String(UserSettings::CorrectionTable),
                                       QFileInfo(path).absoluteFilePath());
}

void TForm1::dropCorrection()
{
    m_session->setCorrection(std::nullopt);
    UserSettings::open()->remove(QLatin1String(UserSettings::CorrectionTable));
}

void TForm1::loadStoredCorrection()
{
    const QString path = UserSettings::open()->value(QLatin1String(UserSettings::CorrectionTable)).toString();
    if (!path.isEmpty())
        loadCorrection(path, false);
}
