/*
 * Checks how a TComPort keeps its serial settings in the [ComPort] section of an ini file through
 * StoreSettings and LoadSettings. Tests without a device compare the bytes of the stored file, or
 * the settings of a port after a load. The last two load into a port that is open on a
 * pseudo-terminal, where a new port name means closing and opening again. Failures are expected as
 * an EComPort with a fixed message. The tests share one file path, which is reset before each test
 * function and data row.
 */
#include "common/apperror.h"
#include "link/comport.h"
#include "link/inifile.h"
#include "support/pty.h"
#include "support/testfiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace
{

// Builds a full flow record from one of the named kinds, for setting a port or comparing with it.
// The DTR mode is a separate argument because it is no part of the kind.
TComFlowControl flowOf(TFlowControl kind, TDTRFlowControl dtr = TDTRFlowControl::dtrEnable)
{
    TComFlowControl flow;
    flow.ControlDTR = dtr;
    flow.SetFlowControl(kind);
    return flow;
}

} // namespace

class TestLinkSettings : public QObject
{
    Q_OBJECT

private:
    TestFile m_file{QStringLiteral("link.ini")};

private slots:
    void init() { QVERIFY(m_file.reset()); }

    void firstStoreWritesTheStartSettings()
    {
        // A port with nothing set starts at a custom rate of 9600, not at the standard rate of the
        // same speed. That is why the expected file has both BaudRate=Custom and a CustomBaudRate
        // line.
        TComPort port;
        port.StoreSettings(m_file.path());
        QCOMPARE(m_file.bytes(), QByteArray("[ComPort]\r\n"
                                            "Port=ttyUSB0\r\n"
                                            "BaudRate=Custom\r\n"
                                            "CustomBaudRate=9600\r\n"
                                            "StopBits=1\r\n"
                                            "DataBits=8\r\n"
                                            "Parity=None\r\n"
                                            "FlowControl=None\r\n"));
    }

    void derivedFlowControl_data()
    {
        // The enum travels through the table as an int, which needs no declaration as a meta type,
        // and the test casts it back.
        QTest::addColumn<int>("rts"); // TRTSFlowControl
        QTest::addColumn<bool>("cts");
        QTest::addColumn<bool>("xonOut");
        QTest::addColumn<bool>("xonIn");
        QTest::addColumn<QString>("text");
        // Hardware needs the RTS handshake together with CTS, Software needs XON/XOFF both ways
        // with RTS disabled, and None needs all of them off. The last three rows each miss one of
        // these conditions and so give Custom.
        QTest::newRow("hardware") << int(TRTSFlowControl::rtsHandshake) << true << false << false
                                  << "Hardware";
        QTest::newRow("software") << int(TRTSFlowControl::rtsDisable) << false << true << true << "Software";
        QTest::newRow("none") << int(TRTSFlowControl::rtsDisable) << false << false << false << "None";
        QTest::newRow("RTS raised") << int(TRTSFlowControl::rtsEnable) << false << false << false << "Custom";
        QTest::newRow("XON/XOFF one way")
            << int(TRTSFlowControl::rtsDisable) << false << true << false << "Custom";
        QTest::newRow("handshake without CTS")
            << int(TRTSFlowControl::rtsHandshake) << false << false << false << "Custom";
    }
    void derivedFlowControl()
    {
        QFETCH(int, rts);
        QFETCH(bool, cts);
        QFETCH(bool, xonOut);
        QFETCH(bool, xonIn);
        TComFlowControl flow;
        // Both fields are set away from what a plain None would suggest, so a derivation that
        // looked at DTR or DSR would fail the named rows.
        flow.ControlDTR = TDTRFlowControl::dtrDisable; // plays no part
        flow.OutDSRFlow = true;                        // plays no part
        flow.ControlRTS = TRTSFlowControl(rts);
        flow.OutCTSFlow = cts;
        flow.XonXoffOut = xonOut;
        flow.XonXoffIn = xonIn;
        TComPort port;
        port.setFlowControl(flow);
        port.StoreSettings(m_file.path());
        IniFile ini(m_file.path());
        QVERIFY(ini.read());
        // A missing key gives an empty string here, which fails the comparison with a readable
        // message instead of dereferencing an empty optional.
        QTEST(ini.value(QStringLiteral("ComPort"), QStringLiteral("FlowControl")).value_or(QString()),
              "text");
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("portName");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("custom");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("flow");
        QTest::newRow("dialog's custom rate")
            << "ttyACM0" << int(TBaudRate::brCustom) << 230400 << int(TStopBits::sbOneStopBit)
            << int(TDataBits::dbEight) << int(TParityBits::prNone) << int(TFlowControl::fcNone);
        // With a standard rate the custom column must be 9600, the start value of a new port. The
        // stored file then has no CustomBaudRate line, so the loading port keeps its own 9600, and
        // any other number in this column would fail.
        QTest::newRow("standard rate, 7E2, hardware")
            << "/dev/ttyS1" << int(TBaudRate::br115200) << 9600 << int(TStopBits::sbTwoStopBits)
            << int(TDataBits::dbSeven) << int(TParityBits::prEven) << int(TFlowControl::fcHardware);
        // COM12 need not exist: the ports in this test are never opened, and the name is stored
        // and loaded as plain text.
        QTest::newRow("5 bits, 1.5 stop, space, software")
            << "COM12" << int(TBaudRate::br110) << 9600 << int(TStopBits::sbOne5StopBits)
            << int(TDataBits::dbFive) << int(TParityBits::prSpace) << int(TFlowControl::fcSoftware);
        QTest::newRow("256000, mark")
            << "ttyUSB0" << int(TBaudRate::br256000) << 9600 << int(TStopBits::sbOneStopBit)
            << int(TDataBits::dbSix) << int(TParityBits::prMark) << int(TFlowControl::fcNone);
    }
    void roundTrip()
    {
        QFETCH(QString, portName);
        QFETCH(int, rate);
        QFETCH(int, custom);
        QFETCH(int, stopBits);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, flow);
        TComPort stored;
        stored.setPort(portName);
        stored.setBaudRate(TBaudRate(rate));
        stored.setCustomBaudRate(custom);
        stored.setStopBits(TStopBits(stopBits));
        stored.setDataBits(TDataBits(dataBits));
        stored.setParity(TParityBits(parity));
        stored.setFlowControl(flowOf(TFlowControl(flow)));
        stored.StoreSettings(m_file.path());

        // Loading into a second, new port makes sure that the values come from the file and are
        // not left over from the port that stored them.
        TComPort loaded;
        loaded.LoadSettings(m_file.path());
        QCOMPARE(loaded.Port(), portName);
        QCOMPARE(loaded.BaudRate(), TBaudRate(rate));
        QCOMPARE(loaded.CustomBaudRate(), custom);
        QCOMPARE(loaded.StopBits(), TStopBits(stopBits));
        QCOMPARE(loaded.DataBits(), TDataBits(dataBits));
        QCOMPARE(loaded.Parity(), TParityBits(parity));
        QCOMPARE(loaded.FlowControl(), flowOf(TFlowControl(flow)));
    }

    void loadRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("portName");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("custom");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("flow");
        // Each load starts from: port "start", rate 57600, custom 230400, 2 stop
        // bits, 7 data bits, odd parity, hardware flow.
        const int hw = int(TFlowControl::fcHardware);
        QTest::newRow("custom in lower case with its own rate")
            << QByteArray("[ComPort]\nBaudRate=custom\nCustomBaudRate=115200\n") << "start"
            << int(TBaudRate::brCustom) << 115200 << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven)
            << int(TParityBits::prOdd) << hw;
        // abc falls back to the standard rate 9600, not to Custom. The CustomBaudRate line is
        // therefore not read, and the port keeps 230400 instead of taking 115200.
        QTest::newRow("unknown rate gives standard 9600")
            << QByteArray("[ComPort]\nBaudRate=abc\nCustomBaudRate=115200\n") << "start"
            << int(TBaudRate::br9600) << 230400 << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven)
            << int(TParityBits::prOdd) << hw;
        // Once the rate is Custom, a missing custom rate is set to 9600. The 230400 that the port
        // had before is not kept, unlike in the rows with a standard rate.
        QTest::newRow("custom without its rate gives 9600")
            << QByteArray("[ComPort]\nBaudRate=Custom\n") << "start" << int(TBaudRate::brCustom) << 9600
            << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven) << int(TParityBits::prOdd) << hw;
        QTest::newRow("custom rate that is no integer gives 9600")
            << QByteArray("[ComPort]\nBaudRate=Custom\nCustomBaudRate=fast\n") << "start"
            << int(TBaudRate::brCustom) << 9600 << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven)
            << int(TParityBits::prOdd) << hw;
        QTest::newRow("standard rate does not read the custom one")
            << QByteArray("[ComPort]\nBaudRate=19200\nCustomBaudRate=1200\n") << "start"
            << int(TBaudRate::br19200) << 230400 << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven)
            << int(TParityBits::prOdd) << hw;
        // Unmatched texts are not all treated alike. Stop bits, data bits and parity are set to 1,
        // 8 and None, so the earlier 2, 7 and odd are lost, while an unmatched flow text leaves
        // hardware flow in place. Keys that are absent, such as BaudRate here, change nothing.
        QTest::newRow("unmatched texts give 1, 8, None and keep the flow settings")
            << QByteArray("[ComPort]\nStopBits=3\nDataBits=9\nParity=weird\nFlowControl=magic\n") << "start"
            << int(TBaudRate::br57600) << 230400 << int(TStopBits::sbOneStopBit) << int(TDataBits::dbEight)
            << int(TParityBits::prNone) << hw;
        QTest::newRow("texts without regard to case")
            << QByteArray(
                   "[comport]\nport=ttyS0\nstopbits=1.5\ndatabits=5\nparity=SPACE\nflowcontrol=software\n")
            << "ttyS0" << int(TBaudRate::br57600) << 230400 << int(TStopBits::sbOne5StopBits)
            << int(TDataBits::dbFive) << int(TParityBits::prSpace) << int(TFlowControl::fcSoftware);
        // The blanks at both ends go when the file is read, those inside stay, and the name is not
        // checked against real devices.
        QTest::newRow("port taken as it is")
            << QByteArray("[ComPort]\nPort= not a port \n") << "not a port" << int(TBaudRate::br57600)
            << 230400 << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven) << int(TParityBits::prOdd)
            << hw;
        QTest::newRow("no section changes nothing")
            << QByteArray("[Other]\nBaudRate=110\n") << "start" << int(TBaudRate::br57600) << 230400
            << int(TStopBits::sbTwoStopBits) << int(TDataBits::dbSeven) << int(TParityBits::prOdd) << hw;
    }
    void loadRules()
    {
        QFETCH(QByteArray, content);
        QVERIFY(m_file.put(content));
        TComPort port;
        // The start values differ from those of a new port and from the fallbacks, so the checks
        // can tell a setting that was kept from one that was reset.
        port.setPort(QStringLiteral("start"));
        port.setBaudRate(TBaudRate::br57600);
        port.setCustomBaudRate(230400);
        port.setStopBits(TStopBits::sbTwoStopBits);
        port.setDataBits(TDataBits::dbSeven);
        port.setParity(TParityBits::prOdd);
        // DTR is disabled here although flowOf() enables it by default, so a load that reset DTR
        // along with the flow kind would be noticed.
        const TComFlowControl hardware = flowOf(TFlowControl::fcHardware, TDTRFlowControl::dtrDisable);
        port.setFlowControl(hardware);

        port.LoadSettings(m_file.path());
        QTEST(port.Port(), "portName");
        QTEST(int(port.BaudRate()), "rate");
        QTEST(port.CustomBaudRate(), "custom");
        QTEST(int(port.StopBits()), "stopBits");
        QTEST(int(port.DataBits()), "dataBits");
        QTEST(int(port.Parity()), "parity");
        QTEST(int(port.FlowControl().FlowControl()), "flow");
        // DTR is never part of the flow choice.
        QCOMPARE(port.FlowControl().ControlDTR, TDTRFlowControl::dtrDisable);
    }

    // A missing file is no error for a load: nothing is thrown, the port keeps what it had, and no
    // file is created. StoreSettings, in contrast, creates the file.
    void missingFileChangesNothing()
    {
        TComPort port;
        port.setBaudRate(TBaudRate::brCustom);
        port.setCustomBaudRate(230400);
        port.LoadSettings(m_file.path());
        QCOMPARE(port.CustomBaudRate(), 230400);
        QCOMPARE(port.Port(), QStringLiteral("ttyUSB0"));
        QVERIFY(!QFile::exists(m_file.path()));
    }

    void storeKeepsEveryOtherByte()
    {
        // The content mixes CRLF and LF, writes port in lower case, has a key and a comment the
        // port knows nothing of, and ends without a line end. Everything outside the rewritten
        // lines must come through as it is.
        QVERIFY(m_file.put("; written by hand\r\n"
                           "[Window]\r\n"
                           "Top=10\r\n"
                           "\r\n"
                           "[ComPort]\r\n"
                           "port=COM3\r\n"
                           "# kept\n"
                           "CustomBaudRate=4800\r\n"
                           "BaudRate=Custom\r\n"
                           "Extra=yes\r\n"
                           "\r\n"
                           "[Tail]\n"
                           "Z=1"));
        TComPort port;
        port.setPort(QStringLiteral("ttyUSB1"));
        port.setBaudRate(TBaudRate::br115200);
        port.StoreSettings(m_file.path());
        // Port and BaudRate are replaced where they stand. The four keys that were missing go
        // below Extra=yes, before the blank line that closes the section. CustomBaudRate stays at
        // 4800, although the port holds 9600, because a standard rate does not write that key.
        QCOMPARE(m_file.bytes(), QByteArray("; written by hand\r\n"
                                            "[Window]\r\n"
                                            "Top=10\r\n"
                                            "\r\n"
                                            "[ComPort]\r\n"
                                            "Port=ttyUSB1\r\n"
                                            "# kept\n"
                                            "CustomBaudRate=4800\r\n"
                                            "BaudRate=115200\r\n"
                                            "Extra=yes\r\n"
                                            "StopBits=1\r\n"
                                            "DataBits=8\r\n"
                                            "Parity=None\r\n"
                                            "FlowControl=None\r\n"
                                            "\r\n"
                                            "[Tail]\n"
                                            "Z=1"));
    }

    void storeFailure()
    {
        // A path below a regular file cannot be written, not even by root.
        QVERIFY(m_file.put("[ComPort]\n"));
        TComPort port;
        QCOMPARE(errorOf<EComPort>([&] { port.StoreSettings(m_file.path() + QStringLiteral("/link.ini")); }),
                 QStringLiteral("Failed to store settings"));
        QCOMPARE(m_file.bytes(), QByteArray("[ComPort]\n"));
    }

    void storeIntoReadOnlyFolderFails()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Others need read and execute permission here so that the user taken below can still
        // enter the folder. Only the missing write permission should make the store fail.
        const QFile::Permissions readOnly =
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder.path(), readOnly));
        TComPort port;
        // The message is kept and compared later. QCOMPARE leaves the function when it fails, and
        // doing so at once could leave the process under the other user and the folder without
        // write permission.
        QString message;
        if (::geteuid() == 0) {
            // Permission bits bind root only through another effective user.
            if (::seteuid(65534) != 0)
                QSKIP("cannot take another effective user");
            message =
                errorOf<EComPort>([&] { port.StoreSettings(folder.filePath(QStringLiteral("link.ini"))); });
            // Going back works because seteuid() changed only the effective user, while the real
            // one is still root. It has to happen before the next setPermissions(), as the other
            // user does not own the folder.
            QVERIFY(::seteuid(0) == 0);
        } else {
            message =
                errorOf<EComPort>([&] { port.StoreSettings(folder.filePath(QStringLiteral("link.ini"))); });
        }
        QVERIFY(QFile::setPermissions(folder.path(), readOnly | QFile::WriteOwner));
        QCOMPARE(message, QStringLiteral("Failed to store settings"));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("link.ini"))));
    }

    void loadFailure()
    {
        // A folder where the file should be cannot be read as one.
        QTemporaryDir folder;
        TComPort port;
        // Something that exists but cannot be read is an error, whereas a missing file is passed
        // over in silence.
        QCOMPARE(errorOf<EComPort>([&] { port.LoadSettings(folder.path()); }),
                 QStringLiteral("Failed to load settings"));
    }

    void loadOnOpenPortReopensUnderNewNameAndAppliesOnce()
    {
        PtyPair first;
        PtyPair second;
        QVERIFY2(first.isOpen() && second.isOpen(), qPrintable(first.error() + second.error()));
        TComPort port;
        port.setPort(first.slavePath());
        port.Open();
        // The spies start after the first Open(), so their counts cover only what the load does.
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QSignalSpy closed(&port, &TComPort::AfterClose);

        // The file changes the name, the rate and the stop bits together, which makes it possible
        // to tell one reopen from one for each setting.
        QVERIFY(m_file.put("[ComPort]\nPort=" + second.slavePath().toLocal8Bit() +
                           "\nBaudRate=115200\nStopBits=2\n"));
        port.LoadSettings(m_file.path());
        QVERIFY(port.Connected());
        // One close and one open must cover the whole load. More would mean that the port was
        // opened again for single settings.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(opened.count(), 1);
        // The settings are read from the terminal itself, which shows that they reached the newly
        // opened device and not just the fields of the port.
        QCOMPARE(second.lineSettings().baudRate, 115200);
        QVERIFY(second.lineSettings().twoStopBits);
        // The 11 characters must arrive at the second terminal, so the port really writes to the
        // device named in the file.
        port.WriteStr("$0433+00.0#");
        QCOMPARE(second.receive(11), QByteArray("$0433+00.0#"));
    }

    void failedReopenDuringLoad()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        // Port stands before BaudRate in the file, so the check of the rate below also shows that
        // the failing name does not stop the later key from being taken over.
        QVERIFY(m_file.put("[ComPort]\nPort=/dev/corvanerf-no-such-port\nBaudRate=115200\n"));
        QCOMPARE(errorOf<EComPort>([&] { port.LoadSettings(m_file.path()); }),
                 QStringLiteral("Failed to load settings"));
        // The old device is closed for the change of name and is not opened again when the new one
        // fails, so the port ends up closed.
        QVERIFY(!port.Connected());
        // Every setting read is kept, as the dialog's are: only the reopen
        // under the new name failed.
        QCOMPARE(port.Port(), QStringLiteral("/dev/corvanerf-no-such-port"));
        QCOMPARE(port.BaudRate(), TBaudRate::br115200);
    }
};

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
