/*
 * Checks how loss tables are read from CSV and two-port Touchstone text, which inputs are refused,
 * and what loss comes back for a frequency. Most tests are data driven: a slot ending in _data
 * fills rows, and Qt Test runs the slot of the same name once per row, where the columns are
 * fetched by name. File cases write the row's text into a fresh temporary folder and load it from
 * there, while the point limit and the interpolation go straight through fromCsv. Refusals are
 * mostly compared as whole messages, so the wording and the line number are part of what is
 * tested.
 */
#include "measure/correctiontable.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using Points = QList<CorrectionTable::Point>;
// Test columns keep their values as QVariant, so the list type must be known to the meta-type
// system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Points)

namespace
{

/// Points compared to a millionth of a dB, as decimal text and powers round.
bool samePoints(const Points &got, const Points &want)
{
    // Equal sizes are settled first, as the loop below indexes both lists with one counter.
    if (got.size() != want.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        // The frequency tolerance is relative with a floor of 1 MHz: at 2400 MHz it is 2.4e-6 MHz,
        // at 0.5 MHz it stays 1e-9 MHz.
        if (std::abs(got[i].mhz - want[i].mhz) > 1e-9 * std::max(1.0, want[i].mhz) ||
            std::abs(got[i].lossDb - want[i].lossDb) > 1e-6)
            return false;
    }
    return true;
}

// Makes a failure readable: two points come out as "100:0.5 2400:3.42 ", with 12 digits so that
// small differences still show.
QByteArray describe(const Points &points)
{
    QByteArray text;
    for (const CorrectionTable::Point &p : points)
        text += QByteArray::number(p.mhz, 'g', 12) + ':' + QByteArray::number(p.lossDb, 'g', 12) + ' ';
    return text;
}

} // namespace

/// Loss tables from CSV and Touchstone files, and the loss between and beyond their points.
class TestCorrectionTable : public QObject
{
    Q_OBJECT

private slots:
    void readsTables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Points>("points");

        QTest::newRow("csv with header, comma")
            << "cable.csv" << QByteArray("frequency_mhz,loss_db\n100,0.5\n2400,3.42\n")
            << Points{{100, 0.5}, {2400, 3.42}};
        QTest::newRow("csv without header, semicolon, CR LF")
            << "a.csv" << QByteArray("100;0.5\r\n2400;3.25\r\n") << Points{{100, 0.5}, {2400, 3.25}};
        // A # starts a comment in mid-line too, and the spaces around a tab belong to neither
        // field.
        QTest::newRow("csv tab, comments, blank lines, spaces")
            << "a.csv" << QByteArray("# my cable\n\n 100\t 0.5 # at the low end\n2400\t3\n\n")
            << Points{{100, 0.5}, {2400, 3}};
        // The separator after the last value must not count as a third column, which would be
        // refused.
        QTest::newRow("csv negative loss (an amplifier) and a trailing separator")
            << "a.csv" << QByteArray("433,-20.5,\n") << Points{{433, -20.5}};
        QTest::newRow("csv exponent") << "a.csv" << QByteArray("2.4e3,1e-1\n") << Points{{2400, 0.1}};

        // Holds the eight numbers after the frequency, as pairs for S11, S21, S12 and S22. The
        // leading space lets a frequency be put directly before it; only the second pair decides
        // the loss.
        const QByteArray s21 = " 0.1 0 0.5 0 0.1 0 0.1 0\n"; // S21 magnitude 0.5: 6.0206 dB
        const double halfLoss = -20 * std::log10(0.5);
        // A bare option line leaves the Touchstone defaults in force, so 2.4 is read as GHz and
        // stored as 2400 MHz.
        QTest::newRow("s2p default options: GHz MA") << "att.s2p"
                                                     << "# \n2.4" + s21 << Points{{2400, halfLoss}};
        QTest::newRow("s2p no option line at all") << "att.s2p"
                                                   << "2.4" + s21 << Points{{2400, halfLoss}};
        QTest::newRow("s2p Hz") << "att.s2p"
                                << "# Hz S MA R 50\n2400000000" + s21 << Points{{2400, halfLoss}};
        QTest::newRow("s2p kHz") << "att.s2p"
                                 << "# KHZ S MA R 50\n2400000" + s21 << Points{{2400, halfLoss}};
        // Options are matched without regard to case, and the reference resistance of 75 does not
        // change the loss.
        QTest::newRow("s2p MHz, lower case") << "att.s2p"
                                             << "# mhz s ma r 75\n2400" + s21 << Points{{2400, halfLoss}};
        // In DB form the loss is S21 with its sign turned, -3.5 giving 3.5; the angle of 10 plays
        // no part.
        QTest::newRow("s2p GHz DB") << "att.s2p"
                                    << QByteArray(
                                           "! attenuator\n# GHz S DB R 50\n1 -30 0 -3.5 10 -3.5 10 -30 0\n"
                                           "2 -30 0 -3.75 20 -3.75 20 -30 0 ! note\n")
                                    << Points{{1000, 3.5}, {2000, 3.75}};
        // The magnitude comes from both parts: sqrt(0.3² + 0.4²) = 0.5, the same loss as in the
        // rows above.
        QTest::newRow("s2p RI") << "att.s2p" << QByteArray("# MHz S RI\n100 0 0 0.3 0.4 0.3 0.4 0 0\n")
                                << Points{{100, halfLoss}};
        // Were the second line obeyed, 100 would mean 100000 MHz and -1 would be a negative
        // magnitude, so the expected point proves the first line holds.
        QTest::newRow("s2p second option line is ignored")
            << "att.s2p" << QByteArray("# MHz S DB\n# GHz S MA\n100 0 0 -1 0 -1 0 0 0\n") << Points{{100, 1}};
        QTest::newRow("S2P upper case name")
            << "ATT.S2P" << QByteArray("# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n") << Points{{100, 1}};
    }
    void readsTables()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(Points, points);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, text));
        const CorrectionTable table = CorrectionTable::load(path);
        QVERIFY2(samePoints(table.points(), points), describe(table.points()).constData());
        // The path handed to load has a folder in front, so the table must keep the last part
        // alone.
        QCOMPARE(table.fileName(), name);
    }

    void refusesBadFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");

        QTest::newRow("bad number") << "c.csv" << QByteArray("f,l\n100,1\n200,x1\n")
                                    << "line 3: \"x1\" is not a number";
        QTest::newRow("words after the first row")
            << "c.csv" << QByteArray("100,1\nfreq,loss\n") << "line 2: \"freq\" is not a number";
        QTest::newRow("one column") << "c.csv" << QByteArray("# x\n100\n")
                                    << "line 2: expected two columns (frequency in MHz, loss in dB), found 1";
        QTest::newRow("three columns")
            << "c.csv" << QByteArray("100,1,2\n")
            << "line 1: expected two columns (frequency in MHz, loss in dB), found 3";
        // Semicolon and comma both separate here, so "100;1,5" splits into 100, 1 and 5 instead of
        // passing as a loss of 1.5 or 1.
        QTest::newRow("decimal comma")
            << "c.csv" << QByteArray("100;1,5\n")
            << "line 1: expected two columns (frequency in MHz, loss in dB), found 3";
        QTest::newRow("frequencies going down")
            << "c.csv" << QByteArray("200,1\n100,1\n") << "line 2: the frequencies do not increase";
        QTest::newRow("duplicate frequency")
            << "c.csv" << QByteArray("100,1\n\n100,2\n") << "line 3: frequency 100 MHz appears twice";
        QTest::newRow("negative frequency")
            << "c.csv" << QByteArray("-1,1\n") << "line 1: the frequency is below 0";
        QTest::newRow("absurd loss")
            << "c.csv" << QByteArray("100,1e6\n")
            << "line 1: a loss of 1e+06 dB is out of range (at most 1000 dB either way)";
        // NaN compares false with everything, so range and order checks alone could let it
        // through.
        QTest::newRow("not finite") << "c.csv" << QByteArray("100,nan\n")
                                    << "line 1: \"nan\" is not a number";
        QTest::newRow("no points") << "c.csv" << QByteArray("frequency,loss\n# none\n")
                                   << "it holds no points";
        QTest::newRow("empty s2p") << "a.s2p" << QByteArray("! nothing\n") << "it holds no points";
        QTest::newRow("s2p short line")
            << "a.s2p" << QByteArray("# MHz S DB\n100 0 0 -1 0\n")
            << "line 2: expected 9 numbers (frequency and four S-parameters), found 5";
        QTest::newRow("s2p Z parameters") << "a.s2p" << QByteArray("# MHz Z DB R 50\n")
                                          << "line 1: only S-parameters can be read, not \"Z\"";
        QTest::newRow("s2p unknown option")
            << "a.s2p" << QByteArray("# MHz S XY\n") << "line 1: unknown option \"XY\"";
        // The loss is -20 * log10 of the magnitude, which has no finite value at 0.
        QTest::newRow("s2p zero S21") << "a.s2p" << QByteArray("# MHz S MA\n100 0 0 0 0 0 0 0 0\n")
                                      << "line 2: S21 is zero: the loss would be infinite";
        QTest::newRow("s2p negative magnitude")
            << "a.s2p" << QByteArray("# MHz S MA\n100 0 0 -0.5 0 0 0 0 0\n")
            << "line 2: the magnitude of S21 is negative";
        QTest::newRow("touchstone 2")
            << "a.s2p" << QByteArray("[Version] 2.0\n")
            << "line 1: Touchstone 2 keywords are not read; save the file as Touchstone 1";
        // The bad value is the letter O in place of a zero. Comment and option lines count towards
        // the line number.
        QTest::newRow("s2p bad number on line 4")
            << "a.s2p" << QByteArray("! a\n# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n200 0 0 -1 0 -1 O 0 0\n")
            << "line 4: \"O\" is not a number";
    }
    void refusesBadFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, text));
        // Both arguments go into one arg() call, which fills them in together, so a percent sign
        // in the path cannot be taken for a placeholder.
        QCOMPARE(
            errorOf([&] { CorrectionTable::load(path); }),
            QStringLiteral("Cannot load correction table %1: %2").arg(QDir::toNativeSeparators(path), error));
    }

    void refusesWhatIsNoTableFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing.csv"));
        // Only the start is compared; the reason after the colon is left open.
        QVERIFY(errorOf([&] {
                    CorrectionTable::load(missing);
                }).startsWith(QStringLiteral("Cannot load correction table %1: ").arg(missing)));
        QCOMPARE(errorOf([&] { CorrectionTable::load(dir.path()); }),
                 QStringLiteral("Cannot load correction table %1: it is a folder").arg(dir.path()));

        const QString big = dir.filePath(QStringLiteral("big.csv"));
        QByteArray text;
        // A row takes about 40 bytes, so 10 MB needs some 250000 rows, which is past the point
        // limit as well. The expected message therefore also shows that the size is checked before
        // the points.
        for (int i = 0; text.size() <= CorrectionTable::MaxFileBytes; ++i)
            text += QByteArray::number(i) + ",1.000000000000000000000000000000\n";
        QVERIFY(writeFile(big, text));
        QCOMPARE(errorOf([&] { CorrectionTable::load(big); }),
                 QStringLiteral("Cannot load correction table %1: the file is larger than 10 MB").arg(big));

        QByteArray many;
        for (int i = 0; i <= CorrectionTable::MaxPoints; ++i)
            many += QByteArray::number(i) + ",1\n";
        QCOMPARE(
            errorOf([&] { CorrectionTable::fromCsv(many, QStringLiteral("many.csv")); }),
            QStringLiteral("Cannot load correction table many.csv: line 100001: more than 100000 points"));
        // Cuts the last row off again, which leaves exactly the permitted number of points and
        // tests the limit from its other side.
        many.chop(many.size() - many.lastIndexOf("100000,"));
        QCOMPARE(CorrectionTable::fromCsv(many, QStringLiteral("many.csv")).points().size(),
                 CorrectionTable::MaxPoints);
    }

    void interpolates_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<double>("mhz");
        QTest::addColumn<double>("loss");
        QTest::addColumn<bool>("outside");

        const QByteArray three = "100,1\n1100,3\n2100,2\n";
        QTest::newRow("at a point") << three << 1100.0 << 3.0 << false;
        QTest::newRow("at the first point") << three << 100.0 << 1.0 << false;
        QTest::newRow("at the last point") << three << 2100.0 << 2.0 << false;
        // 350 lies a quarter of the way from 100 to 1100, so the loss is 1 + 0.25 * (3 - 1) = 1.5.
        // The falling row works alike: 3 + 0.75 * (2 - 3) = 2.25.
        QTest::newRow("between, rising") << three << 350.0 << 1.5 << false;
        QTest::newRow("between, falling") << three << 1850.0 << 2.25 << false;
        // Beyond either end the loss of the end point is held and flagged as outside. Extending
        // the first segment would give 0.9 here instead of 1.
        QTest::newRow("below the table") << three << 50.0 << 1.0 << true;
        QTest::newRow("above the table") << three << 9000.0 << 2.0 << true;
        // With a single point there is no segment to work on: its loss holds everywhere, and any
        // other frequency counts as outside.
        QTest::newRow("one point is a constant") << QByteArray("2400,4.5\n") << 2400.0 << 4.5 << false;
        QTest::newRow("one point, elsewhere") << QByteArray("2400,4.5\n") << 433.0 << 4.5 << true;
    }
    void interpolates()
    {
        QFETCH(QByteArray, csv);
        QFETCH(double, mhz);
        const CorrectionTable table = CorrectionTable::fromCsv(csv, QStringLiteral("t.csv"));
        const CorrectionTable::Loss loss = table.lossAt(mhz);
        QTEST(loss.db, "loss");
        QTEST(loss.outside, "outside");
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc file has to be included because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCorrectionTable)
#include "tst_correctiontable.moc"
