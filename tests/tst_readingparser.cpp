/*
 * Tests how one text line becomes a reading, stored samples, a held peak and the texts of the
 * readouts. Most tests go through parseTexts, which hands the line to the parser and formats the
 * reading it returns. A line ends in one of three ways: a reading, which adds one level and one
 * amplitude sample and updates the peak; no reading; or an AppError. The last two must leave
 * samples and peak as they were. The parser carries this state from line to line, so each test or
 * data row starts with its own.
 */
#include "common/apperror.h"
#include "intake/readingparser.h"
#include "intake/readouts.h"

#include <QtTest>

namespace
{

/// A well-formed line: one ignored character, the level text, the marker and
/// an amplitude field of " 123" with "uVpp".
QString lineWithLevelText(const QString &levelText)
{
    // The two blanks before dBm matter: with only one, the line is not taken as a reading.
    return QLatin1Char(' ') + levelText + QLatin1String("  dBm 123uVpp");
}

/// The parser's reading as the readouts show it.
std::optional<ReadoutTexts> parseTexts(ReadingParser &parser, const QString &line, int attenuator,
                                       bool levelOn = true, bool amplitudeOn = true)
{
    // The parser stores samples and peak during this call. The two flags reach only the formatting
    // below, so they cannot affect what is stored.
    const std::optional<Reading> reading = parser.parse(line, attenuator);
    if (!reading)
        return std::nullopt;
    return readoutTexts(*reading, levelOn, amplitudeOn);
}

} // namespace

class TestReadingParser : public QObject
{
    Q_OBJECT
private slots:
    void workedExample();
    void levelText_data();
    void levelText();
    void readouts_data();
    void readouts();
    void peakHoldAndReset();
    void nonReadingsChangeNothing_data();
    void nonReadingsChangeNothing();
    void overflowRejectedBeforeAnyChange_data();
    void overflowRejectedBeforeAnyChange();
};

void TestReadingParser::workedExample()
{
    ReadingParser parser;

    // Worked through: -45.3 + 30 = -15.3 dBm, and 10^(-1.53) is about 0.0295, shown as 0.030 mW.
    // The amplitude 123 is divided by 1000 to 0.123 and shown as 0.1.
    const auto first = parseTexts(parser, QStringLiteral(" -45.3  dBm 123uVpp"), 30, true, true);
    QVERIFY(first);
    QCOMPARE(first->Label4, QStringLiteral("-15.3 dBm"));
    QCOMPARE(first->Label8, QStringLiteral("0.030 mW"));
    QCOMPARE(first->Label15, QStringLiteral("0.030 mW"));
    QCOMPARE(first->Label7, QStringLiteral("0.1 uVpp"));

    // This line has no uVpp, so 56 is taken as it stands, without the division by 1000. The level
    // -7.0 is above -45.3 and becomes the new peak, so both power readouts show 10^2.3 = 199.526
    // mW.
    const auto second = parseTexts(parser, QStringLiteral(" -7.0  dBm  56"), 30, true, true);
    QVERIFY(second);
    QCOMPARE(second->Label4, QStringLiteral("23.0 dBm"));
    QCOMPARE(second->Label8, QStringLiteral("199.526 mW"));
    QCOMPARE(second->Label15, QStringLiteral("199.526 mW"));
    QCOMPARE(second->Label7, QStringLiteral("56.0 uVpp"));

    // The numbers behind the texts, at full precision.
    ReadingParser other;
    // A second parser, so that the sample counts and the peak checked further down still come from
    // the first two lines only.
    const std::optional<Reading> third = other.parse(QStringLiteral(" -10.0  dBm 250uVpp"), 20);
    QVERIFY(third);
    QCOMPARE(third->levelDb, -10.0);
    QCOMPARE(third->amplitude, 0.25);
    QCOMPARE(third->attenuatorDb, 20);
    QCOMPARE(third->levelDbm, 10.0);
    // Power of the level times the factor of the attenuator: 0.1 * 100 = 10 mW.
    QCOMPARE(third->powerMilliwatt, std::pow(10.0, -1.0) * std::pow(10.0, 2.0));
    QCOMPARE(third->peakPowerMilliwatt, third->powerMilliwatt); // its own level is the peak
    QVERIFY(!third->frequencyMhz);

    QCOMPARE(parser.LevelSamples.size(), 2);
    QCOMPARE(parser.AmplitudeSamples.size(), 2);
    // The plot offset is 58, added to the level without the attenuator.
    QCOMPARE(parser.LevelSamples.at(0), -45.3 + 58.0);
    QCOMPARE(parser.AmplitudeSamples.at(0), 0.123);
    QCOMPARE(parser.LevelSamples.at(1), 51.0);
    QCOMPARE(parser.AmplitudeSamples.at(1), 56.0);
    QCOMPARE(parser.PeakLevel, -7.0);
}

void TestReadingParser::levelText_data()
{
    QTest::addColumn<QString>("levelText");
    QTest::addColumn<double>("level");

    QTest::newRow("plain") << "-45.3" << -45.3;
    QTest::newRow("a blank before") << " -7.0" << -7.0;
    QTest::newRow("two blanks before") << "  5.2" << 5.2;
    QTest::newRow("three blanks before") << "   5.2" << 5.2;
    QTest::newRow("two blanks before negative") << "  -5.2" << -5.2;
    // Blanks between the minus sign and the digits are skipped and the sign still counts.
    QTest::newRow("blank after the minus") << "- 5.2" << -5.2;
    QTest::newRow("blank, minus, blank") << " - 5.2" << -5.2;
    // The line itself adds two blanks, so three stand before dBm here.
    QTest::newRow("three blanks before dB") << "-45.3 " << -45.3;
    // A line with no level text is still a reading, with level 0, so 58 is stored.
    QTest::newRow("empty") << "" << 0.0;
}

void TestReadingParser::levelText()
{
    QFETCH(QString, levelText);
    QFETCH(double, level);

    ReadingParser parser;
    const auto texts = parseTexts(parser, lineWithLevelText(levelText), 30, true, true);
    QVERIFY(texts);
    QCOMPARE(parser.LevelSamples.size(), 1);
    // Checks the stored sample instead of the readout, which is rounded to one decimal.
    QCOMPARE(parser.LevelSamples.at(0), level + ReadingParser::LevelPlotOffset);
    // The level texts differ in length, so this also shows that the amplitude is located from the
    // marker and not at a fixed column.
    QCOMPARE(parser.AmplitudeSamples.at(0), 0.123);
}

void TestReadingParser::readouts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("attenuator");
    QTest::addColumn<bool>("levelOn");
    QTest::addColumn<bool>("amplitudeOn");
    QTest::addColumn<QString>("label4");
    // A null text: the readout keeps what it shows.
    QTest::addColumn<QString>("label8");
    QTest::addColumn<QString>("label15");
    QTest::addColumn<QString>("label7");
    QTest::addColumn<double>("amplitude");

    // -45.25 + 30 = -15.25, a tie at one decimal, which goes to -15.3 and not to -15.2.
    QTest::newRow("tie rounds away from zero") << " -45.25  dBm 123uVpp" << 30 << true << true << "-15.3 dBm"
                                               << "0.030 mW"
                                               << "0.030 mW"
                                               << "0.1 uVpp" << 0.123;
    // -30.04 + 30 = -0.04 rounds to zero but keeps its minus sign in the text.
    QTest::newRow("negative rounding to zero") << " -30.04  dBm 123uVpp" << 30 << true << true << "-0.0 dBm"
                                               << "0.991 mW"
                                               << "0.991 mW"
                                               << "0.1 uVpp" << 0.123;
    // The amplitude field is the four characters after dBm, here " 12u". The unit letter inside it
    // is dropped and the division by 1000 still applies: 12 / 1000 = 0.012.
    QTest::newRow("blank, 12 and u, then Vpp") << " -45.3  dBm 12uVpp" << 30 << true << true << "-15.3 dBm"
                                               << "0.030 mW"
                                               << "0.030 mW"
                                               << "0.0 uVpp" << 0.012;
    QTest::newRow("1.5u then Vpp") << " -45.3  dBm1.5uVpp" << 30 << true << true << "-15.3 dBm"
                                   << "0.030 mW"
                                   << "0.030 mW"
                                   << "0.0 uVpp" << 0.0015;
    QTest::newRow("no uVpp keeps amplitude") << " -7.0  dBm  56" << 30 << true << true << "23.0 dBm"
                                             << "199.526 mW"
                                             << "199.526 mW"
                                             << "56.0 uVpp" << 56.0;
    // The same level as the row before, but with attenuator 0: the level shows unchanged and
    // 10^(-0.7) gives 0.200 mW. The attenuator is passed with each line and not remembered.
    QTest::newRow("attenuator of this line") << " -7.0  dBm  56" << 0 << true << true << "-7.0 dBm"
                                             << "0.200 mW"
                                             << "0.200 mW"
                                             << "56.0 uVpp" << 56.0;
    // Two blanks and dB are enough to count as a reading. Without the full dBm the amplitude comes
    // from the front of the line, so the 5 of the level 1.5 turns up as 5.0.
    QTest::newRow("no dBm: amplitude from characters 3 to 6")
        << "x1.5  dB" << 30 << true << true << "31.5 dBm"
        << "1412.538 mW"
        << "1412.538 mW"
        << "5.0 uVpp" << 5.0;
    // With the level trace off, its readout shows 0 while both power readouts get no text and so
    // keep what they show.
    QTest::newRow("level trace off") << " -7.0  dBm  56" << 30 << false << true << "0" << QString()
                                     << QString() << "56.0 uVpp" << 56.0;
    QTest::newRow("amplitude trace off") << " -7.0  dBm  56" << 30 << true << false << "23.0 dBm"
                                         << "199.526 mW"
                                         << "199.526 mW"
                                         << "0" << 56.0;
}

void TestReadingParser::readouts()
{
    QFETCH(QString, line);
    QFETCH(int, attenuator);
    QFETCH(bool, levelOn);
    QFETCH(bool, amplitudeOn);
    QFETCH(QString, label4);
    QFETCH(QString, label8);
    QFETCH(QString, label15);
    QFETCH(QString, label7);
    QFETCH(double, amplitude);

    ReadingParser parser;
    const auto texts = parseTexts(parser, line, attenuator, levelOn, amplitudeOn);
    QVERIFY(texts);
    QCOMPARE(texts->Label4, label4);
    // Null and empty strings mean different things here: a null column expects no text at all.
    // value_or alone could not tell a missing text from an empty one.
    QCOMPARE(texts->Label8.has_value(), !label8.isNull());
    QCOMPARE(texts->Label8.value_or(QString()), label8);
    QCOMPARE(texts->Label15.has_value(), !label15.isNull());
    QCOMPARE(texts->Label15.value_or(QString()), label15);
    QCOMPARE(texts->Label7, label7);

    // The flags never decide what is stored.
    QCOMPARE(parser.LevelSamples.size(), 1);
    QCOMPARE(parser.AmplitudeSamples.size(), 1);
    QCOMPARE(parser.AmplitudeSamples.at(0), amplitude);
    // Every row has a level above the starting mark, so a single line must already set the peak.
    QVERIFY(parser.PeakLevel > ReadingParser::NoPeak);
    // The held peak power leaves the attenuator out. For -7.0 it is about 0.2 mW, while the
    // readout with 30 dB shows 199.526 mW, because the attenuator is applied only for the reading.
    QCOMPARE(parser.PeakPowerMilliwatt, std::pow(10.0, 0.1 * parser.PeakLevel));
}

void TestReadingParser::peakHoldAndReset()
{
    ReadingParser parser;
    parseTexts(parser, QStringLiteral(" -7.0  dBm  56"), 30, true, true);
    // -20.0 + 30 = 10 dBm gives 10.000 mW for the current power, while the peak readout stays at
    // the stronger first line.
    const auto lower = parseTexts(parser, QStringLiteral(" -20.0  dBm  56"), 30, true, true);
    QCOMPARE(parser.PeakLevel, -7.0);
    QCOMPARE(lower->Label8, QStringLiteral("10.000 mW"));
    QCOMPARE(lower->Label15, QStringLiteral("199.526 mW"));

    parser.resetPeak();
    QCOMPARE(parser.PeakLevel, -100.0);
    // After a reset the power holds the same -100 as the level. It is a mark for "no peak yet", as
    // a real power cannot be negative.
    QCOMPARE(parser.PeakPowerMilliwatt, -100.0);

    // -110 lies below the -100 floor, so the peak level does not move. The peak power is still
    // worked out again from it: 10^(0.1 * -100) = 1e-10.
    const auto weak = parseTexts(parser, QStringLiteral(" -110.0  dBm  56"), 30, true, true);
    QCOMPARE(parser.PeakLevel, -100.0);
    QCOMPARE(parser.PeakPowerMilliwatt, 1e-10);
    QCOMPARE(weak->Label15, QStringLiteral("0.000 mW"));

    parseTexts(parser, QStringLiteral(" -50.0  dBm  56"), 30, true, true);
    QCOMPARE(parser.PeakLevel, -50.0);
    // Four lines were read, and resetting the peak removed none of their samples.
    QCOMPARE(parser.LevelSamples.size(), 4);
}

void TestReadingParser::nonReadingsChangeNothing_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty line") << "";
    // A line that arrives in two pieces gives no reading from either piece; the parser does not
    // join them.
    QTest::newRow("first half of a line") << " -45.3  d";
    QTest::newRow("second half of a line") << "Bm 123uVpp";
    QTest::newRow("one blank before dB") << " -45.3 dBm 123uVpp";
    QTest::newRow("typed character") << "x";
}

void TestReadingParser::nonReadingsChangeNothing()
{
    QFETCH(QString, line);
    ReadingParser parser;
    // One good line first, so that there are samples and a peak which a rejected line could spoil.
    parseTexts(parser, QStringLiteral(" -45.3  dBm 123uVpp"), 30, true, true);

    QVERIFY(!parseTexts(parser, line, 30, true, true));
    QCOMPARE(parser.LevelSamples.size(), 1);
    QCOMPARE(parser.AmplitudeSamples.size(), 1);
    QCOMPARE(parser.PeakLevel, -45.3);
}

void TestReadingParser::overflowRejectedBeforeAnyChange_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("attenuator");
    // The level itself is too large, as a double ends near 1.8e308.
    QTest::newRow("level beyond the double range") << " 1e400  dBm 123uVpp" << 30;
    // The level can be stored, but its power 10^308.3, about 2.0e308, cannot.
    QTest::newRow("power beyond the double range") << " 3083  dBm 123uVpp" << 0;
    // The power 10^300 still fits; only multiplying by 10^10 for the attenuator overflows. The
    // check must therefore cover the last product before anything is stored.
    QTest::newRow("attenuated power beyond the double range") << " 3000  dBm 123uVpp" << 100;
}

void TestReadingParser::overflowRejectedBeforeAnyChange()
{
    QFETCH(QString, line);
    QFETCH(int, attenuator);
    ReadingParser parser;
    parseTexts(parser, QStringLiteral(" -45.3  dBm 123uVpp"), 30, true, true);
    // Saved before the failing line, to show afterwards that the peak power did not change along
    // with an unchanged level.
    const double peakPower = parser.PeakPowerMilliwatt;

    try {
        parseTexts(parser, line, attenuator, true, true);
        // Reached only if the line is accepted or just ignored; an overflow must raise an error
        // and not count as "no reading".
        QFAIL("no error raised");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("Floating point overflow"));
    }
    QCOMPARE(parser.LevelSamples.size(), 1);
    QCOMPARE(parser.AmplitudeSamples.size(), 1);
    QCOMPARE(parser.PeakLevel, -45.3);
    QCOMPARE(parser.PeakPowerMilliwatt, peakPower);

    // The peak hold is not left where every later line would fail.
    QVERIFY(parseTexts(parser, QStringLiteral(" -7.0  dBm  56"), 30, true, true));
    // -7.0 can replace -45.3, but it could not have replaced a peak of 3083 left behind by the
    // rejected line.
    QCOMPARE(parser.PeakLevel, -7.0);
}

QTEST_GUILESS_MAIN(TestReadingParser)
#include "tst_readingparser.moc"
