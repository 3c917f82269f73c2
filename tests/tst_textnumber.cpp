/*
 * Checks TextToNumber, which reads a number from the front of a text and ignores what follows it.
 * One table pairs texts with the double expected, with 0 for texts that hold no number; the other
 * lists texts whose value exceeds the range of a double and must raise AppError.
 */
#include "common/apperror.h"
#include "intake/textnumber.h"

#include <QtTest>

class TestTextNumber : public QObject
{
    Q_OBJECT
private slots:
    void converts_data();
    void converts();
    void overflowThrows_data();
    void overflowThrows();
};

void TestTextNumber::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("plain") << "-45.3" << -45.3;
    QTest::newRow("plus sign") << "+5.2" << 5.2;
    QTest::newRow("leading blanks skipped") << "   56" << 56.0;
    QTest::newRow("tab not skipped") << "\t56" << 0.0;
    QTest::newRow("point without digits") << "5." << 5.0;
    QTest::newRow("lone point") << "." << 0.0;
    QTest::newRow("fraction only") << "-.5" << -0.5;
    QTest::newRow("exponent") << "1.5e3" << 1500.0;
    QTest::newRow("negative exponent") << "25E-1" << 2.5;
    QTest::newRow("stops at letter keeps point") << "12.3x" << 12.3;
    QTest::newRow("stops at blank keeps sign") << "-7 " << -7.0;
    QTest::newRow("stops at u") << "1.5u" << 1.5;
    QTest::newRow("integer then u") << "12u" << 12.0;
    QTest::newRow("second point") << "1.2.3" << 1.2;
    QTest::newRow("complete exponent then letter") << "1e5x" << 100000.0;
    QTest::newRow("E without digits") << "2E" << 2.0;
    // The exponent counts only once it has digits: here "e+" is dropped and -1 remains.
    QTest::newRow("E and sign without digits") << "-1e+x" << -1.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("blanks only") << "    " << 0.0;
    QTest::newRow("lone sign") << "-" << 0.0;
    QTest::newRow("sign then blank") << "- 5" << 0.0;
    QTest::newRow("letter") << "x12" << 0.0;
    QTest::newRow("comma is no separator") << "3,5" << 3.0;
    QTest::newRow("non-ASCII digit stops") << QString::fromUtf8("4\u0663") << 4.0;
    QTest::newRow("too small gives zero") << "1e-400" << 0.0;
    // An exponent with too many digits for an integer still means underflow to zero, not an error.
    QTest::newRow("huge negative exponent gives zero") << "-5e-99999999999999999999" << 0.0;
    QTest::newRow("zero with huge exponent") << "0e99999" << 0.0;
    QTest::newRow("largest double") << "1.7976931348623157e308" << 1.7976931348623157e308;
}

void TestTextNumber::converts()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    // QCOMPARE on doubles allows a tiny relative difference, but none when zero is expected, so
    // the zero rows need an exact zero.
    QCOMPARE(TextToNumber(text), expected);
}

void TestTextNumber::overflowThrows_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("exponent too large") << "1e309";
    QTest::newRow("negative and too large") << "-2.5E400x";
    // 400 nines are close to 1e400, above the largest double of about 1.8e308, though no exponent
    // is written.
    QTest::newRow("many digits") << QString(400, QLatin1Char('9'));
    QTest::newRow("huge exponent digits") << "1e99999999999999999999999";
}

void TestTextNumber::overflowThrows()
{
    QFETCH(QString, text);
    try {
        TextToNumber(text);
        // QFAIL returns from the function, so it is reached only if no exception came.
        QFAIL("no error raised");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("Floating point overflow"));
    }
}

QTEST_GUILESS_MAIN(TestTextNumber)
#include "tst_textnumber.moc"
