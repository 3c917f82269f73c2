// The session without any window: its own port to a pty meter, a scan, a
// recording, a loss and the reconnect, on QCoreApplication.
#include "common/usersettings.h"
#include "intake/csvrecorder.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "session/metersession.h"
#include "support/csvread.h"
#include "support/pty.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace
{

/// Everything a sink is told, in order, as short words.
class JournalSink : public ReadingSink
{
public:
    // Together the three session events and the readings make one ordered list, so a single
    // comparison checks both what was told and in what sequence.
    void begin() override { events << QStringLiteral("begin"); }
    void take(const Reading &reading) override
    {
        // The line's outer blanks and line end are cut but its inner double space stays: " -45.0
        // dBm 123" at 433 becomes "take -45.0  dBm 123 at 433". A reading without a frequency ends
        // in "at -".
        events << QStringLiteral("take %1 at %2")
                      .arg(reading.line.text.trimmed(), reading.frequencyMhz
                                                            ? QString::number(*reading.frequencyMhz)
                                                            : QStringLiteral("-"));
    }
    void frequencyChanged(int mhz, qint64) override { events << QStringLiteral("frequency %1").arg(mhz); }
    void end() override { events << QStringLiteral("end"); }

    QStringList events;
};

/// A sink that removes itself, and adds another, from inside its first take.
class LeavingSink : public ReadingSink
{
public:
    // Keeps plain references, so the session and the next sink must outlive this one.
    LeavingSink(MeterSession &session, ReadingSink &next) : m_session(session), m_next(next) {}
    void take(const Reading &) override
    {
        // Counted before the removal, so a session that still called this sink on a later reading
        // would show as 2.
        ++taken;
        m_session.removeSink(this);
        m_session.addSink(&m_next);
    }
    int taken = 0;

private:
    MeterSession &m_session;
    ReadingSink &m_next;
};

} // namespace

// The temporary folder is shared by the tests, so the names made in it must differ: road.csv in
// one, meter in another.
class TestSessionRoad : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    static bool relink(const QString &link, const QString &target)
    {
        // QFile::link does not replace an existing file, so the old link goes first. The result of
        // the removal is ignored because there may be nothing to remove.
        QFile::remove(link);
        return QFile::link(target, link);
    }

private slots:
    // Qt Test calls this once before the first init(), so standard locations already lead to the
    // test folders when init() asks for the settings path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function, so no test starts from settings that an earlier one left
    // behind.
    void init() { QFile::remove(UserSettings::path()); }

    void aMeterIsConnectedScannedAndRecordedWithoutAWindow()
    {
        // Declared before the session and therefore destroyed after it: the far end of the line
        // outlives the port that uses it.
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        MeterSession session;
        JournalSink journal;
        session.addSink(&journal);
        QSignalSpy failures(&session, &MeterSession::failed);
        session.port()->setPort(pty.slavePath());
        session.setConnectFrequency(433);
        // The attenuation is added in the recording: -45 read with 30 set gives -15 in the file,
        // while the sink still gets the line's own text.
        session.setAttenuator(30);
        const QString csv = m_dir.filePath(QStringLiteral("road.csv"));
        // Started before the line is opened, so the reading at the connect frequency becomes the
        // first data row.
        session.startRecording(csv);
        session.open();
        QVERIFY(session.connected());
        // A command is 11 bytes: the dollar sign, the frequency padded to four digits, five
        // characters of offset and the hash sign. So 433 goes out as 0433.
        QCOMPARE(pty.receive(11), QByteArray("$0433+00.0#"));

        QVERIFY(pty.write(" -45.0  dBm 123\r\n"));
        // The three are begin, frequency 433 and the reading. The wait runs the event loop, which
        // the port needs to deliver the line.
        QTRY_COMPARE(journal.events.size(), 3);

        // Each step is the test's: the timer would wait half a second.
        session.scanTimer()->setInterval(3600 * 1000);
        // From 1000 to 1400 by 200 with both ends included: three steps.
        session.setScanRange(1000, 1400, 200);
        QSignalSpy steps(&session, &MeterSession::scanStepped);
        session.startScan();
        QVERIFY(session.scanning());
        for (int mhz = 1000; mhz <= 1400; mhz += 200) {
            session.scanStep();
            const QByteArray command = "$" + QByteArray::number(mhz) + "+00.0#";
            QCOMPARE(pty.receive(command.size()), command);
            QVERIFY(pty.write(QByteArray(" -") + QByteArray::number(mhz / 100) + ".0  dBm 100\r\n"));
            // The step journals its frequency first, so a take in last place means this step's
            // reply has arrived. Stepping on earlier could book the reply under the next
            // frequency.
            QTRY_VERIFY(journal.events.last().startsWith(QStringLiteral("take")));
        }
        // The scan ends by itself after the step at 1400; nothing here stops it.
        QVERIFY(!session.scanning());
        QCOMPARE(steps.size(), 3);
        QCOMPARE(steps.at(2).at(0).toInt(), 1400);

        session.finishRecording();
        session.close();
        QCOMPARE(journal.events, (QStringList{
                                     QStringLiteral("begin"),
                                     QStringLiteral("frequency 433"),
                                     QStringLiteral("take -45.0  dBm 123 at 433"),
                                     QStringLiteral("frequency 1000"),
                                     QStringLiteral("take -10.0  dBm 100 at 1000"),
                                     QStringLiteral("frequency 1200"),
                                     QStringLiteral("take -12.0  dBm 100 at 1200"),
                                     QStringLiteral("frequency 1400"),
                                     QStringLiteral("take -14.0  dBm 100 at 1400"),
                                     QStringLiteral("end"),
                                 }));
        QVERIFY(failures.isEmpty());
        const QList<QStringList> rows = readCsvWithPython(csv);
        // A heading row and four readings, at 433, 1000, 1200 and 1400.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(1).at(1), QStringLiteral("433"));
        QCOMPARE(rows.at(1).at(2), QStringLiteral("-15")); // the attenuator's 30 dB
        QCOMPARE(rows.at(4).at(1), QStringLiteral("1400"));
    }

    void aLostMeterIsToldOnceAndReconnectedWhenItComesBack()
    {
        // The port is opened through a link because a new pty gets a slave path of its own; the
        // link keeps the name the same across the loss.
        const QString link = m_dir.filePath(QStringLiteral("meter"));
        // Held by pointer so that the first meter can be destroyed halfway through the test.
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(relink(link, pty->slavePath()));
        MeterSession session;
        session.port()->setPort(link);
        session.setConnectFrequency(2400);
        session.setReconnect(true);
        QSignalSpy failures(&session, &MeterSession::failed);
        QSignalSpy ready(&session, &MeterSession::linkReady);
        session.open();
        QCOMPARE(pty->receive(11), QByteArray("$2400+00.0#"));

        pty->closeSlave();
        pty->closeMaster();
        pty.reset();
        // With the link gone too, the name leads nowhere, so a reconnect cannot succeed until
        // relink() makes it again.
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY_WITH_TIMEOUT(!session.connected(), 10000);
        QCOMPARE(failures.size(), 1);
        // Error 5 is EIO, which Linux returns when a pty slave is read after its master has
        // closed.
        QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("ReadFile function failed (Error: 5)"));
        QVERIFY(session.lost());
        QVERIFY(session.replugWatch()->watching());

        // It comes back under the same name: connected again, silently, and
        // told the frequency again.
        PtyPair back;
        QVERIFY(relink(link, back.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(session.connected(), 20000);
        QCOMPARE(back.receive(11), QByteArray("$2400+00.0#"));
        QVERIFY(!session.lost());
        QVERIFY(!session.replugWatch()->watching());
        // Still the one failure from the loss: waiting for the name to return reported no others.
        QCOMPARE(failures.size(), 1);
        // Once for the first open and once for the reconnect.
        QCOMPARE(ready.size(), 2);
    }

    void sinksMayComeAndGoDuringAWalk()
    {
        MeterSession session;
        JournalSink after;
        LeavingSink leaving(session, after);
        JournalSink before;
        // The order matters: the leaving sink is called after this one, and changes the list while
        // the session is still walking it.
        session.addSink(&before);
        session.addSink(&leaving);
        session.take(ReceivedLine::now(QStringLiteral(" -40.0  dBm 100")), true);
        session.take(ReceivedLine::now(QStringLiteral(" -41.0  dBm 100")), true);
        QCOMPARE(leaving.taken, 1);
        // Added during the first walk, it sees the second reading only.
        QCOMPARE(before.events.size(), 2);
        // The session was never given a frequency or opened, hence the dash and no begin event.
        QCOMPARE(after.events, QStringList{QStringLiteral("take -41.0  dBm 100 at -")});
        // The typed line is nobody's reading but the readouts'.
        session.take(ReceivedLine::now(QStringLiteral(" -42.0  dBm 100")), false);
        QCOMPARE(before.events.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSessionRoad)
#include "tst_sessionroad.moc"
