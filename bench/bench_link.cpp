// What the serial link costs when nothing arrives: the process's CPU while
// the port waits on a quiet line, and after the line was lost (a vanished
// pty, a network peer that went away), when nothing may keep reporting or
// spinning. One line per figure; exit code 0 when every state stayed under
// 2 % of one core.
//
//   build/bench/bench_link [--seconds N]

#include "common/apperror.h"
#include "link/comport.h"
#include "support/pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

namespace
{

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

/// Percent of one core the process spent over the next `seconds`, events running.
double cpuPercentOver(int seconds)
{
    const double before = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return 100.0 * (processCpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

/// Runs events until done() holds; false when it did not within 20 s.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool report(const char *name, double percent)
{
    std::printf("%-44s %.2f\n", name, percent);
    std::fflush(stdout);
    return percent < 2.0;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    bool pass = true;

    {
        auto pty = std::make_unique<PtyPair>();
        TComPort port;
        port.setPort(pty->slavePath());
        port.Open();
        pass &= report("pty open, quiet line: CPU % of one core", cpuPercentOver(seconds));
        pty->closeSlave();
        pty->closeMaster();
        pass &= waitFor([&] { return !port.Connected(); });
        pass &= report("pty lost, port closed: CPU % of one core", cpuPercentOver(seconds));
    }
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        TComPort port;
        port.setPort(QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
        port.Open();
        if (!waitFor([&] { return server.hasPendingConnections(); })) {
            std::fprintf(stderr, "no connection\n");
            return 2;
        }
        QTcpSocket *peer = server.nextPendingConnection();
        pass &= report("socket open, quiet line: CPU % of one core", cpuPercentOver(seconds));
        peer->abort();
        pass &= waitFor([&] { return !port.Connected(); });
        pass &= report("socket lost, port closed: CPU % of one core", cpuPercentOver(seconds));
    }
    std::printf("%-44s %s\n", "result", pass ? "PASS" : "FAIL (busy while idle)");
    return pass ? 0 : 1;
}
