/*
 * Drives the history window with clicks, keys, drags and dropped files, and checks what it shows
 * against the store behind it. Some tests fill a HistoryStore with soak readings and hand it to a
 * HistoryView; others open recording files, which load while events run, so they wait for the load
 * before reading the view's store. Error boxes are counted through m_errors. Settings are removed
 * before each test, because a view remembers its size from one window to the next.
 */
#include "views/benchview.h"
#include "views/historyview.h"
#include "app/main.h"
#include "common/usersettings.h"
#include "intake/csvrecorder.h"
#include "intake/decibels.h"
#include "link/comport.h"
#include "measure/recordingreader.h"
#include "support/testfiles.h"
#include "support/windowtest.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <qcustomplot.h>

namespace
{

constexpr qint64 StartMs = 1'714'564'800'000; // 2024-05-01T12:00:00Z
constexpr qint64 DipIndex = 61'234;
constexpr double DipDbm = -88.8;
// The dip test looks for this exact value, so it has to match the colour the view draws its level
// trace in.
const QRgb LevelColour = qRgb(0xD0, 0x20, 0x20);
constexpr int LoadMs = 60000;

/// A soak at 1 000 lines a second: -40 dBm with a little noise, one reading
/// 48.8 dB down.
HistoryReading soak(qint64 i)
{
    HistoryReading r;
    r.timeMs = StartMs + i;
    // The noise runs from 0 to 0.6 dB, so ordinary levels stay between -40 and -39.4 dBm and
    // average -39.7, which the cursor test counts on.
    r.levelDbm = i == DipIndex ? DipDbm : -40 + double(i % 7) / 10.0;
    r.amplitude = 5000 + double(i % 11);
    r.frequencyMhz = 2400;
    return r;
}

void fill(HistoryStore &store, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        store.append(soak(i));
}

double minimum(const QVector<double> &values)
{
    double low = qInf();
    for (const double v : values) {
        // Skips gaps in a trace; one without any number gives infinity.
        if (!qIsNaN(v))
            low = std::min(low, v);
    }
    return low;
}

} // namespace

/// The history window: every spike drawn at any zoom, follow, cursors with
/// the bench's statistics, export, and recordings opened again.
class TestHistoryView : public WindowTest
{
    Q_OBJECT

private:
    /// Waits for a recording's window to finish loading.
    HistoryView *open(const QString &path)
    {
        // Gives null when the file is refused outright; otherwise the view comes back while its
        // rows may still be loading.
        HistoryView *view = HistoryView::openRecording(path, nullptr);
        if (view) {
            QSignalSpy done(view, &HistoryView::loadFinished);
            // The load may end before the spy is attached, and wait then runs out in vain, so only
            // a view that is still loading counts as failed.
            if (!done.wait(LoadMs) && view->isLoading())
                return nullptr;
        }
        return view;
    }

    /// Shows the view over fromMs..toMs, not following, painted.
    bool showStill(HistoryView &view, qint64 fromMs, qint64 toMs)
    {
        view.resize(1200, 700);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        // Following has to end first: a view that follows moves its right edge to the newest
        // reading at a refresh, and the range set next would not stay.
        view.setFollowing(false);
        view.setViewRange(fromMs, toMs);
        // Paints now instead of leaving it to the event loop, so pixel positions read afterwards
        // belong to the new range.
        view.HistoryPlot->replot(QCustomPlot::rpImmediateRefresh);
        return true;
    }

    QString writeRecording(const QString &name, const QByteArray &bytes)
    {
        const QString path = filePath(name);
        return writeFile(path, bytes) ? path : QString();
    }

private slots:
    // Sends settings to Qt's test locations, apart from the user's own, so it has to come before
    // any test asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        startWindowTest();
        // Removes what an earlier test saved, such as a window size, so the tests do not depend on
        // their order.
        QFile::remove(UserSettings::path());
    }
    void cleanup() { endWindowTest(); }

    void envelopeKeepsTheDipAtAnyZoom_data()
    {
        QTest::addColumn<qint64>("spanMs");
        QTest::addColumn<bool>("readings");
        QTest::newRow("all 200 000 readings") << qint64(200'000) << false;
        QTest::newRow("a minute") << qint64(60'000) << false;
        QTest::newRow("five seconds") << qint64(5'000) << false;
        // Over 1600 columns, 3000 readings are about 1.9 a column and are drawn one by one; 5000
        // are about 3.1 a column and become envelopes. The switch lies somewhere between.
        QTest::newRow("three seconds: the readings themselves") << qint64(3'000) << true;
        QTest::newRow("a second: the readings themselves") << qint64(1'000) << true;
        QTest::newRow("a tenth of a second") << qint64(100) << true;
    }

    void envelopeKeepsTheDipAtAnyZoom()
    {
        QFETCH(qint64, spanMs);
        QFETCH(bool, readings);
        HistoryStore store;
        fill(store, 200'000);
        const qint64 dip = StartMs + DipIndex;
        // The dip anywhere in the view: at an edge, off centre.
        for (const qint64 from : {dip - spanMs / 2, dip - spanMs + 1, dip}) {
            const HistoryTraces traces = HistoryTraces::of(store, from, from + spanMs, 1600);
            QCOMPARE(traces.readings, readings);
            QCOMPARE(minimum(traces.levels), DipDbm);
            QCOMPARE(traces.all.levelMin, DipDbm);
        }
        // A view beside it does not show it.
        QVERIFY(minimum(HistoryTraces::of(store, dip + 10, dip + 10 + spanMs, 1600).levels) > -41);
    }

    void dipIsPaintedInItsColumn()
    {
        HistoryStore store;
        fill(store, 1'000'000);
        HistoryView view(&store, nullptr, nullptr);
        // About 1000 seconds on fewer than 1200 pixels puts more than 800 readings in a pixel
        // column, and the dip is just one of them.
        QVERIFY(showStill(view, StartMs - 1000, StartMs + 1'001'000));
        const QImage image = view.HistoryPlot->toPixmap().toImage();
        // The axis counts in seconds and the store in milliseconds, hence the division by 1000.
        const int x = int(view.HistoryPlot->xAxis->coordToPixel(double(StartMs + DipIndex) / 1000));
        const int y = int(view.HistoryPlot->yAxis->coordToPixel(DipDbm));
        bool found = false;
        // Cutting to whole pixels can miss by one or so, hence a patch 3 wide and 5 high. Only the
        // exact colour counts, not a blended edge.
        for (int dx = -1; dx <= 1 && !found; ++dx) {
            for (int dy = -2; dy <= 2 && !found; ++dy)
                found = image.pixel(x + dx, y + dy) == LevelColour;
        }
        QVERIFY2(found, "the dip's column reaches its level");
    }

    void showsWhereTheSummaryBegins()
    {
        HistoryStore store(HistoryStore::MinimumBudgetBytes);
        fill(store, 400'000);
        QVERIFY(store.summaryEndMs());
        HistoryView view(&store, nullptr, nullptr);
        QVERIFY(showStill(view, StartMs, StartMs + 400'000));
        // The view has to mark the very time at which the store's summary ends; the second store
        // below has folded nothing and so shows no mark.
        QCOMPARE(view.shownSummaryEndMs(), store.summaryEndMs());
        // The dip lies in the summary now, and still shows.
        QVERIFY(store.firstIndex() > DipIndex);
        QCOMPARE(minimum(view.traces().levels), DipDbm);

        HistoryStore whole;
        fill(whole, 1000);
        HistoryView other(&whole, nullptr, nullptr);
        QVERIFY(showStill(other, StartMs, StartMs + 1000));
        QCOMPARE(other.shownSummaryEndMs(), std::nullopt);
    }

    void followsTheNewestUntilPanned()
    {
        HistoryStore store;
        fill(store, 5'000);
        HistoryView view(&store, nullptr, nullptr);
        view.resize(900, 600);
        view.show();
        QVERIFY(view.isFollowing());
        view.refresh();
        // From the start, the view grows with the session.
        const qint64 start = view.viewRange().first;
        QVERIFY(start <= StartMs);
        // The right edge is the time of the last reading, index 4999, with no margin after it.
        QCOMPARE(view.viewRange().second, StartMs + 4'999);
        store.append(soak(5'000));
        view.refresh();
        QCOMPARE(view.viewRange(), std::make_pair(start, StartMs + 5'000));
        // Zoomed in, it slides.
        view.setViewRange(StartMs + 1000, StartMs + 3000);
        for (qint64 i = 5'001; i < 9'000; ++i)
            store.append(soak(i));
        view.refresh();
        QCOMPARE(view.viewRange().second, StartMs + 8'999);
        QCOMPARE(view.viewRange().second - view.viewRange().first, 2000);
        QTest::keyClick(view.HistoryPlot, Qt::Key_Left);
        QVERIFY(!view.isFollowing());
        const auto panned = view.viewRange();
        // The key moves the view back by a fifth of its width, 2000 / 5 = 400 ms.
        QCOMPARE(panned.second, StartMs + 8'999 - 400);
        store.append(soak(9'000));
        view.refresh();
        QCOMPARE(view.viewRange(), panned);
        QTest::keyClick(view.HistoryPlot, Qt::Key_Plus);
        // Plus halves the span and Minus doubles it, so the pair leads back to 2000 ms.
        QCOMPARE(view.viewRange().second - view.viewRange().first, 1000);
        QTest::keyClick(view.HistoryPlot, Qt::Key_Minus);
        QCOMPARE(view.viewRange().second - view.viewRange().first, 2000);
        // A drag pans, and ends following.
        view.setFollowing(true);
        view.refresh();
        const auto before = view.viewRange();
        const QPoint middle = view.HistoryPlot->axisRect()->center();
        QTest::mousePress(view.HistoryPlot, Qt::LeftButton, {}, middle);
        QTest::mouseMove(view.HistoryPlot, middle + QPoint(60, 0));
        QTest::mouseMove(view.HistoryPlot, middle + QPoint(120, 0));
        QTest::mouseRelease(view.HistoryPlot, Qt::LeftButton, {}, middle + QPoint(120, 0));
        // Dragging the plot to the right brings earlier times into view, so the right edge falls.
        QVERIFY(view.viewRange().second < before.second);
        QVERIFY(!view.isFollowing());
        // A press that moves before its release is a pan and not a click, so it leaves no cursor
        // behind.
        QVERIFY(!view.cursorA());
        view.HistoryFit->click();
        // Fit leaves a margin before the first reading and after the last, at 9000 ms.
        QCOMPARE(view.viewRange().first < StartMs, true);
        QCOMPARE(view.viewRange().second > StartMs + 9'000, true);
    }

    void clicksPlaceTheCursors()
    {
        HistoryStore store;
        fill(store, 10'000);
        HistoryView view(&store, nullptr, nullptr);
        QVERIFY(showStill(view, StartMs, StartMs + 10'000));
        QCPAxis *x = view.HistoryPlot->xAxis;
        const int y = view.HistoryPlot->axisRect()->center().y();
        const QPoint a(int(x->coordToPixel(double(StartMs + 2'000) / 1000)), y);
        const QPoint b(int(x->coordToPixel(double(StartMs + 7'000) / 1000)), y);
        QTest::mouseClick(view.HistoryPlot, Qt::LeftButton, {}, a);
        QTest::mouseClick(view.HistoryPlot, Qt::LeftButton, {}, b);
        QVERIFY(view.cursorA() && view.cursorB());
        // A pixel covers a little over 8 ms at the very least, so 20 ms allows for the click being
        // cut to whole pixels.
        QVERIFY(std::abs(*view.cursorA() - (StartMs + 2'000)) < 20);
        QVERIFY(std::abs(*view.cursorB() - (StartMs + 7'000)) < 20);
        QVERIFY(view.isFollowing() == false);
        const HistoryEnvelope e = view.selection();
        // The selection includes both cursors: the + 1 takes in a reading at B itself, so cursors
        // at exactly 2000 and 7000 would hold 5001 readings.
        QCOMPARE(e.count, store.lowerBound(*view.cursorB() + 1) - store.lowerBound(*view.cursorA()));
        QVERIFY(view.HistoryStatistics->text().contains(QStringLiteral("%1 readings").arg(e.count)));
        QVERIFY(view.HistoryStatistics->text().contains(QStringLiteral("mean -39.70 dBm")));
        // A cursor dragged moves; the view stays.
        const auto range = view.viewRange();
        const QPoint c(int(x->coordToPixel(double(StartMs + 4'000) / 1000)), y);
        // A press two pixels beside cursor A still takes hold of it, and the moves then shift the
        // cursor instead of panning the view.
        QTest::mousePress(view.HistoryPlot, Qt::LeftButton, {}, a + QPoint(2, 0));
        QTest::mouseMove(view.HistoryPlot, (a + c) / 2);
        QTest::mouseMove(view.HistoryPlot, c);
        QTest::mouseRelease(view.HistoryPlot, Qt::LeftButton, {}, c);
        QVERIFY(std::abs(*view.cursorA() - (StartMs + 4'000)) < 20);
        QCOMPARE(view.viewRange(), range);
        QTest::keyClick(view.HistoryPlot, Qt::Key_Escape);
        QVERIFY(!view.cursorA() && !view.cursorB());
    }

    void opensASimulatedMetersRecordingWithEveryRow()
    {
        TForm1 &f = openForm();
        // The bench and the recording are started before the port opens, so both see the same
        // lines as the history from the first one on.
        f.BenchActionExecute();
        const QString link = filePath(QStringLiteral("meter"));
        QProcess meter;
        meter.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../corvanerf-metersim"),
                    {QStringLiteral("--link"), link, QStringLiteral("--rate"), QStringLiteral("50"),
                     QStringLiteral("--count"), QStringLiteral("250"), QStringLiteral("--seed"),
                     QStringLiteral("7")});
        QVERIFY(meter.waitForStarted(LoadMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), LoadMs);
        const QString path = filePath(QStringLiteral("five seconds.csv"));
        f.startRecording(path);
        f.ComPort->setPort(link);
        f.Button_Open->click();
        QVERIFY(f.ComPort->Connected());
        // 250 lines at 50 a second: five seconds of the meter, less any it
        // dropped for a reader that fell behind.
        QByteArray said;
        const QRegularExpression sent(QStringLiteral("all 250 lines sent, (\\d+) dropped"));
        QRegularExpressionMatch match;
        // Each try adds what has newly arrived and matches against everything read so far, since
        // the closing message can come in pieces.
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += meter.readAllStandardError(), match = sent.match(QString::fromLatin1(said))).hasMatch(),
            LoadMs);
        // With 3 lines dropped, for example, 247 readings are expected.
        const qint64 lines = 250 - match.captured(1).toLongLong();
        QTRY_COMPARE_WITH_TIMEOUT(f.history().size(), lines, LoadMs);
        // The same action ends the recording, which has to happen before the file is opened for
        // reading.
        f.RecordAction->trigger();
        QVERIFY(!f.recorder().isRecording());
        const HistoryStore &live = f.history();

        HistoryView *view = open(path);
        QVERIFY(view);
        QCOMPARE(view->windowTitle(), QStringLiteral("five seconds.csv"));
        QVERIFY(m_errors.isEmpty());
        const HistoryStore &read = *view->store();
        QCOMPARE(read.size(), live.size());
        for (qint64 i = 0; i < read.size(); ++i)
            QCOMPARE(read.at(i), live.at(i));
        QVERIFY(live.lastTimeMs().value() - live.firstTimeMs().value() >= 4000);

        // The cursors around everything: the bench's numbers.
        view->setCursors(*read.firstTimeMs(), *read.lastTimeMs());
        const HistoryEnvelope e = view->selection();
        const BenchMeter &bench = f.benchView()->meter();
        QCOMPARE(e.count, bench.count());
        QVERIFY(std::abs(*e.meanDbm() - *bench.meanDbm()) < 1e-9);
        QVERIFY(std::abs(*e.sigmaDb() - *bench.sigmaDb()) < 1e-9);
        QCOMPARE(e.levelMin, *bench.minDbm());
        QCOMPARE(e.levelMax, *bench.maxDbm());
        view->close();
        meter.terminate();
        // Lets the process end before its QProcess goes out of scope.
        meter.waitForFinished(LoadMs);
    }

    void exportedSelectionOpensWithTheSameRows()
    {
        HistoryStore store;
        for (qint64 i = 0; i < 3'000; ++i) {
            HistoryReading r = soak(i);
            // A third of the rows have no correction, and readings 1007 and 1507 of the selection
            // have no frequency, so absent values make the round trip too.
            if (i % 3)
                r.correctionDb = 1.5;
            if (i % 500 == 7)
                r.frequencyMhz.reset();
            store.append(r);
        }
        HistoryView view(&store, nullptr, nullptr);
        view.setFollowing(false);
        // Both ends belong to the selection, so this is exactly 1000 readings, and row i of the
        // file is reading 1000 + i.
        view.setCursors(StartMs + 1'000, StartMs + 1'999);
        const QString path = filePath(QStringLiteral("selection.csv"));
        view.exportCsv(path);
        HistoryView *reopened = open(path);
        QVERIFY(reopened);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(reopened->store()->size(), 1'000);
        for (qint64 i = 0; i < 1'000; ++i)
            QCOMPARE(reopened->store()->at(i), store.at(1'000 + i));
        reopened->close();

        view.exportPng(filePath(QStringLiteral("view.png")));
        QCOMPARE(QImage(filePath(QStringLiteral("view.png"))).size(), view.HistoryPlot->size());
        view.exportSvg(filePath(QStringLiteral("view.svg")));
        QFile svg(filePath(QStringLiteral("view.svg")));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
    }

    void badRowsAreCountedInOneBox()
    {
        const QByteArray header = CsvRecorder::header().toUtf8() + "\r\n";
        const QByteArray row = "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm,\r\n";
        const QString path =
            writeRecording(QStringLiteral("cut.csv"),
                           header + row + row + "2024-05-01T14:51:30.223+02:00,2400,-4x,1,1,l,\r\n" + row +
                               "2024-05-01T14:51:3");
        HistoryView *view = open(path);
        QVERIFY(view);
        QCOMPARE(view->store()->size(), 3);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("skipped 2 rows")), qPrintable(m_errors.first()));
        QVERIFY(m_errors.first().contains(QStringLiteral("line 4")));
        view->close();
    }

    void aFileOfAnotherProgramIsRefusedInOneBox()
    {
        const QString path = writeRecording(QStringLiteral("notes.csv"), "Time,Value\r\n12:00,3\r\n");
        // A refusal is known on return, as null with its box already shown, so there is no
        // loadFinished to wait for.
        QCOMPARE(HistoryView::openRecording(path, nullptr), nullptr);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("not a recording")), qPrintable(m_errors.first()));
        QCOMPARE(HistoryView::openRecording(writeRecording(QStringLiteral("empty.csv"), {}), nullptr),
                 nullptr);
        QCOMPARE(m_errors.size(), 2);
        QVERIFY(m_errors.last().contains(QStringLiteral("empty")));
    }

    void cancelClosesTheWindow()
    {
        QByteArray bytes = CsvRecorder::header().toUtf8() + "\r\n";
        // Enough rows to give the click a chance to come while the file is still loading.
        for (int i = 0; i < 200'000; ++i)
            bytes += "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm,\r\n";
        const QString path = writeRecording(QStringLiteral("big.csv"), bytes);
        auto *view = new HistoryView(path, nullptr);
        // Turns null when the window is deleted, which tells the test so without touching the
        // view.
        QPointer<HistoryView> alive(view);
        view->show();
        QVERIFY(view->HistoryCancel->isVisible() || !view->isLoading());
        QSignalSpy done(view, &HistoryView::loadFinished);
        view->HistoryCancel->click();
        // The signal may come during the click itself, before wait begins; wait then sees nothing
        // and the count tells.
        QVERIFY(done.wait(LoadMs) || done.count() == 1);
        // Cancelled, or done before the click came: the window goes only when cancelled.
        if (!view->store()) {
            QTRY_VERIFY(!alive);
        } else {
            QCOMPARE(view->store()->size(), 200'000);
            // After a complete load the window stays, so the test has to delete it.
            delete view;
        }
        QVERIFY(m_errors.isEmpty());
    }

    void theMenuOpensItAndItKeepsItsPlace()
    {
        TForm1 &f = openForm();
        QVERIFY(f.plotActions().contains(f.HistoryAction));
        QVERIFY(f.plotActions().contains(f.OpenRecordingAction));
        f.HistoryAction->trigger();
        HistoryView *view = f.historyView();
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->objectName(), QStringLiteral("HistoryView"));
        QCOMPARE(view->windowTitle(), QStringLiteral("History"));
        QCOMPARE(view->store(), &f.history());
        view->resize(1111, 666);
        view->close();
        HistoryView again(&f.history(), nullptr, nullptr);
        // The settings were removed before this test, so the size can only come from the window
        // closed just above.
        QCOMPARE(again.size(), QSize(1111, 666));
    }

    void aFileDroppedOnTheWindowOpens()
    {
        TForm1 &f = openForm();
        const QString path =
            writeRecording(QStringLiteral("dropped.csv"),
                           CsvRecorder::header().toUtf8() +
                               "\r\n2024-05-01T14:51:30.123+02:00,2400,-42.1,6.2e-05,1234,l,\r\n");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &drop);
        HistoryView *view = nullptr;
        // The new window is a child of the form and is told apart by its title, the file's name.
        for (HistoryView *v : f.findChildren<HistoryView *>()) {
            if (v->windowTitle() == QStringLiteral("dropped.csv"))
                view = v;
        }
        QVERIFY(view);
        // The store can be null while the file loads, so it is tested before its size is asked
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(view->store() && view->store()->size() == 1, LoadMs);
        view->close();
    }

    void theTimeAxisGainsTheDateAcrossMidnight_data()
    {
        QTest::addColumn<int>("fromHour");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("format");
        QTest::newRow("an afternoon") << 13 << 3 << "HH:mm";
        // From 22:00, four hours end at 02:00 the next day; the date then goes on a second line
        // under the time.
        QTest::newRow("across midnight") << 22 << 4 << "HH:mm\nyyyy-MM-dd";
        QTest::newRow("half an hour across midnight") << 23 << 1 << "HH:mm:ss\nyyyy-MM-dd";
    }

    void theTimeAxisGainsTheDateAcrossMidnight()
    {
        QFETCH(int, fromHour);
        QFETCH(int, hours);
        QFETCH(QString, format);
        // The row at 23 runs from 23:45 to 00:15 and does not use its hours value. The time is
        // local, so midnight is crossed in whatever zone the test runs.
        const QDateTime from(QDate(2024, 5, 1), QTime(fromHour, fromHour == 23 ? 45 : 0));
        const qint64 span = fromHour == 23 ? 30 * 60'000 : hours * 3'600'000LL;
        HistoryStore store;
        // One reading is enough, because the format depends on the range shown and not on the
        // data.
        store.append({from.toMSecsSinceEpoch(), 2400, -40, 100, std::nullopt});
        HistoryView view(&store, nullptr, nullptr);
        QVERIFY(showStill(view, from.toMSecsSinceEpoch(), from.toMSecsSinceEpoch() + span));
        QCOMPARE(view.HistoryPlot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>()->dateTimeFormat(),
                 format);
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("under a minute") << qint64(12'345) << "12.345 s";
        // 184500 ms are 3 * 60000 + 4500. Longer durations show fewer decimals: thousandths, then
        // tenths, then whole seconds.
        QTest::newRow("minutes") << qint64(184'500) << "3 min 04.5 s";
        QTest::newRow("hours") << qint64(7'509'000) << "2 h 05 min 09 s";
    }

    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(historyDurationText(ms), text);
    }
};

// Widgets need a full QApplication, which this main sets up.
QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
