// Plans run over a real line: the simulated meter on its pseudo-terminal, its generator on a TCP port.

#include "link/comport.h"
#include "measure/correctiontable.h"
#include "plan/planbatch.h"
#include "plan/planrunner.h"
#include "plan/response.h"
#include "session/metersession.h"
#include "support/csvread.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace
{

// The limit for a single wait, not a delay: the waits end as soon as their condition holds.
constexpr int WaitMs = 10000;

// Looks one folder above the test program, so it depends on the build's folder layout.
QString simulatorPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../corvanerf-metersim");
}

/// The simulated meter's level at a frequency, without noise, as its README gives it.
double simulatedLevel(int mhz)
{
    // A bell curve over a floor of -70 dBm: the peak at 2400 MHz is -20 dBm, 1800 MHz gives about
    // -53.8 dBm, and 433 MHz is practically on the floor. The limits and expected means in the
    // tests come from this formula, so it has to follow the simulator.
    const double offset = (mhz - 2400.0) / 400.0;
    return -70 + 50 * std::exp(-0.5 * offset * offset);
}

// The loss is 2 dB in the middle. At 2350 and 2450 MHz x is -1 and 1, which adds 10 * log10(2),
// about 3 dB, so the filter is 100 MHz wide between its 3 dB points.
double knownFilterLossDb(double mhz)
{
    const double x = (mhz - 2400) / 50;
    return 2 + 10 * std::log10(1 + std::pow(x, 6));
}

// Port 0 lets the system choose an unused port. The server closes when the function returns, which
// releases the number for the simulator to listen on.
int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// The simulator as a separate process, serving the link.
class Simulator
{
public:
    // A failed check returns early from a test; the destructor still ends the process then.
    ~Simulator() { stop(); }
    // A running process does not yet have its terminal ready, so this also waits for the link to
    // appear. It gives up early if the process ends by itself. The wait blocks the calling thread
    // without running its event loop.
    bool start(const QString &link, const QStringList &arguments)
    {
        m_process.start(simulatorPath(), QStringList{QStringLiteral("--link"), link} + arguments);
        if (!m_process.waitForStarted(WaitMs))
            return false;
        QDeadlineTimer deadline(WaitMs);
        while (!QFileInfo::exists(link)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // May be called again on a stopped simulator, as the destructor does after an explicit stop.
    // The process is first asked to end and is killed if it has not done so within WaitMs.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(WaitMs))
            m_process.kill();
    }

private:
    QProcess m_process;
};

// Sets no limits, so a step passes on any level unless the test adds one. The name is the
// frequency as text, which is why the output lines begin with the number twice, as in "2400 2400
// MHz".
PlanStep step(int mhz, int settleMs, int dwellMs)
{
    PlanStep s;
    s.name = QString::number(mhz);
    s.frequencyMhz = mhz;
    s.settleMs = settleMs;
    s.dwellMs = dwellMs;
    return s;
}

Plan planOf(const QList<int> &mhz, int settleMs, int dwellMs)
{
    Plan plan;
    plan.name = QStringLiteral("e2e");
    for (int f : mhz)
        plan.steps << step(f, settleMs, dwellMs);
    return plan;
}

} // namespace

// All tests share one temporary folder and one link path, but each starts its own simulator and
// session. The folder and the results files in it go when the test object is destroyed.
class TestPlanEnd2End : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString link() const { return m_dir.filePath(QStringLiteral("meter")); }

private slots:
    // When this fails, QTest runs none of the test functions, so a simulator that was not built
    // shows up as one clear message.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(simulatorPath()).isExecutable(), qPrintable(simulatorPath() + " is not built"));
    }
    // Runs before each test function. A link left by an earlier simulator would make
    // Simulator::start return before the new terminal exists.
    void init() { QFile::remove(link()); }

    void automaticPlanWithLatency()
    {
        Simulator sim;
        QVERIFY(
            sim.start(link(), {QStringLiteral("--latency"), QStringLiteral("200"), QStringLiteral("--rate"),
                               QStringLiteral("100"), QStringLiteral("--seed"), QStringLiteral("7")}));
        MeterSession session;
        session.port()->setPort(link());
        // Neighbours 6 to 34 dB apart, so a reading of the step before shows.
        const QList<int> mhz{1800, 2400, 2000, 2600, 2200};
        Plan plan = planOf(mhz, PlanStep::DefaultSettleMs, 2000);
        // Puts the limit 1 dB under the expected level, for example -21 dBm at 2400 MHz.
        for (PlanStep &s : plan.steps)
            s.lowerDbm = simulatedLevel(s.frequencyMhz) - 1;
        const QString results = m_dir.filePath(QStringLiteral("results.csv"));
        QStringList lines;
        const PlanBatch::Status status =
            PlanBatch::run(&session, plan, {}, results, [&](const QString &line) { lines << line; });
        QCOMPARE(status, PlanBatch::AllPassed);
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[1].startsWith(QLatin1String("2400 2400 MHz: PASS, -")), qPrintable(lines[1]));

        const QByteArray csv = readFile(results);
        const QList<QByteArray> rows = csv.split('\n');
        QVERIFY(rows[0].startsWith("# attenuator: 0 dB"));
        // Comment lines with the settings come first, so the column header cannot be at index 0.
        // The steps follow it directly, in plan order.
        const qsizetype header = rows.indexOf(QByteArray(ResultsFile::Header));
        QVERIFY(header > 0);
        for (int i = 0; i < 5; ++i) {
            // Splitting at commas is enough because these names hold none. The fields used are 2
            // frequency, 3 count, 4 mean, 5 minimum, 6 maximum and 9 state.
            const QList<QByteArray> fields = rows[header + 1 + i].split(',');
            QCOMPARE(fields[2].toInt(), mhz[i]);
            const double expected = simulatedLevel(mhz[i]);
            QVERIFY2(fields[3].toInt() >= 50, rows[header + 1 + i].constData());
            QVERIFY2(std::abs(fields[4].toDouble() - expected) <= 0.05, rows[header + 1 + i].constData());
            // The old frequency's level is 6 dB or more away: none of it is in the step.
            QVERIFY2(fields[5].toDouble() > expected - 0.5 && fields[6].toDouble() < expected + 0.5,
                     rows[header + 1 + i].constData());
            QCOMPARE(fields[9], QByteArray("PASS"));
        }
    }

    void limitsMissedGiveStatusThree()
    {
        Simulator sim;
        QVERIFY(sim.start(link(), {QStringLiteral("--rate"), QStringLiteral("50")}));
        MeterSession session;
        session.port()->setPort(link());
        // The step at 2400 MHz has no limit and passes. The one at 433 MHz reads close to -70 dBm
        // against a limit of -30, so one failed step is enough to change the status of the whole
        // run.
        Plan plan = planOf({2400, 433}, 200, 300);
        plan.steps[1].lowerDbm = -30; // the floor is far below
        QStringList lines;
        QCOMPARE(PlanBatch::run(&session, plan, {}, m_dir.filePath(QStringLiteral("r.csv")),
                                [&](const QString &line) { lines << line; }),
                 PlanBatch::SomeFailed);
        QVERIFY2(lines.last().contains(QLatin1String("LOW")), qPrintable(lines.join('\n')));
        // One manual step is enough for the batch to report HasManualStep, even though the other
        // step could run by itself.
        plan.steps[0].kind = PlanStep::Kind::Manual;
        QCOMPARE(PlanBatch::run(&session, plan, {}, m_dir.filePath(QStringLiteral("r.csv")),
                                [](const QString &) {}),
                 PlanBatch::HasManualStep);
    }

    void manualPlanDrivenByNext()
    {
        Simulator sim;
        QVERIFY(sim.start(link(), {QStringLiteral("--rate"), QStringLiteral("100")}));
        MeterSession session;
        session.port()->setPort(link());
        // The runner is used directly here, so the test opens the port itself; the tests with
        // PlanBatch::run just name the port.
        session.port()->Open();
        PlanRunner runner(&session);
        Plan plan = planOf({2400, 1800, 2400}, 200, 500);
        for (PlanStep &s : plan.steps)
            s.kind = PlanStep::Kind::Manual;
        int asked = 0;
        // Connected before start, so the first wait for Next is counted too. The answer comes from
        // a timer, so next() runs from the event loop and not inside the runner's own signal.
        connect(&runner, &PlanRunner::stateChanged, this, [&](PlanRunner::State state) {
            if (state == PlanRunner::State::WaitingForNext) {
                ++asked;
                QTimer::singleShot(50, &runner, &PlanRunner::next);
            }
        });
        runner.start(plan);
        QTRY_COMPARE_WITH_TIMEOUT(runner.state(), PlanRunner::State::Finished, 60000);
        // Each manual step asks once, also the third, which returns to the frequency of the first.
        QCOMPARE(asked, 3);
        const QList<StepResult> &steps = runner.results().passes[0].steps;
        QCOMPARE(steps.size(), 3);
        for (const StepResult &s : steps)
            QVERIFY2(std::abs(*s.meanDbm - simulatedLevel(s.frequencyMhz)) < 0.2, qPrintable(s.name));
    }

    void filterThroughTheGenerator()
    {
        const int port = freePort();
        Simulator sim;
        QVERIFY(sim.start(link(), {QStringLiteral("--rate"), QStringLiteral("100"),
                                   QStringLiteral("--scpi-port"), QString::number(port)}));
        QTcpSocket fixture; // the test's hand on the filter
        fixture.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(fixture.waitForConnected(WaitMs));
        // The query travels in the same line as the switch. Its answer shows that the filter has
        // changed before a plan starts measuring.
        const auto filter = [&](bool in) {
            fixture.write(in ? ":SIM:FILT ON;:SIM:FILT?\n" : ":SIM:FILT OFF;:SIM:FILT?\n");
            QVERIFY(fixture.waitForReadyRead(WaitMs));
            QCOMPARE(fixture.readLine().trimmed(), QByteArray(in ? "1" : "0"));
        };

        MeterSession session;
        session.port()->setPort(link());
        session.port()->Open();
        TComPort source;
        source.setPort(QStringLiteral("socket://127.0.0.1:%1").arg(port));
        source.Open();
        // The connection is made while the event loop runs, so it has to be awaited before the
        // runner uses the source.
        QTRY_VERIFY_WITH_TIMEOUT(source.Connected(), WaitMs);
        PlanRunner runner(&session);
        runner.setSource(&source);
        QList<int> mhz;
        for (int f = 2300; f <= 2500; f += 10)
            mhz << f;
        // 21 steps of 150 ms settling and 300 ms dwell take at least 9.45 s a pass, well within
        // the 120 s allowed below.
        const Plan plan = planOf(mhz, 150, 300);

        // The pass without the filter comes first and becomes the reference. It takes out the
        // level of the generator, so that what remains of the second pass is the filter alone.
        filter(false);
        runner.start(plan);
        QTRY_COMPARE_WITH_TIMEOUT(runner.state(), PlanRunner::State::Finished, 120000);
        runner.results().setReference(0);
        QCOMPARE(runner.results().reference()->steps.size(), mhz.size());
        for (const StepResult &s : runner.results().reference()->steps)
            QVERIFY2(std::abs(*s.meanDbm + 10) < 0.2,
                     qPrintable(s.name)); // the generator's -10 dBm, straight

        filter(true);
        runner.start(plan);
        QTRY_COMPARE_WITH_TIMEOUT(runner.state(), PlanRunner::State::Finished, 120000);
        // Starting again begins new passes, so the filtered pass has index 0 as well, while the
        // reference chosen before is kept. Were index 0 still the first pass, the differences
        // would all be 0 dB.
        const QList<ResponsePoint> response = runner.results().response(0);
        QCOMPARE(response.size(), mhz.size());
        for (const ResponsePoint &p : response) {
            // Compares the seven points from 2370 to 2430 MHz. At 2430, x is 0.6 and the loss
            // about 2.2 dB; response and loss have opposite signs and so add up to nearly 0.
            if (std::abs(p.mhz - 2400) <= 30)
                QVERIFY2(std::abs(p.db + knownFilterLossDb(p.mhz)) <= 0.2,
                         qPrintable(QStringLiteral("%1 MHz: %2 dB").arg(p.mhz).arg(p.db)));
        }
        const ResponseMarkers markers = *responseMarkers(response);
        // 100 MHz is the distance between the points where the formula is 3 dB below its middle.
        // The tolerance is one step of the plan.
        QVERIFY2(std::abs(*markers.bandwidthMhz() - 100) <= 10,
                 qPrintable(QString::number(*markers.bandwidthMhz())));

        const QString s2p = m_dir.filePath(QStringLiteral("filter.s2p"));
        QVERIFY(writeFile(s2p, LossTable::forPath(s2p, response)));
        const CorrectionTable table = CorrectionTable::load(s2p);
        QCOMPARE(table.points().size(), response.size());
        // The loss in the table is the response with its sign turned; the tolerance leaves room
        // for rounding in the file.
        for (qsizetype i = 0; i < response.size(); ++i) {
            QCOMPARE(table.points()[i].mhz, response[i].mhz);
            QVERIFY(std::abs(table.points()[i].lossDb + response[i].db) < 0.001);
        }
    }

    void lostMeterAndItsReturn()
    {
        // Held by pointer because the simulator is replaced by a new one while the plan is
        // running.
        auto sim = std::make_unique<Simulator>();
        const QStringList arguments{QStringLiteral("--rate"), QStringLiteral("50")};
        QVERIFY(sim->start(link(), arguments));
        MeterSession session;
        session.port()->setPort(link());
        const QList<int> mhz{2400, 1800, 2000, 2600};
        QStringList lines;
        bool restarted = false;
        const PlanBatch::Status status =
            PlanBatch::run(&session, planOf(mhz, 200, 400), {}, m_dir.filePath(QStringLiteral("lost.csv")),
                           [&](const QString &line) {
                               lines << line;
                               // The second line means that two steps are done. The third takes at
                               // least 200 + 400 ms, so stopping the simulator 100 ms later falls
                               // inside it.
                               if (lines.size() == 2 && !restarted) {
                                   restarted = true;
                                   // Unplugged in the third step, plugged back in a moment later.
                                   QTimer::singleShot(100, [&] {
                                       sim->stop();
                                       // Leaves the meter away for a second, so the session must
                                       // notice the loss and connect again by itself. The new
                                       // simulator uses the same link, hence the port setting
                                       // stays valid.
                                       QTimer::singleShot(1000, [&] {
                                           sim = std::make_unique<Simulator>();
                                           QVERIFY(sim->start(link(), arguments));
                                       });
                                   });
                               }
                           });
        QCOMPARE(status, PlanBatch::AllPassed);
        QVERIFY(restarted);
        // The loss is announced once, not at every attempt to reconnect.
        QVERIFY2(lines.filter(QStringLiteral("the plan goes on once the meter is back")).size() == 1,
                 qPrintable(lines.join('\n')));
        // The interrupted step may appear once among the passed ones: four lines for four steps,
        // in plan order.
        const QStringList steps = lines.filter(QStringLiteral(" MHz: PASS"));
        QCOMPARE(steps.size(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(steps[i].startsWith(QStringLiteral("%1 %1 MHz").arg(mhz[i])), qPrintable(steps[i]));
    }
};

// The QCoreApplication made here provides the folder for simulatorPath and the event loop that the
// ports and timers need.
QTEST_GUILESS_MAIN(TestPlanEnd2End)
#include "tst_planend2end.moc"
