/*
 * Checks how loss tables load on a second thread, first with a bare CorrectionLoader and then
 * through the form's loadCorrection(). A HeldLoad installed with setLoadFunction() keeps a load
 * waiting, so that a test can act while it is under way. Events are still handled during
 * loadCorrection(path, true), so the tests queue a zero timer before the call and do their work
 * inside it. The outcome is then read from the session's correction and from m_errors. The load
 * function is set statically, outside any one loader, so it has to be put back after each test.
 */
#include "views/benchview.h"
#include "app/correctionwait.h"
#include "app/main.h"
#include "common/usersettings.h"
#include "widgets/guard.h"
#include "link/comport.h"
#include "measure/correctionloader.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "support/windowtest.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace
{

/// A load that takes as long as the test wants: until released or cancelled.
struct HeldLoad {
    // Both flags are atomic because the test's thread and the loading thread use them at the same
    // time.
    std::atomic_bool release = false;
    std::atomic_bool sawCancel = false;
    // The returned function keeps a pointer to this object, so a HeldLoad must outlive the wait
    // below. Once sawCancel is stored the object is not touched again, which is why tests wait for
    // that flag before they return.
    CorrectionLoader::LoadFunction function()
    {
        return [this](const QString &path, const std::atomic_bool *cancelled) {
            // Looks at both flags about once a millisecond; a load that is neither released nor
            // cancelled stays here for good.
            while (!release && !*cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Stored before the real load starts: true tells the test that the cancel reached the
            // loading thread, while a plain release leaves it false.
            sawCancel = cancelled->load();
            return CorrectionTable::load(path, cancelled);
        };
    }
};

// Finds the dialog among the application's top-level windows, since the form gives no access to
// it. One that exists but is hidden counts as none, so a null result also means that it has
// closed.
QProgressDialog *progressDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QProgressDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

} // namespace

/// Loss tables load off the window's thread: what is no table gives its box
/// and the window goes on meanwhile; a slow load can be cancelled.
class TestTableLoading : public WindowTest
{
    Q_OBJECT

private slots:
    // Moves Qt's standard paths to test folders, and has to come before init() first asks for the
    // settings path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The settings file of the test before must be gone before the window test starts, or its
        // values could reach the next form.
        QFile::remove(UserSettings::path());
        startWindowTest();
    }
    void cleanup()
    {
        // An empty function brings the ordinary load back. The HeldLoad of a finished test is
        // already destroyed here, so its lambda must not stay installed for the next one.
        CorrectionLoader::setLoadFunction({});
        endWindowTest();
    }

    // One loader is used for two loads in a row, first a good file of two points and then a
    // missing one, so a finished load must leave it ready for the next start().
    void loaderSignalsFromAThreadOfItsOwn()
    {
        const QString path = filePath(QStringLiteral("t.csv"));
        QVERIFY(writeFile(path, "100,1\n200,2\n"));
        CorrectionLoader loader;
        QSignalSpy loaded(&loader, &CorrectionLoader::loaded);
        QSignalSpy failed(&loader, &CorrectionLoader::failed);
        loader.start(path);
        // Asked before the event loop has run again, so start() must mark the load as under way
        // itself and not leave that to the thread.
        QVERIFY(loader.isLoading());
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<CorrectionTable>().points().size(), 2);
        QVERIFY(!loader.isLoading());

        loader.start(filePath(QStringLiteral("missing.csv")));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(
            failed.first().first().toString().startsWith(QStringLiteral("Cannot load correction table ")));
    }

    // Ends a load in two ways, by cancel() and by destroying the loader, and expects no loaded
    // signal from either. The load is never released, so only a cancel can end its wait.
    void cancelledOrReplacedLoadSignalsNothing()
    {
        HeldLoad held;
        CorrectionLoader::setLoadFunction(held.function());
        const QString first = filePath(QStringLiteral("first.csv"));
        QVERIFY(writeFile(first, "100,1\n"));
        auto loader = std::make_unique<CorrectionLoader>();
        QSignalSpy loaded(loader.get(), &CorrectionLoader::loaded);
        loader->start(first);
        loader->cancel();
        // isLoading() is asked only after the thread has seen the cancel, so the check covers the
        // state once the load has really stopped.
        QTRY_VERIFY(held.sawCancel);
        QVERIFY(!loader->isLoading());

        // A loader gone before its thread ends is no harm.
        held.sawCancel = false;
        // sawCancel was cleared just before, so the next wait can be met only by this second load
        // and not by the first.
        loader->start(first);
        loader.reset();
        QTRY_VERIFY(held.sawCancel);
        // Delivers what the ended thread may have queued; without it a late signal would go
        // unnoticed and the zero below would prove little.
        QCoreApplication::processEvents();
        QCOMPARE(loaded.size(), 0);
    }

    // "name" is a file to create in the scratch folder, or a full path when it starts with a
    // slash. "error" is only the middle of the message; the test adds the path before it and the
    // full stop after it.
    void whatIsNoTableGivesItsBox_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("a FIFO") << "fifo.csv"
                                << "it is a named pipe (FIFO), not a file";
        QTest::newRow("a device") << "/dev/zero"
                                  << "it is a device, not a file";
        // The field is 9,000,000 digits long, but the message may quote just its first 40 and an
        // ellipsis, so the box stays readable.
        QTest::newRow("a 9 MB field")
            << "field.csv"
            << "line 1: \"" + QString(40, QLatin1Char('9')) + "\u2026\" is not a number";
        QTest::newRow("UTF-16") << "utf16.csv"
                                << "it is UTF-16 text; save it as UTF-8";
        QTest::newRow("four ports")
            << "coupler.s4p"
            << "it is a Touchstone file of 4 ports (.s4p); only two-port files (.s2p) can "
               "be read";
    }
    void whatIsNoTableGivesItsBox()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // A device is used where it lies; the other names get a path in the scratch folder and are
        // created below.
        const QString path = name.startsWith(QLatin1Char('/')) ? name : filePath(name);
        // Nothing ever writes to the FIFO, so a plain blocking open for reading would hang. The
        // UTF-16 text needs its length of 14 given, 2 bytes of mark and 6 characters of 2 bytes,
        // because it contains zero bytes. Its literal is cut after each \0, since a digit right
        // behind would be read as part of the octal escape. The .s4p file has no data lines, so
        // the four ports can only come from its name.
        if (name == QLatin1String("fifo.csv"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (name == QLatin1String("field.csv"))
            QVERIFY(writeFile(path, QByteArray(9'000'000, '9') + "x,1\n"));
        else if (name == QLatin1String("utf16.csv"))
            QVERIFY(writeFile(path, QByteArray("\xFF\xFE"
                                               "1\0"
                                               "0\0"
                                               "0\0"
                                               ",\0"
                                               "1\0"
                                               "\n\0",
                                               14)));
        else if (name.endsWith(QLatin1String(".s4p")))
            QVERIFY(writeFile(path, "# MHz S DB R 50\n"));

        TForm1 &f = openForm();
        guarded([&] { f.loadCorrection(path, true); });
        // Comparing the whole list also fails the test if a second box appears.
        QCOMPARE(m_errors,
                 QStringList{QStringLiteral("Cannot load correction table %1: %2.").arg(path, error)});
        QVERIFY(!f.session()->correction());
    }

    // Feeds a meter line and disconnects while the load is held. What the timer sees is kept in
    // locals and checked afterwards, because a failed check inside the lambda leaves only the
    // lambda.
    void windowGoesOnWhileATableLoads()
    {
        HeldLoad held;
        CorrectionLoader::setLoadFunction(held.function());
        const QString path = filePath(QStringLiteral("loss.csv"));
        QVERIFY(writeFile(path, "100,10\n8000,10\n"));
        TForm1 &f = openForm();
        QVERIFY(connectMeter());

        QString shownDuringLoad;
        bool disconnectedDuringLoad = false;
        // Queued before the load starts, so it runs from the event loop that turns during
        // loadCorrection().
        QTimer::singleShot(0, &f, [&] {
            QVERIFY(m_pty->write(" -40.0  dBm 123uVpp\r\n"));
            QTRY_COMPARE_WITH_TIMEOUT(f.Label4->text(), QStringLiteral("-10.0 dBm"), 20000);
            shownDuringLoad = f.Label4->text();
            f.Button_Open->click();
            disconnectedDuringLoad = !f.ComPort->Connected();
            // Lets the load finish; until then the call that started it is still waiting.
            held.release = true;
        });
        guarded([&] { f.loadCorrection(path, true); });
        QCOMPARE(shownDuringLoad, QStringLiteral("-10.0 dBm")); // -40 dBm + 30 dB, before the table
        QVERIFY(disconnectedDuringLoad);
        QVERIFY(f.session()->correction());
        QVERIFY(m_errors.isEmpty());
    }

    void slowLoadCanBeCancelled()
    {
        HeldLoad held;
        CorrectionLoader::setLoadFunction(held.function());
        const QString path = filePath(QStringLiteral("loss.csv"));
        QVERIFY(writeFile(path, "100,1\n"));
        TForm1 &f = openForm();
        bool dialogSeen = false;
        QTimer::singleShot(0, &f, [&] {
            // The dialog need not be there when the timer fires, so it is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(progressDialog(), 20000);
            dialogSeen = true;
            QCOMPARE(progressDialog()->labelText(), QStringLiteral("Loading the loss table loss.csv\u2026"));
            QPushButton *cancel = progressDialog()->findChild<QPushButton *>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            cancel->click();
        });
        guarded([&] { f.loadCorrection(path, true); });
        QVERIFY(dialogSeen);
        // The thread may notice the cancel only after loadCorrection() has returned. Waiting here
        // also keeps "held" alive for as long as the thread uses it.
        QTRY_VERIFY(held.sawCancel);
        QVERIFY(!f.session()->correction());
        QVERIFY(m_errors.isEmpty());
        QTRY_VERIFY(!progressDialog());
    }

    // Checks that readings taken with different corrections never mix: a new table and a new
    // attenuator value each empty the bench's statistics and name their reason.
    void benchRestartsOnATableOrAttenuatorChange()
    {
        TForm1 &f = openForm();
        QVERIFY(connectMeter());
        f.BenchAction->trigger();
        BenchView *bench = f.benchView();
        QVERIFY(bench);
        // Builds one meter line with a single decimal, for example " -40.0  dBm  56" for -40.
        const auto line = [](double dbm) {
            return QByteArray::number(dbm, 'f', 1).prepend(' ') + "  dBm  56\r\n";
        };
        QVERIFY(m_pty->write(line(-40) + line(-50) + line(-40)));
        // The three readings must have arrived first, or the zero after the table would also hold
        // for a bench that never restarted.
        QTRY_COMPARE_WITH_TIMEOUT(bench->meter().count(), qint64(3), 20000);
        QCOMPARE(bench->BenchRestart->text(), QString());

        const QString path = filePath(QStringLiteral("cable.csv"));
        QVERIFY(writeFile(path, "100,3\n8000,3\n"));
        f.loadCorrection(path, false);
        QCOMPARE(bench->meter().count(), qint64(0));
        bench->refresh();
        QCOMPARE(bench->BenchRestart->text(),
                 QStringLiteral("Average and statistics restarted: loss table cable.csv"));
        QVERIFY(m_pty->write(line(-40)));
        QTRY_COMPARE_WITH_TIMEOUT(bench->meter().count(), qint64(1), 20000);
        // -40 + 30 + 3 gives -7 dBm. Had the earlier readings stayed, the minimum would be -50 +
        // 30 = -20 dBm.
        QCOMPARE(*bench->meter().minDbm(), -40.0 + 30 + 3); // nothing from before the table

        f.Edit11->setText(QStringLiteral("20"));
        QVERIFY(m_pty->write(line(-45)));
        // -45 + 20 + 3 gives -22 dBm: the new attenuator value counts and the table stays in
        // force. The count of 1 below shows that the -7 dBm reading was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(*bench->meter().latestDbm(), -45.0 + 20 + 3, 20000);
        QCOMPARE(bench->meter().count(), qint64(1));
        bench->refresh();
        QCOMPARE(bench->BenchRestart->text(),
                 QStringLiteral("Average and statistics restarted: attenuator now 20 dB"));
        QVERIFY(m_errors.isEmpty());
    }

    // Starts a second load from inside the first. The older one is never released, so it can end
    // only by being cancelled, and its call returns last without putting its own table in place.
    void newerLoadTakesThePlace()
    {
        HeldLoad held;
        CorrectionLoader::setLoadFunction(held.function());
        const QString older = filePath(QStringLiteral("older.csv"));
        const QString newer = filePath(QStringLiteral("newer.csv"));
        QVERIFY(writeFile(older, "100,1\n"));
        QVERIFY(writeFile(newer, "100,2\n200,2\n"));
        TForm1 &f = openForm();
        QTimer::singleShot(0, &f, [&] {
            // Must come before the nested call, or the newer load would be held as well.
            CorrectionLoader::setLoadFunction({});
            guarded([&] { f.loadCorrection(newer, true); });
        });
        guarded([&] { f.loadCorrection(older, true); });
        QVERIFY(f.session()->correction());
        QCOMPARE(f.session()->correction()->path(), newer);
        QVERIFY(m_errors.isEmpty());
    }
};

QTEST_MAIN(TestTableLoading)
#include "tst_tableloading.moc"
