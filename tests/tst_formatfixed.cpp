#include "intake/formatfixed.h"

#include <QtTest>
#include <cmath>
#include <limits>

class TestFormatFixed : public QObject
{
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void unitFollows_data() { formats_data(); }
    void unitFollows();
    void boundedWidth_data();
    void boundedWidth();
};

void TestFormatFixed::formats_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");

    QTest::newRow("level readout") << -45.3 + 30 << 3 << 1 << "-15.3";
    QTest::newRow("tie rounds up") << 2.25 << 3 << 1 << "2.3";
    QTest::newRow("negative tie rounds away from zero") << -15.25 << 3 << 1 << "-15.3";
    QTest::newRow("sum that is an exact tie") << -45.25 + 30 << 3 << 1 << "-15.3";
    // 0.0295 is stored slightly too low, so rounding it straight to 3 places would give 0.029.
    // Rounded first to 18 digits, with the 0 before the point counted, it is 0.02950000000000000,
    // and that tie goes up to 0.030.
    QTest::newRow("just below a tie after 17 places") << 0.0295 << 3 << 3 << "0.030";
    QTest::newRow("power readout") << std::pow(10.0, 2.3) << 3 << 3 << "199.526";
    // The sum is about -0.04: its digits round to zero, but the sign stays because the value is
    // below zero. The next row has only the sign bit set and gets no sign.
    QTest::newRow("negative rounding to zero") << -30.04 + 30 << 3 << 1 << "-0.0";
    QTest::newRow("negative zero has no sign") << -0.0 << 3 << 1 << "0.0";
    QTest::newRow("tiny power") << 1e-7 << 3 << 3 << "0.000";
    QTest::newRow("leading zero kept") << 0.5 << 3 << 1 << "0.5";
    QTest::newRow("carry into new digit") << 9.96 << 3 << 1 << "10.0";
    QTest::newRow("no thousands separator") << 1234567.0 << 3 << 2 << "1234567.00";
    QTest::newRow("padded to width") << 5.0 << 6 << 1 << "   5.0";
    QTest::newRow("negative padded") << -5.0 << 6 << 1 << "  -5.0";
    QTest::newRow("no decimals") << 2.5 << 3 << 0 << "  3";
    QTest::newRow("digits past the 18th written as 0") << 0x1p70 << 3 << 1 << "1180591620717411300000.0";
    QTest::newRow("18 digits then rounding") << 0.1 << 3 << 18 << "0.100000000000000010";
    QTest::newRow("exact tie at the 19th digit rounds up")
        << 1000000000000000.125 << 3 << 2 << "1000000000000000.13";
    // 2^-18 is 0.000003814697265625. Its final 5 is the 19th digit, so it rounds the 2 before it
    // up to 3, and the 18th place is filled with 0.
    QTest::newRow("exact tie at the 18th place rounds up") << 0x1p-18 << 3 << 18 << "0.000003814697265630";
    QTest::newRow("smallest double") << std::numeric_limits<double>::denorm_min() << 3 << 18
                                     << "0.000000000000000000";
    QTest::newRow("just below 2^120 stays fixed")
        << std::nextafter(0x1p120, 0.0) << 3 << 1 << "1329227995784915730000000000000000000.0";
    // From here on the text has one decimal whatever is asked for, with a blank where a minus sign
    // would stand.
    QTest::newRow("2^120 in exponent form") << 0x1p120 << 3 << 1 << " 1.3E+0036";
    QTest::newRow("exponent form ignores decimals") << 2e48 << 3 << 3 << " 2.0E+0048";
    QTest::newRow("negative exponent form") << -2e48 << 3 << 1 << "-2.0E+0048";
    QTest::newRow("exponent form carry") << 9.96e48 << 3 << 1 << " 1.0E+0049";
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << 3 << 1 << " 1.8E+0308";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 3 << 1 << "NAN";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 3 << 1 << "-INF";
}

void TestFormatFixed::formats()
{
    QFETCH(double, value);
    QFETCH(int, width);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(FormatFixed(value, width, decimals), expected);
}

void TestFormatFixed::unitFollows()
{
    QFETCH(double, value);
    QFETCH(int, width);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(FormatFixed(value, width, decimals, QLatin1String(" mW")), expected + QLatin1String(" mW"));
}

void TestFormatFixed::boundedWidth_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("maxCharacters");
    QTest::addColumn<QString>("expected");

    QTest::newRow("fits") << -115.3 << 1 << 7 << "-115.3 dBm";
    QTest::newRow("fits exactly") << -1200.04 << 1 << 7 << "-1200.0 dBm";
    QTest::newRow("one character too many") << -12000.0 << 1 << 7 << "out of range";
    QTest::newRow("rounding makes it too wide") << 99999.9996 << 3 << 9 << "out of range";
    QTest::newRow("-1e308 dBm") << -1e308 << 1 << 7 << "out of range";
    QTest::newRow("exponent form is never shown") << 2e48 << 1 << 20 << "out of range";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1 << 7 << "out of range";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 1 << 7 << "out of range";
}

void TestFormatFixed::boundedWidth()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(int, maxCharacters);
    QFETCH(QString, expected);
    const QString text = FormatFixedWithin(value, decimals, maxCharacters, QLatin1String(" dBm"));
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestFormatFixed)
#include "tst_formatfixed.moc"
