#include "intake/csvrecorder.h"
#include "intake/csvtext.h"
#include "intake/reading.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/readingjson.h"
#include "support/mosquittobroker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace
{

/// The readings a test publishes: the sequence number is the line's text,
/// the rest varies so each of the CSV's number forms is exercised.
Reading reading(int i, qint64 monotonicMs)
{
    Reading r;
    r.line.text = QStringLiteral("%1 \"seq\"").arg(i);
    r.line.monotonicMs = monotonicMs;
    r.line.wallMs = 1798000000000LL + monotonicMs;
    r.levelDbm = -72.1 + 0.1 * (i % 700) + (i % 3 == 0 ? 30 : 0);
    r.powerMilliwatt = std::pow(10.0, 0.1 * r.levelDbm);
    r.amplitude = 1e-3 * (i % 997) + 1e-9;
    if (i % 5 != 0)
        r.frequencyMhz = 433 + i % 7000;
    if (i % 4 == 1)
        r.correctionDb = 1.5 + 0.01 * (i % 13);
    return r;
}

/// mosquitto_sub on a topic: every payload, one a line, in the order the
/// broker delivered them; a persistent session with QoS 1, so a broker that
/// went and came back delivers what it kept for it.
class Subscriber
{
public:
    Subscriber(const MosquittoBroker &broker, const QString &topic, const QStringList &extra = {})
    {
        // A line at a time: into a pipe it would hold its output back.
        m_process.setProgram(QStringLiteral("stdbuf"));
        m_process.setArguments(QStringList{"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
                                           QString::number(broker.port()), "-t", topic, "-q", "1", "-c", "-i",
                                           "sub-" + QString::number(qHash(topic)), "-d", "-F", "%p"} +
                               extra);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    /// Started and subscribed.
    bool start()
    {
        m_process.start();
        return m_process.waitForStarted() && QTest::qWaitFor([this] { return m_subscribed; }, 30000);
    }
    /// Payloads; debug lines of mosquitto_sub's are left out.
    QList<QByteArray> payloads;

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.startsWith("Client ") || line.startsWith("Subscribed (")) {
                if (line.contains("SUBACK"))
                    m_subscribed = true;
                continue;
            }
            payloads.append(line);
        }
    }
    QProcess m_process;
    QByteArray m_buffer;
    bool m_subscribed = false;
};

/// One reading as the broker got it, each field's text as it was sent.
struct Received {
    QString time, frequency, level, power, amplitude, correction, line;
};

/// The readings in the payloads, in order; fails the test on a payload that
/// is not JSON.
QList<Received> readingsIn(const QList<QByteArray> &payloads, bool *ok)
{
    static const QRegularExpression object(QString::fromLatin1(
        R"re(\{"time":"([^"]*)","frequency_mhz":([^,]*),"level_dbm":([^,]*),"power_mw":([^,]*),)re"
        R"re("amplitude_uvpp":([^,]*),"correction_db":([^,]*),"line":"((?:[^"\\]|\\.)*)"\})re"));
    QList<Received> out;
    *ok = true;
    for (const QByteArray &payload : payloads) {
        QJsonParseError error{};
        QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning() << "not JSON:" << payload.left(200);
            *ok = false;
        }
        auto it = object.globalMatch(QString::fromUtf8(payload));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out.append({m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5),
                        m.captured(6), m.captured(7).replace(QLatin1String("\\\""), QLatin1String("\""))});
        }
    }
    return out;
}

QString nullFor(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("null") : text;
}

/// The sequence numbers received, in order.
QList<int> sequence(const QList<Received> &received)
{
    QList<int> out;
    for (const Received &r : received)
        out.append(r.line.section(QLatin1Char(' '), 0, 0).toInt());
    return out;
}

/// At least once: every reading, in order; a message the broker had but
/// whose acknowledgement was lost with the connection may come twice, and
/// then right after itself or its batch.
bool allInOrder(const QList<int> &seq, int count, QString *why)
{
    int next = 0;
    for (const int s : seq) {
        if (s == next) {
            ++next;
        } else if (s > next || s < next - MqttPublisher::Window * 200) {
            *why = QStringLiteral("%1 after %2").arg(s).arg(next - 1);
            return false;
        }
    }
    if (next != count)
        *why = QStringLiteral("%1 of %2 arrived").arg(next).arg(count);
    return next == count;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestMqttPublisher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void thousandsInOrderWithTheCsvNumbers();
    void anyLineIsOneJsonString();
    void brokerStoppedAndBack();
    void tls_data();
    void tls();
    void passwordAndAcl();
    void hostileBroker_data();
    void hostileBroker();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MosquittoBroker> m_broker;
    MqttPublisher::Settings settings(const QString &url) const
    {
        MqttPublisher::Settings s;
        s.connection.target = MqttTarget::parse(url);
        s.queueFolder = m_dir->filePath(QStringLiteral("queue"));
        return s;
    }
    /// Feeds count readings, perSecond of them a second of the readings' own
    /// clock, in steps of 10 ms of the event loop; stops early when stop().
    void feed(MqttPublisher &publisher, int count, int perSecond, int from = 0,
              const std::function<void(int)> &each = {})
    {
        int i = from;
        QElapsedTimer clock;
        clock.start();
        while (i < from + count) {
            // Never ahead of the rate, so the batches are of a real 100 ms.
            const int due = std::min<int>(from + count, from + int(clock.elapsed() * perSecond / 1000) + 1);
            for (; i < due; ++i) {
                publisher.take(reading(i, qint64(i) * 1000 / perSecond));
                if (each)
                    each(i);
            }
            QTest::qWait(5);
        }
    }
};

void TestMqttPublisher::init()
{
    m_broker.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_broker = std::make_unique<MosquittoBroker>(m_dir->path());
}

void TestMqttPublisher::anyLineIsOneJsonString()
{
    // What a broken cable or a foreign device sends is still a reading's line.
    const QStringList lines{QStringLiteral("-40.0  dBm 100"),
                            QStringLiteral("say \"hi\""),
                            QStringLiteral("back\\slash"),
                            QStringLiteral("tab\there"),
                            QString::fromLatin1("bell\x07 and nul\x01"),
                            QStringLiteral("12 \u00b5Vpp \u00e9"),
                            QString()};
    LocalTimeText time;
    QByteArray batch = "[";
    for (const QString &text : lines) {
        Reading reading;
        reading.line.text = text;
        reading.line.wallMs = 1700000000123;
        QJsonParseError error{};
        const QJsonDocument one = QJsonDocument::fromJson(readingJson(reading, time), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(one.object().value(QLatin1String("line")).toString(), text);
        if (batch.size() > 1)
            batch += ',';
        appendReadingJson(batch, reading, time);
    }
    batch += ']';
    QJsonParseError error{};
    const QJsonDocument all = QJsonDocument::fromJson(batch, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(all.array().size(), lines.size());
    QCOMPARE(all.array().last().toObject().value(QLatin1String("line")).toString(), lines.last());
}

void TestMqttPublisher::thousandsInOrderWithTheCsvNumbers()
{
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    Subscriber subscriber(*m_broker, QStringLiteral("site/meter1/reading"));
    QVERIFY(subscriber.start());
    MqttPublisher publisher(
        settings(QStringLiteral("mqtt://127.0.0.1:%1/site/meter1").arg(m_broker->port())));
    publisher.start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.client().isConnected(), 30000);
    publisher.begin();
    const int count = 10000;
    feed(publisher, count, 1000);
    publisher.end();
    bool json = false;
    QTRY_COMPARE_WITH_TIMEOUT(readingsIn(subscriber.payloads, &json).size(), count, 60000);
    const QList<Received> received = readingsIn(subscriber.payloads, &json);
    QVERIFY(json);
    // At 1 000 a second they come in arrays of 100 ms, not one a message.
    QVERIFY2(subscriber.payloads.size() < count / 20,
             qPrintable(QString::number(subscriber.payloads.size())));
    // The first second's first readings, below the rate, went one a message.
    QVERIFY(subscriber.payloads.first().startsWith('{'));
    QVERIFY(subscriber.payloads.last().startsWith('['));
    LocalTimeText time;
    for (int i = 0; i < count; ++i) {
        const Reading r = reading(i, qint64(i));
        const CsvRecorder::Numbers n = CsvRecorder::numbers(r);
        const Received &got = received.at(i);
        QCOMPARE(got.line, r.line.text);
        QCOMPARE(got.time, time.text(r.line.wallMs));
        QCOMPARE(got.frequency, nullFor(n.frequencyMhz));
        QCOMPARE(got.level, n.levelDbm);
        QCOMPARE(got.power, n.powerMw);
        QCOMPARE(got.amplitude, n.amplitudeUvpp);
        QCOMPARE(got.correction, nullFor(n.correctionDb));
    }
    QTRY_COMPARE_WITH_TIMEOUT(publisher.queue().count(), 0, 30000);
}

void TestMqttPublisher::brokerStoppedAndBack()
{
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    Subscriber readings(*m_broker, QStringLiteral("site/meter1/reading"));
    QVERIFY(readings.start());
    Subscriber status(*m_broker, QStringLiteral("site/meter1/status"));
    QVERIFY(status.start());
    MqttPublisher publisher(
        settings(QStringLiteral("mqtt://127.0.0.1:%1/site/meter1").arg(m_broker->port())));
    publisher.setPortName(QStringLiteral("/dev/ttyUSB0"));
    QSignalSpy errors(&publisher, &MqttPublisher::errorOccurred);
    publisher.start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.client().isConnected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!status.payloads.isEmpty() && status.payloads.last().contains("\"online\""),
                             30000);
    publisher.begin();

    // 100 a second for 3 s, the broker away for 10 s of them, 3 s more.
    const int perSecond = 100;
    const int count = 16 * perSecond;
    bool stopped = false;
    bool restarted = false;
    QElapsedTimer outage;
    feed(publisher, count, perSecond, 0, [&](int i) {
        if (i == 3 * perSecond && !stopped) {
            stopped = true;
            m_broker->stop();
            outage.start();
        }
        if (stopped && !restarted && outage.elapsed() >= 10000) {
            restarted = true;
            QVERIFY(m_broker->start());
        }
    });
    QVERIFY(stopped && restarted);
    QVERIFY(publisher.queue().count() > 0 || publisher.client().isConnected());
    // The outage was told once, however many tries it took.
    QCOMPARE(errors.count(), 1);
    publisher.end();

    bool json = false;
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(allInOrder(sequence(readingsIn(readings.payloads, &json)), count, &why),
                              qPrintable(why), 60000);
    QVERIFY(json);
    QTRY_COMPARE_WITH_TIMEOUT(publisher.queue().count(), 0, 30000);
    QCOMPARE(publisher.queue().dropped(), 0);
    // Offline while it was away, as the broker kept the last will or as the
    // status subscriber found it on its return, then online again.
    QTRY_VERIFY_WITH_TIMEOUT(status.payloads.last().contains("\"online\""), 30000);
    const qsizetype offline = std::find_if(status.payloads.cbegin(), status.payloads.cend(),
                                           [](const QByteArray &p) { return p.contains("\"offline\""); }) -
                              status.payloads.cbegin();
    QVERIFY2(offline < status.payloads.size(), status.payloads.join('\n').constData());
    QVERIFY(status.payloads.first().contains("\"port\":\"/dev/ttyUSB0\""));
}

void TestMqttPublisher::tls_data()
{
    QTest::addColumn<QString>("certificateFor");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the broker's own name") << "127.0.0.1" << true;
    QTest::newRow("another name") << "broker.example.org" << false;
}

void TestMqttPublisher::tls()
{
    QFETCH(QString, certificateFor);
    QFETCH(bool, accepted);
    QVERIFY2(m_broker->useTls(certificateFor), qPrintable(m_broker->error()));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    MqttPublisher::Settings s =
        settings(QStringLiteral("mqtts://127.0.0.1:%1/site/meter1").arg(m_broker->port()));
    s.connection.caFile = m_broker->caFile();
    MqttPublisher publisher(s);
    QSignalSpy errors(&publisher, &MqttPublisher::errorOccurred);
    publisher.start();
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(publisher.client().isConnected(), 30000);
        QCOMPARE(errors.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    const QString message = errors.first().first().toString();
    QVERIFY2(message.contains(QStringLiteral("127.0.0.1:%1").arg(m_broker->port())), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("certificate")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("mismatch"), Qt::CaseInsensitive), qPrintable(message));
    QCOMPARE(publisher.client().state(), MqttClient::State::Refused);
    // Refused is refused: no second try.
    QTest::qWait(3 * MqttClient::FirstRetryMs);
    QCOMPARE(publisher.client().attempts(), 1);
    QVERIFY(!publisher.client().isConnected());
}

void TestMqttPublisher::passwordAndAcl()
{
    QVERIFY(m_broker->usePasswords({{"meter1", "right horse"}, {"reader", "reader pw"}},
                                   {{"meter1", "site/meter1"}, {"reader", "site"}}));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    Subscriber subscriber(*m_broker, QStringLiteral("site/meter1/reading"),
                          {"-u", "reader", "-P", "reader pw"});
    QVERIFY(subscriber.start());

    const QString url = QStringLiteral("mqtt://meter1@127.0.0.1:%1/site/meter1").arg(m_broker->port());
    {
        MqttPublisher::Settings s = settings(url);
        s.connection.password = QStringLiteral("wrong horse");
        MqttPublisher wrong(s);
        QSignalSpy errors(&wrong, &MqttPublisher::errorOccurred);
        wrong.start();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        QVERIFY2(errors.first().first().toString().contains(QLatin1String("refused")),
                 qPrintable(errors.first().first().toString()));
        QCOMPARE(wrong.client().state(), MqttClient::State::Refused);
        // Given time for several retries, it made none.
        QTest::qWait(4 * MqttClient::FirstRetryMs);
        QCOMPARE(wrong.client().attempts(), 1);
        QCOMPARE(errors.count(), 1);
    }
    MqttPublisher::Settings s = settings(url);
    s.connection.password = QStringLiteral("right horse");
    s.queueFolder += QStringLiteral("-right");
    MqttPublisher publisher(s);
    QSignalSpy errors(&publisher, &MqttPublisher::errorOccurred);
    publisher.start();
    QTRY_VERIFY_WITH_TIMEOUT(publisher.client().isConnected(), 30000);
    publisher.begin();
    for (int i = 0; i < 10; ++i)
        publisher.take(reading(i, i * 1000));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads.size(), 10, 30000);
    bool json = false;
    QCOMPARE(sequence(readingsIn(subscriber.payloads, &json)), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(errors.count(), 0);
}

void TestMqttPublisher::hostileBroker_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("garbage") << QByteArray("garbage");
    QTest::newRow("oversized packet") << QByteArray("oversized");
    QTest::newRow("nothing at all") << QByteArray("silent");
}

void TestMqttPublisher::hostileBroker()
{
    QFETCH(QByteArray, kind);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    QTimer flood;
    qint64 flooded = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            peers.emplace_back(socket);
            if (kind == "garbage") {
                QByteArray noise(4096, '\0');
                for (qsizetype i = 0; i < noise.size(); ++i)
                    noise[i] = char((i * 7919 + 13) & 0xff);
                noise[0] = char(0xf0); // a reserved packet type
                socket->write(noise);
            } else if (kind == "oversized") {
                // A CONNACK, then a PUBLISH that says it is 200 MB long,
                // and its bytes as fast as the socket takes them.
                socket->write(QByteArray("\x20\x02\x00\x00", 4));
                socket->write(QByteArray("\x30\x80\x80\x80\x60", 5));
                flood.start(0);
            }
        }
    });
    const QByteArray chunk(64 * 1024, 'x');
    connect(&flood, &QTimer::timeout, this, [&] {
        for (auto &peer : peers)
            if (peer->state() == QAbstractSocket::ConnectedState && peer->bytesToWrite() < 1024 * 1024 &&
                flooded < 300LL * 1024 * 1024) {
                peer->write(chunk);
                flooded += chunk.size();
            }
    });

    // The caller's thread goes on answering whatever the broker does.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(50);

    const qint64 residentBefore = residentKiB();
    MqttPublisher publisher(
        settings(QStringLiteral("mqtt://127.0.0.1:%1/site/meter1").arg(server.serverPort())));
    QSignalSpy errors(&publisher, &MqttPublisher::errorOccurred);
    publisher.start();
    publisher.begin();
    for (int i = 0; i < 100; ++i)
        publisher.take(reading(i, i * 100));
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 60000);
    // Tried again, each outage told once.
    QTRY_VERIFY_WITH_TIMEOUT(publisher.client().attempts() >= 2, 60000);
    QCOMPARE(errors.count(), 1);
    // The oversized one answers each connection before it floods it.
    if (kind != "oversized")
        QVERIFY(!publisher.client().isConnected());
    QVERIFY(ticks > 0);
    const int ticksBefore = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks > ticksBefore + 5, 30000);
    const qint64 growth = residentKiB() - residentBefore;
    QVERIFY2(growth < 64 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(growth)));
    // The readings wait for a broker that deserves them.
    QCOMPARE(publisher.queue().count(), 100);
    qInfo() << kind << errors.first().first().toString();
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
