#include "app/positionfile.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTest>

class TestPositionFile : public QObject
{
    Q_OBJECT

private:
    TestFile m_file{QStringLiteral("monitor.ini")};

private slots:
    void init() { QVERIFY(m_file.reset()); }

    void missingFileKeepsDesignedPlace()
    {
        WindowPosition pos;
        readPositionFile(m_file.path(), pos);
        QCOMPARE(pos.top, 262);
        QCOMPARE(pos.left, 163);
    }

    void writesExactBytes()
    {
        writePositionFile(m_file.path(), WindowPosition{});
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
        QTest::newRow("six characters cut to five") << 0 << -10000 << 0 << -1000;
        QTest::newRow("large") << 99999 << 12345 << 99999 << 12345;
    }
    void roundTrip()
    {
        QFETCH(int, top);
        QFETCH(int, left);
        writePositionFile(m_file.path(), WindowPosition{top, left});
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
        QTest::newRow("last line wins")
            << QByteArray("Top:          1\r\nTop:          2\r\n") << 2 << 163 << QString();
        QTest::newRow("both words on one line")
            << QByteArray("TopLeft:      77\r\n") << 77 << 77 << QString();
        QTest::newRow("dollar hexadecimal") << QByteArray("Top:          $1F\r\n") << 31 << 163 << QString();
        QTest::newRow("0x hexadecimal") << QByteArray("Left:         0x1f\r\n") << 262 << 31 << QString();
        QTest::newRow("plus sign and blanks")
            << QByteArray("Top:           +12\r\n") << 12 << 163 << QString();
        QTest::newRow("value followed by a blank keeps earlier edge")
            << QByteArray("Top:          5\r\nLeft:         12 \r\nTop:          9\r\n") << 5 << 163
            << QStringLiteral("'12 ' is not a valid integer value");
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
        QCOMPARE(errorOf([&] { readPositionFile(m_file.path(), pos); }), error);
        QTEST(pos.top, "top");
        QTEST(pos.left, "left");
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
