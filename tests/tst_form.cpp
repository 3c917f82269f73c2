#include "app/commandline.h"
#include "app/main.h"
#include "common/framethrottle.h"
#include "common/usersettings.h"
#include "intake/receivelog.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "plot/canvasdamage.h"
#include "plot/paintbox.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "widgets/backdrop.h"
#include "widgets/errorbox.h"

#include "support/readingspy.h"
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

/// Counts the paint events a few widgets receive.
struct PaintCounter : QObject {
    int count = 0;
    explicit PaintCounter(const QList<QWidget *> &widgets)
    {
        for (QWidget *w : widgets)
            w->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return false;
    }
};

/// Whole lines from the meter as the port hands them to the log.
void feed(TForm1 &f, const QString &lines)
{
    ReceivedLines batch;
    for (const QString &text : lines.split(QStringLiteral("\r\n")))
        batch.append(ReceivedLine::now(text));
    f.session()->takeLines(batch);
}

/// count meter lines whose levels alternate between -40 and -41 dBm, in one batch.
void feedAlternating(TForm1 &f, int count)
{
    ReceivedLines batch;
    for (int i = 0; i < count; ++i)
        batch.append(ReceivedLine::now(QStringLiteral(" -%1.0  dBm  56").arg(40 + i % 2)));
    f.session()->takeLines(batch);
}

/// Takes the window's connection to meter once the window has sent its first
/// 11 bytes, the frequency command, into sent; the connection goes to peer.
void takeFrequencyCommand(QTcpServer &meter, QByteArray *sent, QTcpSocket **peer = nullptr)
{
    QTRY_VERIFY_WITH_TIMEOUT(meter.hasPendingConnections(), 20000);
    QTcpSocket *connection = meter.nextPendingConnection();
    if (peer)
        *peer = connection;
    QTRY_VERIFY_WITH_TIMEOUT((*sent += connection->readAll()).size() >= 11, 20000);
}

/// Handles every event posted so far: a check after it sees all they did.
void drainPostedEvents()
{
    bool drained = false;
    QMetaObject::invokeMethod(
        qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(drained);
}

QList<QMessageBox *> openErrorBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

/// The window as a whole: its handlers wired to the units, on a real pty.
class TestForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QStringList m_errors;

    FormFiles files() const
    {
        return {m_dir->filePath(QStringLiteral("link.ini")), m_dir->filePath(QStringLiteral("monitor.ini"))};
    }
    TForm1 &openForm()
    {
        m_form = std::make_unique<TForm1>(files());
        m_form->show();
        return *m_form;
    }
    /// Connects through the toggle to a fresh pty and drains the connect command.
    void connectTo(PtyPair &pty, QByteArray *sent = nullptr)
    {
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        // The start-up grid tick wipes the traces; a busy machine may run it late.
        QTRY_VERIFY(!m_form->Timer2->isActive());
        m_form->ComPort->setPort(pty.slavePath());
        m_form->Button_Open->click();
        QVERIFY(m_form->ComPort->Connected());
        const QByteArray got = pty.waitForBytes(11);
        if (sent)
            *sent = got;
    }
    /// With reconnecting on: connects through the window to meter, listening
    /// on a free loopback port, which then goes away; port is where it was.
    void loseNetworkMeter(QTcpServer &meter, quint16 *port)
    {
        m_form->ReconnectAction->setChecked(true);
        QVERIFY(meter.listen(QHostAddress::LocalHost));
        *port = meter.serverPort();
        m_form->ComPort->setPort(QStringLiteral("socket://127.0.0.1:%1").arg(*port));
        m_form->Button_Open->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_form->ComPort->Connected(), 20000);
        // Lost only once the window has told it its frequency: a write into a
        // reset connection would be a different, equally true, box.
        QByteArray sent;
        QTcpSocket *peer = nullptr;
        takeFrequencyCommand(meter, &sent, &peer);
        QVERIFY(peer);
        peer->abort();
        meter.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->ComPort->Connected(), 20000);
    }
    /// Points the link at a new target, as udev would for a replugged adapter.
    static bool relink(const QString &link, const QString &target)
    {
        QFile::remove(link);
        return QFile::link(target, link);
    }
    /// Connects through a symlink to the pty with reconnect on, then unplugs
    /// the pty: the link is down after the one box.
    /// With reconnecting on: connects through a link in the test folder,
    /// then unplugs; returns the link.
    QString unplugWithReconnectOn(std::unique_ptr<PtyPair> &gone)
    {
        m_form->ReconnectAction->setChecked(true);
        const QString link = m_dir->filePath(QStringLiteral("meter"));
        connectAndUnplug(link, gone);
        return link;
    }
    void connectAndUnplug(const QString &link, std::unique_ptr<PtyPair> &pty)
    {
        pty = std::make_unique<PtyPair>();
        QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
        QVERIFY(relink(link, pty->slavePath()));
        QTRY_VERIFY(!m_form->Timer2->isActive());
        m_form->ComPort->setPort(link);
        m_form->Button_Open->click();
        QVERIFY(m_form->ComPort->Connected());
        QCOMPARE(pty->waitForBytes(11), QByteArray("$0433+00.0#"));
        // The adapter goes, and udev takes its link away with it.
        pty->closeSlave();
        pty->closeMaster();
        pty.reset();
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->ComPort->Connected(), 10000);
        QCOMPARE(m_form->Button_Open->text(), QStringLiteral("Open"));
        QCOMPARE(m_errors, QStringList{QStringLiteral("ReadFile function failed (Error: 5)")});
    }

private slots:
    void initTestCase()
    {
        // The user's own settings are left alone.
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        QFile::remove(UserSettings::path());
        m_dir = std::make_unique<QTemporaryDir>();
        m_errors.clear();
        ErrorBox::setPresenter([this](const QString &text) { m_errors << text; });
    }
    void cleanup()
    {
        for (QMessageBox *box : openErrorBoxes())
            box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!ErrorBox::isOpen());
        m_form.reset();
        ErrorBox::setPresenter({});
    }

    void firstShowTakesTheFieldDefaults()
    {
        TForm1 &f = openForm();
        QCOMPARE(f.Label1->text(), QStringLiteral("Scale: 1.00"));
        QCOMPARE(f.Label5->text(), QStringLiteral("Scale: 0.50"));
        const PlotSettings &s = f.plot().settings();
        QCOMPARE(s.LevelScale, 1.0);
        QCOMPARE(s.AmplitudeScale, 0.5);
        QCOMPARE(s.LevelShift, 300);
        QCOMPARE(s.AmplitudeShift, 30);
        QCOMPARE(s.TimeStep, 2);
        QCOMPARE(f.Timer4->interval(), 5000);
        QVERIFY(f.Timer4->isActive());
        QCOMPARE(f.pos(), QPoint(163, 262));
        QVERIFY(m_errors.isEmpty());
    }

    void gridTimerTicksOnce()
    {
        TForm1 &f = openForm();
        QSignalSpy ticks(f.Timer2, &QTimer::timeout);
        QTRY_COMPARE(ticks.count(), 1);
        QVERIFY(!f.Timer2->isActive());
        // A timer of the same period started after the tick: a second tick
        // would come before it.
        bool later = false;
        QTimer::singleShot(f.Timer2->interval(), this, [&later] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(ticks.count(), 1);
    }

    void peakPeriodFollowsItsField()
    {
        TForm1 &f = openForm();
        f.Edit12->setText(QStringLiteral("12"));
        QCOMPARE(f.Timer4->interval(), 12000);
        QTest::qWait(50);
        const int remaining = f.Timer4->remainingTime();
        f.Edit12->setText(QStringLiteral("12")); // same text: nothing runs
        f.Edit4Change();
        QVERIFY(f.Timer4->remainingTime() <= remaining);
    }

    void workedExampleThroughTheReadingField()
    {
        TForm1 &f = openForm();
        // The grid timer's one tick wipes the traces; on a loaded machine it
        // could fall between the two readings and the last check.
        QTRY_VERIFY(!f.Timer2->isActive());
        f.Edit5->setText(QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));
        QCOMPARE(f.Label8->text(), QStringLiteral("0.030 mW"));
        QCOMPARE(f.Label15->text(), QStringLiteral("0.030 mW"));
        QCOMPARE(f.Label7->text(), QStringLiteral("0.1 uVpp"));
        // A reading right behind another shows with the next frame.
        f.Edit5->setText(QStringLiteral(" -7.0  dBm  56"));
        f.frames()->fire();
        QCOMPARE(f.Label4->text(), QStringLiteral("23.0 dBm"));
        QCOMPARE(f.Label8->text(), QStringLiteral("199.526 mW"));
        QCOMPARE(f.Label15->text(), QStringLiteral("199.526 mW"));
        QCOMPARE(f.Label7->text(), QStringLiteral("56.0 uVpp"));
        QCOMPARE(f.intake().LevelSamples.size(), 2);
        QVERIFY(!f.plot().tracesWiped());
    }

    void settingChangeWipesTracesUntilNextReading()
    {
        TForm1 &f = openForm();
        f.Edit5->setText(QStringLiteral(" -45.3  dBm 123uVpp"));
        QVERIFY(!f.plot().tracesWiped());
        f.Edit11->setText(QStringLiteral("20"));
        QVERIFY(f.plot().tracesWiped());
        f.CheckBox3->setChecked(false);
        QVERIFY(!f.plot().amplitudeTraceOn());
        f.Edit5->setText(QStringLiteral(" -40.0  dBm 123uVpp"));
        QVERIFY(!f.plot().tracesWiped());
        f.frames()->fire();
        QCOMPARE(f.Label4->text(), QStringLiteral("-20.0 dBm"));
        QCOMPARE(f.Label7->text(), QStringLiteral("0"));
    }

    void viewFollowsTheNewestReading()
    {
        TForm1 &f = openForm();
        QScrollBar *bar = f.ScrollBox1->horizontalScrollBar();
        const auto feed = [&f](int count) { feedAlternating(f, count); };
        feed(150);
        QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(150));
        QTRY_COMPARE(bar->value(), 0);
        feed(1);
        QTRY_COMPARE(bar->value(), 2);
        feed(20000);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 29000);
    }

    void canvasStepsWithTheReadoutsButNotInSlivers()
    {
        TForm1 &f = openForm();
        // The grid timer's tick repaints all, and so would change the next step's pace.
        QTRY_VERIFY(!f.Timer2->isActive());
        qint64 now = 1000000;
        f.frames()->setClock([&now] { return now; });
        const qint64 frame = f.frames()->interval();
        QVERIFY(CanvasDamage::FrameIntervalMs <= frame);
        QScrollBar *bar = f.ScrollBox1->horizontalScrollBar();
        const auto feedMany = [&f](int count) { feedAlternating(f, count); };
        // After a pause both follow at once; the newest of 200 samples at
        // 2 px lies 298 px right of the view's left edge.
        feedMany(200);
        QCOMPARE(bar->value(), 100);

        // One sample a frame later the readouts show it, the canvas waits
        // longer than a frame: a 2 px step is not worth a frame of its own.
        now += frame;
        feed(f, QStringLiteral(" -7.0  dBm  56"));
        QCOMPARE(f.Label4->text(), QStringLiteral("23.0 dBm"));
        QCOMPARE(bar->value(), 100);
        QVERIFY(f.frames()->isPending()); // a later frame for the canvas
        f.frames()->fire();
        QCOMPARE(bar->value(), 100); // a frame later is not long enough for it

        // Two samples make a step long enough, and a frame's time has passed.
        now += frame;
        feed(f, QStringLiteral(" -8.0  dBm  56"));
        QCOMPARE(f.Label4->text(), QStringLiteral("22.0 dBm"));
        QTRY_COMPARE(bar->value(), 104);

        // A stream: each of the readouts' frames moves the canvas too, in the
        // same paint.
        for (int step = 1; step <= 4; ++step) {
            now += frame;
            feedMany(4);
            QCOMPARE(f.Label4->text(), QStringLiteral("-11.0 dBm"));
            QCOMPARE(bar->value(), 104 + step * 8);
        }

        // A single sample after a pause shows at once.
        now += 1000;
        feed(f, QStringLiteral(" -9.0  dBm  56"));
        QCOMPARE(bar->value(), 138);
    }

    void overflowingLineShowsOneErrorAndChangesNothing()
    {
        TForm1 &f = openForm();
        f.Edit5->setText(QStringLiteral(" 5000.0  dBm  56"));
        QCOMPARE(m_errors, QStringList{QStringLiteral("Floating point overflow.")});
        QCOMPARE(f.intake().LevelSamples.size(), 0);
        f.Edit5->setText(QStringLiteral(" -7.0  dBm  56"));
        QCOMPARE(f.Label4->text(), QStringLiteral("23.0 dBm"));
    }

    void logHandsEveryLineOfAChunk()
    {
        TForm1 &f = openForm();
        feed(f, QStringLiteral(" -45.3  dBm 123uVpp\r\n -7.0  dBm  56"));
        f.frames()->fire();
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -7.0  dBm  56"));
        QCOMPARE(f.intake().LevelSamples.size(), 2);
        QCOMPARE(f.intake().PeakLevel, -7.0);
    }

    void aMinimisedWindowDrawsNothingAndCatchesUpWhenShown()
    {
        TForm1 &f = openForm();
        QTRY_VERIFY(!f.Timer2->isActive());
        ReadingSpy spy(f.session());
        feed(f, QStringLiteral(" -45.3  dBm 123uVpp"));
        QTRY_COMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));
        const QString field = f.Edit5->text();
        const int scroll = f.ScrollBox1->horizontalScrollBar()->value();

        f.showMinimized();
        QTRY_VERIFY(!f.drawable());
        // What the change of state itself repaints is done before counting.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        PaintCounter paints({f.PaintBox1, f.Label4, f.Edit5});
        for (int i = 0; i < 400; ++i) {
            feed(f, QStringLiteral(" -%1.0  dBm  56").arg(10 + i % 50));
            QCoreApplication::processEvents();
        }
        f.frames()->fire();
        QCoreApplication::processEvents();
        // The readings went on; nothing on screen moved.
        QCOMPARE(spy.count(), 401);
        QCOMPARE(f.intake().LevelSamples.size(), 401);
        QCOMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));
        QCOMPARE(f.Edit5->text(), field);
        QCOMPARE(f.ScrollBox1->horizontalScrollBar()->value(), scroll);
        QCOMPARE(paints.count, 0);

        // Shown again, the first frame shows the newest reading and scrolls to it.
        f.showNormal();
        QTRY_VERIFY(f.drawable());
        QTRY_COMPARE(f.Label4->text(), QStringLiteral("-29.0 dBm")); // -59 + 30
        QTRY_COMPARE(f.Edit5->text(), QStringLiteral(" -59.0  dBm  56"));
        QTRY_VERIFY(f.ScrollBox1->horizontalScrollBar()->value() > scroll);
    }

    void streamTakesEveryLineAndShowsTheNewestOnceAFrame()
    {
        TForm1 &f = openForm();
        qint64 now = 1000000;
        f.frames()->setClock([&now] { return now; });
        const auto samples = [&f] { return f.intake().LevelSamples.size(); };
        feed(f, QStringLiteral(" -45.3  dBm 123uVpp")); // after a pause: shown at once
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));

        // Right behind it: taken now, in order, shown with the next frame.
        now += 10;
        feed(f, QStringLiteral(" -40.0  dBm  56\r\n -7.0  dBm  56"));
        QCOMPARE(samples(), 3);
        QCOMPARE(f.intake().PeakLevel, -7.0);
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));
        QVERIFY(f.frames()->isPending());
        now += 30;
        f.frames()->fire();
        QCOMPARE(f.Label4->text(), QStringLiteral("23.0 dBm"));
        // The field follows every other frame of a stream: this one passes it over.
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -45.3  dBm 123uVpp"));

        // Every line is a reading, also one equal to the line before.
        now += 10;
        feed(f, QStringLiteral(" -8.0  dBm  56"));
        feed(f, QStringLiteral(" -8.0  dBm  56\r\n -8.0  dBm  56"));
        QCOMPARE(samples(), 6);

        // A bad line in a stream is reported once; the lines behind it count.
        feed(f, QStringLiteral(" 5000.0  dBm  56\r\n -9.0  dBm  56"));
        QCOMPARE(m_errors, QStringList{QStringLiteral("Floating point overflow.")});
        QCOMPARE(samples(), 7);
        now += 80;
        f.frames()->fire(); // the next frame shows the field's newest line
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -9.0  dBm  56"));
        QCOMPARE(f.Label4->text(), QStringLiteral("21.0 dBm"));

        // A line the last frame of a stream passes over shows a moment later.
        now += 10;
        feed(f, QStringLiteral(" -11.0  dBm  56"));
        now += 70;
        f.frames()->fire();
        QCOMPARE(f.Label4->text(), QStringLiteral("19.0 dBm"));
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -9.0  dBm  56"));
        QVERIFY(f.frames()->isPending());
        QTRY_COMPARE(f.Edit5->text(), QStringLiteral(" -11.0  dBm  56"));

        // A meter at 10 lines a second: each line shows in its own frame.
        for (int i = 0; i < 3; ++i) {
            now += 100;
            const QString line = QStringLiteral(" -%1.0  dBm  56").arg(20 + i);
            feed(f, line);
            QCOMPARE(f.Edit5->text(), line);
        }

        // Clear empties the field at once, and no frame brings a line back.
        now += 10;
        feed(f, QStringLiteral(" -10.0  dBm  56"));
        f.Button1->click();
        QCOMPARE(f.Edit5->text(), QString());
        now += 200;
        f.frames()->fire();
        QCOMPARE(f.Edit5->text(), QString());
        QCOMPARE(samples(), 0);
    }

    void equalLinesFromTheMeterAreThreeReadings()
    {
        TForm1 &f = openForm();
        // The start-up grid wipes the traces; readings come after it here.
        QTRY_VERIFY(!f.Timer2->isActive());
        PtyPair pty;
        connectTo(pty);
        // The grid's one tick wipes the traces; on a busy machine it can come late.
        QTRY_VERIFY(!f.Timer2->isActive());
        const QByteArray line = " -45.3  dBm 123uVpp\r\n";
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(pty.write(line));
            QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(i));
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.intake().LevelSamples.at(i), -45.3 + ReadingParser::LevelPlotOffset);
        QVERIFY(!f.plot().tracesWiped());
        // Three steps of the level trace, one a reading, each drawn.
        const QImage canvas = f.PaintBox1->grab().toImage();
        QSet<int> columns;
        for (qsizetype i = 0; i < 3; ++i) {
            const QPoint p = f.plot().pointAt(Trace::Level, i);
            columns.insert(p.x());
            QCOMPARE(canvas.pixelColor(p), QColor(255, 0, 0));
        }
        QCOMPARE(columns.size(), 3);
        QCOMPARE(f.intake().PeakLevel, -45.3);
        QTRY_COMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm"));
    }

    void badLineUnderAStreamKeepsOrderWhileItsBoxIsOpen()
    {
        ErrorBox::setPresenter({}); // the real box
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        QVERIFY(pty.write(" -40.0  dBm  56\r\n"));
        QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(1));
        QVERIFY(pty.write(" 5000.0  dBm  56\r\n -41.0  dBm  56\r\n"));
        QTRY_COMPARE(openErrorBoxes().size(), 1);
        // Lines that arrive while the box is open are taken in their turn.
        QVERIFY(pty.write(" -42.0  dBm  56\r\n"));
        QVERIFY(pty.write(" 5000.0  dBm  56\r\n -43.0  dBm  56\r\n"));
        QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(4));
        QTRY_COMPARE(f.Edit5->text(), QStringLiteral(" -43.0  dBm  56"));
        QCOMPARE(openErrorBoxes().size(), 1);
        QCOMPARE(openErrorBoxes().first()->text(), QStringLiteral("Floating point overflow."));

        openErrorBoxes().first()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(openErrorBoxes().isEmpty());
        QCOMPARE(f.Edit5->text(), QStringLiteral(" -43.0  dBm  56"));
        QTRY_COMPARE(f.Label4->text(), QStringLiteral("-13.0 dBm"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.intake().LevelSamples.at(i), -40.0 - i + ReadingParser::LevelPlotOffset);
        // The repeat of the open box's error was not kept for later.
        drainPostedEvents();
        QVERIFY(openErrorBoxes().isEmpty());
    }

    void readingsCarryTheCommandedFrequency()
    {
        TForm1 &f = openForm();
        ReadingSpy spy(f.session());
        const QList<Reading> &taken = spy.readings;
        f.Edit5->setText(QStringLiteral(" -45.3  dBm 123uVpp")); // typed: not from the meter
        QVERIFY(taken.isEmpty());
        QVERIFY(!f.commandedFrequency());

        PtyPair pty;
        connectTo(pty); // sends 433
        QVERIFY(pty.write(" -45.3  dBm 123uVpp\r\n"));
        QTRY_COMPARE(taken.size(), 1);
        QCOMPARE(taken.at(0).frequencyMhz, std::optional<int>(433));
        QCOMPARE(taken.at(0).line.text, QStringLiteral(" -45.3  dBm 123uVpp"));
        QVERIFY(taken.at(0).line.monotonicMs > 0);
        QCOMPARE(taken.at(0).levelDbm, -15.3);

        f.Button5->click(); // 2400
        QCOMPARE(pty.waitForBytes(11), QByteArray("$2400+00.0#"));
        QVERIFY(pty.write(" -20.0  dBm  56\r\n"));
        QTRY_COMPARE(taken.size(), 2);
        QCOMPARE(taken.at(1).frequencyMhz, std::optional<int>(2400));
    }

    void viewOnScreenMatchesAFreshPaint()
    {
        // Frames repaint only the newest columns and let scrolls copy the
        // rest; what ends up on screen must be what a full paint gives.
        TForm1 &f = openForm();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTRY_VERIFY(!f.Timer2->isActive());
        qint64 now = 1000000;
        f.frames()->setClock([&now] { return now; });
        // The whole box: the view and the scroll bar, which repaints only
        // where its handle moved.
        QWidget *view = f.ScrollBox1;
        const auto onScreen = [&] {
            QCoreApplication::processEvents();
            const QImage window = f.screen()->grabWindow(f.winId()).toImage();
            // Colours only: the unused byte of a 32-bit pixel may differ.
            return window.copy(QRect(view->mapTo(&f, QPoint(0, 0)), view->size()))
                .convertToFormat(QImage::Format_RGB888);
        };
        const auto freshPaint = [&] { return view->grab().toImage().convertToFormat(QImage::Format_RGB888); };
        // On a full canvas frames scroll what is on screen, grid and traces
        // together: a canvas of its own paints the same state from nothing.
        const auto canvasOnScreen = [&] {
            QCoreApplication::processEvents();
            const QRect shown = f.PaintBox1->visibleRegion().boundingRect();
            const QImage window = f.screen()->grabWindow(f.winId()).toImage();
            return window.copy(QRect(f.PaintBox1->mapTo(&f, shown.topLeft()), shown.size()))
                .convertToFormat(QImage::Format_RGB888);
        };
        const auto canvasFromNothing = [&] {
            PaintBox fresh;
            fresh.setModel(f.PaintBox1->model());
            return fresh.grab(f.PaintBox1->visibleRegion().boundingRect())
                .toImage()
                .convertToFormat(QImage::Format_RGB888);
        };
        int n = 0;
        const auto stream = [&](int frames, int linesPerFrame) {
            for (int frame = 0; frame < frames; ++frame) {
                ReceivedLines batch;
                for (int k = 0; k < linesPerFrame; ++k, ++n)
                    batch.append(ReceivedLine::now(
                        QStringLiteral(" -%1.0  dBm %2uVpp").arg(20 + n * 7 % 60).arg(100 + n * 37 % 900)));
                f.session()->takeLines(batch);
                now += 40;
                // The canvas steps in some of these frames: slides of every width.
                f.frames()->fire();
                QCoreApplication::processEvents();
            }
            // A canvas left waiting for a longer step takes it now.
            now += CanvasDamage::ShortStepIntervalMs;
            f.frames()->fire();
            QCoreApplication::processEvents();
        };
        stream(30, 1); // before the view starts to follow
        QCOMPARE(onScreen(), freshPaint());
        stream(150, 3); // the view follows the newest sample
        QCOMPARE(onScreen(), freshPaint());
        f.Edit1->setText(QStringLiteral("80")); // a setting: all repainted
        stream(5, 2);
        QCOMPARE(onScreen(), freshPaint());
        stream(1, 15000); // past a full canvas: the oldest slide off
        stream(20, 4);
        QCOMPARE(onScreen(), freshPaint());
        QCOMPARE(canvasOnScreen(), canvasFromNothing());
        stream(1, 15000); // past the series' capacity: its length stays, the traces go on
        // Slides against the grid's spacings (10 and 50) and the dashes' (6).
        for (const int lines : {1, 3, 5, 7, 25, 31}) {
            stream(3, lines);
            QCOMPARE(canvasOnScreen(), canvasFromNothing());
        }
        // Other plot settings: a step that is no divisor of the grid's
        // spacings, other scales and baselines.
        f.Edit10->setText(QStringLiteral("7"));
        f.Edit2->setText(QStringLiteral("123"));
        f.Edit3->setText(QStringLiteral("35"));
        f.Edit4->setText(QStringLiteral("-40"));
        stream(1, 1);
        QCOMPARE(canvasOnScreen(), canvasFromNothing());
        for (const int lines : {1, 2, 5, 11, 40}) {
            stream(3, lines);
            QCOMPARE(canvasOnScreen(), canvasFromNothing());
        }
        QCOMPARE(onScreen(), freshPaint());
        // The left end, where the oldest sample rises from the baseline.
        f.CheckBox1->setChecked(false);
        f.ScrollBox1->horizontalScrollBar()->setValue(0);
        for (const int lines : {3, 25}) {
            stream(2, lines);
            QCOMPARE(canvasOnScreen(), canvasFromNothing());
        }
        QCOMPARE(onScreen(), freshPaint());
    }

    void readoutsRepaintWithoutTheirGroupBoxes()
    {
        TForm1 &f = openForm();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QList<QWidget *> readouts{f.Edit5, f.Label4, f.Label8, f.Label15, f.Label7};
        const QList<QWidget *> boxes{f.GroupBox1, f.GroupBox2, f.GroupBox3};
        QVERIFY(QTest::qWaitForWindowActive(&f)); // activation repaints every box
        for (QWidget *readout : readouts)
            QTRY_VERIFY(readout->testAttribute(Qt::WA_OpaquePaintEvent));
        QCoreApplication::processEvents();
        PaintCounter paints(boxes);
        qint64 now = 1000000;
        f.frames()->setClock([&now] { return now; });
        for (int n = 0; n < 5; ++n) {
            feed(f, QStringLiteral(" -%1.%2  dBm %3uVpp").arg(20 + n).arg(n).arg(100 + 37 * n));
            now += 40;
            f.frames()->fire();
            QCoreApplication::processEvents();
        }
        QCOMPARE(f.Label4->text(), QStringLiteral("5.6 dBm"));
        QCOMPARE(paints.count, 0);

        // What is on screen is what the readouts paint as plain widgets over
        // their boxes.
        const auto area = [&f](QWidget *readout) {
            return QRect(readout->mapTo(&f, QPoint(0, 0)), readout->size());
        };
        const auto onScreen = [&f](const QRect &rect) {
            QCoreApplication::processEvents();
            return f.screen()->grabWindow(f.winId()).toImage().copy(rect).convertToFormat(
                QImage::Format_RGB888);
        };
        const auto plainPaint = [&f](const QRect &rect) {
            return f.grab(rect).toImage().convertToFormat(QImage::Format_RGB888);
        };
        QList<QImage> shown;
        for (QWidget *readout : readouts)
            shown.append(onScreen(area(readout)));
        for (QWidget *readout : readouts)
            Backdrop::remove(readout);
        // The field's panel drawn anew by the application's style; the font
        // goes with a change of style and is given back.
        const QFont fieldFont = f.Edit5->font();
        f.Edit5->setStyle(nullptr);
        f.Edit5->setFont(fieldFont);
        for (qsizetype i = 0; i < readouts.size(); ++i)
            QCOMPARE(shown.at(i), plainPaint(area(readouts.at(i))));
    }

    void readoutsWithUnchangedTextDoNotRepaint()
    {
        TForm1 &f = openForm();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        qint64 now = 1000000;
        f.frames()->setClock([&now] { return now; });
        const auto frame = [&](const QString &line) {
            feed(f, line);
            now += 40;
            f.frames()->fire();
        };
        const QString line = QStringLiteral(" -31.5  dBm 250uVpp");
        frame(line);
        QCoreApplication::processEvents();
        const QList<QWidget *> readouts{f.Edit5, f.Label4, f.Label8, f.Label15, f.Label7};
        PaintCounter paints(readouts);
        PaintCounter canvasPaints({f.PaintBox1});
        // The same line again: a new sample on the canvas, the same texts.
        frame(line);
        QCOMPARE(f.intake().LevelSamples.size(), 2);
        QTRY_VERIFY(canvasPaints.count > 0); // the frame has been painted
        QCOMPARE(paints.count, 0);
        frame(QStringLiteral(" -12.5  dBm 800uVpp"));
        QTRY_VERIFY(paints.count >= 3); // the field, the level and the power at least
    }

    void clearEmptiesLogSeriesAndCanvas()
    {
        TForm1 &f = openForm();
        feed(f, QStringLiteral(" -45.3  dBm 123uVpp"));
        QCOMPARE(f.intake().LevelSamples.size(), 1);
        f.frames()->fire();
        f.Button1->click();
        QCOMPARE(f.Edit5->text(), QString());
        QVERIFY(f.Memo1->isEmpty());
        QCOMPARE(f.intake().LevelSamples.size(), 0);
        QCOMPARE(f.intake().AmplitudeSamples.size(), 0);
        QVERIFY(f.plot().tracesWiped());
        QCOMPARE(f.Label4->text(), QStringLiteral("-15.3 dBm")); // readouts stay
    }

    void connectSendsTheFieldFrequency()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        QByteArray sent;
        connectTo(pty, &sent);
        QCOMPARE(sent, QByteArray("$0433+00.0#"));
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
        QCOMPARE(f.Edit6->text(), QStringLiteral("0433"));
        QCOMPARE(f.Label9->text(), QStringLiteral("433 MHz"));
        f.Button_Open->click();
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));
        QVERIFY(m_errors.isEmpty());
    }

    void frequencyButtons_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<QString>("readout");
        QTest::newRow("Set with 7") << "7"
                                    << "Button3" << QByteArray("$0007+00.0#") << "0007"
                                    << "7 MHz";
        QTest::newRow("Set with four digits") << "2450"
                                              << "Button3" << QByteArray("$2450+00.0#") << "2450"
                                              << "2450 MHz";
        QTest::newRow("5800") << "433"
                              << "Button4" << QByteArray("$5800+00.0#") << "433"
                              << "5800 MHz";
        QTest::newRow("2400") << "433"
                              << "Button5" << QByteArray("$2400+00.0#") << "433"
                              << "2400 MHz";
        QTest::newRow("430 sets 433") << "100"
                                      << "Button6" << QByteArray("$0433+00.0#") << "100"
                                      << "433 MHz";
    }
    void frequencyButtons()
    {
        QFETCH(QString, field);
        QFETCH(QString, button);
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        f.Edit6->setText(field);
        f.findChild<QPushButton *>(button)->click();
        QTEST(pty.waitForBytes(11), "command");
        QTEST(f.Edit6->text(), "fieldAfter");
        QTEST(f.Label9->text(), "readout");
        QCOMPARE(pty.readUntilQuiet(100, 300), QByteArray());
    }

    void eachScanStepShowsTheFrequencyItSent()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        f.Timer1->setInterval(3600 * 1000); // each tick is the test's
        f.Edit7->setText(QStringLiteral("1000"));
        f.Edit8->setText(QStringLiteral("1400"));
        f.Edit9->setText(QStringLiteral("200"));
        f.Button2->click();
        for (int mhz = 1000; mhz <= 1400; mhz += 200) {
            f.Edit5->setText(QStringLiteral(" -%1.0  dBm 100").arg(mhz / 100));
            QVERIFY(!f.plot().tracesWiped());
            f.Timer1Timer();
            const QByteArray command = "$" + QByteArray::number(mhz) + "+00.0#";
            QCOMPARE(pty.receive(command.size()), command);
            QCOMPARE(f.Label9->text(), QStringLiteral("%1 MHz").arg(mhz));
            QCOMPARE(f.Edit6->text(), QString::number(mhz));
            QVERIFY(f.plot().tracesWiped()); // each step starts the canvas again
        }
        QVERIFY(!f.session()->scanning());
        QCOMPARE(f.Label9->text(), QStringLiteral("1400 MHz"));
    }

    void setRefusesWhatTheMeterCannotTake_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("above the range") << "9000" << QByteArray();
        QTest::newRow("not a number") << "abc" << QByteArray();
        QTest::newRow("zero") << "0" << QByteArray();
        QTest::newRow("a small one is padded") << "7" << QByteArray("$0007+00.0#");
    }
    void setRefusesWhatTheMeterCannotTake()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, command);
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        const QString readout = f.Label9->text();
        const qsizetype boxes = m_errors.size();
        f.Edit6->setText(field);
        f.Button3->click();
        if (command.isEmpty()) {
            QCOMPARE(m_errors.size(), boxes + 1);
            QCOMPARE(m_errors.last(), QStringLiteral("Enter a frequency from 1 to 8000 MHz."));
            QCOMPARE(f.Label9->text(), readout);
            QCOMPARE(f.Edit6->text(), field);
            QCOMPARE(pty.readUntilQuiet(100, 300), QByteArray());
        } else {
            QCOMPARE(m_errors.size(), boxes);
            QCOMPARE(pty.waitForBytes(command.size()), command);
            QCOMPARE(f.Label9->text(), QStringLiteral("7 MHz"));
        }
    }

    void nothingIsSentWhileClosed()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        f.ComPort->setPort(pty.slavePath());
        f.Button3->click();
        f.Button4->click();
        QCOMPARE(f.Edit6->text(), QStringLiteral("0433"));
        QCOMPARE(f.Label9->text(), QStringLiteral("5800 MHz"));
        QCOMPARE(pty.readUntilQuiet(100, 300), QByteArray());
    }

    void missingPortKeepsTheCaption()
    {
        TForm1 &f = openForm();
        f.ComPort->setPort(m_dir->filePath(QStringLiteral("no-such-tty")));
        f.Button_Open->click();
        QCOMPARE(m_errors, QStringList{QStringLiteral("Unable to open com port (Error: 2)")});
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));
        QVERIFY(!f.ComPort->Connected());
    }

    void meterLinesReachTheReadouts_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("samples");
        QTest::newRow("one line") << QList<QByteArray>{" -45.3  dBm 123uVpp\r\n"} << "-15.3 dBm" << 1;
        QTest::newRow("line split inside the number")
            << QList<QByteArray>{" -45.", "3  dBm 123uVpp\r\n"} << "-15.3 dBm" << 1;
        QTest::newRow("NUL bytes dropped")
            << QList<QByteArray>{QByteArray(" -45.3 \0 dBm 1\0\x32\x33uVpp\r\n", 23)} << "-15.3 dBm" << 1;
        QTest::newRow("CR and LF in separate writes")
            << QList<QByteArray>{" -45.3  dBm 123uVpp\r", "\n -7.0  dBm  56\r\n"} << "23.0 dBm" << 2;
        QTest::newRow("no line end at all") << QList<QByteArray>{" -45.3  dBm 123uVpp"} << "-15.3 dBm" << 1;
    }
    void meterLinesReachTheReadouts()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, samples);
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        // Written back to back: whether they arrive as one read or several,
        // the lines are the same (a pause longer than the quiet gap would end
        // a partial line, so none is made here).
        for (const QByteArray &w : writes)
            QVERIFY(pty.write(w));
        QFETCH(QString, level);
        QTRY_COMPARE(f.intake().LevelSamples.size(), qsizetype(samples));
        QTRY_COMPARE(f.Label4->text(), level);
        QVERIFY(m_errors.isEmpty());
    }

    void vanishedDeviceEndsTheLinkOnce()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        pty.closeSlave();
        pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!f.ComPort->Connected(), 10000);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));
        PtyPair again;
        connectTo(again); // a later click connects again
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
        // Opening waited for the line's thread, so all it reported is posted.
        drainPostedEvents();
        QCOMPARE(m_errors.size(), 1);
    }

    void reconnectActionIsInThePlotMenuOffAndKept()
    {
        TForm1 &f = openForm();
        auto *action = f.findChild<QAction *>(QStringLiteral("ReconnectAction"));
        QVERIFY(action);
        QCOMPARE(action, f.ReconnectAction);
        QCOMPARE(action->text(), QStringLiteral("Reconnect automatically"));
        QVERIFY(action->isCheckable());
        QVERIFY(!action->isChecked());
        QVERIFY(f.plotActions().contains(action));

        const auto openMenu = [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                    return menu;
            }
            return static_cast<QMenu *>(nullptr);
        };
        const auto opens = [&](QWidget *target, QContextMenuEvent::Reason reason) {
            QContextMenuEvent event(reason, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(target, &event);
            QMenu *menu = nullptr;
            if (!QTest::qWaitFor([&] { return (menu = openMenu()) != nullptr; }, 5000))
                return false;
            const bool listed = menu->actions().contains(action);
            menu->close();
            return listed && QTest::qWaitFor([&] { return openMenu() == nullptr; }, 5000);
        };
        QVERIFY(opens(f.PaintBox1, QContextMenuEvent::Mouse));
        QVERIFY(opens(f.PaintBox1, QContextMenuEvent::Keyboard));
        // A click beside the canvas lands on the scroll box's viewport.
        QVERIFY(opens(f.ScrollBox1->viewport(), QContextMenuEvent::Mouse));
        QVERIFY(opens(f.ScrollBox1, QContextMenuEvent::Keyboard));

        action->trigger();
        QVERIFY(action->isChecked());
        QVERIFY(f.close());
        m_form.reset();
        QCOMPARE(QSettings(UserSettings::path(), QSettings::IniFormat)
                     .value(QLatin1String(UserSettings::ReconnectAutomatically)),
                 QVariant(true));
        QVERIFY(!readFile(files().linkIni).contains("econnect"));
        QVERIFY(openForm().ReconnectAction->isChecked());
        m_form->ReconnectAction->trigger();
        m_form.reset();
        QVERIFY(!openForm().ReconnectAction->isChecked());
    }

    void reconnectsWhenTheDeviceComesBack()
    {
        TForm1 &f = openForm();
        std::unique_ptr<PtyPair> gone;
        const QString link = unplugWithReconnectOn(gone);
        QVERIFY(f.replugWatch()->watching());

        PtyPair back;
        QVERIFY2(back.isOpen(), qPrintable(back.error()));
        QVERIFY(relink(link, back.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 10000);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
        QCOMPARE(back.waitForBytes(11), QByteArray("$0433+00.0#"));
        QVERIFY(!f.replugWatch()->watching());
        // Readings flow again without a click.
        QVERIFY(back.write(" -41.5  dBm  56\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(f.intake().LevelSamples.size(), qsizetype(1), 10000);
        QCOMPARE(m_errors.size(), 1);
    }

    void aFailedReconnectShowsNoBoxAndTriesAgain()
    {
        TForm1 &f = openForm();
        std::unique_ptr<PtyPair> gone;
        const QString link = unplugWithReconnectOn(gone);

        // Something is there that cannot be opened as a port.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("notaport")));
        QVERIFY(relink(link, m_dir->filePath(QStringLiteral("notaport"))));
        QSignalSpy checks(f.replugWatch()->pace(), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 3, 20000);
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));
        QVERIFY(f.replugWatch()->watching());

        PtyPair back;
        QVERIFY(relink(link, back.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 10000);
        QCOMPARE(back.waitForBytes(11), QByteArray("$0433+00.0#"));
        QCOMPARE(m_errors.size(), 1);
    }

    void noReconnectWhenTheActionIsOff()
    {
        TForm1 &f = openForm();
        std::unique_ptr<PtyPair> gone;
        const QString link = unplugWithReconnectOn(gone);
        f.ReconnectAction->setChecked(false);
        QVERIFY(!f.replugWatch()->watching());

        PtyPair back;
        QVERIFY(relink(link, back.slavePath()));
        // Only the watch's timer could connect, and it is not running.
        QVERIFY(!f.replugWatch()->pace()->isActive());
        drainPostedEvents();
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));
        QCOMPARE(back.readAll(), QByteArray());
    }

    void reconnectTickedAfterTheLossStartsTheWatch()
    {
        TForm1 &f = openForm();
        const QString link = m_dir->filePath(QStringLiteral("meter"));
        std::unique_ptr<PtyPair> gone;
        connectAndUnplug(link, gone);
        QVERIFY(!f.replugWatch()->watching());
        f.ReconnectAction->setChecked(true);
        QVERIFY(f.replugWatch()->watching());

        PtyPair back;
        QVERIFY2(back.isOpen(), qPrintable(back.error()));
        QVERIFY(relink(link, back.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 10000);
        QCOMPARE(back.waitForBytes(11), QByteArray("$0433+00.0#"));
    }

    void connectAtStartWaitsForAnAbsentMeterWhenReconnecting()
    {
        TForm1 &f = openForm();
        f.ReconnectAction->setChecked(true);
        QVERIFY(!f.replugWatch()->watching()); // nothing was lost
        const QString link = m_dir->filePath(QStringLiteral("meter"));
        CommandLine options;
        options.port = link;
        options.connect = true;
        applyCommandLine(f, options);
        QTRY_VERIFY(f.replugWatch()->watching());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Unable to open com port (Error: 2)")});

        PtyPair meter;
        QVERIFY2(meter.isOpen(), qPrintable(meter.error()));
        QVERIFY(relink(link, meter.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 10000);
        QCOMPARE(meter.waitForBytes(11), QByteArray("$0433+00.0#"));
        QCOMPARE(m_errors.size(), 1);
    }

    void aConnectByHandEndsTheWatch()
    {
        TForm1 &f = openForm();
        std::unique_ptr<PtyPair> gone;
        const QString link = unplugWithReconnectOn(gone);
        QVERIFY(f.replugWatch()->watching());
        PtyPair other;
        connectTo(other);
        QVERIFY(!f.replugWatch()->watching());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
    }

    void aNetworkPortConnectsWhileTheWindowGoesOn()
    {
        TForm1 &f = openForm();
        QTRY_VERIFY(!f.Timer2->isActive());
        QTcpServer meter;
        QVERIFY(meter.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("socket://127.0.0.1:%1").arg(meter.serverPort());
        f.ComPort->setPort(address);

        f.Button_Open->click();
        QVERIFY(f.ComPort->Opening());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Cancel"));
        QVERIFY2(f.windowTitle().endsWith(address + QStringLiteral(" - connecting")),
                 qPrintable(f.windowTitle()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 20000);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
        QVERIFY(!f.windowTitle().contains(QStringLiteral("connecting")));
        QByteArray sent;
        takeFrequencyCommand(meter, &sent);
        QCOMPARE(sent, QByteArray("$0433+00.0#"));
        f.Button_Open->click();
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));

        // Nothing listens: the box, and the caption from before.
        const quint16 port = meter.serverPort();
        meter.close();
        f.Button_Open->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 20000);
        QCOMPARE(m_errors.first(),
                 QStringLiteral("Unable to open com port (Error: 111)\n127.0.0.1:%1: Connection refused.")
                     .arg(port));
        QVERIFY(!f.ComPort->Opening() && !f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));

        // Given up by a second click before it answers: no box follows.
        QVERIFY(meter.listen(QHostAddress::LocalHost, port));
        f.Button_Open->click();
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Cancel"));
        f.Button_Open->click();
        QVERIFY(!f.ComPort->Opening() && !f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));
        drainPostedEvents();
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(m_errors.size(), 1);
    }

    void aLostNetworkPortIsRetriedSilently()
    {
        TForm1 &f = openForm();
        QTRY_VERIFY(!f.Timer2->isActive());
        QTcpServer meter;
        quint16 port = 0;
        // The server goes away: one box, then refused tries without one.
        loseNetworkMeter(meter, &port);
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(m_errors.first().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("ReadFile function failed (Error: 5)"));
        QVERIFY(f.replugWatch()->watching());
        QSignalSpy tries(f.ComPort, &TComPort::openFinished);
        QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= 2, 20000);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));

        // It answers again: connected without a click, and told its frequency.
        QVERIFY(meter.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Connected(), 20000);
        QByteArray sent;
        takeFrequencyCommand(meter, &sent);
        QCOMPARE(sent, QByteArray("$0433+00.0#"));
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connected"));
        QVERIFY(!f.replugWatch()->watching());
        QCOMPARE(m_errors.size(), 1);
    }

    void aClickDuringASilentRetryMakesItTheUsers()
    {
        TForm1 &f = openForm();
        QTRY_VERIFY(!f.Timer2->isActive());
        QTcpServer meter;
        quint16 port = 0;
        loseNetworkMeter(meter, &port);

        // The host comes back silent: a listener whose queue is full drops
        // the connection requests, so the watch's try waits.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        QVERIFY(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(silent, 0) == 0);
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.ComPort->Opening(), 20000);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));

        f.Button_Open->click();
        QVERIFY(f.ComPort->Opening());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Cancel"));
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 2, 20000);
        QCOMPARE(m_errors.last().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Unable to open com port (Error: 110)"));
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));
        ::close(filler);
        ::close(silent);
    }

    void defaultScanSendsTwentyNineCommands()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        f.Timer1->setInterval(20);
        f.Button2->click();
        QCOMPARE(f.Button2->text(), QStringLiteral("Stop Scan"));
        QVERIFY(f.CheckBox4->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(f.Button2->text(), QStringLiteral("Start Scan"), 5000);
        QByteArray expected;
        for (int mhz = 400; mhz <= 6000; mhz += 200)
            expected += "$" + QByteArray::number(mhz) + "+00.0#";
        QCOMPARE(pty.receive(expected.size()), expected);
        // The readout and the field say the last frequency sent.
        QCOMPARE(f.Edit6->text(), QStringLiteral("6000"));
        QCOMPARE(f.Label9->text(), QStringLiteral("6000 MHz"));
        QVERIFY(!f.Timer1->isActive());
        QVERIFY(!f.CheckBox4->isVisible());
    }

    void scanEdges()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        f.Timer1->setInterval(20);

        // A start above the stop sends its one command.
        f.Edit7->setText(QStringLiteral("7000"));
        f.Button2->click();
        QTRY_COMPARE(f.Button2->text(), QStringLiteral("Start Scan"));
        QCOMPARE(pty.receive(11), QByteArray("$7000+00.0#"));
        QCOMPARE(f.Edit6->text(), QStringLiteral("7000"));

        // The step past the stop is never sent, nor shown.
        f.Edit7->setText(QStringLiteral("7900"));
        f.Edit9->setText(QStringLiteral("300"));
        f.Edit8->setText(QStringLiteral("8000"));
        f.Button2->click();
        QTRY_COMPARE(f.Button2->text(), QStringLiteral("Start Scan"));
        QCOMPARE(pty.receive(11), QByteArray("$7900+00.0#"));
        QCOMPARE(f.Edit6->text(), QStringLiteral("7900"));
        QCOMPARE(f.Label9->text(), QStringLiteral("7900 MHz"));

        // Stop pressed mid-scan ends it at once; a new start begins again.
        f.Edit7->setText(QStringLiteral("400"));
        f.Edit9->setText(QStringLiteral("200"));
        f.Edit8->setText(QStringLiteral("6000"));
        f.Timer1->setInterval(100);
        f.Button2->click();
        QVERIFY(pty.waitForBytes(10, 2000).startsWith("$400+00.0#"));
        f.Button2->click();
        QVERIFY(!f.Timer1->isActive());
        QCOMPARE(f.Button2->text(), QStringLiteral("Start Scan"));
        pty.readUntilQuiet(150, 500);
        f.Button2->click();
        QCOMPARE(pty.waitForBytes(10, 2000), QByteArray("$400+00.0#"));

        // Lowering the stop field ends the scan after that step's command.
        f.Edit8->setText(QStringLiteral("500"));
        QTRY_COMPARE(f.Button2->text(), QStringLiteral("Start Scan"));
        QCOMPARE(pty.receive(10), QByteArray("$600+00.0#"));
    }

    void scanWaitsWhileClosed()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        f.ComPort->setPort(pty.slavePath());
        f.Timer1->setInterval(20);
        QSignalSpy ticks(f.Timer1, &QTimer::timeout);
        f.Button2->click();
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(f.Button2->text(), QStringLiteral("Stop Scan"));
        QCOMPARE(f.scan().ScanFrequency(), 400);
        QCOMPARE(pty.readAll(), QByteArray());
        f.Timer1->setInterval(200);
        f.Button_Open->click();
        // The connect sends the field first, then the scan goes on from its start.
        QCOMPARE(pty.waitForBytes(21, 2000), QByteArray("$0433+00.0#$400+00.0#"));
        f.Button2->click();
    }

    void positionFileIsReadAtOpening()
    {
        QVERIFY(writeFile(files().monitorIni, "Top:          40\r\nLeft:         -7\r\n"));
        TForm1 &f = openForm();
        QCOMPARE(f.pos(), QPoint(-7, 40));
    }

    void badPositionValueIsReportedAndEarlierEdgesStay()
    {
        QVERIFY(writeFile(files().monitorIni, "Top:          40\r\nLeft:         1 2\r\n"));
        TForm1 &f = openForm();
        QCOMPARE(m_errors, QStringList{QStringLiteral("'1 2' is not a valid integer value.")});
        QCOMPARE(f.pos(), QPoint(163, 40));
        QVERIFY(f.close()); // closing still works and rewrites the file
        QCOMPARE(readFile(files().monitorIni), QByteArray("Top:          40\r\nLeft:         163\r\n"));
    }

    void closingStoresSettingsAndPlace()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        QVERIFY(f.close());
        QVERIFY(!f.ComPort->Connected());
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Open"));
        QCOMPARE(readFile(files().monitorIni), QByteArray("Top:          262\r\nLeft:         163\r\n"));
        const QByteArray link = readFile(files().linkIni);
        QVERIFY2(link.contains("Port=" + pty.slavePath().toLatin1()), link.constData());
        QVERIFY(link.contains("BaudRate=Custom"));
        QVERIFY(m_errors.isEmpty());
    }

    void unwritablePositionFileKeepsTheWindowOpen()
    {
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        // A folder in the file's place cannot be written, not even by root.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("monitor.ini")));
        QVERIFY(!f.close());
        QCOMPARE(m_errors, QStringList{QStringLiteral("File access denied.")});
        QVERIFY(f.isVisible());
        QVERIFY(f.ComPort->Connected());
        QVERIFY(QFile::exists(files().linkIni));
    }

    void secondCloseAfterAFailedStoreEnds_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("box");
        QTest::newRow("monitor.ini") << QStringLiteral("monitor.ini")
                                     << QStringLiteral("File access denied.");
        QTest::newRow("link.ini") << QStringLiteral("link.ini")
                                  << QStringLiteral("Failed to store settings.");
    }
    void secondCloseAfterAFailedStoreEnds()
    {
        QFETCH(QString, folder);
        TForm1 &f = openForm();
        PtyPair pty;
        connectTo(pty);
        // A folder in the file's place cannot be written, not even by root.
        QVERIFY(QDir(m_dir->path()).mkdir(folder));
        QVERIFY(!f.close());
        QCOMPARE(m_errors.size(), 1);
        QTEST(m_errors.value(0), "box");
        QVERIFY(f.isVisible());
        QVERIFY(f.ComPort->Connected());

        QFile::remove(files().linkIni);
        QVERIFY(f.close());
        QCOMPARE(m_errors.size(), 1); // the user has been told once
        QVERIFY(!f.isVisible());
        QVERIFY(!f.ComPort->Connected());
        // Nothing is stored on the way out.
        QVERIFY(!QFileInfo(files().linkIni).isFile());
        QVERIFY(QFileInfo(m_dir->filePath(folder)).isDir());
    }

    void eachSettingsFileFailsOnItsOwnAtOpening_data()
    {
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("monitor.ini valid")
            << QByteArray("Top:          40\r\nLeft:         -7\r\n")
            << QStringList{QStringLiteral("Failed to load settings.")} << QPoint(-7, 40);
        QTest::newRow("monitor.ini bad too")
            << QByteArray("Top:          40\r\nLeft:         1 2\r\n")
            << QStringList{QStringLiteral("Failed to load settings."),
                           QStringLiteral("'1 2' is not a valid integer value.")}
            << QPoint(163, 40);
    }
    void eachSettingsFileFailsOnItsOwnAtOpening()
    {
        QFETCH(QByteArray, position);
        // A folder in link.ini's place cannot be read, not even by root.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("link.ini")));
        QVERIFY(writeFile(files().monitorIni, position));
        TForm1 &f = openForm();
        QTEST(m_errors, "boxes");
        QTEST(f.pos(), "place");
    }

    void positionFileStaysInTheFolderStartedIn()
    {
        QTemporaryDir started;
        QTemporaryDir later;
        QVERIFY(started.isValid() && later.isValid());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(started.path()));
        SettingsFolders folders;
        folders.program = m_dir->path();
        folders.current = QDir::currentPath();
        folders.config = m_dir->filePath(QStringLiteral("config"));
        m_form = std::make_unique<TForm1>(FormFiles{settingsLocation(folders)});
        m_form->show();
        QVERIFY(QDir::setCurrent(later.path()));
        const bool closed = m_form->close();
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(closed);
        QVERIFY(QFileInfo(QDir(started.path()).filePath(QStringLiteral("monitor.ini"))).isFile());
        QVERIFY(!QFileInfo::exists(QDir(later.path()).filePath(QStringLiteral("monitor.ini"))));
    }

    void linkIniBesideAProgramThatTakesNoFilesIsReadAndStoredForTheUser()
    {
        SettingsFolders folders;
        folders.program = m_dir->filePath(QStringLiteral("program"));
        folders.current = m_dir->path();
        folders.config = m_dir->filePath(QStringLiteral("config"));
        folders.installed = true; // never written beside, whoever runs it
        QVERIFY(QDir().mkpath(folders.program));
        const QByteArray shipped = "[ComPort]\r\nPort=/dev/ttyACM3\r\n";
        const QString beside = QDir(folders.program).filePath(QStringLiteral("link.ini"));
        QVERIFY(writeFile(beside, shipped));
        m_form = std::make_unique<TForm1>(FormFiles{settingsLocation(folders)});
        QCOMPARE(m_form->ComPort->Port(), QStringLiteral("/dev/ttyACM3"));
        QVERIFY(m_form->close());
        QCOMPARE(readFile(beside), shipped);
        QVERIFY(readFile(QDir(folders.config).filePath(QStringLiteral("link.ini")))
                    .contains("Port=/dev/ttyACM3"));
        QVERIFY(m_errors.isEmpty());
    }

    void settingsFileThatIsALinkIsWrittenThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<QString>("box"); // %1: the link's target
        QTest::newRow("link.ini") << "link.ini" << true << QString();
        QTest::newRow("monitor.ini") << "monitor.ini" << true << QString();
        QTest::newRow("link.ini, no such folder")
            << "link.ini" << false << QStringLiteral("Failed to store settings (%1: File not found)");
        QTest::newRow("monitor.ini, no such folder")
            << "monitor.ini" << false << QStringLiteral("File not found.");
    }
    void settingsFileThatIsALinkIsWrittenThrough()
    {
        QFETCH(QString, name);
        QFETCH(bool, folderThere);
        QFETCH(QString, box);
        const QString link = m_dir->filePath(name);
        const QString target = m_dir->filePath(QStringLiteral("elsewhere/") + name);
        if (folderThere)
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere")));
        QVERIFY(QFile::link(target, link));
        TForm1 &f = openForm();
        const bool closed = f.close();
        if (box.contains(QLatin1String("%1")))
            box = box.arg(QDir::toNativeSeparators(target));
        const QStringList expected = box.isEmpty() ? QStringList() : QStringList{box};
        QVERIFY2(m_errors == expected, qPrintable(m_errors.join(QLatin1Char('|'))));
        QCOMPARE(closed, folderThere);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(target).isFile(), folderThere);
    }

    void offScreenPlaceIsMovedOntoThePrimaryScreen_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("99999") << QByteArray("Top:          99999\r\nLeft:         99999\r\n") << false
                               << QPoint();
        QTest::newRow("-9999") << QByteArray("Top:          -9999\r\nLeft:         -9999\r\n") << false
                               << QPoint();
        QTest::newRow("below the screen")
            << QByteArray("Top:          5000\r\nLeft:         10\r\n") << false << QPoint();
        QTest::newRow("mostly left of the screen")
            << QByteArray("Top:          40\r\nLeft:         -900\r\n") << true << QPoint(-900, 40);
        QTest::newRow("title bar's top row on screen")
            << QByteArray("Top:          -5\r\nLeft:         20\r\n") << true << QPoint(20, -5);
    }
    void offScreenPlaceIsMovedOntoThePrimaryScreen()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        QVERIFY(writeFile(files().monitorIni, content));
        TForm1 &f = openForm();
        QVERIFY(m_errors.isEmpty());
        if (kept) {
            QTEST(f.pos(), "place");
        } else {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            // Centred across, and the title bar's row on the screen.
            QVERIFY(qAbs(f.x() + f.width() / 2 - screen.center().x()) <= 1);
            QVERIFY2(screen.contains(QPoint(screen.center().x(), f.y())), qPrintable(QString::number(f.y())));
        }
        // The place shown is the place stored.
        const QPoint shown = f.pos();
        QVERIFY(f.close());
        QCOMPARE(readFile(files().monitorIni), QStringLiteral("Top:          %1\r\nLeft:         %2\r\n")
                                                   .arg(shown.y())
                                                   .arg(shown.x())
                                                   .toLatin1());
    }

    void closingWhileNotConnectedLeavesThePortAlone()
    {
        TForm1 &f = openForm();
        QSignalSpy closes(f.ComPort, &TComPort::AfterClose);
        QVERIFY(f.close());
        QCOMPARE(closes.count(), 0);
        QCOMPARE(f.Button_Open->text(), QStringLiteral("Connect to..."));
    }

    void linkSettingsAreLoadedAtOpening()
    {
        QVERIFY(writeFile(files().linkIni, "[ComPort]\r\nPort=/dev/ttyACM3\r\nBaudRate=115200\r\n"));
        TForm1 &f = openForm();
        QCOMPARE(f.ComPort->Port(), QStringLiteral("/dev/ttyACM3"));
        QCOMPARE(f.ComPort->effectiveBaudRate(), 115200);
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
