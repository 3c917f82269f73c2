#include "link/comport.h"
#include "link/networkport.h"
#include "link/replugwatch.h"
#include "support/linereceiver.h"
#include "support/pty.h"
#include "support/ser2net.h"
#include "support/testfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

/// A pty served by a running ser2net; the test plays the meter on the pty.
struct ServedPty {
    PtyPair pty;
    QTemporaryDir dir;
    Ser2net server{pty.slavePath(), dir.path()};

    bool start() { return pty.isOpen() && server.start(); }
    QString error() const { return pty.isOpen() ? server.error() : pty.error(); }
};

/// Everything queued before now has been handled on this thread.
void drainEvents(QObject *context)
{
    bool handled = false;
    QTimer::singleShot(0, context, [&] { handled = true; });
    QTRY_VERIFY(handled);
}

/// A listening socket on a free loopback port that never accepts.
struct LoopbackListener {
    int fd = -1;
    sockaddr_in address{};

    /// receiveBuffer 0 keeps the system's size.
    LoopbackListener(int backlog, int receiveBuffer = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool listening() const { return fd >= 0; }
    QString name() const { return QStringLiteral("socket://127.0.0.1:%1").arg(ntohs(address.sin_port)); }
};

/// Opens a network port as the window does, without waiting in Open, and
/// waits for the outcome: the error text, empty when it connected.
QString openAndWait(TComPort &port)
{
    QSignalSpy finished(&port, &TComPort::openFinished);
    port.Open();
    if (!port.Opening())
        return QStringLiteral("Open() waited for the network");
    if (!finished.wait(20000))
        return QStringLiteral("no outcome within 20 s");
    return finished.first().first().toString();
}

} // namespace

/// Network ports through a real ser2net on loopback, serving a pty whose far
/// end the test plays as the meter.
class TestNetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void namesOfNetworkPorts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("raw, name") << "socket://mast.local:3001" << true << false << "mast.local" << 3001;
        QTest::newRow("rfc2217, IPv4")
            << "rfc2217://192.168.1.20:3002" << true << true << "192.168.1.20" << 3002;
        QTest::newRow("IPv6 in brackets") << "RFC2217://[fe80::1]:7000" << true << true << "fe80::1" << 7000;
        QTest::newRow("no port") << "socket://mast.local" << true << false << "" << 0;
        QTest::newRow("port out of range") << "socket://mast:70000" << true << false << "mast" << 0;
        QTest::newRow("IPv6 without brackets") << "socket://::1:3001" << true << false << "" << 0;
        QTest::newRow("a device") << "/dev/ttyUSB0" << false << false << "" << 0;
    }
    void namesOfNetworkPorts()
    {
        QFETCH(QString, name);
        const std::optional<NetworkPort> address = networkPort(name);
        QTEST(address.has_value(), "network");
        if (!address)
            return;
        QTEST(address->kind == NetworkPort::Kind::Rfc2217, "rfc2217");
        QTEST(address->host, "host");
        QTEST(address->port, "port");
    }

    void readingsAndCommandsBothWays_data()
    {
        QTest::addColumn<bool>("rfc2217");
        QTest::newRow("raw TCP") << false;
        QTest::newRow("RFC 2217") << true;
    }
    void readingsAndCommandsBothWays()
    {
        QFETCH(bool, rfc2217);
        ServedPty served;
        QVERIFY2(served.start(), qPrintable(served.error()));
        PtyPair &pty = served.pty;
        Ser2net &server = served.server;
        TComPort port;
        port.setPort(rfc2217 ? server.telnetName() : server.rawName());
        LineReceiver receiver(port);
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QSignalSpy failed(&port, &TComPort::failed);

        for (int round = 0; round < 2; ++round) {
            receiver.lines.clear();
            QCOMPARE(openAndWait(port), QString());
            QVERIFY(port.Connected());
            // The command reaches the meter, then its readings come back in
            // order, equal ones included.
            port.WriteStr("$2400+00.0#");
            QCOMPARE(pty.receive(11, 20000), QByteArray("$2400+00.0#"));
            QVERIFY(pty.write(" -20.1  dBm 200\r\n -20.1  dBm 200\r\n"));
            QVERIFY(pty.write(" -20.3  dBm 198\r\n"));
            QTRY_COMPARE_WITH_TIMEOUT(receiver.lines,
                                      (QStringList{" -20.1  dBm 200", " -20.1  dBm 200", " -20.3  dBm 198"}),
                                      20000);
            port.Close();
            QVERIFY(!port.Connected());
        }
        QCOMPARE(opened.count(), 2);
        QCOMPARE(failed.count(), 0);
    }

    void rfc2217SetsTheFarLine()
    {
        ServedPty served;
        QVERIFY2(served.start(), qPrintable(served.error()));
        PtyPair &pty = served.pty;
        Ser2net &server = served.server;
        TComPort port;
        port.setCustomBaudRate(230400);
        port.setPort(server.telnetName());
        QCOMPARE(openAndWait(port), QString());
        QSignalSpy status(&port, &TComPort::status);
        port.WriteStr("$0433+00.0#");
        QCOMPARE(pty.receive(11, 20000), QByteArray("$0433+00.0#"));
        QTRY_COMPARE_WITH_TIMEOUT(pty.lineSettings().baudRate, 230400, 20000);
        QCOMPARE(pty.lineSettings().dataBits, 8);
        QVERIFY(!pty.lineSettings().parity);
        QVERIFY(!pty.lineSettings().twoStopBits);
        // A change on the open line goes to the far line too.
        port.setBaudRate(TBaudRate::br115200);
        QTRY_COMPARE_WITH_TIMEOUT(pty.lineSettings().baudRate, 115200, 20000);
        QVERIFY(port.Connected());
        QCOMPARE(status.count(), 0);
    }

    void iacBytesPassUnchanged()
    {
        ServedPty served;
        QVERIFY2(served.start(), qPrintable(served.error()));
        PtyPair &pty = served.pty;
        Ser2net &server = served.server;
        TComPort port;
        port.setPort(server.telnetName());
        LineReceiver receiver(port);
        QCOMPARE(openAndWait(port), QString());
        const QByteArray command("\xff$0433\xff\xff+00.0#");
        port.WriteStr(command);
        QCOMPARE(pty.receive(command.size(), 20000), command);
        QVERIFY(pty.write("a\xff\xfe\xfd\xfa\xf0z\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.lines, QStringList{QString::fromLatin1("a\xff\xfe\xfd\xfa\xf0z")},
                                  20000);
    }

    void lossClosesOnceAndTheWatchReconnects()
    {
        ServedPty served;
        QVERIFY2(served.start(), qPrintable(served.error()));
        PtyPair &pty = served.pty;
        Ser2net &server = served.server;
        TComPort port;
        port.setPort(server.rawName());
        QSignalSpy closed(&port, &TComPort::AfterClose);
        QSignalSpy failed(&port, &TComPort::failed);
        // As the window reconnects: quiet attempts, and the frequency command
        // once one comes up.
        ReplugWatch watch([&] {
            port.Open();
            return port.Connected();
        });
        connect(&port, &TComPort::failed, this, [&] { watch.watch(port.Port()); });
        QCOMPARE(openAndWait(port), QString());
        connect(&port, &TComPort::openFinished, this, [&](const QString &error) {
            if (error.isEmpty()) {
                watch.stop();
                port.WriteStr("$2400+00.0#");
            }
        });
        port.WriteStr("$0433+00.0#");
        QCOMPARE(pty.receive(11, 20000), QByteArray("$0433+00.0#"));

        server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 20000);
        QCOMPARE(failed.count(), 1);
        // The lost device it is, though a command went just before; the second
        // line names the peer.
        const QStringList lost = failed.first().first().toString().split(QLatin1Char('\n'));
        QCOMPARE(lost.size(), 2);
        QCOMPARE(lost.at(0), QStringLiteral("ReadFile function failed (Error: 5)"));
        QVERIFY2(lost.at(1).startsWith(QStringLiteral("127.0.0.1:%1: ").arg(server.rawPort())),
                 qPrintable(lost.at(1)));
        QCOMPARE(closed.count(), 1);
        QVERIFY(watch.watching());
        QCOMPARE(watch.pace()->interval(), ReplugWatch::NetworkCheckIntervalMs);

        QVERIFY2(server.start(), qPrintable(server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(port.Connected(), 20000);
        QCOMPARE(pty.receive(11, 20000), QByteArray("$2400+00.0#"));
        QVERIFY(!watch.watching());
        drainEvents(this);
        QCOMPARE(failed.count(), 1);
    }

    void openFailuresSayWhy()
    {
        TComPort port;
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        const int closedPort = Ser2net::freePort();
        port.setPort(QStringLiteral("socket://127.0.0.1:%1").arg(closedPort));
        QCOMPARE(openAndWait(port),
                 QStringLiteral("Unable to open com port (Error: 111)\n127.0.0.1:%1: Connection refused")
                     .arg(closedPort));
        QVERIFY(!port.Connected() && !port.Opening());

        port.setPort(QStringLiteral("socket://127.0.0.1")); // no port number
        QCOMPARE(openAndWait(port), QStringLiteral("Unable to open com port (Error: 22)"));

        port.setPort(QStringLiteral("rfc2217://meter.corvanerf.invalid:3001"));
        const QString message = openAndWait(port);
        QVERIFY2(message.startsWith(QStringLiteral("Unable to open com port (Error: ")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("The host meter.corvanerf.invalid could not be found.")),
                 qPrintable(message));
        QVERIFY(!port.Connected() && !port.Opening());
        QCOMPARE(opened.count(), 0);
    }

    void anUnansweredConnectTimesOutWithoutHoldingTheThread()
    {
        // A listener whose queue is full drops further connection requests,
        // as a host that has gone silent does.
        const LoopbackListener listener(0);
        QVERIFY(listener.listening());
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::connect(filler, reinterpret_cast<const sockaddr *>(&listener.address),
                          sizeof listener.address) == 0);

        TComPort port;
        port.setPort(listener.name());
        QSignalSpy status(&port, &TComPort::status);
        QSignalSpy finished(&port, &TComPort::openFinished);

        // Given up by a close: nothing is reported afterwards.
        port.Open();
        QVERIFY(port.Opening());
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), port.Port() + QStringLiteral(" - connecting"));
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 20000); // this thread goes on meanwhile
        port.Close();
        QVERIFY(!port.Opening() && !port.Connected());
        QCOMPARE(status.last().first().toString(), QString());

        // Left to run, it ends after the connect time with the system's number.
        QCOMPARE(openAndWait(port),
                 QStringLiteral("Unable to open com port (Error: 110)\n%1: Connection timed out")
                     .arg(port.Port().mid(int(qstrlen("socket://")))));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!port.Connected());
        ::close(filler);
    }

    void aStalledLineRunsOutOfTimeOnce()
    {
        // A peer that takes the connection and never reads: the bytes sit in
        // this side's socket queue, accepted by the system, never on the line.
        const LoopbackListener listener(1, 4096);
        QVERIFY(listener.listening());

        TComPort port;
        port.setPort(listener.name());
        QSignalSpy failed(&port, &TComPort::failed);
        QCOMPARE(openAndWait(port), QString());
        port.WriteStr(QByteArray(16384, 'x'));
        port.WriteStr("$0433+00.0#");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("WriteFile function failed (Error: 110)"));
        QVERIFY(port.Connected());

        // The line is still stuck: the next command runs out too, unreported.
        port.WriteStr("$2400+00.0#");
        QTRY_VERIFY_WITH_TIMEOUT(port.pendingWriteBytes() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(port.pendingWriteBytes(), qint64(0), 20000);
        drainEvents(this);
        QCOMPARE(failed.count(), 1);
        port.Close();
    }
};

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_networkport.moc"
