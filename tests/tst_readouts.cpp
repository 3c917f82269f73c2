/*
 * Feeds hand-built readings to readoutTexts and compares the label texts that come back, then
 * checks that the longest such texts fit the window's labels. The first tests need no widget; the
 * last builds the form from its Ui class, applies the layout details and measures one label per
 * row. The ReadoutWidth constants join the two halves, as they give the character counts from
 * which the widest texts are built.
 */
#include "app/layout.h"
#include "intake/formatfixed.h"
#include "intake/reading.h"
#include "intake/readouts.h"

#include <QLabel>
#include <QTest>
#include <limits>

/// The readouts' texts at the edges of what a reading can hold, and that the
/// widest of them fits its label.
class TestReadouts : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<double>("levelDbm");
        QTest::addColumn<double>("powerMilliwatt");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("amp");

        const double inf = std::numeric_limits<double>::infinity();
        // Powers are rounded to three decimals and amplitudes to one: 0.0295 shows as 0.030 and
        // 0.123 as 0.1.
        QTest::newRow("an ordinary reading") << -15.3 << 0.0295 << 0.123 << "-15.3 dBm"
                                             << "0.030 mW"
                                             << "0.1 uVpp";
        // The width counts after rounding: -1200.04 becomes "-1200.0", seven characters with sign
        // and point, and is accepted.
        QTest::newRow("the widest level that fits") << -1200.04 << 0.0 << 0.0 << "-1200.0 dBm"
                                                    << "0.000 mW"
                                                    << "0.0 uVpp";
        QTest::newRow("-1e308 dBm") << -1e308 << 0.0 << 0.0 << "out of range"
                                    << "0.000 mW"
                                    << "0.0 uVpp";
        // "100000.0" would need eight characters, one more than "-1200.0", so the whole text, unit
        // included, gives way to the out-of-range text. An infinite power ends the same way.
        QTest::newRow("a level one digit too wide") << 100000.0 << inf << 0.0 << "out of range"
                                                    << "out of range"
                                                    << "0.0 uVpp";
        QTest::newRow("the widest power that fits") << 50.0 << 99999.999 << 9999999.9 << "50.0 dBm"
                                                    << "99999.999 mW"
                                                    << "9999999.9 uVpp";
        QTest::newRow("power and amplitude one digit too wide") << 50.0 << 100000.0 << 99e9 << "50.0 dBm"
                                                                << "out of range"
                                                                << "out of range";
        // Each readout is judged by itself: the power stays 1.000 mW between a level and an
        // amplitude that cannot be shown.
        QTest::newRow("not a number")
            << std::numeric_limits<double>::quiet_NaN() << 1.0 << -inf << "out of range"
            << "1.000 mW"
            << "out of range";
    }
    void texts()
    {
        QFETCH(double, levelDbm);
        QFETCH(double, powerMilliwatt);
        QFETCH(double, amplitude);
        Reading r;
        r.levelDbm = levelDbm;
        r.powerMilliwatt = powerMilliwatt;
        r.peakPowerMilliwatt = powerMilliwatt;
        r.amplitude = amplitude;
        const ReadoutTexts texts = readoutTexts(r, true, true);
        QTEST(texts.Label4, "level");
        QTEST(*texts.Label8, "power");
        QTEST(texts.Label7, "amp");
    }

    // The peak readout has room for one digit less than the power readout: 10000 would be
    // "10000.000", nine characters, and is refused here, while a power of 99999.999 passes in the
    // table above.
    void peakHasItsOwnBound()
    {
        Reading r;
        r.peakPowerMilliwatt = 9999.999;
        QCOMPARE(*readoutTexts(r, true, true).Label15, QStringLiteral("9999.999 mW"));
        r.peakPowerMilliwatt = 10000;
        QCOMPARE(*readoutTexts(r, true, true).Label15, QStringLiteral("out of range"));
    }

    void widestTextsFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Digits are all as wide as one another in the window's font.
        const auto widest = [](int characters, int decimals, const char *unit) {
            // For 7 characters and 1 decimal this makes seven 8s, puts the minus at index 0 and
            // the point at 7 - 1 - 1 = 5, which gives "-8888.8" before the unit.
            QString number(characters, QLatin1Char('8'));
            number[0] = QLatin1Char('-');
            number[characters - decimals - 1] = QLatin1Char('.');
            return number + QLatin1String(unit);
        };
        QTest::newRow("level") << "Label4" << widest(ReadoutWidth::Level, 1, " dBm");
        // A power has no minus sign, so the first character is turned back into a digit: 9
        // characters with 3 decimals give "88888.888 mW".
        QTest::newRow("power") << "Label8"
                               << QString(widest(ReadoutWidth::Power, 3, " mW")).replace(0, 1, u'8');
        QTest::newRow("peak power") << "Label15"
                                    << QString(widest(ReadoutWidth::PeakPower, 3, " mW")).replace(0, 1, u'8');
        QTest::newRow("amplitude")
            << "Label7" << QString(widest(ReadoutWidth::Amplitude, 1, " uVpp")).replace(0, 1, u'8');
        for (const char *name : {"Label4", "Label8", "Label15", "Label7"})
            QTest::newRow(qPrintable(QStringLiteral("out of range in ") + QLatin1String(name)))
                << QString::fromLatin1(name) << QString::fromLatin1(OutOfRangeText);
    }
    void widestTextsFit()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QWidget window;
        Ui::TForm1 ui;
        ui.setupUi(&window);
        applyLayoutDetails(ui, &window);
        auto *label = window.findChild<QLabel *>(name);
        QVERIFY(label);
        label->setText(text);
        // The size hint follows the text just set, while width() is what the layout gave the
        // label, so the window need not be shown for the comparison.
        QVERIFY2(
            label->sizeHint().width() <= label->width(),
            qPrintable(QStringLiteral("%1 px for %2 px").arg(label->sizeHint().width()).arg(label->width())));
    }
};

QTEST_MAIN(TestReadouts)
#include "tst_readouts.moc"
