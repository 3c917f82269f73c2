/*
 * Checks how LineAssembler cuts a byte stream, arriving in arbitrary chunks, into lines of text.
 * Completed lines come out of feed(), and an unfinished one stays inside until more bytes arrive
 * or takePending() removes it. State carries over between chunks, including whether the last byte
 * was a CR.
 */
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
    QTest::addColumn<QByteArrayList>("chunks");
    // The lines each chunk completes, in order.
    QTest::addColumn<QList<QStringList>>("results");
    QTest::addColumn<QString>("pending");

    const QByteArray x4096(4096, 'x');
    const QString s4096(4096, QLatin1Char('x'));

    QTest::newRow("whole line") << QByteArrayList{"A\r\n"} << QList<QStringList>{{"A"}} << "";
    QTest::newRow("split line") << QByteArrayList{" -45.3  d", "Bm 123uVpp\r\n"}
                                << QList<QStringList>{{}, {" -45.3  dBm 123uVpp"}} << "";
    // The CR alone completes A in the first chunk. The LF that opens the next chunk belongs to
    // that CR and must not end a second line.
    QTest::newRow("CR and LF in separate chunks")
        << QByteArrayList{"A\r", "\nB\r\n"} << QList<QStringList>{{"A"}, {"B"}} << "";
    // Only one LF belongs to the CR. The next one ends an empty line, which is dropped, so the
    // third chunk yields just B.
    QTest::newRow("second LF is an empty line")
        << QByteArrayList{"A\r", "\n", "\nB\n"} << QList<QStringList>{{"A"}, {}, {"B"}} << "";
    QTest::newRow("LF only") << QByteArrayList{"A\nB\n"} << QList<QStringList>{{"A", "B"}} << "";
    QTest::newRow("CR only") << QByteArrayList{"A\rB\r"} << QList<QStringList>{{"A", "B"}} << "";
    QTest::newRow("empty lines dropped")
        << QByteArrayList{"\r\n\r\nA\r\n\n\r\r\n"} << QList<QStringList>{{"A"}} << "";
    QTest::newRow("equal lines kept") << QByteArrayList{"A\r\nA\r\n"} << QList<QStringList>{{"A", "A"}} << "";
    QTest::newRow("lines and a partial one")
        << QByteArrayList{"A\r\nB\r\nC"} << QList<QStringList>{{"A", "B"}} << "C";
    // The length of 14 is given because the text would otherwise end at its first NUL byte.
    QTest::newRow("NUL bytes dropped")
        << QByteArrayList{QByteArray("\0-3.0\0  dBm\0\r\n", 14)} << QList<QStringList>{{"-3.0  dBm"}} << "";
    QTest::newRow("8-bit bytes as Latin-1")
        << QByteArrayList{"\xb5V\r\n"} << QList<QStringList>{{QString(QChar(0xb5)) + "V"}} << "";
    QTest::newRow("line of the longest length")
        << QByteArrayList{x4096 + "\r\n"} << QList<QStringList>{{s4096}} << "";
    // A line is given out at 4096 characters even without a line end, and the two that follow
    // start the next one.
    QTest::newRow("longer line in pieces")
        << QByteArrayList{x4096 + "yy"} << QList<QStringList>{{s4096}} << "yy";
}

void TestLineAssembler::feed()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<QStringList>, results);
    QFETCH(QString, pending);

    LineAssembler assembler;
    // Each chunk gets a new list, so results needs one entry for each chunk, an empty one where no
    // line is completed.
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QStringList lines;
        assembler.feed(chunks.at(i), lines);
        QCOMPARE(lines, results.at(i));
    }
    // This has to come first, since takePending() empties the assembler.
    QCOMPARE(assembler.hasPending(), !pending.isEmpty());
    QCOMPARE(assembler.takePending(), pending);
}

void TestLineAssembler::pendingFlush()
{
    LineAssembler assembler;
    QStringList lines;
    assembler.feed(" -7.0  dBm  56", lines);
    QVERIFY(lines.isEmpty());
    QVERIFY(assembler.hasPending());
    QCOMPARE(assembler.takePending(), QStringLiteral(" -7.0  dBm  56"));
    QVERIFY(!assembler.hasPending());

    // The late line end of a flushed line ends nothing more.
    assembler.feed("\r\n", lines);
    QVERIFY(lines.isEmpty());
    assembler.feed(" -45.3  dBm 123uVpp\r\n", lines);
    QCOMPARE(lines, QStringList{" -45.3  dBm 123uVpp"});
}

QTEST_GUILESS_MAIN(TestLineAssembler)
#include "tst_lineassembler.moc"
