/*
 * Shows the bench meter window: the level in large digits with averaging, a reference, statistics
 * and limits. Readings arrive from the session through take and go into m_meter, which does the
 * computing; refresh copies its results into the labels. Readings only ask for a frame, and
 * showFrame thins those out, while user actions and the one-second timer refresh at once. Control
 * changes go to m_meter and are saved to the user settings, except while restoreSettings is
 * filling the controls.
 */
#include "views/benchview.h"

#include "common/framethrottle.h"
#include "common/monotonic.h"
#include "common/usersettings.h"
#include "intake/formatfixed.h"
#include "session/metersession.h"
#include "widgets/guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace
{

// The keys under which earlier sessions stored their values; renaming one makes users fall back to
// the default for it.
const QString GeometryKey = QStringLiteral("Bench/geometry");
const QString AverageKey = QStringLiteral("Bench/averageCount");
const QString RestartKey = QStringLiteral("Bench/restartStepDb");
const QString LowerOnKey = QStringLiteral("Bench/lowerOn");
const QString LowerKey = QStringLiteral("Bench/lowerDbm");
const QString UpperOnKey = QStringLiteral("Bench/upperOn");
const QString UpperKey = QStringLiteral("Bench/upperDbm");
const QString BeepKey = QStringLiteral("Bench/beep");
constexpr QSize FirstSize(560, 520);

// The out-of-range text stands alone, because a unit after it would make it look like a measured
// value.
QString decibels(double value, const char *unit, bool sign = false)
{
    const QString text = benchNumber(value, 2, sign);
    return text == QLatin1String(OutOfRangeText) ? text : text + QLatin1Char(' ') + QLatin1String(unit);
}

QString dbmOrDash(std::optional<double> value)
{
    return value ? decibels(*value, "dBm") : QStringLiteral("-");
}

// Hands the widget back with its own type, so that creating, naming and storing it fit in one
// expression.
template <class T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The range has to be set before any value: a new QDoubleSpinBox starts at a minimum of 0, so the
// lower limit's -30 would be clamped to 0.
QDoubleSpinBox *levelField(QWidget *parent, const char *name)
{
    auto *field = named(new QDoubleSpinBox(parent), name);
    field->setRange(-200, 100);
    field->setDecimals(2);
    field->setSingleStep(0.5);
    field->setSuffix(QStringLiteral(" dBm"));
    return field;
}

} // namespace

// The order matters: the controls must exist before the settings are restored into them, and the
// view joins the session only once the meter has those settings.
BenchView::BenchView(MeterSession *session, FrameThrottle *frames, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_meter([this] {
          // The meter goes on judging readings while the window is hidden, but a hidden window
          // stays silent. An empty m_beep is allowed and makes no sound.
          if (isVisible() && m_beep)
              m_beep();
      }),
      m_beep([] { QApplication::beep(); }), m_frames(frames)
{
    setObjectName(QStringLiteral("BenchView"));
    setWindowTitle(QStringLiteral("Bench"));
    build();

    m_clockTick = new QTimer(this);
    m_clockTick->setInterval(1000);
    // Digits that change 25 times a second cannot be read; a bench meter's
    // display settles a few times a second, and so does this one.
    connect(m_frames, &FrameThrottle::frame, this, &BenchView::showFrame);
    connect(m_clockTick, &QTimer::timeout, this, &BenchView::refresh);

    // Comes before restoreSettings, whose changes to the controls can trigger refresh, and that
    // already reads the running time.
    m_meter.resetStatistics(monotonicMs());
    restoreSettings();

    session->addSink(this);
    // Readings corrected with different tables do not belong in one average, so a change of table
    // restarts the meter and passes the new table's name as the reason.
    connect(session, &MeterSession::correctionChanged, this, [this] {
        const std::optional<CorrectionTable> &table = m_session->correction();
        m_meter.restart(table ? QStringLiteral("loss table ") + table->fileName()
                              : QStringLiteral("no loss table"),
                        monotonicMs());
        requestFrame();
    });

    // On the first run there is no stored geometry; restoreGeometry() then fails on the empty
    // array and this size remains.
    resize(FirstSize);
    restoreGeometry(UserSettings::open()->value(GeometryKey).toByteArray());
    refresh();
}

BenchView::~BenchView()
{
    // Leaves the session first, so that it does not hold a pointer to a destroyed sink.
    if (m_session)
        m_session->removeSink(this);
    // Destroying a visible window does not reach this class's hideEvent, because the base
    // destructor hides it when this part is already gone. A hidden window saved its settings on
    // hiding.
    if (isVisible())
        saveSettings();
}

void BenchView::build()
{
    // Sizes are multiples of the current font, so they follow the user's setting: 10 points give
    // 26 for the level and 16 for the power.
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 2.6);
    large.setBold(true);
    QFont medium = font();
    medium.setPointSizeF(medium.pointSizeF() * 1.6);

    BenchLevel = named(new QLabel(this), "BenchLevel");
    BenchLevel->setFont(large);
    BenchPower = named(new QLabel(this), "BenchPower");
    BenchPower->setFont(medium);
    BenchFrequency = named(new QLabel(this), "BenchFrequency");
    BenchFrequency->setFont(medium);
    BenchCorrection = named(new QLabel(this), "BenchCorrection");
    BenchLoadTable = named(new QPushButton(QStringLiteral("Correction table..."), this), "BenchLoadTable");
    BenchNoTable = named(new QPushButton(QStringLiteral("No correction"), this), "BenchNoTable");
    for (QLabel *label : {BenchLevel, BenchPower, BenchFrequency})
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *digits = new QGridLayout;
    digits->addWidget(BenchLevel, 0, 0, 1, 2);
    digits->addWidget(BenchPower, 1, 0);
    digits->addWidget(BenchFrequency, 1, 1);
    auto *table = new QHBoxLayout;
    table->addWidget(BenchCorrection, 1);
    table->addWidget(BenchLoadTable);
    table->addWidget(BenchNoTable);

    auto *averaging = new QGroupBox(QStringLiteral("Averaging"), this);
    BenchAverage = named(new QSpinBox(averaging), "BenchAverage");
    // The special text replaces the minimum, so a count of 1, which averages nothing, reads "Off".
    BenchAverage->setRange(1, BenchMeter::MaxAverageCount);
    BenchAverage->setSpecialValueText(QStringLiteral("Off"));
    BenchAverage->setSuffix(QStringLiteral(" readings"));
    BenchRestartStep = named(new QDoubleSpinBox(averaging), "BenchRestartStep");
    BenchRestartStep->setRange(0.1, 100);
    BenchRestartStep->setDecimals(1);
    BenchRestartStep->setValue(BenchMeter::DefaultRestartStepDb);
    BenchRestartStep->setPrefix(QStringLiteral("restart on a step over "));
    BenchRestartStep->setSuffix(QStringLiteral(" dB"));
    BenchAverageState = named(new QLabel(averaging), "BenchAverageState");
    BenchRestart = named(new QLabel(this), "BenchRestart");
    auto *averagingRow = new QHBoxLayout(averaging);
    averagingRow->addWidget(BenchAverage);
    averagingRow->addWidget(BenchRestartStep);
    averagingRow->addWidget(BenchAverageState, 1);

    auto *relative = new QGroupBox(QStringLiteral("Relative"), this);
    BenchSetReference =
        named(new QPushButton(QStringLiteral("Set reference"), relative), "BenchSetReference");
    BenchClearReference =
        named(new QPushButton(QStringLiteral("Clear reference"), relative), "BenchClearReference");
    BenchReference = named(new QLabel(relative), "BenchReference");
    BenchDelta = named(new QLabel(relative), "BenchDelta");
    BenchDelta->setFont(medium);
    auto *relativeGrid = new QGridLayout(relative);
    relativeGrid->addWidget(BenchSetReference, 0, 0);
    relativeGrid->addWidget(BenchClearReference, 0, 1);
    relativeGrid->addWidget(BenchReference, 0, 2);
    relativeGrid->addWidget(BenchDelta, 1, 0, 1, 3);
    relativeGrid->setColumnStretch(2, 1);

    auto *statistics = new QGroupBox(QStringLiteral("Statistics"), this);
    BenchStatistics = named(new QLabel(statistics), "BenchStatistics");
    BenchStatistics->setTextFormat(Qt::PlainText);
    BenchResetStatistics =
        named(new QPushButton(QStringLiteral("Reset statistics"), statistics), "BenchResetStatistics");
    auto *statisticsRow = new QHBoxLayout(statistics);
    statisticsRow->addWidget(BenchStatistics, 1);
    statisticsRow->addWidget(BenchResetStatistics, 0, Qt::AlignTop);

    auto *limits = new QGroupBox(QStringLiteral("Limits"), this);
    BenchLowerOn = named(new QCheckBox(QStringLiteral("Lower"), limits), "BenchLowerOn");
    BenchLower = levelField(limits, "BenchLower");
    // The starting limits, which restoreSettings also uses as the fallback when no value is
    // stored.
    BenchLower->setValue(-30);
    BenchUpperOn = named(new QCheckBox(QStringLiteral("Upper"), limits), "BenchUpperOn");
    BenchUpper = levelField(limits, "BenchUpper");
    BenchUpper->setValue(0);
    BenchBeep = named(new QCheckBox(QStringLiteral("Beep on failure"), limits), "BenchBeep");
    BenchLimitState = named(new QLabel(limits), "BenchLimitState");
    BenchLimitState->setFont(large);
    BenchLimitState->setAlignment(Qt::AlignCenter);
    BenchOutside = named(new QLabel(limits), "BenchOutside");
    auto *limitsGrid = new QGridLayout(limits);
    limitsGrid->addWidget(BenchLowerOn, 0, 0);
    limitsGrid->addWidget(BenchLower, 0, 1);
    limitsGrid->addWidget(BenchUpperOn, 1, 0);
    limitsGrid->addWidget(BenchUpper, 1, 1);
    limitsGrid->addWidget(BenchBeep, 2, 0, 1, 2);
    limitsGrid->addWidget(BenchLimitState, 0, 2, 2, 1);
    limitsGrid->addWidget(BenchOutside, 2, 2);
    limitsGrid->setColumnStretch(2, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(digits);
    layout->addLayout(table);
    layout->addWidget(BenchRestart);
    layout->addWidget(averaging);
    layout->addWidget(relative);
    layout->addWidget(statistics);
    layout->addWidget(limits);
    layout->addStretch(1);

    // Connects a control so that its action is followed by a refresh, and the display answers
    // without waiting for a reading. It is used only after all starting values are set, so those
    // do not trigger the handlers. The body is copied into the connection because it outlives
    // build.
    const auto handle = [this](auto *sender, auto signal, auto body) {
        connect(sender, signal, this, [this, body] {
            guarded([this, body] { body(); });
            refresh();
        });
    };
    // The view only asks for a change of table. What it shows is read from the session in refresh,
    // and the session's correctionChanged signal brings the news back.
    handle(BenchLoadTable, &QPushButton::clicked, [this] { emit loadTableRequested(); });
    handle(BenchNoTable, &QPushButton::clicked, [this] { emit dropTableRequested(); });
    handle(BenchAverage, &QSpinBox::valueChanged, [this] {
        m_meter.setAverageCount(BenchAverage->value());
        saveSettings();
    });
    handle(BenchRestartStep, &QDoubleSpinBox::valueChanged, [this] {
        m_meter.setRestartStepDb(BenchRestartStep->value());
        saveSettings();
    });
    // The reference is not among the saved settings, so a new window starts without one.
    handle(BenchSetReference, &QPushButton::clicked, [this] { m_meter.setReference(); });
    handle(BenchClearReference, &QPushButton::clicked, [this] { m_meter.clearReference(); });
    handle(BenchResetStatistics, &QPushButton::clicked, [this] { m_meter.resetStatistics(monotonicMs()); });
    for (QCheckBox *box : {BenchLowerOn, BenchUpperOn})
        handle(box, &QCheckBox::toggled, [this] { applyLimits(); });
    for (QDoubleSpinBox *field : {BenchLower, BenchUpper})
        handle(field, &QDoubleSpinBox::valueChanged, [this] { applyLimits(); });
    handle(BenchBeep, &QCheckBox::toggled, [this] {
        m_meter.setBeepOn(BenchBeep->isChecked());
        saveSettings();
    });
}

// Fills the controls from the stored settings, then hands their values to the meter.
void BenchView::restoreSettings()
{
    // Each changed control runs its handler, which ends in saveSettings. Without this flag,
    // restoring the average would save the still unticked limit boxes over the stored ones before
    // they are read.
    m_restoring = true;
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    // The spin box clamps what it is given: text that is no number becomes 0 and then 1, which
    // means off.
    BenchAverage->setValue(settings->value(AverageKey, 1).toInt());
    BenchRestartStep->setValue(settings->value(RestartKey, BenchMeter::DefaultRestartStepDb).toDouble());
    BenchLower->setValue(settings->value(LowerKey, BenchLower->value()).toDouble());
    BenchUpper->setValue(settings->value(UpperKey, BenchUpper->value()).toDouble());
    BenchLowerOn->setChecked(settings->value(LowerOnKey, false).toBool());
    BenchUpperOn->setChecked(settings->value(UpperOnKey, false).toBool());
    BenchBeep->setChecked(settings->value(BeepKey, false).toBool());
    m_restoring = false;
    // A control signals only a real change, so a stored value equal to the one already shown never
    // reaches the meter through its handler. Passing them all here covers that case.
    m_meter.setAverageCount(BenchAverage->value());
    m_meter.setRestartStepDb(BenchRestartStep->value());
    m_meter.setBeepOn(BenchBeep->isChecked());
    // With the flag down again, this also writes the complete set back once.
    applyLimits();
}

// Writes all the settings each time, whichever control changed, so a new setting needs a line here
// and one in restoreSettings.
void BenchView::saveSettings() const
{
    if (m_restoring)
        return;
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    settings->setValue(AverageKey, BenchAverage->value());
    settings->setValue(RestartKey, BenchRestartStep->value());
    settings->setValue(LowerOnKey, BenchLowerOn->isChecked());
    settings->setValue(LowerKey, BenchLower->value());
    settings->setValue(UpperOnKey, BenchUpperOn->isChecked());
    settings->setValue(UpperKey, BenchUpper->value());
    settings->setValue(BeepKey, BenchBeep->isChecked());
    // The constructor gets here before it has read the stored geometry; without this test the
    // window's provisional size would overwrite it.
    if (isVisible())
        settings->setValue(GeometryKey, saveGeometry());
}

// Both limits are always passed together, so one handler serves the two boxes and the two fields.
void BenchView::applyLimits()
{
    // An unticked box gives no limit at all, but its number stays in the field and in the
    // settings, ready for when it is ticked again.
    m_meter.setLimits(BenchLowerOn->isChecked() ? std::optional<double>(BenchLower->value()) : std::nullopt,
                      BenchUpperOn->isChecked() ? std::optional<double>(BenchUpper->value()) : std::nullopt);
    BenchLower->setEnabled(BenchLowerOn->isChecked());
    BenchUpper->setEnabled(BenchUpperOn->isChecked());
    saveSettings();
}

// Called by the session for each reading, so it does no drawing itself.
void BenchView::take(const Reading &reading)
{
    // Only what the display tells of it: no copy of the line a reading.
    if (!m_latest)
        m_latest.emplace();
    m_latest->frequencyMhz = reading.frequencyMhz;
    m_latest->correctionDb = reading.correctionDb;
    m_latest->correctionOutside = reading.correctionOutside;
    // Runs for a hidden window too, so averages and statistics have no gaps; only the redraw is
    // skipped, and showEvent makes up for it.
    m_meter.take(reading);
    if (isVisible())
        requestFrame();
}

QString BenchView::statisticsText(qint64 nowMs) const
{
    // Never negative, and the hours are not wrapped at a day. 3725000 ms are 3725 s, shown as
    // 1:02:05.
    const qint64 seconds = std::max<qint64>(0, m_meter.runningMs(nowMs) / 1000);
    const QString running = QStringLiteral("Running %1:%2:%3")
                                .arg(seconds / 3600)
                                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (!m_meter.count())
        return QStringLiteral("No readings yet\n") + running;
    const std::optional<double> sigma = m_meter.sigmaDb();
    // The first arg() fills %1, and the second fills the five remaining places in one pass, in the
    // order minimum, maximum, mean, sigma, running time.
    return QStringLiteral("Count %1    Min %2    Max %3\nMean %4    \u03c3 %5\n%6")
        .arg(m_meter.count())
        .arg(dbmOrDash(m_meter.minDbm()), dbmOrDash(m_meter.maxDbm()), dbmOrDash(m_meter.meanDbm()),
             sigma ? decibels(*sigma, "dB") : QStringLiteral("-"), running);
}

// Marks the labels as out of date and asks for a frame. Many readings before that frame lead to a
// single redraw.
void BenchView::requestFrame()
{
    m_stale = true;
    m_frames->request();
}

void BenchView::showFrame()
{
    // Nothing has changed since the last refresh, so a frame signal alone causes no work.
    if (!m_stale)
        return;
    const qint64 now = m_frames->now();
    // Too soon after the last redraw, the request is renewed so that the latest value still
    // appears if no further reading comes. Should the clock read earlier than the last redraw, it
    // draws at once, as the negative difference would otherwise count as too soon.
    if (m_shownOnce && now >= m_lastShownMs && now - m_lastShownMs < DisplayIntervalMs) {
        m_frames->request(); // a later frame of the window's
        return;
    }
    refresh();
}

// Rebuilds every label from the meter and the session. Drawing for any reason clears the stale
// mark and restarts the display interval, so a pending frame does not repeat the work.
void BenchView::refresh()
{
    m_stale = false;
    m_shownOnce = true;
    m_lastShownMs = m_frames->now();
    const std::optional<CorrectionTable> &table = m_session->correction();
    const std::optional<double> shown = m_meter.shownDbm();
    BenchLevel->setText(shown ? decibels(*shown, "dBm") : QStringLiteral("- dBm"));
    // Relies on the meter having a milliwatt value whenever it has a level; the two must stay set
    // together. The percentage beside the delta below depends on the same rule.
    BenchPower->setText(shown ? powerWithPrefix(*m_meter.shownMilliwatt()) : QStringLiteral("-"));
    BenchFrequency->setText(m_latest && m_latest->frequencyMhz
                                ? QStringLiteral("%1 MHz").arg(*m_latest->frequencyMhz)
                                : QStringLiteral("No frequency sent"));
    BenchCorrection->setText(correctionText(m_latest ? &*m_latest : nullptr, table ? &*table : nullptr));
    BenchNoTable->setEnabled(table.has_value());

    BenchAverageState->setText(m_meter.averagingText());
    BenchRestart->setText(m_meter.restartText());

    const std::optional<double> reference = m_meter.referenceDbm();
    BenchReference->setText(reference ? QStringLiteral("Reference ") + decibels(*reference, "dBm")
                                      : QStringLiteral("No reference"));
    const std::optional<double> deltaDb = m_meter.deltaDb();
    BenchDelta->setText(deltaDb ? QStringLiteral("\u0394 %1    %2 %")
                                      .arg(decibels(*deltaDb, "dB", true))
                                      .arg(benchNumber(*m_meter.deltaPercent(), 2, true))
                                : QString());
    BenchClearReference->setEnabled(reference.has_value());

    // Uses the same clock as resetStatistics, not the frame clock that paces the redraws, since
    // the running time is the difference of two readings of it.
    BenchStatistics->setText(statisticsText(monotonicMs()));

    // Indexed by the number of the meter's limit state, so the rows must keep the order of that
    // enumeration, and a new state needs a row here.
    static const struct {
        const char *text;
        const char *colour;
    } states[] = {{"", "black"}, {"PASS", "#1a8f2e"}, {"LOW", "#c81e1e"}, {"HIGH", "#c81e1e"}};
    const int state = int(m_meter.limitState());
    if (state != m_shownState) {
        // A new style sheet polishes the label anew: only when the state changes.
        m_shownState = state;
        BenchLimitState->setText(QLatin1String(states[state].text));
        BenchLimitState->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(states[state].colour)));
    }
    // One limit is enough to show the count; the other text appears only when neither is set.
    BenchOutside->setText(m_meter.lowerDbm() || m_meter.upperDbm()
                              ? QStringLiteral("Outside the limits: %1").arg(m_meter.outsideCount())
                              : QStringLiteral("No limits set"));
}

// Readings taken while hidden did not update the labels, so they are brought up to date here. The
// timer then keeps the running time moving even when no readings arrive.
void BenchView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_clockTick->start();
    refresh();
}

void BenchView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous event comes from the window system, for instance on minimising. Qt still
    // counts such a window as visible, so the timer keeps running and nothing is saved.
    if (event->spontaneous())
        return;
    m_clockTick->stop();
    saveSettings();
}
