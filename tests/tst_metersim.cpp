// The simulated meter, run as the separate program it is, with the test on the far end of its line.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// The limit in milliseconds for one wait, not for a whole test: a test that waits several times
// can take several times as long before it fails.
constexpr int WaitMs = 5000;
// A well-formed command that no test row sends, so seeing it printed can only mean that the
// simulator has got as far as the end of the test's input.
const QByteArray Sentinel = "$0001+00.0#";

QString simulatorPath()
{
    // Found relative to the test's own binary, so the working directory the tests are run from
    // does not matter.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../corvanerf-metersim");
}

QRegularExpression readingLayout()
{
    // A blank, the level with one decimal, two blanks, "dBm", then exactly four characters for the
    // amplitude and perhaps "uVpp". Capture 1 is the level: " -45.3  dBm 123uVpp" gives -45.3.
    return QRegularExpression(QStringLiteral(R"(^ (-?\d+\.\d)  dBm([ \dE]{4})(uVpp)?$)"));
}

double microvoltsFor(double levelDbm)
{
    // Turns dBm into watts, then into RMS volts across 50 ohms, then into peak-to-peak microvolts.
    // For -70 dBm: 1e-10 W times 50 is 5e-9, its root 70.7 uV, and times 2.83 that is 200 uV. For
    // -20 dBm the result is about 63246 uV.
    return 2.0 * std::sqrt(2.0) * std::sqrt(std::pow(10.0, (levelDbm - 30.0) / 10.0) * 50.0) * 1e6;
}

/// The amplitude as the monitor's parser reads it: the four characters after "dBm", less their first
/// character when they hold a blank, divided by 1000 when the line holds "uVpp".
double parsedAmplitude(const QByteArray &line)
{
    QByteArray field = line.mid(line.indexOf("dBm") + 3, 4);
    if (field.contains(' '))
        field.remove(0, 1);
    const double value = field.trimmed().toDouble();
    return line.contains("uVpp") ? value / 1000.0 : value;
}

/// A running simulator and the test's end of its serial line.
class Meter
{
public:
    explicit Meter(const QString &linkPath) : m_linkPath(linkPath) {}
    // Closes the line, asks the simulator to stop and kills it if it does not. Waiting here
    // matters to tests that start another simulator on the same link path. After a kill, the
    // destructor of m_process does the remaining wait.
    ~Meter()
    {
        closeLine();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(WaitMs))
                m_process.kill();
        }
    }

    QProcess &process() { return m_process; }

    /// Starts the simulator and waits for its link to appear.
    bool start(const QStringList &arguments)
    {
        m_process.start(simulatorPath(), QStringList{QStringLiteral("--link"), m_linkPath} + arguments);
        if (!m_process.waitForStarted(WaitMs))
            return false;
        QDeadlineTimer deadline(WaitMs);
        // Both checks are needed: isSymLink() is also true for a link that points nowhere, while
        // exists() follows the link to its target. A dangling link left from before is therefore
        // not mistaken for a simulator that is ready.
        while (!QFileInfo(m_linkPath).isSymLink() || !QFileInfo::exists(m_linkPath)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    /// Opens the link the way the monitor opens a serial port: raw, 8 bits, no echo.
    bool openLine()
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK
        // makes a read on an empty line return at once, which the loop in readByTheSimulator()
        // needs in order to end.
        m_fd = ::open(QFile::encodeName(m_linkPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        termios settings{};
        tcgetattr(m_fd, &settings);
        // Without raw mode the terminal would echo the simulator's lines back to it as input and
        // turn CR into LF, so the line endings under test would not arrive as sent.
        cfmakeraw(&settings);
        return tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }

    // Can be called twice, as happens when a test closes the line itself and the destructor
    // follows: the -1 keeps a descriptor number that may have been reused from being closed. Bytes
    // already read stay in m_received.
    void closeLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool write(const QByteArray &bytes)
    {
        // A partly accepted write counts as a failure, as does an error, so a test never goes on
        // with half a command sent.
        return ::write(m_fd, bytes.constData(), bytes.size()) == bytes.size();
    }

    /// Reads the line until `enough` holds for what has arrived, or the time is up.
    bool receiveUntil(const std::function<bool(const QByteArray &)> &enough)
    {
        QDeadlineTimer deadline(WaitMs);
        // The condition is tried before the first read, so bytes left over from an earlier call
        // can satisfy it. The deadline covers the whole call and does not start again with each
        // piece that arrives.
        while (!enough(m_received)) {
            pollfd line{m_fd, POLLIN, 0};
            if (deadline.hasExpired() || poll(&line, 1, int(deadline.remainingTime())) <= 0)
                return false;
            char buffer[1024];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // EAGAIN means that there was nothing to read after all, and the loop goes back to
            // poll(). Any other error ends the wait.
            if (n < 0 && errno != EAGAIN)
                return false;
            if (n > 0)
                m_received.append(buffer, n);
        }
        return true;
    }

    /// The next count lines, without their endings.
    QList<QByteArray> lines(int count, const QByteArray &ending)
    {
        // On a timeout the list is empty and the bytes read so far stay in the buffer. The ending
        // must not be empty: indexOf() would then give 0 and nothing would be cut off, which is
        // why the test for lines without an ending uses receiveUntil() directly.
        if (!receiveUntil([&](const QByteArray &in) { return in.count(ending) >= count; }))
            return {};
        QList<QByteArray> result;
        for (int i = 0; i < count; ++i) {
            const qsizetype end = m_received.indexOf(ending);
            result << m_received.left(end);
            // Takes the line and its ending off the front, so whatever follows the last requested
            // line is kept for the next call.
            m_received.remove(0, end + ending.size());
        }
        return result;
    }

    /// Lines measured after everything that is on the line now: what was sent before is thrown away,
    /// with the partial line the cut leaves and one more for any line still on its way through the terminal.
    QList<QByteArray> freshLines(int count)
    {
        // Old bytes can sit in two places, the terminal's input queue and m_received, and both
        // have to be emptied. Asking for 6 fresh lines then reads 8 and drops the first 2.
        tcflush(m_fd, TCIFLUSH);
        m_received.clear();
        const QList<QByteArray> all = lines(count + 2, "\r\n");
        return all.isEmpty() ? all : all.mid(2);
    }

    QByteArray received() const { return m_received; }

    /// Waits until the simulator has read what was written to it. Each of its
    /// turns reads what waits before it sends: once the line is empty, a line
    /// sent after that (the first may be the tail of one sent before) and one
    /// more show a turn that began after the write.
    bool readByTheSimulator()
    {
        char buffer[1024];
        // Stops when read() returns -1 because the queue is empty. The bytes are dropped on
        // purpose: just the lines that come after this point say anything about the simulator's
        // turns.
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
        m_received.clear();
        return lines(3, "\r\n").size() == 3;
    }

    /// What the simulator printed on stdout up to and including the line `last`.
    QList<QByteArray> printedUntil(const QByteArray &last)
    {
        QDeadlineTimer deadline(WaitMs);
        // The line break is part of the search, so a command that has arrived only in part is not
        // taken as printed. Output piles up in m_printed over several reads, and over a call that
        // timed out.
        while (!m_printed.contains(last + '\n')) {
            if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
                return {};
            m_printed += m_process.readAllStandardOutput();
        }
        QList<QByteArray> printed = m_printed.split('\n');
        // The text ends in a line break, so split() leaves an empty piece at the end: two printed
        // commands give three pieces, and the last is dropped here.
        printed.removeLast();
        m_printed.clear();
        return printed;
    }

    /// Everything printed so far, ended by a command sent last, after what the test sent before.
    QList<QByteArray> printedUpToSentinel()
    {
        // If the write fails the result is an empty list, which cannot equal an expected list that
        // ends with the sentinel.
        return write(Sentinel) ? printedUntil(Sentinel) : QList<QByteArray>{};
    }

    /// Sends a command and waits for the simulator to report it, so the lines after it are measured there.
    bool tune(const QByteArray &command)
    {
        // The comparison is with a list of exactly one command, so anything else printed since the
        // last call makes this fail too. Call it before sending other commands, or after their
        // output has been collected.
        return write(command) && printedUntil(command) == QList<QByteArray>{command};
    }

private:
    QString m_linkPath;
    QProcess m_process;
    // -1 while the line is closed.
    int m_fd = -1;
    // Bytes read from the line that lines() has not yet handed out.
    QByteArray m_received;
    // The simulator's standard output that printedUntil() has not yet returned.
    QByteArray m_printed;
};
/// A TCP port that was free a moment ago.
int freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port. The server is destroyed on return, which releases
    // the port for the simulator to listen on.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// The level of a reading line.
double levelOf(const QByteArray &line)
{
    // A line that does not fit the layout has no capture and counts as 0, so check the layout
    // first where that matters.
    return readingLayout().match(QString::fromLatin1(line)).captured(1).toDouble();
}

double meanLevel(const QList<QByteArray> &lines)
{
    double sum = 0;
    for (const QByteArray &line : lines)
        sum += levelOf(line);
    // NaN makes any "difference below a limit" check false, so a run that received no lines fails
    // instead of passing by chance.
    return lines.isEmpty() ? qQNaN() : sum / double(lines.size());
}

/// The band-pass the simulated generator's output goes through: 2 dB in its pass band, 3 dB more at
/// 2400 +- 50 MHz, third order.
double knownFilterLossDb(double mhz)
{
    const double x = (mhz - 2400) / 50;
    // x is the distance from the centre in units of 50 MHz, and the sixth power gives the
    // third-order slope. At 2400 MHz the loss is 2 dB; at 2450 x is 1 and the loss 2 + 3.01 = 5.01
    // dB; at 2300 x is -2 and the loss 2 + 10 log10(65), about 20.13 dB.
    return 2 + 10 * std::log10(1 + std::pow(x, 6));
}

/// The test's connection to the simulated generator.
class GeneratorLink
{
public:
    bool connectTo(int port)
    {
        QDeadlineTimer deadline(WaitMs);
        // Tries again until the deadline, because a connection refused now may succeed once the
        // simulator listens on its port.
        while (!deadline.hasExpired()) {
            m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (m_socket.waitForConnected(1000))
                return true;
            // Brings the socket back to the unconnected state, from which connectToHost() can be
            // called again.
            m_socket.abort();
            QThread::msleep(50);
        }
        return false;
    }
    /// Sends a command line and waits for the reply to the query it ends with.
    QByteArray ask(const QByteArray &line)
    {
        // The line must end in a query. Without one no reply is due and the call runs into its
        // deadline, returning an empty array. The socket queues the bytes here, and
        // waitForReadyRead() sends them while it waits.
        m_socket.write(line + '\n');
        QDeadlineTimer deadline(WaitMs);
        while (!m_socket.canReadLine()) {
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                return {};
        }
        return m_socket.readLine().trimmed();
    }

private:
    QTcpSocket m_socket;
};
} // namespace

// Each test starts its own simulator process and judges it from outside: by the bytes on its line,
// its standard output and error, its exit code and the link it makes. The tests share one
// temporary folder and one link path, so a simulator has to be gone before the next one starts.
class TestMeterSim : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString linkPath() const { return m_dir.filePath(QStringLiteral("meter")); }

private slots:
    void initTestCase()
    {
        // When this fails Qt Test skips the test functions, so a missing binary is reported once
        // by its path and not as a timeout in each test.
        QVERIFY2(QFileInfo(simulatorPath()).isExecutable(), qPrintable(simulatorPath() + " is not built"));
    }
    // Runs before each test and each data row. A leftover link that still resolved would make
    // Meter::start() return before the new simulator is ready. Removing a symbolic link leaves its
    // target alone, and a link that is not there is no error here.
    void init() { QFile::remove(linkPath()); }

    void lineLayoutAndEnding_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("CR LF by default") << QStringList{} << QByteArray("\r\n");
        QTest::newRow("LF") << QStringList{QStringLiteral("--eol"), QStringLiteral("lf")} << QByteArray("\n");
        QTest::newRow("CR") << QStringList{QStringLiteral("--eol"), QStringLiteral("cr")} << QByteArray("\r");
        QTest::newRow("no ending") << QStringList{QStringLiteral("--eol"), QStringLiteral("none")}
                                   << QByteArray();
    }
    void lineLayoutAndEnding()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ending);
        Meter meter(linkPath());
        QVERIFY(meter.start(arguments + QStringList{QStringLiteral("--rate"), QStringLiteral("100")}));
        QVERIFY(meter.openLine());
        // Four lines begun means three whole ones, each with its ending, from the first byte on.
        QVERIFY(meter.receiveUntil([](const QByteArray &in) { return in.count("dBm") >= 4; }));
        // Anchored at the first byte, so a stray byte before the first line or between two lines
        // fails the match. There is no anchor at the end, because the fourth line may be cut
        // anywhere. The ending is escaped so that it is matched literally.
        const QString layout = QStringLiteral(R"(^(?: -?\d+\.\d  dBm[ \dE]{4}(?:uVpp)?%1){3})")
                                   .arg(QRegularExpression::escape(QString::fromLatin1(ending)));
        QVERIFY2(QRegularExpression(layout).match(QString::fromLatin1(meter.received())).hasMatch(),
                 meter.received().constData());
    }

    void signalFollowsFrequency_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<double>("nominalLevel");
        QTest::addColumn<QString>("amplitudeForm");
        // -70 dBm is about 200 uV, which fits the four characters as a blank and three digits.
        QTest::newRow("433 MHz: floor, whole microvolts")
            << QByteArray("$0433+00.0#") << -70.0 << "^[ \\d]{4}$";
        QTest::newRow("6000 MHz: floor") << QByteArray("$6000+00.0#") << -70.0 << "^[ \\d]{4}$";
        // -20 dBm is about 63246 uV, too long for four characters, so it is written in a form like
        // "63E3".
        QTest::newRow("2400 MHz: peak, two digits and a power of ten")
            << QByteArray("$2400+00.0#") << -20.0 << "^\\d\\dE\\d$";
        // -100 dBm is about 6.3 uV, written in thousandths like "6325uVpp" so that digits are not
        // lost.
        QTest::newRow("9000 MHz: out of range, thousandths with uVpp")
            << QByteArray("$9000+00.0#") << -100.0 << "^\\d{4}uVpp$";
    }
    void signalFollowsFrequency()
    {
        QFETCH(QByteArray, command);
        QFETCH(double, nominalLevel);
        QFETCH(QString, amplitudeForm);
        Meter meter(linkPath());
        QVERIFY(meter.start({QStringLiteral("--rate"), QStringLiteral("200")}));
        QVERIFY(meter.openLine());
        // The command has to be reported before fresh lines are asked for. Otherwise some of the
        // six could still have been measured at the frequency before it.
        QVERIFY(meter.tune(command));
        const QList<QByteArray> lines = meter.freshLines(6);
        QCOMPARE(lines.size(), 6);
        for (const QByteArray &line : lines) {
            const QRegularExpressionMatch match = readingLayout().match(QString::fromLatin1(line));
            QVERIFY2(match.hasMatch(), line.constData());
            const double level = match.captured(1).toDouble();
            // Allows for the noise on a single line around the nominal level.
            QVERIFY2(std::abs(level - nominalLevel) <= 0.4, line.constData());
            QVERIFY2(QRegularExpression(amplitudeForm)
                         .match(QString::fromLatin1(line.mid(line.indexOf("dBm") + 3)))
                         .hasMatch(),
                     line.constData());
            // Worked out from the level printed on the same line, not from the nominal one, so
            // noise does not count against the amplitude. The 5 percent leaves room for rounding:
            // "63E3" stands for 63246 and is off by 0.4 percent.
            const double expected = microvoltsFor(level);
            QVERIFY2(std::abs(parsedAmplitude(line) - expected) <= 0.05 * expected, line.constData());
        }
    }

    void commandsPrintedOnceAsReceived_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("printed");
        QTest::newRow("leading zeros")
            << QList<QByteArray>{"$0433+00.0#"} << QList<QByteArray>{"$0433+00.0#"};
        QTest::newRow("no leading zeros")
            << QList<QByteArray>{"$400+00.0#"} << QList<QByteArray>{"$400+00.0#"};
        QTest::newRow("split in two writes")
            << QList<QByteArray>{"$24", "00+00.0#"} << QList<QByteArray>{"$2400+00.0#"};
        QTest::newRow("split inside the fixed field")
            << QList<QByteArray>{"$5800+0", "0.0#"} << QList<QByteArray>{"$5800+00.0#"};
        QTest::newRow("back to back")
            << QList<QByteArray>{"$400+00.0#$600+00.0#"} << QList<QByteArray>{"$400+00.0#", "$600+00.0#"};
        // The length is given because the text holds a zero byte, where a plain string would end:
        // 3 bytes before the command, 11 in it and 3 after it make 17.
        QTest::newRow("garbage around")
            << QList<QByteArray>{QByteArray("x\r\n$5800+00.0#\0yy", 17)} << QList<QByteArray>{"$5800+00.0#"};
        // A letter in the number, no number at all, a different fixed field and a missing "#" are
        // each passed over. The unfinished fourth chunk must not swallow the good command behind
        // it.
        QTest::newRow("malformed ones skipped")
            << QList<QByteArray>{"$12a4+00.0#", "$+00.0#", "$0433+01.0#", "$0433+00.0", "$0007+00.0#"}
            << QList<QByteArray>{"$0007+00.0#"};
        // A "$" in the middle of a command starts a new one, so the broken "$04" is dropped and
        // what follows is still recognised.
        QTest::newRow("broken command followed by a whole one")
            << QList<QByteArray>{"$04$2400+00.0#"} << QList<QByteArray>{"$2400+00.0#"};
    }
    void commandsPrintedOnceAsReceived()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, printed);
        Meter meter(linkPath());
        QVERIFY(meter.start({}));
        QVERIFY(meter.openLine());
        // The first line shows the simulator is serving the line, and so reading each chunk as it comes.
        QCOMPARE(meter.lines(1, "\r\n").size(), 1);
        for (const QByteArray &chunk : chunks) {
            QVERIFY(meter.write(chunk));
            // Each chunk reaches the simulator in a read of its own.
            QVERIFY(meter.readByTheSimulator());
        }
        // Compares the whole list, so a command printed twice, out of order or without cause
        // fails. The sentinel comes last, which shows that the chunks before it have been dealt
        // with and spares a fixed wait for output that should not come.
        QCOMPARE(meter.printedUpToSentinel(), printed + QList<QByteArray>{Sentinel});
    }

    void replaySendsTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("once");
        // The last line is no valid reading: a replayed line goes out as it stands, blanks
        // included.
        QTest::newRow("once") << QByteArray(" -45.3  dBm 123uVpp\n -7.0  dBm  56\n x\n") << QStringList{}
                              << QByteArray("\r\n")
                              << QList<QByteArray>{" -45.3  dBm 123uVpp", " -7.0  dBm  56", " x"} << true;
        // Five lines from a file of two show that it starts over more than once.
        QTest::newRow("looping") << QByteArray("a\nb\n") << QStringList{QStringLiteral("--loop")}
                                 << QByteArray("\r\n") << QList<QByteArray>{"a", "b", "a", "b", "a"} << false;
        // The file's own line breaks are taken off and the chosen ending is put on, so no CR is
        // left in front of the LF.
        QTest::newRow("CR LF file sent with LF")
            << QByteArray("a\r\nb\r\n") << QStringList{QStringLiteral("--eol"), QStringLiteral("lf")}
            << QByteArray("\n") << QList<QByteArray>{"a", "b"} << true;
        // An empty line is sent as an empty line, and the final "b" is not lost for want of a line
        // break.
        QTest::newRow("last line without a line break")
            << QByteArray("a\n\nb") << QStringList{} << QByteArray("\r\n") << QList<QByteArray>{"a", "", "b"}
            << true;
    }
    void replaySendsTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ending);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, once);
        const QString recording = m_dir.filePath(QStringLiteral("recording.txt"));
        QFile out(recording);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
        // Closing writes out what QFile still buffers. The simulator is another process and could
        // otherwise find the file empty or short.
        out.close();

        Meter meter(linkPath());
        QVERIFY(meter.start(arguments + QStringList{QStringLiteral("--replay"), recording,
                                                    QStringLiteral("--rate"), QStringLiteral("100")}));
        QVERIFY(meter.openLine());
        QCOMPARE(meter.lines(int(lines.size()), ending), lines);
        if (once) {
            // All sent: closing the line ends the simulator, which it would not do while lines remained.
            meter.closeLine();
            QVERIFY(meter.process().waitForFinished(WaitMs));
            QCOMPARE(meter.process().exitCode(), 0);
            // Nothing had been read beyond the last expected line and its ending.
            QCOMPARE(meter.received(), QByteArray());
        }
    }

    void countStopsAfterThatManyLines()
    {
        Meter meter(linkPath());
        QVERIFY(meter.start({QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--rate"),
                             QStringLiteral("200")}));
        QVERIFY(meter.openLine());
        QCOMPARE(meter.lines(5, "\r\n").size(), 5);
        // The end of the stream is announced while the line is still open.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += meter.process().readAllStandardError()).contains("all 5 lines sent, 0 dropped"), WaitMs);
        // Sending the last line does not end the simulator: it goes on running until the reader
        // closes the line.
        QCOMPARE(meter.process().state(), QProcess::Running);
        meter.closeLine();
        QVERIFY(meter.process().waitForFinished(WaitMs));
        QCOMPARE(meter.process().exitCode(), 0);
        // Each read hands over standard error only once, so the pieces are collected in one array.
        // The program name directly before the 5 in the next check keeps the earlier "all 5 lines
        // sent" message from passing as the final one.
        said += meter.process().readAllStandardError();
        QVERIFY(said.contains("corvanerf-metersim: 5 lines sent, 0 dropped"));
        QVERIFY(!QFileInfo(linkPath()).isSymLink());
    }

    void seedRepeatsTheNoise()
    {
        QList<QByteArray> runs[2];
        // The Meter lives for one turn of the loop, so the first simulator has been stopped before
        // the second uses the same link path.
        for (QList<QByteArray> &run : runs) {
            Meter meter(linkPath());
            QVERIFY(meter.start({QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--rate"),
                                 QStringLiteral("200")}));
            QVERIFY(meter.openLine());
            run = meter.lines(8, "\r\n");
        }
        // Checked first because two runs that both timed out would give equal empty lists.
        QCOMPARE(runs[0].size(), 8);
        QCOMPARE(runs[0], runs[1]);
    }

    void stopSignalRemovesLink_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("withReader");
        QTest::newRow("interrupt, nobody on the line") << int(SIGINT) << false;
        QTest::newRow("terminate while serving a reader") << int(SIGTERM) << true;
        QTest::newRow("hang-up, nobody on the line") << int(SIGHUP) << false;
    }
    void stopSignalRemovesLink()
    {
        QFETCH(int, signal);
        QFETCH(bool, withReader);
        Meter meter(linkPath());
        QVERIFY(meter.start({}));
        if (withReader) {
            QVERIFY(meter.openLine());
            QCOMPARE(meter.lines(1, "\r\n").size(), 1);
        }
        // start() has already seen the link, so the signal reaches a simulator that has something
        // to remove.
        QCOMPARE(::kill(pid_t(meter.process().processId()), signal), 0);
        QVERIFY(meter.process().waitForFinished(WaitMs));
        // NormalExit shows that the process ended by itself after the signal. A process killed by
        // the signal would be reported as CrashExit.
        QCOMPARE(meter.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(meter.process().exitCode(), 0);
        // isSymLink() looks at the link itself, so a link left behind is noticed even though its
        // terminal is gone.
        QVERIFY(!QFileInfo(linkPath()).isSymLink());
    }

    void staleLinkReplaced()
    {
        // Makes a link whose target does not exist, like one whose simulator went away without
        // removing it. start() then succeeds only when the link has been replaced by one that
        // resolves.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("gone")), linkPath()));
        Meter meter(linkPath());
        QVERIFY(meter.start({}));
        QVERIFY(QFileInfo(linkPath()).symLinkTarget().startsWith(QStringLiteral("/dev/pts/")));
        QVERIFY(meter.openLine());
        QCOMPARE(meter.lines(1, "\r\n").size(), 1);
    }

    void latencyKeepsTheOldLevelForAWhile()
    {
        Meter meter(linkPath());
        QVERIFY(meter.start({QStringLiteral("--rate"), QStringLiteral("200"), QStringLiteral("--latency"),
                             QStringLiteral("3000")}));
        QVERIFY(meter.openLine());
        QVERIFY(meter.tune("$2400+00.0#"));
        // Well within the latency: still the 433 MHz floor.
        const QList<QByteArray> old = meter.freshLines(10);
        QCOMPARE(old.size(), 10);
        // The mean of ten lines evens out the noise. The wait that follows looks for -20.x or
        // -19.x, the two ways a noisy -20 dBm reads, and no line near the -70 floor contains
        // either.
        QVERIFY2(std::abs(meanLevel(old) + 70) < 0.5, old.first().constData());
        // Then the new frequency's peak, without another command.
        QVERIFY(meter.receiveUntil(
            [](const QByteArray &in) { return in.contains(" -20.") || in.contains(" -19."); }));
    }

    void generatorThroughTheFilter_data()
    {
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<double>("level");
        // The generator is set to a frequency and a power but stays off, so neither may show in
        // the level.
        QTest::newRow("output off: the meter's own signal") << QByteArray(":FREQ 2400 MHz;:POW 0") << -70.0;
        QTest::newRow("centre: the pass band's loss")
            << QByteArray(":FREQ 2400000000;:POW -10;:OUTP ON") << -10 - knownFilterLossDb(2400);
        // Also covers other spellings: the SOUR prefix, units in capitals and 1 for ON. The
        // expected level is -10 - 5.01 = -15.01 dBm.
        QTest::newRow("band edge: 3 dB more")
            << QByteArray(":SOUR:FREQ 2.45GHZ;:POW -10 DBM;:OUTP 1") << -10 - knownFilterLossDb(2450);
        QTest::newRow("stop band") << QByteArray(":FREQ 2300000000;:POW 0;:OUTP ON")
                                   << -knownFilterLossDb(2300);
        // The same 2300 MHz as the row above, where the filter takes off about 20 dB; with the
        // filter out the set power arrives unchanged.
        QTest::newRow("filter out: straight through")
            << QByteArray(":FREQ 2300000000;:POW -10;:OUTP ON;:SIM:FILT OFF") << -10.0;
    }
    void generatorThroughTheFilter()
    {
        QFETCH(QByteArray, commands);
        QFETCH(double, level);
        const int port = freePort();
        Meter meter(linkPath());
        QVERIFY(meter.start({QStringLiteral("--rate"), QStringLiteral("200"), QStringLiteral("--scpi-port"),
                             QString::number(port)}));
        QVERIFY(meter.openLine());
        GeneratorLink generator;
        QVERIFY(generator.connectTo(port));
        QVERIFY(generator.ask("*IDN?").contains("simulated generator"));
        // The query is added because ask() waits for a reply. Its answer also shows that the
        // commands before it on the line were read, so the lines taken next are measured with the
        // new settings.
        QVERIFY(!generator.ask(commands + ";:FREQ?").isEmpty());
        const QList<QByteArray> lines = meter.freshLines(40);
        QCOMPARE(lines.size(), 40);
        // The bound is tighter than the 0.4 dB allowed for a single line because the mean of forty
        // lines is compared.
        QVERIFY2(std::abs(meanLevel(lines) - level) < 0.15,
                 qPrintable(QStringLiteral("%1 against %2").arg(meanLevel(lines)).arg(level)));
    }

    void generatorAnswersQueries()
    {
        const int port = freePort();
        Meter meter(linkPath());
        QVERIFY(meter.start({QStringLiteral("--scpi-port"), QString::number(port)}));
        GeneratorLink generator;
        QVERIFY(generator.connectTo(port));
        QCOMPARE(generator.ask(":FREQ 5.8 GHz;:FREQ?"), QByteArray("5800000000"));
        QCOMPARE(generator.ask(":POW -12.5;:POW?"), QByteArray("-12.50"));
        // Has to come before the next command, since it checks that the output is off until
        // switched on. The settings carry over from one line to the next on this connection.
        QCOMPARE(generator.ask(":OUTP?"), QByteArray("0"));
        QCOMPARE(generator.ask(":OUTP ON;:OUTP?"), QByteArray("1"));
    }

    void refusesToStart_data()
    {
        // The rows show two kinds of refusal: 2 for arguments that are wrong in themselves, 1 for
        // a file or link path that cannot be used.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--baud")} << 2;
        QTest::newRow("unknown line ending")
            << QStringList{QStringLiteral("--eol"), QStringLiteral("crcr")} << 2;
        QTest::newRow("rate of zero") << QStringList{QStringLiteral("--rate"), QStringLiteral("0")} << 2;
        QTest::newRow("rate not a number")
            << QStringList{QStringLiteral("--rate"), QStringLiteral("fast")} << 2;
        QTest::newRow("count of zero") << QStringList{QStringLiteral("--count"), QStringLiteral("0")} << 2;
        QTest::newRow("loop without replay") << QStringList{QStringLiteral("--loop")} << 2;
        QTest::newRow("missing replay file")
            << QStringList{QStringLiteral("--replay"), QStringLiteral("/nonexistent/recording.txt")} << 1;
        QTest::newRow("link folder missing")
            << QStringList{QStringLiteral("--link"), QStringLiteral("/nonexistent/meter")} << 1;
        QTest::newRow("negative latency")
            << QStringList{QStringLiteral("--latency"), QStringLiteral("-1")} << 2;
        QTest::newRow("scpi port 0") << QStringList{QStringLiteral("--scpi-port"), QStringLiteral("0")} << 2;
        // FILE is replaced in the test by the path of a regular file that it creates first.
        QTest::newRow("a file where the link goes")
            << QStringList{QStringLiteral("--link"), QStringLiteral("FILE")} << 1;
    }
    void refusesToStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const QString file = m_dir.filePath(QStringLiteral("regular"));
        QFile regular(file);
        QVERIFY(regular.open(QIODevice::WriteOnly | QIODevice::Truncate));
        regular.write("keep");
        regular.close();
        arguments.replaceInStrings(QStringLiteral("FILE"), file);

        // A plain QProcess, because Meter::start() waits for a link and here none is expected to
        // appear.
        QProcess sim;
        // A later --link wins, so no row can touch the default link of a simulator in real use.
        sim.start(simulatorPath(), QStringList{QStringLiteral("--link"), linkPath()} + arguments);
        QVERIFY(sim.waitForFinished(WaitMs));
        QCOMPARE(sim.exitCode(), exitCode);
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        QVERIFY(!sim.readAllStandardError().isEmpty());
        // The file is read again because a simulator that put its link or its own data in this
        // place would have destroyed what was there.
        QVERIFY(regular.open(QIODevice::ReadOnly));
        QCOMPARE(regular.readAll(), QByteArray("keep"));
    }

    void helpDescribesEveryOption()
    {
        QProcess sim;
        sim.start(simulatorPath(), {QStringLiteral("--help")});
        QVERIFY(sim.waitForFinished(WaitMs));
        QCOMPARE(sim.exitCode(), 0);
        // Help that was asked for belongs on standard output with exit code 0, unlike the
        // refusals, which leave standard output empty.
        const QByteArray help = sim.readAllStandardOutput();
        // Kept by hand: a new option has to be added here before its help text is checked.
        for (const char *option : {"--link", "--rate", "--eol", "--replay", "--loop", "--count", "--seed",
                                   "--latency", "--scpi-port", "--help"})
            QVERIFY2(help.contains(option), option);
    }
};

// Creates a QCoreApplication, which applicationDirPath() needs, and no GUI, so the tests run
// without a display.
QTEST_GUILESS_MAIN(TestMeterSim)
#include "tst_metersim.moc"
