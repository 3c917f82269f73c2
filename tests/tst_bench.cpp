/*
 * Drives the whole program through its window and checks what corrections, the bench window, the
 * sweep and the plot actions make of a meter's readings. A test opens the form, in most cases
 * connects it to a pty, writes meter lines to the far end and waits until they show up in labels,
 * models or a recorded file. The arithmetic behind the expected values is meter level plus 30 dB
 * attenuator plus the table's loss at the current frequency. Several tests destroy the form and
 * open another on the same folder to see what is kept between runs.
 */
#include "app/main.h"
#include "common/usersettings.h"
#include "intake/csvrecorder.h"
#include "intake/formatfixed.h"
#include "link/comport.h"
#include "support/csvread.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "support/windowtest.h"
#include "views/benchview.h"
#include "views/sweepview.h"
#include "widgets/errorbox.h"

#include "support/readingspy.h"
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

namespace
{

// meterLine(-40) gives " -40.0  dBm 123uVpp" and a line end. The tests vary the level alone; the
// voltage is fixed.
QByteArray meterLine(double levelDb)
{
    return QByteArray::number(levelDb, 'f', 1).prepend(' ') + "  dBm 123uVpp\r\n";
}

/// Every key sequence the platform gives a standard meaning, but for text
/// formats: no field of the window has one.
QList<QKeySequence> standardKeys()
{
    QList<QKeySequence> keys;
    // Walks the enum by number, so it covers the standard keys from HelpContents to Cancel.
    // keyBindings() may give several sequences for one of them, or none.
    for (int k = QKeySequence::HelpContents; k <= QKeySequence::Cancel; ++k) {
        if (k != QKeySequence::Bold && k != QKeySequence::Italic && k != QKeySequence::Underline)
            keys += QKeySequence::keyBindings(QKeySequence::StandardKey(k));
    }
    // Emacs-style line editing, which text fields have on X11 desktops.
    for (const char *key : {"Ctrl+E", "Ctrl+K", "Ctrl+A", "Ctrl+D", "Ctrl+H"})
        keys += QKeySequence(QString::fromLatin1(key));
    return keys;
}

} // namespace

/// Corrections and the bench window in the whole program, against a meter
/// played on a pty.
class TestBench : public WindowTest
{
    Q_OBJECT

private:
    // Hides the base class's bool version, so that a failed connect is recorded as a failure of
    // the running test.
    void connectMeter() { QVERIFY(WindowTest::connectMeter()); }
    // The name is the same for each table, so a second call in one test replaces the first file.
    // Tests look for loss.csv in labels and titles.
    QString table(const QByteArray &csv)
    {
        const QString path = filePath(QStringLiteral("loss.csv"));
        writeFile(path, csv);
        return path;
    }

private slots:
    // Points Qt's standard paths at test locations, away from the settings of whoever runs the
    // test.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Must come before a form is opened, so that settings kept by one test do not reach the
        // next.
        QFile::remove(UserSettings::path());
        startWindowTest();
    }
    void cleanup() { endWindowTest(); }

    // Follows one corrected reading to each place that shows it: main window, bench, recorded file
    // and trace.
    void correctedLevelEverywhere()
    {
        TForm1 &f = openForm();
        f.loadCorrection(table("frequency,loss\n100,1\n2000,3\n3000,5\n"), true);
        QVERIFY(f.NoCorrectionAction->isEnabled());
        connectMeter();
        f.Button5->click(); // 2400
        QCOMPARE(m_pty->receive(11), QByteArray("$2400+00.0#"));
        f.BenchAction->trigger();
        BenchView *bench = f.benchView();
        QVERIFY(bench && bench->isVisible());
        const QString csv = filePath(QStringLiteral("run.csv"));
        // Recording starts before the meter sends, so both lines below land in the file.
        f.startRecording(csv);

        QVERIFY(m_pty->write(meterLine(-40) + meterLine(-40)));
        // 2400 is 400/1000 of the way from 2000 to 3000, so the loss is 3 + 0.4 * 2 = 3.8 dB and
        // the level -6.2 dBm. As power that is 10^-0.62 = 0.240 mW, the 240 µW expected of the
        // bench.
        const double shown = -40 + 30 + 3.8; // the loss at 2400 MHz lies between 3 and 5 dB
        QTRY_COMPARE_WITH_TIMEOUT(f.Label4->text(), FormatFixed(shown, 3, 1, QLatin1String(" dBm")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->BenchLevel->text(), QStringLiteral("-6.20 dBm"), 20000);
        QCOMPARE(f.Label8->text(), FormatFixed(std::pow(10.0, shown / 10), 3, 3, QLatin1String(" mW")));
        QCOMPARE(bench->BenchPower->text(), QStringLiteral("240 \u00b5W"));
        QCOMPARE(bench->BenchFrequency->text(), QStringLiteral("2400 MHz"));
        QCOMPARE(bench->BenchCorrection->text(), QStringLiteral("Loss 3.80 dB at 2400 MHz (loss.csv)"));

        f.RecordAction->trigger(); // stop
        const QList<QStringList> rows = readCsvWithPython(csv);
        // A header and one row for each of the two meter lines.
        QCOMPARE(rows.size(), 3);
        // mid(1) skips the header. Column 1 is the frequency, 2 the corrected level and 6 the
        // correction that went into it.
        for (const QStringList &row : rows.mid(1)) {
            QCOMPARE(row.at(1), QStringLiteral("2400"));
            QVERIFY(std::abs(row.at(2).toDouble() - shown) < 1e-9);
            QVERIFY(std::abs(row.at(6).toDouble() - 3.8) < 1e-9);
        }
        // The trace draws what the meter sent.
        QCOMPARE(f.intake().LevelSamples.at(f.intake().LevelSamples.size() - 1),
                 -40 + ReadingParser::LevelPlotOffset);

        // Unloaded, the next reading is the meter's plus the attenuator again.
        f.NoCorrectionAction->trigger();
        QVERIFY(!f.NoCorrectionAction->isEnabled());
        // A level other than before, so the wait below cannot succeed on the old text: -41 + 30 =
        // -11.
        QVERIFY(m_pty->write(meterLine(-41)));
        QTRY_COMPARE_WITH_TIMEOUT(bench->BenchLevel->text(), QStringLiteral("-11.00 dBm"), 20000);
        QCOMPARE(bench->BenchCorrection->text(), QStringLiteral("No correction table"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    // Scans 400 to 1000 MHz in steps of 200, which makes four points. The meter's level falls by 1
    // dB a step while the table's loss rises by 1 dB, so each corrected point is -19 dBm: -50 + 30
    // + 1 at 400, -53 + 30 + 4 at 1000.
    void aScanPutsCorrectedPointsInTheSweep()
    {
        TForm1 &f = openForm();
        f.loadCorrection(table("400,1\n1000,4\n"), false);
        connectMeter();
        f.Edit7->setText(QStringLiteral("400"));
        f.Edit8->setText(QStringLiteral("1000"));
        f.Edit9->setText(QStringLiteral("200"));
        // With an hour between its own ticks, the timer does not step the scan while the test is
        // waiting.
        f.Timer1->setInterval(3600 * 1000); // each tick is the test's
        f.SweepAction->trigger();
        SweepView *view = f.sweepView();
        ReadingSpy taken(f.session());
        view->SweepScan->click();
        for (int step = 0; step < 4; ++step) {
            f.Timer1Timer();
            // The step's command has to reach the meter before the meter answers it.
            QVERIFY(!m_pty->receive(10).isEmpty());
            QVERIFY(m_pty->write(meterLine(-50 - step)));
            // The next tick waits until this reading is taken, so that each reading belongs to the
            // frequency of its own step.
            QTRY_COMPARE_WITH_TIMEOUT(taken.count(), step + 1, 20000);
        }
        QVERIFY(!f.CheckBox4->isChecked()); // the last step ended the scan
        QTRY_COMPARE_WITH_TIMEOUT(view->model().frequencies(), (QList<int>{400, 600, 800, 1000}), 20000);
        // The table has points at 400 and 1000 only; 600 and 800 lie on the line between them, at
        // 2 and 3 dB.
        const QList<double> loss{1, 2, 3, 4};
        for (int step = 0; step < 4; ++step)
            QCOMPARE(*view->model().lastSweep(400 + 200 * step), -50 - step + 30 + loss[step]);
    }

    void benchControls()
    {
        TForm1 &f = openForm();
        connectMeter();
        f.BenchAction->trigger();
        BenchView &bench = *f.benchView();
        int beeps = 0;
        // Counts the beeps instead of sounding them.
        bench.setBeep([&] { ++beeps; });
        bench.BenchAverage->setValue(4);
        // The two readings below are 10 dB apart, less than this 20, and both go into the average.
        bench.BenchRestartStep->setValue(20);
        bench.BenchUpperOn->setChecked(true);
        bench.BenchUpper->setValue(-18);
        bench.BenchBeep->setChecked(true);

        // -10 and -20 dBm shown (meter -40 and -50, attenuator 30).
        QVERIFY(m_pty->write(meterLine(-40) + meterLine(-50)));
        QTRY_COMPARE_WITH_TIMEOUT(bench.meter().count(), qint64(2), 20000);
        // Brings the labels up to date now, so the comparisons below need no waiting.
        bench.refresh();
        // The average is taken over power, not decibels: 0.1 mW and 0.01 mW give 0.055 mW, which
        // is -12.60 dBm. A mean of the decibel values would be -15. As -12.60 is above the limit
        // of -18, the state is HIGH.
        QCOMPARE(bench.BenchLevel->text(), QStringLiteral("-12.60 dBm"));
        QCOMPARE(bench.BenchAverageState->text(), QStringLiteral("Averaging 2 of 4"));
        QCOMPARE(bench.BenchLimitState->text(), QStringLiteral("HIGH"));
        QCOMPARE(beeps, 1);
        QVERIFY(bench.BenchStatistics->text().startsWith(
            QStringLiteral("Count 2    Min -20.00 dBm    Max -10.00 dBm\n")));

        bench.BenchSetReference->click();
        QCOMPARE(bench.BenchReference->text(), QStringLiteral("Reference -12.60 dBm"));
        QCOMPARE(bench.BenchDelta->text(), QStringLiteral("\u0394 +0.00 dB    +0.00 %"));
        // An average over one leaves the last reading, -20 dBm, which is below the limit. Against
        // the reference that is 0.01 / 0.055 = 0.1818 of the power, hence -81.82 % and -7.40 dB.
        bench.BenchAverage->setValue(1);
        QCOMPARE(bench.BenchLevel->text(), QStringLiteral("-20.00 dBm"));
        QCOMPARE(bench.BenchLimitState->text(), QStringLiteral("PASS"));
        QCOMPARE(bench.BenchDelta->text(), QStringLiteral("\u0394 -7.40 dB    -81.82 %"));
        bench.BenchResetStatistics->click();
        QVERIFY(bench.BenchStatistics->text().startsWith(QStringLiteral("No readings yet")));

        // The limits and the averaging are kept for the next bench.
        bench.close();
        // openForm() builds the new window before it lets go of the old one, so the old one is
        // destroyed here first. The references f and bench are dead from here on.
        m_form.reset();
        TForm1 &again = openForm();
        again.BenchAction->trigger();
        BenchView &next = *again.benchView();
        QCOMPARE(next.BenchAverage->value(), 1);
        QVERIFY(next.BenchUpperOn->isChecked());
        QCOMPARE(next.BenchUpper->value(), -18.0);
        QVERIFY(!next.BenchLowerOn->isChecked());
        QVERIFY(next.BenchBeep->isChecked());
    }

    // Covers three cases in turn: a bad file while a table is in force, a restart with the good
    // file present, and a restart after it is gone.
    void badTableKeepsTheOneInForce()
    {
        TForm1 &f = openForm();
        f.loadCorrection(table("100,1\n"), true);
        const QString bad = filePath(QStringLiteral("bad.csv"));
        writeFile(bad, "100,1\n200,oops\n");
        // errorOf() returns an empty string when nothing is thrown, so the check also fails if the
        // bad file is accepted. The first line is valid, which shows that the message counts lines
        // from 1.
        QVERIFY(errorOf([&] {
                    f.loadCorrection(bad, true);
                }).contains(QStringLiteral("line 2: \"oops\" is not a number")));
        QCOMPARE(f.session()->correction()->path(), filePath(QStringLiteral("loss.csv")));

        // The table that loaded is loaded again at the next start.
        m_form.reset();
        TForm1 &again = openForm();
        QVERIFY(again.session()->correction());
        QCOMPARE(again.session()->correction()->points().size(), 1);

        // One that no longer loads gives one box and no table.
        m_form.reset();
        QVERIFY(QFile::remove(filePath(QStringLiteral("loss.csv"))));
        TForm1 &third = openForm();
        QVERIFY(!third.session()->correction());
        // One in all: the bad table above was thrown to the caller and caught there, so it added
        // no box.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(m_errors.first().startsWith(QStringLiteral("Cannot load correction table ")));
    }

    void aTableInForceIsInTheTitleAndTheLevelsTooltip()
    {
        TForm1 &f = openForm();
        const QString caption = f.windowTitle();
        f.Edit5->setText(QStringLiteral(" -40.0  dBm 100"));
        // Fired by hand, so that the tooltip is current when it is read on the next line.
        f.frames()->fire();
        QVERIFY(
            f.Label4->toolTip().contains(QStringLiteral("\u2212"
                                                        "40.0 dBm from the meter + 30 dB attenuator = \u2212"
                                                        "10.0 dBm")));

        // Both points carry the same loss, so 2400 MHz gives 3.42 without rounding questions: -40
        // + 30 + 3.42 = -6.58.
        f.loadCorrection(table("2000,3.42\n3000,3.42\n"), true);
        QCOMPARE(f.windowTitle(), caption + QStringLiteral(" - loss table loss.csv"));
        // connectMeter() would not do here: it expects the command for 433 MHz, while this test
        // sets 2400 before it connects.
        PtyPair pty;
        QVERIFY(pty.isOpen());
        f.ComPort->setPort(pty.slavePath());
        f.Edit6->setText(QStringLiteral("2400"));
        f.Button_Open->click();
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
        // Outlives the window, which is destroyed further down; its QPointer is null by then and
        // its destructor leaves the session alone.
        ReadingSpy taken(f.session());
        QVERIFY(pty.write(" -40.0  dBm 100\r\n"));
        QTRY_COMPARE(taken.count(), 1);
        f.frames()->fire();
        QVERIFY2(f.Label4->toolTip().contains(QStringLiteral(
                     "\u2212"
                     "40.0 dBm from the meter + 30 dB attenuator + 3.42 dB (loss.csv at 2400 MHz) = "
                     "\u2212"
                     "6.58 dBm")),
                 qPrintable(f.Label4->toolTip()));

        // Loaded again at the next start, and said so at once.
        m_form.reset();
        TForm1 &again = openForm();
        QCOMPARE(again.windowTitle(), caption + QStringLiteral(" - loss table loss.csv"));
        again.NoCorrectionAction->trigger();
        QCOMPARE(again.windowTitle(), caption);
    }

    // Checks each plot action for a shortcut that is present, is no standard key and is not used
    // by an earlier action in the list.
    void everyPlotActionHasAKeyOfItsOwn()
    {
        TForm1 &f = openForm();
        const QList<QKeySequence> taken = standardKeys();
        QList<QKeySequence> seen;
        for (QAction *action : f.plotActions()) {
            const QKeySequence key = action->shortcut();
            QVERIFY2(!key.isEmpty(), qPrintable(action->objectName()));
            QVERIFY2(!taken.contains(key), qPrintable(key.toString()));
            QVERIFY2(!seen.contains(key), qPrintable(key.toString()));
            QVERIFY(action->isShortcutVisibleInContextMenu());
            seen << key;
        }
        // The key works with the focus anywhere in the window, here in a field.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Edit6->setFocus();
        QTRY_VERIFY(f.Edit6->hasFocus());
        QTest::keySequence(&f, f.BenchAction->shortcut());
        QTRY_VERIFY(f.benchView() && f.benchView()->isVisible());
    }
};

// Supplies main() with an application object and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestBench)
#include "tst_bench.moc"
