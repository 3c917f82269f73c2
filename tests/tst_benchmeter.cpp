/*
 * Feeds BenchMeter readings built by hand and compares its averaging, reference, statistics,
 * limits and restarts with figures worked out separately, then checks the text helpers for power,
 * numbers and corrections. Readings come from at() and go mostly through feed() into one meter. A
 * meter carries its state from reading to reading, so the sequence inside a test matters, but
 * tests share no meter. A slot ending in _data fills the rows for which the slot of the same name
 * is run.
 */
#include "intake/reading.h"
#include "measure/benchmeter.h"
#include "measure/correctiontable.h"

#include <QTest>
#include <cmath>
#include <limits>

namespace
{

// Derives the power from the level so that the two fields agree: -10 dBm gives 10^-1 = 0.1 mW.
// Attenuator, correction and time keep the defaults of Reading; a test that depends on them sets
// them afterwards.
Reading at(double dbm, std::optional<int> mhz = 2400)
{
    Reading r;
    r.levelDbm = dbm;
    r.powerMilliwatt = std::pow(10.0, dbm / 10);
    r.frequencyMhz = mhz;
    return r;
}

void feed(BenchMeter &meter, std::initializer_list<double> levels, std::optional<int> mhz = 2400)
{
    for (const double dbm : levels)
        meter.take(at(dbm, mhz));
}

} // namespace

/// The bench window's numbers: averaging, the reference, statistics and limits.
class TestBenchMeter : public QObject
{
    Q_OBJECT

private slots:
    void averagesPower()
    {
        BenchMeter meter;
        meter.setAverageCount(4);
        // The levels jump by 10 dB. At the default threshold such a step restarts the average, and
        // the second reading would be 1 of 4 again.
        meter.setRestartStepDb(20);
        feed(meter, {-10});
        QCOMPARE(meter.averagingText(), QStringLiteral("Averaging 1 of 4"));
        feed(meter, {-20});
        // The mean of 0.1 mW and 0.01 mW, not of the dB values.
        QVERIFY(std::abs(*meter.shownDbm() - -12.596373) < 1e-6);
        QCOMPARE(meter.averagingText(), QStringLiteral("Averaging 2 of 4"));
        // The same two levels once more fill the window: 0.22 mW / 4 is still 0.055 mW, so the
        // shown level must not move.
        feed(meter, {-10, -20});
        QCOMPARE(meter.averagingText(), QString());
        QVERIFY(std::abs(*meter.shownDbm() - -12.596373) < 1e-6);
        // A moving average: the oldest reading leaves.
        feed(meter, {-10, -10, -10});
        // The window now holds -20, -10, -10 and -10 dBm: 0.31 mW / 4 = 0.0775 mW, about -11.11
        // dBm.
        QVERIFY(std::abs(*meter.shownDbm() - 10 * std::log10((0.01 + 0.3) / 4)) < 1e-9);
        QCOMPARE(*meter.latestDbm(), -10.0);

        // A shorter window acts at once, without waiting for a new reading.
        meter.setAverageCount(1);
        QCOMPARE(*meter.shownDbm(), -10.0);
        QCOMPARE(meter.averagingText(), QString());
    }

    // Three readings at -20 dBm come first, so 4 means that the new one joined them and 1 that it
    // began a new average. The rows lie on both sides of the default threshold: 1.5 dB joins, 3.1
    // dB restarts. The last row keeps the level, so the frequency alone causes the restart.
    void averageRestarts_data()
    {
        QTest::addColumn<double>("next");
        QTest::addColumn<int>("nextMhz");
        QTest::addColumn<int>("averaged");

        QTest::newRow("a small step goes into the average") << -21.5 << 2400 << 4;
        QTest::newRow("a step beyond the threshold restarts") << -16.9 << 2400 << 1;
        QTest::newRow("downwards too") << -23.1 << 2400 << 1;
        QTest::newRow("a new frequency restarts") << -20.0 << 433 << 1;
    }
    void averageRestarts()
    {
        QFETCH(double, next);
        QFETCH(int, nextMhz);
        BenchMeter meter;
        meter.setAverageCount(64);
        feed(meter, {-20, -20, -20});
        meter.take(at(next, nextMhz));
        QTEST(meter.averaged(), "averaged");
        if (meter.averaged() == 1)
            QCOMPARE(*meter.shownDbm(), next);
    }

    // The delta in dB is a difference of levels, the percentage a ratio of powers: 3 dB up is
    // 10^0.3 = 1.99526 times the reference, so +99.526 %, and 10 dB down is a tenth, so -90 %.
    void relativeToAReference()
    {
        BenchMeter meter;
        QVERIFY(!meter.setReference()); // nothing to take yet
        feed(meter, {-20});
        QVERIFY(meter.setReference());
        // QCOMPARE allows doubles a relative error, which shrinks to nothing at zero: this passes
        // for a delta of exactly 0.
        QCOMPARE(*meter.deltaDb(), 0.0);
        feed(meter, {-17});
        QCOMPARE(*meter.deltaDb(), 3.0);
        QVERIFY(std::abs(*meter.deltaPercent() - 99.526231) < 1e-5);
        feed(meter, {-30});
        QVERIFY(std::abs(*meter.deltaPercent() - -90.0) < 1e-9);
        meter.clearReference();
        QVERIFY(!meter.deltaDb());
    }

    // Statistics outlive the average: neither the 10 dB steps nor the change from 100 to 200 MHz
    // clears them, and all four readings count. Around the mean of -20 the squared deviations are
    // 100, 0, 100 and 0, so sigma is the root of 200 / 3, about 8.16 dB.
    void statisticsOfEveryReading()
    {
        BenchMeter meter;
        meter.setAverageCount(16); // statistics ignore the averaging
        // The caller passes the time in, so no clock is needed: started at 1000 and asked at
        // 61000, the meter has run for 60000 ms.
        meter.resetStatistics(1000);
        QVERIFY(!meter.meanDbm());
        feed(meter, {-10, -20, -30}, 100);
        feed(meter, {-20}, 200);
        QCOMPARE(meter.count(), qint64(4));
        QCOMPARE(*meter.minDbm(), -30.0);
        QCOMPARE(*meter.maxDbm(), -10.0);
        // Mean of power: (0.1 + 0.01 + 0.001 + 0.01) / 4 mW.
        QVERIFY(std::abs(*meter.meanDbm() - 10 * std::log10(0.121 / 4)) < 1e-9);
        // Sample deviation of -10, -20, -30, -20 dB.
        QVERIFY(std::abs(*meter.sigmaDb() - std::sqrt(200.0 / 3)) < 1e-9);
        QCOMPARE(meter.runningMs(61000), qint64(60000));

        meter.resetStatistics(70000);
        QCOMPARE(meter.count(), qint64(0));
        QVERIFY(!meter.minDbm());
        feed(meter, {-5});
        // One reading has a mean but no sigma, because the sample deviation divides by n - 1.
        QVERIFY(!meter.sigmaDb());
        QCOMPARE(*meter.meanDbm(), -5.0);
    }

    // A beep marks the entry into a failing state, while the outside count rises with each failing
    // reading. The three low readings give one beep and a count of 3, -5 makes it two and 4, and
    // -4, after the pass at -10, three and 5.
    void limitsWithOneBeepPerFailure()
    {
        int beeps = 0;
        BenchMeter meter([&] { ++beeps; });
        meter.setBeepOn(true);
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::None);
        meter.setLimits(-30.0, -10.0);
        feed(meter, {-20});
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::Pass);
        feed(meter, {-35, -36, -40});
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::Low);
        QCOMPARE(beeps, 1);
        feed(meter, {-5}); // straight from LOW into HIGH is a new failure
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::High);
        QCOMPARE(beeps, 2);
        feed(meter, {-10, -4}); // the limit itself passes
        QCOMPARE(beeps, 3);
        QCOMPARE(meter.outsideCount(), qint64(5));

        meter.setBeepOn(false);
        feed(meter, {-20, -50});
        QCOMPARE(beeps, 3);
        QCOMPARE(meter.outsideCount(), qint64(6));

        // New limits judge the level already held: -50 dBm is above an upper limit of -60 and
        // fails, then above a lower limit of -60 and passes. std::nullopt leaves a side open.
        meter.setLimits(std::nullopt, -60.0);
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::High);
        meter.setLimits(-60.0, std::nullopt);
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::Pass);
    }

    void limitsJudgeTheAverage()
    {
        BenchMeter meter;
        meter.setLimits(-21.0, std::nullopt);
        meter.setAverageCount(2);
        // Keeps the steps of 20 and 23 dB inside the average. The first pair averages 0.00505 mW,
        // about -22.97 dBm, below the limit; the second 0.01003 mW, about -19.99 dBm, above it.
        meter.setRestartStepDb(50);
        feed(meter, {-20, -40});
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::Low);
        feed(meter, {-17});
        QCOMPARE(meter.limitState(), BenchMeter::LimitState::Pass); // mean of -40 and -17 dBm
    }

    // Averaging turns a level into milliwatts and back, which can shift its last digits either
    // way, yet a level equal to its limit has to pass. The last row brings such an error along:
    // -45.3 + 30 is not quite the double nearest to -15.3.
    void steadyLevelOnALimitPasses_data()
    {
        QTest::addColumn<int>("averaging");
        QTest::addColumn<double>("level");
        QTest::newRow("no averaging") << 1 << -90.0;
        QTest::newRow("averaging 2") << 2 << -90.0;
        QTest::newRow("averaging 10") << 10 << -90.0;
        QTest::newRow("averaging 64") << 64 << -90.0;
        QTest::newRow("averaging 1000") << 1000 << -90.0;
        QTest::newRow("a level the attenuator made inexact") << 10 << -45.3 + 30;
    }
    void steadyLevelOnALimitPasses()
    {
        QFETCH(int, averaging);
        QFETCH(double, level);
        const double limit = std::round(level * 10) / 10;
        // One limit at a time: an error upwards would show at the upper limit, an error downwards
        // at the lower.
        for (const bool upper : {true, false}) {
            int beeps = 0;
            BenchMeter meter([&] { ++beeps; });
            meter.setBeepOn(true);
            meter.setAverageCount(averaging);
            meter.setLimits(upper ? std::nullopt : std::optional<double>(limit),
                            upper ? std::optional<double>(limit) : std::nullopt);
            // Fills the window and then replaces its contents at least twice, with 33 readings for
            // a window of 10. The check sits inside the loop because a rounding error can show at
            // one reading and be gone at the next.
            for (int i = 0; i < 3 * averaging + 3; ++i) {
                meter.take(at(level));
                QCOMPARE(meter.limitState(), BenchMeter::LimitState::Pass);
            }
            QCOMPARE(meter.outsideCount(), qint64(0));
            QCOMPARE(beeps, 0);
        }
    }

    // +20 dBm is 100 mW and -79.9 dBm about 1e-8 mW. Near 100 a double moves in steps of about
    // 1.4e-14, so a plain running sum keeps a rounding remainder that shows against the small
    // powers once the large reading has left the window.
    void runningSumsStayExact_data()
    {
        QTest::addColumn<int>("averaging");
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<int>("repeatLast");

        QTest::newRow("+20 then -79.9 dBm") << 1024 << QList<double>{20.0} << 5000;
        QTest::newRow("-79.9, one +20, -79.9") << 64 << QList<double>{-79.9, -79.9, -79.9, 20.0} << 3000;
        QTest::newRow("steady, then 100 dB down") << 16 << QList<double>{-79.9, -79.9, 20.0, 20.0} << 50;
    }
    void runningSumsStayExact()
    {
        QFETCH(int, averaging);
        QFETCH(QList<double>, levels);
        QFETCH(int, repeatLast);
        BenchMeter meter;
        meter.setAverageCount(averaging);
        meter.setRestartStepDb(100); // the view's largest: the 99.9 dB step stays in the average
        QList<double> all = levels;
        for (int i = 0; i < repeatLast; ++i)
            all.append(-79.9);

        QList<double> taken;
        for (const double dbm : all) {
            meter.take(at(dbm));
            taken.append(dbm);
            // The plain computations: the window summed afresh, the mean of
            // power and sigma from all readings in two passes.
            double window = 0;
            // Index 0 until the window is full, then trailing the newest reading: with a window of
            // 1024, the 1025th reading moves it to 1 and the +20 dBm reading drops out.
            const qsizetype first = std::max<qsizetype>(0, taken.size() - averaging);
            for (qsizetype i = first; i < taken.size(); ++i)
                window += std::pow(10.0, taken[i] / 10);
            const double windowDbm = 10 * std::log10(window / double(taken.size() - first));
            QVERIFY2(std::abs(*meter.shownDbm() - windowDbm) < 1e-9,
                     qPrintable(QString::number(*meter.shownDbm() - windowDbm)));
            // Passes multiples of 97 and the last reading. The row with 54 readings is therefore
            // checked once, at its end.
            if (taken.size() % 97 && taken.size() != all.size())
                continue; // the whole-history checks every so often: they are quadratic
            double power = 0;
            double mean = 0;
            for (const double v : taken) {
                power += std::pow(10.0, v / 10);
                mean += v;
            }
            mean /= double(taken.size());
            double squares = 0;
            for (const double v : taken)
                squares += (v - mean) * (v - mean);
            QVERIFY(std::abs(*meter.meanDbm() - 10 * std::log10(power / double(taken.size()))) < 1e-9);
            if (taken.size() > 1)
                QVERIFY(std::abs(*meter.sigmaDb() - std::sqrt(squares / double(taken.size() - 1))) < 1e-9);
        }
    }

    // The single +20 dBm reading adds about 99.9^2 / 4,000,000 = 0.0025 to the variance, over a
    // quarter of the whole, so it must stay in the statistics although its step restarts the
    // average. Digits lost over millions of updates would show against the 1e-9 tolerance.
    void sigmaOverMillionsOfReadings()
    {
        // Noise of a tenth of a dB on -79.9 dBm, after one +20 dBm reading.
        BenchMeter meter;
        meter.take(at(20));
        const int n = 4'000'000;
        for (int i = 0; i < n; ++i)
            meter.take(at(-79.9 + 0.1 * ((i % 3) - 1)));
        // Three values in turn, so the plain computation needs a handful of operations.
        double values[3];
        double counts[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            values[k] = -79.9 + 0.1 * (k - 1);
            // 4,000,000 leaves 1 when divided by 3, so the first value occurs 1,333,334 times and
            // the other two 1,333,333 times.
            counts[k] = double(n / 3 + (k < n % 3 ? 1 : 0));
        }
        const double total = n + 1.0;
        const double mean =
            (20 + counts[0] * values[0] + counts[1] * values[1] + counts[2] * values[2]) / total;
        double squares = (20 - mean) * (20 - mean);
        for (int k = 0; k < 3; ++k)
            squares += counts[k] * (values[k] - mean) * (values[k] - mean);
        const double plain = std::sqrt(squares / (total - 1));
        QVERIFY2(std::abs(*meter.sigmaDb() - plain) < 1e-9,
                 qPrintable(QString::number(*meter.sigmaDb() - plain)));
    }

    // Unlike a step in level, a change of attenuator clears the statistics too. The first setting,
    // 30 dB, is not a change and leaves no message.
    void attenuatorChangeRestarts()
    {
        BenchMeter meter;
        meter.setAverageCount(8);
        meter.resetStatistics(0);
        Reading r = at(-10);
        r.attenuatorDb = 30;
        for (int i = 0; i < 5; ++i)
            meter.take(r);
        QCOMPARE(meter.count(), qint64(5));
        QCOMPARE(meter.restartText(), QString());

        r = at(-20);
        r.attenuatorDb = 20;
        // The reading's own time starts the new statistics, so at 10000 they have run for 1000 ms.
        // The reading that brings the change is also the first one counted.
        r.line.monotonicMs = 9000;
        meter.take(r);
        QCOMPARE(meter.averaged(), 1);
        QCOMPARE(meter.count(), qint64(1));
        QCOMPARE(*meter.minDbm(), -20.0);
        QCOMPARE(meter.runningMs(10000), qint64(1000));
        QCOMPARE(meter.restartText(),
                 QStringLiteral("Average and statistics restarted: attenuator now 20 dB"));

        meter.take(r);
        QCOMPARE(meter.count(), qint64(2)); // the same attenuator again restarts nothing
        meter.resetStatistics(20000);
        QCOMPARE(meter.restartText(), QString());
    }

    // restart() serves causes that no reading carries: the caller gives the reason and the new
    // start time. There is no level to show until the next reading, which then stands alone, with
    // no trace of -10 dBm in the maximum.
    void tableChangeRestarts()
    {
        BenchMeter meter;
        meter.setAverageCount(8);
        feed(meter, {-10, -10, -10});
        meter.restart(QStringLiteral("loss table cable.s2p"), 5000);
        QVERIFY(!meter.shownDbm());
        QCOMPARE(meter.count(), qint64(0));
        QCOMPARE(meter.runningMs(6000), qint64(1000));
        QCOMPARE(meter.restartText(),
                 QStringLiteral("Average and statistics restarted: loss table cable.s2p"));
        feed(meter, {-20});
        QCOMPARE(*meter.shownDbm(), -20.0);
        QCOMPARE(*meter.maxDbm(), -20.0);
    }

    // Milliwatts go in, watts with a prefix come out, to three significant digits in the prefixed
    // rows. 0.9997 mW is 999.7 µW and would round to 1000 µW, so rounding has to be able to move
    // the prefix up. Below a picowatt the prefix stays and the number shrinks.
    void powerText_data()
    {
        QTest::addColumn<double>("milliwatt");
        QTest::addColumn<QString>("text");
        QTest::newRow("mW") << 1.0 << "1.00 mW";
        QTest::newRow("tens of mW") << 12.34 << "12.3 mW";
        QTest::newRow("W") << 2500.0 << "2.50 W";
        QTest::newRow("µW") << 0.123 << "123 \u00b5W";
        QTest::newRow("nW, three digits") << 0.000123 << "123 nW";
        QTest::newRow("rounds into the next prefix") << 0.9997 << "1.00 mW";
        QTest::newRow("nW") << 1e-6 << "1.00 nW";
        QTest::newRow("pW") << 4.56e-9 << "4.56 pW";
        QTest::newRow("below a pW") << 1.234e-11 << "0.0123 pW";
        QTest::newRow("none") << 0.0 << "0 W";
        QTest::newRow("just below a MW") << 999e6 << "999000 W";
        QTest::newRow("a MW is out of range") << 1e9 << "out of range";
        QTest::newRow("the largest double") << 1.7e308 << "out of range";
    }
    void powerText()
    {
        QFETCH(double, milliwatt);
        QTEST(powerWithPrefix(milliwatt), "text");
    }

    // The range ends where a seventh integer digit would be needed: -999999.994 rounds to
    // -999999.99 and fits, 1e6 does not.
    void benchNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("sign");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << -40.004 << false << "-40.00";
        QTest::newRow("plus sign") << 3.0 << true << "+3.00";
        QTest::newRow("six integer digits") << -999999.994 << false << "-999999.99";
        QTest::newRow("seven are out of range") << 1e6 << true << "out of range";
        QTest::newRow("-1e308 dBm") << -1e308 << false << "out of range";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << "out of range";
    }
    void benchNumbers()
    {
        QFETCH(double, value);
        QFETCH(bool, sign);
        QTEST(benchNumber(value, 2, sign), "text");
    }

    // Loss, frequency and the outside flag come from the reading, and the table contributes its
    // file name without the folder. The 1 dB set by hand at 9000 MHz is thus printed as it stands.
    void correctionTexts()
    {
        const CorrectionTable table =
            CorrectionTable::fromCsv("100,1\n2400,3.42\n", QStringLiteral("/tmp/x/cable.csv"));
        Reading r = at(-10);
        QCOMPARE(correctionText(&r, nullptr), QStringLiteral("No correction table"));
        QCOMPARE(correctionText(nullptr, &table), QStringLiteral("Table cable.csv: no reading yet"));
        r.correctionDb = 3.42;
        QCOMPARE(correctionText(&r, &table), QStringLiteral("Loss 3.42 dB at 2400 MHz (cable.csv)"));
        r.frequencyMhz = 9000;
        r.correctionDb = 1;
        r.correctionOutside = true;
        QCOMPARE(correctionText(&r, &table), QStringLiteral("Loss 1.00 dB at 9000 MHz, outside table"));
        // The outside flag is still set here, so this also shows that a missing frequency takes
        // precedence over it.
        r.frequencyMhz.reset();
        r.correctionDb.reset();
        QCOMPARE(correctionText(&r, &table),
                 QStringLiteral("No frequency sent yet: cable.csv does not apply"));
    }
};

// Starts a QCoreApplication, so no display is needed. The .moc include has to follow because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBenchMeter)
#include "tst_benchmeter.moc"
