/*
 * Takes the meter simulator from its arguments to its exit code. Options are parsed first and the
 * stop signals blocked next; then the replay file is read, the pseudo-terminal set up, and
 * MeterSim::run keeps control until it has finished or a signal sets stopRequested. Status and
 * error messages go to stderr, apart from the received commands on stdout.
 */
#include "metersim.h"
#include "options.h"
#include "ptylink.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>

namespace
{
// The handler does nothing but set this flag; run holds a reference to it and tests it on each
// pass.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

/// Blocks the stop signals except while waiting on the line, so none slips in between a check and a wait.
sigset_t installStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    struct sigaction action {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopSignals, signal);
        sigaction(signal, &action, nullptr);
    }
    // Writing to a closed stdout pipe then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // The old mask may already block these three if the parent process did, so they are taken out
    // explicitly.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    return waitMask;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvanerf-metersim"));

    SimOptions options;
    if (const std::optional<int> exitCode = parseOptions(QCoreApplication::arguments(), options))
        return *exitCode;

    const sigset_t waitMask = installStopSignals();
    try {
        QList<QByteArray> replay;
        // Read before the link is made, so an unreadable file ends the run early with exit code 1.
        if (!options.replayFile.isEmpty())
            replay = readReplayLines(options.replayFile);
        const PtyLink link(options.linkPath);
        std::fprintf(stderr, "corvanerf-metersim: serial line %s, linked at %s\n",
                     qPrintable(link.slavePath()), qPrintable(link.linkPath()));
        MeterSim sim(options, replay);
        sim.run(link.masterFd(), waitMask, stopRequested);
        std::fprintf(stderr, "corvanerf-metersim: %lld lines sent, %lld dropped\n",
                     static_cast<long long>(sim.sentLines()), static_cast<long long>(sim.droppedLines()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "corvanerf-metersim: %s\n", error.what());
        return 1;
    }
    return 0;
}
