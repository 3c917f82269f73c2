/*
 * Checks which points CorrectionTable reads from CSV and Touchstone text, how it words its
 * refusals, and what loss it gives at a frequency. The table-driven tests come in pairs: a method
 * ending in _data fills named rows, and Qt Test then runs its partner once for each row. Tests of
 * load() write their bytes into a temporary folder made afresh in the test body, while the others
 * hand text straight to fromCsv(). No state passes from one test to the next, so the order of the
 * tests does not matter. Refusals are compared as text, so the messages are part of what is held
 * fixed here.
 */
#include "measure/correctiontable.h"
#include "support/testfiles.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sys/stat.h>

using Points = QList<CorrectionTable::Point>;
// addColumn<Points>() and QFETCH(Points, ...) find the column's type through Qt's meta-type
// system, and this makes the alias known to it.
Q_DECLARE_METATYPE(Points)

namespace
{

/// Points compared to a millionth of a dB, as decimal text and powers round.
bool samePoints(const Points &got, const Points &want)
{
    // Must come first: the loop runs over the length of got and would read past the end of a
    // shorter want.
    if (got.size() != want.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        // The frequency tolerance is relative, a billionth of the wanted value, but never below
        // 1e-9 MHz so that small frequencies keep some slack. At 2400 MHz it is 2.4e-6 MHz. The
        // loss tolerance is the same at any size.
        if (std::abs(got[i].mhz - want[i].mhz) > 1e-9 * std::max(1.0, want[i].mhz) ||
            std::abs(got[i].lossDb - want[i].lossDb) > 1e-6)
            return false;
    }
    return true;
}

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
    // Wanted points are in MHz and dB whatever the units of the text. The file name is a column
    // because its ending goes with the format: .csv for tables, .s2p for two-port Touchstone data,
    // in either case of letters.
    void readsTables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Points>("points");

        // The row of words is a header and gives no point: three lines of text, two points.
        QTest::newRow("csv with header, comma")
            << "cable.csv" << QByteArray("frequency_mhz,loss_db\n100,0.5\n2400,3.42\n")
            << Points{{100, 0.5}, {2400, 3.42}};
        QTest::newRow("csv without header, semicolon, CR LF")
            << "a.csv" << QByteArray("100;0.5\r\n2400;3.25\r\n") << Points{{100, 0.5}, {2400, 3.25}};
        // A # starts a comment at the beginning of a line or after the values, empty lines are
        // skipped, and spaces around a field do not count.
        QTest::newRow("csv tab, comments, blank lines, spaces")
            << "a.csv" << QByteArray("# my cable\n\n 100\t 0.5 # at the low end\n2400\t3\n\n")
            << Points{{100, 0.5}, {2400, 3}};
        // A gain is a loss below zero. The comma at the end opens no third column, where "100,1,2"
        // is refused for having three.
        QTest::newRow("csv negative loss (an amplifier) and a trailing separator")
            << "a.csv" << QByteArray("433,-20.5,\n") << Points{{433, -20.5}};
        QTest::newRow("csv exponent") << "a.csv" << QByteArray("2.4e3,1e-1\n") << Points{{2400, 0.1}};

        // The tail of a data line, with a leading space so that a frequency in any unit can be put
        // before it. After the frequency a two-port line holds four pairs in the order S11, S21,
        // S12, S22, so 0.5 is the second pair's magnitude.
        const QByteArray s21 = " 0.1 0 0.5 0 0.1 0 0.1 0\n"; // S21 magnitude 0.5: 6.0206 dB
        // Loss is the gain in dB with its sign turned: log10(0.5) is about -0.30103, and times -20
        // that is positive for a signal that gets weaker.
        const double halfLoss = -20 * std::log10(0.5);
        // An option line with nothing after the # leaves the Touchstone defaults, GHz and
        // magnitude with angle, so 2.4 becomes 2400 MHz.
        QTest::newRow("s2p default options: GHz MA") << "att.s2p"
                                                     << "# \n2.4" + s21 << Points{{2400, halfLoss}};
        QTest::newRow("s2p no option line at all") << "att.s2p"
                                                   << "2.4" + s21 << Points{{2400, halfLoss}};
        // 2400000000 Hz divided by a million is 2400 MHz, the same point as in the GHz rows.
        QTest::newRow("s2p Hz") << "att.s2p"
                                << "# Hz S MA R 50\n2400000000" + s21 << Points{{2400, halfLoss}};
        QTest::newRow("s2p kHz") << "att.s2p"
                                 << "# KHZ S MA R 50\n2400000" + s21 << Points{{2400, halfLoss}};
        // Options are read without regard to case. The reference resistance of 75 in place of 50
        // leaves the loss as it was.
        QTest::newRow("s2p MHz, lower case") << "att.s2p"
                                             << "# mhz s ma r 75\n2400" + s21 << Points{{2400, halfLoss}};
        // In DB form the value is already a gain in dB, so -3.5 only changes its sign. The
        // reflections are -30, so reading the wrong pair, S11 or S22, would give 30 and fail.
        QTest::newRow("s2p GHz DB") << "att.s2p"
                                    << QByteArray(
                                           "! attenuator\n# GHz S DB R 50\n1 -30 0 -3.5 10 -3.5 10 -30 0\n"
                                           "2 -30 0 -3.75 20 -3.75 20 -30 0 ! note\n")
                                    << Points{{1000, 3.5}, {2000, 3.75}};
        // Real and imaginary parts give the magnitude sqrt(0.3² + 0.4²) = 0.5, hence the same loss
        // as in the MA rows.
        QTest::newRow("s2p RI") << "att.s2p" << QByteArray("# MHz S RI\n100 0 0 0.3 0.4 0.3 0.4 0 0\n")
                                << Points{{100, halfLoss}};
        // Were the second line obeyed, 100 would mean GHz and -1 a negative magnitude. The wanted
        // point, 100 MHz with 1 dB, shows that the first one holds.
        QTest::newRow("s2p second option line is ignored")
            << "att.s2p" << QByteArray("# MHz S DB\n# GHz S MA\n100 0 0 -1 0 -1 0 0 0\n") << Points{{100, 1}};
        // The literal is split after \xBF because a hex escape takes in all hex digits that
        // follow, and the 100 would become part of it. The mark has to be dropped before the first
        // field is read, or the point at 100 MHz would be missing.
        QTest::newRow("csv saved as CSV UTF-8, with a byte-order mark") << "sheet.csv"
                                                                        << QByteArray("\xEF\xBB\xBF"
                                                                                      "100,0.5\n2400,3.42\n")
                                                                        << Points{{100, 0.5}, {2400, 3.42}};
        QTest::newRow("s2p with a byte-order mark")
            << "att.s2p" << QByteArray("\xEF\xBB\xBF# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n") << Points{{100, 1}};
        // The noise lines have five numbers, not nine, and start again at 1 GHz after data that
        // ended at 2 GHz. That step back tells them from a damaged data line. S21 is 20 dB and S12
        // is -30 dB here, so the wanted -20 also shows which direction is read.
        QTest::newRow("s2p with a noise block, which is skipped") << "amp.s2p"
                                                                  << QByteArray("# GHz S DB R 50\n"
                                                                                "1 -10 0 20 10 -30 0 -12 0\n"
                                                                                "2 -11 0 18 20 -30 0 -13 0\n"
                                                                                "! noise parameters\n"
                                                                                "1 0.9 0.3 40 0.2\n"
                                                                                "2 1.1 0.35 60 0.25\n")
                                                                  << Points{{1000, -20}, {2000, -18}};
        // The edge of that rule: a five-number line at the same frequency as the last data line,
        // 100, already starts the noise block. One at a higher frequency is an error, as
        // refusesBadFiles_data() has it.
        QTest::newRow("s2p noise block starting at the last frequency")
            << "amp.s2p" << QByteArray("# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n100 0.9 0.3 40 0.2\n")
            << Points{{100, 1}};
        QTest::newRow("S2P upper case name")
            << "ATT.S2P" << QByteArray("# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n") << Points{{100, 1}};
    }
    // Goes through a real file, so opening, choosing the format by name and parsing are all
    // covered by one comparison.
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
        // load() was given the whole path, yet the table keeps only the last part of it as its
        // name.
        QCOMPARE(table.fileName(), name);
    }

    // The error column holds only the reason, and refusesBadFiles() puts the common beginning with
    // the path before it. Line numbers start at 1 and count headers, comments and empty lines too,
    // so that they match what an editor shows.
    void refusesBadFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");

        QTest::newRow("bad number") << "c.csv" << QByteArray("f,l\n100,1\n200,x1\n")
                                    << "line 3: \"x1\" is not a number";
        // Words pass as a header in the first row only. After a row of numbers they are a bad
        // value.
        QTest::newRow("words after the first row")
            << "c.csv" << QByteArray("100,1\nfreq,loss\n") << "line 2: \"freq\" is not a number";
        QTest::newRow("one column") << "c.csv" << QByteArray("# x\n100\n")
                                    << "line 2: expected two columns (frequency in MHz, loss in dB), found 1";
        QTest::newRow("three columns")
            << "c.csv" << QByteArray("100,1,2\n")
            << "line 1: expected two columns (frequency in MHz, loss in dB), found 3";
        // Commas separate fields even where a semicolon does as well, so "100;1,5" falls into 100,
        // 1 and 5. It is refused, not read as a loss of 1 dB.
        QTest::newRow("decimal comma")
            << "c.csv" << QByteArray("100;1,5\n")
            << "line 1: expected two columns (frequency in MHz, loss in dB), found 3";
        QTest::newRow("frequencies going down")
            << "c.csv" << QByteArray("200,1\n100,1\n") << "line 2: the frequencies do not increase";
        // Equal frequencies get a message of their own, apart from falling ones. Two losses at one
        // frequency would leave no single answer and a step of zero width to interpolate over.
        QTest::newRow("duplicate frequency")
            << "c.csv" << QByteArray("100,1\n\n100,2\n") << "line 3: frequency 100 MHz appears twice";
        QTest::newRow("negative frequency")
            << "c.csv" << QByteArray("-1,1\n") << "line 1: the frequency is below 0";
        // The bound holds for gain as well as loss. The value is quoted in short form, so 1e6
        // appears as 1e+06.
        QTest::newRow("absurd loss")
            << "c.csv" << QByteArray("100,1e6\n")
            << "line 1: a loss of 1e+06 dB is out of range (at most 1000 dB either way)";
        // Qt's own number parsing accepts "nan", so it takes a separate check to refuse it. The
        // row is not excused as a header either, since its other field is a number.
        QTest::newRow("not finite") << "c.csv" << QByteArray("100,nan\n")
                                    << "line 1: \"nan\" is not a number";
        QTest::newRow("no points") << "c.csv" << QByteArray("frequency,loss\n# none\n")
                                   << "it holds no points";
        QTest::newRow("empty s2p") << "a.s2p" << QByteArray("! nothing\n") << "it holds no points";
        // Five numbers with no data line before them cannot be a noise block, so the line counts
        // as short.
        QTest::newRow("s2p short line")
            << "a.s2p" << QByteArray("# MHz S DB\n100 0 0 -1 0\n")
            << "line 2: expected 9 numbers (frequency and four S-parameters), found 5";
        QTest::newRow("s2p Z parameters") << "a.s2p" << QByteArray("# MHz Z DB R 50\n")
                                          << "line 1: only S-parameters can be read, not \"Z\"";
        QTest::newRow("s2p unknown option")
            << "a.s2p" << QByteArray("# MHz S XY\n") << "line 1: unknown option \"XY\"";
        // The logarithm of zero is minus infinity, so a magnitude of 0 has no loss that could be
        // stored.
        QTest::newRow("s2p zero S21") << "a.s2p" << QByteArray("# MHz S MA\n100 0 0 0 0 0 0 0 0\n")
                                      << "line 2: S21 is zero: the loss would be infinite";
        // A magnitude has no sign, and the logarithm of -0.5 is not a number, so this needs its
        // own check before the conversion.
        QTest::newRow("s2p negative magnitude")
            << "a.s2p" << QByteArray("# MHz S MA\n100 0 0 -0.5 0 0 0 0 0\n")
            << "line 2: the magnitude of S21 is negative";
        QTest::newRow("touchstone 2")
            << "a.s2p" << QByteArray("[Version] 2.0\n")
            << "line 1: Touchstone 2 keywords are not read; save the file as Touchstone 1";
        // 1e306 itself fits a double, whose largest value is about 1.8e308. In MHz it would be
        // 1e309, so the overflow comes only with the change of unit and has to be checked after
        // it.
        QTest::newRow("s2p frequency beyond any number")
            << "a.s2p" << QByteArray("# GHz S DB\n1e306 0 0 -1 0 -1 0 0 0\n")
            << "line 2: the frequency \"1e306\" is beyond any number";
        // Each part fits a double, but the magnitude is 1.5e308 times the square root of 2, about
        // 2.1e308, which does not.
        QTest::newRow("s2p S21 beyond any number")
            << "a.s2p" << QByteArray("# MHz S RI\n100 0 0 1.5e308 1.5e308 0 0 0 0\n")
            << "line 2: the loss is beyond any number";
        // The first data line has already been read with the default units. Obeying the options
        // now would give one table two meanings.
        QTest::newRow("s2p option line after the data")
            << "a.s2p" << QByteArray("100 0 0 0.5 0 0.5 0 0 0\n# MHz S DB\n200 0 0 -1 0 -1 0 0 0\n")
            << "line 2: an option line after the data; it must come first";
        // The counterpart of the noise block that starts at the last frequency: 200 lies above
        // 100, so the line is taken for data with numbers missing, and not skipped.
        QTest::newRow("s2p five numbers going up are no noise block")
            << "a.s2p" << QByteArray("# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n200 0.9 0.3 40 0.2\n")
            << "line 3: expected 9 numbers (frequency and four S-parameters), found 5";
        // Only a mark at the very start of the text is dropped. Elsewhere it is invisible on
        // screen, so the message spells it out as <U+FEFF>; quoted raw, the value would look like
        // a good 200.
        QTest::newRow("a byte-order mark inside a field shows as its code")
            << "c.csv"
            << QByteArray("100,1\n\xEF\xBB\xBF"
                          "200,1\n")
            << "line 2: \"<U+FEFF>200\" is not a number";
        // The literal is broken after \x01, as the two zeros would otherwise belong to the hex
        // escape.
        QTest::newRow("a control character shows as its code") << "c.csv"
                                                               << QByteArray("100,1\n2\x01"
                                                                             "00,1\n")
                                                               << "line 2: \"2<U+0001>00\" is not a number";
        // Nine million bytes stay under the 10 MB limit for a file, so the field does reach the
        // parser. The message keeps 40 characters of it and an ellipsis. It also shows that a
        // first row with one number in it is not taken for a header.
        QTest::newRow("a 9 MB field is quoted to 40 characters")
            << "c.csv" << QByteArray(9'000'000, 'x') + ",1\n"
            << "line 1: \"" + QString(40, QLatin1Char('x')) + "\u2026\" is not a number";
        QTest::newRow("41 characters are cut, 40 are not")
            << "c.csv"
            << "100,1\n" + QByteArray(40, 'y') + ",1\n" + QByteArray(41, 'z') + ",1\n"
            << "line 2: \"" + QString(40, QLatin1Char('y')) + "\" is not a number";
        // The length is passed because the text holds zero bytes, and a plain C string would end
        // at the first: 2 bytes of mark and 6 characters of 2 bytes make 14. The pieces are split
        // so that "\0" and a following "0" do not merge into one octal escape.
        QTest::newRow("UTF-16 with its mark") << "c.csv"
                                              << QByteArray("\xFF\xFE"
                                                            "1\0"
                                                            "0\0"
                                                            "0\0"
                                                            ",\0"
                                                            "1\0"
                                                            "\n\0",
                                                            14)
                                              << "it is UTF-16 text; save it as UTF-8";
        // The high byte comes first here and no mark announces it, so the zero bytes are all there
        // is to tell the encoding by.
        QTest::newRow("UTF-16 without a mark") << "c.csv"
                                               << QByteArray("\0"
                                                             "1\0"
                                                             "0\0"
                                                             "0\0"
                                                             ",\0"
                                                             "1\0"
                                                             "\n",
                                                             12)
                                               << "it is UTF-16 text; save it as UTF-8";
        QTest::newRow("a one-port Touchstone file")
            << "ant.s1p" << QByteArray("# MHz S DB\n100 -10 0\n")
            << "it is a Touchstone file of one port (.s1p); only two-port files (.s2p) can be read";
        // The ending is matched in any case and shown in lower case. The text holds no data at
        // all, yet the message is about the ports, so the name is judged before the contents.
        QTest::newRow("a four-port Touchstone file")
            << "coupler.S4P" << QByteArray("# MHz S DB\n")
            << "it is a Touchstone file of 4 ports (.s4p); only two-port files (.s2p) can be read";
        // The line number shows that this ending is read as Touchstone text up to the first
        // keyword, past the comment.
        QTest::newRow("a Touchstone 2 file")
            << "net.ts" << QByteArray("! two-port\n[Version] 2.0\n")
            << "line 2: Touchstone 2 keywords are not read; save the file as Touchstone 1";
        // Recognized by its first bytes, since the name says .csv. The size of 8 keeps the zero
        // bytes in the array.
        QTest::newRow("a spreadsheet's own file")
            << "cable.csv" << QByteArray("PK\x03\x04\x14\0\x06\0", 8)
            << "it is a ZIP archive (as a spreadsheet saves its own files), neither a CSV table nor a "
               "Touchstone file; save the sheet as CSV";
        // The literal is split after \x7F because the E of ELF is a hex digit too.
        QTest::newRow("binary data") << "cable.csv"
                                     << QByteArray("\x7F"
                                                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                                                   20)
                                     << "it is neither a CSV table nor a Touchstone file, but binary data";
        QTest::newRow("s2p bad number on line 4")
            << "a.s2p" << QByteArray("! a\n# MHz S DB\n100 0 0 -1 0 -1 0 0 0\n200 0 0 -1 0 -1 O 0 0\n")
            << "line 4: \"O\" is not a number";
    }
    // Compares the whole message, path included, so a change in any part of its wording fails
    // here.
    void refusesBadFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, text));
        QCOMPARE(
            errorOf([&] { CorrectionTable::load(path); }),
            QStringLiteral("Cannot load correction table %1: %2").arg(QDir::toNativeSeparators(path), error));
    }

    void refusesWhatIsNoTableFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing.csv"));
        // Only the beginning is compared, as the reason after the colon is not fixed by this test.
        QVERIFY(errorOf([&] {
                    CorrectionTable::load(missing);
                }).startsWith(QStringLiteral("Cannot load correction table %1: ").arg(missing)));
        QCOMPARE(errorOf([&] { CorrectionTable::load(dir.path()); }),
                 QStringLiteral("Cannot load correction table %1: it is a folder").arg(dir.path()));

        // At about 40 bytes a line, more than 10 MB also means well over 100000 rows. The message
        // still names the size, so the size is checked before any points are counted.
        const QString big = dir.filePath(QStringLiteral("big.csv"));
        QByteArray text;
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
        // Cuts the last row, "100000,1", off the text. That leaves exactly MaxPoints rows,
        // numbered 0 to 99999, which must still be accepted.
        many.chop(many.size() - many.lastIndexOf("100000,"));
        QCOMPARE(CorrectionTable::fromCsv(many, QStringLiteral("many.csv")).points().size(),
                 CorrectionTable::MaxPoints);
    }

    // What a path points at has to be found out before it is opened, as opening or reading some of
    // these would not return.
    void refusesWhatIsNoRegularFile()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("t.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Would block in the open for good if it were opened as a file.
        QCOMPARE(errorOf([&] { CorrectionTable::load(fifo); }),
                 QStringLiteral("Cannot load correction table %1: it is a named pipe (FIFO), not a file")
                     .arg(fifo));
        // /dev/zero has no end, so a load that read until the end of the file would never finish.
        for (const QString &device : {QStringLiteral("/dev/null"), QStringLiteral("/dev/zero")})
            QCOMPARE(
                errorOf([&] { CorrectionTable::load(device); }),
                QStringLiteral("Cannot load correction table %1: it is a device, not a file").arg(device));

        // Listening on a full path creates the socket in the folder. The server must live until
        // load() has looked at it, since closing the server removes it.
        QLocalServer server;
        const QString socket = dir.filePath(QStringLiteral("s.csv"));
        QVERIFY(server.listen(socket));
        QCOMPARE(errorOf([&] { CorrectionTable::load(socket); }),
                 QStringLiteral("Cannot load correction table %1: it is a socket, not a file").arg(socket));

        // A link to a regular file is that file.
        const QString target = dir.filePath(QStringLiteral("real.csv"));
        QVERIFY(writeFile(target, "100,1\n"));
        const QString link = dir.filePath(QStringLiteral("link.csv"));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(CorrectionTable::load(link).points().size(), 1);
    }

    // The flag is set before the call and the text is good, so only the flag can end the load. It
    // is atomic so that another thread can set it while a load runs.
    void cancelledLoadEnds()
    {
        std::atomic_bool cancelled = true;
        QCOMPARE(errorOf([&] { CorrectionTable::fromCsv("100,1\n", QStringLiteral("t.csv"), &cancelled); }),
                 QStringLiteral("Cannot load correction table t.csv: loading was cancelled"));
    }

    // The loss runs in a straight line between neighbouring points. Beyond the ends the nearest
    // point's loss is kept and outside is set.
    void interpolates_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<double>("mhz");
        QTest::addColumn<double>("loss");
        QTest::addColumn<bool>("outside");

        const QByteArray three = "100,1\n1100,3\n2100,2\n";
        QTest::newRow("at a point") << three << 1100.0 << 3.0 << false;
        // The end points themselves belong to the table, so outside stays false at both 100 and
        // 2100.
        QTest::newRow("at the first point") << three << 100.0 << 1.0 << false;
        QTest::newRow("at the last point") << three << 2100.0 << 2.0 << false;
        // 350 lies a quarter of the way from 100 to 1100: 1 + 0.25 * (3 - 1) = 1.5.
        QTest::newRow("between, rising") << three << 350.0 << 1.5 << false;
        // 1850 lies three quarters of the way from 1100 to 2100: 3 + 0.75 * (2 - 3) = 2.25.
        QTest::newRow("between, falling") << three << 1850.0 << 2.25 << false;
        QTest::newRow("below the table") << three << 50.0 << 1.0 << true;
        QTest::newRow("above the table") << three << 9000.0 << 2.0 << true;
        QTest::newRow("one point is a constant") << QByteArray("2400,4.5\n") << 2400.0 << 4.5 << false;
        // With a single point there is no neighbour to interpolate to. Its loss holds everywhere,
        // but any other frequency counts as outside.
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

// Runs on a QCoreApplication, so no display is needed. The .moc include below it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCorrectionTable)
#include "tst_correctiontable.moc"
