/*
 * Checks which readings the plan runner credits to which step, and how it ends, pauses and repeats
 * steps. Each test builds a session on a pseudo-terminal and a runner on that session, both
 * reading one clock that stands still until the test moves it. Readings are handed straight to the
 * session with a stamp of the test's choosing, so a case can sit on the exact millisecond where a
 * settle or dwell ends. Commands take the real way through the port and are read back at the
 * terminal's other end. A step's result is settled by a reading stamped after its dwell or,
 * failing that, by a grace period.
 */
#include "link/comport.h"
#include "plan/planrunner.h"
#include "session/metersession.h"
#include "support/pty.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

namespace
{

QString lineOf(double dbm)
{
    // One decimal, so -20 becomes " -20.0  dBm 100". The test levels have at most one decimal,
    // otherwise the parsed value would differ from the number a test compares with.
    return QStringLiteral(" %1  dBm 100").arg(dbm, 0, 'f', 1);
}

// The defaults fit settleAndDwell(): a command at 1000 gives a window from 1300 to 2300. Most
// other tests pass a settle of 0 to keep the sums short.
PlanStep step(const QString &name, int mhz, int settleMs = 300, int dwellMs = 1000)
{
    PlanStep s;
    s.name = name;
    s.frequencyMhz = mhz;
    s.settleMs = settleMs;
    s.dwellMs = dwellMs;
    return s;
}

Plan planOf(QList<PlanStep> steps)
{
    Plan plan;
    plan.name = QStringLiteral("test");
    plan.steps = std::move(steps);
    return plan;
}

QByteArray command(int mhz)
{
    // command(433) is "$433+00.0#", ten bytes, and a four-digit frequency gives eleven. Tests use
    // the size to know how many bytes to wait for.
    return QByteArray("$") + QByteArray::number(mhz) + "+00.0#";
}

} // namespace

/// The plan runner on a session whose clock the test holds: which readings make a step, the statistics,
/// limits, manual steps, a lost port, stopping and a second device.
class TestPlanRunner : public QObject
{
    Q_OBJECT

private:
    // Milliseconds. Session and runner read this through the same lambda, so one write moves the
    // time for both.
    qint64 m_now = 0;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<MeterSession> m_session;
    std::unique_ptr<PlanRunner> m_runner;

    /// The port writes the commands sent so far, and so times them, before
    /// the test's clock moves on.
    void written() { QTRY_VERIFY_WITH_TIMEOUT(!m_session->commandsPending(), 20000); }
    /// A reading whose line arrived at stampMs, handed over now.
    void reading(qint64 stampMs, double dbm)
    {
        // Taking the line bypasses the terminal and leaves m_now alone, so a stamp may lie behind
        // or ahead of the clock. The second wait is there because a reading can end a step and so
        // lead to another command.
        written();
        m_session->take({lineOf(dbm), stampMs, 1700000000000 + stampMs}, true);
        written();
    }
    void at(qint64 ms)
    {
        // Commands still queued must be timed by the old clock, so the wait comes before m_now
        // changes. The wait after advance() does the same for a command that this very move sends,
        // as when at(100) ends a dwell.
        written();
        m_now = ms;
        m_runner->advance();
        written();
    }
    const StepResult &result(int pass, int step) const
    {
        // Looks for the step's index rather than its place in the list, because a pass lists
        // finished steps and may be shorter than the plan. The pass itself must exist. Asking for
        // a step without a result aborts the whole test program.
        for (const StepResult &r : m_runner->results().passes[pass].steps) {
            if (r.stepIndex == step)
                return r;
        }
        qFatal("no such step");
    }

private slots:
    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->error()));
        m_now = 0;
        // Captures this, not the value, so later changes to m_now are seen at each call.
        const auto clock = [this] { return m_now; };
        m_session = std::make_unique<MeterSession>(nullptr, clock);
        m_session->port()->setPort(m_pty->slavePath());
        m_session->port()->Open();
        QVERIFY(m_session->port()->Connected());
        m_runner = std::make_unique<PlanRunner>(m_session.get(), nullptr, clock);
    }
    void cleanup()
    {
        // The reverse of init(): the runner was built on the session, and the session's port has
        // the terminal open.
        m_runner.reset();
        m_session.reset();
        m_pty.reset();
    }

    void settleAndDwell_data()
    {
        // The frequency commanded before the plan starts. 5658 is also the step's own frequency,
        // which shows that a match in frequency is not enough for a reading to count.
        QTest::addColumn<int>("earlierMhz");
        QTest::addColumn<qint64>("stampMs");
        QTest::addColumn<bool>("counts");

        // The step's command goes out at 1000; settle 300, dwell 1000.
        QTest::newRow("before the command, at another frequency") << 433 << qint64(999) << false;
        QTest::newRow("before the command, at the same frequency") << 5658 << qint64(999) << false;
        QTest::newRow("with the command") << 433 << qint64(1000) << false;
        // The settle ends at 1000 + 300 = 1300 and that moment already counts, so 1299 is the last
        // stamp that is too early.
        QTest::newRow("at the settle's last moment") << 433 << qint64(1299) << false;
        QTest::newRow("at the settle's end") << 433 << qint64(1300) << true;
        QTest::newRow("within the dwell") << 433 << qint64(1800) << true;
        // The dwell ends at 1300 + 1000 = 2300, inclusive. A stamp of 2301 falls out.
        QTest::newRow("at the dwell's end") << 433 << qint64(2300) << true;
        QTest::newRow("just after the dwell") << 433 << qint64(2301) << false;
    }
    void settleAndDwell()
    {
        QFETCH(int, earlierMhz);
        QFETCH(qint64, stampMs);
        QFETCH(bool, counts);
        // Sent while the clock still reads 0. The clock then moves to 1000, so the plan's command
        // has a time of its own.
        m_session->send(command(earlierMhz), earlierMhz);
        m_now = 1000;
        QSignalSpy finished(m_runner.get(), &PlanRunner::finished);
        m_runner->start(planOf({step(QStringLiteral("R1"), 5658)}));
        // Both commands are expected even in the row where they are equal: a step sends its
        // frequency although the meter is already on it.
        QCOMPARE(m_pty->receive(command(earlierMhz).size() + command(5658).size()),
                 command(earlierMhz) + command(5658));
        reading(stampMs, -20);
        at(2300);
        QCOMPARE(finished.size(), 0); // a line stamped within the dwell may still be on its way
        // A stamp of 2350 lies past 2300, so nothing from the dwell can still follow and the step
        // is decided. Its -30 is not counted, hence the expected count of 0 or 1.
        reading(2350, -30);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        const StepResult &r = result(0, 0);
        QCOMPARE(r.count, counts ? 1 : 0);
        QCOMPARE(r.state, counts ? StepResult::State::Pass : StepResult::State::NoReading);
        QCOMPARE(stateText(r.state), counts ? QStringLiteral("PASS") : QStringLiteral("NO READING"));
    }

    void noReadingGoesOnToTheNextStep()
    {
        // Step a has the window 0 to 100 and b has 100 to 200. The one reading, stamped 150,
        // belongs to b, so a ends empty and the plan still moves on.
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 200, 0, 100)}));
        at(100);
        QCOMPARE(m_runner->currentStep(), 1);
        QCOMPARE(m_session->commandedFrequency(), 200);
        reading(150, -10);
        at(200);
        // Nothing after either dwell came in: the grace decides.
        QCOMPARE(m_runner->state(), PlanRunner::State::Running);
        at(200 + PlanRunner::FinalGraceMs);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        QCOMPARE(result(0, 0).state, StepResult::State::NoReading);
        QCOMPARE(result(0, 1).state, StepResult::State::Pass);
        // One step without a reading is enough to deny the whole plan its pass, although b passed.
        QVERIFY(!m_runner->results().allPassed());
    }

    void lateLinesCountForTheirOwnStep()
    {
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 200, 0, 100)}));
        at(100);          // b's command is out
        // The clock stands at 100 here, but the stamp decides and not the moment of arrival: 99 is
        // within a's window. The next stamp, 101, lies past it and settles a's result.
        reading(99, -10); // measured in a's dwell, parsed after b's command
        reading(101, -50);
        QCOMPARE(result(0, 0).count, 1);
        QCOMPARE(*result(0, 0).meanDbm, -10.0);
        QCOMPARE(result(0, 0).state, StepResult::State::Pass);
        QCOMPARE(result(0, 1).count, 1);
        QCOMPARE(*result(0, 1).meanDbm, -50.0);
    }

    void aReadingBelongsToOneStepOnly()
    {
        // Two steps on one channel, no settle: the second's command goes out at the first's dwell end.
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 100, 0, 100)}));
        at(100);
        // 100 is both the end of a's dwell and the time of b's command. It goes to a alone; if it
        // counted for both, b would have two readings and another mean.
        reading(100, -10);
        reading(101, -20);
        at(200);
        reading(201, 0);
        QCOMPARE(result(0, 0).count, 1);
        QCOMPARE(*result(0, 0).meanDbm, -10.0);
        QCOMPARE(result(0, 1).count, 1);
        QCOMPARE(*result(0, 1).meanDbm, -20.0);
    }

    void statisticsAgainstAPlainComputation()
    {
        // The -25.0 sets the two ways of averaging apart: the mean of the powers is about -20.23
        // dBm, the plain mean of the dB values about -20.54. Averaging the wrong quantity
        // therefore fails the test clearly.
        const QList<double> levels{-20.3, -19.8, -20.1, -25.0, -19.9, -20.0, -18.7};
        m_runner->start(planOf({step(QStringLiteral("s"), 2400, 0, 1000)}));
        // The stamps run from 10 to 610, all inside the dwell of 1000.
        for (qsizetype i = 0; i < levels.size(); ++i)
            reading(10 + 100 * i, levels[i]);
        // No reading follows the dwell, so the step ends by the grace.
        at(1000 + PlanRunner::FinalGraceMs);
        double power = 0;
        double sum = 0;
        for (double level : levels) {
            // From dBm to milliwatts, as the mean level is taken over power.
            power += std::pow(10.0, level / 10);
            sum += level;
        }
        const double n = double(levels.size());
        const double meanDb = sum / n;
        double squares = 0;
        // The spread is taken around the mean of the dB values, not around the power mean, and
        // divided by n - 1, here 6.
        for (double level : levels)
            squares += (level - meanDb) * (level - meanDb);
        const StepResult &r = result(0, 0);
        QCOMPARE(r.count, levels.size());
        QVERIFY(std::abs(*r.meanDbm - 10 * std::log10(power / n)) < 1e-9);
        QCOMPARE(*r.minDbm, -25.0);
        QCOMPARE(*r.maxDbm, -18.7);
        QVERIFY(std::abs(*r.sigmaDb - std::sqrt(squares / (n - 1))) < 1e-9);
        QVERIFY(std::abs(*r.powerMilliwatt() - power / n * 1) < 1e-12);
    }

    void limits_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("state");
        QTest::newRow("below") << -30.5 << "LOW";
        // Both limits belong to the allowed range: -30.0 and -10.0 pass, while -9.9, a tenth
        // above, is already HIGH.
        QTest::newRow("at the lower limit") << -30.0 << "PASS";
        QTest::newRow("between") << -20.0 << "PASS";
        QTest::newRow("at the upper limit") << -10.0 << "PASS";
        QTest::newRow("above") << -9.9 << "HIGH";
    }
    void limits()
    {
        QFETCH(double, level);
        QFETCH(QString, state);
        PlanStep limited = step(QStringLiteral("l"), 5800, 0, 100);
        limited.lowerDbm = -30;
        limited.upperDbm = -10;
        m_runner->start(planOf({limited}));
        reading(50, level);
        at(100);
        // Stamped past the dwell's end at 100, it closes the step without being counted.
        reading(101, level);
        QCOMPARE(stateText(result(0, 0).state), state);
    }

    void manualStepWaitsForNext()
    {
        PlanStep manual = step(QStringLiteral("25 mW"), 5800, 100, 200);
        manual.kind = PlanStep::Kind::Manual;
        manual.prompt = QStringLiteral("Set 25 mW");
        m_runner->start(planOf({manual}));
        QCOMPARE(m_runner->state(), PlanRunner::State::WaitingForNext);
        QCOMPARE(m_runner->prompt(), QStringLiteral("Set 25 mW"));
        QCOMPARE(m_session->commandedFrequency(), 5800);
        reading(500, -40); // the user is still turning the knob
        // Far beyond the 100 + 200 ms of the step: a manual step does not run out while it waits.
        at(5000);
        QCOMPARE(m_runner->state(), PlanRunner::State::WaitingForNext);
        // The step's times start here, at 5000: settling until 5100, dwell until 5300. So 5050 is
        // too early, 5150 counts and 5301 closes the step.
        m_runner->next();
        QCOMPARE(m_runner->state(), PlanRunner::State::Running);
        reading(5050, -41); // settling
        reading(5150, -14);
        at(5300);
        reading(5301, -14);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        QCOMPARE(result(0, 0).count, 1);
        QCOMPARE(*result(0, 0).meanDbm, -14.0);
    }

    void passesAreKept()
    {
        PlanRunner::Options twice;
        twice.passes = 2;
        m_runner->start(planOf({step(QStringLiteral("a"), 100, 0, 100)}), twice);
        reading(50, -10);
        at(100);
        // Passes are counted from 0, so this is the second one, running from 100 to 200.
        QCOMPARE(m_runner->currentPass(), 1);
        reading(150, -12);
        at(200);
        reading(201, 0);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        QCOMPARE(m_runner->results().passes.size(), 2);
        QCOMPARE(*result(0, 0).meanDbm, -10.0);
        QCOMPARE(*result(1, 0).meanDbm, -12.0);
    }

    void untilStoppedKeepsWhatWasMeasured()
    {
        PlanRunner::Options endless;
        // Zero passes means repeating until stop() is called.
        endless.passes = 0;
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 200, 0, 100)}),
            endless);
        // A pass lasts 200 ms. The last turn is at 1040, which is in the sixth pass, index 5,
        // during its first step. The reading at 1010 has by then settled the last step of the
        // fifth pass, whose dwell ended at 1000.
        for (qint64 t = 0; t < 1050; t += 10) {
            reading(t, -10);
            at(t);
        }
        QCOMPARE(m_runner->currentPass(), 5);
        m_runner->stop();
        QCOMPARE(m_runner->state(), PlanRunner::State::Stopped);
        QCOMPARE(m_runner->results().passes.size(), 6);
        QCOMPARE(m_runner->results().passes[4].steps.size(), 2);
        QCOMPARE(result(4, 1).state, StepResult::State::Pass);
        QCOMPARE(m_runner->results().passes[5].steps.size(), 0); // the step under way is not whole
    }

    void lostPortPausesAndGoesOnFromTheSameStep()
    {
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 200, 0, 100)}));
        reading(50, -10);
        at(100);
        // Belongs to b and also closes a. It is lost with the port: b is measured afresh, so its
        // mean at the end is -30 and not a mix with -20.
        reading(120, -20);
        // Takes the two commands already sent out of the terminal, so that the read after
        // reopening can see nothing but b's repeated command.
        m_pty->receive(command(100).size() + command(200).size());
        m_session->port()->Close();
        QCOMPARE(m_runner->state(), PlanRunner::State::Paused);
        QCOMPARE(result(0, 0).state, StepResult::State::Pass);
        QCOMPARE(m_runner->results().passes[0].steps.size(), 1);
        // Time passing does not wake a paused plan. The repeated command then goes out at 10000,
        // which gives b the window 10000 to 10100.
        at(10000);
        QCOMPARE(m_runner->state(), PlanRunner::State::Paused);
        m_session->port()->Open();
        QTRY_COMPARE(m_runner->state(), PlanRunner::State::Running);
        QCOMPARE(m_pty->receive(command(200).size()), command(200));
        reading(10050, -30);
        at(10100);
        reading(10101, -30);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        QCOMPARE(result(0, 1).count, 1);
        QCOMPARE(*result(0, 1).meanDbm, -30.0);
    }

    void aQuickReturnGivesTheStepAWholeDwell()
    {
        m_runner->start(
            planOf({step(QStringLiteral("a"), 100, 0, 100), step(QStringLiteral("b"), 200, 0, 100)}));
        at(100);
        // b was commanded at 100 and would have ended at 200. The command sent after the return is
        // timed 120, so the dwell now runs to 220.
        m_now = 120;
        m_session->port()->Close();
        m_session->port()->Open(); // back before b's first dwell would have ended
        QTRY_COMPARE(m_runner->state(), PlanRunner::State::Running);
        reading(130, -20);
        at(220);
        QCOMPARE(m_runner->state(), PlanRunner::State::Running); // the dwell runs from the new command
        reading(219, -20);
        at(230);
        reading(231, 0);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        // The stamps 130 and 219 both count. Had the old dwell been kept, 219 would lie outside it
        // and the count would be 1.
        QCOMPARE(result(0, 1).count, 2);
    }

    void secondDeviceGetsItsCommands()
    {
        PtyPair generator;
        QVERIFY(generator.isOpen());
        TComPort source;
        source.setPort(generator.slavePath());
        source.Open();
        m_runner->setSource(&source);
        PlanStep own = step(QStringLiteral("B2"), 5752, 0, 100);
        // A step's own text takes the place of the :FREQ line for that step. {step} counts from 1,
        // so the second step sends "CH B2 2 5752".
        own.sourceCommands = QStringList{QStringLiteral("CH {name} {step} {mhz}")};
        m_runner->start(planOf({step(QStringLiteral("a"), 2400, 0, 100), own}));
        at(100);
        // No readings are given: what the second device receives does not depend on them, and the
        // grace ends the plan.
        at(200 + PlanRunner::FinalGraceMs);
        QCOMPARE(m_runner->state(), PlanRunner::State::Finished);
        // The output goes on once before the first step and off once after the last. The frequency
        // is sent in hertz.
        const QByteArray sent = ":OUTP ON\n:FREQ 2400000000\nCH B2 2 5752\n:OUTP OFF\n";
        QCOMPARE(generator.receive(sent.size()), sent);
    }

    void secondDeviceFailureStopsThePlanOnce()
    {
        PtyPair generator;
        QVERIFY(generator.isOpen());
        TComPort source;
        source.setPort(generator.slavePath());
        source.Open();
        m_runner->setSource(&source);
        QSignalSpy failed(m_runner.get(), &PlanRunner::failed);
        m_runner->start(
            planOf({step(QStringLiteral("a"), 2400, 0, 100), step(QStringLiteral("b"), 2500, 0, 100)}));
        reading(50, -10);
        // Closed while a is running and already has its reading. When b is due at 100 its command
        // cannot be delivered, and the plan ends as failed.
        source.Close();
        at(100);
        QCOMPARE(m_runner->state(), PlanRunner::State::Failed);
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().contains(generator.slavePath()));
        QCOMPARE(m_runner->results().passes[0].steps.size(), 1); // the first step keeps its result
    }

    void commandTexts()
    {
        const PlanStep s = step(QStringLiteral("R8"), 5917);
        // Index 7 gives step 8, and a line end is added to the text. 5917 MHz is 5917000000 Hz,
        // more than 32 bits hold, so the conversion needs a wider integer.
        QCOMPARE(PlanRunner::sourceText(QStringLiteral(":FREQ {hz};NAME {name};STEP {step};{mhz} MHz"), s, 7),
                 QByteArray(":FREQ 5917000000;NAME R8;STEP 8;5917 MHz\n"));
    }
};

// Runs without a display, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestPlanRunner)
#include "tst_planrunner.moc"
