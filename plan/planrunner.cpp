/*
 * Runs a plan as a state machine driven by its timer, by the session's sink calls and by the port
 * opening or closing. A step goes from enterStep, which sends the commands, to openDwell, which
 * adds a collector with a time window; take sorts readings into collectors by stamp. When the
 * clock passes the dwell's end, advance enters the next step, while the old collector stays to
 * catch late lines. The run finishes once the last step is entered and no collector is left. While
 * m_dwelling is set, the last collector is the current step's and must not be finished as a late
 * one.
 */
#include "plan/planrunner.h"

#include "common/monotonic.h"
#include "link/comport.h"
#include "link/scansequence.h"
#include "measure/benchmeter.h"
#include "session/metersession.h"

#include <QTimer>
#include <algorithm>
#include <limits>

namespace
{

QByteArray meterCommand(int mhz)
{
    ScanSequence sequence;
    sequence.start(mhz);
    return sequence.command();
}

} // namespace

PlanRunner::PlanRunner(MeterSession *session, QObject *parent, Clock clock)
    : QObject(parent), m_session(session), m_clock(std::move(clock)), m_timer(new QTimer(this))
{
    if (!m_clock)
        m_clock = monotonicMs;
    m_timer->setSingleShot(true);
    // A step's overhead is the timer's lateness: a coarse timer may be 5% late.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &PlanRunner::advance);
    // Until the session tells its sinks of the link, the port does.
    connect(session->port(), &TComPort::AfterOpen, this, &PlanRunner::begin);
    connect(session->port(), &TComPort::AfterClose, this, &PlanRunner::end);
}

PlanRunner::~PlanRunner()
{
    if (m_session)
        m_session->removeSink(this);
}

// The device is held by a plain pointer and touched again here, so it must be replaced or cleared
// before it is destroyed. Disconnecting the old one keeps its failures from ending a run that no
// longer uses it.
void PlanRunner::setSource(TComPort *source)
{
    if (m_source)
        m_source->disconnect(this);
    m_source = source;
    if (m_source) {
        connect(m_source, &TComPort::failed, this, [this](const QString &message) {
            if (active())
                fail(QStringLiteral("Cannot write to the second device %1: %2")
                         .arg(m_source->Port(), message));
        });
    }
}

void PlanRunner::start(const Plan &plan, const Options &options)
{
    // Ending the old run first lets its listeners get finished before its results are replaced.
    if (active())
        stop();
    m_plan = plan;
    m_options = options;
    m_results.passes = {PassResult{1, {}}};
    m_collectors.clear();
    m_error.clear();
    m_pass = 0;
    m_step = 0;
    m_dwelling = false;
    // Lies below any stamp, so the first dwell starts by its command and settle time alone.
    // openDwell adds 1 to it, which cannot overflow at this end of the range.
    m_lastDwellEndMs = m_previousDwellEndMs = std::numeric_limits<qint64>::min() + 1;
    // A plan without steps counts as entered, so it goes straight to maybeFinished and enterStep
    // never indexes an empty list.
    m_allEntered = m_plan.steps.isEmpty();
    m_session->addSink(this);
    setState(State::Running);
    if (!sendToSource(m_options.startCommands, nullptr))
        return;
    if (m_allEntered)
        maybeFinished();
    else
        enterStep();
}

// Looks the step up by its index in the plan and appends a blank result if the pass has none yet.
// The reference holds only until the list changes again.
StepResult &PlanRunner::resultOf(int pass, int step)
{
    QList<StepResult> &steps = m_results.passes[pass].steps;
    for (StepResult &result : steps) {
        if (result.stepIndex == step)
            return result;
    }
    const PlanStep &planned = m_plan.steps[step];
    StepResult result;
    result.stepIndex = step;
    result.name = planned.name;
    result.frequencyMhz = planned.frequencyMhz;
    result.lowerDbm = planned.lowerDbm;
    result.upperDbm = planned.upperDbm;
    steps << result;
    return steps.last();
}

void PlanRunner::enterStep()
{
    const PlanStep &step = m_plan.steps[m_step];
    StepResult &result = resultOf(m_pass, m_step);
    // Filled by position in the order of StepResult's fields, so a field added or moved there must
    // be matched here. Overwriting the whole result also clears what an interrupted try left.
    result =
        StepResult{m_step, step.name, step.frequencyMhz, 0, {}, {}, {}, {}, step.lowerDbm, step.upperDbm};
    if (!sendToSource(step.sourceCommands.isEmpty() ? m_options.stepCommands : step.sourceCommands, &step))
        return;
    // Set before sending, because the session may call frequencyChanged from within send, and that
    // ignores a command nobody waits for.
    m_awaitingCommand = true;
    m_session->send(meterCommand(step.frequencyMhz), step.frequencyMhz);
    if (!m_session->connected()) {
        // The link is down: the step starts again once it is back.
        m_awaitingCommand = false;
        setState(State::Paused);
        return;
    }
    emit stepStarted(m_pass, m_step);
    if (step.kind == PlanStep::Kind::Manual) {
        setState(State::WaitingForNext);
        return;
    }
    // The dwell counts from the moment the port wrote the command, which
    // the session tells once it knows (at once for some ports).
    if (!m_awaitingCommand)
        openDwell(m_commandMs);
}

// Opens the window for a step's readings, both ends included. A command at 1000 ms with 200 ms
// settle and 1000 ms dwell takes stamps from 1200 to 2200. If the next command goes out at 2200
// with no settle time, its window starts at 2201, so no stamp counts twice.
void PlanRunner::openDwell(qint64 commandMs)
{
    const PlanStep &step = m_plan.steps[m_step];
    Collector collector;
    collector.pass = m_pass;
    collector.step = m_step;
    // Called so that the entry exists and the search below finds it. The collector keeps a
    // position, since a reference would not survive the list growing.
    resultOf(m_pass, m_step);
    const QList<StepResult> &steps = std::as_const(m_results.passes[m_pass].steps);
    collector.result = std::find_if(steps.cbegin(), steps.cend(),
                                    [this](const StepResult &r) { return r.stepIndex == m_step; }) -
                       steps.cbegin();
    collector.frequencyMhz = step.frequencyMhz;
    // A reading at the very end of the step before is that step's alone.
    collector.fromMs = std::max(commandMs + step.settleMs, m_lastDwellEndMs + 1);
    collector.toMs = commandMs + step.settleMs + step.dwellMs;
    collector.statistics = std::make_unique<BenchMeter>();
    m_dwellEndMs = collector.toMs;
    // Lets dropCurrentStep take this dwell's end back. Otherwise, if a dwell due to end at 5000
    // were dropped and the step restarted at 3000, readings up to 5000 would be refused.
    m_previousDwellEndMs = m_lastDwellEndMs;
    m_lastDwellEndMs = collector.toMs;
    m_collectors.push_back(std::move(collector));
    m_dwelling = true;
    schedule();
}

void PlanRunner::next()
{
    if (m_state != State::WaitingForNext)
        return;
    // Must come before openDwell, whose call to schedule counts a dwell's end only while Running.
    // The time is the moment of the call, as the command may have gone out long before.
    setState(State::Running);
    openDwell(m_clock());
}

// Commands for other frequencies are ignored. For a manual step only the time is noted, since next
// opens its dwell.
void PlanRunner::frequencyChanged(int mhz, qint64 sentMs)
{
    if (!m_awaitingCommand || mhz != m_plan.steps[m_step].frequencyMhz)
        return;
    m_awaitingCommand = false;
    m_commandMs = sentMs;
    if (m_state == State::Running && !m_dwelling && m_plan.steps[m_step].kind != PlanStep::Kind::Manual)
        openDwell(sentMs);
}

void PlanRunner::take(const Reading &reading)
{
    const qint64 stamp = reading.line.monotonicMs;
    m_attenuatorDb = reading.attenuatorDb;
    bool anyLate = false;
    for (Collector &collector : m_collectors) {
        if (stamp > collector.toMs) {
            anyLate = true;
            continue;
        }
        if (stamp < collector.fromMs || reading.frequencyMhz != collector.frequencyMhz)
            continue;
        collector.statistics->take(reading);
        StepResult &result = m_results.passes[collector.pass].steps[collector.result];
        result.take(*collector.statistics);
        // StepResult::take has just judged the step against its limits; the verdict is withheld
        // until finishCollector, as more readings may change it.
        result.state = StepResult::State::Pending;
        emit stepUpdated(collector.pass, collector.step);
    }
    if (anyLate) {
        // Lines come in order: nothing stamped before this one is still to come.
        for (std::size_t i = m_collectors.size(); i-- > 0;) {
            // Walking backwards keeps the remaining indexes right while finishCollector erases.
            // The open dwell's collector is spared even when the stamp is past its end, because
            // stepDone has to close it first.
            if (m_collectors[i].toMs < stamp && !(m_dwelling && i + 1 == m_collectors.size()))
                finishCollector(i);
        }
    }
    advance();
}

// Ends at most one dwell per call; if the clock is further on, schedule sets a delay of 0 and the
// timer comes back at once. The state is checked again after stepDone because entering a step can
// fail the run.
void PlanRunner::advance()
{
    if (!active())
        return;
    const qint64 now = m_clock();
    if (m_state == State::Running && m_dwelling && now >= m_dwellEndMs)
        stepDone();
    if (!active())
        return;
    finishCollectors(now);
    maybeFinished();
    if (active())
        schedule();
}

void PlanRunner::stepDone()
{
    // From here the step's collector counts as a late one and may be finished by a later stamp or
    // by the grace time.
    m_dwelling = false;
    if (m_step + 1 < m_plan.steps.size()) {
        ++m_step;
        enterStep();
        return;
    }
    // With 2 passes, the run is fully entered after the last step of pass index 1. With 0 the test
    // never holds and passes are added until the run is stopped.
    if (m_options.passes > 0 && m_pass + 1 >= m_options.passes) {
        m_allEntered = true;
        return;
    }
    ++m_pass;
    m_step = 0;
    m_results.passes << PassResult{m_pass + 1, {}};
    enterStep();
}

// Callers skip this once m_allEntered is set, since m_step then names a completed step whose
// result must stay. The removed result is the last of its pass, so the positions held by other
// collectors remain right.
void PlanRunner::dropCurrentStep()
{
    if (m_dwelling) {
        m_collectors.pop_back();
        m_lastDwellEndMs = m_previousDwellEndMs;
    }
    m_dwelling = false;
    m_results.passes[m_pass].steps.removeIf([this](const StepResult &s) { return s.stepIndex == m_step; });
}

void PlanRunner::finishCollector(std::size_t index)
{
    const Collector &collector = m_collectors[index];
    // Copied because the erase below destroys the collector they are read from.
    const int pass = collector.pass;
    const int step = collector.step;
    m_results.passes[pass].steps[collector.result].take(*collector.statistics);
    m_collectors.erase(m_collectors.begin() + std::ptrdiff_t(index));
    emit stepFinished(pass, step);
}

void PlanRunner::finishCollectors(qint64 nowMs)
{
    for (std::size_t i = m_collectors.size(); i-- > 0;) {
        if (nowMs >= m_collectors[i].toMs + FinalGraceMs && !(m_dwelling && i + 1 == m_collectors.size()))
            finishCollector(i);
    }
}

void PlanRunner::maybeFinished()
{
    if (m_state != State::Running || !m_allEntered || !m_collectors.empty())
        return;
    // Sent while still Running, so that a failure here can end the run as Failed; the check below
    // then keeps finished from being emitted again.
    sendToSource(m_options.endCommands, nullptr);
    if (m_state != State::Running)
        return;
    m_timer->stop();
    m_session->removeSink(this);
    setState(State::Finished);
    emit finished();
}

void PlanRunner::stop()
{
    if (!active())
        return;
    m_timer->stop();
    if (!m_allEntered)
        dropCurrentStep();
    while (!m_collectors.empty())
        finishCollector(m_collectors.size() - 1);
    m_session->removeSink(this);
    // Set before the end commands, unlike in maybeFinished: fail ignores an inactive run, so a
    // device that cannot be written to leaves the run Stopped.
    setState(State::Stopped);
    if (m_source && m_source->Connected())
        sendToSource(m_options.endCommands, nullptr);
    emit finished();
}

void PlanRunner::begin()
{
    if (m_state != State::Paused)
        return;
    // Whoever opened the port may send the meter a frequency of its own as
    // it comes up; the step's command goes after it.
    QTimer::singleShot(0, this, [this] {
        // The run may have been stopped or the port closed since this was queued. If port and
        // session both reported the opening, the second call finds the run already resumed.
        if (m_state == State::Paused && m_session && m_session->port()->Connected()) {
            setState(State::Running);
            enterStep();
        }
    });
}

// The interrupted step is dropped whole and entered anew by begin. If every step was already
// entered, the link is no longer needed and the run finishes instead of pausing.
void PlanRunner::end()
{
    if (m_state != State::Running && m_state != State::WaitingForNext)
        return;
    m_timer->stop();
    if (!m_allEntered)
        dropCurrentStep();
    // Everything the port received was handed on before it closed.
    while (!m_collectors.empty())
        finishCollector(m_collectors.size() - 1);
    if (m_allEntered) {
        maybeFinished();
        return;
    }
    setState(State::Paused);
}

// Having no second device or no commands counts as success. Without a step, as for the start and
// end commands, placeholders go out unreplaced.
bool PlanRunner::sendToSource(const QStringList &commands, const PlanStep *step)
{
    if (!m_source || commands.isEmpty())
        return true;
    if (!m_source->Connected()) {
        fail(QStringLiteral("The second device %1 is not connected").arg(m_source->Port()));
        return false;
    }
    for (const QString &command : commands)
        m_source->WriteStr(step ? sourceText(command, *step, m_step) : command.toUtf8() + '\n');
    return true;
}

QByteArray PlanRunner::sourceText(const QString &command, const PlanStep &step, int stepIndex)
{
    QString text = command;
    text.replace(QLatin1String("{mhz}"), QString::number(step.frequencyMhz));
    // Widened before multiplying: 5658 MHz gives 5658000000, more than a 32-bit int holds.
    text.replace(QLatin1String("{hz}"), QString::number(qint64(step.frequencyMhz) * 1000000));
    text.replace(QLatin1String("{name}"), step.name);
    text.replace(QLatin1String("{step}"), QString::number(stepIndex + 1));
    return text.toUtf8() + '\n';
}

void PlanRunner::fail(const QString &message)
{
    if (!active())
        return;
    m_timer->stop();
    m_error = message;
    if (!m_allEntered)
        dropCurrentStep();
    while (!m_collectors.empty())
        finishCollector(m_collectors.size() - 1);
    m_session->removeSink(this);
    setState(State::Failed);
    emit failed(message);
    emit finished();
}

// Arms the one timer for the earliest thing due. With the current dwell ending at 2500 and an
// older one that ended at 2200, final at 2700, it wakes at 2500. Waking early does no harm, as
// advance compares with the clock and schedules again.
void PlanRunner::schedule()
{
    std::optional<qint64> due;
    if (m_dwelling && m_state == State::Running)
        due = m_dwellEndMs;
    for (std::size_t i = 0; i < m_collectors.size(); ++i) {
        if (m_dwelling && i + 1 == m_collectors.size())
            continue;
        const qint64 final = m_collectors[i].toMs + FinalGraceMs;
        due = due ? std::min(*due, final) : final;
    }
    if (!due) {
        m_timer->stop();
        return;
    }
    m_timer->start(int(std::clamp<qint64>(*due - m_clock(), 0, PlanStep::MaxTimeMs * 2)));
}

QString PlanRunner::prompt() const
{
    if (m_state != State::WaitingForNext)
        return {};
    const PlanStep &step = m_plan.steps[m_step];
    if (!step.prompt.isEmpty())
        return step.prompt;
    return QStringLiteral("Step %1 (%2 MHz): press Next").arg(step.name).arg(step.frequencyMhz);
}

void PlanRunner::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
