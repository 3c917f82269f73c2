/*
 * Tests two pieces of tooltip text: how the age of a sample is worded, and which sample, if one at
 * all, a point on the plot stands for. Each plot test builds a Samples, feeds it readings with
 * made-up times, and then calls plotToolTip with a point and a fixed current time, so no real
 * clock is involved. One reading adds one entry to both series and to the notes, and these three
 * must stay in step, because the point selects a position in a series and the text comes from the
 * note at that position.
 */
#include "intake/reading.h"
#include "intake/readingparser.h"
#include "intake/samplebuffer.h"
#include "intake/samplenotes.h"
#include "plot/plotmodel.h"
#include "plot/plottooltip.h"

#include <QTest>

namespace
{

/// Samples as the window keeps them: the two series, one note each, and the
/// model the canvas paints from.
struct Samples {
    // The model is given the addresses of these two buffers, so they are declared before it and
    // outlive it. Pass a Samples by reference, since a copy's model would still be tied to the
    // buffers of the first one.
    SampleBuffer level;
    SampleBuffer amplitude;
    SampleNotes notes;
    PlotModel model;

    explicit Samples(int timeStep = 2)
    {
        model.setSeries(&level, &amplitude);
        model.setSettings(PlotSettings{1.00, 0.50, 300, 30, timeStep});
    }

    void read(double levelDb, double amplitudeUvpp, qint64 atMs, std::optional<int> mhz,
              int attenuatorDb = 30)
    {
        // The series holds the level shifted by the plot offset, while the note keeps the plain
        // level that the text is made from.
        level.append(levelDb + ReadingParser::LevelPlotOffset);
        amplitude.append(amplitudeUvpp);
        Reading r;
        r.line.monotonicMs = atMs;
        r.levelDb = levelDb;
        // With the default attenuator, -48.0 + 30 gives the -18.0 dBm expected in First.
        r.levelDbm = levelDb + attenuatorDb;
        r.amplitude = amplitudeUvpp;
        r.frequencyMhz = mhz;
        notes.append(r);
        // Needed after a wipe, which hides the traces until the next reading.
        model.showTraces();
    }
};

// Ages are counted from here: the sample at 1000 ms is 13400 ms old, shown as 13.4 s.
constexpr qint64 Now = 14400;

// Level -48 dB lies at y = 270, -45.3 at 267, -20 at 242; amplitude 10 at
// y = 545, 0.123 at 550, 56 at 522; x = 0, 2, 4.
void readThree(Samples &s)
{
    s.read(-48.0, 10, 1000, 433);
    s.read(-45.3, 0.123, 2000, 2400);
    s.read(-20.0, 56, 3000, std::nullopt);
}

const QString First = QStringLiteral("Level: -18.0 dBm\nAmplitude: 10 uVpp\nFrequency: 433 MHz\n13.4 s ago");
const QString Second =
    QStringLiteral("Level: -15.3 dBm\nAmplitude: 0.123 uVpp\nFrequency: 2400 MHz\n12.4 s ago");
const QString Third = QStringLiteral("Level: 10.0 dBm\nAmplitude: 56 uVpp\nFrequency: not set\n11.4 s ago");

} // namespace

class TestPlotToolTip : public QObject
{
    Q_OBJECT

private slots:
    void ageText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << "0.0 s ago";
        QTest::newRow("tenths cut, not rounded") << qint64(12449) << "12.4 s ago";
        // Rounding would give 60.0 s here, so this row fixes that tenths are cut.
        QTest::newRow("under a minute") << qint64(59999) << "59.9 s ago";
        QTest::newRow("a minute") << qint64(60000) << "1 min 0 s ago";
        QTest::newRow("under an hour") << qint64(3599999) << "59 min 59 s ago";
        QTest::newRow("hours") << qint64(7440000) << "2 h 4 min ago";
        // A sample stamped later than the current time counts as age zero.
        QTest::newRow("clock behind") << qint64(-5) << "0.0 s ago";
    }
    void ageText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The leading :: is needed because this slot has the same name and hides the function
        // under test.
        QCOMPARE(::ageText(ms), text);
    }

    void sampleUnderThePoint_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("text"); // empty: no tooltip
        QTest::newRow("first level") << QPoint(0, 270) << First;
        // The first sample is drawn as a rise from y = 280 up to 270, so a point on that rise
        // belongs to it too.
        QTest::newRow("rise from the level baseline") << QPoint(0, 278) << First;
        QTest::newRow("first amplitude") << QPoint(0, 545) << First;
        QTest::newRow("second level") << QPoint(2, 267) << Second;
        QTest::newRow("second amplitude") << QPoint(2, 550) << Second;
        QTest::newRow("just within reach above") << QPoint(2, 550 + 4) << Second;
        QTest::newRow("just out of reach below") << QPoint(2, 550 + 5) << QString();
        // The line runs from (2, 267) to (4, 242) and passes x = 3 near y = 254.5. A point on it
        // belongs to the sample the line leads to.
        QTest::newRow("on the steep line to the third") << QPoint(3, 256) << Third;
        QTest::newRow("third level") << QPoint(4, 242) << Third;
        QTest::newRow("between the traces") << QPoint(2, 400) << QString();
        QTest::newRow("above both") << QPoint(2, 100) << QString();
        // One pixel past the last sample is already outside, although the height matches.
        QTest::newRow("right of the newest") << QPoint(5, 242) << QString();
        QTest::newRow("far right") << QPoint(700, 270) << QString();
    }
    void sampleUnderThePoint()
    {
        QFETCH(QPoint, point);
        QFETCH(QString, text);
        Samples s;
        readThree(s);
        QCOMPARE(plotToolTip(s.model, s.notes, point, Now).value_or(QString()), text);
    }

    void onlyTracesOnScreenCount()
    {
        Samples s;
        readThree(s);
        s.model.setTraceFlags(false, true);
        QVERIFY(!plotToolTip(s.model, s.notes, QPoint(2, 267), Now));
        // Hiding the level trace limits where a tooltip appears, not what it says: the text still
        // has the level line.
        QCOMPARE(plotToolTip(s.model, s.notes, QPoint(2, 550), Now), Second);
        s.model.wipe(); // a setting changed: grid only until the next reading
        QVERIFY(!plotToolTip(s.model, s.notes, QPoint(2, 550), Now));
    }

    void noSamplesNoTooltip()
    {
        Samples s;
        QVERIFY(!plotToolTip(s.model, s.notes, QPoint(0, 280), Now));
        readThree(s);
        s.level.clear();
        s.amplitude.clear();
        s.notes.clear();
        QVERIFY(!plotToolTip(s.model, s.notes, QPoint(0, 270), Now));
    }

    void oldestOnTheCanvasAfterOthersSlidOff()
    {
        // 30 samples fit at 1000 px a step; the five oldest have slid off.
        Samples s(1000);
        // Sample i has level -48 + i, time 1000 * i and frequency 100 + i, so each part of the
        // text tells which sample was picked.
        for (int i = 0; i < 35; ++i)
            s.read(-48.0 + i, 10, 1000 * i, 100 + i);
        QCOMPARE(s.model.firstShownIndex(Trace::Level), 5);
        QCOMPARE(plotToolTip(s.model, s.notes, QPoint(0, 265), 40000),
                 QStringLiteral("Level: -13.0 dBm\nAmplitude: 10 uVpp\nFrequency: 105 MHz\n35.0 s ago"));
        // The newest sample, 34, is the 30th on the canvas: x = 29 * 1000, level -14 + 30 = 16.0
        // dBm, age 40000 - 34000 ms.
        QCOMPARE(plotToolTip(s.model, s.notes, QPoint(29000, 236), 40000),
                 QStringLiteral("Level: 16.0 dBm\nAmplitude: 10 uVpp\nFrequency: 134 MHz\n6.0 s ago"));
    }
};

QTEST_GUILESS_MAIN(TestPlotToolTip)
#include "tst_plottooltip.moc"
