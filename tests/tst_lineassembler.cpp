#include "intake/lineassembler.h"

#include <QtTest>

class TestLineAssembler : public QObject
{
    Q_OBJECT
private slots:
    void feed_data();
    void feed();
    void pendingFlush();
};

void TestLineAssembler::feed_data()
{
    QTest::addColumn<QStringList>("chunks");
    // One result per chunk; a null text where the chunk completed no line.
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("pending");

    const QString x4096(4096, QLatin1Char('x'));
    const QString none;

    QTest::newRow("whole line") << QStringList{"A\r\n"} << QStringList{"A"} << "";
    QTest::newRow("split line") << QStringList{" -45.3  d", "Bm 123uVpp\r\n"}
                                << QStringList{none, " -45.3  dBm 123uVpp"} << "";
    QTest::newRow("CR and LF in separate chunks")
        << QStringList{"A\r", "\nB\r\n"} << QStringList{"A", "B"} << "";
    QTest::newRow("second LF is an empty line")
        << QStringList{"A\r", "\n", "\nB\n"} << QStringList{"A", none, "B"} << "";
    QTest::newRow("LF only") << QStringList{"A\nB\n"} << QStringList{"A\r\nB"} << "";
    QTest::newRow("CR only") << QStringList{"A\rB\r"} << QStringList{"A\r\nB"} << "";
    QTest::newRow("empty lines dropped") << QStringList{"\r\n\r\nA\r\n\n\r\r\n"} << QStringList{"A"} << "";
    QTest::newRow("lines and a partial one") << QStringList{"A\r\nB\r\nC"} << QStringList{"A\r\nB"} << "C";
    QTest::newRow("line of the longest length") << QStringList{x4096 + "\r\n"} << QStringList{x4096} << "";
    QTest::newRow("longer line in pieces") << QStringList{x4096 + "yy"} << QStringList{x4096} << "yy";
}

void TestLineAssembler::feed()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, results);
    QFETCH(QString, pending);

    LineAssembler assembler;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QString result = assembler.feed(chunks.at(i));
        QCOMPARE(result, results.at(i));
        QCOMPARE(result.isNull(), results.at(i).isNull());
    }
    QCOMPARE(assembler.hasPending(), !pending.isEmpty());
    QCOMPARE(assembler.takePending(), pending);
}

void TestLineAssembler::pendingFlush()
{
    LineAssembler assembler;
    QVERIFY(assembler.feed(QStringLiteral(" -7.0  dBm  56")).isNull());
    QVERIFY(assembler.hasPending());
    QCOMPARE(assembler.takePending(), QStringLiteral(" -7.0  dBm  56"));
    QVERIFY(!assembler.hasPending());

    // The late line end of a flushed line ends nothing more.
    QVERIFY(assembler.feed(QStringLiteral("\r\n")).isNull());
    QCOMPARE(assembler.feed(QStringLiteral(" -45.3  dBm 123uVpp\r\n")),
             QStringLiteral(" -45.3  dBm 123uVpp"));
}

QTEST_GUILESS_MAIN(TestLineAssembler)
#include "tst_lineassembler.moc"
