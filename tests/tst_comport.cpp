#include "common/apperror.h"
#include "link/comport.h"
#include "support/pty.h"
#include "support/testfiles.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

/// Gathers what the port announces the way the receive handler reads it:
/// one ReadStr of the announced count per event.
class Receiver : public QObject
{
public:
    explicit Receiver(TComPort &port) : m_port(port)
    {
        connect(&port, &TComPort::RxChar, this, [this](int count) {
            counts.append(count);
            text += m_port.ReadStr(count);
        });
    }
    QList<int> counts;
    QByteArray text;

private:
    TComPort &m_port;
};

/// Counts the times the line wakes the notifier it is installed on.
class WakeUpCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT

private slots:
    void startsWithTheDesignedSettings()
    {
        TComPort port;
        QCOMPARE(port.Port(), QStringLiteral("ttyUSB0"));
        QCOMPARE(port.BaudRate(), TBaudRate::brCustom);
        QCOMPARE(port.CustomBaudRate(), 9600);
        QCOMPARE(port.DataBits(), TDataBits::dbEight);
        QCOMPARE(port.StopBits(), TStopBits::sbOneStopBit);
        QCOMPARE(port.Parity(), TParityBits::prNone);
        QCOMPARE(port.FlowControl().ControlDTR, TDTRFlowControl::dtrEnable);
        QCOMPARE(port.FlowControl().FlowControl(), TFlowControl::fcNone);
        QVERIFY(!port.Connected());
    }

    void openAndCloseRunTheirEventsOnce()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QList<bool> connectedInEvent;
        connect(&port, &TComPort::AfterOpen, this, [&] { connectedInEvent.append(port.Connected()); });
        connect(&port, &TComPort::AfterClose, this, [&] { connectedInEvent.append(port.Connected()); });

        port.Open();
        QVERIFY(port.Connected());
        port.Open();
        port.Close();
        QVERIFY(!port.Connected());
        port.Close();
        QCOMPARE(connectedInEvent, (QList<bool>{true, false}));

        // The custom 9600 bit/s and one stop bit (a pty keeps 8N by itself).
        port.Open();
        QCOMPARE(pty.lineSettings().baudRate, 9600);
        QVERIFY(!pty.lineSettings().twoStopBits);
    }

    void writeSendsTheBytesAsTheyAre_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("set command, no line ending") << QByteArray("$0433+00.0#");
        QTest::newRow("scan command") << QByteArray("$400+00.0#");
        QTest::newRow("8-bit and NUL bytes") << QByteArray("\xff\x80\0\x7f", 4);
        QTest::newRow("command with CR LF") << QByteArray("$2400+00.0#\r\n");
        QTest::newRow("empty") << QByteArray();
    }
    void writeSendsTheBytesAsTheyAre()
    {
        QFETCH(QByteArray, text);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        port.WriteStr(text);
        // The write has completed when WriteStr returns: no event loop needed.
        QCOMPARE(pty.readAll(), text);
        QCOMPARE(pty.readUntilQuiet(100), QByteArray());
    }

    void closedPortWritesNothing()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.WriteStr("$0433+00.0#");
        port.Open();
        port.Close();
        port.WriteStr("$5800+00.0#");
        port.Open();
        port.WriteStr("$2400+00.0#");
        QCOMPARE(pty.readUntilQuiet(100), QByteArray("$2400+00.0#"));
    }

    void receivedBytesReachReadStr_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("reading line")
            << QByteArray(" -12.5  dBm 1234uVpp\r\n") << QByteArray(" -12.5  dBm 1234uVpp\r\n");
        QTest::newRow("NUL bytes dropped") << QByteArray("\0-3.0\0  dBm\0", 12) << QByteArray("-3.0  dBm");
        QTest::newRow("8-bit bytes kept") << QByteArray("\xb5\xff\x01") << QByteArray("\xb5\xff\x01");
        QTest::newRow("long burst") << QByteArray(20000, 'x') << QByteArray(20000, 'x');
    }
    void receivedBytesReachReadStr()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, received);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        Receiver receiver(port);
        port.Open();

        QVERIFY(pty.write(sent));
        QTRY_COMPARE(receiver.text, received);
        for (int count : receiver.counts)
            QVERIFY(count > 0);
    }

    void streamWakesThePortOnceABatch()
    {
        auto pty = std::make_unique<PtyPair>();
        QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
        TComPort port;
        port.setPort(pty->slavePath());
        Receiver receiver(port);
        port.Open();
        port.Close(); // and again: a reopened port batches as well
        port.Open();
        WakeUpCounter wakeUps;
        for (QSocketNotifier *notifier : port.findChildren<QSocketNotifier *>()) {
            if (notifier->type() == QSocketNotifier::Read)
                notifier->installEventFilter(&wakeUps);
        }

        // The meter at full rate: a line every millisecond for 400 ms.
        constexpr int Lines = 400;
        QByteArray expected;
        for (int i = 0; i < Lines; ++i)
            expected += " -" + QByteArray::number(i) + ".0  dBm  56\r\n";
        const int master = pty->masterFd();
        std::thread meter([master] {
            for (int i = 0; i < Lines; ++i) {
                const QByteArray line = " -" + QByteArray::number(i) + ".0  dBm  56\r\n";
                if (::write(master, line.constData(), size_t(line.size())) != line.size())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // A plain event loop, as the window runs: QTest's waits sleep between
        // rounds and would batch the lines themselves.
        QEventLoop loop;
        QTimer check;
        connect(&check, &QTimer::timeout, &loop, [&] {
            if (receiver.text.size() >= expected.size())
                loop.quit();
        });
        check.start(100);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        meter.join();
        QCOMPARE(receiver.text, expected);
        // Once a batch at most, give or take the first and last batches;
        // woken for every line, it would be several hundred.
        QVERIFY2(wakeUps.count > 0 && wakeUps.count < Lines / 4, qPrintable(QString::number(wakeUps.count)));
        QVERIFY2(receiver.counts.size() < Lines / 4, qPrintable(QString::number(receiver.counts.size())));

        // A device lost while the port waits out a batch is still noticed.
        QSignalSpy failed(&port, &TComPort::failed);
        QVERIFY(pty->write("a"));
        QTest::qWait(1);
        QVERIFY(pty->write("b"));
        pty->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 1000);
        QCOMPARE(failed.count(), 1);
    }

    void readStrTakesAtMostCount()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QList<int> counts;
        connect(&port, &TComPort::RxChar, this, [&](int count) { counts.append(count); });
        port.Open();

        QVERIFY(pty.write("abcdef"));
        QTRY_VERIFY(!counts.isEmpty() && counts.last() == 6);
        QCOMPARE(port.ReadStr(0), QByteArray());
        QCOMPARE(port.ReadStr(4), QByteArray("abcd"));
        QCOMPARE(port.ReadStr(10), QByteArray("ef"));
        QCOMPARE(port.ReadStr(10), QByteArray());
    }

    void openErrorsCarryTheSystemNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing path") << QStringLiteral("/dev/corvanerf-no-such-port")
                                      << QStringLiteral("Unable to open com port (Error: 2)");
        QTest::newRow("missing name under /dev")
            << QStringLiteral("ttyCorvaneRF99") << QStringLiteral("Unable to open com port (Error: 2)");
        QTest::newRow("path through a file") << QStringLiteral("/proc/self/status/tty")
                                             << QStringLiteral("Unable to open com port (Error: 20)");
    }
    void openErrorsCarryTheSystemNumber()
    {
        QFETCH(QString, name);
        TComPort port;
        port.setPort(name);
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QTEST(errorOf<EComPort>([&] { port.Open(); }), "message");
        QVERIFY(!port.Connected());
        QCOMPARE(opened.count(), 0);
    }

    void portInUseIsBusy()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort first;
        first.setPort(pty.slavePath());
        first.Open();
        TComPort second;
        second.setPort(pty.slavePath());
        // The first port's lock file marks the line as taken.
        QCOMPARE(errorOf<EComPort>([&] { second.Open(); }),
                 QStringLiteral("Unable to open com port (Error: 16)"));
        QVERIFY(!second.Connected());
        first.Close();
        second.Open();
        QVERIFY(second.Connected());
    }

    void portWithoutPermissionIsDenied()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        const QByteArray path = pty.slavePath().toLocal8Bit();
        QVERIFY(::chmod(path.constData(), 0) == 0);
        TComPort port;
        port.setPort(pty.slavePath());
        QString message;
        if (::geteuid() == 0) {
            // Permission bits bind root only through another effective user.
            if (::seteuid(65534) != 0)
                QSKIP("cannot take another effective user");
            message = errorOf<EComPort>([&] { port.Open(); });
            QVERIFY(::seteuid(0) == 0);
        } else {
            message = errorOf<EComPort>([&] { port.Open(); });
        }
        QCOMPARE(message, QStringLiteral("Unable to open com port (Error: 13)"));
        QVERIFY(!port.Connected());
    }

    void lineSettingsReachAnOpenLine_data()
    {
        QTest::addColumn<int>("rate"); // TBaudRate; brCustom sets the custom rate to 230400
        QTest::addColumn<bool>("twoStopBits");
        QTest::addColumn<int>("expectedRate");
        QTest::newRow("custom rate 230400") << int(TBaudRate::brCustom) << false << 230400;
        QTest::newRow("standard 115200") << int(TBaudRate::br115200) << false << 115200;
        QTest::newRow("non-POSIX 14400, two stop bits") << int(TBaudRate::br14400) << true << 14400;
        QTest::newRow("256000") << int(TBaudRate::br256000) << false << 256000;
    }
    void lineSettingsReachAnOpenLine()
    {
        QFETCH(int, rate);
        QFETCH(bool, twoStopBits);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();

        if (TBaudRate(rate) == TBaudRate::brCustom)
            port.setCustomBaudRate(230400);
        else
            port.setBaudRate(TBaudRate(rate));
        port.setStopBits(twoStopBits ? TStopBits::sbTwoStopBits : TStopBits::sbOneStopBit);

        const PtyPair::LineSettings line = pty.lineSettings();
        QTEST(line.baudRate, "expectedRate");
        QCOMPARE(line.twoStopBits, twoStopBits);
        QVERIFY(port.Connected());
    }

    void updatesApplyOnceAtTheEnd()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();

        port.BeginUpdate();
        port.setBaudRate(TBaudRate::br57600);
        port.setStopBits(TStopBits::sbTwoStopBits);
        QCOMPARE(pty.lineSettings().baudRate, 9600);
        QVERIFY(!pty.lineSettings().twoStopBits);
        port.EndUpdate();
        QCOMPARE(pty.lineSettings().baudRate, 57600);
        QVERIFY(pty.lineSettings().twoStopBits);
    }

    void refusedLineSettingFailsAndStaysConnected()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        // A pty takes no other character size than 8 bits.
        QCOMPARE(errorOf<EComPort>([&] { port.setDataBits(TDataBits::dbSeven); }),
                 QStringLiteral("SetCommState function failed (Error: 22)"));
        QVERIFY(port.Connected());

        // At open the same refusal releases the device again.
        port.Close();
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QCOMPARE(errorOf<EComPort>([&] { port.Open(); }),
                 QStringLiteral("SetCommState function failed (Error: 22)"));
        QVERIFY(!port.Connected());
        QCOMPARE(opened.count(), 0);
        port.setDataBits(TDataBits::dbEight);
        port.Open();
        QVERIFY(port.Connected());
    }

    void vanishedDeviceClosesThePortOnce()
    {
        auto pty = std::make_unique<PtyPair>();
        QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
        TComPort port;
        port.setPort(pty->slavePath());
        QSignalSpy closed(&port, &TComPort::AfterClose);
        QSignalSpy failed(&port, &TComPort::failed);
        port.Open();

        pty->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 1000);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("ReadFile function failed (Error: 5)"));

        // Nothing keeps reporting or spinning once the port is closed.
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(300);
        QVERIFY2(processCpuSeconds() - cpuBefore < 0.15, "the event loop kept busy after the loss");
        QCOMPARE(failed.count(), 1);
        QCOMPARE(closed.count(), 1);

        // A later connect works again, here on a new line.
        PtyPair replacement;
        QVERIFY2(replacement.isOpen(), qPrintable(replacement.error()));
        port.setPort(replacement.slavePath());
        port.Open();
        port.WriteStr("$0433+00.0#");
        QCOMPARE(replacement.readAll(), QByteArray("$0433+00.0#"));
    }

    void destroyingTheOpenPortReleasesTheLine()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        {
            TComPort port;
            port.setPort(pty.slavePath());
            port.Open();
        }
        TComPort again;
        again.setPort(pty.slavePath());
        again.Open();
        QVERIFY(again.Connected());
    }
};

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
