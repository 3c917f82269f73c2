#include "intake/receivelog.h"

#include <QSignalSpy>
#include <QtTest>

class TestReceiveLog : public QObject
{
    Q_OBJECT
private slots:
    void append_data();
    void append();
    void clear_data();
    void clear();
    void olderLinesAreNotKept();
    void memoryStaysBounded();
};

void TestReceiveLog::append_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<qint64>("lineCount");
    QTest::addColumn<QStringList>("handedOff");

    const QString longLine(5000, QLatin1Char('7'));

    QTest::newRow("chunk X") << QStringList{"X"} << qint64(1) << QStringList{"X"};
    QTest::newRow("A CR LF B") << QStringList{"A\r\nB"} << qint64(2) << QStringList{"A", "B"};
    QTest::newRow("A CR LF") << QStringList{"A\r\n"} << qint64(2) << QStringList{"A"};
    QTest::newRow("empty line inside") << QStringList{"A\r\n\r\nB"} << qint64(3) << QStringList{"A", "B"};
    QTest::newRow("second chunk only") << QStringList{"A\r\nB", "C"} << qint64(3) << QStringList{"C"};
    QTest::newRow("empty chunk") << QStringList{"A", ""} << qint64(2) << QStringList{};
    QTest::newRow("lone CR and LF break nothing")
        << QStringList{"A\rB\nC"} << qint64(1) << QStringList{"A\rB\nC"};
    QTest::newRow("CR at chunk end, LF at next start")
        << QStringList{"A\r", "\nB"} << qint64(2) << QStringList{"\nB"};
    QTest::newRow("5000 characters") << QStringList{longLine} << qint64(1)
                                     << QStringList{longLine.left(4096)};
}

void TestReceiveLog::append()
{
    QFETCH(QStringList, chunks);
    QFETCH(qint64, lineCount);
    QFETCH(QStringList, handedOff);

    ReceiveLog log;
    QSignalSpy changes(&log, &ReceiveLog::changed);
    for (const QString &chunk : chunks)
        log.append(chunk);

    QCOMPARE(changes.count(), chunks.size());
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.lineCount(), lineCount);
    QCOMPARE(handOffLines(log), handedOff);
}

void TestReceiveLog::clear_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<int>("changes");

    QTest::newRow("log with text") << QStringList{"A\r\nB"} << 1;
    QTest::newRow("log holding one empty line") << QStringList{""} << 1;
    QTest::newRow("empty log") << QStringList{} << 0;
}

void TestReceiveLog::clear()
{
    QFETCH(QStringList, chunks);
    QFETCH(int, changes);

    ReceiveLog log;
    for (const QString &chunk : chunks)
        log.append(chunk);
    QSignalSpy spy(&log, &ReceiveLog::changed);
    log.clear();

    QCOMPARE(spy.count(), changes);
    QVERIFY(log.isEmpty());
    QCOMPARE(log.lineCount(), qint64(0));
    QCOMPARE(log.line(0), QString());
    QCOMPARE(handOffLines(log), QStringList{QString()});

    log.append(QStringLiteral("N"));
    QCOMPARE(log.lineCount(), qint64(1));
    QCOMPARE(handOffLines(log), QStringList{"N"});
}

void TestReceiveLog::olderLinesAreNotKept()
{
    ReceiveLog log;
    log.append(QStringLiteral("A\r\nB"));
    log.append(QStringLiteral("C\r\n\r\nD"));

    QCOMPARE(log.lineCount(), qint64(5));
    QCOMPARE(log.line(0), QString());
    QCOMPARE(log.line(2), QStringLiteral("C"));
    QCOMPARE(log.line(3), QString());
    QCOMPARE(log.line(4), QStringLiteral("D"));
    QCOMPARE(log.line(5), QString());
    QCOMPARE(log.line(-1), QString());
}

void TestReceiveLog::memoryStaysBounded()
{
    ReceiveLog log;
    for (int i = 0; i < 100000; ++i)
        log.append(QStringLiteral(" -45.3  dBm 123uVpp\r\n -7.0  d"));

    QCOMPARE(log.lineCount(), qint64(200000));
    QCOMPARE(log.keptLines(), (QStringList{" -45.3  dBm 123uVpp", " -7.0  d"}));
}

QTEST_GUILESS_MAIN(TestReceiveLog)
#include "tst_receivelog.moc"
