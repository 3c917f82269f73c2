/*
 * Runs the plan window inside the whole program, in real time, against a played meter. A test
 * writes a plan as CSV, opens it in the window and starts it; the frequency commands travel
 * through a pseudo-terminal to the played meter, whose lines come back as readings. What is
 * checked is the far end of that path: the table, chart, prompts, saved files and clipboard. The
 * program adds the attenuator to each reading, so the played levels or the expected ones take it
 * into account. Real dwells make the runs last seconds, hence the long timeouts.
 */
#include "app/main.h"
#include "views/planview.h"
#include "common/usersettings.h"
#include "link/comport.h"
#include "measure/correctiontable.h"
#include "plan/response.h"
#include "session/metersession.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "support/windowtest.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>

namespace
{

// A filter with 2 dB loss at 2400 MHz, the same on both sides. At 2350 and 2450, x is -1 and 1 and
// the loss 2 + 10 log10(2), about 5 dB. So the 3 dB bandwidth is 100 MHz, the value
// filterResponseWithMarkers() looks for.
double knownLossDb(double mhz)
{
    const double x = (mhz - 2400) / 50;
    return 2 + 10 * std::log10(1 + std::pow(x, 6));
}

/// The meter's far end: every 20 ms a line at the level the function gives for the frequency last commanded.
class PlayedMeter : public QObject
{
public:
    PlayedMeter(PtyPair &pty, std::function<double(int mhz)> level) : m_pty(pty), m_level(std::move(level))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Bytes are gathered across ticks, since a command may arrive in pieces.
            m_received += m_pty.readAll();
            static const QRegularExpression command(QStringLiteral(R"(\$(\d+)\+00\.0#)"));
            QRegularExpressionMatchIterator it = command.globalMatch(QString::fromLatin1(m_received));
            // Several commands may have come since the last tick; the last one wins.
            while (it.hasNext())
                m_mhz = it.next().captured(1).toInt();
            // Keeps the tail for a command cut in two. A four-digit command has 11 bytes, so 16
            // hold any unfinished part of it. A whole command left in the tail is matched again
            // and merely sets the same frequency.
            m_received = m_received.right(16);
            // Until a first command comes, the function is asked for 0 MHz and has to cope with
            // it.
            const double dbm = m_level(m_mhz);
            // Rounded to a tenth of a dB, so no test can expect finer steps in a single reading.
            m_pty.write(QByteArray::number(dbm, 'f', 1).prepend(' ') + "  dBm 123\r\n");
        });
        m_timer.start(20);
    }

private:
    // Not owned. The timer reads and writes it every 20 ms, so the terminal has to outlive this
    // object.
    PtyPair &m_pty;
    std::function<double(int)> m_level;
    QTimer m_timer;
    QByteArray m_received;
    int m_mhz = 0;
};

/// Saves a picture of the window when CORVANERF_PLAN_SHOTS names a folder (run under Xvfb for the README).
void shoot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVANERF_PLAN_SHOTS");
    if (folder.isEmpty())
        return;
    // A fixed size, then a short wait for layout and painting, so that the pictures compare from
    // run to run.
    window->resize(960, 820);
    QTest::qWait(200);
    window->grab().save(folder + QLatin1Char('/') + name);
}

QString planFile(const QString &path, const QByteArray &rows)
{
    // The header names nine columns, but a row may stop early: "a,1000,50,300" gives a name,
    // frequency, settle and dwell and no limits.
    writeFile(path, QByteArray("name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,"
                               "source_commands\n") +
                        rows);
    return path;
}

} // namespace

/// The plan window in the whole program, against a meter played on a pty.
class TestPlanView : public WindowTest
{
    Q_OBJECT

private:
    PlanView &openView(TForm1 &f)
    {
        f.PlanAction->trigger();
        PlanView *view = f.planView();
        // A reference is returned, so a missing window ends the program here rather than at its
        // first use.
        if (!view)
            qFatal("no plan window");
        return *view;
    }

private slots:
    // Moves the standard folders to test locations before any test asks for a path, which keeps
    // the user's own files out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Without this, a window size or choice saved by one test would be the starting point of
        // the next.
        QFile::remove(UserSettings::path());
        startWindowTest();
    }
    void cleanup() { endWindowTest(); }

    void opensFromThePlotMenuAndKeepsItsPlace()
    {
        TForm1 &f = openForm();
        QCOMPARE(f.PlanAction->text(), QStringLiteral("Measurement plan..."));
        QVERIFY(f.plotActions().contains(f.PlanAction));
        QVERIFY(!f.PlanAction->shortcut().isEmpty());
        PlanView &view = openView(f);
        QCOMPARE(view.objectName(), QStringLiteral("PlanView"));
        QCOMPARE(view.windowTitle(), QStringLiteral("Plan"));
        QVERIFY(view.isVisible());
        // A size no default is likely to have. The form is then destroyed and built anew, so the
        // size can only come back from the settings.
        view.resize(1111, 777);
        view.close();
        m_form.reset();
        TForm1 &again = openForm();
        PlanView &next = openView(again);
        QCOMPARE(next.size(), QSize(1111, 777));
        QCOMPARE(next.PlanChoice->currentText(), QStringLiteral("5.8 GHz band A"));
        // The scanner's range from the window's fields.
        next.PlanChoice->setCurrentText(QStringLiteral("Scanner range"));
        const Plan scan = next.chosenPlan();
        QVERIFY(!scan.steps.isEmpty());
        // The scan starts where the window's own field says, not at a frequency fixed in the plan.
        QCOMPARE(scan.steps.first().frequencyMhz, again.UpDown6->position());
    }

    void runsTheRBandWithLimits()
    {
        TForm1 &f = openForm();
        QVERIFY(connectMeter());
        // Taken off each played level, as the program adds it back. The table then shows the plain
        // numbers whatever the attenuator is set to.
        const int attenuator = f.UpDown10->position();
        // Each channel 1 dB above the one before, R4 well below: it fails its lower limit.
        PlayedMeter meter(*m_pty, [&](int mhz) {
            // The place of the frequency in the band, from 0. Channel 7 plays 22 + 7 = 29, and
            // channel 3 plays 10, below the lower limit of 20. The others lie between 22 and 28
            // and pass.
            const int channel = int(BuiltinPlans::videoBandMhz('R').indexOf(mhz));
            return (channel == 3 ? 10.0 : 22.0 + channel) - attenuator;
        });
        QByteArray rows;
        // Settle 60 and dwell 300 leave room for about 15 lines per step at one every 20 ms. The
        // limits are 20 and 30.
        for (const PlanStep &s : BuiltinPlans::videoBand('R').steps)
            rows += QStringLiteral("%1,%2,60,300,20,30\n").arg(s.name).arg(s.frequencyMhz).toUtf8();
        PlanView &view = openView(f);
        view.openPlan(planFile(filePath(QStringLiteral("r.csv")), rows));
        view.PlanStart->click();
        QVERIFY(view.runner().active());
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::Finished, 60000);

        QCOMPARE(view.PlanTable->rowCount(), 8);
        for (int row = 0; row < 8; ++row) {
            QCOMPARE(view.PlanTable->item(row, PlanView::Name)->text(), QStringLiteral("R%1").arg(row + 1));
            QCOMPARE(view.PlanTable->item(row, PlanView::State)->text(),
                     row == 3 ? QStringLiteral("LOW") : QStringLiteral("PASS"));
        }
        // The last channel has the highest mean and the fourth the lowest; a mean that is neither
        // has no tip.
        QCOMPARE(view.PlanTable->item(7, PlanView::Mean)->text(), QStringLiteral("29.00"));
        QCOMPARE(view.PlanTable->item(7, PlanView::Mean)->toolTip(), QStringLiteral("The highest mean"));
        QCOMPARE(view.PlanTable->item(3, PlanView::Mean)->toolTip(), QStringLiteral("The lowest mean"));
        QCOMPARE(view.PlanTable->item(0, PlanView::Mean)->toolTip(), QString());
        const QChart *chart = view.PlanChart->chart();
        QStringList series;
        for (const QAbstractSeries *s : chart->series())
            series << s->name();
        // One pass draws one curve, and the limits add one each. The curve has a point for each of
        // the eight steps.
        QCOMPARE(series, (QStringList{QStringLiteral("Pass 1"), QStringLiteral("Lower limit"),
                                      QStringLiteral("Upper limit")}));
        QCOMPARE(static_cast<const QLineSeries *>(chart->series().first())->count(), 8);
        shoot(&view, QStringLiteral("plan-r-band.png"));

        const QString csv = filePath(QStringLiteral("results.csv"));
        view.saveCsv(csv);
        // Five comment lines and the column names come first, so data starts at index 6 and R4,
        // the fourth step, is at index 9.
        const QList<QByteArray> lines = readFile(csv).split('\n');
        QCOMPARE(lines[0], QByteArray("# attenuator: ") + QByteArray::number(attenuator) + " dB");
        QCOMPARE(lines[1], QByteArray("# table: none"));
        QCOMPARE(lines[2], QByteArray("# port: ") + m_pty->slavePath().toUtf8());
        QVERIFY(lines[4].startsWith("# start: "));
        QCOMPARE(lines[5],
                 QByteArray("pass,name,frequency_mhz,count,mean_dbm,min_dbm,max_dbm,sigma_db,power_mw,state,"
                            "reference_dbm,difference_db"));
        // All readings of the step are equal, so mean, minimum and maximum are 10, sigma is 0 and
        // the power is 10 mW. The two empty fields at the end are the reference and the
        // difference, as none is stored. The count depends on timing and is left unchecked.
        QVERIFY2(lines[9].startsWith("1,R4,5769,") && lines[9].endsWith(",10,10,10,0,10,LOW,,"),
                 lines[9].constData());

        view.PlanCopy->click();
        QVERIFY(QGuiApplication::clipboard()->text().contains(QLatin1String("R4")));
        QVERIFY(QGuiApplication::clipboard()->text().contains(QLatin1String("LOW")));
        const QString pdf = filePath(QStringLiteral("report.pdf"));
        view.saveReport(pdf);
        QVERIFY(readFile(pdf).startsWith("%PDF"));
        if (const QString folder = qEnvironmentVariable("CORVANERF_PLAN_SHOTS"); !folder.isEmpty())
            QFile::copy(pdf, folder + QStringLiteral("/plan-report.pdf"));
    }

    void manualStepsTakeSpaceAndEsc()
    {
        TForm1 &f = openForm();
        QVERIFY(connectMeter());
        PlayedMeter meter(*m_pty, [](int) { return -10.0; });
        PlanView &view = openView(f);
        view.PlanChoice->setCurrentText(QStringLiteral("Power levels at one channel"));
        view.PlanChannel->setValue(5732);
        // The comma separates the levels, so this makes two manual steps on the one channel.
        view.PlanLevels->setText(QStringLiteral("25 mW, 200 mW"));
        view.PlanStart->click();
        QCOMPARE(view.runner().state(), PlanRunner::State::WaitingForNext);
        QVERIFY(view.PlanPrompt->text().startsWith(QStringLiteral("Set the transmitter to 5732 MHz, 25 mW")));
        view.activateWindow();
        // The keys are sent once the window is active, since a key meant for it could otherwise go
        // unheeded.
        QTRY_VERIFY(view.isActiveWindow());
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(view.runner().state(), PlanRunner::State::Running);
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::WaitingForNext, 20000);
        QVERIFY(view.PlanPrompt->text().contains(QLatin1String("200 mW")));
        // The runner already waits at the second step while late lines of the first may still come
        // in. So the first result is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(view.PlanTable->item(0, PlanView::State)->text(), QStringLiteral("PASS"),
                                  20000);
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(view.runner().state(), PlanRunner::State::Stopped);
        // The second step was stopped before it was measured and leaves no row.
        QCOMPARE(view.PlanTable->rowCount(), 1);
    }

    void lostMeterPausesThePlanUntilItIsBack()
    {
        TForm1 &f = openForm();
        QVERIFY(connectMeter());
        // A level of its own for each frequency: 2000 MHz plays -20. The mean thus tells which
        // frequency the meter was really on.
        auto meter = std::make_unique<PlayedMeter>(*m_pty, [](int mhz) { return mhz / -100.0; });
        PlanView &view = openView(f);
        view.openPlan(
            planFile(filePath(QStringLiteral("three.csv")), "a,1000,50,300\nb,2000,50,300\nc,3000,50,300\n"));
        view.PlanStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().currentStep(), 1, 20000);
        // The played meter goes first, as its timer would still use the terminal being closed.
        meter.reset();
        m_pty->closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::Paused, 20000);
        QCOMPARE(m_errors.size(), 1); // the window's own box for a lost port
        // Shown counted from 1, while currentStep() was 1 counted from 0.
        QVERIFY(view.PlanStatus->text().startsWith(QStringLiteral("Paused at pass 1, step 2 of 3")));
        QCOMPARE(view.runner().results().passes[0].steps.size(), 1);

        m_pty = std::make_unique<PtyPair>();
        meter = std::make_unique<PlayedMeter>(*m_pty, [](int mhz) { return mhz / -100.0; });
        // The new terminal may have another path, so the port is told before the button opens it.
        f.ComPort->setPort(m_pty->slavePath());
        f.Button_Open->click();
        QVERIFY(f.ComPort->Connected());
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::Finished, 20000);
        const QList<StepResult> &steps = view.runner().results().passes[0].steps;
        QCOMPARE(steps.size(), 3);
        QCOMPARE(steps[1].name, QStringLiteral("b"));
        // Measured at its own frequency, which the window's own command on connecting did not replace.
        QVERIFY(steps[1].meanDbm);
        // The played level leaves the attenuator out here, so it is added to the expected value.
        QCOMPARE(*steps[1].meanDbm, -20.0 + f.UpDown10->position());
        QCOMPARE(steps[1].state, StepResult::State::Pass);
    }

    void filterResponseWithMarkers()
    {
        TForm1 &f = openForm();
        QVERIFY(connectMeter());
        PtyPair generator;
        QVERIFY(generator.isOpen());
        // Captured by reference below: switching it between the two runs puts the filter in
        // without touching the meter.
        bool filterIn = false;
        const int attenuator = f.UpDown10->position();
        PlayedMeter meter(*m_pty,
                          [&](int mhz) { return -10 - (filterIn ? knownLossDb(mhz) : 0) - attenuator; });
        QByteArray rows;
        // 21 points, with 2400 MHz at index 10. Settle 40 and dwell 160 give about 8 lines each.
        for (int mhz = 2300; mhz <= 2500; mhz += 10)
            rows += QStringLiteral("%1,%1,40,160\n").arg(mhz).toUtf8();
        PlanView &view = openView(f);
        view.openPlan(planFile(filePath(QStringLiteral("filter.csv")), rows));
        view.PlanSource->setText(generator.slavePath());
        view.PlanStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::Finished, 60000);
        QVERIFY(generator.readUntilQuiet().startsWith(":OUTP ON\n:FREQ 2300000000\n:FREQ 2310000000\n"));
        // The run without the filter becomes the reference, so this has to happen before the
        // filter goes in and the second run starts.
        view.PlanStoreReference->click();
        QVERIFY(view.runner().results().reference());

        filterIn = true;
        view.PlanStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.runner().state(), PlanRunner::State::Finished, 60000);
        QVERIFY(!view.PlanTable->isColumnHidden(PlanView::Difference));
        // At 2400 MHz the filter takes 2 dB, shown as a negative difference. Source level and
        // attenuator cancel out.
        QCOMPARE(view.PlanTable->item(10, PlanView::Difference)->text(), QStringLiteral("-2.00"));
        // The pass band is flat to the meter's tenth of a dB: the maximum is anywhere in it.
        const QRegularExpressionMatch maximum =
            QRegularExpression(QStringLiteral("^Maximum -2.00 dB at ([\\d.]+) MHz"))
                .match(view.PlanMarkers->text());
        QVERIFY2(maximum.hasMatch() && std::abs(maximum.captured(1).toDouble() - 2400) <= 30,
                 qPrintable(view.PlanMarkers->text()));
        const QRegularExpressionMatch width =
            QRegularExpression(QStringLiteral("bandwidth ([\\d.]+) MHz")).match(view.PlanMarkers->text());
        QVERIFY(width.hasMatch());
        // The points lie 10 MHz apart and the levels are rounded, so the edges at 2350 and 2450
        // are found to within one step.
        QVERIFY(std::abs(width.captured(1).toDouble() - 100) <= 10);
        QStringList series;
        for (const QAbstractSeries *s : view.PlanChart->chart()->series())
            series << s->name();
        // With a reference the chart shows the difference and its markers in place of the pass.
        QCOMPARE(series, (QStringList{QStringLiteral("Difference"), QStringLiteral("Markers")}));
        shoot(&view, QStringLiteral("plan-filter.png"));

        const QString s2p = filePath(QStringLiteral("filter.s2p"));
        QVERIFY(view.PlanSaveLossTable->isEnabled());
        view.saveLossTable(s2p);
        const CorrectionTable table = CorrectionTable::load(s2p);
        QCOMPARE(table.points().size(), 21);
        // The saved table holds loss as a positive number: a difference of -2 dB becomes 2.
        QVERIFY(std::abs(table.points()[10].lossDb - 2) < 0.01);
    }
};

QTEST_MAIN(TestPlanView)
#include "tst_planview.moc"
