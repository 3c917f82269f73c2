/*
 * Checks plan files, built-in plans, results text and response calculations purely in memory or
 * through small files, with no meter attached. Expected values are built by the two helpers below;
 * a data function then lists named rows, and the test function of the same name without the suffix
 * runs once for each row. Refusals are checked by the complete error message, so wording, line
 * number and file path are part of what is fixed here. Reading, writing and reading back are tied
 * together by round trips, which keep writer and reader in step with each other.
 */
#include "measure/correctiontable.h"
#include "plan/plan.h"
#include "plan/planresults.h"
#include "plan/response.h"
#include "support/testfiles.h"

#include <QTest>
#include <cmath>

// Lets a PlanStep travel in a QVariant, which is how QTest stores a data column; addColumn and
// QFETCH with this type need it.
Q_DECLARE_METATYPE(PlanStep)

namespace
{

const QByteArray Header =
    "name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,source_commands\n";

// Leaves everything but name and frequency at the defaults of PlanStep. An expected step made this
// way therefore also proves that columns left empty or left out fall back to those defaults.
PlanStep step(const QString &name, int mhz)
{
    PlanStep s;
    s.name = name;
    s.frequencyMhz = mhz;
    return s;
}

// Mean, minimum and maximum are the same level, so differences between passes can be worked out by
// hand. The limits and sigma stay as StepResult sets them, and the name is the frequency as text.
StepResult result(int index, int mhz, double meanDbm)
{
    StepResult r;
    r.stepIndex = index;
    r.name = QString::number(mhz);
    r.frequencyMhz = mhz;
    r.count = 10;
    r.meanDbm = r.minDbm = r.maxDbm = meanDbm;
    r.state = StepResult::State::Pass;
    return r;
}

} // namespace

/// Plan files, the plans that come with the program, results files and measured responses.
class TestPlan : public QObject
{
    Q_OBJECT

private slots:
    // Rows may end early: "R1,5658" gives two of the nine columns and is a complete step.
    void readsSteps_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<PlanStep>("want");

        QTest::newRow("defaults") << QByteArray("R1,5658") << step("R1", 5658);
        PlanStep full = step("433", 433);
        full.settleMs = 50;
        full.dwellMs = 2500;
        full.lowerDbm = -10.5;
        full.upperDbm = 3;
        QTest::newRow("every number") << QByteArray("433,433,50,2500,-10.5,3,,,") << full;
        // In "A1,5865,,,20" the empty third and fourth fields keep the default settle and dwell
        // times, and 20 lands in the fifth column, the lower limit. The upper limit stays unset
        // rather than becoming 0.
        PlanStep lowerOnly = step("A1", 5865);
        lowerOnly.lowerDbm = 20;
        QTest::newRow("lower limit only, empty fields between") << QByteArray("A1,5865,,,20") << lowerOnly;
        PlanStep manual = step("25 mW", 5800);
        manual.kind = PlanStep::Kind::Manual;
        manual.prompt = QStringLiteral("Set the transmitter to 25 mW, then Next");
        QTest::newRow("manual with a quoted prompt holding a comma")
            << QByteArray("25 mW,5800,,,,,manual,\"Set the transmitter to 25 mW, then Next\"") << manual;
        // The kind is matched without regard to case, and a manual step needs no prompt.
        PlanStep upperCase = step("x", 10);
        upperCase.kind = PlanStep::Kind::Manual;
        QTest::newRow("kind in capitals") << QByteArray("x,10,,,,,MANUAL") << upperCase;
        PlanStep autoKind = step("x", 10);
        QTest::newRow("kind auto said") << QByteArray("x,10,,,,,auto") << autoKind;
        // The last column is cut at each bar, the parts are trimmed, and the empty part after the
        // closing bar is dropped, which leaves two commands. The {hz} stays as written: reading a
        // plan does not fill in the frequency.
        PlanStep commands = step("s", 2400);
        commands.sourceCommands = QStringList{QStringLiteral(":FREQ {hz}"), QStringLiteral(":POW -10")};
        QTest::newRow("source commands split at |")
            << QByteArray("s,2400,,,,,,, :FREQ {hz} | :POW -10 |") << commands;
        // Inside a quoted field a doubled quote stands for one quote character, so the eight
        // characters between the outer quotes include two pairs and are read as a name with two
        // quotes.
        PlanStep quotes = step("say \"hi\"", 1);
        QTest::newRow("doubled quotes") << QByteArray("\"say \"\"hi\"\"\",1") << quotes;
        // The accepted edges of the ranges: settling may be skipped with 0, while a dwell needs at
        // least 1 ms. The values just outside are refused further down.
        PlanStep zeroSettle = step("z", 8000);
        zeroSettle.settleMs = 0;
        zeroSettle.dwellMs = 1;
        QTest::newRow("settle 0, dwell 1, top frequency") << QByteArray("z,8000,0,1") << zeroSettle;
    }
    // fromCsv works on the text it is handed; the path supplies the plan's name, its base name
    // without folder or ending, so "/tmp/p.csv" gives "p".
    void readsSteps()
    {
        QFETCH(QByteArray, row);
        QFETCH(PlanStep, want);
        const Plan plan = PlanFile::fromCsv(Header + row + "\n", QStringLiteral("/tmp/p.csv"));
        QCOMPARE(plan.steps.size(), 1);
        QCOMPARE(plan.steps.first(), want);
        QCOMPARE(plan.name, QStringLiteral("p"));
    }

    // Each row pairs a text with the full message. Line numbers count every line of the file,
    // blank lines and comments included, so that they agree with what an editor shows.
    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");

        const QString at = QStringLiteral("Cannot load plan /tmp/bad.csv: ");
        QTest::newRow("empty") << QByteArray()
                               << at + "it has no header (" + QString::fromLatin1(Header).trimmed() + ")";
        QTest::newRow("header only") << Header << at + "it holds no steps";
        QTest::newRow("wrong header, after a comment")
            << QByteArray("# mine\nname,mhz\nR1,5658\n")
            << at + "line 2: the header must be " + QString::fromLatin1(Header).trimmed();
        // The first step is good and the second lacks its name: one bad row refuses the plan as a
        // whole.
        QTest::newRow("no name") << Header + "R1,5658\n,5695\n" << at + "line 3: the step has no name";
        QTest::newRow("no frequency") << Header + "R1\n" << at + "line 2: the step has no frequency";
        QTest::newRow("frequency 0")
            << Header + "R1,0\n"
            << at + "line 2: the frequency \"0\" is not a whole number from 1 to 8000";
        QTest::newRow("frequency 8001, after blank and comment lines")
            << Header + "\n# x\nR1,8001\n"
            << at + "line 4: the frequency \"8001\" is not a whole number from 1 to 8000";
        QTest::newRow("fractional frequency")
            << Header + "R1,5658.5\n"
            << at + "line 2: the frequency \"5658.5\" is not a whole number from 1 to 8000";
        QTest::newRow("negative settle")
            << Header + "R1,5658,-1\n"
            << at + "line 2: the settle time \"-1\" is not a whole number from 0 to 3600000";
        QTest::newRow("dwell 0")
            << Header + "R1,5658,,0\n"
            << at + "line 2: the dwell time \"0\" is not a whole number from 1 to 3600000";
        QTest::newRow("lower limit a word") << Header + "R1,5658,,,low\n"
                                            << at + "line 2: the lower limit \"low\" is not a level in dBm";
        // Qt's own number parsing takes "inf" as a valid double, so a limit must also be checked
        // for being finite.
        QTest::newRow("upper limit inf") << Header + "R1,5658,,,,inf\n"
                                         << at + "line 2: the upper limit \"inf\" is not a level in dBm";
        // Each limit is valid by itself; the pair is refused because 10 lies above 0 and no level
        // could meet both.
        QTest::newRow("limits crossed") << Header + "R1,5658,,,10,0\n"
                                        << at + "line 2: the lower limit is above the upper limit";
        QTest::newRow("unknown kind") << Header + "R1,5658,,,,,later\n"
                                      << at + "line 2: the kind \"later\" is neither \"auto\" nor \"manual\"";
        // Eight commas follow 5658, which makes ten fields, one more than the header names.
        QTest::newRow("too many columns") << Header + "R1,5658,,,,,,,,x\n"
                                          << at + "line 2: expected at most 9 columns, found 10";
        QTest::newRow("open quote") << Header + "R1,5658,,,,,manual,\"unfinished\n"
                                    << at + "line 2: a quote is not closed";
    }
    // The lambda drops the plan, as what counts is the text that errorOf hands back for the failed
    // call.
    void refusesBadFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { PlanFile::fromCsv(text, QStringLiteral("/tmp/bad.csv")); }), error);
    }

    void loadsAFileWholeOrNotAtAll()
    {
        TestFile file(QStringLiteral("plan.csv"));
        QVERIFY(file.reset());
        // Starts with a UTF-8 byte order mark and ends its lines with CR LF, as some spreadsheet
        // programs save files. Neither may end up in the first header name or in the last field of
        // a row.
        QVERIFY(file.put("\xef\xbb\xbf" + Header + "R1,5658\r\nR2,5695,100\r\n"));
        const Plan plan = PlanFile::load(file.path());
        QCOMPARE(plan.steps.size(), 2);
        QCOMPARE(plan.steps[1].settleMs, 100);
        // R1 is readable and R2 is not. The load must fail with the number of the bad line instead
        // of returning a plan with one step.
        QVERIFY(file.put(Header + "R1,5658\nR2,x\n"));
        QVERIFY(errorOf([&] { PlanFile::load(file.path()); }).contains(QLatin1String("line 3")));
        // A file that cannot be opened fails with the same opening words as one that cannot be
        // parsed, and does not pass for an empty plan.
        QVERIFY(errorOf([&] {
                    PlanFile::load(file.path() + QStringLiteral(".missing"));
                }).startsWith(QStringLiteral("Cannot load plan ")));
    }

    // The plan mixes what is hard to write: a name with a comma, which needs quotes, manual steps
    // with prompts, a limit on one step alone, commands to be joined by bars, and an automatic
    // step with defaults.
    void writesWhatItReads()
    {
        Plan plan =
            BuiltinPlans::powerLevels(5800, {QStringLiteral("25 mW"), QStringLiteral("200 mW, high")});
        plan.steps[0].lowerDbm = 13.5;
        plan.steps[0].sourceCommands = QStringList{QStringLiteral(":FREQ {hz}"), QStringLiteral(":OUTP ON")};
        plan.steps << step("A1", 5865);
        // Matches the base name of the path given to fromCsv below, since that is where a plan
        // that was read gets its name.
        plan.name = QStringLiteral("round");
        QCOMPARE(PlanFile::fromCsv(PlanFile::toCsv(plan), QStringLiteral("round.csv")), plan);
    }

    void examplePlansLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("manual");
        QTest::newRow("race band") << "r-band-25mw.csv" << 8 << false;
        QTest::newRow("filter") << "filter-2300-2500.csv" << 21 << false;
        QTest::newRow("power levels") << "power-levels-5800.csv" << 4 << true;
    }
    // The plans are read from the source tree through a path set at build time. Adding or removing
    // a step in an example means changing its count above.
    void examplePlansLoad()
    {
        QFETCH(QString, name);
        QFETCH(int, steps);
        QFETCH(bool, manual);
        const Plan plan = PlanFile::load(QStringLiteral(CORVANERF_SOURCE_DIR "/examples/") + name);
        QCOMPARE(plan.steps.size(), steps);
        QCOMPARE(plan.hasManualStep(), manual);
    }

    // The frequencies stand in channel order, not sorted: A runs downwards, and E drops to 5645
    // before it jumps to 5885. Sorting them would give the channels wrong names.
    void builtinBands_data()
    {
        QTest::addColumn<QString>("band");
        QTest::addColumn<QList<int>>("mhz");
        QTest::newRow("A") << "A" << QList<int>{5865, 5845, 5825, 5805, 5785, 5765, 5745, 5725};
        QTest::newRow("B") << "B" << QList<int>{5733, 5752, 5771, 5790, 5809, 5828, 5847, 5866};
        QTest::newRow("E") << "E" << QList<int>{5705, 5685, 5665, 5645, 5885, 5905, 5925, 5945};
        QTest::newRow("F") << "F" << QList<int>{5740, 5760, 5780, 5800, 5820, 5840, 5860, 5880};
        QTest::newRow("R") << "R" << QList<int>{5658, 5695, 5732, 5769, 5806, 5843, 5880, 5917};
        QTest::newRow("L") << "L" << QList<int>{5362, 5399, 5436, 5473, 5510, 5547, 5584, 5621};
    }
    // byName returns an optional, dereferenced here because these names must exist. Channel names
    // count from 1 while the steps count from 0, so steps[0] of band A is "A1".
    void builtinBands()
    {
        QFETCH(QString, band);
        QFETCH(QList<int>, mhz);
        const Plan plan = *BuiltinPlans::byName(QStringLiteral("5.8 GHz band ") + band);
        QCOMPARE(plan.steps.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(plan.steps[i].name, band + QString::number(i + 1));
            QCOMPARE(plan.steps[i].frequencyMhz, mhz[i]);
            QCOMPARE(plan.steps[i].kind, PlanStep::Kind::Auto);
            QCOMPARE(plan.steps[i].settleMs, PlanStep::DefaultSettleMs);
            QCOMPARE(plan.steps[i].dwellMs, PlanStep::DefaultDwellMs);
        }
    }

    void builtinScannerAndPowerPlans()
    {
        // Steps of 250 from 400 give 400, 650 and 900. The next would be 1150, past the end, and
        // 1000 itself is not added to close the range.
        const Plan scan = BuiltinPlans::scanner(400, 1000, 250);
        QCOMPARE(scan.steps.size(), 3);
        QCOMPARE(scan.steps[2].frequencyMhz, 900);
        const Plan power = BuiltinPlans::powerLevels(5732, BuiltinPlans::defaultPowerLevels());
        QCOMPARE(power.steps.size(), 4);
        QVERIFY(power.hasManualStep());
        QCOMPARE(power.steps[1].name, QStringLiteral("200 mW"));
        QCOMPARE(power.steps[1].prompt, QStringLiteral("Set the transmitter to 5732 MHz, 200 mW"));
        // Counts the plans offered by name; it has to be raised when one is added. An unknown name
        // gives an empty optional, not some default plan.
        QCOMPARE(BuiltinPlans::names().size(), 7);
        QVERIFY(!BuiltinPlans::byName(QStringLiteral("nothing")));
    }

    void resultsFile()
    {
        PlanResults results;
        StepResult low = result(0, 5658, 10.5);
        low.name = QStringLiteral("R1");
        low.lowerDbm = 13;
        low.state = StepResult::State::Low;
        low.minDbm = 10.25;
        low.maxDbm = 10.75;
        low.sigmaDb = 0.125;
        // A step without a reading: the count is 0 and the mean is left unset. Its name holds a
        // comma, so the file must quote it.
        StepResult none;
        none.stepIndex = 1;
        none.name = QStringLiteral("R2, odd");
        none.frequencyMhz = 5695;
        none.state = StepResult::State::NoReading;
        results.passes << PassResult{1, {low, none}};
        ResultsSettings settings;
        settings.attenuatorDb = 30;
        settings.port = QStringLiteral("/dev/ttyUSB0");
        // A fixed time in UTC keeps the expected text the same in whatever time zone the test
        // runs.
        settings.started = QDateTime(QDate(2027, 1, 2), QTime(14, 0), Qt::UTC);
        const QByteArray csv = ResultsFile::csv(results, settings);
        // The power column is derived from the mean: 10 to the power of 10.5 / 10 is 11.22 mW. For
        // the step without a reading, the five fields from mean to power stay empty instead of
        // showing 0, which would be a real level. With no reference set, the last two columns are
        // empty in both rows.
        QCOMPARE(csv,
                 QByteArray("# attenuator: 30 dB\n"
                            "# table: none\n"
                            "# port: /dev/ttyUSB0\n"
                            "# source: none\n"
                            "# start: 2027-01-02T14:00:00.000Z\n"
                            "pass,name,frequency_mhz,count,mean_dbm,min_dbm,max_dbm,sigma_db,power_mw,state,"
                            "reference_dbm,difference_db\n"
                            "1,R1,5658,10,10.5,10.25,10.75,0.125,11.22,LOW,,\n"
                            "1,\"R2, odd\",5695,0,,,,,,NO READING,,\n"));
        QVERIFY(ResultsFile::plainText(results, settings).contains(QLatin1String("NO READING")));
    }

    // The arguments are a pass index and a step index, both from 0, while the number in PassResult
    // starts at 1. Without a reference there is no difference at all, not a difference of 0. With
    // the first pass as reference, the second gives -25 - (-10) = -15 dB and -12 - (-10) = -2 dB.
    void differenceFromReference()
    {
        PlanResults results;
        results.passes << PassResult{1, {result(0, 2300, -10), result(1, 2400, -10)}};
        results.passes << PassResult{2, {result(0, 2300, -25), result(1, 2400, -12)}};
        QVERIFY(!results.differenceDb(1, 0));
        results.setReference(0);
        QCOMPARE(*results.differenceDb(1, 0), -15.0);
        QCOMPARE(*results.referenceDbm(1), -10.0);
        const QList<ResponsePoint> response = results.response(1);
        QCOMPARE(response.size(), 2);
        QCOMPARE(response[1].db, -2.0);
    }

    void markers_data()
    {
        QTest::addColumn<QList<double>>("mhz");
        QTest::addColumn<QList<double>>("db");
        QTest::addColumn<double>("maxMhz");
        QTest::addColumn<double>("lower");
        // A negative value here means that no upper marker is expected.
        QTest::addColumn<double>("upper");

        // 3 dB down between 2350 (-4) and 2360 (-1), a third of the way; between 2440 (-2) and 2450 (-7),
        // a fifth of the way.
        QTest::newRow("band-pass") << QList<double>{2340, 2350, 2360, 2400, 2440, 2450}
                                   << QList<double>{-10, -4, -1, 0, -2, -7} << 2400.0 << (2350 + 10.0 / 3)
                                   << 2442.0;
        // A point lying exactly 3 dB down is itself the marker, so both ends of the data count.
        QTest::newRow("exact -3 dB steps")
            << QList<double>{100, 200, 300} << QList<double>{-3, 0, -3} << 200.0 << 100.0 << 300.0;
        // Below the maximum the curve climbs from -9 to 0 over 100 MHz and passes -3 after 6/9 of
        // the way, at about 166.7 MHz. Above it the data end at -1, so that side has no marker.
        QTest::newRow("never 3 dB down above") << QList<double>{100, 200, 300} << QList<double>{-9, 0, -1}
                                               << 200.0 << (100 + 100.0 * 6 / 9) << -1.0;
    }
    void markers()
    {
        QFETCH(QList<double>, mhz);
        QFETCH(QList<double>, db);
        QFETCH(double, maxMhz);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QList<ResponsePoint> points;
        for (qsizetype i = 0; i < mhz.size(); ++i)
            points << ResponsePoint{mhz[i], db[i]};
        const ResponseMarkers markers = *responseMarkers(points);
        QCOMPARE(markers.maximum.mhz, maxMhz);
        QVERIFY(std::abs(*markers.lowerMhz - lower) < 1e-9);
        // The bandwidth needs both markers, so it is missing as soon as one of them is. For the
        // band-pass row it is 2442 - 2353.33, about 88.67 MHz.
        if (upper < 0) {
            QVERIFY(!markers.upperMhz);
            QVERIFY(!markers.bandwidthMhz());
        } else {
            QVERIFY(std::abs(*markers.upperMhz - upper) < 1e-9);
            QVERIFY(std::abs(*markers.bandwidthMhz() - (upper - lower)) < 1e-9);
        }
    }

    void lossTableLoadsBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << "filter.csv";
        QTest::newRow("touchstone") << "filter.s2p";
    }
    // The ending of the path chooses the format that is written, and CorrectionTable must read
    // either one back. That keeps a saved measurement usable as a correction.
    void lossTableLoadsBack()
    {
        QFETCH(QString, name);
        const QList<ResponsePoint> points{{2300, -31.25}, {2400, -2.125}, {2500, -30}};
        TestFile file(name);
        QVERIFY(file.reset());
        QVERIFY(file.put(LossTable::forPath(file.path(), points)));
        const CorrectionTable table = CorrectionTable::load(file.path());
        QCOMPARE(table.points().size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(table.points()[i].mhz, points[i].mhz);
            // A response of -31.25 dB is a loss of 31.25 dB: the sign turns on saving, so the two
            // values must add up to 0.
            QVERIFY(std::abs(table.points()[i].lossDb + points[i].db) < 1e-9);
        }
        // A table can hold one loss for a frequency. Two values at 100 MHz are therefore refused,
        // rather than one being picked silently.
        QCOMPARE(errorOf([&] {
                     LossTable::csv({{100, 1}, {100, 2}});
                 }),
                 QStringLiteral("Cannot save a loss table: 100 MHz is measured more than once"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
