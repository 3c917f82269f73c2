/*
 * Checks the history store with made-up readings that follow from their index alone, so any
 * expected value can be worked out again. Reading i lies i milliseconds after StartMs, which lets
 * the tests use one number as index and as time offset. Envelopes, the extremes and sums over a
 * range, are held against plainEnvelope, which visits the readings one by one, or against a
 * BenchMeter fed the same levels. The budget tests add readings or cut the budget until old chunks
 * fold into the summary, then check that the counts still add up.
 */
#include "intake/decibels.h"
#include "intake/reading.h"
#include "measure/benchmeter.h"
#include "measure/historystore.h"

#include <QTest>
#include <cmath>

namespace
{

constexpr qint64 StartMs = 1'700'000'000'000;

/// A session at 1 000 lines a second: noise about -40 dBm, a scan's steps of
/// frequency, a dip of one reading at 3 333 and none without a frequency.
HistoryReading sample(qint64 i)
{
    HistoryReading r;
    r.timeMs = StartMs + i;
    // Gives -2.0 to 2.0 in steps of 0.1, so levels lie from -42 to -38 dBm and the dip is the
    // minimum of any range that holds it.
    const double noise = double((i * 7919) % 41 - 20) / 10.0;
    r.levelDbm = i == 3333 ? -95.5 : -40 + noise;
    r.amplitude = 1000 + double((i * 104729) % 997);
    // The first 100 of each 900 readings carry no frequency; the rest step by 50 MHz, so reading
    // 3333 (3333 / 900 = 3) has 250 MHz.
    if (i % 900 >= 100)
        r.frequencyMhz = int(100 + (i / 900) % 150 * 50);
    if (i % 2)
        r.correctionDb = 1.25;
    return r;
}

void fill(HistoryStore &store, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        store.append(sample(i));
}

/// The envelope as a plain walk over the readings would find it.
HistoryEnvelope plainEnvelope(const HistoryStore &store, qint64 from, qint64 to)
{
    HistoryEnvelope out;
    // Clamps to the readings held, so a range beyond the ends is cut short and a backwards one
    // gives an envelope with a count of 0.
    for (qint64 i = std::max(from, store.firstIndex()); i < std::min(to, store.endIndex()); ++i) {
        const HistoryReading r = store.at(i);
        HistoryEnvelope one;
        one.count = 1;
        one.levelMin = one.levelMax = r.levelDbm;
        one.amplitudeMin = one.amplitudeMax = r.amplitude;
        one.frequencyMin = one.frequencyMax = r.frequencyMhz;
        one.powerSumMilliwatt = powerMilliwatt(r.levelDbm);
        one.levelSum = r.levelDbm;
        one.levelSquares = r.levelDbm * r.levelDbm;
        out.add(one);
    }
    return out;
}

bool near(double a, double b)
{
    // Sums built in another order round differently, so the tolerance grows with the values and is
    // 1e-9 for anything up to 1. A level sum of -800000 may be off by 0.0008.
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

void compareEnvelopes(const HistoryEnvelope &got, const HistoryEnvelope &want)
{
    QCOMPARE(got.count, want.count);
    // For an empty range the count alone decides; the other fields are not compared.
    if (want.count == 0)
        return;
    QCOMPARE(got.levelMin, want.levelMin);
    QCOMPARE(got.levelMax, want.levelMax);
    QCOMPARE(got.amplitudeMin, want.amplitudeMin);
    QCOMPARE(got.amplitudeMax, want.amplitudeMax);
    QCOMPARE(got.frequencyMin, want.frequencyMin);
    QCOMPARE(got.frequencyMax, want.frequencyMax);
    QVERIFY2(near(got.powerSumMilliwatt, want.powerSumMilliwatt),
             qPrintable(QString::number(got.powerSumMilliwatt)));
    QVERIFY(near(got.levelSum, want.levelSum));
    QVERIFY(near(got.levelSquares, want.levelSquares));
}

} // namespace

/// The history store: what goes in comes out, envelopes of any range equal a
/// plain walk, and the budget is held with the summary where it says.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void keepsEachReading_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<double>("correction");

        QTest::newRow("four decimals, with a correction") << -72.1234 << 1234.56 << 2400 << 3.4212;
        // A frequency of -1 and a NaN correction stand for absent values. The 0 in the last row is
        // a real frequency and must not come back as none.
        QTest::newRow("no frequency, no correction") << -10.0 << 0.5 << -1 << qQNaN();
        QTest::newRow("top of the range") << 20.0 << 999999.0 << 8000 << 0.0;
        QTest::newRow("negative correction") << -120.5 << 1.0 << 0 << -0.0001;
    }

    void keepsEachReading()
    {
        QFETCH(double, level);
        QFETCH(double, amplitude);
        QFETCH(int, frequency);
        QFETCH(double, correction);
        HistoryReading in;
        in.timeMs = StartMs + 123;
        in.levelDbm = level;
        in.amplitude = amplitude;
        if (frequency >= 0)
            in.frequencyMhz = frequency;
        if (!qIsNaN(correction))
            in.correctionDb = correction;
        HistoryStore store;
        store.append(in);
        const HistoryReading out = store.at(0);
        QCOMPARE(out.timeMs, in.timeMs);
        QCOMPARE(out.frequencyMhz, in.frequencyMhz);
        // Level and correction have to survive to four decimals and the amplitude to float
        // precision, not as the exact doubles that went in.
        QCOMPARE(QString::number(out.levelDbm, 'f', 4), QString::number(level, 'f', 4));
        QCOMPARE(float(out.amplitude), float(amplitude));
        QCOMPARE(out.correctionDb.has_value(), in.correctionDb.has_value());
        if (in.correctionDb)
            QCOMPARE(QString::number(*out.correctionDb, 'f', 4), QString::number(correction, 'f', 4));
    }

    void takesReadingsAsASink()
    {
        HistoryStore store;
        ReadingSink &sink = store;
        Reading reading;
        reading.line.wallMs = StartMs;
        reading.levelDbm = -33.3;
        reading.amplitude = 42;
        reading.frequencyMhz = 915;
        sink.take(reading);
        QCOMPARE(store.size(), 1);
        QCOMPARE(store.at(0).frequencyMhz, std::optional<int>(915));
        QCOMPARE(store.at(0).levelDbm, -33.3);
    }

    void envelopeEqualsPlainScan_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        // Ranges are half-open: 5 to 6 is one reading. The rows about leaves are tied to the
        // store's leaf size, so their indexes need choosing again if that changes.
        QTest::newRow("nothing") << qint64(10) << qint64(10);
        QTest::newRow("backwards") << qint64(20) << qint64(10);
        QTest::newRow("one reading") << qint64(5) << qint64(6);
        QTest::newRow("the dip alone") << qint64(3333) << qint64(3334);
        QTest::newRow("inside one leaf") << qint64(33) << qint64(60);
        QTest::newRow("across one leaf boundary") << qint64(30) << qint64(40);
        QTest::newRow("whole leaves") << qint64(64) << qint64(4096);
        QTest::newRow("ragged both ends") << qint64(17) << qint64(9001);
        QTest::newRow("around the dip") << qint64(3300) << qint64(3400);
        QTest::newRow("everything") << qint64(0) << qint64(20000);
        QTest::newRow("the unfinished leaf at the end") << qint64(19990) << qint64(20000);
        QTest::newRow("beyond both ends") << qint64(-50) << qint64(30000);
        QTest::newRow("one reading less than all") << qint64(1) << qint64(20000);
    }

    void envelopeEqualsPlainScan()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        HistoryStore store;
        fill(store, 19999); // the last leaf unfinished
        store.append(sample(19999));
        compareEnvelopes(store.envelope(from, to), plainEnvelope(store, from, to));
    }

    void envelopeOfTimeFindsTheDip()
    {
        HistoryStore store;
        fill(store, 100000);
        // Any column of time holding the dip shows it, however wide.
        for (const qint64 width : {1, 7, 500, 65536, 100000}) {
            // Wide columns begin before the first reading: for 65536 this is StartMs + 3333 -
            // 32768. With a width of 1 the range is the dip's own millisecond.
            const qint64 from = StartMs + 3333 - width / 2;
            const HistoryEnvelope e = store.envelopeOfTime(from, from + width);
            QCOMPARE(e.levelMin, -95.5);
        }
        // With one reading a millisecond, the times 50 to 70000 after the start and the indexes 50
        // to 70000 name the same readings.
        compareEnvelopes(store.envelopeOfTime(StartMs + 50, StartMs + 70000),
                         plainEnvelope(store, 50, 70000));
        QCOMPARE(store.lowerBound(StartMs - 1), 0);
        QCOMPARE(store.lowerBound(StartMs + 777), 777);
        QCOMPARE(store.lowerBound(StartMs + 100000), 100000);
    }

    void statisticsEqualTheBench()
    {
        HistoryStore store;
        BenchMeter bench;
        for (qint64 i = 0; i < 5000; ++i) {
            const HistoryReading r = sample(i);
            store.append(r);
            // The bench gets readings 1000 to 3999, the same 3000 as the half-open envelope below,
            // the dip included.
            if (i >= 1000 && i < 4000) {
                Reading reading;
                reading.levelDbm = r.levelDbm;
                reading.powerMilliwatt = powerMilliwatt(r.levelDbm);
                reading.frequencyMhz = r.frequencyMhz;
                bench.take(reading);
            }
        }
        const HistoryEnvelope e = store.envelope(1000, 4000);
        QCOMPARE(e.count, bench.count());
        QVERIFY(std::abs(*e.meanDbm() - *bench.meanDbm()) < 1e-9);
        QVERIFY(std::abs(*e.sigmaDb() - *bench.sigmaDb()) < 1e-9);
        QCOMPARE(e.levelMin, *bench.minDbm());
        QCOMPARE(e.levelMax, *bench.maxDbm());
    }

    void timesNeverGoBackAndSpanLongGaps()
    {
        HistoryStore store;
        // Sixty days are 5184000000 ms, more than 32 bits hold, so a time offset cut to that width
        // would come back wrong.
        const qint64 times[] = {StartMs, StartMs + 10, StartMs + 5, StartMs + 60LL * 86'400'000,
                                StartMs + 200LL * 86'400'000 + 1};
        for (const qint64 t : times) {
            HistoryReading r;
            r.timeMs = t;
            store.append(r);
        }
        QCOMPARE(store.timeAt(0), StartMs);
        QCOMPARE(store.timeAt(1), StartMs + 10);
        QCOMPARE(store.timeAt(2), StartMs + 10); // the clock went back
        QCOMPARE(store.timeAt(3), times[3]);
        QCOMPARE(store.timeAt(4), times[4]);
        // No reading lies at 61 days, so the answer is the first one after it, at 200 days.
        QCOMPARE(store.lowerBound(StartMs + 61LL * 86'400'000), 4);
    }

    void budgetIsHeldAndSummaryBeginsWhereItSays_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<qint64>("count");
        QTest::newRow("the least budget") << HistoryStore::MinimumBudgetBytes << qint64(600000);
        QTest::newRow("twice that, many slices") << 2 * HistoryStore::MinimumBudgetBytes << qint64(3000000);
    }

    void budgetIsHeldAndSummaryBeginsWhereItSays()
    {
        QFETCH(qint64, budget);
        QFETCH(qint64, count);
        HistoryStore store(budget);
        HistoryEnvelope folded;
        for (qint64 i = 0; i < count; ++i) {
            store.append(sample(i));
            // Checked after every append, because the limit has to hold all along and not just at
            // the end.
            QVERIFY(store.memoryBytes() <= budget);
        }
        QCOMPARE(store.totalCount(), count);
        QVERIFY(store.firstIndex() > 0);
        // Readings leave in whole chunks and the rest keep their indexes, so firstIndex is also
        // the number of readings folded so far.
        QCOMPARE(store.firstIndex() % HistoryStore::ChunkSize, 0);
        QCOMPARE(*store.summaryEndMs(), store.timeAt(store.firstIndex()));
        QCOMPARE(*store.summaryEndMs(), sample(store.firstIndex()).timeMs);
        QCOMPARE(*store.firstTimeMs() <= StartMs, true);
        // The summary holds every folded reading, the dip among them.
        qint64 summarised = 0;
        for (const HistorySlice &slice : store.summary()) {
            summarised += slice.envelope.count;
            folded.add(slice.envelope);
            QVERIFY(slice.endMs < *store.summaryEndMs());
            QVERIFY(slice.endMs - slice.startMs < store.sliceMs());
        }
        // The slices must count exactly the readings before firstIndex, none twice and none
        // dropped.
        QCOMPARE(summarised, store.firstIndex());
        QCOMPARE(folded.levelMin, -95.5);
        // The dip was just found in the slices, so a query by time has to look into the summary as
        // well as the held readings.
        QCOMPARE(store.envelopeOfTime(StartMs, StartMs + 4000).levelMin, -95.5);
        // The readings held are those that came last.
        QCOMPARE(store.at(store.endIndex() - 1), sample(count - 1));
    }

    void smallerBudgetFoldsAtOnce()
    {
        HistoryStore store;
        fill(store, 5 * HistoryStore::ChunkSize);
        QCOMPARE(store.firstIndex(), 0);
        // No append follows, so the folding has to happen inside this call.
        store.setBudgetBytes(HistoryStore::MinimumBudgetBytes);
        QVERIFY(store.memoryBytes() <= HistoryStore::MinimumBudgetBytes);
        QVERIFY(store.firstIndex() > 0);
        // An index range covers held readings only, so asking from 0 gives the same as asking from
        // firstIndex.
        compareEnvelopes(store.envelope(0, store.endIndex()),
                         plainEnvelope(store, store.firstIndex(), store.endIndex()));
    }
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
