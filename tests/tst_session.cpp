/*
 * Drives the whole main window through recording, saving and copying the plot, its context menu
 * and its tooltips. Each test opens a fresh form on settings files in its own temporary folder and
 * gives it readings, either straight into the session or through a pseudo-terminal that stands in
 * for the meter. Dialogs block the code that opens them, so their answers are set up beforehand as
 * timers that wait for the dialog to appear. Error texts are collected in a list instead of being
 * shown, except where a test asks for the real box.
 */
#include "app/main.h"
#include "app/positionfile.h"
#include "intake/csvrecorder.h"
#include "intake/receivelog.h"
#include "link/comport.h"
#include "plot/plotsnapshot.h"
#include "support/csvread.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "widgets/errorbox.h"

#include "support/readingspy.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <memory>

namespace
{

const QString Caption = QStringLiteral("RF Corvane OLED 0-8000MHz");

/// Whole lines from the meter as the port hands them to the log.
void feed(TForm1 &f, const QStringList &lines)
{
    // All texts go over in one batch and bypass the port, so no connect command is sent and the
    // readings carry no commanded frequency.
    ReceivedLines batch;
    for (const QString &text : lines)
        batch.append(ReceivedLine::now(text));
    f.session()->takeLines(batch);
}

// Gives the first visible top-level widget of that class, or null if there is none. An empty name
// matches any widget of the class. Hidden dialogs are passed over, so a box that has just been
// closed is not found again.
template <class Widget> Widget *visibleTopLevel(const QString &objectName = QString())
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *found = qobject_cast<Widget *>(w);
        if (found && found->isVisible() && (objectName.isEmpty() || found->objectName() == objectName))
            return found;
    }
    return nullptr;
}

/// Answers the next file dialog of that name once it is on screen, while the
/// code that opened it waits: `look` sees it first, then the path is chosen
/// and the dialog accepted, or with no path it is cancelled; `then` runs
/// after. The dialog reads its folder on a thread of its own and may put its
/// proposal back once done, so the path is typed in until it stays.
void answerFileDialog(QObject *owner, const QString &objectName, const QString &path,
                      std::function<void(QFileDialog *)> look = {}, std::function<void()> then = {})
{
    // The timer belongs to the owner, so deleting the owner withdraws an answer that was never
    // used.
    auto *poll = new QTimer(owner);
    poll->setInterval(20);
    // Kept on the heap because what the lambda captures by copy is constant; the shared pointer
    // lets it remember between ticks that `look` has run.
    auto looked = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QFileDialog *dialog = visibleTopLevel<QFileDialog>(objectName);
        if (!dialog)
            return;
        // Runs once and before the path is typed, so it still sees the name and folder that the
        // dialog proposed by itself.
        if (!*looked && look)
            look(dialog);
        *looked = true;
        if (!path.isEmpty() && dialog->selectedFiles() != QStringList{path}) {
            // Typed, as a user would: the dialog keeps that over a selection.
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            // The path is not trusted on the tick that types it. The next tick checks the
            // selection again and types once more if the dialog has changed it.
            return;
        }
        // Stopped before the dialog is answered, since accepting may run a nested event loop in
        // which another tick would answer a second time. deleteLater keeps the timer, and with it
        // this lambda, alive until the call is over.
        poll->stop();
        poll->deleteLater();
        if (path.isEmpty())
            dialog->reject();
        else
            static_cast<QDialog *>(dialog)->accept();
        // Runs after accept() or reject() has returned, so it can set up the answer to a further
        // dialog of the same name.
        if (then)
            then();
    });
    poll->start();
}

// Takes the first visible message box, whatever its name. `text` must point to a string that
// outlives the wait, and the box must have the given button.
void answerQuestion(QObject *owner, QMessageBox::StandardButton button, QString *text)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text] {
        if (QMessageBox *box = visibleTopLevel<QMessageBox>()) {
            poll->stop();
            poll->deleteLater();
            *text = box->text();
            // The text is copied before this click, as the click closes the box and its owner may
            // then delete it.
            box->button(button)->click();
        }
    });
    poll->start();
}

QColor pixel(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

} // namespace

/// Keeping a session: recording, the plot's picture, the plot's menu and
/// tooltips, in the whole window.
class TestSession : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Reset in cleanup(), before init() replaces the temporary folder, so the form never outlives
    // the folder that holds its files.
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<QObject> m_polls; // answers to dialogs still to come
    QStringList m_errors;

    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    TForm1 &openForm()
    {
        // Both settings files lie in the test's new folder, so the form starts without stored
        // settings and leaves the user's own alone.
        m_form = std::make_unique<TForm1>(
            FormFiles{filePath(QStringLiteral("link.ini")), filePath(QStringLiteral("monitor.ini"))});
        m_form->show();
        // Warns instead of using QVERIFY, which returns without a value on failure and so cannot
        // stand in a function that returns a reference.
        if (!QTest::qWaitForWindowExposed(m_form.get()))
            qWarning("the window was not shown");
        // The start-up grid wipes the traces once; readings come after it.
        if (!QTest::qWaitFor([this] { return !m_form->Timer2->isActive(); }, 10000))
            qWarning("the start-up grid was not drawn");
        return *m_form;
    }

    /// Connects through the toggle to a fresh pty and drains the connect command.
    void connectTo(PtyPair &pty)
    {
        // A failed check here leaves this helper only; the calling test goes on and fails at its
        // own checks.
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        m_form->ComPort->setPort(pty.slavePath());
        m_form->Button_Open->click();
        // The command is 11 bytes long. Reading it here also makes sure that it was sent before
        // the test goes on; its 0433 is the 433 MHz expected in rows and tooltips.
        QCOMPARE(pty.waitForBytes(11), QByteArray("$0433+00.0#"));
    }

private slots:
    void initTestCase()
    {
        // The dialogs offer the documents folder: one of the test's own.
        QVERIFY(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        // Set before the first form is opened, since on Unix the documents folder is looked up
        // from HOME. cleanupTestCase() puts the old value back.
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    void cleanupTestCase() { qputenv("HOME", m_oldHome); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_errors.clear();
        m_polls = std::make_unique<QObject>();
        // Errors now land in m_errors and open no box, so a test can count them and is not held up
        // by a dialog.
        ErrorBox::setPresenter([this](const QString &text) { m_errors << text; });
    }
    void cleanup()
    {
        // Goes first, so that no answer left over from the test presses a button while the boxes
        // below are being closed.
        m_polls.reset();
        // A loop, because closing one box may bring up another that was waiting behind it. Each
        // pass waits until the box it clicked is no longer the visible one.
        for (QMessageBox *box = visibleTopLevel<QMessageBox>(); box; box = visibleTopLevel<QMessageBox>()) {
            box->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(visibleTopLevel<QMessageBox>() != box);
        }
        if (QMenu *menu = visibleTopLevel<QMenu>())
            menu->close();
        // The form goes while the presenter is still in place, so an error raised during its
        // destruction is collected and does not open a box.
        m_form.reset();
        ErrorBox::setPresenter({});
    }

    void recordsEveryReadingFromTheMeter()
    {
        TForm1 &f = openForm();
        ReadingSpy spy(f.session());
        // A reference to the spy's own list, so it grows as readings arrive.
        const QList<Reading> &taken = spy.readings;
        PtyPair pty;
        connectTo(pty);

        const QString path = filePath(QStringLiteral("session.csv"));
        f.startRecording(path);
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - recording"));
        const QStringList lines = {QStringLiteral(" -45.3  dBm 123uVpp"),
                                   QStringLiteral(" -45.3  dBm 123uVpp"),
                                   QStringLiteral("meter starting"), // no reading: not recorded
                                   QStringLiteral(" -7.0  dBm  56,\"x\""), QStringLiteral(" -20.5  dBm   3")};
        for (const QString &line : lines)
            QVERIFY(pty.write(line.toLatin1() + "\r\n"));
        // Five lines are sent but four readings are expected, since "meter starting" holds none.
        QTRY_COMPARE(taken.size(), 4);
        // Written within the recorder's tick, without a stop.
        QTRY_COMPARE_WITH_TIMEOUT(readCsvWithPython(path).size(), 5, 20000);
        f.RecordAction->trigger();
        QCOMPARE(f.windowTitle(), Caption);

        const QList<QStringList> rows = readCsvWithPython(path);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0), QStringList({"time", "frequency_mhz", "level_dbm", "power_mw", "amplitude_uvpp",
                                          "line", "correction_db"}));
        const QStringList recorded = {lines.at(0), lines.at(1), lines.at(3), lines.at(4)};
        // The time must end in an offset such as +02:00; a time written with a Z would fail. That
        // keeps the local time readable in the file and the instant exact.
        const QRegularExpression isoLocal(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
        for (int i = 0; i < 4; ++i) {
            const QStringList &row = rows.at(i + 1);
            const Reading &r = taken.at(i);
            QCOMPARE(row.size(), 7);
            QVERIFY2(isoLocal.match(row.at(0)).hasMatch(), qPrintable(row.at(0)));
            QCOMPARE(QDateTime::fromString(row.at(0), Qt::ISODateWithMs).toMSecsSinceEpoch(), r.line.wallMs);
            QCOMPARE(row.at(1), QStringLiteral("433"));
            // The tolerances are half a unit of the last digit written: four decimals for the
            // level, and six significant digits for the power, where the relative error stays
            // within 5e-6.
            QVERIFY(qAbs(row.at(2).toDouble() - r.levelDbm) < 5e-5);
            QVERIFY(qAbs(row.at(3).toDouble() / r.powerMilliwatt - 1) < 5e-6);
            QCOMPARE(row.at(4).toDouble(), r.amplitude);
            QCOMPARE(row.at(5), recorded.at(i));
            QCOMPARE(row.at(6), QString()); // no correction table
        }
        // The window adds 30 dB to the meter's -45.3. In binary that sum is not exactly -15.3, yet
        // the file must hold the short form.
        QCOMPARE(rows.at(1).at(2), QStringLiteral("-15.3")); // no binary noise
        QCOMPARE(rows.at(1).at(4), QStringLiteral("0.123"));
        QCOMPARE(rows.at(4).at(2), QStringLiteral("9.5"));
        QVERIFY(m_errors.isEmpty());
    }

    void linkStatusStandsInTheCaptionUntilThePortComesUp()
    {
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("status.csv"));
        // Recording is on when the status arrives, so the caption must carry both parts, with the
        // status before the recording mark.
        f.startRecording(path);
        // What the port says of a lost adapter's name taken by another one.
        emit f.ComPort->status(QStringLiteral("/dev/ttyUSB0 - waiting for the same adapter"));
        QCOMPARE(f.windowTitle(),
                 Caption + QStringLiteral(" - /dev/ttyUSB0 - waiting for the same adapter - recording"));
        f.RecordAction->trigger(); // stop
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - /dev/ttyUSB0 - waiting for the same adapter"));
        PtyPair pty;
        // Connecting ends the status text. Stopping the recording just before took away its own
        // part and left the status standing.
        connectTo(pty);
        QCOMPARE(f.windowTitle(), Caption);
    }

    void recordsTheLevelAlsoWithItsTraceOff()
    {
        TForm1 &f = openForm();
        f.CheckBox2->setChecked(false);
        f.CheckBox3->setChecked(false);
        f.Edit11->setText(QStringLiteral("10"));
        const QString path = filePath(QStringLiteral("off.csv"));
        f.startRecording(path);
        // With 10 in Edit11, the meter's -45.0 is recorded as -35, written without a trailing
        // ".0".
        feed(f, {QStringLiteral(" -45.0  dBm 123")});
        f.FormClose(); // the window's close writes the rows
        QVERIFY(!f.recorder().isRecording());
        const QList<QStringList> rows = readCsvWithPython(path);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).at(1), QString()); // nothing commanded yet
        QCOMPARE(rows.at(1).at(2), QStringLiteral("-35"));
        QCOMPARE(rows.at(1).at(4), QStringLiteral("123"));
    }

    void failingWriteStopsWithOneErrorBox()
    {
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("session.csv"));
        f.startRecording(path);
        feed(f, {QStringLiteral(" -45.3  dBm 123uVpp")});
        // Waits until the first row is on disk, so that it is safely in the file before that file
        // is moved away.
        QTRY_COMPARE_WITH_TIMEOUT(readCsvWithPython(path).size(), 2, 20000);
        const QString kept = filePath(QStringLiteral("kept.csv"));
        QVERIFY(QFile::rename(path, kept));
        // A folder now stands where the file was, so a write to that path fails whatever rights
        // the user has. The renamed file shows later that the row written before the failure was
        // kept.
        QVERIFY(QDir().mkdir(path));
        // Readings keep coming while and after the write fails.
        QTimer meter;
        int sent = 0;
        connect(&meter, &QTimer::timeout, &f,
                [&] { feed(f, {QStringLiteral(" -%1.0  dBm  56").arg(++sent)}); });
        meter.start(50);
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 20000);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Recording stopped: ")),
                 qPrintable(m_errors.first()));
        QVERIFY(m_errors.first().contains(QDir::toNativeSeparators(path)));
        QVERIFY(!f.recorder().isRecording());
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - recording stopped"));
        QCOMPARE(f.RecordAction->text(), QStringLiteral("Record readings to CSV..."));
        const int sentAtFailure = sent;
        // At one line each 50 ms, 20 more lines take about a second in which the stopped recorder
        // must stay quiet and raise no second error.
        QTRY_VERIFY(sent > sentAtFailure + 20);
        QCOMPARE(m_errors.size(), 1);
        const QList<QStringList> rows = readCsvWithPython(kept);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).at(5), QStringLiteral(" -45.3  dBm 123uVpp"));
    }

    void recordingThatCannotEndAtCloseKeepsTheSettings()
    {
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("session.csv"));
        f.startRecording(path);
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        feed(f, {QStringLiteral(" -45.3  dBm 123uVpp")}); // a row still in memory
        // The row still in memory cannot be written, so the first close is refused and the user
        // gets to see the error.
        QVERIFY(!f.close());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Recording stopped: ")),
                 qPrintable(m_errors.first()));
        QVERIFY(!f.recorder().isRecording());
        // Both files were stored in spite of the recording.
        QVERIFY(QFile::exists(filePath(QStringLiteral("link.ini"))));
        // The position takes y before x; swapping the two would go unnoticed for a window whose x
        // and y are equal.
        QCOMPARE(readFile(filePath(QStringLiteral("monitor.ini"))),
                 positionText(WindowPosition{f.y(), f.x()}));
        // The failed recording has already ended, so nothing holds the window open any more and no
        // further error is raised.
        QVERIFY(f.close());
        QCOMPARE(m_errors.size(), 1);
    }

    void recordingFailureBehindAnOpenBoxIsShownAfterIt()
    {
        ErrorBox::setPresenter({}); // the real box
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("session.csv"));
        f.startRecording(path);
        // 5000 dBm would be 10^500 mW, far beyond the largest double of about 1.8e308, and the
        // overflow box opens.
        f.Edit5->setText(QStringLiteral(" 5000.0  dBm  56")); // a bad reading's box
        QMessageBox *overflow = nullptr;
        QTRY_VERIFY((overflow = visibleTopLevel<QMessageBox>()));
        QCOMPARE(overflow->text(), QStringLiteral("Floating point overflow."));

        // The file goes; the next timed write fails while the box is open.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        feed(f, {QStringLiteral(" -45.3  dBm 123uVpp")});
        // The recording ends at once even though a box is open; just its error message has to
        // wait. The caption tells of it in the meantime, and the first box is still the one on
        // screen.
        QTRY_VERIFY_WITH_TIMEOUT(!f.recorder().isRecording(), 20000);
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - recording stopped"));
        QCOMPARE(visibleTopLevel<QMessageBox>(), overflow);

        overflow->button(QMessageBox::Ok)->click();
        QMessageBox *stopped = nullptr;
        // The first box may still be visible for a moment after the click, so the wait asks for a
        // different one.
        QTRY_VERIFY((stopped = visibleTopLevel<QMessageBox>()) && stopped != overflow);
        QVERIFY2(stopped->text().startsWith(QStringLiteral("Recording stopped: ")),
                 qPrintable(stopped->text()));
        stopped->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!ErrorBox::isOpen());
        // OK alone may be a reflex: the caption still says it.
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - recording stopped"));
        // The record action is the answer, here without a new recording.
        answerFileDialog(m_polls.get(), QStringLiteral("RecordFileDialog"), QString());
        // Triggering blocks until the dialog is closed, and the empty path makes the waiting
        // answer cancel it. Opening it is enough to clear the caption, without a new recording.
        f.RecordAction->trigger();
        QCOMPARE(f.windowTitle(), Caption);
        QVERIFY(!f.recorder().isRecording());
    }

    void closeRecordsEveryLineReadBeforeIt()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        const QString path = filePath(QStringLiteral("close.csv"));
        f.startRecording(path);
        constexpr int Lines = 50;
        QByteArray burst;
        for (int i = 0; i < Lines; ++i)
            burst += " -" + QByteArray::number(40 + i % 30) + ".0  dBm  56\r\n";
        // The 50 lines go out in one write and arrive on the port's side without the window taking
        // part.
        QVERIFY(pty.write(burst));
        // The line's thread reads them; the window handles no event meanwhile,
        // so they are still in flight when it closes.
        QDeadlineTimer deadline(20000);
        // Sleeps instead of using QTRY_COMPARE, which would run the event loop and deliver the
        // lines before the close that is under test.
        while (f.ComPort->linesRead() < Lines && !deadline.hasExpired())
            QThread::msleep(5);
        QCOMPARE(f.ComPort->linesRead(), qint64(Lines));
        // close() itself has to take in the lines already read and record them: 50 rows and the
        // header make the 51 expected below.
        QVERIFY(f.close());
        QCOMPARE(readCsvWithPython(path).size(), Lines + 1);
        QVERIFY(m_errors.isEmpty());
    }

    void actionsBelongToTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("record") << "RecordAction"
                                << "Record readings to CSV...";
        QTest::newRow("save") << "SavePlotAction"
                              << "Save plot as PNG...";
        QTest::newRow("copy") << "CopyPlotAction"
                              << "Copy plot";
        QTest::newRow("bench") << "BenchAction"
                               << "Bench...";
        QTest::newRow("correction") << "CorrectionAction"
                                    << "Correction table...";
        QTest::newRow("no correction") << "NoCorrectionAction"
                                       << "No correction";
    }
    void actionsBelongToTheWindow()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        TForm1 &f = openForm();
        auto *action = f.findChild<QAction *>(name);
        QVERIFY(action);
        // The window itself must be the parent, not the menu or a widget inside, so the actions
        // last as long as the window and not just while a menu is open.
        QCOMPARE(action->parent(), &f);
        QCOMPARE(action->text(), text);
    }

    void contextMenuOnThePlot_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("keyboard");
        // The canvas covers the box's whole view.
        QTest::newRow("right button on the canvas") << "PaintBox1" << false;
        QTest::newRow("menu key on the box") << "ScrollBox1" << true;
    }
    void contextMenuOnThePlot()
    {
        QFETCH(QString, widget);
        QFETCH(bool, keyboard);
        TForm1 &f = openForm();
        QWidget *target = f.findChild<QWidget *>(widget);
        QVERIFY(target);
        const QPoint at(40, 60);
        QContextMenuEvent event(keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at,
                                target->mapToGlobal(at));
        // sendEvent returns once the event has been handled, so the menu has to open without
        // blocking; the test then looks for it from outside.
        QApplication::sendEvent(target, &event);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = visibleTopLevel<QMenu>()));
        QCOMPARE(menu->actions(), f.plotActions());
        // The order counts as well as the content, so an action added to the menu or moved within
        // it has to be changed here too.
        QCOMPARE(f.plotActions(),
                 QList<QAction *>({f.RecordAction, f.PublishAction, f.SavePlotAction, f.CopyPlotAction,
                                   f.SweepAction, f.BenchAction, f.PlanAction, f.CorrectionAction,
                                   f.NoCorrectionAction, f.ReconnectAction, f.HistoryAction,
                                   f.OpenRecordingAction}));
        menu->close();
    }

    void menuKeyOpensTheMenuOnceThePlotIsClicked()
    {
        TForm1 &f = openForm();
        QWindow *window = f.windowHandle();
        QVERIFY(window);
        const QPoint onPlot = f.PaintBox1->mapTo(&f, QPoint(100, 100));
        // The click goes to the native window, not straight to the canvas, so that Qt finds the
        // widget under the pointer and moves the focus as for a real click.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onPlot);
        QTRY_VERIFY(f.ScrollBox1->hasFocus());
        // What the platform makes of the menu key, for the focus widget.
        const QPoint inBox(10, 10);
        QContextMenuEvent key(QContextMenuEvent::Keyboard, inBox, f.ScrollBox1->mapToGlobal(inBox));
        // Sent to whatever has the focus, which shows that a click on the plot is enough for the
        // menu key to work.
        QApplication::sendEvent(QApplication::focusWidget(), &key);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = visibleTopLevel<QMenu>()));
        QCOMPARE(menu->actions(), f.plotActions());
        menu->close();
    }

    void recordDialogStartsAndTheActionStops()
    {
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("chosen.csv"));
        QString offered;
        bool native = true;
        // The lambda may refer to these local variables because trigger() returns only after the
        // dialog has been answered. Qt's own dialog is required: in a native one the helper could
        // not find the name field.
        answerFileDialog(m_polls.get(), QStringLiteral("RecordFileDialog"), path, [&](QFileDialog *dialog) {
            native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
            offered = dialog->selectedFiles().value(0);
        });
        f.RecordAction->trigger();
        QVERIFY(!native);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY2(QRegularExpression(QStringLiteral("^corvanerf-\\d{8}-\\d{6}\\.csv$"))
                     .match(QFileInfo(offered).fileName())
                     .hasMatch(),
                 qPrintable(offered));
        // Confirms that the HOME set in initTestCase() took effect, so the proposed folder is the
        // test's and not the user's.
        QCOMPARE(documents, QDir(m_home.path()).filePath(QStringLiteral("Documents")));
        QCOMPARE(QFileInfo(offered).absolutePath(), documents);
        QVERIFY(f.recorder().isRecording());
        QCOMPARE(f.recorder().path(), path);
        QCOMPARE(f.RecordAction->text(), QStringLiteral("Stop recording"));
        QCOMPARE(f.windowTitle(), Caption + QStringLiteral(" - recording"));

        feed(f, {QStringLiteral(" -45.3  dBm 123uVpp")});
        f.RecordAction->trigger();
        QVERIFY(!f.recorder().isRecording());
        QCOMPARE(f.RecordAction->text(), QStringLiteral("Record readings to CSV..."));
        QCOMPARE(f.windowTitle(), Caption);
        // The action that started the recording also ends it, and the file then holds the header
        // and the one row fed in.
        QCOMPARE(readCsvWithPython(path).size(), 2);
    }

    void recordDialogAsksBeforeReplacingAForeignFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replaced when agreed") << true;
        QTest::newRow("kept when declined") << false;
    }
    void recordDialogAsksBeforeReplacingAForeignFile()
    {
        QFETCH(bool, replace);
        TForm1 &f = openForm();
        const QString path = filePath(QStringLiteral("notes.csv"));
        QVERIFY(writeFile(path, "my notes\n"));
        int dialogs = 0;
        const auto opened = [&dialogs](QFileDialog *) { ++dialogs; };
        // After a no, the dialog comes back; it is cancelled then.
        answerFileDialog(m_polls.get(), QStringLiteral("RecordFileDialog"), path, opened, [&] {
            answerFileDialog(m_polls.get(), QStringLiteral("RecordFileDialog"), QString(), opened);
        });
        QString question;
        answerQuestion(m_polls.get(), replace ? QMessageBox::Yes : QMessageBox::No, &question);
        f.RecordAction->trigger();
        QVERIFY2(question.contains(QStringLiteral("notes.csv")), qPrintable(question));
        QCOMPARE(f.recorder().isRecording(), replace);
        QCOMPARE(dialogs, replace ? 1 : 2);
        if (replace) {
            f.RecordAction->trigger();
            // One row means the header alone: the old notes are gone and nothing was fed to the
            // recording.
            QCOMPARE(readCsvWithPython(path).size(), 1);
        } else {
            // After a no, the file must be byte for byte what it was.
            QCOMPARE(readFile(path), QByteArray("my notes\n"));
        }
    }

    void savedAndCopiedPlotShowTheTraces()
    {
        TForm1 &f = openForm();
        // Level -48 dB lies 10 px above its baseline at y = 280; amplitude 10
        // at scale 0.50 lies 5 px above its baseline at y = 550.
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral(" -48.0  dBm  10");
        feed(f, lines);
        QTRY_VERIFY(!f.plot().tracesWiped());
        // With the view scrolled to the left end, picture coordinates equal canvas coordinates, so
        // the pixel checks below can use canvas positions.
        QCOMPARE(f.ScrollBox1->horizontalScrollBar()->value(), 0);

        const QString path = filePath(QStringLiteral("plot.png"));
        QString offered;
        bool native = true;
        answerFileDialog(m_polls.get(), QStringLiteral("PlotFileDialog"), path, [&](QFileDialog *dialog) {
            native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
            offered = dialog->selectedFiles().value(0);
        });
        f.SavePlotAction->trigger();
        QVERIFY(!native);
        QVERIFY2(offered.endsWith(QStringLiteral(".png")), qPrintable(offered));
        QImage saved(path, "PNG");
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.size(), f.ScrollBox1->viewport()->size());

        const QColor red(255, 0, 0);
        const QColor blue(0, 0, 255);
        // Samples lie 2 px apart, so 40 of them reach from x = 0 to 78. The check starts at 2
        // because the trace climbs from its baseline at x = 0.
        for (int x = 2; x <= 78; x += 2) {
            QCOMPARE(pixel(saved, x, 270), red);
            QCOMPARE(pixel(saved, x, 545), blue);
        }
        QCOMPARE(pixel(saved, 0, 275), red);   // the rise from the baseline
        QCOMPARE(pixel(saved, 200, 280), red); // dashed baseline
        QCOMPARE(pixel(saved, 200, 550), blue);
        // The same height as the level trace, but far right of x = 78: the grid shows here and no
        // trace covers it.
        QCOMPARE(pixel(saved, 200, 270), QColor(0, 69, 106)); // coarse grid past the newest sample
        QCOMPARE(pixel(saved, 205, 265), QColor(Qt::black));

        f.CopyPlotAction->trigger();
        const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
        // Both pictures are brought to one pixel format first, as images in different formats do
        // not compare equal even when they look the same.
        QCOMPARE(copied, saved.convertToFormat(QImage::Format_RGB32));
        QVERIFY(m_errors.isEmpty());
    }

    void snapshotIsThePartInView()
    {
        TForm1 &f = openForm();
        QStringList lines;
        for (int i = 0; i < 1000; ++i)
            lines << QStringLiteral(" -48.0  dBm  10");
        feed(f, lines);
        QScrollBar *bar = f.ScrollBox1->horizontalScrollBar();
        // 1000 samples at 2 px make 2000 px, and the plot scrolls to keep the newest end 300 px
        // into the view, at 1700.
        QTRY_COMPARE(bar->value(), 1000 * 2 - 300);
        const QImage view = visiblePlot(f.ScrollBox1);
        // The newest sample, x = 1998 on the canvas, is 298 px into the view.
        QCOMPARE(pixel(view, 296, 270), QColor(255, 0, 0));
        // The view starts at canvas x = 1700, so this pixel is x = 2001, just past the newest
        // sample, and must still be background.
        QCOMPARE(pixel(view, 301, 271), QColor(Qt::black)); // nothing right of it
    }

    void tooltipTellsOfTheSampleUnderThePointer()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        // A real connection is needed here, since the tooltip names the commanded frequency, which
        // lines handed straight to the session do not have.
        connectTo(pty);
        QVERIFY(pty.write(" -48.0  dBm  10\r\n -45.3  dBm 123uVpp\r\n"));
        QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(2));
        QTRY_VERIFY(!f.plot().tracesWiped());

        // The second sample is at x = 2. Its level is 2.7 dB above the -48 that lies 10 px over
        // the baseline, which gives 12.7 and rounds to 13 px, at one pixel per dB.
        const QPoint onSecond(2, 280 - 13);
        QHelpEvent help(QEvent::ToolTip, onSecond, f.PaintBox1->mapToGlobal(onSecond));
        QApplication::sendEvent(f.PaintBox1, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // The first sample would read -18.0 dBm, so the text shows which sample was picked. The
        // age is matched by its form, as it depends on how long the test took.
        const QRegularExpression text(QStringLiteral(
            "^Level: -15\\.3 dBm\nAmplitude: 0\\.123 uVpp\nFrequency: 433 MHz\n\\d+\\.\\d s ago$"));
        QVERIFY2(text.match(QToolTip::text()).hasMatch(), qPrintable(QToolTip::text()));

        // Off the traces, the pointer learns where the rest of the program is.
        const QPoint offTheTrace(2, 100);
        QHelpEvent nothing(QEvent::ToolTip, offTheTrace, f.PaintBox1->mapToGlobal(offTheTrace));
        QApplication::sendEvent(f.PaintBox1, &nothing);
        QTRY_VERIFY(QToolTip::text().endsWith(
            QStringLiteral("\nRight-click for recording, the sweep view, the bench and corrections")));
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
