/*
 * Checks a receive log that holds only the lines of its latest append but goes on counting the
 * earlier ones. The tests fill it through lines() and read it back as plain strings through
 * texts(), mostly by way of handOffLines(), while a signal spy counts the changed signals. Table
 * rows drive the append and clear tests; the last two tests look at what is left after several
 * appends.
 */
#include "intake/receivelog.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{

ReceivedLines lines(const QStringList &texts)
{
    ReceivedLines out;
    for (const QString &text : texts)
        out.append(ReceivedLine{text, 0, 0});
    return out;
}

QStringList texts(const ReceivedLines &lines)
{
    QStringList out;
    for (const ReceivedLine &line : lines)
        out.append(line.text);
    return out;
}

} // namespace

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
    QTest::addColumn<QList<QStringList>>("appends");
    QTest::addColumn<qint64>("lineCount");
    QTest::addColumn<QStringList>("handedOff");

    // Longer than the 4096 characters that the last row expects to be left of a line.
    const QString longLine(5000, QLatin1Char('7'));

    QTest::newRow("one line") << QList<QStringList>{{"X"}} << qint64(1) << QStringList{"X"};
    QTest::newRow("two lines") << QList<QStringList>{{"A", "B"}} << qint64(2) << QStringList{"A", "B"};
    QTest::newRow("equal lines both kept")
        << QList<QStringList>{{"A", "A"}} << qint64(2) << QStringList{"A", "A"};
    // Empty lines are neither counted nor handed off, so three texts give a count of 2.
    QTest::newRow("empty line dropped")
        << QList<QStringList>{{"A", "", "B"}} << qint64(2) << QStringList{"A", "B"};
    QTest::newRow("second append only")
        << QList<QStringList>{{"A", "B"}, {"C"}} << qint64(3) << QStringList{"C"};
    // The empty second append leaves the count at 1 but empties the hand-off, and it still has to
    // emit changed, as append() expects one signal per append.
    QTest::newRow("empty append") << QList<QStringList>{{"A"}, {}} << qint64(1) << QStringList{};
    QTest::newRow("5000 characters") << QList<QStringList>{{longLine}} << qint64(1)
                                     << QStringList{longLine.left(4096)};
}

void TestReceiveLog::append()
{
    QFETCH(QList<QStringList>, appends);
    QFETCH(qint64, lineCount);
    QFETCH(QStringList, handedOff);

    ReceiveLog log;
    QSignalSpy changes(&log, &ReceiveLog::changed);
    for (const QStringList &append : appends)
        log.append(lines(append));

    QCOMPARE(changes.count(), appends.size());
    QCOMPARE(log.lineCount(), lineCount);
    QCOMPARE(texts(handOffLines(log)), handedOff);
}

void TestReceiveLog::clear_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<int>("changes");

    QTest::newRow("log with text") << QStringList{"A", "B"} << 1;
    QTest::newRow("empty log") << QStringList{} << 0;
}

void TestReceiveLog::clear()
{
    QFETCH(QStringList, appended);
    QFETCH(int, changes);

    ReceiveLog log;
    if (!appended.isEmpty())
        log.append(lines(appended));
    // Made after the filling append, so that it counts the signal of clear() alone; an already
    // empty log emits none.
    QSignalSpy spy(&log, &ReceiveLog::changed);
    log.clear();

    QCOMPARE(spy.count(), changes);
    QVERIFY(log.isEmpty());
    QCOMPARE(log.lineCount(), qint64(0));
    QCOMPARE(log.line(0), QString());
    // A cleared log hands off one empty line, unlike an empty append, which hands off no line.
    QCOMPARE(texts(handOffLines(log)), QStringList{QString()});

    log.append(lines({"N"}));
    QCOMPARE(log.lineCount(), qint64(1));
    QCOMPARE(texts(handOffLines(log)), QStringList{"N"});
}

void TestReceiveLog::olderLinesAreNotKept()
{
    ReceiveLog log;
    log.append(lines({"A", "B"}));
    log.append(lines({"C", "D"}));

    QCOMPARE(log.lineCount(), qint64(4));
    // Indexes follow the whole count: A and B were 0 and 1 and are gone, so C is 2. A dropped,
    // negative or too high index gives an empty string.
    QCOMPARE(log.line(0), QString());
    QCOMPARE(log.line(2), QStringLiteral("C"));
    QCOMPARE(log.line(3), QStringLiteral("D"));
    QCOMPARE(log.line(4), QString());
    QCOMPARE(log.line(-1), QString());
}

void TestReceiveLog::memoryStaysBounded()
{
    ReceiveLog log;
    for (int i = 0; i < 100000; ++i)
        log.append(lines({" -45.3  dBm 123uVpp", " -7.0  d"}));

    QCOMPARE(log.lineCount(), qint64(200000));
    // 100000 appends of two lines count to 200000, yet only the last pair is held.
    QCOMPARE(texts(log.keptLines()), (QStringList{" -45.3  dBm 123uVpp", " -7.0  d"}));
}

QTEST_GUILESS_MAIN(TestReceiveLog)
#include "tst_receivelog.moc"
