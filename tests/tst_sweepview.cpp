/*
 * Drives the sweep window through the real main form while a pty plays the meter. A typical test
 * opens the form, connects, opens the sweep window and runs scan(), which performs one timer tick,
 * reads the command it sends, writes the answers and waits until the session has taken them before
 * the next tick. That order ties each reading to its frequency. The results are then read back
 * from the chart series, the peak label, rendered pixels, saved files or the settings. Helpers
 * that fail only return to their caller, so the tests ask QTest::currentTestFailed() before going
 * on.
 */
#include "app/main.h"
#include "common/usersettings.h"
#include "link/comport.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "support/windowtest.h"
#include "views/sweepview.h"
#include "widgets/errorbox.h"

#include "support/readingspy.h"
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <memory>

namespace
{

/// What the meter answers to each step's command: levels in dB as it sends
/// them (before the attenuator), none for a step it leaves unanswered.
using Answers = QList<QList<double>>;

// One decimal and one leading space: -60 becomes " -60.0  dBm 123uVpp" and a line end. The voltage
// is the same in every line, so only the level tells two answers apart.
QByteArray meterLine(double levelDb)
{
    return QByteArray::number(levelDb, 'f', 1).prepend(' ') + "  dBm 123uVpp\r\n";
}

/// Every point the chart shows under a series name, across its runs.
QList<QPointF> shownPoints(const SweepView &view, const char *name)
{
    // Runs are joined in the order the chart holds its series, so a gap does not show in the
    // result; drawnRuns() is there to tell. The cast is unchecked: a name passed here must belong
    // to line or scatter series only.
    QList<QPointF> points;
    for (QAbstractSeries *series : view.SweepChart->chart()->series()) {
        if (series->name() == QLatin1String(name))
            points += static_cast<QXYSeries *>(series)->points();
    }
    return points;
}

/// How many of a name's series draw something: one a run between gaps.
int drawnRuns(const SweepView &view, const char *name)
{
    // A series without points is skipped, so the count is of visible pieces and not of series
    // objects.
    int runs = 0;
    for (QAbstractSeries *series : view.SweepChart->chart()->series()) {
        if (series->name() == QLatin1String(name) && static_cast<QXYSeries *>(series)->count() > 0)
            ++runs;
    }
    return runs;
}

/// Pixels close to a colour inside a rectangle of an image.
int pixelsLike(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops. The area has to lie within the image, which is why the caller cuts it to the
    // image's rectangle first.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up and must stay below 60: a pixel off by
            // 20, 20 and 19 counts, one off by 20 in each does not. This lets slightly blended
            // edge pixels count as the line's colour.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                    qAbs(c.blue() - colour.blue()) <
                60)
                ++count;
        }
    }
    return count;
}

// Gives null as long as no file dialog is visible, so it can be polled after a button click. With
// several open, the first one in the application's list is returned.
QFileDialog *openSaveDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

/// The sweep window on the real window, against a meter played on a pty:
/// the test reads each command and answers it at once with readings whose
/// level depends on the frequency.
class TestSweepView : public WindowTest
{
    Q_OBJECT

private:
    // Hides the base class's openForm(), so the tests here get a form whose timer is out of the
    // way for an hour. A test that wants the real clock has to set a short interval again after
    // this call.
    TForm1 &openForm()
    {
        WindowTest::openForm();
        // The test performs each tick itself, once the answer is in: the
        // scanner's own clock would tie the test to the machine's speed.
        m_form->Timer1->setInterval(3600 * 1000);
        return *m_form;
    }
    // A failed QVERIFY returns from this wrapper only; the calling test is marked as failed but
    // runs on.
    void connectMeter() { QVERIFY(WindowTest::connectMeter()); }
    SweepView &openSweep()
    {
        m_form->SweepAction->trigger();
        SweepView *view = m_form->sweepView();
        // The fixed size keeps pixel counts and hover positions comparable between tests. It also
        // overrides any geometry the window restored, so a test of the restored geometry must not
        // open the window through here.
        view->resize(760, 480);
        return *view;
    }
    /// The next command the window sends, whole.
    QByteArray nextCommand()
    {
        // A command with a three-digit frequency has 10 bytes, as "$400+00.0#"; with four digits
        // it has 11, as "$1000+00.0#". Ten bytes that do not end in '#' are therefore one short,
        // and one more is read. After a timeout with nothing read, the result stays empty.
        QByteArray command = m_pty->waitForBytes(10, 20000);
        if (!command.isEmpty() && !command.endsWith('#'))
            command += m_pty->waitForBytes(1, 20000);
        return command;
    }
    /// Runs one scan from the sweep window's button, a tick at a time; each
    /// command is answered, and taken by the window, before the next tick.
    void scan(const Answers &answers, QList<int> *sent = nullptr)
    {
        SweepView &view = *m_form->sweepView();
        // Created before the scan starts, so its count begins at zero and covers this scan alone.
        ReadingSpy taken(m_form->session());
        view.SweepScan->click();
        QCOMPARE(view.SweepScan->text(), QStringLiteral("Stop Scan"));
        int expected = 0;
        for (const QList<double> &levels : answers) {
            // With the check after the loop, this makes the number of answers match the number of
            // steps exactly: one entry too many fails here, one too few fails below. A step
            // without a reading still needs its empty list.
            QVERIFY(m_form->CheckBox4->isChecked());
            m_form->Timer1Timer();
            const QByteArray command = nextCommand();
            const std::optional<int> mhz = commandFrequency(QString::fromLatin1(command));
            QVERIFY2(mhz, command.constData());
            if (sent)
                sent->append(*mhz);
            for (const double level : levels)
                QVERIFY(m_pty->write(meterLine(level)));
            // An empty list adds nothing, so the wait below is met at once and the next tick
            // follows, which leaves that step without a reading.
            expected += int(levels.size());
            // Ticking before the reading is taken could count it for the next frequency, so the
            // wait belongs inside the loop.
            QTRY_COMPARE_WITH_TIMEOUT(taken.count(), expected, 20000);
        }
        // The box is already cleared by the tick that sent the last command; no further tick is
        // performed here.
        QVERIFY(!m_form->CheckBox4->isChecked());
        QCOMPARE(view.SweepScan->text(), QStringLiteral("Start Scan"));
    }
    /// Picks a file in the save dialog a button opens.
    void saveThrough(QPushButton *button, const QString &path)
    {
        button->click();
        QFileDialog *dialog = nullptr;
        // The assignment sits inside the polled condition, so the pointer is set by the same try
        // that succeeds.
        QTRY_VERIFY((dialog = openSaveDialog()) != nullptr);
        QCOMPARE(dialog->objectName(), QStringLiteral("SweepSaveDialog"));
        // Only Qt's own dialog is a widget tree that can be found and driven from here; a native
        // one would not react to the calls below.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QTRY_VERIFY(QFile::exists(path));
    }

    /// The scan of the first test: 400 to 1000 MHz in steps of 200.
    void firstSweep()
    {
        TForm1 &f = openForm();
        connectMeter();
        // The value 30 is added to what the meter sends: -60 is shown as -30. The levels the tests
        // expect are all 30 above the ones passed to scan().
        f.Edit11->setText(QStringLiteral("30"));
        f.Edit7->setText(QStringLiteral("400"));
        f.Edit8->setText(QStringLiteral("1000"));
        f.Edit9->setText(QStringLiteral("200"));
        openSweep();
        QList<int> sent;
        scan({{-60}, {-40}, {-50}, {-70}}, &sent);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sent, (QList<int>{400, 600, 800, 1000}));
    }

private slots:
    void initTestCase()
    {
        // The user's own settings are left alone.
        QStandardPaths::setTestModeEnabled(true);
        // Must come after the switch to test mode, which changes where the standard locations
        // point. Removing the file also drops a window geometry kept from an earlier run.
        QFile::remove(UserSettings::path());
    }
    void init() { startWindowTest(); }
    void cleanup()
    {
        // Runs before the check, because a failing QVERIFY2 returns at once and would leave the
        // window test unended.
        endWindowTest();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    void opensFromThePlotsContextMenu()
    {
        TForm1 &f = openForm();
        QCOMPARE(f.SweepAction->parent(), &f);
        QCOMPARE(f.SweepAction->text(), QStringLiteral("Sweep view..."));
        QVERIFY(f.plotActions().contains(f.SweepAction));
        // The window does not exist until the action is first triggered. Closing it later only
        // hides it, as the same pointer further down shows.
        QVERIFY(!f.sweepView());
        SweepView &view = openSweep();
        QVERIFY(view.isVisible());
        QVERIFY(view.isWindow());
        QCOMPARE(view.objectName(), QStringLiteral("SweepView"));
        QCOMPARE(view.windowTitle(), QStringLiteral("Sweep"));
        QCOMPARE(view.SweepClear->text(), QStringLiteral("Clear"));
        QCOMPARE(view.SweepSaveCsv->text(), QStringLiteral("Save CSV..."));
        QCOMPARE(view.SweepSavePng->text(), QStringLiteral("Save PNG..."));
        QCOMPARE(view.SweepScan->text(), QStringLiteral("Start Scan"));
        QCOMPARE(view.SweepPeakLabel->text(), QString());
        view.close();
        f.SweepAction->trigger();
        QCOMPARE(f.sweepView(), &view); // one window, shown again
        QVERIFY(view.isVisible());
    }

    void aSweepShowsLevelAgainstFrequency()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        const SweepView &view = *m_form->sweepView();
        const QList<QPointF> expected{{400, -30}, {600, -10}, {800, -20}, {1000, -40}};
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName), expected);
        QCOMPARE(shownPoints(view, SweepView::MaxHoldName), expected);
        // The peak series holds just the highest point of the max hold: of -30, -10, -20 and -40
        // that is -10 at 600 MHz.
        QCOMPARE(shownPoints(view, SweepView::PeakName), QList<QPointF>{QPointF(600, -10)});
        QCOMPARE(view.SweepPeakLabel->text(), QStringLiteral("Peak -10.0 dBm at 600 MHz"));

        const QList<QAbstractAxis *> x = view.SweepChart->chart()->axes(Qt::Horizontal);
        const QList<QAbstractAxis *> y = view.SweepChart->chart()->axes(Qt::Vertical);
        QCOMPARE(x.size(), 1);
        QCOMPARE(y.size(), 1);
        const auto *frequency = static_cast<QValueAxis *>(x[0]);
        const auto *level = static_cast<QValueAxis *>(y[0]);
        QCOMPARE(frequency->titleText(), QStringLiteral("Frequency (MHz)"));
        QCOMPARE(level->titleText(), QStringLiteral("Level (dBm)"));
        QCOMPARE(frequency->min(), 400.0);
        QCOMPARE(frequency->max(), 1000.0);
        // The levels run from -40 to -10, and the axis leaves one 10 dB tick free at each end,
        // giving -50 to 0.
        QCOMPARE(level->min(), -50.0);
        QCOMPARE(level->max(), 0.0);
        QCOMPARE(level->tickInterval(), 10.0);
    }

    void aLowerSecondSweepKeepsTheMaxHold()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        scan({{-65}, {-45}, {-55}, {-75}});
        if (QTest::currentTestFailed())
            return;
        const SweepView &view = *m_form->sweepView();
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName),
                     (QList<QPointF>{{400, -35}, {600, -15}, {800, -25}, {1000, -45}}));
        QCOMPARE(shownPoints(view, SweepView::MaxHoldName),
                 (QList<QPointF>{{400, -30}, {600, -10}, {800, -20}, {1000, -40}}));
        // The peak follows the max hold and not the last sweep, whose own highest level is now
        // only -15.
        QCOMPARE(view.SweepPeakLabel->text(), QStringLiteral("Peak -10.0 dBm at 600 MHz"));
    }

    void laterReadingCountsAndMissingOneLeavesAGap()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        // 600 MHz answers twice, the higher first; 800 MHz not at all.
        scan({{-65}, {-32, -45}, {}, {-75}});
        if (QTest::currentTestFailed())
            return;
        SweepView &view = *m_form->sweepView();
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName),
                     (QList<QPointF>{{400, -35}, {600, -15}, {1000, -45}}));
        // The unanswered 800 MHz splits the line into 400 to 600 and the lone point at 1000.
        QCOMPARE(drawnRuns(view, SweepView::LastSweepName), 2);
        // The first answer at 600 MHz, -32 or -2 after the attenuator, would beat the held -10. It
        // was replaced by -45 within the same step, so it must not reach the max hold.
        QCOMPARE(shownPoints(view, SweepView::MaxHoldName),
                 (QList<QPointF>{{400, -30}, {600, -10}, {800, -20}, {1000, -40}}));

        // Saved after that: the exact rows, the gap an empty field.
        const QString path = m_dir->filePath(QStringLiteral("sweep.csv"));
        saveThrough(view.SweepSaveCsv, path);
        QCOMPARE(readFile(path), QByteArray("frequency_mhz,level_dbm,max_hold_dbm\n"
                                            "400,-35.0,-30.0\n"
                                            "600,-15.0,-10.0\n"
                                            "800,,-20.0\n"
                                            "1000,-45.0,-40.0\n"));
    }

    void theChartRendersOffscreen()
    {
        TForm1 &f = openForm();
        connectMeter();
        SweepView &view = openSweep();
        const auto plotPixels = [&view] {
            // Brings the chart up to date with the model before the grab, so the picture does not
            // depend on when the window would next redraw itself.
            view.refresh();
            const QImage image = view.SweepChart->grab().toImage();
            QChart *chart = view.SweepChart->chart();
            const QRect area =
                view.SweepChart->mapFromScene(chart->mapToScene(chart->plotArea())).boundingRect() &
                image.rect();
            return std::pair{pixelsLike(image, area, SweepView::LastSweepColour),
                             pixelsLike(image, area, SweepView::MaxHoldColour)};
        };
        // With no data, neither colour may occur in the plot area. That makes the counts after the
        // scans come from the curves and not from grid or background.
        QCOMPARE(plotPixels(), (std::pair{0, 0}));
        f.Edit8->setText(QStringLiteral("1000"));
        scan({{-60}, {-40}, {-50}, {-70}});
        if (QTest::currentTestFailed())
            return;
        // A lower second sweep: the max hold shows above it.
        scan({{-70}, {-50}, {-60}, {-80}});
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName).size(), 4);
        const auto [last, held] = plotPixels();
        QVERIFY2(last > 100, qPrintable(QString::number(last)));
        QVERIFY2(held > 100, qPrintable(QString::number(held)));
        if (qEnvironmentVariableIsSet("CORVANERF_KEEP_PICTURES"))
            view.SweepChart->grab().save(QDir::temp().filePath(QStringLiteral("corvanerf-sweep-test.png")));

        const QString path = m_dir->filePath(QStringLiteral("sweep.png"));
        saveThrough(view.SweepSavePng, path);
        QImage saved;
        QVERIFY(saved.load(path, "PNG"));
        // A grabbed picture is in device pixels, so on a scaled screen it is larger than the
        // widget's size by that ratio.
        QCOMPARE(saved.size(), view.SweepChart->size() * view.SweepChart->devicePixelRatio());
        QVERIFY(pixelsLike(saved, saved.rect(), SweepView::LastSweepColour) > 100);
    }

    void hoveringAPointShowsIt()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        SweepView &view = *m_form->sweepView();
        QTRY_COMPARE(view.SweepPeakLabel->text(), QStringLiteral("Peak -10.0 dBm at 600 MHz"));
        view.refresh();
        QChart *chart = view.SweepChart->chart();
        // Goes from axis values through chart and scene to viewport pixels, the coordinates that
        // pointTextAt() and the mouse events use.
        const auto at = [&](QPointF value) {
            return view.SweepChart->mapFromScene(chart->mapToScene(chart->mapToPosition(value)));
        };
        // A few pixels off the point still finds it. Last sweep and max hold coincide after a
        // single scan, and the text names the last sweep.
        QCOMPARE(view.pointTextAt(at({600, -10}) + QPoint(3, -2)),
                 QStringLiteral("Last sweep: -10.0 dBm at 600 MHz"));
        QCOMPARE(view.pointTextAt(at({1000, -40})), QStringLiteral("Last sweep: -40.0 dBm at 1000 MHz"));
        // The line passes 700 MHz at about -15 dBm, so -30 is well away from the curve as well as
        // from the points.
        QCOMPARE(view.pointTextAt(at({700, -30})), QString()); // between points, far from the line's ends

        QVERIFY(!view.SweepPointLabel->isVisible());
        QTest::mouseMove(view.SweepChart->viewport(), at({800, -20}));
        QTRY_VERIFY(view.SweepPointLabel->isVisible());
        QCOMPARE(view.SweepPointLabel->text(), QStringLiteral("Last sweep: -20.0 dBm at 800 MHz"));
        QVERIFY(view.SweepChart->viewport()->rect().contains(view.SweepPointLabel->geometry()));
        QTest::mouseMove(view.SweepChart->viewport(), at({700, -30}));
        QTRY_VERIFY(!view.SweepPointLabel->isVisible());
    }

    void clearEmptiesBothSeriesAndThePeak()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        SweepView &view = *m_form->sweepView();
        QTRY_VERIFY(!view.SweepPeakLabel->text().isEmpty());
        view.SweepClear->click();
        QCOMPARE(shownPoints(view, SweepView::LastSweepName), QList<QPointF>());
        QCOMPARE(shownPoints(view, SweepView::MaxHoldName), QList<QPointF>());
        QCOMPARE(shownPoints(view, SweepView::PeakName), QList<QPointF>());
        QCOMPARE(view.SweepPeakLabel->text(), QString());
        // The next sweep starts the max hold afresh.
        scan({{-65}, {-45}, {-55}, {-75}});
        if (QTest::currentTestFailed())
            return;
        // The held -10 from before the clear would still win over -15 if it had survived.
        QTRY_COMPARE(view.SweepPeakLabel->text(), QStringLiteral("Peak -15.0 dBm at 600 MHz"));
    }

    void aScanFromTheMainWindowIsFollowed()
    {
        TForm1 &f = openForm();
        connectMeter();
        SweepView &view = openSweep();
        f.Edit8->setText(QStringLiteral("600"));
        ReadingSpy taken(f.session());
        f.Button2->click();
        QCOMPARE(view.SweepScan->text(), QStringLiteral("Stop Scan"));
        f.Timer1Timer();
        QCOMPARE(nextCommand(), QByteArray("$400+00.0#"));
        QVERIFY(m_pty->write(meterLine(-51)));
        // The reading has to be in before the second tick, or -51 could be counted for 600 MHz.
        QTRY_COMPARE(taken.count(), 1);
        f.Timer1Timer();
        QCOMPARE(nextCommand(), QByteArray("$600+00.0#"));
        QVERIFY(m_pty->write(meterLine(-52)));
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName), (QList<QPointF>{{400, -21}, {600, -22}}));
        QCOMPARE(view.SweepScan->text(), QStringLiteral("Start Scan"));
    }

    void aClosedWindowFollowsNothing()
    {
        TForm1 &f = openForm();
        connectMeter();
        SweepView &view = openSweep();
        view.close();
        f.Edit8->setText(QStringLiteral("1000"));
        ReadingSpy taken(f.session());
        f.Button2->click();
        f.Timer1Timer();
        QCOMPARE(nextCommand(), QByteArray("$400+00.0#"));
        QVERIFY(m_pty->write(meterLine(-51)));
        // Once the session has taken the reading, an empty model means the closed window ignored
        // it, not that it has yet to arrive.
        QTRY_COMPARE(taken.count(), 1);
        QVERIFY(view.model().frequencies().isEmpty());
        // Only the first of the steps up to 1000 MHz has run, so the scan is still on when the
        // button is pressed again.
        f.Button2->click();
    }

    void newRangeStartsAFreshXRange()
    {
        firstSweep();
        if (QTest::currentTestFailed())
            return;
        m_form->Edit8->setText(QStringLiteral("1200"));
        m_form->Edit9->setText(QStringLiteral("400"));
        scan({{-61}, {-51}, {-41}});
        if (QTest::currentTestFailed())
            return;
        const SweepView &view = *m_form->sweepView();
        const auto *frequency = static_cast<QValueAxis *>(view.SweepChart->chart()->axes(Qt::Horizontal)[0]);
        QTRY_COMPARE(shownPoints(view, SweepView::LastSweepName),
                     (QList<QPointF>{{400, -31}, {800, -21}, {1200, -11}}));
        QCOMPARE(frequency->min(), 400.0);
        QCOMPARE(frequency->max(), 1200.0);
        // Held only where the frequencies of both ranges coincide.
        QCOMPARE(shownPoints(view, SweepView::MaxHoldName),
                 (QList<QPointF>{{400, -30}, {800, -20}, {1200, -11}}));
        QCOMPARE(view.SweepPeakLabel->text(), QStringLiteral("Peak -11.0 dBm at 1200 MHz"));
    }

    void aScanOnTheScannersOwnClock()
    {
        // Timing decides here which step a reading lands in, so only what
        // holds whatever the timing is checked: the meter's level is the same
        // at every frequency.
        TForm1 &f = openForm();
        connectMeter();
        SweepView &view = openSweep();
        f.Edit8->setText(QStringLiteral("1000"));
        f.Timer1->setInterval(20);
        view.SweepScan->click();
        QByteArray commands;
        // Both conditions are needed: the box is cleared when the last command is sent, which may
        // be before its bytes have been read here.
        while (f.CheckBox4->isChecked() || !commands.endsWith("$1000+00.0#")) {
            const QByteArray got = m_pty->waitForBytes(1, 20000);
            QVERIFY(!got.isEmpty());
            // A read may bring part of a command or more than one, so an answer is written for
            // each closing '#' and not for each read.
            for (int i = 0; i < got.count('#'); ++i)
                QVERIFY(m_pty->write(meterLine(-50)));
            commands += got;
        }
        QCOMPARE(commands, QByteArray("$400+00.0#$600+00.0#$800+00.0#$1000+00.0#"));
        // The last step ends one scan period after its command.
        QTRY_VERIFY_WITH_TIMEOUT(!view.model().stepOpen(), 20000);
        QCOMPARE(view.model().frequencies(), (QList<int>{400, 600, 800, 1000}));
        for (const QPointF &p : shownPoints(view, SweepView::LastSweepName))
            QCOMPARE(p.y(), -20.0);
    }

    void sizeAndPlaceAreKeptInTheUsersSettings()
    {
        openForm();
        SweepView &view = openSweep();
        view.setGeometry(120, 140, 640, 420);
        const QRect placed = view.geometry();
        view.close();
        // Destroys the form together with its sweep window, so the next form can get the geometry
        // only from the settings file.
        m_form.reset();

        const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY2(UserSettings::path().startsWith(configFolder), qPrintable(UserSettings::path()));
        QVERIFY(QFile::exists(UserSettings::path()));
        QVERIFY(UserSettings::open()->contains(QStringLiteral("SweepView/geometry")));

        openForm();
        // Triggered directly and not through openSweep(), whose resize to 760 by 480 would replace
        // the restored 640 by 420.
        m_form->SweepAction->trigger();
        QCOMPARE(m_form->sweepView()->geometry(), placed);
        // Not in the program's own files.
        m_form->close();
        QVERIFY(!readFile(m_dir->filePath(QStringLiteral("monitor.ini"))).contains("Sweep"));
        QVERIFY(!readFile(m_dir->filePath(QStringLiteral("link.ini"))).contains("Sweep"));
    }
};

QTEST_MAIN(TestSweepView)
#include "tst_sweepview.moc"
