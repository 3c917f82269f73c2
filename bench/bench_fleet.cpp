// Many meters to one broker: N publisher processes, each a simulated meter
// whose lines go through a MeterSession into an MqttPublisher at 100 lines
// a second, to one local mosquitto; one subscriber here counts. Printed for
// each N: readings sent, received, lost, the publishers' total CPU, the
// broker's CPU, and the latency from the meter's line to the subscriber
// (median and 99th percentile).
//
// Then one logger at 1 000 lines a second, side by side in one run: its
// session recording to CSV only, and recording and publishing.
//
//   build/bench/bench_fleet [--seconds S] [--fleet 1,10,50,100] [--cost-seconds S] [--cost-runs N]

#include "intake/csvrecorder.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/remotemeter.h"
#include "processcpu.h"
#include "session/metersession.h"
#include "support/mosquittobroker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

// User and system time of child processes that have ended and been waited for. A running child
// adds nothing, so the difference of two readings is complete only after the processes between
// them have finished.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits in an event loop instead of sleeping, so timers, sockets and process notices are served
// meanwhile.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// One logger: a simulated meter's lines at perSecond through a session to
/// the recorder, and to a publisher when url is set. Prints "sent N".
int logger(const QString &url, int perSecond, int seconds, const QString &folder)
{
    MeterSession session;
    session.startRecording(folder + QStringLiteral("/readings.csv"));
    std::unique_ptr<MqttPublisher> publisher;
    if (!url.isEmpty()) {
        MqttPublisher::Settings settings;
        settings.connection.target = MqttTarget::parse(url);
        settings.queueFolder = folder + QStringLiteral("/queue");
        publisher = std::make_unique<MqttPublisher>(settings);
        publisher->start();
        QElapsedTimer wait;
        wait.start();
        // Waits for the broker for up to 30 s, then goes on regardless. The clock below starts
        // afterwards, so connecting takes nothing from the measured time.
        while (!publisher->client().isConnected() && wait.elapsed() < 30000)
            runFor(10);
        session.addSink(publisher.get());
        publisher->begin();
    }
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer meter;
    meter.setInterval(5);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        // The number due comes from the time elapsed, not from the ticks, so a late tick catches
        // up. At 100 lines a second, 25 ms make 2 lines due and 30 ms make 3; at 1 000 a second, a
        // tick after 5 ms sends 5.
        const qint64 due = clock.elapsed() * perSecond / 1000;
        for (; sent < due; ++sent) {
            // The 48th line, with sent at 47, reads -57.7 dBm. The text repeats after 30 lines, so
            // up to 30 lines sent in one burst all differ, which the counter in fleet() relies on.
            ReceivedLine line =
                ReceivedLine::now(QStringLiteral(" -%1.%2  dBm 100").arg(40 + sent % 30).arg(sent % 10));
            session.take(line, true);
        }
    });
    meter.start();
    runFor(seconds * 1000);
    meter.stop();
    if (publisher) {
        publisher->end();
        // Gives the queue up to 30 s to empty before the stop, so lines still waiting are not
        // counted as lost merely because the time was up.
        QElapsedTimer drain;
        drain.start();
        while (publisher->queue().count() > 0 && drain.elapsed() < 30000)
            runFor(10);
        publisher->stop();
    }
    session.stopRecording();
    // fleet() looks for this word in the output; the two must change together.
    std::printf("sent %lld\n", static_cast<long long>(sent));
    return 0;
}

// The result for one fleet size: CPU in seconds, latencies in milliseconds. received counts
// distinct lines, not deliveries.
struct FleetFigures {
    qint64 sent = 0;
    qint64 received = 0;
    double publishersCpu = 0;
    double brokerCpu = 0;
    double p50 = 0;
    double p99 = 0;
};

// The order has to match what main() hands to logger(). With the program's name these make the six
// arguments by which main() knows a child.
QStringList childArguments(const QString &mode, const QString &url, int perSecond, int seconds,
                           const QString &folder)
{
    return {mode, url, QString::number(perSecond), QString::number(seconds), folder};
}

FleetFigures fleet(MosquittoBroker &broker, const QString &folder, int meters, int seconds)
{
    FleetFigures f;
    // One set for each topic: a message delivered twice, as QoS 1 allows, counts once, while equal
    // lines of two meters stay apart. latencies takes every delivery.
    QHash<QString, QSet<QString>> received;
    std::vector<qint64> latencies;
    MqttClient subscriber;
    QObject::connect(&subscriber, &MqttClient::messageReceived,
                     [&](const QString &topic, const QByteArray &payload) {
                         const qint64 now = QDateTime::currentMSecsSinceEpoch();
                         for (const RemoteLine &line : remoteLines(payload, 0)) {
                             // Lines of one burst share their millisecond; with the text they are one.
                             received[topic].insert(QString::number(line.line.wallMs) + line.line.text);
                             latencies.push_back(now - line.line.wallMs);
                         }
                     });
    MqttConnectOptions options;
    options.target = MqttTarget::parse(QStringLiteral("mqtt://127.0.0.1:%1/fleet").arg(broker.port()));
    options.clientId = "fleet-counter";
    // The client id is the same for each fleet size, so the broker must not hold messages of an
    // earlier one for it.
    options.persistentSession = false;
    // The plus sign stands for one topic level: fleet/meter7/reading matches.
    subscriber.subscribe("fleet/+/reading", 1);
    subscriber.open(options);
    while (!subscriber.isConnected())
        runFor(10);
    // Time for the subscription to take effect before the first logger publishes.
    runFor(200);

    // Both starting figures are taken once the counter is connected, so its connecting is not
    // charged to the fleet.
    const double children0 = childrenCpuSeconds();
    const double broker0 = cpuSecondsOf(broker.pid());
    std::vector<std::unique_ptr<QProcess>> loggers;
    for (int i = 0; i < meters; ++i) {
        auto process = std::make_unique<QProcess>();
        // The fourth of ten meters gets n10-m3. No recording or queue is shared, either within a
        // fleet or with another size.
        const QString own = QStringLiteral("%1/n%2-m%3").arg(folder).arg(meters).arg(i);
        QDir().mkpath(own);
        process->start(
            QCoreApplication::applicationFilePath(),
            childArguments(QStringLiteral("--logger"),
                           QStringLiteral("mqtt://127.0.0.1:%1/fleet/meter%2").arg(broker.port()).arg(i), 100,
                           seconds, own));
        loggers.push_back(std::move(process));
    }
    for (auto &process : loggers) {
        // The event loop has to run while waiting, because the subscriber receives in this same
        // process; a blocking wait would hold messages up and inflate the latencies.
        while (process->state() != QProcess::NotRunning)
            runFor(50);
        const QByteArray out = process->readAllStandardOutput();
        // Skips the five characters of the word and its blank: "sent 6000" adds 6000. A logger
        // that printed no such line adds nothing.
        const qsizetype at = out.lastIndexOf("sent ");
        if (at >= 0)
            f.sent += out.mid(at + 5).trimmed().toLongLong();
    }
    // Read only now that every logger has ended. The broker is still running, so its time is read
    // by process id instead.
    f.publishersCpu = childrenCpuSeconds() - children0;
    // The last messages on their way to the counter.
    runFor(1000);
    f.brokerCpu = cpuSecondsOf(broker.pid()) - broker0;
    for (const QSet<QString> &meter : std::as_const(received))
        f.received += meter.size();
    std::sort(latencies.begin(), latencies.end());
    // With 200 latencies sorted, the median is the value at index 100 and the 99th percentile the
    // one at 198. With none, both stay 0.
    if (!latencies.empty()) {
        f.p50 = double(latencies[latencies.size() / 2]);
        f.p99 = double(latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)]);
    }
    return f;
}

// Needs at least one value; main() ensures it by running at least once. 3, 1, 2 give 2, and 4, 1,
// 3, 2 give 2.5, the mean of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// One logger process at 1 000 lines a second; its CPU seconds.
double loggerCpu(const QString &url, int seconds, const QString &folder)
{
    QDir().mkpath(folder);
    const double before = childrenCpuSeconds();
    QProcess process;
    // An absent url travels as a dash, which main() turns back into an empty one; the logger then
    // only records.
    process.start(QCoreApplication::applicationFilePath(),
                  childArguments(QStringLiteral("--logger"), url.isEmpty() ? QStringLiteral("-") : url, 1000,
                                 seconds, folder));
    while (process.state() != QProcess::NotRunning)
        runFor(50);
    return childrenCpuSeconds() - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The benchmark starts itself again as its loggers, so this test comes before the options are
    // read and before a broker is started.
    if (args.size() == 6 && args[1] == QLatin1String("--logger"))
        return logger(args[2] == QLatin1String("-") ? QString() : args[2], args[3].toInt(), args[4].toInt(),
                      args[5]);

    int seconds = 60;
    int costSeconds = 30;
    int costRuns = 5;
    QList<int> sizes{1, 10, 50, 100};
    // Stops one short of the end, so each option found has a value after it; an option given last
    // without one is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cost-seconds"))
            costSeconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cost-runs"))
            costRuns = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--fleet")) {
            sizes.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                sizes.append(n.toInt());
        }
    }
    // Declared before the broker, so it is destroyed after it and the files outlive their user.
    QTemporaryDir folder;
    MosquittoBroker broker(folder.path());
    if (!broker.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(broker.error()));
        return 1;
    }
    std::printf("Fleet: N loggers at 100 lines/s for %d s to one mosquitto\n", seconds);
    std::printf("%5s %10s %10s %6s %14s %12s %9s %9s\n", "N", "sent", "received", "lost", "loggers_cpu_s",
                "broker_cpu_s", "lat_p50", "lat_p99");
    for (const int n : sizes) {
        const FleetFigures f = fleet(broker, folder.path(), n, seconds);
        std::printf("%5d %10lld %10lld %6lld %14.2f %12.2f %7.0fms %7.0fms\n", n,
                    static_cast<long long>(f.sent), static_cast<long long>(f.received),
                    static_cast<long long>(f.sent - f.received), f.publishersCpu, f.brokerCpu, f.p50, f.p99);
        // Shows each row as soon as its fleet is done, even when the output goes to a file or
        // pipe.
        std::fflush(stdout);
    }
    // With --cost-seconds 0 this part is left out, which also keeps the percentages below from
    // dividing by zero.
    if (costSeconds > 0) {
        // Each figure is some 0.3 s of CPU, which scatters between runs by a
        // third: the two alternate, and the medians are compared.
        std::printf("\nOne logger at 1000 lines/s for %d s, side by side, %d runs each\n", costSeconds,
                    costRuns);
        std::vector<double> recording;
        std::vector<double> publishing;
        for (int run = 0; run < costRuns; ++run) {
            // Each run gets a new folder, so none starts with the recording or queue of another.
            recording.push_back(
                loggerCpu({}, costSeconds, folder.path() + QStringLiteral("/record%1").arg(run)));
            publishing.push_back(
                loggerCpu(QStringLiteral("mqtt://127.0.0.1:%1/cost/meter%2").arg(broker.port()).arg(run),
                          costSeconds, folder.path() + QStringLiteral("/publish%1").arg(run)));
            std::printf("run %d: recording only %.2f s, recording + publishing %.2f s\n", run + 1,
                        recording.back(), publishing.back());
            std::fflush(stdout);
        }
        const double recordingMedian = median(recording);
        const double publishingMedian = median(publishing);
        // The share is CPU time over running time: 0.3 s in a run of 30 s is 1.0 % of a core.
        std::printf("recording only          %6.2f s CPU (%4.1f %% of a core), median\n", recordingMedian,
                    100 * recordingMedian / costSeconds);
        std::printf("recording + publishing  %6.2f s CPU (%4.1f %% of a core), median  ratio %.2f\n",
                    publishingMedian, 100 * publishingMedian / costSeconds,
                    recordingMedian > 0 ? publishingMedian / recordingMedian : 0.0);
    }
    return 0;
}
