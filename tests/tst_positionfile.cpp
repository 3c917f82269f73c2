/*
 * Tests the text file that stores a window's top and left edges, and the strict text-to-integer
 * conversion. The tests share one file path, which is reset before each of them; they put bytes
 * there or have writePositionFile do it, then check the bytes, the edges read back, the file mode
 * and the error. Errors are compared as text through errorOf, where an empty string means that
 * none was raised. Several tests change what stands at the path, such as its mode or a folder in
 * its place, and undo that at their end.
 */
#include "app/positionfile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestPositionFile : public QObject
{
    Q_OBJECT

private:
    TestFile m_file{QStringLiteral("monitor.ini")};

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the file of the row before. If the reset fails, the test itself is not run.
    void init() { QVERIFY(m_file.reset()); }

    void missingFileKeepsDesignedPlace()
    {
        WindowPosition pos;
        // Called without errorOf, because a missing file must not raise an error; the edges keep
        // the defaults of WindowPosition.
        readPositionFile(m_file.path(), pos);
        QCOMPARE(pos.top, 262);
        QCOMPARE(pos.left, 163);
    }

    void writesExactBytes()
    {
        writePositionFile(m_file.path(), WindowPosition{});
        // Both labels are padded with blanks to 14 characters, so the value starts at the 15th.
        // Line ends are CR LF on every platform.
        QCOMPARE(m_file.bytes(), QByteArray("Top:          262\r\nLeft:         163\r\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("readTop");
        QTest::addColumn<int>("readLeft");
        QTest::newRow("designed place") << 262 << 163 << 262 << 163;
        QTest::newRow("negative edges") << -25 << -1200 << -25 << -1200;
        // The value field is five characters wide: -1200 just fits, while -10000 loses its last
        // digit and comes back as -1000.
        QTest::newRow("six characters cut to five") << 0 << -10000 << 0 << -1000;
        QTest::newRow("large") << 99999 << 12345 << 99999 << 12345;
    }
    void roundTrip()
    {
        QFETCH(int, top);
        QFETCH(int, left);
        writePositionFile(m_file.path(), WindowPosition{top, left});
        // Starts from values that no row expects. With the defaults, the first row would pass even
        // if nothing had been read.
        WindowPosition pos{1, 1};
        readPositionFile(m_file.path(), pos);
        QTEST(pos.top, "readTop");
        QTEST(pos.left, "readLeft");
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty file") << QByteArray() << 262 << 163 << QString();
        QTest::newRow("LF endings, blank lines, leading blanks")
            << QByteArray("\n\n   Top:          10\n\t\nLeft:         20\n") << 10 << 20 << QString();
        QTest::newRow("lower-case words set nothing")
            << QByteArray("top:          10\r\nleft:         20\r\n") << 262 << 163 << QString();
        // A repeated word is not an error; each later line overwrites the edge.
        QTest::newRow("last line wins")
            << QByteArray("Top:          1\r\nTop:          2\r\n") << 2 << 163 << QString();
        // The line is checked for each word separately, so one line can set both edges to the same
        // value.
        QTest::newRow("both words on one line")
            << QByteArray("TopLeft:      77\r\n") << 77 << 77 << QString();
        QTest::newRow("dollar hexadecimal") << QByteArray("Top:          $1F\r\n") << 31 << 163 << QString();
        QTest::newRow("0x hexadecimal") << QByteArray("Left:         0x1f\r\n") << 262 << 31 << QString();
        QTest::newRow("plus sign and blanks")
            << QByteArray("Top:           +12\r\n") << 12 << 163 << QString();
        // Blanks before a number are accepted, but not after it. Reading stops at the bad line:
        // the 5 set earlier stays, left keeps its default, and the later 9 is never applied.
        QTest::newRow("value followed by a blank keeps earlier edge")
            << QByteArray("Top:          5\r\nLeft:         12 \r\nTop:          9\r\n") << 5 << 163
            << QStringLiteral("'12 ' is not a valid integer value");
        // The line ends before the 15th character, so the value field is empty and the message
        // quotes an empty text.
        QTest::newRow("short Top line")
            << QByteArray("Top: 5\r\n") << 262 << 163 << QStringLiteral("'' is not a valid integer value");
        QTest::newRow("letters") << QByteArray("Left:         abc\r\n") << 262 << 163
                                 << QStringLiteral("'abc' is not a valid integer value");
    }
    void reading()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QVERIFY(m_file.put(content));
        WindowPosition pos;
        // The position is captured by reference, so the edges set before an error can still be
        // checked after it.
        QCOMPARE(errorOf([&] { readPositionFile(m_file.path(), pos); }), error);
        QTEST(pos.top, "top");
        QTEST(pos.left, "left");
    }

    void strictConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("largest int") << QStringLiteral("2147483647") << 2147483647 << true;
        // Written as a long long and then cast, because 2147483648 without the minus sign does not
        // fit an int.
        QTest::newRow("smallest int") << QStringLiteral("-2147483648") << int(-2147483648LL) << true;
        QTest::newRow("one past the largest") << QStringLiteral("2147483648") << 0 << false;
        QTest::newRow("one below the smallest") << QStringLiteral("-2147483649") << 0 << false;
        // The low 32 bits of this number are all zero, so a conversion that only truncated would
        // return a plausible 0.
        QTest::newRow("2 to the 32 does not wrap to 0") << QStringLiteral("4294967296") << 0 << false;
        QTest::newRow("$FFFFFFFF does not wrap to -1") << QStringLiteral("$FFFFFFFF") << 0 << false;
        QTest::newRow("hexadecimal largest") << QStringLiteral("0x7FFFFFFF") << 2147483647 << true;
        // The minus sign goes before the hexadecimal prefix.
        QTest::newRow("hexadecimal smallest") << QStringLiteral("-$80000000") << int(-2147483648LL) << true;
        // The size of the value decides, not the number of digits.
        QTest::newRow("many leading zeros") << QStringLiteral("000000000000000042") << 42 << true;
        // Too large even for 64 bits, so a conversion through a wider integer must detect overflow
        // there as well.
        QTest::newRow("twenty digits") << QStringLiteral("99999999999999999999") << 0 << false;
    }
    void strictConversion()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, valid);
        // Stays 0 when the conversion raises an error, which is why the invalid rows expect 0.
        int got = 0;
        const QString error = errorOf([&] { got = strictToInt(text); });
        QCOMPARE(error, valid ? QString() : QStringLiteral("'%1' is not a valid integer value").arg(text));
        QCOMPARE(got, value);
    }

    void rewrittenFileKeepsItsMode_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::newRow("read-only for all") << int(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        QTest::newRow("owner only") << int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("group writable")
            << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    }
    void rewrittenFileKeepsItsMode()
    {
        QFETCH(int, permissions);
        QVERIFY(m_file.put("Top:          1\r\nLeft:         2\r\n"));
        QVERIFY(QFile::setPermissions(m_file.path(), QFile::Permissions(permissions)));
        const QString error = errorOf([&] { writePositionFile(m_file.path(), WindowPosition{}); });
        // The mode bits do not stop root, so the branch depends on what this user may really do.
        // For root, the read-only row expects a normal write.
        if (!QFileInfo(m_file.path()).isWritable()) {
            // Not root: a read-only file is refused, and stays as it was.
            QCOMPARE(error, QStringLiteral("File access denied"));
            QCOMPARE(m_file.bytes(), QByteArray("Top:          1\r\nLeft:         2\r\n"));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(m_file.bytes(), QByteArray("Top:          262\r\nLeft:         163\r\n"));
        }
        // Holds in both branches: a refused write leaves the mode alone, and a successful one must
        // carry the old mode over to the new file.
        QCOMPARE(modeOf(m_file.path()), permissions);
        // Makes the file writable again, because the next rows and tests use the same path.
        QVERIFY(QFile::setPermissions(m_file.path(), QFile::ReadOwner | QFile::WriteOwner));
    }

    void writingReplacesTheFileInOneStep()
    {
        // A reader that holds the old file keeps reading the old bytes whole:
        // the new content is a new file put in its place, never the old one
        // cut short and written again.
        QVERIFY(m_file.put("Top:          1\r\nLeft:         2\r\n"));
        // Opened before the write but read only after it. Had the write gone into the same file,
        // this handle would return the new edges.
        QFile old(m_file.path());
        QVERIFY(old.open(QIODevice::ReadOnly));
        writePositionFile(m_file.path(), WindowPosition{});
        QCOMPARE(old.readAll(), QByteArray("Top:          1\r\nLeft:         2\r\n"));
        QCOMPARE(m_file.bytes(), QByteArray("Top:          262\r\nLeft:         163\r\n"));
    }

    void fullDiskIsReportedAndKeepsTheOldFile()
    {
        const QByteArray old = "Top:          1\r\nLeft:         2\r\n";
        QVERIFY(m_file.put(old));
        QString error;
        {
            // Room for part of the file: the write is cut short.
            const FileSizeLimit nearlyFull(10);
            QVERIFY(nearlyFull.isSet());
            error = errorOf([&] { writePositionFile(m_file.path(), WindowPosition{}); });
        }
        QCOMPARE(error, QStringLiteral("Disk full"));
        // An incomplete write must not reach the real path; the old content has to survive byte
        // for byte.
        QCOMPARE(m_file.bytes(), old);
    }

    void missingFolderReportsFileNotFound()
    {
        WindowPosition pos;
        // The folder named "no" does not exist, and writing must report that instead of creating
        // it.
        QCOMPARE(errorOf([&] { writePositionFile(m_file.path() + QStringLiteral("/no/monitor.ini"), pos); }),
                 QStringLiteral("File not found"));
    }

    void folderInPlaceOfTheFileFailsToRead()
    {
        // Makes a folder at the file's own path, so something is there but cannot be read as a
        // file. Unlike a missing file, this is an error.
        QVERIFY(QDir().mkpath(m_file.path()));
        WindowPosition pos;
        QCOMPARE(errorOf([&] { readPositionFile(m_file.path(), pos); }),
                 QStringLiteral("File access denied"));
        QCOMPARE(pos.top, 262);
        // Removes the folder so that a file can be put at this path again.
        QVERIFY(QDir().rmdir(m_file.path()));
    }

    void unwritableFileReportsAccessDenied()
    {
        // A directory in the file's place fails for root too.
        QVERIFY(QDir().mkpath(m_file.path()));
        WindowPosition pos;
        QCOMPARE(errorOf([&] { writePositionFile(m_file.path(), pos); }),
                 QStringLiteral("File access denied"));
        QVERIFY(QDir().rmdir(m_file.path()));
    }
};

QTEST_GUILESS_MAIN(TestPositionFile)
#include "tst_positionfile.moc"
