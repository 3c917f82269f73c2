/*
 * Checks how CSV recordings are read back, from bytes in memory, from files and through the loader
 * that works in the background. Most cases go through a small helper that wraps bytes in a buffer
 * and hands them to RecordingReader::read; the resulting RecordingLoad tells the outcome, the
 * counts of good and bad rows, the first bad line and, when loaded, the store with the readings.
 * One test lets CsvRecorder write a file first and compares what comes back, so writer and reader
 * are held to the same format.
 */
#include "intake/csvrecorder.h"
#include "intake/decibels.h"
#include "intake/reading.h"
#include "measure/recordingloader.h"
#include "measure/recordingreader.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets the outcome be a test table column, stored by addColumn and taken out again by QFETCH.
Q_DECLARE_METATYPE(RecordingLoad::Outcome)

namespace
{

const QByteArray Seven = "time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line,correction_db";
const QByteArray Six = "time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line";

// Ends the header and each line with the line break, the last one too. Bytes appended to the
// result therefore form a last line without a break, which is how the cut-off cases are made.
QByteArray rows(const QByteArray &header, const QList<QByteArray> &lines,
                const QByteArray &lineBreak = "\r\n")
{
    QByteArray out = header + lineBreak;
    for (const QByteArray &line : lines)
        out += line + lineBreak;
    return out;
}

RecordingLoad readBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return RecordingReader::read(buffer);
}

// The sample rows differ in what they leave out: RowA has each field filled, RowB ends in a comma
// and so has an empty correction, and RowC has neither frequency nor correction.
const QByteArray RowA = "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm,0.5";
const QByteArray RowB = "2024-05-01T14:51:30.223+02:00,2400,-42.2,6.0256e-05,1233,-42.2 dBm,";
// The quoted field holds a comma and doubled quotes and must still count as one field; it reads
// as: a, "quoted" line.
const QByteArray RowC = "2024-05-01T14:51:30.323+02:00,,-50,1e-05,99.5,\"a, \"\"quoted\"\" line\",";
const QByteArray SixA = "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm";
const QByteArray SixB = "2024-05-01T14:51:31.123+02:00,915,-42.5,5.62341e-05,1200,-42.5 dBm";

} // namespace

/// Recordings read back: the columns this program writes now and wrote
/// before, rows that are not whole, files that are not recordings.
class TestRecordingReader : public QObject
{
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<RecordingLoad::Outcome>("outcome");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<qint64>("badRows");
        QTest::addColumn<qint64>("firstBadLine");
        using O = RecordingLoad::Outcome;

        // The LL suffix matters: the test table checks that a value has exactly the column's type,
        // and qint64 is long long, so a plain 3 would not match.
        QTest::newRow("seven columns") << rows(Seven, {RowA, RowB, RowC}) << O::Loaded << 3LL << 0LL << 0LL;
        QTest::newRow("the older six columns") << rows(Six, {SixA, SixB}) << O::Loaded << 2LL << 0LL << 0LL;
        QTest::newRow("line feeds only") << rows(Seven, {RowA, RowB}, "\n") << O::Loaded << 2LL << 0LL << 0LL;
        QTest::newRow("CRLF") << rows(Seven, {RowA, RowB}, "\r\n") << O::Loaded << 2LL << 0LL << 0LL;
        QTest::newRow("last row cut short")
            << rows(Seven, {RowA, RowB}) + RowC.left(40) << O::Loaded << 2LL << 1LL << 4LL;
        // This row has its seven fields but no line break after them. It counts as bad, since
        // nothing shows that the writing of it was finished.
        QTest::newRow("last row cut before its line break")
            << rows(Seven, {RowA, RowB}) + RowC << O::Loaded << 2LL << 1LL << 4LL;
        QTest::newRow("a bad number in the middle")
            << rows(Seven, {RowA, "2024-05-01T14:51:30.150+02:00,2400,-4x.1,6e-05,1234,l,", RowB})
            << O::Loaded << 2LL << 1LL << 3LL;
        QTest::newRow("a bad time, then a short row")
            << rows(Seven, {RowA, RowB, "2024-13-01T14:51:30.150+02:00,2400,-41,6e-05,1234,l,",
                            "2024-05-01T14:51:30.150+02:00,2400,-41"})
            << O::Loaded << 2LL << 2LL << 4LL;
        // Common number parsers accept "nan", so the reader has to turn it down as a level by
        // itself.
        QTest::newRow("not a number at all: nan")
            << rows(Seven, {RowA, "2024-05-01T14:51:30.150+02:00,2400,nan,6e-05,1234,l,"}) << O::Loaded << 1LL
            << 1LL << 3LL;
        // The header fixes the number of columns for the whole file: SixB would be a good row
        // under the six-column header and is a bad one here.
        QTest::newRow("six columns under the seven-column header")
            << rows(Seven, {RowA, SixB}) << O::Loaded << 1LL << 1LL << 3LL;
        QTest::newRow("a quoted line break counts its lines")
            << rows(Seven, {"2024-05-01T14:51:30.000Z,1,-1,0.79,1,\"two\nlines\",", "bad", RowA}) << O::Loaded
            << 2LL << 1LL << 4LL;
        // A recording stopped before its first reading is still a recording: loaded, with no rows,
        // unlike the empty file below.
        QTest::newRow("header only") << rows(Seven, {}) << O::Loaded << 0LL << 0LL << 0LL;
        QTest::newRow("an empty file") << QByteArray() << O::Refused << 0LL << 0LL << 0LL;
        QTest::newRow("another program's file")
            << rows("Time,Value", {"12:00:01,3.5", "12:00:02,3.6"}) << O::Refused << 0LL << 0LL << 0LL;
        // These 10000 bytes hold no line break, so the reader has to refuse them without ever
        // finding the end of a header line.
        QTest::newRow("a binary file") << QByteArray(10000, '\x01') << O::Refused << 0LL << 0LL << 0LL;
    }

    void reads()
    {
        QFETCH(QByteArray, file);
        QFETCH(RecordingLoad::Outcome, outcome);
        // Hides the helper function of the same name within this test; the file bytes were already
        // built in the data function.
        QFETCH(qint64, rows);
        QFETCH(qint64, badRows);
        QFETCH(qint64, firstBadLine);
        const RecordingLoad load = readBytes(file);
        QCOMPARE(load.outcome, outcome);
        QCOMPARE(load.rows, rows);
        QCOMPARE(load.badRows, badRows);
        QCOMPARE(load.firstBadLine, firstBadLine);
        // A load that succeeds must have as many readings in its store as it counted; a refused
        // one must give a reason to show to the user.
        if (outcome == RecordingLoad::Outcome::Loaded)
            QCOMPARE(load.store->size(), rows);
        else
            QVERIFY(!load.reason.isEmpty());
    }

    void readsTheFields()
    {
        const RecordingLoad load = readBytes(rows(Seven, {RowA, RowB, RowC}));
        const HistoryStore &store = *load.store;
        // The local time 14:51:30.123 at +02:00 is 12:51:30.123 in UTC, and the store keeps it as
        // UTC milliseconds.
        QCOMPARE(store.at(0).timeMs,
                 QDateTime::fromString("2024-05-01T12:51:30.123Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
        QCOMPARE(store.at(0).frequencyMhz, std::optional<int>(2400));
        QCOMPARE(store.at(0).levelDbm, -42.1);
        QCOMPARE(store.at(0).amplitude, 1234.0);
        QCOMPARE(store.at(0).correctionDb, std::optional<double>(0.5));
        // Empty fields come back as no value rather than as 0, so a missing correction can be told
        // from a correction of 0 dB.
        QCOMPARE(store.at(1).correctionDb, std::nullopt);
        QCOMPARE(store.at(2).frequencyMhz, std::nullopt);
        QCOMPARE(store.at(2).amplitude, 99.5);
    }

    void readsTimesWithTheirOffset_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("utcMs"); // -1: not a time
        const qint64 noon = 1714564800000; // 2024-05-01T12:00:00Z
        // The texts are wrapped in QByteArray because the test table would store a bare literal as
        // a QString, which does not match the column.
        QTest::newRow("UTC") << QByteArray("2024-05-01T12:00:00.000Z") << noon;
        // The offset is subtracted to get UTC: 14:00:00.250 less two hours is 12:00:00.250. For
        // the western row below, 08:30 plus three and a half hours is noon again.
        QTest::newRow("east of Greenwich") << QByteArray("2024-05-01T14:00:00.250+02:00") << noon + 250;
        QTest::newRow("west, half hours") << QByteArray("2024-05-01T08:30:00.000-03:30") << noon;
        // Midnight on 2 May at +12:00 is noon on 1 May in UTC, so the offset has to carry over
        // into the date.
        QTest::newRow("across midnight") << QByteArray("2024-05-02T00:00:00.000+12:00") << noon;
        QTest::newRow("no fraction") << QByteArray("2024-05-01T12:00:00+00:00") << noon;
        QTest::newRow("leap day") << QByteArray("2024-02-29T00:00:00.000Z") << qint64(1709164800000);
        QTest::newRow("no such day") << QByteArray("2023-02-29T00:00:00.000Z") << qint64(-1);
        QTest::newRow("offset cut short") << QByteArray("2024-05-01T12:00:00.000+02") << qint64(-1);
        QTest::newRow("text after") << QByteArray("2024-05-01T12:00:00.000Zx") << qint64(-1);
        QTest::newRow("not a time") << QByteArray("12:00:00") << qint64(-1);
    }

    void readsTimesWithTheirOffset()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, utcMs);
        const std::optional<qint64> got = RecordingReader::parseTime(text.cbegin(), text.cend());
        // A negative value marks the texts that must be turned down, so this table cannot hold
        // times before 1970.
        if (utcMs < 0)
            QVERIFY(!got);
        else
            QCOMPARE(got, std::optional<qint64>(utcMs));
    }

    void readsWhatTheRecorderWrote()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("session.csv");
        std::vector<Reading> written;
        {
            CsvRecorder recorder;
            recorder.start(path);
            // The readings vary on purpose: the first eleven have no frequency, the rest run from
            // 100 to 109 MHz, and each third one has a correction. Levels such as -39.8766 have
            // four decimals, which must survive the way through the file.
            for (int i = 0; i < 5000; ++i) {
                Reading r;
                r.line.wallMs = 1714564800000 + i * 7;
                r.line.text = QStringLiteral("%1 dBm").arg(-40 - i % 13);
                r.levelDbm = -40 - (i % 13) + 0.1234;
                r.powerMilliwatt = powerMilliwatt(r.levelDbm);
                r.amplitude = 1000 + i % 77;
                if (i > 10)
                    r.frequencyMhz = 100 + i / 500;
                if (i % 3 == 0)
                    r.correctionDb = 2.5;
                recorder.add(r);
                written.push_back(r);
            }
            // Stopping writes what is still in memory, and the recorder is gone at the end of this
            // block, so the file is complete before it is read.
            recorder.stop();
        }
        const RecordingLoad load = RecordingReader::readFile(path);
        QCOMPARE(load.outcome, RecordingLoad::Outcome::Loaded);
        QCOMPARE(load.badRows, 0);
        QCOMPARE(load.store->size(), qint64(written.size()));
        for (std::size_t i = 0; i < written.size(); ++i) {
            const HistoryReading got = load.store->at(qint64(i));
            QCOMPARE(got.timeMs, written[i].line.wallMs);
            QCOMPARE(got.frequencyMhz, written[i].frequencyMhz);
            // QCOMPARE allows doubles a relative difference of about 1e-12, so a level rounded to
            // fewer decimals than the four given would fail.
            QCOMPARE(got.levelDbm, written[i].levelDbm);
            QCOMPARE(got.amplitude, written[i].amplitude);
            QCOMPARE(got.correctionDb, written[i].correctionDb);
        }
    }

    void cancelled()
    {
        QBuffer buffer;
        buffer.setData(rows(Seven, {RowA, RowB}));
        buffer.open(QIODevice::ReadOnly);
        // The flag is set before the reading begins, so even a file of two rows must end as
        // cancelled, and without a half-filled store.
        const std::atomic<bool> cancel{true};
        const RecordingLoad load = RecordingReader::read(buffer, &cancel);
        QCOMPARE(load.outcome, RecordingLoad::Outcome::Cancelled);
        QVERIFY(!load.store);
    }

    void loadsOffTheThreadWithProgress()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.csv");
        QByteArray bytes = Seven + "\r\n";
        // Each row is 73 bytes with its line break, so the file has about 2.9 MB, enough to be
        // read in more than one block.
        for (int i = 0; i < 40000; ++i)
            bytes += "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm,0.5\r\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        RecordingLoader loader;
        // The spies are connected before start(), so that no early progress signal is missed.
        QSignalSpy progress(&loader, &RecordingLoader::progressed);
        QSignalSpy finished(&loader, &RecordingLoader::finished);
        loader.start(path);
        QVERIFY(loader.isRunning());
        // Waiting here runs the event loop, through which signals from another thread arrive; a
        // plain sleep would not let them in.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(!loader.isRunning());
        QVERIFY(progress.count() >= 2); // more than one block
        // The last progress signal must carry the full size both as bytes done and as total, so
        // that a progress display ends at its full length.
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(bytes.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(bytes.size()));
        const RecordingLoad load = loader.takeResult();
        QCOMPARE(load.rows, 40000);
        QCOMPARE(load.store->size(), 40000);
    }

    // The temporary folder is new and empty. A file that cannot be opened must give a refusal with
    // a reason, not a load without rows.
    void missingFileIsRefused()
    {
        QTemporaryDir dir;
        const RecordingLoad load = RecordingReader::readFile(dir.filePath("none.csv"));
        QCOMPARE(load.outcome, RecordingLoad::Outcome::Refused);
        QVERIFY(!load.reason.isEmpty());
    }
};

// No widgets are needed here, so a QCoreApplication is enough; it still supplies the event loop
// for the loader test.
QTEST_GUILESS_MAIN(TestRecordingReader)
#include "tst_recordingreader.moc"
