// The two MQTT client libraries Debian packages, side by side against one
// local mosquitto: libmosquitto driven by the Qt event loop through the
// program's own glue (MqttClient), and Eclipse Paho C's asynchronous client
// with its own threads, each callback handed to the Qt thread by a queued
// call as the program would have to. Each publishes QoS 1 messages of a
// reading's size: as fast as the broker acknowledges (a window of 20 in
// flight, the broker's default), and paced at 1 000 a second as a fast
// meter sends them. Printed: wall time, this process's CPU, the broker's
// CPU, threads and the publish-to-acknowledgement latency.
//
//   build/bench/bench_mqttlib [--messages N] [--seconds S] [--rounds R]

#include "mqtt/mqttclient.h"
#include "processcpu.h"
#include "support/mosquittobroker.h"

#include <MQTTAsync.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <unistd.h>
#include <vector>

namespace
{

// Used both by run(), which stops sending at this many unacknowledged messages, and by Paho's
// maxInflight. Keep the two on the same number, so that neither library is held back by a limit of
// its own.
constexpr int Window = 20;

// CPU time of the whole process, all its threads together, so the work in Paho's own threads is
// counted along with the Qt thread's.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

/// Runs the event loop until done() holds, looking every millisecond; unlike
/// QTest::qWaitFor it sleeps nowhere, which would hold up an event-driven
/// client and not one with threads of its own.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    // A condition that already holds returns without entering the loop. Otherwise it is looked at
    // once a tick, so the wait can end up to about a millisecond after the condition came true.
    if (!done())
        loop.exec();
    // Asks once more, so the result says whether the condition holds now and not merely whether
    // the time ran out.
    return done();
}

int threadCount()
{
    // Linux keeps one directory here for each thread of the process.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QByteArray payload()
{
    return QByteArrayLiteral("{\"time\":\"2027-01-02T14:51:30.123+00:00\",\"frequency_mhz\":2400,"
                             "\"level_dbm\":-42.1,\"power_mw\":6.16595e-05,\"amplitude_uvpp\":4965.6,"
                             "\"correction_db\":1.5,\"line\":\"-43.6dBm 2.8uW 4.9mVpp\"}");
}

/// One library's publishing: start() connects, send() publishes one message
/// and acknowledged(index) comes on the Qt thread.
class Publisher
{
public:
    virtual ~Publisher() = default;
    virtual bool connectTo(int port) = 0;
    virtual void send(int index) = 0;
    // Set by run() before its first send() and cleared when it ends. The index is the caller's own
    // message number, not the library's id.
    std::function<void(int index)> acknowledged;
};

class MosquittoPublisher : public Publisher
{
public:
    bool connectTo(int port) override
    {
        MqttConnectOptions options;
        options.target = MqttTarget::parse(QStringLiteral("mqtt://127.0.0.1:%1/bench/m").arg(port));
        options.clientId = "bench-mosquitto";
        options.persistentSession = false;
        // MQTT message ids are 16 bits and get reused, so they cannot serve as the index. m_sent
        // maps each outstanding id to its index, and the entry goes when the acknowledgement
        // comes.
        QObject::connect(&m_client, &MqttClient::published, [this](int mid) {
            const auto it =
                std::find_if(m_sent.begin(), m_sent.end(), [mid](auto &p) { return p.first == mid; });
            if (it == m_sent.end())
                return;
            // Copy the index and erase the entry before calling out: acknowledged() may send the
            // next message, which appends to m_sent and would invalidate the iterator.
            const int index = it->second;
            m_sent.erase(it);
            acknowledged(index);
        });
        m_client.open(options);
        return waitUntil([this] { return m_client.isConnected(); }, 20000);
    }
    void send(int index) override
    {
        const int mid = m_client.publish("bench/m/reading", payload(), 1, false);
        if (mid >= 0)
            m_sent.push_back({mid, index});
    }

private:
    MqttClient m_client;
    std::deque<std::pair<int, int>> m_sent;
};

// Paho calls back on threads of its own. Its callbacks touch no state of this object there; they
// queue a call to m_receiver, so m_connected and run()'s counters are changed on the Qt thread
// only and need no lock.
class PahoPublisher : public Publisher
{
public:
    ~PahoPublisher() override
    {
        if (m_client) {
            MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
            MQTTAsync_disconnect(m_client, &options);
            // The condition never holds, so this is a 200 ms pause with the event loop running:
            // time for the asynchronous disconnect, and for calls already queued to m_receiver to
            // be delivered.
            waitUntil([] { return false; }, 200);
            MQTTAsync_destroy(&m_client);
        }
    }
    bool connectTo(int port) override
    {
        const QByteArray uri = QStringLiteral("tcp://127.0.0.1:%1").arg(port).toUtf8();
        if (MQTTAsync_create(&m_client, uri.constData(), "bench-paho", MQTTCLIENT_PERSISTENCE_NONE,
                             nullptr) != MQTTASYNC_SUCCESS)
            return false;
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.keepAliveInterval = 30;
        options.cleansession = 1;
        options.maxInflight = Window;
        // The callbacks are plain C function pointers, so their lambdas cannot capture; the object
        // travels through the context pointer.
        options.context = this;
        options.onSuccess = [](void *context, MQTTAsync_successData *) {
            auto *self = static_cast<PahoPublisher *>(context);
            QMetaObject::invokeMethod(
                &self->m_receiver, [self] { self->m_connected = true; }, Qt::QueuedConnection);
        };
        if (MQTTAsync_connect(m_client, &options) != MQTTASYNC_SUCCESS)
            return false;
        return waitUntil([this] { return m_connected; }, 20000);
    }
    void send(int index) override
    {
        // Lives from here until the acknowledgement has been handled on the Qt thread, where the
        // queued call deletes it. If Paho refuses the message no callback follows, and it is
        // deleted below instead.
        auto *sent = new Sent{this, index};
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        response.context = sent;
        response.onSuccess = [](void *context, MQTTAsync_successData *) {
            auto *sent = static_cast<Sent *>(context);
            // Paho's thread: the reading's bookkeeping is the Qt thread's.
            QMetaObject::invokeMethod(
                &sent->self->m_receiver,
                [sent] {
                    sent->self->acknowledged(sent->index);
                    delete sent;
                },
                Qt::QueuedConnection);
        };
        const QByteArray message = payload();
        MQTTAsync_message m = MQTTAsync_message_initializer;
        // Paho takes a non-const pointer but copies the payload during the call, so the local
        // array may go when send() returns.
        m.payload = const_cast<char *>(message.constData());
        m.payloadlen = int(message.size());
        m.qos = 1;
        if (MQTTAsync_sendMessage(m_client, "bench/m/reading", &m, &response) != MQTTASYNC_SUCCESS)
            delete sent;
    }

private:
    struct Sent {
        PahoPublisher *self;
        int index;
    };
    MQTTAsync m_client = nullptr;
    QObject m_receiver;
    bool m_connected = false;
};

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;
    double brokerCpuMs = 0;
    int threads = 0;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    int acked = 0;
};

/// Publishes count messages, at most Window unacknowledged; paced at
/// perSecond when that is above zero.
Figures run(Publisher &publisher, qint64 brokerPid, int count, int perSecond)
{
    Figures f;
    // Send times by message index, so an acknowledgement finds its own start whatever the order of
    // arrival.
    std::vector<qint64> sentNs(size_t(count), 0);
    std::vector<double> latency;
    // Reserved ahead, so that growing the vector does not fall into the measured time.
    latency.reserve(size_t(count));
    QElapsedTimer clock;
    int sent = 0;
    int inFlight = 0;
    int maxThreads = 0;
    const auto pump = [&] {
        // How many messages should have gone out by now. At 1000 a second, 5 ms in gives 5 * 1000
        // / 1000 + 1 = 6; the 1 lets the first go at time zero. Since it follows the clock and not
        // the ticks, a late tick catches up by sending several, within Window. Unpaced, only
        // Window limits.
        const qint64 due = perSecond > 0 ? clock.elapsed() * perSecond / 1000 + 1 : count;
        while (sent < count && sent < due && inFlight < Window) {
            // Taken before send(), so the latency includes the library's own publishing call.
            sentNs[size_t(sent)] = clock.nsecsElapsed();
            ++inFlight;
            publisher.send(sent++);
        }
    };
    publisher.acknowledged = [&](int index) {
        latency.push_back(double(clock.nsecsElapsed() - sentNs[size_t(index)]) / 1e6);
        --inFlight;
        ++f.acked;
        // Refills the window at once; flat-out, this is what keeps messages flowing between timer
        // ticks.
        pump();
    };
    QTimer pacer;
    pacer.setInterval(1);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        pump();
        // Sampled at each tick, in both modes; the figure reported is the highest count seen.
        maxThreads = std::max(maxThreads, threadCount());
    });
    // Both CPU readings start after connecting, so the connection's cost stays out of the figures.
    const double cpu0 = processCpuSeconds();
    const double broker0 = cpuSecondsOf(brokerPid);
    // Must start before the first pump(), which reads it.
    clock.start();
    pacer.start();
    pump();
    if (!waitUntil([&] { return f.acked >= count; }, 120000))
        std::fprintf(stderr, "not all acknowledged\n");
    f.wallMs = double(clock.nsecsElapsed()) / 1e6;
    f.cpuMs = (processCpuSeconds() - cpu0) * 1000;
    f.brokerCpuMs = (cpuSecondsOf(brokerPid) - broker0) * 1000;
    f.threads = maxThreads;
    std::sort(latency.begin(), latency.end());
    if (!latency.empty()) {
        f.latencyMedianMs = latency[latency.size() / 2];
        // With 20000 latencies this is element 19800 of the sorted list; with a single one it is
        // element 0.
        f.latencyP99Ms = latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
    }
    // The callback refers to this function's locals, so it must not stay in the publisher after
    // the return.
    publisher.acknowledged = {};
    return f;
}

void print(const char *library, const char *mode, const Figures &f, int count)
{
    std::printf("%-12s %-10s %7d/%-7d %9.0f %9.0f %9.0f %7d %9.2f %9.2f\n", library, mode, f.acked, count,
                f.wallMs, f.cpuMs, f.brokerCpuMs, f.threads, f.latencyMedianMs, f.latencyP99Ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 20000;
    int seconds = 5;
    int rounds = 3;
    const QStringList args = app.arguments();
    // An option in last place has no value and is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    QTemporaryDir folder;
    MosquittoBroker broker(folder.path());
    if (!broker.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(broker.error()));
        return 1;
    }
    std::printf("%-12s %-10s %15s %9s %9s %9s %7s %9s %9s\n", "library", "mode", "acked", "wall_ms", "cpu_ms",
                "broker_ms", "threads", "lat_p50", "lat_p99");
    for (int round = 0; round < rounds; ++round) {
        for (int library = 0; library < 2; ++library) {
            for (int paced = 0; paced < 2; ++paced) {
                // A new client and connection for each run. It is destroyed at the end of the
                // pass, after the figures are taken, so Paho's pause on closing is not measured.
                std::unique_ptr<Publisher> publisher;
                if (library == 0)
                    publisher = std::make_unique<MosquittoPublisher>();
                else
                    publisher = std::make_unique<PahoPublisher>();
                if (!publisher->connectTo(broker.port())) {
                    std::fprintf(stderr, "cannot connect\n");
                    return 1;
                }
                // Paced runs are set by duration: 5 seconds at 1000 a second make 5000 messages.
                const int count = paced ? seconds * 1000 : messages;
                const Figures f = run(*publisher, broker.pid(), count, paced ? 1000 : 0);
                print(library == 0 ? "libmosquitto" : "paho-c", paced ? "1000/s" : "flat-out", f, count);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
