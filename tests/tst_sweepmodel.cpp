/*
 * Plays short text scripts of a scan into a SweepModel, with no window, meter or clock, and
 * compares the CSV, the peak text, the runs and the axes that come out. The data rows of sweeps()
 * hold the rules for giving a reading to a step: by its frequency, by the step being open, and by
 * its arrival time against the next command's. The remaining tests check the gaps between runs,
 * the step and scan states, and the axis and text functions, partly without a model. The order of
 * events in a script matters, since the model is fed one event after another.
 */
#include "intake/reading.h"
#include "plot/sweepmodel.h"

#include <QTest>
#include <optional>

namespace
{

/// Plays a scan into the model, one event a word group:
/// "range START STOP STEP" (for the steps after it; 400 1000 200 at first),
/// "step MHZ", "read MHZ DBM" (a reading measured at MHZ), "end" (the scan
/// ended), "close" (the last step's time is over), "clear". A step or a
/// reading may end in "@MS": when its command was sent or its line arrived.
void play(SweepModel &model, const QStringList &events)
{
    // Local to one call: a later play() on the same model starts from this range again. A "range"
    // event reaches the model with the next "step".
    ScanRange range{400, 1000, 200};
    for (const QString &event : events) {
        QStringList w = event.split(QLatin1Char(' '));
        std::optional<qint64> at;
        // Taking the time off the end leaves the other words at fixed places, so "step 400 @100"
        // and "step 400" read alike below.
        if (w.last().startsWith(QLatin1Char('@')))
            at = w.takeLast().mid(1).toLongLong();
        if (w[0] == QLatin1String("range")) {
            range = {w[1].toInt(), w[2].toInt(), w[3].toInt()};
        } else if (w[0] == QLatin1String("step")) {
            model.stepSent(w[1].toInt(), range, at);
        } else if (w[0] == QLatin1String("read")) {
            Reading reading;
            reading.frequencyMhz = w[1].toInt();
            reading.levelDbm = w[2].toDouble();
            // A reading without a time counts as 0, while a step without one is sent with an empty
            // optional.
            reading.line.monotonicMs = at.value_or(0);
            model.take(reading);
        } else if (w[0] == QLatin1String("end")) {
            model.scanEnded();
        } else if (w[0] == QLatin1String("close")) {
            model.closeStep();
        } else if (w[0] == QLatin1String("clear")) {
            model.clear();
        } else {
            // QFAIL returns from play() alone; the calling test runs on, but is already marked as
            // failed.
            QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
        }
    }
}

// Ends with "end" and "close", so no step is open when a test appends the events of a second
// sweep.
const QStringList FirstSweep{"step 400",     "read 400 -30", "step 600",      "read 600 -10", "step 800",
                             "read 800 -20", "step 1000",    "read 1000 -40", "end",          "close"};

// Works on a copy, so FirstSweep stays as it is for the other rows, and a chain of + appends its
// events from left to right.
QStringList operator+(QStringList a, const char *event)
{
    a.append(QString::fromLatin1(event));
    return a;
}

} // namespace

/// Which reading belongs to which step, the two series, the peak, the CSV.
class TestSweepModel : public QObject
{
    Q_OBJECT

private slots:
    void sweeps_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("peak");

        const QByteArray header = "frequency_mhz,level_dbm,max_hold_dbm\n";
        QTest::newRow("nothing yet") << QStringList{} << header << QString();
        QTest::newRow("a step without a reading yet") << QStringList{"step 400"} << header + "400,,\n"
                                                      << QString();
        QTest::newRow("one reading a step")
            << FirstSweep << header + "400,-30.0,-30.0\n600,-10.0,-10.0\n800,-20.0,-20.0\n1000,-40.0,-40.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // The second sweep stops at 800, so 1000 still shows the first sweep's -40.0: old levels
        // stay until the new sweep gets there.
        QTest::newRow("a lower second sweep keeps the max hold")
            << FirstSweep + "step 400" + "read 400 -35" + "step 600" + "read 600 -12.5" + "step 800" +
                   "read 800 -25"
            << header + "400,-35.0,-30.0\n600,-12.5,-10.0\n800,-25.0,-20.0\n1000,-40.0,-40.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // Two rules in one row: -5.25 is written as -5.3, and 600, open but without a reading so
        // far, keeps its old -10.0 instead of turning into a gap.
        QTest::newRow("a higher second sweep raises it")
            << FirstSweep + "step 400" + "read 400 -5.25" + "step 600"
            << header + "400,-5.3,-5.3\n600,-10.0,-10.0\n800,-20.0,-20.0\n1000,-40.0,-40.0\n"
            << "Peak -5.3 dBm at 400 MHz";
        // The max hold takes a step's final reading, not its highest: -3 came first and leaves no
        // trace once -30 has replaced it.
        QTest::newRow("the later of two readings counts, also for the max hold")
            << QStringList{"step 400", "read 400 -3", "read 400 -30", "step 600"}
            << header + "400,-30.0,-30.0\n600,,\n"
            << "Peak -30.0 dBm at 400 MHz";
        QTest::newRow("the open step shows its newest reading at once")
            << QStringList{"step 400", "read 400 -3", "read 400 -30"} << header + "400,-30.0,-30.0\n"
            << "Peak -30.0 dBm at 400 MHz";
        QTest::newRow("a step without a reading leaves a gap")
            << QStringList{"step 400", "read 400 -30", "step 600", "step 800", "read 800 -20"}
            << header + "400,-30.0,-30.0\n600,,\n800,-20.0,-20.0\n"
            << "Peak -20.0 dBm at 800 MHz";
        // Step 400 is over without a reading when step 600 is sent, so its old level goes. The
        // held -30.0 comes from the first sweep and stays.
        QTest::newRow("a gap in the second sweep keeps the max hold there")
            << FirstSweep + "step 400" + "step 600" + "read 600 -50"
            << header + "400,,-30.0\n600,-50.0,-10.0\n800,-20.0,-20.0\n1000,-40.0,-40.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        QTest::newRow("readings before the first step do not count")
            << QStringList{"read 400 -30", "step 400"} << header + "400,,\n"
            << QString();
        QTest::newRow("a reading at another frequency does not count")
            << QStringList{"step 400", "read 400 -30", "read 2400 -1"} << header + "400,-30.0,-30.0\n"
            << "Peak -30.0 dBm at 400 MHz";
        // The end of the scan does not close the last step, since the answer to its command may
        // still be on the way.
        QTest::newRow("the last step takes readings after the scan ended")
            << QStringList{"step 400", "end", "read 400 -30"} << header + "400,-30.0,-30.0\n"
            << "Peak -30.0 dBm at 400 MHz";
        QTest::newRow("until its time is over")
            << QStringList{"step 400", "end", "read 400 -30", "close", "read 400 -1"}
            << header + "400,-30.0,-30.0\n"
            << "Peak -30.0 dBm at 400 MHz";
        // With the scan ended, a reading at 2400 shows that the meter was set elsewhere. It closes
        // the step, so the later -1 at 400 comes too late.
        QTest::newRow("or another command moved the meter on")
            << QStringList{"step 400", "end", "read 2400 -20", "read 400 -1"} << header + "400,,\n"
            << QString();
        // 600 is open at the clear and stays open: it loses -10 but takes -15. The finished step
        // 400 disappears from the rows.
        QTest::newRow("clear empties both series, the step goes on")
            << QStringList{"step 400", "read 400 -30", "step 600", "read 600 -10",
                           "clear",    "read 600 -15", "step 800"}
            << header + "600,-15.0,-15.0\n800,,\n"
            << "Peak -15.0 dBm at 600 MHz";
        // The new steps are 400, 700 and 1000. Held values survive at 400 and 1000, those at 600
        // and 800 go, and 700 has no row as nothing was measured there. A changed range also
        // empties the last sweep's levels.
        QTest::newRow("a new step size keeps the max hold where frequencies coincide")
            << FirstSweep + "range 400 1000 300" + "step 400" << header + "400,,-30.0\n1000,,-40.0\n"
            << "Peak -30.0 dBm at 400 MHz";
        // Steps of 100 from 500 meet the old frequencies at 600, 800 and 1000, while the held
        // value at 400 lies below the new start.
        QTest::newRow("a new start keeps it only on the new steps")
            << FirstSweep + "range 500 1000 100" + "step 500" + "read 500 -1"
            << header + "500,-1.0,-1.0\n600,,-10.0\n800,,-20.0\n1000,,-40.0\n"
            << "Peak -1.0 dBm at 500 MHz";
        QTest::newRow("a lower stop drops the frequencies above it")
            << FirstSweep + "range 400 700 200" + "step 400" << header + "400,,-30.0\n600,,-10.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        QTest::newRow("the same range again is no new range")
            << FirstSweep + "range 400 1000 200" + "step 400" + "read 400 -31"
            << header + "400,-31.0,-30.0\n600,-10.0,-10.0\n800,-20.0,-20.0\n1000,-40.0,-40.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // The -25 is played after step 600 was sent, but it arrived at 190, before that command at
        // 200, so it replaces step 400's -30.
        QTest::newRow("a late reading that arrived before the next step is its step's last")
            << QStringList{"step 400 @100", "read 400 -30 @150", "step 600 @200", "read 400 -25 @190",
                           "read 600 -10 @250"}
            << header + "400,-25.0,-25.0\n600,-10.0,-10.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // Once 600 has its reading at 250, step 400 is closed for good: the -1 is dropped although
        // its time, 190, would fit.
        QTest::newRow("a reading after the next step ends the step before")
            << QStringList{"step 400 @100", "read 400 -30 @150", "step 600 @200", "read 600 -10 @250",
                           "read 400 -1 @190"}
            << header + "400,-30.0,-30.0\n600,-10.0,-10.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // The limit belongs to the later step: arriving at 200 is not before the command sent at
        // 200.
        QTest::newRow("a reading in the same millisecond as the next command is the next step's")
            << QStringList{"step 400 @100", "read 400 -30 @150", "step 600 @200", "read 600 -10 @200"}
            << header + "400,-30.0,-30.0\n600,-10.0,-10.0\n"
            << "Peak -10.0 dBm at 600 MHz";
        // The reading at 180 still goes to 400. The one at 300 matches step 800's own send time,
        // so it counts there and leaves 600 as a gap.
        QTest::newRow("a step without a reading ends with the next step's first, in the same millisecond")
            << QStringList{"step 400 @100",     "read 400 -30 @150", "step 600 @200",
                           "read 400 -31 @180", "step 800 @300",     "read 800 -20 @300"}
            << header + "400,-31.0,-31.0\n600,,\n800,-20.0,-20.0\n"
            << "Peak -20.0 dBm at 800 MHz";
        // Two steps can wait at once: 150 lies before 200 and goes to 400, 280 lies before 300 and
        // goes to 600. The close then ends 800 empty.
        QTest::newRow("a step whose readings all come late")
            << QStringList{"step 400 @100", "step 600 @200",     "read 400 -30 @150",
                           "step 800 @300", "read 600 -20 @280", "close"}
            << header + "400,-30.0,-30.0\n600,-20.0,-20.0\n800,,\n"
            << "Peak -20.0 dBm at 600 MHz";
        QTest::newRow("equal peaks: the lower frequency")
            << QStringList{"step 400", "read 400 -10", "step 600", "read 600 -10"}
            << header + "400,-10.0,-10.0\n600,-10.0,-10.0\n"
            << "Peak -10.0 dBm at 400 MHz";
    }
    void sweeps()
    {
        QFETCH(QStringList, events);
        SweepModel model;
        play(model, events);
        QTEST(model.csv(), "csv");
        QTEST(model.peakText(), "peak");
    }

    void runsSplitAtGaps()
    {
        SweepModel model;
        play(model, FirstSweep + "step 400" + "read 400 -35" + "step 600" + "step 800" + "read 800 -25" +
                        "step 1000" + "read 1000 -41");
        using Runs = QList<SweepModel::Run>;
        // The missing 600 splits the last sweep into a run of one point and a run of two. The max
        // hold still has 600 from the first sweep and stays whole.
        QCOMPARE(model.lastSweepRuns(), (Runs{{QPointF(400, -35)}, {QPointF(800, -25), QPointF(1000, -41)}}));
        QCOMPARE(model.maxHoldRuns(),
                 (Runs{{QPointF(400, -30), QPointF(600, -10), QPointF(800, -20), QPointF(1000, -40)}}));
        // The peak is taken from the max hold: the second sweep has no level at 600 at all.
        QCOMPARE(model.peak(), std::optional<SweepModel::Point>({600, -10}));
    }

    void stepState()
    {
        SweepModel model;
        QVERIFY(!model.stepOpen());
        play(model, {"step 400"});
        QVERIFY(model.stepOpen());
        QVERIFY(model.scanRunning());
        play(model, {"end"});
        QVERIFY(model.stepOpen());
        QVERIFY(!model.scanRunning());
        play(model, {"close"});
        QVERIFY(!model.stepOpen());
        // The range outlives the closed step, so the axes can still be drawn from it.
        QCOMPARE(model.range(), std::optional<ScanRange>({400, 1000, 200}));
    }

    void levelAxis_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("tick");
        // Levels that lie exactly on a step get a further one: -40 to -10 becomes -50 to 0, so no
        // point sits on the edge.
        QTest::newRow("30 dB: 10 dB steps, a step to spare") << -40.0 << -10.0 << -50.0 << 0.0 << 10.0;
        QTest::newRow("20 dB: 5 dB steps") << -30.0 << -10.0 << -35.0 << -5.0 << 5.0;
        QTest::newRow("25 dB still 5 dB steps") << -32.5 << -7.5 << -35.0 << -5.0 << 5.0;
        QTest::newRow("off the steps") << -71.3 << -19.8 << -80.0 << -10.0 << 10.0;
        // -10.4 would round up to -10, just 0.4 dB away, so the top moves on to 0. Above, -19.8
        // has 9.8 dB to spare and stays at -10.
        QTest::newRow("near a step gets the next one") << -70.9 << -10.4 << -80.0 << 0.0 << 10.0;
        // A span of zero still gives a usable axis: -25 lies far enough below, while -20 is too
        // near to -20.1 and gives way to -15.
        QTest::newRow("one level") << -20.1 << -20.1 << -25.0 << -15.0 << 5.0;
        QTest::newRow("positive") << 3.0 << 12.0 << 0.0 << 15.0 << 5.0;
        QTest::newRow("swapped") << -10.0 << -40.0 << -50.0 << 0.0 << 10.0;
    }
    void levelAxis()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        const AxisRange axis = levelAxisRange(low, high);
        QTEST(axis.min, "min");
        QTEST(axis.max, "max");
        QTEST(axis.tick, "tick");
    }

    void frequencyAxis_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("tick");
        // The ends are the scan's own start and stop, not rounded to the tick: 400 is no multiple
        // of 1000.
        QTest::newRow("defaults") << 400 << 6000 << 200 << 400.0 << 6000.0 << 1000.0;
        QTest::newRow("short scan") << 400 << 1000 << 200 << 400.0 << 1000.0 << 100.0;
        QTest::newRow("narrow") << 2390 << 2410 << 1 << 2390.0 << 2410.0 << 5.0;
        // Such a range is centred on its start with one step to either side, 7000 - 200 to 7000 +
        // 200; the stop plays no part.
        QTest::newRow("start above stop, centred") << 7000 << 6000 << 200 << 6800.0 << 7200.0 << 50.0;
        QTest::newRow("start at stop") << 2400 << 2400 << 1 << 2399.0 << 2401.0 << 1.0;
    }
    void frequencyAxis()
    {
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(int, step);
        const AxisRange axis = frequencyAxisRange({start, stop, step});
        QTEST(axis.min, "min");
        QTEST(axis.max, "max");
        QTEST(axis.tick, "tick");
    }

    void axesFollowTheModel()
    {
        SweepModel model;
        // What an empty model shows before a step has given it a range or a level.
        QCOMPARE(model.frequencyAxis(), (AxisRange{1, 8000, 1000}));
        QCOMPARE(model.levelAxis(), (AxisRange{-80, 0, 10}));
        play(model, FirstSweep);
        QCOMPARE(model.frequencyAxis(), (AxisRange{400, 1000, 100}));
        // The levels run from -40 to -10, the same case as the first row of levelAxis_data().
        QCOMPARE(model.levelAxis(), (AxisRange{-50, 0, 10}));
    }

    void levelAt_data()
    {
        QTest::addColumn<double>("dbm");
        QTest::addColumn<int>("mhz");
        QTest::addColumn<QString>("text");
        QTest::newRow("one decimal") << -20.1 << 2400 << "-20.1 dBm at 2400 MHz";
        // -15.25 is exact in binary, so this is a true tie; rounding to even would give -15.2.
        QTest::newRow("a 5 rounds away from zero") << -15.25 << 433 << "-15.3 dBm at 433 MHz";
        QTest::newRow("positive") << 3.0 << 5800 << "3.0 dBm at 5800 MHz";
    }
    void levelAt()
    {
        QFETCH(double, dbm);
        QFETCH(int, mhz);
        QTEST(levelAtText(dbm, mhz), "text");
    }
};

// No GUI application is created, as the model is tested without a widget.
QTEST_GUILESS_MAIN(TestSweepModel)
#include "tst_sweepmodel.moc"
