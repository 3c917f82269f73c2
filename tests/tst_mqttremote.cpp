/*
 * Runs both ends of an MQTT link against a mosquitto broker on loopback, with a pseudo-terminal in
 * the meter's place. Readings enter the logger's session, go through its link to the broker and
 * come out at a remote meter or at a second session; commands travel the other way and end as
 * bytes on the pty. The fixture makes a new folder, broker and pty for each test and data row,
 * while the logger's session is made on request and must exist before a link is built on it.
 * Results arrive asynchronously, so the tests poll with timeouts, and the order of the waits is
 * part of what they prove.
 */
#include "common/apperror.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "mqtt/commandreceiver.h"
#include "mqtt/loggerlink.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/remotemeter.h"
#include "session/metersession.h"
#include "support/mosquittobroker.h"
#include "support/pty.h"
#include "support/readingspy.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Both clocks get the same number; after the trip through the broker only the wall time is
// compared with it.
ReceivedLine lineAt(qint64 wallMs, const QString &text)
{
    ReceivedLine line;
    line.text = text;
    line.wallMs = wallMs;
    line.monotonicMs = wallMs;
    return line;
}

} // namespace

/// A logger's session on a pseudo-terminal publishing through the broker,
/// and a remote meter that shows it and commands it.
class TestMqttRemote : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void remoteLinesFromPayloads();
    void readingsWithTheFarEndsTimeAndFrequency();
    void commandsReachTheMeterOnlyWhenAccepted_data();
    void commandsReachTheMeterOnlyWhenAccepted();
    void offlineIsALostDevice();
    void aRemoteMeterIsTheSessionsPort();
    void aRemoteMeterBehindPasswordsIsReachedWithIts();
    void loggerRefusesWhatItCannotUse_data();
    void loggerRefusesWhatItCannotUse();
    void insecureIsAnnounced();

private:
    // Members die in reverse order, so the session goes before the pty it has open, and the folder
    // goes last. cleanup() keeps that order by hand.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<MeterSession> m_session;
    // Asks the broker for its port at each call, so it follows a replaced broker. The path is the
    // base topic; the tests use /reading, /status and /command below it.
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1/site/meter1").arg(m_broker->port()); }
    // The client id is fixed, and an MQTT broker drops an older connection when the same id
    // connects again, so keep to one such viewer at a time.
    MqttConnectOptions viewer() const
    {
        MqttConnectOptions options;
        options.target = MqttTarget::parse(url());
        options.clientId = "window";
        return options;
    }
    // Needs the pty from init(). A second call destroys the earlier session, so the reference
    // holds only until the next call or cleanup(), and a link built on it must not be used past
    // that.
    MeterSession &session()
    {
        m_session = std::make_unique<MeterSession>();
        m_session->port()->setPort(m_pty->slavePath());
        m_session->port()->Open();
        return *m_session;
    }
};

void TestMqttRemote::initTestCase()
{
    // The queues go to a data folder of the test's own.
    QStandardPaths::setTestModeEnabled(true);
    // The name becomes part of AppDataLocation, which cleanup() deletes recursively. Together with
    // test mode it keeps that deletion away from a user's real data.
    QCoreApplication::setApplicationName(QStringLiteral("tst_mqttremote"));
}

// A failed check here makes Qt Test skip the test function, so no test runs without its broker and
// pty.
void TestMqttRemote::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_broker = std::make_unique<MosquittoBroker>(m_dir->path());
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->error()));
}

void TestMqttRemote::cleanup()
{
    m_session.reset();
    m_pty.reset();
    m_broker.reset();
    // Anything still queued on disk would otherwise be there for the next test's link, which uses
    // the same topic.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMqttRemote::remoteLinesFromPayloads()
{
    // The time carries an offset: 15:51:30.123 at +01:00 is 14:51:30.123 UTC, the value expected
    // below. In these raw strings the backslashes belong to the JSON.
    const QByteArray one =
        R"({"time":"2027-01-02T15:51:30.123+01:00","frequency_mhz":2400,"level_dbm":-42.1,)"
        R"("power_mw":6.16595e-05,"amplitude_uvpp":4965.6,"correction_db":null,"line":"a \"b\""})";
    const QList<RemoteLine> lines = remoteLines(one, 77);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].line.text, QStringLiteral("a \"b\""));
    QCOMPARE(lines[0].line.wallMs,
             QDateTime::fromString(QStringLiteral("2027-01-02T14:51:30.123Z"), Qt::ISODateWithMs)
                 .toMSecsSinceEpoch());
    // The payload has no monotonic time; the caller's second argument supplies it.
    QCOMPARE(lines[0].line.monotonicMs, 77);
    QCOMPARE(lines[0].frequencyMhz, 2400);
    const QList<RemoteLine> batch = remoteLines(
        R"([{"time":"2027-01-02T14:51:30.000+00:00","frequency_mhz":null,"line":"x"},{"line":"y"},)"
        R"({"no":"line"}])",
        1);
    // Three objects give two lines: a missing time or frequency is tolerated, a missing "line"
    // drops the object without spoiling the rest of the batch.
    QCOMPARE(batch.size(), 2);
    QCOMPARE(batch[0].frequencyMhz, std::nullopt);
    QCOMPARE(batch[1].line.text, QStringLiteral("y"));
    QVERIFY(remoteLines("not json", 1).isEmpty());
}

void TestMqttRemote::readingsWithTheFarEndsTimeAndFrequency()
{
    MeterSession &logger = session();
    // The options go by position: broker address, password file, one left empty throughout, the
    // switch insecureIsAnnounced() turns on, whether commands are accepted, and the port name
    // shown in the status.
    MqttLoggerLink link(logger, {url(), {}, {}, false, true, m_pty->slavePath()});
    MqttRemoteMeter remote;
    remote.open(viewer());
    QTRY_VERIFY_WITH_TIMEOUT(remote.isOnline(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(link.publisher().client().isConnected(), 30000);

    // The second argument is the frequency that the readings taken later must carry.
    logger.send("$2400+00.0#", 2400);
    QTRY_VERIFY(!logger.commandsPending()); // timed once the port wrote it
    const qint64 base = 1798000000000LL;
    const int count = 200;
    for (int i = 0; i < count; ++i)
        QVERIFY(logger.take(lineAt(base + i * 10, QStringLiteral(" -%1.0  dBm 100").arg(40 + i % 20)), true));
    QTRY_COMPARE_WITH_TIMEOUT(remote.pendingLines(), count, 30000);
    const QList<RemoteLine> lines = remote.takeLines(count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(lines[i].line.text, QStringLiteral(" -%1.0  dBm 100").arg(40 + i % 20));
        QCOMPARE(lines[i].line.wallMs, base + i * 10);
        QCOMPARE(lines[i].frequencyMhz, 2400);
    }
    QVERIFY(remote.status().contains(QStringLiteral("\"port\":\"%1\"").arg(m_pty->slavePath()).toUtf8()));
}

void TestMqttRemote::commandsReachTheMeterOnlyWhenAccepted_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("--accept-commands") << true;
    QTest::newRow("without it") << false;
}

void TestMqttRemote::commandsReachTheMeterOnlyWhenAccepted()
{
    QFETCH(bool, accept);
    MeterSession &logger = session();
    MqttLoggerLink link(logger, {url(), {}, {}, false, accept, m_pty->slavePath()});
    // Without acceptance there is no receiver at all, so commands() is null and may be used only
    // in the accepting branch below.
    QCOMPARE(link.commands() != nullptr, accept);
    // A witness that each command did reach the broker.
    QProcess witness;
    // Output to a pipe is normally held back in blocks; stdbuf makes it come line by line. The -d
    // flag prints the protocol messages, among them the SUBACK awaited next.
    witness.start(QStringLiteral("stdbuf"),
                  {"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", QString::number(m_broker->port()), "-t",
                   "site/meter1/command", "-d"});
    QByteArray seen;
    // Output comes in pieces, so every poll appends to what was seen before. Once SUBACK shows,
    // the witness is subscribed and cannot miss the commands that follow.
    QTRY_VERIFY_WITH_TIMEOUT((seen += witness.readAllStandardOutput()).contains("SUBACK"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(link.publisher().client().isConnected(), 30000);
    MqttRemoteMeter remote;
    remote.open(viewer());
    QTRY_VERIFY_WITH_TIMEOUT(remote.isOnline(), 30000);
    // The logger subscribed before it published its status, on the same
    // connection: the broker has the subscription once the status is out.

    QVERIFY(remote.sendFrequency(2400));
    QTRY_VERIFY_WITH_TIMEOUT((seen += witness.readAllStandardOutput()).contains("$2400+00.0#"), 30000);
    // True here means sent, not obeyed: the viewer lets this text through, and the refusal is made
    // at the logger's end.
    QVERIFY(remote.sendCommand("AT+RESET"));
    QVERIFY(remote.sendCommand("$2400+00.0#\r\n$5800"));
    // This text occurs only in the last of the three commands. Waiting for it gives the silence
    // checked in the other branch a meaning: the command had reached the broker.
    QTRY_VERIFY_WITH_TIMEOUT((seen += witness.readAllStandardOutput()).contains("$5800"), 30000);
    if (accept) {
        QCOMPARE(m_pty->receive(11), QByteArray("$2400+00.0#"));
        // The two refused are AT+RESET and the text with a second command behind a line break,
        // which is refused as a whole. Only the plain frequency command counts as accepted.
        QTRY_COMPARE_WITH_TIMEOUT(link.commands()->refused(), 2, 30000);
        QCOMPARE(link.commands()->accepted(), 1);
        QCOMPARE(logger.commandedFrequency(), 2400);
        QTRY_VERIFY_WITH_TIMEOUT(remote.status().contains("\"refused_commands\":2"), 30000);
    } else {
        QCOMPARE(m_pty->readUntilQuiet(500, 3000), QByteArray());
        QCOMPARE(logger.commandedFrequency(), std::nullopt);
    }
    // mosquitto_sub runs until it is killed; stdbuf replaces itself with it, so the kill reaches
    // the right process.
    witness.kill();
    witness.waitForFinished();
}

void TestMqttRemote::offlineIsALostDevice()
{
    // A publisher that dies without a word: its last will says offline.
    QProcess far;
    // With -l each line on standard input becomes one message, and the connection stays up while
    // the input is open. The will is handed over on connecting, and being retained it replaces the
    // "online" status.
    far.start(QStringLiteral("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", QString::number(m_broker->port()), "-t", "site/meter1/reading", "-l",
               "-q", "1", "--will-topic", "site/meter1/status", "--will-payload", R"({"status":"offline"})",
               "--will-retain", "--will-qos", "1"});
    QVERIFY(far.waitForStarted());
    QProcess status;
    // A separate client that publishes and leaves. The message is retained, so the remote meter
    // still gets it though it subscribes later.
    status.start(QStringLiteral("mosquitto_pub"),
                 {"-h", "127.0.0.1", "-p", QString::number(m_broker->port()), "-t", "site/meter1/status",
                  "-r", "-q", "1", "-m", R"({"status":"online"})"});
    QVERIFY(status.waitForFinished());
    MqttRemoteMeter remote;
    QSignalSpy lost(&remote, &MqttRemoteMeter::lost);
    remote.open(viewer());
    QTRY_VERIFY_WITH_TIMEOUT(remote.isOnline(), 30000);
    far.write(R"({"time":"2027-01-02T14:51:30.000+00:00","frequency_mhz":433,"line":" -40.0  dBm 100"})"
              "\n");
    QTRY_COMPARE_WITH_TIMEOUT(remote.pendingLines(), 1, 30000);
    QCOMPARE(lost.count(), 0);
    // Killing sends no DISCONNECT, which is what makes the broker publish the will; closing the
    // input instead would end the client normally and discard it.
    far.kill();
    QVERIFY(far.waitForFinished());
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 30000);
    QVERIFY(lost.first().first().toString().contains(QLatin1String("site/meter1")));
    QVERIFY(!remote.isOnline());
}

void TestMqttRemote::aRemoteMeterIsTheSessionsPort()
{
    MeterSession &logger = session();
    // On the heap, so the test can end the link and build another while the logger's session lives
    // on.
    auto link = std::make_unique<MqttLoggerLink>(
        logger, MqttLoggerOptions{url(), {}, {}, false, true, m_pty->slavePath()});
    QTRY_VERIFY_WITH_TIMEOUT(link->publisher().client().isConnected(), 30000);
    logger.send("$2400+00.0#", 2400);
    // Also takes these 11 bytes off the pty, so that the next receive sees only the viewer's
    // command.
    QCOMPARE(m_pty->receive(11), QByteArray("$2400+00.0#"));

    // The window's session, with the broker's address as its port.
    MeterSession viewer;
    ReadingSpy readings(&viewer);
    QSignalSpy failures(&viewer, &MeterSession::failed);
    QSignalSpy ready(&viewer, &MeterSession::linkReady);
    viewer.port()->setPort(url());
    viewer.setReconnect(true);
    viewer.open();
    // Opening a broker address does not wait for the connection; the session reports opening until
    // the far end is known.
    QVERIFY(viewer.opening());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.connected(), 30000);
    QCOMPARE(ready.count(), 1);

    // The meter's lines arrive with the far end's frequency, though this
    // session never sent one.
    QVERIFY(m_pty->write(" -21.0  dBm 100\r\n -22.0  dBm 100\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(readings.count(), 2, 30000);
    QCOMPARE(readings.at(1).line.text, QStringLiteral(" -22.0  dBm 100"));
    QCOMPARE(readings.at(1).frequencyMhz, 2400);

    // Its frequency commands reach the far meter.
    viewer.setFrequency(433);
    // The frequency is padded to four digits: 433 becomes $0433.
    QCOMPARE(m_pty->receive(11, 30000), QByteArray("$0433+00.0#"));

    // The far end goes offline: a lost device, told once, and waited for.
    link.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.connected(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30000);
    QVERIFY(viewer.lost());
    // Watching depends on setReconnect(true) above; the viewer then comes back by itself, without
    // another open().
    QVERIFY(viewer.replugWatch()->watching());
    link = std::make_unique<MqttLoggerLink>(
        logger, MqttLoggerOptions{url(), {}, {}, false, true, m_pty->slavePath()});
    QTRY_VERIFY_WITH_TIMEOUT(viewer.connected(), 30000);
    QCOMPARE(failures.count(), 1);
    viewer.close();
    QVERIFY(!viewer.connected());
}

void TestMqttRemote::aRemoteMeterBehindPasswordsIsReachedWithIts()
{
    const QString locked = m_dir->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // The new broker is built before the one from init() is destroyed, so for a moment both exist;
    // each has a folder of its own.
    m_broker = std::make_unique<MosquittoBroker>(locked);
    // The first map gives each user a password, the second the topic that user may use. Both are
    // set before the start.
    QVERIFY(m_broker->usePasswords({{"meter1", "right horse"}, {"window", "window pw"}},
                                   {{"meter1", "site/meter1"}, {"window", "site/meter1"}}));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    const QString passwordFile = m_dir->filePath(QStringLiteral("meter1.pw"));
    // The line break is not part of the password: the broker knows it without one, and the logger
    // still connects.
    QVERIFY(writeFile(passwordFile, "right horse\n"));
    // Owner only, because the logger refuses a password file that others can read.
    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner));
    MeterSession &logger = session();
    MqttLoggerLink link(logger,
                        {QStringLiteral("mqtt://meter1@127.0.0.1:%1/site/meter1").arg(m_broker->port()),
                         passwordFile,
                         {},
                         false,
                         true,
                         m_pty->slavePath()});
    QTRY_VERIFY_WITH_TIMEOUT(link.publisher().client().isConnected(), 30000);
    link.publisher().begin();

    MeterSession viewer;
    ReadingSpy readings(&viewer);
    QSignalSpy refused(&viewer, &MeterSession::openFailed);
    viewer.port()->setPort(QStringLiteral("mqtt://window@127.0.0.1:%1/site/meter1").arg(m_broker->port()));
    // Without its password the broker refuses the viewer, and says so once.
    viewer.open();
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 30000);
    QVERIFY2(refused.first().first().toString().contains(QLatin1String("refused")),
             qPrintable(refused.first().first().toString()));
    QVERIFY(!viewer.connected() && !viewer.opening());

    // The user name stays in the port's address; only the password is given here, and it takes
    // effect with the next open().
    viewer.setRemoteAccess({QStringLiteral("window pw"), {}, false});
    viewer.open();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.connected(), 30000);
    QVERIFY(m_pty->write(" -31.0  dBm 100\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(readings.count(), 1, 30000);
    QCOMPARE(readings.at(0).line.text, QStringLiteral(" -31.0  dBm 100"));
    viewer.setFrequency(915);
    QCOMPARE(m_pty->receive(11, 30000), QByteArray("$0915+00.0#"));
    QCOMPARE(refused.count(), 1);
    viewer.close();
}

void TestMqttRemote::loggerRefusesWhatItCannotUse_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("passwordMode"); // 0: no password file
    QTest::addColumn<QString>("reason");
    // A real mode is never 0, which leaves 0 free to mean that no file is made.
    const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("not a broker") << "/dev/ttyUSB0" << 0 << "mqtt://";
    QTest::newRow("password file others read")
        << "mqtt://u@127.0.0.1/m" << (owner | int(QFile::ReadOther)) << "read by others";
}

void TestMqttRemote::loggerRefusesWhatItCannotUse()
{
    QFETCH(QString, url);
    QFETCH(int, passwordMode);
    QFETCH(QString, reason);
    QString passwordFile;
    if (passwordMode) {
        passwordFile = m_dir->filePath(QStringLiteral("pw"));
        QVERIFY(writeFile(passwordFile, "secret\n"));
        QVERIFY(QFile::setPermissions(passwordFile, QFile::Permissions(passwordMode)));
    }
    MeterSession &logger = session();
    try {
        MqttLoggerLink link(logger, {url, passwordFile, {}, false, false, {}});
        // Reached only if the constructor does not throw; the refusal must come from construction
        // itself, not from a later connection attempt.
        QFAIL("accepted");
    } catch (const AppError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestMqttRemote::insecureIsAnnounced()
{
    MeterSession &logger = session();
    MqttLoggerLink plain(logger, {url(), {}, {}, true, false, {}});
    // Nothing to be insecure about without TLS.
    QVERIFY(plain.notices().isEmpty());
    // The notice is read right after construction, so no TLS connection has to succeed for it.
    MqttLoggerLink tls(
        logger,
        {QStringLiteral("mqtts://127.0.0.1:%1/site/m2").arg(m_broker->port()), {}, {}, true, false, {}});
    QCOMPARE(tls.notices().size(), 1);
    QVERIFY(tls.notices().first().contains(QStringLiteral("127.0.0.1:%1").arg(m_broker->port())));
    QVERIFY(tls.notices().first().contains(QLatin1String("not checked")));
}

// Gives the tests a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestMqttRemote)
#include "tst_mqttremote.moc"
