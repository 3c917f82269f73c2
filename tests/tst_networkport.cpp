#include "link/comport.h"
#include "link/networkport.h"
#include "link/portworker.h"
#include "link/replugwatch.h"
#include "support/linereceiver.h"
#include "support/pty.h"
#include "support/ser2net.h"
#include "support/testfiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_A_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_A_SANITIZER 1
#endif

namespace
{

/// A pty served by a running ser2net; the test plays the meter on the pty.
struct ServedPty {
    // Members are built in this order, and the server's initialiser reads both the pty's path and
    // the directory's, so it has to stay last. It is also destroyed first, while the other two
    // still exist.
    PtyPair pty;
    QTemporaryDir dir;
    Ser2net server{pty.slavePath(), dir.path()};

    // A pty that did not open ends this before the server is started, and error() tests the two in
    // the same order, so its text belongs to the step that failed.
    bool start() { return pty.isOpen() && server.start(); }
    QString error() const { return pty.isOpen() ? server.error() : pty.error(); }
};

/// Everything queued before now has been handled on this thread.
void drainEvents(QObject *context)
{
    bool handled = false;
    // A zero timer fires once the loop has worked through the events already waiting, so a late
    // signal has been counted by the time a test looks at its spy again.
    QTimer::singleShot(0, context, [&] { handled = true; });
    QTRY_VERIFY(handled);
}

/// A listening socket on a free loopback port that never accepts.
struct LoopbackListener {
    // Owned by this object; -1 means that some step of the setup failed.
    int fd = -1;
    sockaddr_in address{};

    /// receiveBuffer 0 keeps the system's size.
    LoopbackListener(int backlog, int receiveBuffer = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Has to come before listen(): an accepted connection takes its buffer size, and with it
        // the window it offers, from the listening socket.
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The port stays 0 from the initialiser, so bind() picks a free one; getsockname() then
        // writes the chosen port back into address, where name() finds it.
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

/// A hostile server of the test's own: it accepts one client on loopback and
/// sends it the same bytes again and again, as fast as it takes them, and
/// never reads what the client says; with once set, it sends them once and
/// then holds the connection open.
class HostileServer
{
public:
    HostileServer(QByteArray bytes, bool once) : m_listener(1), m_bytes(std::move(bytes)), m_once(once)
    {
        if (!m_listener.listening())
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        m_stop = true;
        ::shutdown(m_listener.fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool listening() const { return m_listener.listening(); }
    QString name(const char *scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(QLatin1String(scheme))
            .arg(ntohs(m_listener.address.sin_port));
    }

private:
    void serve()
    {
        const int client = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Timed sends, so a client that stops reading cannot hold the server.
        const timeval wait{0, 100000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        QByteArray block;
        while (block.size() < 65536)
            block += m_bytes;
        if (m_once)
            block = m_bytes;
        do {
            qsizetype done = 0;
            while (!m_stop && done < block.size()) {
                const ssize_t n =
                    ::send(client, block.constData() + done, size_t(block.size() - done), MSG_NOSIGNAL);
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    m_stop = true;
            }
        } while (!m_stop && !m_once);
        while (!m_stop)
            ::poll(nullptr, 0, 50);
        ::close(client);
    }

    LoopbackListener m_listener;
    QByteArray m_bytes;
    bool m_once;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// The process's resident memory in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

/// Opens a network port as the window does, without waiting in Open, and
/// waits for the outcome: the error text, empty when it connected.
QString openAndWait(TComPort &port)
{
    // Connected before Open(), so that the outcome cannot slip by unseen.
    QSignalSpy finished(&port, &TComPort::openFinished);
    port.Open();
    // An attempt that has already ended here did so inside Open(). This is returned as text
    // because the callers compare the result with the error they expect, so it fails their
    // comparison.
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
        // The columns after "network" are what the parsed address should hold. An unusable port
        // number is expected as 0, and the last row's values go unread because a device name gives
        // no address.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("raw, name") << "socket://mast.local:3001" << true << false << "mast.local" << 3001;
        QTest::newRow("rfc2217, IPv4")
            << "rfc2217://192.168.1.20:3002" << true << true << "192.168.1.20" << 3002;
        // The scheme is matched without regard to case, and the brackets are not part of the host.
        QTest::newRow("IPv6 in brackets") << "RFC2217://[fe80::1]:7000" << true << true << "fe80::1" << 7000;
        QTest::newRow("no port") << "socket://mast.local" << true << false << "" << 0;
        // 70000 is above 65535, the largest TCP port, so the port becomes 0 while the host is
        // kept.
        QTest::newRow("port out of range") << "socket://mast:70000" << true << false << "mast" << 0;
        QTest::newRow("IPv6 without brackets") << "socket://::1:3001" << true << false << "" << 0;
        QTest::newRow("a device") << "/dev/ttyUSB0" << false << false << "" << 0;
    }
    void namesOfNetworkPorts()
    {
        QFETCH(QString, name);
        const std::optional<NetworkPort> address = networkPort(name);
        // QTEST compares with the named column of the current row.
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
        // One ser2net offers both protocols for the same pty; the name chosen here decides which
        // one the port speaks.
        port.setPort(rfc2217 ? server.telnetName() : server.rawName());
        LineReceiver receiver(port);
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QSignalSpy failed(&port, &TComPort::failed);

        // The second round opens the same port object again, which shows that Close() leaves
        // nothing behind that hinders a new connection.
        for (int round = 0; round < 2; ++round) {
            receiver.lines.clear();
            QCOMPARE(openAndWait(port), QString());
            QVERIFY(port.Connected());
            // The command reaches the meter, then its readings come back in
            // order, equal ones included.
            port.WriteStr("$2400+00.0#");
            // The command is 11 bytes long: "$", four digits, "+", "00.0" and "#".
            QCOMPARE(pty.receive(11, 20000), QByteArray("$2400+00.0#"));
            QVERIFY(pty.write(" -20.1  dBm 200\r\n -20.1  dBm 200\r\n"));
            QVERIFY(pty.write(" -20.3  dBm 198\r\n"));
            QTRY_COMPARE_WITH_TIMEOUT(receiver.lines,
                                      (QStringList{" -20.1  dBm 200", " -20.1  dBm 200", " -20.3  dBm 198"}),
                                      20000);
            port.Close();
            QVERIFY(!port.Connected());
        }
        // One AfterOpen for each round, and closing on purpose does not count as a failure.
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
        // Set before opening, so the rate has to reach the far line as part of making the
        // connection.
        port.setCustomBaudRate(230400);
        port.setPort(server.telnetName());
        QCOMPARE(openAndWait(port), QString());
        // Created after the opening, whose own messages are therefore left out of the count at the
        // end.
        QSignalSpy status(&port, &TComPort::status);
        port.WriteStr("$0433+00.0#");
        QCOMPARE(pty.receive(11, 20000), QByteArray("$0433+00.0#"));
        // Polled, since the arrival of the command does not prove that the new rate is already in
        // force on the pty.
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
        // Telnet, which carries RFC 2217, uses 0xff to introduce its commands and doubles it when
        // it is data. The pty must see the 14 bytes exactly as written, with no 0xff added or
        // lost.
        const QByteArray command("\xff$0433\xff\xff+00.0#");
        port.WriteStr(command);
        QCOMPARE(pty.receive(command.size(), 20000), command);
        // The other direction: after 0xff come the bytes Telnet uses for DONT, DO, SB and SE,
        // which must arrive as plain data. Latin-1 turns each byte into one character for the
        // comparison.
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

    void aNegotiationStormKeepsMemoryBounded_data()
    {
        QTest::addColumn<int>("verb");
        QTest::newRow("WILL storm") << 251;
        QTest::newRow("DO storm") << 253;
    }
    void aNegotiationStormKeepsMemoryBounded()
    {
        // Each request a new option would be new state; the same option, asked
        // for ever, is answered once.
#ifdef UNDER_A_SANITIZER
        QSKIP("a sanitizer's shadow and quarantine are not the program's memory");
#endif
        QFETCH(int, verb);
        const QByteArray request{"\xff" + QByteArray(1, char(verb)) + "\x05"};
        HostileServer server(request, false);
        QVERIFY(server.listening());
        TComPort port;
        port.setPort(server.name("rfc2217"));
        QSignalSpy failed(&port, &TComPort::failed);
        const qint64 before = residentBytes();
        QCOMPARE(openAndWait(port), QString());
        qint64 peak = before;
        int ticks = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            peak = std::max(peak, residentBytes());
            ++ticks; // this thread answers all along
        });
        sampler.start(250);
        // 15 s: the unbounded answers grew by some 260 MB a second.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 60, 120000);
        QVERIFY2(peak - before < 50 << 20,
                 qPrintable(QStringLiteral("%1 MB more").arg((peak - before) >> 20)));
        QVERIFY(port.Connected());
        QCOMPARE(failed.count(), 0);
        // The peer is still sending: the close takes what has come and ends.
        QElapsedTimer closing;
        closing.start();
        port.Close();
        QVERIFY2(closing.elapsed() < 30000, qPrintable(QStringLiteral("%1 ms").arg(closing.elapsed())));
        QVERIFY(!port.Connected());
    }

    void anEndlessSubnegotiationIsABrokenPeer()
    {
        const QByteArray open = QByteArray("-40.0  dBm 100\r\n\xff\xfa\x2c\x01", 20) + QByteArray(8192, 'x');
        HostileServer server(open, true);
        QVERIFY(server.listening());
        TComPort port;
        port.setPort(server.name("rfc2217"));
        LineReceiver receiver(port);
        QSignalSpy failed(&port, &TComPort::failed);
        QCOMPARE(openAndWait(port), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 20000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral(
                     "ReadFile function failed (Error: 71)\n%1: the server broke the telnet protocol (a "
                     "sub-negotiation without end)")
                     .arg(port.Port().mid(int(qstrlen("rfc2217://")))));
        QCOMPARE(receiver.lines, QStringList{"-40.0  dBm 100"});
    }

    void aFloodPastTheInboxLosesNothing()
    {
        // More lines than the port holds, and nobody takes any for now: the
        // port stops reading, TCP holds the peer back, and every line comes.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TComPort port;
        port.setPort(QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
        QSignalSpy failed(&port, &TComPort::failed);
        QList<int> counts;
        connect(&port, &TComPort::RxChar, this, [&](int count) { counts.append(count); });
        QCOMPARE(openAndWait(port), QString());
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *peer = server.nextPendingConnection();
        // The port holds at most three bounds of lines: those waiting for
        // their frame, the inbox, and those handed over but not taken. More
        // than that must wait in TCP.
        const int lines = 4 * LineInbox::MaxLines;
        QByteArray flood;
        for (int i = 0; i < lines; ++i)
            flood += QByteArray::number(i).rightJustified(36, ' ') + '\n';
        peer->write(flood);
        // Held back: the peer cannot send it all while nothing is taken.
        QTRY_VERIFY_WITH_TIMEOUT(port.linesRead() >= 2 * LineInbox::MaxLines - 1000, 60000);
        drainEvents(this);
        QVERIFY2(port.linesRead() < lines, qPrintable(QStringLiteral("read %1 of %2, %3 bytes unsent")
                                                          .arg(port.linesRead())
                                                          .arg(lines)
                                                          .arg(peer->bytesToWrite())));
        QVERIFY(!counts.isEmpty() && *std::max_element(counts.begin(), counts.end()) <= LineInbox::MaxLines);

        QStringList got;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const ReceivedLine &line : port.ReadLines(INT_MAX))
                    got += line.text;
                return got.size() >= lines;
            }(),
            60000);
        QCOMPARE(got.size(), lines);
        for (int i = 0; i < lines; ++i) {
            if (got.at(i).trimmed() != QString::number(i))
                QFAIL(qPrintable(QStringLiteral("line %1 is %2").arg(i).arg(got.at(i))));
        }
        QCOMPARE(failed.count(), 0);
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
        // The resolver's own code is no system error number; its words say why.
        const QStringList message = openAndWait(port).split(QLatin1Char('\n'));
        QCOMPARE(message.size(), 2);
        QCOMPARE(message.at(0), QStringLiteral("Unable to open com port"));
        QVERIFY2(
            message.at(1) == QStringLiteral("The host meter.corvanerf.invalid could not be found (Name or "
                                            "service not known).") ||
                message.at(1) == QStringLiteral("The name server did not answer for meter.corvanerf.invalid "
                                                "(Temporary failure in name resolution)."),
            qPrintable(message.at(1)));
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
        // Far more than the peer's small receive buffer takes, so the command written next stays
        // stuck behind it.
        port.WriteStr(QByteArray(16384, 'x'));
        port.WriteStr("$0433+00.0#");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("WriteFile function failed (Error: 110)"));
        // Running out of time on a write does not close the port, unlike the loss of the
        // connection.
        QVERIFY(port.Connected());

        // The line is still stuck: the next command runs out too, unreported.
        port.WriteStr("$2400+00.0#");
        // Waits for the bytes to be queued first, so that the zero awaited next means they were
        // given up, not that nothing had been queued yet.
        QTRY_VERIFY_WITH_TIMEOUT(port.pendingWriteBytes() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(port.pendingWriteBytes(), qint64(0), 20000);
        drainEvents(this);
        QCOMPARE(failed.count(), 1);
        port.Close();
    }
};

// No widgets are used, so an application object without a GUI is enough; the sockets and timers
// still need its event loop.
QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_networkport.moc"
