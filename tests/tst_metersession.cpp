#include "intake/csvrecorder.h"
#include "link/comport.h"
#include "plot/sweepmodel.h"
#include "session/metersession.h"
#include "support/pty.h"

#include "support/readingspy.h"
#include <QSignalSpy>
#include <QTest>
#include <atomic>

namespace
{

ReceivedLine lineAt(qint64 monotonicMs, const QString &text = QStringLiteral(" -40.0  dBm 100"))
{
    // Wall time is the monotonic time plus a fixed base, so lineAt(5) carries 5 and 1700000000005.
    return {text, monotonicMs, 1700000000000 + monotonicMs};
}

} // namespace

/// The meter session without a window: commands logged by time, readings
/// stamped with the frequency in force when their line arrived, corrections.
class TestMeterSession : public QObject
{
    Q_OBJECT

private:
    /// The session's clock, read on the port's threads too.
    std::atomic<qint64> m_now{0};
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<MeterSession> m_session;

    MeterSession &connected()
    {
        m_session = std::make_unique<MeterSession>(nullptr, [this] { return m_now.load(); });
        m_session->port()->setPort(m_pty->slavePath());
        m_session->port()->Open();
        return *m_session;
    }
    void command(int mhz, qint64 atMs)
    {
        m_now = atMs;
        const QByteArray text = QByteArray("$") + QByteArray::number(mhz) + "+00.0#";
        QSignalSpy written(m_session->port(), &TComPort::commandWritten);
        m_session->send(text, mhz);
        QCOMPARE(m_pty->receive(text.size()), text);
        QVERIFY(!written.isEmpty() || written.wait(10000));
        QCOMPARE(written.first().first().toLongLong(), atMs);
    }

private slots:
    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->error()));
        m_now = 0;
    }
    void cleanup()
    {
        // The session goes first, so its port closes while the terminal behind it still exists.
        m_session.reset();
        m_pty.reset();
    }

    void readingsTakeTheFrequencyInForceWhenTheyArrived()
    {
        MeterSession &s = connected();
        ReadingSpy taken(&s);
        QVERIFY(!s.take(lineAt(5), true)->frequencyMhz); // nothing commanded yet
        command(433, 1000);
        command(2400, 2000);
        QCOMPARE(s.commandedFrequency(), 2400);

        // Handed over after the 2400 command, but arrived before it.
        const std::optional<Reading> late = s.take(lineAt(1999), true);
        QCOMPARE(late->frequencyMhz, 433);
        QCOMPARE(s.take(lineAt(2000), true)->frequencyMhz, 2400);
        QCOMPARE(s.take(lineAt(1000), false)->frequencyMhz, 433);
        QCOMPARE(s.take(lineAt(999), true)->frequencyMhz, std::nullopt);
        QCOMPARE(taken.count(), 4); // the typed line is not the meter's
        QCOMPARE(s.notes().size(), 5);

        // The recording and the sweep go by the reading's own frequency.
        LocalTimeText time;
        QCOMPARE(CsvRecorder::row(*late, time).section(QLatin1Char(','), 1, 1), QStringLiteral("433"));
        SweepModel sweep;
        const ScanRange range{433, 2400, 1967};
        sweep.stepSent(433, range, 1000);
        sweep.stepSent(2400, range, 2000);
        QVERIFY(sweep.take(*late));
        QCOMPARE(sweep.lastSweep(433), -40.0);
    }

    void aClosedPortLogsNothing()
    {
        m_session = std::make_unique<MeterSession>(nullptr, [this] { return m_now.load(); });
        m_now = 100;
        m_session->send("$2400+00.0#", 2400);
        QCOMPARE(m_session->commandedFrequency(), std::nullopt);
        QCOMPARE(m_session->take(lineAt(200), true)->frequencyMhz, std::nullopt);
    }

    void theLogKeepsItsNewestCommands()
    {
        MeterSession &s = connected();
        QSignalSpy written(s.port(), &TComPort::commandWritten);
        for (int i = 0; i < MeterSession::CommandLogSize + 10; ++i) {
            m_now = 1000 + i;
            s.send("$1+00.0#", 1 + i);
            // Each is timed when it is written, so the clock moves on after.
            QVERIFY(written.size() > i || written.wait(10000));
        }
        QCOMPARE(s.frequencyAt(1000 + MeterSession::CommandLogSize + 9), MeterSession::CommandLogSize + 10);
        QCOMPARE(s.frequencyAt(1010), 11);
        QCOMPARE(s.frequencyAt(1009), std::nullopt); // forgotten
    }

    void aCommandCountsOnceThePortHasWrittenIt()
    {
        MeterSession &s = connected();
        command(433, 1000);
        // Sent, and not yet known to be written: lines are still measured at
        // the frequency before it, however late they are stamped.
        QSignalSpy written(s.port(), &TComPort::commandWritten);
        m_now = 2000;
        s.send("$2400+00.0#", 2400);
        QCOMPARE(s.commandedFrequency(), 2400);
        QCOMPARE(s.frequencyAt(5000), 433);
        QVERIFY(written.wait(10000));
        QCOMPARE(written.first().first().toLongLong(), qint64(2000));
        QCOMPARE(s.frequencyAt(1999), 433);
        QCOMPARE(s.frequencyAt(2000), 2400);
    }

    void correctionAtTheReadingsFrequency()
    {
        MeterSession &s = connected();
        s.setCorrection(CorrectionTable::fromCsv("1000,2\n3000,4\n", QStringLiteral("t.csv")));
        // No frequency yet: no table value applies.
        s.setAttenuator(30);
        std::optional<Reading> r = s.take(lineAt(1), true);
        QCOMPARE(r->levelDbm, -10.0);
        QVERIFY(!r->correctionDb);

        command(2400, 100);
        r = s.take(lineAt(150), true);
        QCOMPARE(*r->correctionDb, 3.4);
        QVERIFY(!r->correctionOutside);
        QCOMPARE(r->levelDbm, -40 + 30 + 3.4);
        QCOMPARE(r->powerMilliwatt, std::pow(10.0, (-40 + 30 + 3.4) / 10));
        QCOMPARE(r->peakPowerMilliwatt, r->powerMilliwatt);
        QCOMPARE(s.intake().LevelSamples.at(s.intake().LevelSamples.size() - 1),
                 -40 + ReadingParser::LevelPlotOffset); // the trace: the meter's own

        command(433, 200);
        s.setAttenuator(0);
        r = s.take(lineAt(250), true);
        QCOMPARE(*r->correctionDb, 2.0);
        QVERIFY(r->correctionOutside);

        s.setCorrection(std::nullopt);
        r = s.take(lineAt(300), true);
        QVERIFY(!r->correctionDb);
        QCOMPARE(r->levelDbm, -40.0);
    }
};

QTEST_GUILESS_MAIN(TestMeterSession)
#include "tst_metersession.moc"
