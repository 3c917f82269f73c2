/*
 * Runs a plan to its end within one blocking call, with local event loops keeping the ports and
 * the runner going. run() opens the ports, wires the port's loss and return to the replug watch,
 * starts the runner and waits for it to finish. The results are then saved, and the runner's state
 * and the step verdicts choose the exit status.
 */
#include "plan/planbatch.h"

#include "common/apperror.h"
#include "common/ioerror.h"
#include "common/savefile.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "plan/planrunner.h"
#include "session/metersession.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace
{

/// Opens the port and, for a network port, waits until it is up or the time is over.
bool openPort(TComPort *port, int timeoutMs, const PlanBatch::Report &report)
{
    if (port->Connected())
        return true;
    try {
        port->Open();
    } catch (const AppError &error) {
        report(error.message());
        return false;
    }
    if (port->Opening()) {
        QEventLoop wait;
        QString failure;
        QObject::connect(port, &TComPort::openFinished, &wait, [&](const QString &error) {
            failure = error;
            wait.quit();
        });
        // Either signal or timer ends the wait. Both are tied to the local loop object, so neither
        // can reach these variables after the function returns.
        QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
        wait.exec();
        if (!failure.isEmpty())
            report(failure);
        else if (!port->Connected())
            report(QStringLiteral("%1 did not connect within %2 s").arg(port->Port()).arg(timeoutMs / 1000));
    }
    return port->Connected();
}

} // namespace

PlanBatch::Status PlanBatch::run(MeterSession *session, const Plan &plan, const Options &options,
                                 const QString &resultsPath, const Report &report)
{
    // Refused before a port is touched, since nobody is there to confirm the step and the loop
    // below would wait for it.
    if (plan.hasManualStep()) {
        report(QStringLiteral("The plan %1 has a manual step, which waits for Next in the window; "
                              "only plans of automatic steps run without it")
                   .arg(plan.name));
        return HasManualStep;
    }
    TComPort *port = session->port();
    if (!openPort(port, options.connectTimeoutMs, report))
        return Failure;
    std::unique_ptr<TComPort> source;
    if (!options.sourcePort.isEmpty()) {
        source = std::make_unique<TComPort>();
        source->setPort(options.sourcePort);
        if (!openPort(source.get(), options.connectTimeoutMs, report))
            return Failure;
    }

    ResultsSettings settings;
    settings.attenuatorDb = options.attenuatorDb;
    if (session->correction())
        settings.correctionTable = session->correction()->path();
    settings.port = port->Port();
    settings.sourcePort = options.sourcePort;
    settings.started = QDateTime::currentDateTime();

    session->setAttenuator(options.attenuatorDb);
    PlanRunner runner(session);
    runner.setSource(source.get());
    ReplugWatch replug([port] {
        try {
            port->Open();
        } catch (const AppError &) {
            return false;
        }
        return port->Connected();
    });
    // A loss is acted on only while the plan runs; after that there is nothing left to resume.
    QObject::connect(port, &TComPort::failed, &runner, [&](const QString &message) {
        if (!runner.active())
            return;
        report(QStringLiteral("%1; the plan goes on once the meter is back").arg(message));
        replug.watch(port->Port());
    });
    QObject::connect(port, &TComPort::AfterOpen, &replug, &ReplugWatch::stop);
    QObject::connect(&runner, &PlanRunner::stepFinished, &runner, [&](int pass, int step) {
        for (const StepResult &result : runner.results().passes[pass].steps) {
            if (result.stepIndex == step)
                report(ResultsFile::stepLine(result));
        }
    });
    QObject::connect(&runner, &PlanRunner::failed, &runner, [&](const QString &message) { report(message); });

    QEventLoop loop;
    QObject::connect(&runner, &PlanRunner::finished, &loop, &QEventLoop::quit);
    runner.start(plan);
    // start() may end the run at once, and a quit sent before exec() has no effect. Without this
    // test the loop would then wait for a signal already gone.
    if (runner.active())
        loop.exec();
    replug.stop();

    // The file is written even when the run did not finish, so the steps measured so far are kept.
    // A failed write outranks any verdict.
    if (const int error = saveFile(resultsPath, ResultsFile::csv(runner.results(), settings))) {
        report(QStringLiteral("Cannot write %1: %2").arg(resultsPath, ioErrorText(error)));
        return Failure;
    }
    // This test must precede allPassed(), which is also true for results without a single pass.
    if (runner.state() != PlanRunner::State::Finished)
        return Failure;
    return runner.results().allPassed() ? AllPassed : SomeFailed;
}
