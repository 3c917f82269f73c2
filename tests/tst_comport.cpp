/*
 * Drives TComPort over pseudo-terminal pairs: the test plays the meter at the master end while the
 * port opens the slave path like a real device. Received lines come back through the RxChar
 * signal, whose count goes to ReadLines, here in LineReceiver or in a lambda. Failures show in two
 * ways: as an EComPort thrown out of a call such as Open, or as the failed signal when they happen
 * later. Signals from the port's threads need the event loop, so checks on them use the QTRY
 * macros, while a plain QCOMPARE demands that the result is there already. The test class has no
 * fields, so the tests can run alone or in another order.
 */
#include "common/apperror.h"
#include "link/comport.h"
#include "link/portworker.h"
#include "support/linereceiver.h"
#include "support/pty.h"
#include "support/testfiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

/// The identity the test says the device at any name has.
struct GivenPortInfo : PortInfoSource {
    // Tests keep their own shared_ptr to the object they hand to setPortInfo, so changing this
    // swaps the device while the port's name stays as it was.
    PortIdentity current;
    // The name is ignored, so a symbolic link and the pty path behind it give the same answer.
    PortIdentity identity(const QString &) const override { return current; }
};

/// Opens the port as an ordinary user: as nobody when the tests run as root,
/// since permission bits and the exclusive mode bind root only through
/// another effective user. The error text, empty when it opened; none when
/// no other user can be taken.
std::optional<QString> openAsOrdinaryUser(TComPort &port)
{
    // Without root the process is already bound by permission bits, so the open is made as it
    // stands.
    if (::geteuid() != 0)
        return errorOf<EComPort>([&] { port.Open(); });
    // Only the effective user changes. The real user stays root, which is what lets the second
    // seteuid take root back; a setuid here could not be undone.
    if (::seteuid(65534) != 0)
        return std::nullopt;
    // errorOf turns the exception into text, so a refused open also reaches the return to root
    // below.
    const QString message = errorOf<EComPort>([&] { port.Open(); });
    // Going on under the wrong user would falsify the tests that follow, so the whole run ends
    // here rather than one test failing.
    if (::seteuid(0) != 0)
        qFatal("cannot return to root");
    return message;
}

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT

private slots:
    // Other tests lean on these defaults: they open a port without setting a rate and expect 9600
    // bit/s. That number comes from the custom rate, because the rate selector starts at brCustom.
    void startsWithTheDesignedSettings()
    {
        TComPort port;
        QCOMPARE(port.Port(), QStringLiteral("ttyUSB0"));
        QCOMPARE(port.BaudRate(), TBaudRate::brCustom);
        QCOMPARE(port.CustomBaudRate(), 9600);
        QCOMPARE(port.DataBits(), TDataBits::dbEight);
        QCOMPARE(port.StopBits(), TStopBits::sbOneStopBit);
        QCOMPARE(port.Parity(), TParityBits::prNone);
        QCOMPARE(port.FlowControl().ControlDTR, TDTRFlowControl::dtrEnable);
        QCOMPARE(port.FlowControl().FlowControl(), TFlowControl::fcNone);
        QVERIFY(!port.Connected());
    }

    // Both signals write into one list what Connected says at that moment. The port must already
    // be connected in AfterOpen and no longer be so in AfterClose. The repeated Open and Close
    // must be silent: if they ran their events too, the list would hold four entries instead of
    // {true, false}.
    void openAndCloseRunTheirEventsOnce()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QList<bool> connectedInEvent;
        connect(&port, &TComPort::AfterOpen, this, [&] { connectedInEvent.append(port.Connected()); });
        connect(&port, &TComPort::AfterClose, this, [&] { connectedInEvent.append(port.Connected()); });

        port.Open();
        QVERIFY(port.Connected());
        port.Open();
        port.Close();
        QVERIFY(!port.Connected());
        port.Close();
        QCOMPARE(connectedInEvent, (QList<bool>{true, false}));

        // The custom 9600 bit/s and one stop bit (a pty keeps 8N by itself).
        port.Open();
        // Read at the far end after the second open, so this also shows that the settings are
        // applied again on a reopen.
        QCOMPARE(pty.lineSettings().baudRate, 9600);
        QVERIFY(!pty.lineSettings().twoStopBits);
    }

    void writeSendsTheBytesAsTheyAre_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("set command, no line ending") << QByteArray("$0433+00.0#");
        QTest::newRow("scan command") << QByteArray("$400+00.0#");
        // The explicit length of 4 is needed: built from the bare literal, the array would end at
        // the NUL and hold only the first two bytes.
        QTest::newRow("8-bit and NUL bytes") << QByteArray("\xff\x80\0\x7f", 4);
        QTest::newRow("command with CR LF") << QByteArray("$2400+00.0#\r\n");
        // An empty text must pass through WriteStr without an error, and zero bytes are then
        // expected at the far end.
        QTest::newRow("empty") << QByteArray();
    }
    void writeSendsTheBytesAsTheyAre()
    {
        QFETCH(QByteArray, text);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        port.WriteStr(text);
        QCOMPARE(pty.receive(text.size()), text);
    }

    // Writes to a closed port are dropped and not kept for the next open. Both closed states are
    // tried: before the first open and after a close.
    void closedPortWritesNothing()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.WriteStr("$0433+00.0#");
        port.Open();
        port.Close();
        port.WriteStr("$5800+00.0#");
        port.Open();
        port.WriteStr("$2400+00.0#");
        // The three commands are 11 bytes each and differ in text. Had the port kept an earlier
        // one, it would fill these first 11 bytes and the comparison would fail.
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
    }

    void receivedBytesReachReadLines_data()
    {
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("reading line")
            << QByteArrayList{" -12.5  dBm 1234uVpp\r\n"} << QStringList{" -12.5  dBm 1234uVpp"};
        // The length 13 counts the NULs at the start, in the middle and before the line end. They
        // vanish without splitting the line: what stands on either side of them is joined.
        QTest::newRow("NUL bytes dropped")
            << QByteArrayList{QByteArray("\0-3.0\0  dBm\0\n", 13)} << QStringList{"-3.0  dBm"};
        // The last two writes part the CR from its LF. The pair still counts as one line end, so
        // no empty second line may appear.
        QTest::newRow("split inside a line")
            << QByteArrayList{" -45.", "3  dBm 12", "3uVpp\r", "\n"} << QStringList{" -45.3  dBm 123uVpp"};
        // Two line ends, CR LF and a bare LF, and two writes, yet three entries: a line equal to
        // the one before is neither merged nor skipped.
        QTest::newRow("equal lines are all lines")
            << QByteArrayList{"A\r\nA\r\n", "A\n"} << QStringList{"A", "A", "A"};
        QTest::newRow("no line end: complete after a pause")
            << QByteArrayList{" -7.0  dBm  56"} << QStringList{" -7.0  dBm  56"};
        // A bare CR ends the line here, and bytes above 127 are decoded as Latin-1, one character
        // for each byte.
        QTest::newRow("8-bit bytes") << QByteArrayList{"\xb5\xff\x01\r"}
                                     << QStringList{QString::fromLatin1("\xb5\xff\x01")};
        QStringList many;
        QByteArray burst;
        // The burst is 33770 bytes, handed over in a single write. The texts repeat after 90
        // lines, so it is the comparison of the whole list that shows a lost or doubled line.
        for (int i = 0; i < 2000; ++i) {
            const QByteArray line = " -" + QByteArray::number(i % 90) + ".0  dBm  56";
            burst += line + "\r\n";
            many += QString::fromLatin1(line);
        }
        QTest::newRow("long burst") << QByteArrayList{burst} << many;
    }
    void receivedBytesReachReadLines()
    {
        QFETCH(QByteArrayList, writes);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        LineReceiver receiver(port);
        port.Open();

        // The receiver is set up before Open, so it is in place for the first announcement. The
        // writes follow each other without a pause, and the port may see them joined or apart; the
        // expected lines are the same either way.
        for (const QByteArray &bytes : writes)
            QVERIFY(pty.write(bytes));
        QFETCH(QStringList, lines);
        QTRY_COMPARE(receiver.lines, lines);
        // Each announcement tells exactly what waits.
        QCOMPARE(receiver.takenCounts, receiver.counts);
    }

    void streamArrivesInOrder()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        LineReceiver receiver(port);
        port.Open();
        port.Close(); // and again: a reopened port batches as well
        port.Open();

        // The meter at full rate, faster than frames: each line its own write.
        constexpr int Lines = 400;
        QStringList expected;
        // The running number makes the 400 texts distinct, so the comparison of the lists also
        // shows two lines that changed places.
        for (int i = 0; i < Lines; ++i) {
            const QByteArray line = " -" + QByteArray::number(i) + ".0  dBm  56";
            expected += QString::fromLatin1(line);
            QVERIFY(pty.write(line + "\r\n"));
        }
        // Waiting for the number first lets a wrong text fail at once in the next comparison,
        // instead of after the full timeout.
        QTRY_COMPARE(receiver.lines.size(), Lines);
        QCOMPARE(receiver.lines, expected);
        QCOMPARE(receiver.takenCounts, receiver.counts);
    }

    void closeReadsEveryLineTheMeterSent()
    {
        // The meter at 1000 lines a second, and the port closed right after
        // its last line: every line is handed on, each time.
        for (int round = 0; round < 20; ++round) {
            PtyPair pty;
            QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
            TComPort port;
            port.setPort(pty.slavePath());
            LineReceiver receiver(port);
            port.Open();
            // Runs from 50 lines in the first round to 50 + 13 * 19 = 297 in the last, so the
            // close falls at a different point of the stream each time.
            const int lines = 50 + 13 * round;
            // The meter writes from its own thread, straight to the master descriptor. The lambda
            // refers to locals of this round, so it must have ended before the round does.
            std::thread meter([&] {
                for (int i = 0; i < lines; ++i) {
                    const QByteArray line = " -" + QByteArray::number(i) + ".0  dBm  56\r\n";
                    [[maybe_unused]] const ssize_t n =
                        ::write(pty.masterFd(), line.constData(), size_t(line.size()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            // The join must follow the start with no check between them that could return:
            // destroying a thread that was not joined ends the program. It also blocks the event
            // loop, so signals queued for this thread wait meanwhile.
            meter.join();
            port.Close();
            // Not a QTRY: no event loop runs after Close, so Close itself must have handed on the
            // lines still waiting before it returned.
            QCOMPARE(receiver.lines.size(), lines);
            QCOMPARE(receiver.lines.last(), QStringLiteral(" -%1.0  dBm  56").arg(lines - 1));
        }
    }

    void linesAndCommandsTakeTheInjectedClock()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        // Atomic because the clock may be read on a thread of the port while the test sets it. It
        // stands before the port, whose clock refers to it, and so outlives it.
        std::atomic<qint64> now{5000};
        TComPort port(nullptr, [&now] { return now.load(); });
        port.setPort(pty.slavePath());
        QSignalSpy written(&port, &TComPort::commandWritten);
        QList<qint64> order; // commands as negative times, lines as they come
        // One list for both kinds shows how they interleave; the sign tells them apart, so -7000
        // is a command at 7000.
        connect(&port, &TComPort::commandWritten, this, [&](qint64 at) { order << -at; });
        connect(&port, &TComPort::RxChar, this, [&](int count) {
            for (const ReceivedLine &line : port.ReadLines(count))
                order << line.monotonicMs;
        });
        port.Open();
        QVERIFY(pty.write("A\r\n"));
        // The clock may only move once this line has arrived; set earlier, 7000 could become its
        // stamp.
        QTRY_COMPARE(order, QList<qint64>{5000});
        now = 7000;
        port.WriteStr("$2400+00.0#");
        // Once the command is at the far end it has been written under the 7000 clock, so the step
        // to 7010 can no longer change its time.
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
        now = 7010;
        QVERIFY(pty.write("B\r\n"));
        // The command's time comes before the line stamped after it.
        QTRY_COMPARE(order, (QList<qint64>{5000, -7000, 7010}));
        QCOMPARE(written.count(), 1);
        // The wall clock runs with it.
        now = 9000;
        QVERIFY(pty.write("C\r\n"));
        QTRY_COMPARE(order.size(), 4);
    }

    void aLineBeforeACommandIsStampedBeforeIt()
    {
        // A stream keeps the reader waiting out its batches; a line that
        // came just before the command still counts as before it, though
        // the clock has not moved on meanwhile.
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        std::atomic<qint64> now{1000};
        TComPort port(nullptr, [&now] { return now.load(); });
        port.setPort(pty.slavePath());
        QList<qint64> written;
        QList<ReceivedLine> lines;
        connect(&port, &TComPort::commandWritten, this, [&](qint64 at) { written << at; });
        connect(&port, &TComPort::RxChar, this, [&](int count) { lines += port.ReadLines(count); });
        port.Open();
        // The stream gets the stamps 1000 to 1019, well below the 2000 used next, so only the last
        // line competes with the command.
        for (int i = 0; i < 20; ++i) {
            now = 1000 + i;
            QVERIFY(pty.write("-40.0  dBm 100\r\n"));
            std::this_thread::sleep_for(
                std::chrono::milliseconds(1)); // the meter's pace, not a wait for anything
        }
        // The line and the command both happen while the clock reads 2000. Plain readings would
        // give both 2000 and fail the strict comparison at the end, so the port itself has to set
        // them apart.
        now = 2000;
        QVERIFY(pty.write("before\r\n"));
        port.WriteStr("$2400+00.0#");
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
        QTRY_COMPARE(written.size(), 1);
        // The emptiness is checked first because last() must not be called on an empty list. Lines
        // of the stream may arrive in several batches, hence the wait for this very text.
        QTRY_VERIFY(!lines.isEmpty() && lines.last().text == QLatin1String("before"));
        QVERIFY2(
            lines.last().monotonicMs < written.first(),
            qPrintable(
                QStringLiteral("line %1, command %2").arg(lines.last().monotonicMs).arg(written.first())));
    }

    // Works on LineInbox alone, without a port, so that the answer can be placed exactly inside
    // the write call.
    void aCommandIsTimedBeforeItGoesAndNotedBeforeItsAnswer()
    {
        // The meter may answer the moment the command is out: its line is
        // read and stamped while the write is still being noted.
        LineInbox inbox;
        std::atomic<qint64> now{1000};
        // Each reading is one higher than the last, so the stamps show the order in which the
        // clock was read. Read before the write, the command gets 1000 and the answer 1001. Read
        // after it, the command would get 1001 and the answer 1000, and the check below would
        // fail.
        const Clock clock([&now] { return now.fetch_add(1); });
        std::atomic<bool> stamped{false};
        bool commandWoke = false;
        std::atomic<bool> answerWoke{false};
        std::thread meter;
        const auto write = [&] {
            meter = std::thread([&] {
                const ReceivedLine answer{QStringLiteral(" -20.0  dBm  56"), clock.monotonicMs(), 0};
                stamped = true;
                inbox.deliver({answer}, [&] { answerWoke = true; });
            });
            // Waits for the stamp only, not for deliver to return. The command has to be noted
            // before the answer is delivered, and it is noted after this function returns, so
            // waiting here for the delivery could block for good.
            while (!stamped)
                std::this_thread::yield();
            return true;
        };
        const std::optional<qint64> at = inbox.noteWrite(
            clock, [&] { commandWoke = true; }, -1, write);
        // The thread must be done before its results, the inbox and answerWoke, are looked at.
        meter.join();
        QVERIFY(at);
        QCOMPARE(inbox.writes, QList<qint64>{*at});
        QCOMPARE(inbox.lines.size(), 1);
        QVERIFY2(inbox.lines.first().monotonicMs >= *at,
                 qPrintable(
                     QStringLiteral("answer %1, command %2").arg(inbox.lines.first().monotonicMs).arg(*at)));
        // The window is woken for the command and finds the answer with it.
        QVERIFY(commandWoke);
        // The command already woke the window and nothing was taken since, so the delivery finds a
        // wake-up pending and asks for no second one.
        QVERIFY(!answerWoke);

        // A write that fails is no command.
        LineInbox refused;
        // A refused write gives no time back and leaves no entry, so it cannot be announced as a
        // command.
        QVERIFY(!refused.noteWrite(clock, {}, -1, [] { return false; }));
        QVERIFY(refused.writes.isEmpty());
    }

    void aSerialFloodPastTheInboxIsCountedAndTold()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QSignalSpy failed(&port, &TComPort::failed);
        port.Open();
        // Nobody takes lines: the port and its inbox fill, the rest is dropped.
        const int lines = 3 * LineInbox::MaxLines;
        QByteArray flood;
        for (int i = 0; i < lines; ++i)
            flood += QByteArray::number(i) + '\n';
        QVERIFY(pty.write(flood));
        // linesRead counts what came from the device, including lines dropped afterwards; it
        // therefore reaches the full number although nobody takes a line.
        QTRY_COMPARE_WITH_TIMEOUT(port.linesRead(), qint64(lines), 60000);
        // Taken only once every line has met the full inbox.
        QTRY_COMPARE_WITH_TIMEOUT(port.linesHandedOn(), qint64(lines), 60000);
        QStringList got;
        // Takes whatever the port holds at this moment. One call is not enough after the flood:
        // more lines may follow from the inbox once the event loop has run.
        const auto take = [&] {
            for (const ReceivedLine &line : port.ReadLines(INT_MAX))
                got += line.text;
        };
        take();
        // The lambda is called inside the macro, so each retry takes again and the event loop runs
        // between the tries.
        QTRY_VERIFY([&] {
            take();
            return got.size() >= LineInbox::MaxLines;
        }());
        // The line is followed again: boxes tell how many were lost, one for
        // each time the port fell behind (once, unless the machine is slow, and
        // then a box may already have come while the flood was being taken).
        QVERIFY(pty.write("last\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                take();
                return !got.isEmpty() && got.last() == QLatin1String("last");
            }(),
            20000);
        const QRegularExpression told(QStringLiteral(
            "^(\\d+) lines from the meter were lost: they came faster than the program could take them\\.$"));
        // Adds up the losses told so far. Any failure with another text gives -1, which no real
        // loss can equal, so a foreign error fails the test instead of being overlooked.
        const auto lostTold = [&] {
            qint64 sum = 0;
            for (const QList<QVariant> &box : failed) {
                const QRegularExpressionMatch match = told.match(box.first().toString());
                if (!match.hasMatch())
                    return qint64(-1);
                sum += match.captured(1).toLongLong();
            }
            return sum;
        };
        // The closing "last" is not part of the flood and is taken off. With a flood of 300 lines
        // and 201 texts received, 300 - 200 = 100 were lost.
        const qint64 lost = lines - (got.size() - 1);
        QTRY_COMPARE_WITH_TIMEOUT(lostTold(), lost, 20000);
        // Taken and summed once more after the loss was told, to show that nothing came behind
        // "last" and that the sum did not grow.
        take();
        QCOMPARE(got.last(), QStringLiteral("last"));
        QCOMPARE(lostTold(), lost);
        // The flood is three inboxes long, so the port and its inbox together may keep at most two
        // inboxes' worth.
        QVERIFY(lost >= LineInbox::MaxLines);
        // What was kept is in order.
        for (qsizetype i = 1; i + 1 < got.size(); ++i)
            QVERIFY(got.at(i).toInt() > got.at(i - 1).toInt());
        // The oldest lines are kept and later ones dropped: the first text is still number 0, and
        // gaps can only come after it. The order check above therefore asks for rising numbers,
        // not for neighbours.
        QCOMPARE(got.first(), QStringLiteral("0"));
        QCOMPARE(got.last(), QStringLiteral("last"));
        QVERIFY(port.Connected());
    }

    void noOtherProcessGetsIntoTheOpenPort()
    {
        // Root is needed twice: the child gives it up to become another user, and the probe below
        // uses it to get past the exclusive mode.
        if (::geteuid() != 0)
            QSKIP("needs root to play another user");
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        const QByteArray path = pty.slavePath().toLocal8Bit();
        // With the permission bits open to everyone, it is the exclusive mode that keeps the child
        // out.
        QVERIFY(::chmod(path.constData(), 0666) == 0);
        int reports[2];
        QVERIFY(::pipe2(reports, O_CLOEXEC) == 0);
        // The fork comes before the port is made, so the child has neither its threads nor copies
        // of its descriptors.
        const pid_t intruder = ::fork();
        QVERIFY(intruder >= 0);
        if (intruder == 0) {
            // Another user opens the line in a loop and reports each time it got
            // in after being refused: the line's exclusive mode was lifted.
            ::close(reports[0]);
            // The group goes first, since after setuid the right to change it is gone. On failure
            // the child leaves by _exit, which skips the parent's exit handlers. The pipe then has
            // no writer left, and the parent's wait for the ready byte ends with 0 instead of 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const char ready = 1;
            [[maybe_unused]] ssize_t n = ::write(reports[1], &ready, 1);
            // -1 means not refused since the last success. Only a success that follows a refusal
            // is reported, so repeated opens while the port is closed add nothing.
            qint64 refusedAt = -1;
            const auto clockNs = [] {
                timespec ts{};
                ::clock_gettime(CLOCK_MONOTONIC, &ts);
                return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            };
            for (;;) {
                // A refusal is timed before the open and a success after it,
                // so a preempted loop never moves either past a close of ours.
                const qint64 before = clockNs();
                const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                const qint64 at = clockNs();
                if (fd < 0) {
                    if (errno == EBUSY)
                        refusedAt = before;
                    continue;
                }
                ::close(fd);
                if (refusedAt >= 0) {
                    const qint64 pair[2] = {refusedAt, at};
                    // A pair is 16 bytes, far below the size up to which a pipe write is atomic,
                    // so killing the child cannot leave half a pair.
                    n = ::write(reports[1], pair, sizeof pair);
                }
                refusedAt = -1;
            }
        }
        ::close(reports[1]);
        char ready = 0;
        QCOMPARE(::read(reports[0], &ready, 1), ssize_t(1));

        // CLOCK_MONOTONIC is one clock for the whole system, so these times can be compared with
        // those the child took.
        const auto nowNs = [] {
            timespec ts{};
            ::clock_gettime(CLOCK_MONOTONIC, &ts);
            return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        };
        QList<std::pair<qint64, qint64>> closes;
        bool exclusiveEachTime = true;
        TComPort port;
        port.setPort(pty.slavePath());
        // As many connects as 50 and 20 more after losses would make.
        for (int i = 0; i < 70; ++i) {
            port.Open();
            // Root may open the line in spite of the exclusive mode and so can ask for the flag
            // itself. The result is gathered over the rounds and checked after the loop, when the
            // child has been stopped.
            const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            int exclusive = 0;
            exclusiveEachTime = exclusiveEachTime && probe >= 0 &&
                                ::ioctl(probe, TIOCGEXCL, &exclusive) == 0 && exclusive == 1;
            if (probe >= 0)
                ::close(probe);
            QVERIFY(pty.write("A\r\n"));
            // The same port object serves the 70 rounds, so a count of exactly 1 also requires
            // linesRead to start from zero at each Open.
            QTRY_VERIFY(port.linesRead() == 1);
            // The times taken around Close bound the span in which the line may rightly have been
            // free.
            const qint64 closeStart = nowNs();
            port.Close();
            closes.append({closeStart, nowNs()});
        }
        ::kill(intruder, SIGKILL);
        ::waitpid(intruder, nullptr, 0);
        QVERIFY(exclusiveEachTime);
        QByteArray reported;
        char buffer[4096];
        // The read ends with 0 only because no writer is left: the child is dead, and the parent
        // closed its own write end after the fork.
        for (ssize_t n; (n = ::read(reports[0], buffer, sizeof buffer)) > 0;)
            reported.append(buffer, n);
        ::close(reports[0]);
        const auto *pairs = reinterpret_cast<const qint64 *>(reported.constData());
        int intrusions = 0;
        // Steps through the numbers two at a time; 32 bytes are four numbers and give the pairs at
        // 0 and 2.
        for (qsizetype i = 0; i + 1 < reported.size() / qsizetype(sizeof(qint64)); i += 2) {
            const qint64 refused = pairs[i], in = pairs[i + 1];
            // Refused, then in: only a close of ours between them may explain it.
            const bool closedBetween = std::any_of(closes.begin(), closes.end(), [&](const auto &close) {
                // Tests whether the two spans overlap. Refused at 100 and in at 180, a close from
                // 120 to 150 explains it. A close from 200 to 230 does not, since 200 is after
                // 180, and without another match it counts as an intrusion.
                return close.first <= in && close.second >= refused;
            });
            intrusions += closedBetween ? 0 : 1;
        }
        QCOMPARE(intrusions, 0);
    }

    void closeHandsOnWhatWasRead()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        LineReceiver receiver(port);
        QStringList order;
        connect(&port, &TComPort::RxChar, this, [&] { order << "lines"; });
        connect(&port, &TComPort::AfterClose, this, [&] { order << "closed"; });
        port.Open();
        QVERIFY(pty.write("A\r\n"));
        QTRY_COMPARE(receiver.lines, QStringList{"A"});
        // Right behind a line, this one may still wait for its frame when the
        // port closes; once read from the line it is never lost.
        QVERIFY(pty.write("B\r\n"));
        // Waits until the line has been read from the device, not until it was handed on; only
        // from then on is Close bound to deliver it.
        QTRY_COMPARE(port.linesRead(), qint64(2));
        port.Close();
        QTRY_COMPARE(receiver.lines, (QStringList{"A", "B"}));
        // AfterClose must be the last event, so a handler of it can rely on having seen the final
        // lines.
        QCOMPARE(order.last(), QStringLiteral("closed"));
    }

    void readLinesTakesAtMostCount()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QList<int> counts;
        // This handler takes nothing, so the count grows to 3: it tells how many lines wait in
        // total, not how many are new.
        connect(&port, &TComPort::RxChar, this, [&](int count) { counts.append(count); });
        port.Open();
        QVERIFY(pty.write("a\nb\nc\n"));
        QTRY_VERIFY(!counts.isEmpty() && counts.last() == 3);
        // Asking for zero must remove nothing either; the next call still starts at "a".
        QCOMPARE(port.ReadLines(0).size(), 0);
        const ReceivedLines two = port.ReadLines(2);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two.at(0).text, QStringLiteral("a"));
        QCOMPARE(two.at(1).text, QStringLiteral("b"));
        // No clock was injected here, so both times come from the port's default clock and can
        // only be checked for being set.
        QVERIFY(two.at(0).monotonicMs > 0 && two.at(0).wallMs > 0);
        // Asking for more than there is returns what is left, here only "c", and then an empty
        // list.
        QCOMPARE(port.ReadLines(10).size(), 1);
        QCOMPARE(port.ReadLines(10).size(), 0);
    }

    void writeNeverWaitsForTheLine()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        QSignalSpy failed(&port, &TComPort::failed);
        port.Open();

        // Far more than the pty holds, and the far end never reads: the line
        // is stuck for good.
        // Were WriteStr to wait for the line, it would not return in hours.
        port.WriteStr(QByteArray(1 << 20, 'x'));
        // A zero timer fires only if the event loop gets its turn, so this shows that the thread
        // is free while the output is stuck.
        bool handled = false;
        QTimer::singleShot(0, this, [&] { handled = true; });
        QTRY_VERIFY(handled);
        QTRY_VERIFY(port.pendingWriteBytes() > 0);

        // A command queued behind it runs out of its own time (1.1 s): one
        // report, the rest dropped, the port still open.
        port.WriteStr("$0433+00.0#");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        // 110 is the Linux number for a timeout (ETIMEDOUT).
        QCOMPARE(failed.first().first().toString(), QStringLiteral("WriteFile function failed (Error: 110)"));
        QVERIFY(port.Connected());
        // The rest of the large write and the command behind it are both dropped, which is why the
        // one report above covers them.
        QTRY_COMPARE(port.pendingWriteBytes(), qint64(0));

        // The line drained, a command goes through again.
        while (!pty.readUntilQuiet(50, 500).isEmpty()) {
        }
        // The drain above has to come first: leftover "x" bytes would otherwise be the first 11
        // received.
        port.WriteStr("$2400+00.0#");
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
        QCOMPARE(failed.count(), 1);
    }

    void closeWithOutputHeldReturns()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        // The far end never reads: the driver holds what fits, the port the rest.
        port.WriteStr(QByteArray(1 << 20, 'x'));
        // Makes sure that the port itself still holds output; with everything already in the
        // driver, Close would have nothing to give up.
        QTRY_VERIFY(port.pendingWriteBytes() > 0);
        port.Close();
        QVERIFY(!port.Connected());
        bool handled = false;
        QTimer::singleShot(0, this, [&] { handled = true; });
        QTRY_VERIFY(handled);
        // What the port held is gone with it; the pty's own queue is the
        // kernel's to drop, and a pty drops nothing.
        while (!pty.readUntilQuiet(50, 500).isEmpty()) {
        }
        port.Open();
        port.WriteStr("$0433+00.0#");
        QCOMPARE(pty.receive(11), QByteArray("$0433+00.0#"));
    }

    void openErrorsCarryTheSystemNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing path") << QStringLiteral("/dev/corvanerf-no-such-port")
                                      << QStringLiteral("Unable to open com port (Error: 2)");
        // A bare name is looked up under /dev, so a name that does not exist there gives the same
        // number 2 (ENOENT) as a full path.
        QTest::newRow("missing name under /dev")
            << QStringLiteral("ttyCorvaneRF99") << QStringLiteral("Unable to open com port (Error: 2)");
        // A regular file stands where a folder is needed, so the system answers 20 (ENOTDIR) and
        // not 2.
        QTest::newRow("path through a file") << QStringLiteral("/proc/self/status/tty")
                                             << QStringLiteral("Unable to open com port (Error: 20)");
    }
    void openErrorsCarryTheSystemNumber()
    {
        QFETCH(QString, name);
        TComPort port;
        port.setPort(name);
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QTEST(errorOf<EComPort>([&] { port.Open(); }), "message");
        QVERIFY(!port.Connected());
        // A failed open must not announce itself; AfterOpen belongs to success only.
        QCOMPARE(opened.count(), 0);
    }

    void portInUseIsBusy()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort first;
        first.setPort(pty.slavePath());
        first.Open();
        TComPort second;
        second.setPort(pty.slavePath());
        // The first port's lock file marks the line as taken.
        QCOMPARE(errorOf<EComPort>([&] { second.Open(); }),
                 QStringLiteral("Unable to open com port (Error: 16)"));
        QVERIFY(!second.Connected());
        // The same second port opens as soon as the first lets go. Its refused attempt must
        // therefore have left nothing behind that blocks the next one, and Close must have given
        // up the mark.
        first.Close();
        second.Open();
        QVERIFY(second.Connected());
    }

    void portWithoutPermissionIsDenied()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        const QByteArray path = pty.slavePath().toLocal8Bit();
        // Root would pass even these bits, which is why the open goes through openAsOrdinaryUser.
        QVERIFY(::chmod(path.constData(), 0) == 0);
        TComPort port;
        port.setPort(pty.slavePath());
        const std::optional<QString> message = openAsOrdinaryUser(port);
        if (!message)
            QSKIP("cannot take another effective user");
        QCOMPARE(*message, QStringLiteral("Unable to open com port (Error: 13)"));
        QVERIFY(!port.Connected());
    }

    void anOrdinaryUsersPortIsRead()
    {
        // The line is opened twice, for writing and for reading, under the
        // exclusive mode that binds everyone but root.
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        QVERIFY(::chmod(pty.slavePath().toLocal8Bit().constData(), 0666) == 0);
        TComPort port;
        port.setPort(pty.slavePath());
        LineReceiver receiver(port);
        const std::optional<QString> message = openAsOrdinaryUser(port);
        if (!message)
            QSKIP("cannot take another effective user");
        if (*message == QLatin1String("Unable to open com port (Error: 13)"))
            QSKIP("the lock folder is not the user's to write");
        QVERIFY2(message->isEmpty(), qPrintable(*message));
        // The effective user is the original one again by now; the exchange below works on what
        // was opened as the other user.
        QVERIFY(pty.write("A\r\n"));
        QTRY_COMPARE(receiver.lines, QStringList{"A"});
        port.WriteStr("$2400+00.0#");
        QCOMPARE(pty.receive(11), QByteArray("$2400+00.0#"));
    }

    void lineSettingsReachAnOpenLine_data()
    {
        QTest::addColumn<int>("rate"); // TBaudRate; brCustom sets the custom rate to 230400
        QTest::addColumn<bool>("twoStopBits");
        QTest::addColumn<int>("expectedRate");
        QTest::newRow("custom rate 230400") << int(TBaudRate::brCustom) << false << 230400;
        QTest::newRow("standard 115200") << int(TBaudRate::br115200) << false << 115200;
        QTest::newRow("non-POSIX 14400, two stop bits") << int(TBaudRate::br14400) << true << 14400;
        QTest::newRow("256000") << int(TBaudRate::br256000) << false << 256000;
    }
    void lineSettingsReachAnOpenLine()
    {
        QFETCH(int, rate);
        QFETCH(bool, twoStopBits);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();

        // A fresh port already stands at brCustom, so for this row changing the custom number
        // alone has to reach the open line.
        if (TBaudRate(rate) == TBaudRate::brCustom)
            port.setCustomBaudRate(230400);
        else
            port.setBaudRate(TBaudRate(rate));
        port.setStopBits(twoStopBits ? TStopBits::sbTwoStopBits : TStopBits::sbOneStopBit);

        // Read straight after the setters without running the event loop, so a setter must have
        // applied its value before it returns.
        const PtyPair::LineSettings line = pty.lineSettings();
        QTEST(line.baudRate, "expectedRate");
        QCOMPARE(line.twoStopBits, twoStopBits);
        QVERIFY(port.Connected());
    }

    void updatesApplyOnceAtTheEnd()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();

        port.BeginUpdate();
        port.setBaudRate(TBaudRate::br57600);
        port.setStopBits(TStopBits::sbTwoStopBits);
        // Between BeginUpdate and EndUpdate the values are only stored; the line still has the
        // rate and the stop bits from the open.
        QCOMPARE(pty.lineSettings().baudRate, 9600);
        QVERIFY(!pty.lineSettings().twoStopBits);
        // Both stored settings reach the line within this call, as the checks right after it show.
        port.EndUpdate();
        QCOMPARE(pty.lineSettings().baudRate, 57600);
        QVERIFY(pty.lineSettings().twoStopBits);
    }

    void refusedLineSettingFailsAndStaysConnected()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        // A pty takes no other character size than 8 bits.
        QCOMPARE(errorOf<EComPort>([&] { port.setDataBits(TDataBits::dbSeven); }),
                 QStringLiteral("SetCommState function failed (Error: 22)"));
        // A setter that throws does not cost the connection, unlike a refusal during Open below.
        QVERIFY(port.Connected());

        // At open the same refusal releases the device again.
        port.Close();
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QCOMPARE(errorOf<EComPort>([&] { port.Open(); }),
                 QStringLiteral("SetCommState function failed (Error: 22)"));
        QVERIFY(!port.Connected());
        QCOMPARE(opened.count(), 0);
        // The port kept the refused dbSeven although the setter threw, which is why Open failed as
        // well. On the closed port the new value is only stored, and the next Open applies it.
        // That this open succeeds shows that the failed one held on to nothing.
        port.setDataBits(TDataBits::dbEight);
        port.Open();
        QVERIFY(port.Connected());
    }

    void vanishedDeviceClosesThePortOnce_data()
    {
        QTest::addColumn<QString>("pending"); // what waits when the device goes
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("nothing") << "nothing" << QStringList{"ReadFile function failed (Error: 5)"};
        QTest::newRow("a batch of lines") << "lines" << QStringList{"ReadFile function failed (Error: 5)"};
        // The reading and the writing side may each be the first to meet the loss, so either
        // message is right, but only one of them may be reported. Error 5 is EIO.
        QTest::newRow("a write") << "write"
                                 << QStringList{"WriteFile function failed (Error: 5)",
                                                "ReadFile function failed (Error: 5)"};
    }
    void vanishedDeviceClosesThePortOnce()
    {
        QFETCH(QString, pending);
        QFETCH(QStringList, messages);
        auto pty = std::make_unique<PtyPair>();
        QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
        TComPort port;
        port.setPort(pty->slavePath());
        LineReceiver receiver(port);
        QSignalSpy closed(&port, &TComPort::AfterClose);
        QSignalSpy failed(&port, &TComPort::failed);
        port.Open();

        // "A" is waited for until it is delivered; "B" and "C" come right behind it and may still
        // be in a batch. Waiting for linesRead to reach 3 ensures that they were read before the
        // device goes.
        if (pending == QLatin1String("lines")) {
            QVERIFY(pty->write("A\r\n"));
            QTRY_COMPARE(receiver.lines.size(), 1);
            QVERIFY(pty->write("B\r\nC\r\n"));
            QTRY_COMPARE(port.linesRead(), qint64(3));
        } else if (pending == QLatin1String("write")) {
            port.WriteStr(QByteArray(1 << 20, 'x'));
            QTRY_VERIFY(port.pendingWriteBytes() > 0);
        }
        // With both ends of the test closed, only the port still has the line open and sees it
        // hang up.
        pty->closeSlave();
        pty->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 5000);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(messages.contains(failed.first().first().toString()),
                 qPrintable(failed.first().first().toString()));
        // Not a QTRY: once the port says it is closed, the lines read before the loss must already
        // have been handed on.
        if (pending == QLatin1String("lines"))
            QCOMPARE(receiver.lines, (QStringList{"A", "B", "C"}));

        // A later connect works again, here on a new line; the command's
        // round trip through both threads shows nothing more was reported.
        PtyPair replacement;
        QVERIFY2(replacement.isOpen(), qPrintable(replacement.error()));
        port.setPort(replacement.slavePath());
        port.Open();
        port.WriteStr("$0433+00.0#");
        QCOMPARE(replacement.receive(11), QByteArray("$0433+00.0#"));
        bool handled = false;
        QTimer::singleShot(0, this, [&] { handled = true; });
        QTRY_VERIFY(handled);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(closed.count(), 1);
    }

    void aLostLineComesBackOnlyAsTheSameDevice_data()
    {
        QTest::addColumn<PortIdentity>("before");
        QTest::addColumn<PortIdentity>("after");
        QTest::addColumn<bool>("opens");
        // The two identities differ only in the first text. Equal numbers alone must therefore not
        // pass for the same device.
        const PortIdentity a{QStringLiteral("A1B2C3"), 0x0403, 0x6001};
        const PortIdentity b{QStringLiteral("Z9Y8X7"), 0x0403, 0x6001};
        QTest::newRow("the same adapter") << a << a << true;
        QTest::newRow("another adapter of the same kind") << a << b << false;
        QTest::newRow("a device that tells nothing now") << a << PortIdentity{} << false;
        // Two empty identities count as equal, so a device that tells nothing about itself can
        // still be opened again after a loss.
        QTest::newRow("a device without identity, as before") << PortIdentity{} << PortIdentity{} << true;
    }
    void aLostLineComesBackOnlyAsTheSameDevice()
    {
        QFETCH(PortIdentity, before);
        QFETCH(PortIdentity, after);
        QFETCH(bool, opens);
        auto info = std::make_shared<GivenPortInfo>();
        info->current = before;
        // The kernel chooses the path of a pty, so a link in this folder supplies a name that
        // stays the same while the device behind it is exchanged.
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("ttyMeter"));
        auto first = std::make_unique<PtyPair>();
        QVERIFY2(first->isOpen(), qPrintable(first->error()));
        QVERIFY(QFile::link(first->slavePath(), name));
        TComPort port;
        port.setPortInfo(info);
        port.setPort(name);
        QSignalSpy status(&port, &TComPort::status);
        port.Open();
        first->closeSlave();
        first->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);

        // Another device appears under the same name.
        PtyPair second;
        QVERIFY2(second.isOpen(), qPrintable(second.error()));
        // The old link has to go first, because QFile::link does not replace an existing one.
        QVERIFY(QFile::remove(name));
        QVERIFY(QFile::link(second.slavePath(), name));
        info->current = after;
        if (opens) {
            port.Open();
            QVERIFY(port.Connected());
            QCOMPARE(status.count(), 0);
            return;
        }
        const QString message = errorOf<EComPort>([&] { port.Open(); });
        // Only the first line of the text is compared, as more may follow it. 19 is the system's
        // number for no such device (ENODEV).
        QCOMPARE(message.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Unable to open com port (Error: 19)"));
        QVERIFY(!port.Connected());
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), name + QStringLiteral(" - waiting for the same adapter"));
        // Sent while the port is closed, this command must be dropped for good. The link still
        // leads to the second pty, so the final check would find it there if a later Open sent it
        // after all.
        port.WriteStr("$0433+00.0#");
        // The first device back: opened. Nothing was sent to the other one.
        info->current = before;
        port.Open();
        QVERIFY(port.Connected());
        port.Close();
        QCOMPARE(second.readUntilQuiet(50, 500), QByteArray());
    }

    void aPortChosenAgainOpensWhateverIsThere()
    {
        auto info = std::make_shared<GivenPortInfo>();
        info->current = {QStringLiteral("A1"), 1, 2};
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPortInfo(info);
        port.setPort(pty.slavePath());
        port.Open();
        pty.closeSlave();
        pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 10000);
        // After this loss, opening under the unchanged name would be refused as in the test above.
        // Calling setPort ends the tie to the lost device, so the new identity is accepted.
        info->current = {QStringLiteral("B2"), 1, 2};
        PtyPair other;
        QVERIFY2(other.isOpen(), qPrintable(other.error()));
        // The user picks the port (here another name, then the same again).
        port.setPort(other.slavePath());
        port.Open();
        QVERIFY(port.Connected());
    }

    void destroyingTheOpenPortReleasesTheLine()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        {
            // The port is destroyed without a Close, so the destructor has to release the line. If
            // it did not, the second port's Open would throw and the test would fail.
            TComPort port;
            port.setPort(pty.slavePath());
            port.Open();
        }
        TComPort again;
        again.setPort(pty.slavePath());
        again.Open();
        QVERIFY(again.Connected());
    }
};

// Runs the tests under a QCoreApplication: the event loop that signals and timers need is there,
// but no display is required. The moc file is included below because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
