/*
 * Records readings with CsvRecorder into real files and checks the bytes, the rows and the errors,
 * along with the helpers that quote fields and write numbers and times. Rows are gathered in
 * memory and reach the file on flush(), on stop() or on the recorder's own timer, so a test has to
 * bring about one of these before it looks at new rows. Finished files are read back by Python's
 * CSV reader, so that writer and reader do not share code. The tests share one folder and one path
 * in it, which init() clears before each run, and the presenter set in initTestCase() catches
 * error boxes until cleanupTestCase() takes it away.
 */
#include "common/apperror.h"
#include "intake/csvrecorder.h"
#include "intake/csvtext.h"
#include "intake/reading.h"
#include "support/csvread.h"
#include "support/testfiles.h"
#include "widgets/errorbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace
{

// Builds a reading as the meter would give it, stamped with the present time. The line and the
// level are independent: nothing parses the text, so a test may pair any line with any level.
Reading reading(const QString &line, double levelDbm, std::optional<int> mhz = 433)
{
    Reading r;
    r.line = ReceivedLine::now(line);
    r.levelDbm = levelDbm;
    // Keeps power and level consistent: 0 dBm is 1 mW, and 23 dBm is 10^2.3, about 199.5 mW.
    r.powerMilliwatt = std::pow(10.0, 0.1 * levelDbm);
    r.amplitude = 0.123;
    r.frequencyMhz = mhz;
    return r;
}

/// The time zone for the length of a test.
class TimeZone
{
public:
    // Saves the old value and the fact that there was one before changing anything. TZ belongs to
    // the whole process, so two of these objects must be nested and not overlap in any other way.
    explicit TimeZone(const QByteArray &tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        // The C library keeps the zone it worked out earlier, and tzset() makes it read TZ again.
        tzset();
    }
    ~TimeZone()
    {
        // Unset and empty are different states: without TZ the system's zone applies, with an
        // empty TZ the C library uses UTC. So a variable that was not there is removed and not set
        // to an empty text.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    // Needed beside m_old, because qgetenv() returns an empty array both for an unset and for an
    // empty variable.
    bool m_had;
};

// Spelled out here and not taken from the recorder, so that a change to the columns fails a test.
// Files already on disk are recognized by this exact text. Tests pick fields by its order, counted
// from 0: frequency is 1, line is 5, correction is 6.
const QString Header =
    QStringLiteral("time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line,correction_db");

} // namespace

class TestCsvRecorder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Texts that would have been shown in an error box during the current test.
    QStringList m_boxes;
    QString path() const { return m_dir.filePath(QStringLiteral("session.csv")); }

private slots:
    void initTestCase()
    {
        // The program has no GUI application object, so no real box could open. The lambda holds
        // this object and must not outlive it.
        ErrorBox::setPresenter([this](const QString &text) { m_boxes << text; });
    }
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts without a file.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(path());
        // Some rows leave a folder at this path, which QFile::remove() cannot delete, so both
        // kinds of removal are tried.
        QDir(path()).removeRecursively();
        m_boxes.clear();
    }

    // A field is put in quotes only if it holds a comma, a quote, a line feed or a carriage
    // return, and quotes inside it are doubled.
    void quotesFieldsByTheCsvRule_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("written");
        // Leading and double spaces are part of the field and need no quotes, so an ordinary meter
        // line is stored unchanged.
        QTest::newRow("plain line") << " -45.3  dBm 123uVpp"
                                    << " -45.3  dBm 123uVpp";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("comma") << "a,b"
                               << "\"a,b\"";
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("comma and quote") << " -7.0  dBm  56,\"x\""
                                         << "\" -7.0  dBm  56,\"\"x\"\"\"";
        // One quote becomes four: the doubled one and the pair around the field.
        QTest::newRow("only a quote") << "\""
                                      << "\"\"\"\"";
        // Inside quotes a line break belongs to the field. Bare, it would end the row in the
        // middle.
        QTest::newRow("line feed") << "a\nb"
                                   << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb"
                                         << "\"a\rb\"";
        // Other programs use these as separators, but in a file separated by commas they are
        // ordinary characters.
        QTest::newRow("semicolon and tab stay bare") << "a;b\tc"
                                                     << "a;b\tc";
    }
    void quotesFieldsByTheCsvRule()
    {
        QFETCH(QString, field);
        QFETCH(QString, written);
        QCOMPARE(csvField(field), written);
    }

    // Spreadsheets run a cell that starts with certain characters as a formula. An apostrophe in
    // front makes it text. The meter's own lines may start with a minus, so the first character
    // alone cannot decide.
    void aLineThatLooksLikeAFormulaStaysText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        // The meter's own lines, exactly as they came.
        QTest::newRow("meter line") << "-42.0  dBm 200"
                                    << "-42.0  dBm 200";
        QTest::newRow("meter line with uVpp") << "-7.5  dBm 1234uVpp"
                                              << "-7.5  dBm 1234uVpp";
        QTest::newRow("meter line, leading space") << " -45.3  dBm 123uVpp"
                                                   << " -45.3  dBm 123uVpp";
        // What a spreadsheet would run.
        QTest::newRow("equals") << "=HYPERLINK(\"http://x\")&\"  dBm\""
                                << "\"'=HYPERLINK(\"\"http://x\"\")&\"\"  dBm\"\"\"";
        QTest::newRow("plus") << "+1+2  dBm"
                              << "'+1+2  dBm";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        // A minus is let through only before a number, and here a letter follows.
        QTest::newRow("minus, not a number") << "-x  dBm"
                                             << "'-x  dBm";
        // A digit after the minus is not enough either: the text goes on as a calculation, so it
        // gets the apostrophe that "-42.0  dBm 200" does not.
        QTest::newRow("minus and a digit, then a formula") << "-1+cmd|' /C calc'!A0"
                                                           << "'-1+cmd|' /C calc'!A0";
        QTest::newRow("tab") << "\t=1"
                             << "'\t=1";
        // The guard goes on first and the quotes around it afterwards, so the apostrophe ends up
        // inside the quotes, as the first character of the cell.
        QTest::newRow("carriage return") << "\r=1"
                                         << "\"'\r=1\"";
    }
    void aLineThatLooksLikeAFormulaStaysText()
    {
        QFETCH(QString, line);
        QTEST(csvTextField(line), "written");
        // And so in a recorded row, where Python reads it back as written.
        CsvRecorder recorder;
        recorder.start(path());
        recorder.add(reading(line, -42));
        recorder.stop();
        // Python undoes the quoting but knows nothing of the apostrophe, which is therefore still
        // there in the field it returns.
        const QList<QStringList> rows = readCsvWithPython(path());
        QCOMPARE(rows.size(), 2);
        QFETCH(QString, written);
        // Tells from the expected text whether the line was guarded: the apostrophe stands either
        // first or directly after the opening quote.
        const bool guarded =
            written.startsWith(QLatin1Char('\'')) || written.startsWith(QLatin1String("\"'"));
        QCOMPARE(rows.at(1).at(5), guarded ? QLatin1Char('\'') + line : line);
    }

    // shortestNumber() writes as few digits as will read back as the same double.
    void numbersAreShortestAndReadBack_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("a tenth") << 0.1 << "0.1";
        // -45.3 has no exact binary form, so the sum is not the double nearest to -15.3 and needs
        // 17 digits to be told from it. Rows in the file use rounded numbers instead, as
        // rowNumbersCarryNoBinaryNoise() shows.
        QTest::newRow("level with attenuator") << -45.3 + 30 << "-15.299999999999997";
        QTest::newRow("whole") << 1000.0 << "1000";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("a tiny power") << 1e-7 << "1e-07";
        QTest::newRow("power of 23 dBm") << std::pow(10.0, 2.3) << "199.52623149688787";
        QTest::newRow("amplitude of uVpp") << 123.0 / 1000.0 << "0.123";
        QTest::newRow("largest double") << 1.7976931348623157e308 << "1.7976931348623157e+308";
    }
    void numbersAreShortestAndReadBack()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // A decimal comma in the locale changes nothing.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Made while the default locale is German, where a tenth is written 0,1. Such a comma
        // would split the field in two.
        const QString written = shortestNumber(value);
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once
        // and the German locale would stay on for later tests.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(written, text);
        bool ok = false;
        QCOMPARE(written.toDouble(&ok), value);
        QVERIFY(ok);
    }

    void timeIsLocalIsoWithOffset_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("text");
        // A zone written out as a rule, so the result does not depend on installed zone files: one
        // hour ahead of UTC, with summer time from the last Sunday in March to the last Sunday in
        // October. In this notation the sign is reversed, so -1 means east.
        const QByteArray europe = "CET-1CEST,M3.5.0,M10.5.0/3";
        QTest::newRow("UTC") << QByteArray("UTC0") << "2024-05-01T12:51:30.123"
                             << "2024-05-01T12:51:30.123+00:00";
        QTest::newRow("summer time") << europe << "2024-05-01T12:51:30.005"
                                     << "2024-05-01T14:51:30.005+02:00";
        // An hour ahead of 23:30 is past midnight, so the date moves on as well as the hour.
        QTest::newRow("winter time") << europe << "2024-01-15T23:30:00.000"
                                     << "2024-01-16T00:30:00.000+01:00";
        // The last millisecond of winter time. The next row is the following millisecond, where
        // local time jumps from 01:59:59.999 to 03:00 and the offset changes with it.
        QTest::newRow("before the clocks go forward") << europe << "2024-03-31T00:59:59.999"
                                                      << "2024-03-31T01:59:59.999+01:00";
        QTest::newRow("after the clocks go forward") << europe << "2024-03-31T01:00:00.000"
                                                     << "2024-03-31T03:00:00.000+02:00";
        // The positive 2:30 means west of Greenwich: 12:00 UTC is 09:30 there, with a minus sign
        // in the offset.
        QTest::newRow("half hours west") << QByteArray("<-0230>2:30") << "2024-05-01T12:00:00.999"
                                         << "2024-05-01T09:30:00.999-02:30";
    }
    void timeIsLocalIsoWithOffset()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QString, utc);
        QFETCH(QString, text);
        // Has to be in force before any time is turned into text, and lasts until the end of the
        // test.
        const TimeZone zone(tz);
        QDateTime at = QDateTime::fromString(utc, Qt::ISODateWithMs);
        // The text carries no offset, so it was parsed as local time. This keeps the date and
        // clock time and declares them to be UTC.
        at.setTimeZone(QTimeZone::utc());
        // One object serves both calls below. In the row after the clocks go forward the two
        // seconds have different offsets, +01:00 and +02:00, so the offset must be renewed
        // together with the time.
        LocalTimeText time;
        // The second before, then this one: the cached second must not stick.
        time.text(at.toMSecsSinceEpoch() - 1000);
        QCOMPARE(time.text(at.toMSecsSinceEpoch()), text);
        // With its offset the text names one instant, so parsing it must lead back to the same
        // millisecond.
        QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    }

    // The tail is all that follows the time. Its last field is the table's loss, empty if there is
    // none, which leaves a comma just before the line end.
    void rowHoldsTheReading_data()
    {
        QTest::addColumn<std::optional<int>>("mhz");
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<double>>("correction");
        QTest::addColumn<QString>("tail");
        QTest::newRow("measured at 2400 MHz")
            << std::optional<int>(2400) << " -45.3  dBm 123uVpp" << std::optional<double>()
            << "2400,-15.3,0.3,0.123, -45.3  dBm 123uVpp,\r\n";
        // With no frequency known the field stays empty. A 0 would look like a measured value.
        QTest::newRow("before the first command")
            << std::optional<int>() << " -45.3  dBm 123uVpp" << std::optional<double>()
            << ",-15.3,0.3,0.123, -45.3  dBm 123uVpp,\r\n";
        QTest::newRow("quoted line") << std::optional<int>(433) << " -45.3  dBm 123uVpp,\"x\""
                                     << std::optional<double>()
                                     << "433,-15.3,0.3,0.123,\" -45.3  dBm "
                                        "123uVpp,\"\"x\"\"\",\r\n";
        // 0.1 + 0.2 is 0.30000000000000004 as a double, and the row must show 0.3.
        QTest::newRow("with the table's loss, without binary noise")
            << std::optional<int>(2400) << " -45.3  dBm 123uVpp" << std::optional<double>(0.1 + 0.2)
            << "2400,-15.3,0.3,0.123, -45.3  dBm 123uVpp,0.3\r\n";
    }
    void rowHoldsTheReading()
    {
        QFETCH(std::optional<int>, mhz);
        QFETCH(QString, line);
        QFETCH(std::optional<double>, correction);
        QFETCH(QString, tail);
        // Fixes the zone, so that the expected time can end in +00:00 on any machine.
        const TimeZone zone("UTC0");
        Reading r = reading(line, -45.3 + 30, mhz);
        r.correctionDb = correction;
        r.powerMilliwatt = 0.1 + 0.2;
        // Replaces the present time that reading() put in, as the row is compared as a whole.
        r.line.wallMs =
            QDateTime(QDate(2024, 5, 1), QTime(12, 51, 30, 123), QTimeZone::utc()).toMSecsSinceEpoch();
        LocalTimeText time;
        QCOMPARE(CsvRecorder::row(r, time), QStringLiteral("2024-05-01T12:51:30.123+00:00,") + tail);
    }

    // Levels are rounded to four decimals, while powers keep six significant digits. Rounding
    // hides the tail left by binary sums: -72.1 + 30 reads as -42.1.
    void rowNumbersCarryNoBinaryNoise_data()
    {
        QTest::addColumn<int>("column"); // 2 level, 3 power, 4 amplitude
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("level -72.1 + 30") << 2 << -72.1 + 30 << "-42.1";
        QTest::newRow("whole level") << 2 << -35.0 << "-35";
        QTest::newRow("level to four decimals") << 2 << 1.23456 << "1.2346";
        // Rounds to zero from below, and the minus sign must go too: the text is "0", not "-0".
        QTest::newRow("level that rounds to zero") << 2 << -0.00001 << "0";
        QTest::newRow("power of 23 dBm") << 3 << std::pow(10.0, 2.3) << "199.526";
        // Shows why powers are not given a fixed number of decimals: with four, this value would
        // be 0.
        QTest::newRow("power of -72.1 dBm") << 3 << std::pow(10.0, -7.21) << "6.16595e-08";
        QTest::newRow("power 0.1 + 0.2") << 3 << 0.1 + 0.2 << "0.3";
        QTest::newRow("amplitude of 12.3 uVpp") << 4 << 12.3 / 1000.0 << "0.0123";
    }
    void rowNumbersCarryNoBinaryNoise()
    {
        QFETCH(int, column);
        QFETCH(double, value);
        Reading r = reading(QStringLiteral("x"), 0);
        (column == 2 ? r.levelDbm : column == 3 ? r.powerMilliwatt : r.amplitude) = value;
        LocalTimeText time;
        // A decimal comma in the locale changes nothing.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // A plain split will do, because neither the line "x" nor the time holds a comma.
        const QStringList fields = CsvRecorder::row(r, time).split(QLatin1Char(','));
        QLocale::setDefault(QLocale::c());
        QTEST(fields.value(column), "text");
    }

    void recurringNumbersReadAsFreshlyMade()
    {
        // Values a tenth of a dB apart, each coming back many times in no
        // order, with those that share a slot: every text is what the format
        // gives, whichever value held the slot before.
        RecurringNumberTexts levels(decimalNumber, 4);
        // Powers use a second object, as each one is tied to a single format and number of digits.
        RecurringNumberTexts powers(significantNumber, 6);
        // The fixed seed gives the same sequence in every run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int i = 0; i < 200000; ++i) {
            // Draws from 2000 levels between -100.0 and 99.9, so in 200000 rounds each comes up
            // about a hundred times. That covers values found again as well as values pushed out
            // by another.
            const double level = -100.0 + 0.1 * random.bounded(2000);
            QCOMPARE(levels.text(level), decimalNumber(level, 4));
            const double power = std::pow(10.0, 0.1 * level);
            QCOMPARE(powers.text(power), significantNumber(power, 6));
        }
        // Values unlike the steady tenths: both zeros, which compare equal though their bits
        // differ, one that rounds to zero from below, and two at extreme sizes.
        for (const double odd : {0.0, -0.0, -0.00001, 1e300, -1e-300})
            QCOMPARE(levels.text(odd), decimalNumber(odd, 4));
    }

    // fileState() sorts what lies at a path by its first line, and start() must not destroy what
    // it does not know.
    void fileState_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<folder>": a folder
        QTest::addColumn<CsvRecorder::FileState>("state");
        const QByteArray header = Header.toUtf8();
        // A missing file counts as empty: in both cases a recording can begin with a fresh header.
        QTest::newRow("missing") << QByteArray("<none>") << CsvRecorder::FileState::Empty;
        QTest::newRow("empty") << QByteArray() << CsvRecorder::FileState::Empty;
        // The data row has six fields under a header of seven and the file is still accepted, so
        // the header alone decides.
        QTest::newRow("ours") << header + "\r\n2024-05-01T12:51:30.123+00:00,433,1,2,3,x\r\n"
                              << CsvRecorder::FileState::Ours;
        QTest::newRow("ours, header only") << header + "\r\n" << CsvRecorder::FileState::Ours;
        QTest::newRow("ours with lf") << header + "\n" << CsvRecorder::FileState::Ours;
        // The right text without a line end is no complete header, so the file is not taken for a
        // recording.
        QTest::newRow("header without line end") << header << CsvRecorder::FileState::Foreign;
        // Matching the beginning is not enough, as rows added here would lack the extra column.
        QTest::newRow("another column") << header + ",note\r\n" << CsvRecorder::FileState::Foreign;
        // Told apart from foreign files because start() treats it differently: it refuses this one
        // even when asked to replace.
        QTest::newRow("ours, older, six columns")
            << CsvRecorder::sixColumnHeader().toUtf8() + "\r\n2024-05-01T12:51:30.123+00:00,433,1,2,3,x\r\n"
            << CsvRecorder::FileState::SixColumns;
        QTest::newRow("text") << QByteArray("shopping list\n") << CsvRecorder::FileState::Foreign;
        QTest::newRow("folder") << QByteArray("<folder>") << CsvRecorder::FileState::Foreign;
    }
    void fileState()
    {
        QFETCH(QByteArray, content);
        QFETCH(CsvRecorder::FileState, state);
        if (content == "<folder>")
            QVERIFY(QDir().mkdir(path()));
        else if (content != "<none>")
            QVERIFY(writeFile(path(), content));
        QCOMPARE(CsvRecorder::fileState(path()), state);
    }

    void appendsToARecordingOfOursWithOneHeader()
    {
        CsvRecorder recorder;
        QSignalSpy changes(&recorder, &CsvRecorder::recordingChanged);
        recorder.start(path());
        QVERIFY(recorder.isRecording());
        recorder.add(reading(QStringLiteral(" -45.3  dBm 123uVpp"), -15.3));
        recorder.add(reading(QStringLiteral(" -45.3  dBm 123uVpp"), -15.3));
        recorder.stop();
        QVERIFY(!recorder.isRecording());
        recorder.add(reading(QStringLiteral("not recorded  dB"), 1)); // after the stop
        // Opens the same file a second time. The rows are added after the old ones, and no second
        // header is written.
        recorder.start(path());
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23, std::nullopt));
        recorder.stop();
        // Two starts and two stops make four signals. The add() after the first stop causes none.
        QCOMPARE(changes.count(), 4);

        const QList<QStringList> rows = readCsvWithPython(path());
        // One header and three rows. The reading added while nothing was being recorded is not
        // among them.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).join(QLatin1Char(',')), Header);
        QCOMPARE(rows.at(1).at(5), QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(rows.at(2).at(5), QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(rows.at(3).at(1), QString());
        QCOMPARE(rows.at(3).at(5), QStringLiteral(" -7.0  dBm  56"));
    }

    void appendsOnANewLineAfterACutLastLine()
    {
        // Leaves the last row without its line end, as a write cut short would. A row appended
        // directly would run into the "x".
        QVERIFY(writeFile(path(), Header.toUtf8() + "\r\n2024-05-01T12:51:30.123+00:00,433,1,2,3,x"));
        CsvRecorder recorder;
        recorder.start(path());
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        recorder.stop();
        const QList<QStringList> rows = readCsvWithPython(path());
        // The cut row stays a row of its own, since the missing line end is supplied before the
        // new one.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).last(), QStringLiteral("x"));
        QCOMPARE(rows.at(2).at(5), QStringLiteral(" -7.0  dBm  56"));
    }

    void anOlderSixColumnRecordingIsKeptAsItIs()
    {
        const QByteArray older =
            CsvRecorder::sixColumnHeader().toUtf8() + "\r\n2024-05-01T12:51:30.123+00:00,433,1,2,3,x\r\n";
        QVERIFY(writeFile(path(), older));
        CsvRecorder recorder;
        // Asking to replace makes no difference here: old measurements are refused both times,
        // where a foreign file gives way on request.
        for (const bool replace : {false, true}) {
            QCOMPARE(
                errorOf([&] { recorder.start(path(), replace); }),
                QStringLiteral("Cannot record to %1: it was recorded without the correction_db column and "
                               "is kept as it is; record to a new file")
                    .arg(QDir::toNativeSeparators(path())));
            QVERIFY(!recorder.isRecording());
        }
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        // Compares every byte, so neither the refused starts nor the add() after them has touched
        // the file.
        QCOMPARE(readFile(path()), older);
    }

    void foreignFileIsReplacedOnlyWhenAsked()
    {
        const QByteArray foreign = "my notes, do not lose\n";
        QVERIFY(writeFile(path(), foreign));
        CsvRecorder recorder;
        // Without the replace argument a file that is no recording makes start() fail, and the
        // notes must still be there unchanged.
        QVERIFY(errorOf([&] { recorder.start(path()); }).contains(QStringLiteral("not a recording")));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(readFile(path()), foreign);

        recorder.start(path(), true);
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        recorder.stop();
        const QList<QStringList> rows = readCsvWithPython(path());
        // A header and one row: the notes were replaced, not appended to.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).join(QLatin1Char(',')), Header);
    }

    void rowsReachTheFileWithoutAStop()
    {
        CsvRecorder recorder;
        recorder.start(path());
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        // Gathered first, written by the recorder's own tick.
        QCOMPARE(readCsvWithPython(path()).size(), 1);
        // Runs the event loop while it waits, which the recorder's timer needs in order to fire.
        // The 20 seconds are an upper bound, and the check ends as soon as the row is there.
        QTRY_COMPARE_WITH_TIMEOUT(readCsvWithPython(path()).size(), 2, 20000);
        QVERIFY(recorder.isRecording());
        QVERIFY(m_boxes.isEmpty());
    }

    void cannotStartWhereNoFileCanBe()
    {
        CsvRecorder recorder;
        // The folder in this path does not exist, and starting a recording does not create it.
        const QString nowhere = m_dir.filePath(QStringLiteral("no such folder/session.csv"));
        QVERIFY(errorOf([&] { recorder.start(nowhere); }).startsWith(QStringLiteral("Cannot record to ")));
        QVERIFY(!recorder.isRecording());
    }

    // The same failure is brought about in two ways: a size limit needs no rights, a full disk
    // needs a small file system of its own. The reason is the system's text for the error.
    void fullDiskKeepsWholeRowsAndNamesItsCause_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file size limit") << false << "(File too large)";
        QTest::newRow("full disk") << true << "(No space left on device)";
    }
    void fullDiskKeepsWholeRowsAndNamesItsCause()
    {
        QFETCH(bool, tmpfs);
        const TinyDisk disk(64);
        if (tmpfs && !disk.isMounted())
            QSKIP("no tmpfs could be mounted: that takes root");
        const QString file = tmpfs ? disk.filePath(QStringLiteral("session.csv")) : path();
        CsvRecorder recorder;
        QSignalSpy changes(&recorder, &CsvRecorder::recordingChanged);
        recorder.start(file);
        recorder.add(reading(QStringLiteral(" -45.3  dBm 123uVpp"), -15.3));
        // Puts the header and one row on disk while there is still room. Their length is the base
        // for the limit and for the later comparisons.
        recorder.flush();
        const QByteArray written = readFile(file);
        // More rows than the room left: the write is cut within a row.
        for (int i = 0; i < (tmpfs ? 100 : 20); ++i)
            recorder.add(reading(QStringLiteral(" -%1.0  dBm  56").arg(i), 23));
        QString error;
        if (tmpfs) {
            // Uses up the remaining room only now, so that the gathered rows are what meets the
            // full disk.
            QVERIFY(disk.fill());
            error = errorOf([&] { recorder.flush(); });
        } else {
            // A row here takes about 68 bytes, so 150 more hold two rows and 14 bytes of a third.
            // The limit ends with this block, before the file is examined.
            const FileSizeLimit nearlyFull(written.size() + 150);
            QVERIFY(nearlyFull.isSet());
            error = errorOf([&] { recorder.flush(); });
        }
        QVERIFY2(error.startsWith(QStringLiteral("Recording stopped: ")), qPrintable(error));
        QFETCH(QString, reason);
        QVERIFY2(error.endsWith(reason), qPrintable(error));
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.stoppedByFailure());
        // One signal for the start and one for the stop that the failure caused.
        QCOMPARE(changes.count(), 2);
        // The rows that fit are kept, whole; the one cut is gone.
        const QByteArray kept = readFile(file);
        QVERIFY(kept.startsWith(written));
        QVERIFY(kept.endsWith("\r\n"));
        const QList<QStringList> rows = readCsvWithPython(file);
        // On the full disk possibly none of the new rows fits, so the header and the first row
        // suffice. Under the size limit at least one more must have been kept.
        QVERIFY2(rows.size() >= (tmpfs ? 2 : 3), qPrintable(QString::number(rows.size())));
        // Each kept row ends in one line end, so those after the first part must account for all
        // further rows.
        QCOMPARE(rows.size(), 2 + kept.mid(written.size()).count("\r\n"));
        // The loop above numbered the lines from 0, and they follow the header and the first row.
        // Row i therefore holds number i - 2, with none lost or repeated.
        for (qsizetype i = 2; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).at(5), QStringLiteral(" -%1.0  dBm  56").arg(i - 2));
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        recorder.flush();
        // After the failure the recorder takes nothing more, so a later add() and flush() leave
        // the file as it was.
        QCOMPARE(readFile(file), kept);
    }

    void fileGoneIsAFailure_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("replaced by a folder") << true << "Is a directory";
        QTest::newRow("removed") << false << "No such file or directory";
    }
    // Moves the file away between two writes. The next flush() has to notice this by the path and
    // report it, and not go on writing into the moved file.
    void fileGoneIsAFailure()
    {
        QFETCH(bool, folder);
        QFETCH(QString, reason);
        CsvRecorder recorder;
        recorder.start(path());
        recorder.add(reading(QStringLiteral(" -45.3  dBm 123uVpp"), -15.3));
        recorder.flush();
        const QString moved = m_dir.filePath(QStringLiteral("moved.csv"));
        // init() clears only path(), so the file moved in the previous data row is still here, and
        // the rename would fail on it.
        QFile::remove(moved);
        QVERIFY(QFile::rename(path(), moved));
        if (folder)
            QVERIFY(QDir().mkdir(path()));
        recorder.add(reading(QStringLiteral(" -7.0  dBm  56"), 23));
        const QString error = errorOf([&] { recorder.flush(); });
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!recorder.isRecording());
        // No new file may appear in place of the lost one, as it would be a recording that lacks
        // its earlier rows.
        QVERIFY(!QFileInfo(path()).isFile());
        // What was written before is whole where it went.
        const QList<QStringList> rows = readCsvWithPython(moved);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).at(5), QStringLiteral(" -45.3  dBm 123uVpp"));
    }

    // Qt Test calls this after the last test. The presenter refers to this object, so it is
    // removed while the object still exists.
    void cleanupTestCase() { ErrorBox::setPresenter({}); }
};

QTEST_GUILESS_MAIN(TestCsvRecorder)
#include "tst_csvrecorder.moc"
