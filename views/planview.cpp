/*
 * Drives a measurement plan from a window of its own: the fields give a Plan, a PlanRunner works
 * through it step by step, and the results are shown as a table and a chart and can be saved. The
 * runner owns the state and the results; its signals lead to refresh(), which reads them anew and
 * repaints, so the widgets hold no results of their own. A plan comes either from the choice box
 * or from a loaded file, and while m_filePlan is set the file wins. start() may first wait for a
 * second device to connect before it hands the plan over. The saving methods throw AppError, and
 * the buttons call them through guarded.
 */
#include "views/planview.h"

#include "common/usersettings.h"
#include "common/apperror.h"
#include "widgets/errorbox.h"
#include "common/framethrottle.h"
#include "widgets/guard.h"
#include "common/ioerror.h"
#include "common/savefile.h"
#include "intake/csvtext.h"
#include "link/comport.h"
#include "plan/response.h"
#include "session/metersession.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScatterSeries>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace
{

const QString GeometryKey = QStringLiteral("Plan/geometry");
// Both the entry in the choice box and the text chosenPlan compares with, as PowerChoice is below,
// so a built-in plan must not bear either name.
const QString ScannerChoice = QStringLiteral("Scanner range");
const QString PowerChoice = QStringLiteral("Power levels at one channel");
constexpr QSize FirstSize(960, 760);
// The step under way takes this colour even when it also has the highest or lowest mean.
const QColor CurrentColour(255, 236, 150);
const QColor HighestColour(190, 225, 255);
const QColor LowestColour(255, 205, 205);
// Up to this many steps the chart's axis shows step names, above it step numbers.
constexpr qsizetype MaxNamedSteps = 24;
// With 20 passes held, the chart draws the ones at indexes 12 to 19; the table still lists all 20.
constexpr qsizetype MaxChartPasses = 8;
/// Rows looked at to fit a column: the few on screen and some more.
constexpr int FittedRows = 200;

// Hands back the same pointer with its own type, so a widget can be made, named and assigned to
// its member in one expression.
template <class T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// No value gives an empty cell rather than a zero that could pass for a reading. The C locale
// keeps the decimal point whatever the system's language: -12.346 with 2 decimals is "-12.35".
QString number(const std::optional<double> &value, int decimals)
{
    return value ? QLocale::c().toString(*value, 'f', decimals) : QString();
}

} // namespace

// The runner is made in the initialiser list because build() already connects buttons and
// shortcuts to it. The throttle has to exist before the first refresh(), which calls cancel() on
// it.
PlanView::PlanView(MeterSession *session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_runner(new PlanRunner(session, this))
{
    setObjectName(QStringLiteral("PlanView"));
    setWindowTitle(QStringLiteral("Plan"));
    build();

    // A stream of a thousand lines a second changes the step under way with
    // each; the table and chart follow once a frame.
    m_frames = new FrameThrottle(this);
    connect(m_frames, &FrameThrottle::frame, this, &PlanView::refresh);
    connect(m_runner, &PlanRunner::stepUpdated, m_frames, &FrameThrottle::request);
    connect(m_runner, &PlanRunner::stepFinished, m_frames, &FrameThrottle::request);
    // A new step or state is shown at once, past the throttle, since the prompt and the buttons
    // that may be pressed depend on it.
    connect(m_runner, &PlanRunner::stepStarted, this, &PlanView::refresh);
    connect(m_runner, &PlanRunner::stateChanged, this, &PlanView::refresh);
    connect(m_runner, &PlanRunner::failed, this, [](const QString &message) { ErrorBox::show(message); });

    // The size for a first run: restoreGeometry leaves the window alone when the settings hold
    // nothing to restore.
    resize(FirstSize);
    restoreGeometry(UserSettings::open()->value(GeometryKey).toByteArray());
    refresh();
}

// Saves the geometry of a window destroyed while still on screen. A hidden one has saved it in
// hideEvent, and that override can no longer be reached once the base class's destructor runs.
PlanView::~PlanView()
{
    if (isVisible())
        UserSettings::open()->setValue(GeometryKey, saveGeometry());
}

// Closing the window hides it, so this is where its place and size are normally kept.
void PlanView::hideEvent(QHideEvent *event)
{
    UserSettings::open()->setValue(GeometryKey, saveGeometry());
    QWidget::hideEvent(event);
}

// Makes the widgets, lays them out and wires them up; called once, from the constructor. What is
// enabled or visible is left to showState(), which the constructor's refresh() runs right after.
void PlanView::build()
{
    PlanChoice = named(new QComboBox(this), "PlanChoice");
    // The order of the entries matters only at the end: a file's entry is added last, and openPlan
    // and the choice handler find it as count() - 1.
    PlanChoice->addItems(BuiltinPlans::names());
    PlanChoice->addItem(ScannerChoice);
    PlanChoice->addItem(PowerChoice);
    PlanOpen = named(new QPushButton(QStringLiteral("Open plan..."), this), "PlanOpen");
    PlanChannel = named(new QSpinBox(this), "PlanChannel");
    PlanChannel->setRange(PlanStep::MinMhz, PlanStep::MaxMhz);
    PlanChannel->setValue(5800);
    PlanChannel->setSuffix(QStringLiteral(" MHz"));
    PlanLevels = named(new QLineEdit(BuiltinPlans::defaultPowerLevels().join(QStringLiteral(", ")), this),
                       "PlanLevels");
    PlanPasses = named(new QSpinBox(this), "PlanPasses");
    // The spin box shows its special text at its minimum, so 0 reads "until stopped" without the
    // suffix. startWhenSourceIsUp passes that 0 on to the runner as it is.
    PlanPasses->setRange(0, 1000);
    PlanPasses->setValue(1);
    PlanPasses->setSpecialValueText(QStringLiteral("until stopped"));
    PlanPasses->setSuffix(QStringLiteral(" passes"));
    PlanSource = named(new QLineEdit(this), "PlanSource");
    PlanSource->setPlaceholderText(QStringLiteral("Second device: none, /dev/ttyUSB1 or socket://HOST:5025"));

    PlanStart = named(new QPushButton(QStringLiteral("Start"), this), "PlanStart");
    PlanNext = named(new QPushButton(QStringLiteral("Next"), this), "PlanNext");
    PlanStop = named(new QPushButton(QStringLiteral("Stop"), this), "PlanStop");
    PlanStoreReference =
        named(new QPushButton(QStringLiteral("Store as reference"), this), "PlanStoreReference");
    PlanClearReference =
        named(new QPushButton(QStringLiteral("Clear reference"), this), "PlanClearReference");
    PlanSaveCsv = named(new QPushButton(QStringLiteral("Save CSV..."), this), "PlanSaveCsv");
    PlanCopy = named(new QPushButton(QStringLiteral("Copy"), this), "PlanCopy");
    PlanSaveReport = named(new QPushButton(QStringLiteral("Save report..."), this), "PlanSaveReport");
    PlanSaveLossTable =
        named(new QPushButton(QStringLiteral("Save as loss table..."), this), "PlanSaveLossTable");

    PlanPrompt = named(new QLabel(this), "PlanPrompt");
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    PlanPrompt->setFont(large);
    PlanStatus = named(new QLabel(this), "PlanStatus");
    PlanMarkers = named(new QLabel(this), "PlanMarkers");

    PlanTable = named(new QTableWidget(0, Columns, this), "PlanTable");
    // The same order as the texts in fillTable, and as the column constants it uses to align, mark
    // and hide columns. A column added or moved has to change in all of them.
    PlanTable->setHorizontalHeaderLabels(
        {QStringLiteral("Pass"), QStringLiteral("Step"), QStringLiteral("MHz"), QStringLiteral("Count"),
         QStringLiteral("Mean dBm"), QStringLiteral("Min dBm"), QStringLiteral("Max dBm"),
         QStringLiteral("\u03c3 dB"), QStringLiteral("mW"), QStringLiteral("State"),
         QStringLiteral("Ref. dBm"), QStringLiteral("Diff. dB")});
    PlanTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PlanTable->verticalHeader()->hide();
    // Columns fitted to their contents whenever a row is added, from a few
    // rows only: fitting each change over every row of a long run costs a
    // frame more than the rest of it.
    PlanTable->horizontalHeader()->setResizeContentsPrecision(FittedRows);
    PlanTable->horizontalHeader()->setStretchLastSection(true);
    PlanTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The table never takes the keyboard, so keys stay with the input fields and the buttons.
    PlanTable->setFocusPolicy(Qt::NoFocus);

    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    PlanChart = named(new QChartView(chart, this), "PlanChart");
    PlanChart->setRenderHint(QPainter::Antialiasing);
    PlanChart->setMinimumHeight(320);
    chart->setMargins(QMargins(4, 4, 4, 4));

    auto *choice = new QHBoxLayout;
    choice->addWidget(PlanChoice, 1);
    choice->addWidget(PlanChannel);
    choice->addWidget(PlanLevels, 1);
    choice->addWidget(PlanOpen);
    choice->addWidget(PlanPasses);
    auto *source = new QHBoxLayout;
    source->addWidget(PlanSource, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {PlanStart, PlanNext, PlanStop, PlanStoreReference, PlanClearReference})
        buttons->addWidget(button);
    buttons->addStretch(1);
    for (QPushButton *button : {PlanSaveCsv, PlanCopy, PlanSaveReport, PlanSaveLossTable})
        buttons->addWidget(button);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(PlanTable);
    split->addWidget(PlanChart);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addLayout(source);
    layout->addLayout(buttons);
    layout->addWidget(PlanPrompt);
    layout->addWidget(PlanStatus);
    layout->addWidget(split, 1);
    layout->addWidget(PlanMarkers);

    // Takes a copy of the handler into the connection, because it runs long after this local has
    // gone. Handlers capture nothing and get the view as their argument, which lets one helper
    // serve every button.
    const auto on = [this](QPushButton *button, auto handler) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { guarded([this, handler] { handler(this); }); });
    };
    on(PlanStart, [](PlanView *v) { v->start(); });
    on(PlanNext, [](PlanView *v) { v->m_runner->next(); });
    on(PlanStop, [](PlanView *v) { v->m_runner->stop(); });
    // The newest pass becomes the reference, even one still being measured. The check keeps the
    // index from being -1 with no passes. The results are changed directly here, so the view is
    // refreshed by hand.
    on(PlanStoreReference, [](PlanView *v) {
        if (!v->m_runner->results().passes.isEmpty())
            v->m_runner->results().setReference(int(v->m_runner->results().passes.size()) - 1);
        v->refresh();
    });
    on(PlanClearReference, [](PlanView *v) {
        v->m_runner->results().clearReference();
        v->refresh();
    });
    on(PlanOpen, [](PlanView *v) {
        const QString path = QFileDialog::getOpenFileName(v, QStringLiteral("Open plan"), QString(),
                                                          QStringLiteral("Plans (*.csv);;All files (*)"));
        // A cancelled dialog gives an empty path and nothing happens; the save dialogs below work
        // the same way.
        if (!path.isEmpty())
            v->openPlan(path);
    });
    on(PlanSaveCsv, [](PlanView *v) {
        const QString path = QFileDialog::getSaveFileName(v, QStringLiteral("Save results"), QString(),
                                                          QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            v->saveCsv(path);
    });
    on(PlanCopy, [](PlanView *v) { QGuiApplication::clipboard()->setText(v->plainText()); });
    on(PlanSaveReport, [](PlanView *v) {
        const QString path = QFileDialog::getSaveFileName(v, QStringLiteral("Save report"), QString(),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty())
            v->saveReport(path);
    });
    on(PlanSaveLossTable, [](PlanView *v) {
        const QString path =
            QFileDialog::getSaveFileName(v, QStringLiteral("Save as loss table"), QString(),
                                         QStringLiteral("Correction table (*.csv);;Touchstone (*.s2p)"));
        if (!path.isEmpty())
            v->saveLossTable(path);
    });
    // Connected only after the entries were added above: filling an empty box changes its index,
    // and showState() would then run before the shortcuts it enables have been made.
    connect(PlanChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The file's own entry is the last; choosing any other leaves the file.
        if (m_filePlan && index != PlanChoice->count() - 1) {
            m_filePlan.reset();
            PlanChoice->removeItem(PlanChoice->count() - 1);
        }
        showState();
    });

    // Space and Enter are Next only while a manual step waits, so they type
    // and press buttons as usual otherwise.
    const QKeySequence nextKeys[] = {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Return),
                                     QKeySequence(Qt::Key_Enter)};
    for (int i = 0; i < 3; ++i) {
        m_nextKeys[i] = new QShortcut(nextKeys[i], this);
        connect(m_nextKeys[i], &QShortcut::activated, m_runner, &PlanRunner::next);
    }
    // Enabled by showState only while a plan is active, so Escape does nothing here otherwise.
    m_stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(m_stopKey, &QShortcut::activated, m_runner, &PlanRunner::stop);
}

// Only keeps the range. chosenPlan reads it at the next start, so a plan already handed to the
// runner is not affected.
void PlanView::setScannerRange(const ScanRange &range)
{
    m_scanRange = range;
}

void PlanView::openPlan(const QString &path)
{
    // Loaded before anything is touched, so a file that makes the loader throw leaves the earlier
    // choice and plan in place.
    Plan plan = PlanFile::load(path);
    if (m_filePlan) {
        // Emptied before its entry goes: removing the current entry changes the index and so calls
        // the choice handler, which then finds no file plan and removes nothing more.
        m_filePlan.reset();
        PlanChoice->removeItem(PlanChoice->count() - 1);
    }
    PlanChoice->addItem(QStringLiteral("File: %1").arg(QFileInfo(path).fileName()));
    // Set before the index moves to the new entry, as the choice handler runs inside
    // setCurrentIndex. It sees the last entry chosen, keeps the plan and shows its name and number
    // of steps.
    m_filePlan = std::move(plan);
    PlanChoice->setCurrentIndex(PlanChoice->count() - 1);
    showState();
}

// Builds the plan from the fields as they are now. A loaded file comes first; then the box's text
// is matched against the two plans made from parameters, and last against the built-in names. A
// name that is not known gives an empty plan.
Plan PlanView::chosenPlan() const
{
    if (m_filePlan)
        return *m_filePlan;
    const QString choice = PlanChoice->currentText();
    if (choice == ScannerChoice)
        return BuiltinPlans::scanner(m_scanRange.startMhz, m_scanRange.stopMhz, m_scanRange.stepMhz);
    if (choice == PowerChoice) {
        QStringList levels;
        // Blank parts are dropped and the rest trimmed, so "-10, , 0," gives the two levels "-10"
        // and "0".
        for (const QString &level : PlanLevels->text().split(QLatin1Char(','))) {
            if (!level.trimmed().isEmpty())
                levels << level.trimmed();
        }
        return BuiltinPlans::powerLevels(PlanChannel->value(), levels);
    }
    return BuiltinPlans::byName(choice).value_or(Plan{});
}

// Starts at once without a second device or when its port is open already; otherwise returns and
// lets openFinished go on. In that case the runner has not started yet, and a failed connection
// only shows its error.
void PlanView::start()
{
    const QString sourcePort = PlanSource->text().trimmed();
    // The runner lets go of the old port before it is destroyed, so it is never left with a
    // pointer to a dead one.
    m_runner->setSource(nullptr);
    m_source.reset();
    // Kept for settings(): saved results name the port given at the start, not what the field says
    // by then.
    m_sourcePort = sourcePort;
    if (!sourcePort.isEmpty()) {
        m_source = std::make_unique<TComPort>();
        m_source->setPort(sourcePort);
        m_source->Open();
        m_runner->setSource(m_source.get());
        if (m_source->Opening()) {
            PlanStatus->setText(QStringLiteral("Connecting to %1...").arg(sourcePort));
            // The connection belongs to this port and ends with it, so a port replaced by another
            // press of Start cannot begin a run later.
            connect(m_source.get(), &TComPort::openFinished, this, [this](const QString &error) {
                if (!error.isEmpty())
                    ErrorBox::show(error);
                else
                    startWhenSourceIsUp();
            });
            return;
        }
    }
    startWhenSourceIsUp();
}

// Reads the plan and the passes only now, so changes made in the fields while the second device
// was connecting still count. The start time leaves out that wait too.
void PlanView::startWhenSourceIsUp()
{
    PlanRunner::Options options;
    options.passes = PlanPasses->value();
    m_started = QDateTime::currentDateTime();
    m_runner->start(chosenPlan(), options);
    refresh();
}

// The circumstances written along with the results by saveCsv and plainText. An attenuator that is
// not known is given as 0 dB, and without a correction the table's path stays as ResultsSettings
// has it.
ResultsSettings PlanView::settings() const
{
    ResultsSettings s;
    s.attenuatorDb = m_runner->attenuatorDb().value_or(0);
    if (m_session->correction())
        s.correctionTable = m_session->correction()->path();
    s.port = m_session->port()->Port();
    s.sourcePort = m_sourcePort;
    s.started = m_started;
    return s;
}

void PlanView::saveCsv(const QString &path) const
{
    // saveFile returns an error number, 0 for success, which becomes an exception here;
    // saveLossTable does the same.
    if (const int error = saveFile(path, ResultsFile::csv(m_runner->results(), settings())))
        throw AppError(QStringLiteral("Cannot save %1: %2").arg(path, ioErrorText(error)));
}

// One text for both the clipboard and the report, so the two agree.
QString PlanView::plainText() const
{
    return ResultsFile::plainText(m_runner->results(), settings());
}

// Saves the response the chart is showing, since both come from shownResponse(). The path goes to
// forPath as well, as the dialog offers two formats.
void PlanView::saveLossTable(const QString &path) const
{
    if (const int error = saveFile(path, LossTable::forPath(path, shownResponse())))
        throw AppError(QStringLiteral("Cannot save %1: %2").arg(path, ioErrorText(error)));
}

// One A4 page: the title, the results as text, and the chart below. What does not fit is cut
// rather than carried to a second page, and the chart is the one on screen, so it shows what the
// last refresh drew.
void PlanView::saveReport(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QStringLiteral("Plan %1").arg(m_runner->plan().name));
    // Page size and resolution are set before painting begins, because the viewport read below
    // gives the page in pixels at that resolution.
    writer.setResolution(150);
    QPainter painter;
    if (!painter.begin(&writer))
        throw AppError(QStringLiteral("Cannot save %1: the PDF file cannot be written").arg(path));
    const QRect page = painter.viewport();
    QFont title = painter.font();
    title.setPointSizeF(14);
    title.setBold(true);
    painter.setFont(title);
    int y = 0;
    const int titleHeight = painter.fontMetrics().height();
    painter.drawText(QRect(0, y, page.width(), titleHeight), Qt::AlignLeft,
                     QStringLiteral("Plan: %1").arg(m_runner->plan().name));
    y += titleHeight * 3 / 2;

    // The table and the settings in a fixed font, scaled to the page's width.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(7);
    painter.setFont(fixed);
    const QStringList lines = plainText().split(QLatin1Char('\n'));
    // The longest line decides the size of the font for all of them. On a page 1100 wide, 140
    // characters of 10 each need 1400, so 7 points shrink to 7 * 1100 / 1400 = 5.5. Text that fits
    // keeps its 7 points.
    qsizetype widest = 1;
    for (const QString &line : lines)
        widest = std::max(widest, line.size());
    const double charWidth = painter.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    if (charWidth * double(widest) > page.width()) {
        fixed.setPointSizeF(7 * page.width() / (charWidth * double(widest)));
        painter.setFont(fixed);
    }
    // Measured after the font may have shrunk, so the rows are spaced for the size really used.
    const int lineHeight = painter.fontMetrics().lineSpacing();
    const int chartHeight = page.height() * 2 / 5;
    // Keeps one line free above the chart, which is where the "..." goes. With a page 1600 high
    // and lines of 20, the chart takes 640 and the table ends at 940; a line at 930 would reach
    // 950, so "..." is drawn there and still ends above 960, the lowest the chart can start.
    const int tableBottom = page.height() - chartHeight - lineHeight;
    for (const QString &line : lines) {
        if (y + lineHeight > tableBottom) {
            painter.drawText(0, y + painter.fontMetrics().ascent(), QStringLiteral("..."));
            break;
        }
        // drawText takes the baseline here, not the top of the line, hence the ascent.
        painter.drawText(0, y + painter.fontMetrics().ascent(), line);
        y += lineHeight;
    }
    // Under the table, or at the foot of the page when the table fills it.
    const int chartTop = std::min(y + lineHeight, page.height() - chartHeight);
    PlanChart->render(&painter, QRectF(0, chartTop, page.width(), chartHeight));
    painter.end();
    // Looked at after end(), when the painter has finished the document; a missing or empty file
    // is reported as one that could not be written.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw AppError(QStringLiteral("Cannot save %1: the PDF file cannot be written").arg(path));
}

// The response of the newest pass that has one, or an empty list without any. While a new pass has
// no points yet, the one before it stays on the chart and can still be saved.
QList<ResponsePoint> PlanView::shownResponse() const
{
    const PlanResults &results = m_runner->results();
    // Tests before it counts down: 3 passes give 2, 1, 0, and no passes give no turn at all.
    for (qsizetype p = results.passes.size(); p-- > 0;) {
        const QList<ResponsePoint> response = results.response(int(p));
        if (!response.isEmpty())
            return response;
    }
    return {};
}

// Draws everything from the runner's present state. A frame still waiting is cancelled first, as
// this call already shows what it would have.
void PlanView::refresh()
{
    m_frames->cancel();
    showState();
    fillTable();
    fillChart();
}

// The texts and what may be pressed, from the runner's state. It is also called alone when only
// the choice changes, since the table and chart show the runner's plan and not the chosen one.
void PlanView::showState()
{
    const PlanRunner::State state = m_runner->state();
    const bool active = m_runner->active();
    const bool waiting = state == PlanRunner::State::WaitingForNext;
    PlanPrompt->setText(waiting ? m_runner->prompt() + QStringLiteral("  [Space: Next]") : QString());
    PlanPrompt->setVisible(waiting);
    QString status;
    const Plan &plan = m_runner->plan();
    // Counts from 1 for the reader, while the runner counts from 0. Empty when the current step
    // lies past the plan's end, as with a plan that has no steps.
    const auto where = [&] {
        if (m_runner->currentStep() >= plan.steps.size())
            return QString();
        const PlanStep &step = plan.steps[m_runner->currentStep()];
        return QStringLiteral("pass %1, step %2 of %3 (%4, %5 MHz)")
            .arg(m_runner->currentPass() + 1)
            .arg(m_runner->currentStep() + 1)
            .arg(plan.steps.size())
            .arg(step.name)
            .arg(step.frequencyMhz);
    };
    switch (state) {
    case PlanRunner::State::Idle:
        status = m_filePlan
                     ? QStringLiteral("Plan %1: %2 steps").arg(m_filePlan->name).arg(m_filePlan->steps.size())
                     : QStringLiteral("Choose a plan and press Start");
        break;
    case PlanRunner::State::Running:
    case PlanRunner::State::WaitingForNext:
        status = QStringLiteral("Running %1: %2").arg(plan.name, where());
        break;
    case PlanRunner::State::Paused:
        status = QStringLiteral("Paused at %1: the meter's port is closed; the plan goes on once it is back")
                     .arg(where());
        break;
    case PlanRunner::State::Finished:
        status =
            QStringLiteral("%1 done: %2")
                .arg(plan.name, m_runner->results().allPassed() ? QStringLiteral("every step passed")
                                                                : QStringLiteral("some steps did not pass"));
        break;
    case PlanRunner::State::Stopped:
        status = QStringLiteral("%1 stopped; the steps done so far are kept").arg(plan.name);
        break;
    case PlanRunner::State::Failed:
        status = m_runner->error();
        break;
    }
    if (m_runner->results().reference())
        status += QStringLiteral(" - reference stored");
    PlanStatus->setText(status);

    PlanStart->setEnabled(!active);
    PlanChoice->setEnabled(!active);
    PlanOpen->setEnabled(!active);
    PlanSource->setEnabled(!active);
    PlanPasses->setEnabled(!active);
    // The channel and the levels matter to the power plan alone, so they are hidden for the
    // others; a loaded file comes first, as in chosenPlan.
    const bool power = !m_filePlan && PlanChoice->currentText() == PowerChoice;
    PlanChannel->setVisible(power);
    PlanLevels->setVisible(power);
    PlanNext->setEnabled(waiting);
    PlanStop->setEnabled(active);
    PlanStoreReference->setEnabled(!m_runner->results().passes.isEmpty() &&
                                   !m_runner->results().passes.last().steps.isEmpty());
    PlanClearReference->setEnabled(m_runner->results().reference().has_value());
    PlanSaveLossTable->setEnabled(!shownResponse().isEmpty());
    for (QShortcut *key : m_nextKeys)
        key->setEnabled(waiting);
    // Only in the active window, so a waiting step does not move the focus while the user works in
    // another one.
    if (waiting && isActiveWindow())
        PlanNext->setFocus();
    m_stopKey->setEnabled(active);
}

// Goes over the results twice: first for the number of rows and the extremes over all passes, then
// to write the cells. Items are kept from one call to the next and changed only where they differ.
void PlanView::fillTable()
{
    const PlanResults &results = m_runner->results();
    int rows = 0;
    std::optional<double> highest;
    std::optional<double> lowest;
    for (const PassResult &pass : results.passes) {
        rows += int(pass.steps.size());
        for (const StepResult &step : pass.steps) {
            if (step.meanDbm) {
                // The first mean is compared with itself, so no start value is needed. Means of
                // -10.2, -9.8 and -12.0 give -9.8 as the highest and -12.0 as the lowest.
                highest = std::max(highest.value_or(*step.meanDbm), *step.meanDbm);
                lowest = std::min(lowest.value_or(*step.meanDbm), *step.meanDbm);
            }
        }
    }
    // Compared before setRowCount changes it; true for fewer rows as well, as when a new run
    // begins with less.
    const bool grown = rows != PlanTable->rowCount();
    PlanTable->setRowCount(rows);
    int row = 0;
    int currentRow = -1;
    for (qsizetype p = 0; p < results.passes.size(); ++p) {
        const PassResult &pass = results.passes[p];
        for (const StepResult &step : pass.steps) {
            const std::optional<double> power = step.powerMilliwatt();
            // A pending step that already has readings is being measured; one without is still to
            // come and stays blank.
            const QString state = step.state == StepResult::State::Pending
                                      ? (step.count ? QStringLiteral("measuring") : QString())
                                      : stateText(step.state);
            const QString texts[Columns] = {
                QString::number(pass.number),
                step.name,
                QString::number(step.frequencyMhz),
                QString::number(step.count),
                number(step.meanDbm, 2),
                number(step.minDbm, 2),
                number(step.maxDbm, 2),
                number(step.sigmaDb, 3),
                power ? significantNumber(*power, 4) : QString(),
                state,
                number(results.referenceDbm(step.stepIndex), 2),
                number(results.differenceDb(int(p), step.stepIndex), 2),
            };
            // Both indexes count from 0 and must match, as the same step occurs once in every
            // pass. After a run no row is current.
            const bool current = m_runner->active() && int(p) == m_runner->currentPass() &&
                                 step.stepIndex == m_runner->currentStep();
            if (current)
                currentRow = row;
            // One mark per row, the first that applies. With equal extremes, as with a single mean
            // so far, neither is marked, since that row would be highest and lowest at once.
            QColor background;
            QString note;
            if (current) {
                background = CurrentColour;
                note = QStringLiteral("The step under way");
            } else if (step.meanDbm && highest != lowest && *step.meanDbm == *highest) {
                background = HighestColour;
                note = QStringLiteral("The highest mean");
            } else if (step.meanDbm && highest != lowest && *step.meanDbm == *lowest) {
                background = LowestColour;
                note = QStringLiteral("The lowest mean");
            }
            for (int c = 0; c < Columns; ++c) {
                QTableWidgetItem *item = PlanTable->item(row, c);
                // Rows just added by setRowCount have no items yet. The alignment is set only
                // here, as it never changes for a cell.
                if (!item) {
                    item = new QTableWidgetItem;
                    item->setTextAlignment(c == Name || c == State ? Qt::AlignLeft | Qt::AlignVCenter
                                                                   : Qt::AlignRight | Qt::AlignVCenter);
                    PlanTable->setItem(row, c, item);
                }
                // A long run has many rows and only one changes a frame: the
                // others are left alone, so the view repaints that one only.
                if (item->text() != texts[c])
                    item->setText(texts[c]);
                // An empty brush gives a row its normal background back once it is no longer
                // current or an extreme.
                const QBrush brush = background.isValid() ? QBrush(background) : QBrush();
                if (item->background() != brush)
                    item->setBackground(brush);
                if (item->toolTip() != note)
                    item->setToolTip(note);
                // Bold also tells whether the red has been set, so the two must be changed
                // together.
                if (c == State && item->font().bold() != step.failed()) {
                    item->setForeground(step.failed() ? QBrush(Qt::red) : QBrush());
                    QFont font = item->font();
                    font.setBold(step.failed());
                    item->setFont(font);
                }
            }
            ++row;
        }
    }
    if (grown)
        PlanTable->resizeColumnsToContents();
    // Without a reference both columns would be empty, so they are hidden.
    PlanTable->setColumnHidden(Reference, !results.reference());
    PlanTable->setColumnHidden(Difference, !results.reference());
    // Follows the step under way; with none, the user's scroll position is left alone.
    if (currentRow >= 0)
        PlanTable->scrollToItem(PlanTable->item(currentRow, 0));
}

// Builds the series and axes anew on each call. It draws the response against the reference if
// there is one, otherwise the mean of each step by pass, with the plan's limits.
void PlanView::fillChart()
{
    QChart *chart = PlanChart->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    const PlanResults &results = m_runner->results();
    const Plan &plan = m_runner->plan();
    const QList<ResponsePoint> response = shownResponse();
    // Steps by name while the names can be read; beyond, by number.
    const bool named = response.isEmpty() && !plan.steps.isEmpty() && plan.steps.size() <= MaxNamedSteps;
    QAbstractAxis *x = nullptr;
    // Stays set whenever a response is drawn, because names are used only without one; the
    // response branch relies on that. With names it is deleted and null, which the tick settings
    // further down test for.
    auto *numbers = new QValueAxis;
    if (named) {
        auto *names = new QCategoryAxis;
        names->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
        // A category is given by its upper end, so step i reaches from i + 0.5 to i + 1.5 with its
        // name at i + 1, where its points are drawn. Three steps named differently end at 1.5, 2.5
        // and 3.5.
        for (qsizetype i = 0; i < plan.steps.size(); ++i)
            names->append(plan.steps[i].name, double(i) + 1.5);
        names->setStartValue(0.5);
        names->setRange(0.5, double(plan.steps.size()) + 0.5);
        x = names;
        delete numbers;
        numbers = nullptr;
    } else {
        x = numbers;
    }
    auto *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // A series has to be in the chart before axes can be attached to it, and the axes were added
    // just above for the same reason.
    const auto add = [&](QXYSeries *series) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    };
    // Still infinite at the end if nothing was drawn, which the range at the bottom checks.
    double yMin = INFINITY;
    double yMax = -INFINITY;
    const auto widen = [&](double value) {
        yMin = std::min(yMin, value);
        yMax = std::max(yMax, value);
    };

    if (!response.isEmpty()) {
        chart->setTitle(QStringLiteral("Response against the reference"));
        chart->legend()->hide();
        x->setTitleText(QStringLiteral("MHz"));
        y->setTitleText(QStringLiteral("dB"));
        auto *line = new QLineSeries;
        line->setName(QStringLiteral("Difference"));
        for (const ResponsePoint &p : response) {
            line->append(p.mhz, p.db);
            widen(p.db);
        }
        add(line);
        // Takes the first and last points as the ends, so it counts on the response being in order
        // of frequency. A single point at 5800 gets 5800 to 5801 rather than a range of no width.
        numbers->setRange(response.first().mhz, std::max(response.last().mhz, response.first().mhz + 1));
        numbers->applyNiceNumbers();
        PlanMarkers->clear();
        if (const std::optional<ResponseMarkers> markers = responseMarkers(response)) {
            auto *points = new QScatterSeries;
            points->setName(QStringLiteral("Markers"));
            points->setMarkerSize(10);
            points->append(markers->maximum.mhz, markers->maximum.db);
            // The height at which both band edges are marked: a maximum of -0.5 dB and a drop of 3
            // dB put them at -3.5 dB.
            const double level = markers->maximum.db - ResponseMarkers::DropDb;
            QString text = QStringLiteral("Maximum %1 dB at %2 MHz")
                               .arg(QLocale::c().toString(markers->maximum.db, 'f', 2))
                               .arg(QLocale::c().toString(markers->maximum.mhz, 'f', 1));
            // Either edge can be missing, and then it gets neither a point nor a text.
            if (markers->lowerMhz) {
                points->append(*markers->lowerMhz, level);
                text +=
                    QStringLiteral("; -3 dB at %1").arg(QLocale::c().toString(*markers->lowerMhz, 'f', 1));
            }
            if (markers->upperMhz) {
                points->append(*markers->upperMhz, level);
                text += QStringLiteral(" and %1 MHz").arg(QLocale::c().toString(*markers->upperMhz, 'f', 1));
            }
            if (const std::optional<double> width = markers->bandwidthMhz())
                text += QStringLiteral("; bandwidth %1 MHz").arg(QLocale::c().toString(*width, 'f', 1));
            add(points);
            points->setPointLabelsFormat(QStringLiteral("@xPoint MHz"));
            points->setPointLabelsVisible(true);
            PlanMarkers->setText(text);
        }
    } else {
        chart->setTitle(plan.name.isEmpty() ? QString()
                                            : QStringLiteral("Mean level by step: %1").arg(plan.name));
        x->setTitleText(QStringLiteral("Step"));
        chart->legend()->show();
        y->setTitleText(QStringLiteral("dBm"));
        PlanMarkers->clear();
        // A run until stopped has passes without end; the newest are drawn.
        for (qsizetype p = std::max<qsizetype>(0, results.passes.size() - MaxChartPasses);
             p < results.passes.size(); ++p) {
            const PassResult &pass = results.passes[p];
            auto *line = new QLineSeries;
            line->setName(QStringLiteral("Pass %1").arg(pass.number));
            line->setPointsVisible(true);
            // Steps without a mean add no point, so the line runs straight on to the next step
            // that has one.
            for (const StepResult &step : pass.steps) {
                if (step.meanDbm) {
                    line->append(step.stepIndex + 1, *step.meanDbm);
                    widen(*step.meanDbm);
                }
            }
            add(line);
        }
        // Draws one kind of limit, with limitOf picking it from a step. Two points at the step's
        // edges make a level stretch over its whole width: -20 dBm for the third step runs from
        // 2.5 to 3.5. Limits count for the vertical range, so they stay in view even far from the
        // readings.
        const auto limitLine = [&](const QString &name, auto limitOf) {
            auto *line = new QLineSeries;
            line->setName(name);
            QPen pen(Qt::red);
            pen.setStyle(Qt::DashLine);
            pen.setWidthF(1.5);
            line->setPen(pen);
            for (qsizetype i = 0; i < plan.steps.size(); ++i) {
                if (const std::optional<double> limit = limitOf(plan.steps[i])) {
                    line->append(double(i) + 0.5, *limit);
                    line->append(double(i) + 1.5, *limit);
                    widen(*limit);
                }
            }
            // The chart takes ownership only of series added to it, so an empty one is deleted
            // here, which also keeps it out of the legend.
            if (line->count())
                add(line);
            else
                delete line;
        };
        limitLine(QStringLiteral("Lower limit"), [](const PlanStep &s) { return s.lowerDbm; });
        limitLine(QStringLiteral("Upper limit"), [](const PlanStep &s) { return s.upperDbm; });
        if (numbers) {
            numbers->setRange(0.5, std::max<double>(1.5, double(plan.steps.size()) + 0.5));
            // The number of steps divided by 12, rounded up, keeps the labels to about a dozen: 30
            // steps give (30 + 11) / 12 = 3, with ticks at 1, 4, 7 and so on. No steps would give
            // 0, hence the minimum of 1.
            numbers->setTickInterval(std::max<qsizetype>(1, (plan.steps.size() + 11) / 12));
            numbers->setTickType(QValueAxis::TicksDynamic);
            numbers->setTickAnchor(1);
            numbers->setLabelFormat(QStringLiteral("%d"));
        }
    }
    if (std::isfinite(yMin)) {
        // 15 percent of the span on both sides, but at least 2. Values from -30 to -10 get a
        // margin of 3 and so -33 to -7; a single value of -20 gets -22 to -18 instead of a range
        // of no height.
        const double margin = std::max(2.0, (yMax - yMin) * 0.15);
        y->setRange(std::floor(yMin - margin), std::ceil(yMax + margin));
        y->applyNiceNumbers();
    } else {
        // Nothing has been drawn, so a fixed range stands in until there are values.
        y->setRange(-80, 0);
    }
}
