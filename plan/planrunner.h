#pragma once

#include "plan/plan.h"
#include "plan/planresults.h"
#include "session/readingsink.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class BenchMeter;
class MeterSession;
class QTimer;
class TComPort;

/// Runs a plan on a MeterSession: each step sends the meter its frequency
/// (and a second device its commands first), waits out the settle time and
/// takes the readings of the dwell. A reading belongs to a step by its
/// arrival stamp against the time the step's command went out, never by
/// when it was parsed: the next step's command may already be out when the
/// last lines of a step come in.
///
/// Time comes from the clock; advance() moves the plan on to what the clock
/// says. The runner's own timer calls it on time, tests call it directly.
class PlanRunner : public QObject, public ReadingSink
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    /// A step's result is final once a reading stamped after its dwell has
    /// come in, or this long after the dwell's end without one.
    static constexpr int FinalGraceMs = 500;

    enum class State { Idle, Running, WaitingForNext, Paused, Finished, Stopped, Failed };

    struct Options {
        /// 0 runs until stopped.
        int passes = 1;
        /// For the second device, with a line feed each.
        QStringList startCommands{QStringLiteral(":OUTP ON")};
        QStringList stepCommands{QStringLiteral(":FREQ {hz}")};
        QStringList endCommands{QStringLiteral(":OUTP OFF")};
    };

    /// The runner takes the session's readings from start to the end of the run.
    explicit PlanRunner(MeterSession *session, QObject *parent = nullptr, Clock clock = {});
    ~PlanRunner() override;

    /// The second device, open, or none. It is not owned.
    void setSource(TComPort *source);
    TComPort *source() const { return m_source; }

    /// Starts the plan from its first step; the results of a run before are
    /// dropped, its reference is kept.
    void start(const Plan &plan, const Options &options);
    void start(const Plan &plan) { start(plan, Options{}); }
    /// Ends a manual step's wait: its settle and dwell start now.
    void next();
    /// Ends the run; every step finished so far keeps its result.
    void stop();
    void advance();

    State state() const { return m_state; }
    bool active() const
    {
        return m_state == State::Running || m_state == State::WaitingForNext || m_state == State::Paused;
    }
    const Plan &plan() const { return m_plan; }
    const PlanResults &results() const { return m_results; }
    PlanResults &results() { return m_results; }
    /// The pass and step under way (from 0), while active.
    int currentPass() const { return m_pass; }
    int currentStep() const { return m_step; }
    /// The prompt of the manual step that waits for Next.
    QString prompt() const;
    /// The attenuator of the newest reading the run took.
    const std::optional<int> &attenuatorDb() const { return m_attenuatorDb; }
    /// The reason of a failed run.
    const QString &error() const { return m_error; }
    /// The text a second-device command becomes at a step (from 0).
    static QByteArray sourceText(const QString &command, const PlanStep &step, int stepIndex);

    void begin() override;
    void take(const Reading &reading) override;
    void frequencyChanged(int mhz, qint64 sentMs) override;
    void end() override;

signals:
    void stateChanged(PlanRunner::State state);
    /// A step's command went out (for a manual step: it waits for Next).
    void stepStarted(int pass, int step);
    /// A step's numbers changed with a reading.
    void stepUpdated(int pass, int step);
    /// A step's result is final.
    void stepFinished(int pass, int step);
    /// The run ended: all passes done, stopped or failed.
    void finished();
    /// The run failed: a second device's command could not be written.
    void failed(const QString &message);

private:
    struct Collector {
        int pass = 0;
        int step = 0;
        /// Where its result is in the pass's list, which only grows at its end
        /// while the collector lives.
        qsizetype result = 0;
        int frequencyMhz = 0;
        qint64 fromMs = 0;
        qint64 toMs = 0;
        std::unique_ptr<BenchMeter> statistics;
    };

    void setState(State state);
    void enterStep();
    void openDwell(qint64 commandMs);
    void stepDone();
    /// The step under way loses its dwell and its result.
    void dropCurrentStep();
    void finishCollector(std::size_t index);
    void finishCollectors(qint64 nowMs);
    void maybeFinished();
    bool sendToSource(const QStringList &commands, const PlanStep *step);
    void fail(const QString &message);
    void schedule();
    StepResult &resultOf(int pass, int step);

    /// The window may take the session down before its views.
    QPointer<MeterSession> m_session;
    Clock m_clock;
    QTimer *m_timer;
    TComPort *m_source = nullptr;
    Plan m_plan;
    Options m_options;
    PlanResults m_results;
    State m_state = State::Idle;
    QString m_error;
    int m_pass = 0;
    int m_step = 0;
    /// Waiting for the meter's command of the current step to go out.
    bool m_awaitingCommand = false;
    /// The current step's dwell is open (the newest collector is its).
    bool m_dwelling = false;
    /// Every step of the last pass has been entered: the run ends once
    /// their results are final.
    bool m_allEntered = false;
    qint64 m_commandMs = 0;
    qint64 m_dwellEndMs = 0;
    /// The ends of the newest dwell and the one before: a reading at a
    /// dwell's very end is not the next step's.
    qint64 m_lastDwellEndMs = 0;
    qint64 m_previousDwellEndMs = 0;
    std::deque<Collector> m_collectors;
    std::optional<int> m_attenuatorDb;
};
