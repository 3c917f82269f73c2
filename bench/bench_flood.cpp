// The serial line at the meter's rate: a writer process plays the meter on a
// pseudo-terminal and sends reading lines at a steady rate (by default one
// every millisecond, about what 230400 baud carries) into the running window
// for a while. Reports
// lines sent and received (they must be equal), what the window's process
// spent on them, and how long a line takes from the pty to the readouts on
// screen. One line per figure; exit code 0 when no line was lost.
//
//   build/bench/bench_flood [--seconds N] [--rate LINES_PER_S] [--x11] [--terminal] [--record]
//                           [--history READINGS] [--every SECONDS] [--port socket:// | --port rfc2217://]
//
// --rate 0 is a meter that is connected and silent: the window should sleep.
//
// --port socket:// (or rfc2217://) reaches the pty through ser2net on a free
// loopback port instead of opening it: the same flood first runs on the local
// pty in a child process, then through ser2net, and each figure is shown for
// both side by side. ser2net's own CPU is reported, not counted.
//
// --history N gives the window N readings before the flood starts. With
// 15 000 (a full canvas at the default time step, 2.5 minutes at 100 lines/s)
// the oldest samples slide off with every frame, as in a session that has run
// for a while.
//
// With --record the window records every reading to a CSV file in a temporary
// folder meanwhile; the rows in the file must match the lines received.
//
// --x11 shows the window on an X display (an Xvfb of its own, as a user runs
// it) instead of offscreen. --terminal also runs the general serial terminal
// CuteCom on another Xvfb, fed the same lines on a pty of its own at the same
// time, as the reference. The writer is a separate process, so the window
// process's own CPU time is all the window's. The X server draws and copies
// what a program sends it, on the user's CPU too: each program's server is
// counted beside it, and the ratio compares program and server together.
//
// --every N prints both programs' CPU (and their servers') every N seconds, for
// a long session.

#include "app/main.h"
#include "common/apperror.h"
#include "common/framethrottle.h"
#include "intake/csvrecorder.h"
#include "intake/receivelog.h"
#include "link/comport.h"
#include "support/ser2net.h"
#include "widgets/errorbox.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int DrainMs = 2000;
constexpr int LineRate = 230400;

/// What the writer hands back when it is done.
struct WriterResult {
    long long linesSent = 0;
    long long bytesSent = 0;
    double writeSeconds = 0;   ///< first line to last line written
    double maxLateMs = 0;      ///< worst delay of a line behind its schedule
    long long writeStalls = 0; ///< writes that found the line full and had to wait
};

double seconds(const timespec &t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage &usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t);
}

bool makeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

/// The meter: " -45.3  dBm" and a four-character amplitude, the level and the
/// amplitude both moving so that no line equals the one before.
int formatLine(char *buffer, size_t size, long long i)
{
    const double level = -60.0 + double(i % 300) / 10.0;
    const int amplitude = int(i % 10000);
    return std::snprintf(buffer, size, " %.1f  dBm%4d%s\r\n", level, amplitude, (i % 2) ? "uVpp" : "");
}

/// Writes the whole line, waiting while the pty's buffer is full.
bool writeAll(int fd, const char *data, int size, long long &stalls)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size_t(size - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        ++stalls;
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, 100);
    }
    return true;
}

/// The writer process: waits for the go byte, then sends `lines` lines evenly
/// paced, one every LineIntervalNs on an absolute schedule, so a late wake-up
/// does not stretch the run. Whatever the window sends back is read and dropped.
/// The writer ends when the go pipe closes.
[[noreturn]] void runWriter(int master, int terminalMaster, long intervalNs, int goFd, int resultFd,
                            long long lines, qint64 *sentNs, int silentSeconds)
{
    char go = 0;
    if (read(goFd, &go, 1) != 1)
        _exit(2);

    WriterResult result;
    char line[64];
    char sink[256];
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long long i = 0; i < lines; ++i) {
        timespec due = start;
        const long long dueNs = start.tv_nsec + i * intervalNs;
        due.tv_sec += time_t(dueNs / 1000000000L);
        due.tv_nsec = long(dueNs % 1000000000L);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        result.maxLateMs = std::max(result.maxLateMs, (seconds(now) - seconds(due)) * 1000.0);

        const int size = formatLine(line, sizeof line, i);
        if (!writeAll(master, line, size, result.writeStalls))
            break;
        timespec sent{};
        clock_gettime(CLOCK_MONOTONIC, &sent);
        sentNs[i] = qint64(sent.tv_sec) * 1000000000LL + sent.tv_nsec;
        long long ignoredStalls = 0;
        if (terminalMaster >= 0)
            writeAll(terminalMaster, line, size, ignoredStalls);
        ++result.linesSent;
        result.bytesSent += size;
        if (i % 100 == 0) {
            for (int fd : {master, terminalMaster}) {
                while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
                }
            }
        }
    }
    if (lines == 0) {
        timespec quiet{silentSeconds, 0};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &quiet, &quiet) == EINTR) {
        }
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    result.writeSeconds = seconds(end) - seconds(start);
    if (write(resultFd, &result, sizeof result) != ssize_t(sizeof result))
        _exit(3);
    // Closing the master hangs up the line, and the port would report the lost
    // device: the writer holds on until the window has finished counting.
    while (read(goFd, &go, 1) > 0) {
    }
    _exit(0);
}

/// With a network port: each figure of the same flood on the local pty, by name.
std::map<std::string, std::string> localFigures;

void report(const char *name, const QString &value)
{
    if (localFigures.empty()) {
        std::printf("%-36s %s\n", name, qPrintable(value));
    } else {
        const auto local = localFigures.find(name);
        std::printf("%-36s %-24s %s\n", name, qPrintable(value),
                    local == localFigures.end() ? "" : local->second.c_str());
    }
    std::fflush(stdout);
}

/// Runs the same flood on the local pty in a child and keeps its figures.
bool runLocalFlood(const char *program, int seconds, int rate, int history, bool record)
{
    std::string command = std::string("'") + program + "' --seconds " + std::to_string(seconds) + " --rate " +
                          std::to_string(rate) + " --history " + std::to_string(history);
    if (record)
        command += " --record";
    std::fprintf(stderr, "the flood on the local pty first (%d s)\n", seconds);
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, child)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.size() <= 37)
            continue;
        std::string name = text.substr(0, 36);
        name.erase(name.find_last_not_of(' ') + 1);
        localFigures[name] = text.substr(37);
    }
    return pclose(child) == 0;
}

struct Options {
    int seconds = 60;
    int rate = 1000;
    bool x11 = false;
    bool terminal = false;
    bool record = false;
    int history = 0;
    QString network; ///< "socket://" or "rfc2217://": through ser2net
    int every = 0;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            options.seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            options.rate = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--x11") == 0) {
            options.x11 = true;
        } else if (std::strcmp(argv[i], "--terminal") == 0) {
            options.terminal = true;
        } else if (std::strcmp(argv[i], "--record") == 0) {
            options.record = true;
        } else if (std::strcmp(argv[i], "--history") == 0 && i + 1 < argc) {
            options.history = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
            options.every = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "socket://") == 0 ||
                    std::strcmp(argv[i + 1], "rfc2217://") == 0)) {
            options.network = QString::fromLatin1(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--rate LINES_PER_S] [--x11] [--terminal] [--record] "
                         "[--history READINGS] [--every SECONDS] [--port socket:// | --port rfc2217://]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (options.seconds < 1 || options.rate < 0 || options.rate > 100000 || options.history < 0 ||
        options.every < 0) {
        std::fprintf(stderr, "--seconds must be at least 1, --rate between 0 and 100000, --history and "
                             "--every not negative\n");
        std::exit(2);
    }
    return options;
}

/// CPU seconds and voluntary context switches of a process, all its threads.
struct ProcessUsage {
    double cpuSeconds = 0;
    long long voluntarySwitches = 0;
    long long bytesWritten = 0; ///< to any file or socket; for a program on X, mostly its X connection
};

ProcessUsage processUsage(pid_t pid)
{
    ProcessUsage usage;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(base + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command's closing bracket: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            const double tick = double(sysconf(_SC_CLK_TCK));
            usage.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
        }
    }
    QFile io(base + QStringLiteral("/io"));
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("wchar:"))
                usage.bytesWritten = line.mid(6).trimmed().toLongLong();
        }
    }
    if (pid == getpid()) {
        // Our own threads that have ended count too: a port's reader ends
        // with its line, which closes as the window does.
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        usage.voluntarySwitches = self.ru_nvcsw;
        return usage;
    }
    for (const QString &task :
         QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(base + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.voluntarySwitches += line.mid(24).trimmed().toLongLong();
        }
    }
    return usage;
}

/// Runs CuteCom on the pty with the meter's line settings and opens the line
/// as a user would (its Open button). Hardware flow control in its session:
/// otherwise it sets the modem lines, which a pty refuses, and it reopens the
/// line every 1.5 s. Returns its process id, or 0.
qint64 startTerminal(QProcess &terminal, QProcessEnvironment env, const QString &device, const QString &home)
{
    const QString config = home + QStringLiteral("/.config/CuteCom");
    QDir().mkpath(config);
    QFile session(config + QStringLiteral("/CuteCom5.conf"));
    if (!session.open(QIODevice::WriteOnly))
        return 0;
    session.write(QStringLiteral("[sessions]\n1\\BaudRate=230400\n1\\DataBits=8\n1\\Device=%1\n"
                                 "1\\FlowControl=1\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                                 "1\\autoReconnect=false\n1\\name=Default\n1\\showCtrlCharacters=false\n"
                                 "1\\showTimestamp=false\nsize=1\n")
                      .arg(device)
                      .toUtf8());
    session.close();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    terminal.setProcessEnvironment(env);
    // What it prints is its own business: read here, it would be billed to the window.
    terminal.setStandardOutputFile(QProcess::nullDevice());
    terminal.setStandardErrorFile(QProcess::nullDevice());
    terminal.setProgram(QStringLiteral("cutecom"));
    terminal.start();
    if (!terminal.waitForStarted(10000))
        return 0;
    const QString pid = QString::number(terminal.processId());
    QProcess find;
    find.setProcessEnvironment(env);
    find.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                           QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
    if (!find.waitForFinished(20000))
        return 0;
    const QString window = QString::fromLatin1(find.readAllStandardOutput()).split('\n').value(0).trimmed();
    if (window.isEmpty())
        return 0;
    QProcess open;
    open.setProcessEnvironment(env);
    open.start(QStringLiteral("xdotool"),
               {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                QStringLiteral("--window"), window, QStringLiteral("alt+o")});
    open.waitForFinished(20000);
    // Opened once it holds the device.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System)) {
            if (fd.symLinkTarget() == device)
                return terminal.processId();
        }
        QThread::msleep(50);
    }
    return 0;
}

/// An Xvfb of its own for one program, on a display number it picks itself,
/// so that runs beside each other never meet. Stopped when destroyed.
class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    /// Starts the server and returns its display (":N"), or an empty string.
    /// Uses only fork and exec, so it can run before Qt starts any thread.
    QByteArray start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        m_pid = fork();
        if (m_pid == 0) {
            // Nothing of ours stays open in the server: the go pipe's end would
            // keep the writer waiting for ever.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != fds[1])
                    close(fd);
            }
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        QByteArray number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && poll(&pfd, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        close(fds[0]);
        return number.isEmpty() ? QByteArray() : ":" + number;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

/// Rows in a recording, the header not counted; -1 when it cannot be read.
long long recordedRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n') - 1;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    if (!options.network.isEmpty() && (options.x11 || options.terminal)) {
        std::fprintf(stderr, "--port goes without --x11 and --terminal\n");
        return 2;
    }
    if (!options.network.isEmpty() &&
        !runLocalFlood(argv[0], options.seconds, options.rate, options.history, options.record)) {
        std::fprintf(stderr, "the flood on the local pty failed\n");
        return 1;
    }
    const long long linesToSend = (long long)options.seconds * options.rate;
    const long intervalNs = options.rate > 0 ? 1000000000L / options.rate : 0;

    // The pty and the writer come before any Qt object, so the fork copies a
    // process without threads.
    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0 || !makeRaw(master) || !makeRaw(slave)) {
        std::fprintf(stderr, "openpty: %s\n", std::strerror(errno));
        return 2;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The reference terminal's line, fed the same lines by the same writer.
    int terminalMaster = -1;
    int terminalSlave = -1;
    char terminalName[256] = {};
    if (options.terminal) {
        if (openpty(&terminalMaster, &terminalSlave, terminalName, nullptr, nullptr) != 0 ||
            !makeRaw(terminalMaster) || !makeRaw(terminalSlave)) {
            std::fprintf(stderr, "openpty: %s\n", std::strerror(errno));
            return 2;
        }
        fcntl(terminalMaster, F_SETFL, fcntl(terminalMaster, F_GETFL) | O_NONBLOCK);
    }
    int goPipe[2];
    int resultPipe[2];
    // Not inherited by ser2net: the writer waits for the go pipe to close.
    if (pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(resultPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 2;
    }
    // When each line went out, written by the writer, read by the window.
    auto *sentNs = static_cast<qint64 *>(mmap(nullptr, size_t(std::max(linesToSend, 1LL)) * sizeof(qint64),
                                              PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (sentNs == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    const pid_t writer = fork();
    if (writer < 0) {
        std::perror("fork");
        return 2;
    }
    if (writer == 0) {
        close(slave);
        if (terminalSlave >= 0)
            close(terminalSlave);
        close(goPipe[1]);
        close(resultPipe[0]);
        runWriter(master, terminalMaster, intervalNs, goPipe[0], resultPipe[1], linesToSend, sentNs,
                  options.seconds);
    }
    close(master);
    if (terminalMaster >= 0)
        close(terminalMaster);
    close(goPipe[0]);
    close(resultPipe[1]);
    // The parent keeps its slave descriptor, so the line stays up whatever the port does.

    // Each program on an X server of its own, started before Qt starts threads.
    XServer windowServer;
    XServer terminalServer;
    QByteArray terminalDisplay;
    if (options.x11) {
        const QByteArray display = windowServer.start();
        if (display.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start (is it installed?)\n");
            return 2;
        }
        qputenv("DISPLAY", display);
    }
    if (options.terminal) {
        terminalDisplay = terminalServer.start();
        if (terminalDisplay.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start (is it installed?)\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", options.x11 ? "xcb" : "offscreen");
    // CuteCom runs with the display settings it would have without us.
    QProcessEnvironment terminalEnvironment = QProcessEnvironment::systemEnvironment();
    terminalEnvironment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(terminalDisplay));
    QApplication app(argc, argv);

    int errorBoxes = 0;
    ErrorBox::setPresenter([&errorBoxes](const QString &text) {
        if (errorBoxes++ < 5)
            std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    });

    QTemporaryDir dir;
    TForm1 form(
        FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
    form.show();
    // Readings taken before the flood: with a full canvas (15 000 at the
    // default time step) every new reading slides the oldest off, which is
    // where a session that runs for hours spends its time.
    for (long long i = 0; i < options.history;) {
        ReceivedLines batch;
        for (; i < options.history && batch.size() < 500; ++i) {
            char line[64];
            const int size = formatLine(line, sizeof line, i) - 2;
            batch.append(ReceivedLine::now(QString::fromLatin1(line, size)));
        }
        form.session()->takeLines(batch);
        QApplication::processEvents();
    }
    // Let the window appear and paint its first frame before the clock starts.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    // Every line the log hands on is counted, and checked against the line the
    // writer sent in that place: a line cut in two or run into its neighbour
    // is counted but not intact. The series tell whether each was taken.
    long long received = 0;
    long long intact = 0;
    long long expected = 0;
    QObject::connect(form.Memo1, &ReceiveLog::changed, &form, [&] {
        for (const ReceivedLine &got : handOffLines(*form.Memo1)) {
            ++received;
            char line[64];
            for (long long i = expected; i < expected + 2; ++i) {
                const int size = formatLine(line, sizeof line, i) - 2;
                if (got.text == QLatin1String(line, size)) {
                    ++intact;
                    expected = i + 1;
                    break;
                }
            }
        }
    });

    // Latency: from the writer's write of a line until the readouts that show
    // it, or a newer line, are painted; and the same until the canvas that
    // shows it is, whose frames may come less often.
    // The log counts every line it took, also before this benchmark's own
    // handler of the same change has run.
    struct ScreenLatency : QObject {
        std::vector<double> latenciesMs;
        long long shownUpTo = -1;   // newest line index the last frame showed
        long long paintedUpTo = -1; // newest line index painted on screen
        long long lines = 0;
        const qint64 *sentNs = nullptr;

        void reset()
        {
            shownUpTo = -1;
            paintedUpTo = -1;
        }
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && shownUpTo > paintedUpTo) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const qint64 nowNs = qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
                for (long long i = paintedUpTo + 1; i <= shownUpTo && i < lines; ++i) {
                    if (sentNs[i] > 0)
                        latenciesMs.push_back(double(nowNs - sentNs[i]) / 1e6);
                }
                paintedUpTo = shownUpTo;
            }
            return QObject::eventFilter(o, e);
        }
    };
    ScreenLatency readoutLatency;
    ScreenLatency canvasLatency;
    long long readoutFrames = 0;
    long long canvasFrames = 0;
    for (ScreenLatency *latency : {&readoutLatency, &canvasLatency}) {
        latency->latenciesMs.reserve(size_t(linesToSend));
        latency->lines = linesToSend;
        latency->sentNs = sentNs;
    }
    QObject::connect(form.frames(), &FrameThrottle::frame, &form, [&] {
        readoutLatency.shownUpTo = form.Memo1->lineCount() - 1 - options.history;
        ++readoutFrames;
    });
    QObject::connect(&form, &TForm1::canvasShown, &form, [&] {
        canvasLatency.shownUpTo = form.Memo1->lineCount() - 1 - options.history;
        ++canvasFrames;
    });
    form.Label4->installEventFilter(&readoutLatency);
    form.PaintBox1->installEventFilter(&canvasLatency);

    QString portName = QString::fromLocal8Bit(slaveName);
    Ser2net server(portName, dir.path());
    if (!options.network.isEmpty()) {
        if (!server.start()) {
            std::fprintf(stderr, "ser2net: %s\n", qPrintable(server.error()));
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            return 2;
        }
        portName =
            options.network.startsWith(QLatin1String("socket")) ? server.rawName() : server.telnetName();
    }
    form.ComPort->setPort(portName);
    form.ComPort->setBaudRate(TBaudRate::brCustom);
    form.ComPort->setCustomBaudRate(LineRate);
    form.Button_Open->click();
    // A network port connects while the window goes on.
    for (QDeadlineTimer connecting(10000); form.ComPort->Opening() && !connecting.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!form.ComPort->Connected()) {
        std::fprintf(stderr, "the window did not connect to %s\n", slaveName);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        return 2;
    }
    const QString recording = dir.filePath(QStringLiteral("flood.csv"));
    if (options.record) {
        try {
            form.startRecording(recording);
        } catch (const AppError &e) {
            std::fprintf(stderr, "cannot record: %s\n", qPrintable(e.message()));
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            return 2;
        }
    }
    QApplication::processEvents();
    received = 0;
    intact = 0;
    expected = 0;
    readoutLatency.reset();
    canvasLatency.reset();
    readoutFrames = 0;
    canvasFrames = 0;

    WriterResult result;
    QElapsedTimer wall;
    QDeadlineTimer drainDeadline;

    // After the writer stops, the window gets at most DrainMs to catch up. The
    // check runs only then, so it adds no wake-ups to the measured flood.
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        if (received >= result.linesSent || drainDeadline.hasExpired())
            app.quit();
    });
    QSocketNotifier resultNotifier(resultPipe[0], QSocketNotifier::Read);
    QObject::connect(&resultNotifier, &QSocketNotifier::activated, &app, [&] {
        resultNotifier.setEnabled(false);
        if (read(resultPipe[0], &result, sizeof result) != ssize_t(sizeof result))
            std::fprintf(stderr, "the writer ended without a result\n");
        drainDeadline.setRemainingTime(DrainMs);
        check.start();
    });

    QTemporaryDir terminalHome;
    QProcess terminal;
    qint64 terminalPid = 0;
    if (options.terminal) {
        terminalPid = startTerminal(terminal, terminalEnvironment, QString::fromLocal8Bit(terminalName),
                                    terminalHome.path());
        if (terminalPid == 0) {
            std::fprintf(stderr, "CuteCom did not start or open its line (is it installed?)\n");
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            return 2;
        }
        QThread::msleep(1000); // let it settle
    }
    const ProcessUsage serverBefore = server.pid() ? processUsage(pid_t(server.pid())) : ProcessUsage{};
    // What each program and its X server have spent so far.
    struct Usages {
        ProcessUsage window, windowServer, terminal, terminalServer;
    };
    const auto usagesNow = [&] {
        Usages u;
        u.window = processUsage(getpid());
        if (options.x11)
            u.windowServer = processUsage(windowServer.pid());
        if (terminalPid) {
            u.terminal = processUsage(pid_t(terminalPid));
            u.terminalServer = processUsage(terminalServer.pid());
        }
        return u;
    };
    const Usages before = usagesNow();
    const ProcessUsage &terminalBefore = before.terminal;
    const ProcessUsage &windowBefore = before.window;
    // A long session: CPU per interval, for each program and its server.
    QTimer every;
    Usages lastEvery = before;
    QElapsedTimer sinceLastEvery;
    int intervals = 0;
    // The last interval, when the run ends before its timer, is printed as long as it was.
    const auto printInterval = [&] {
        const Usages now = usagesNow();
        const double span = double(sinceLastEvery.restart()) / 1000.0;
        const auto pct = [span](const ProcessUsage &a, const ProcessUsage &b) {
            return 100.0 * (a.cpuSeconds - b.cpuSeconds) / span;
        };
        ++intervals;
        std::printf("interval %3d (to %5d s): window %6.2f %% + X %6.2f %% = %6.2f %%   CuteCom %6.2f %% + X "
                    "%6.2f %% = %6.2f %%   samples %lld\n",
                    intervals, qRound(double(wall.elapsed()) / 1000.0), pct(now.window, lastEvery.window),
                    pct(now.windowServer, lastEvery.windowServer),
                    pct(now.window, lastEvery.window) + pct(now.windowServer, lastEvery.windowServer),
                    pct(now.terminal, lastEvery.terminal), pct(now.terminalServer, lastEvery.terminalServer),
                    pct(now.terminal, lastEvery.terminal) + pct(now.terminalServer, lastEvery.terminalServer),
                    (long long)form.intake().LevelSamples.size());
        std::fflush(stdout);
        lastEvery = now;
    };
    if (options.every > 0) {
        every.setInterval(options.every * 1000);
        QObject::connect(&every, &QTimer::timeout, &app, printInterval);
    }

    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    const double threadBefore = threadCpuSeconds();
    wall.start();
    sinceLastEvery.start();
    if (options.every > 0)
        every.start();
    const char go = 'g';
    if (write(goPipe[1], &go, 1) != 1) {
        std::perror("write");
        return 2;
    }

    app.exec();
    if (options.every > 0 && sinceLastEvery.elapsed() > 1000)
        printInterval();

    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double threadCpu = threadCpuSeconds() - threadBefore;
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const double processCpu = cpuSeconds(usageAfter) - cpuSeconds(usageBefore);
    const Usages after = usagesNow();
    const ProcessUsage &windowAfter = after.window;
    const ProcessUsage &terminalAfter = after.terminal;
    const ProcessUsage serverAfter = server.pid() ? processUsage(pid_t(server.pid())) : ProcessUsage{};
    if (terminalPid) {
        terminal.terminate();
        if (!terminal.waitForFinished(5000))
            terminal.kill();
    }

    // The port lets go first, so the writer's hang-up finds no one listening.
    form.ComPort->Close();
    long long rows = 0;
    if (options.record) {
        // Quitting closed the window, which wrote the last rows.
        if (form.recorder().isRecording())
            form.RecordAction->trigger();
        rows = recordedRows(recording);
    }
    close(goPipe[1]);
    rusage writerUsage{};
    int status = 0;
    wait4(writer, &status, 0, &writerUsage);
    ErrorBox::setPresenter({});

    const auto pct = [wallSeconds](double cpu) { return QString::number(100.0 * cpu / wallSeconds, 'f', 2); };
    if (!localFigures.empty()) {
        localFigures["figure"] = "local pty";
        report("figure", QStringLiteral("through ser2net (%1)").arg(options.network));
    }
    report("readings before the flood", QString::number(options.history));
    report("recording", options.record ? QStringLiteral("on, to a CSV file") : QStringLiteral("off"));
    report("pacing", QStringLiteral("one line every %1 ms (%2 lines/s), absolute schedule")
                         .arg(double(intervalNs) / 1e6)
                         .arg(options.rate));
    report("window shown", options.x11
                               ? QStringLiteral("on X display %1").arg(qEnvironmentVariable("DISPLAY"))
                               : QStringLiteral("offscreen"));
    report("lines sent", QString::number(result.linesSent));
    report("lines received", QString::number(received));
    report("lines received intact, in order", QString::number(intact));
    report("bytes sent", QString::number(result.bytesSent));
    report("writer time s", QString::number(result.writeSeconds, 'f', 3));
    report("writer worst lateness ms", QString::number(result.maxLateMs, 'f', 2));
    report("writer stalls on a full line", QString::number(result.writeStalls));
    report("measured wall s", QString::number(wallSeconds, 'f', 3));
    report("window process CPU s", QString::number(processCpu, 'f', 3));
    report("window process CPU % of one core", pct(processCpu));
    report("  of which user s",
           QString::number(seconds(usageAfter.ru_utime) - seconds(usageBefore.ru_utime), 'f', 3));
    report("  of which system s",
           QString::number(seconds(usageAfter.ru_stime) - seconds(usageBefore.ru_stime), 'f', 3));
    report("window main thread CPU s", QString::number(threadCpu, 'f', 3));
    report("window main thread CPU % of one core", pct(threadCpu));
    report("writer process CPU s (not counted)", QString::number(cpuSeconds(writerUsage), 'f', 3));
    if (server.pid())
        report("ser2net CPU % (not counted)", pct(serverAfter.cpuSeconds - serverBefore.cpuSeconds));
    const double windowSwitches = double(windowAfter.voluntarySwitches - windowBefore.voluntarySwitches);
    report("window voluntary context switches/s", QString::number(windowSwitches / wallSeconds, 'f', 1));
    report("readout frames/s", QString::number(double(readoutFrames) / wallSeconds, 'f', 1));
    report("canvas frames/s", QString::number(double(canvasFrames) / wallSeconds, 'f', 1));
    const auto written = [wallSeconds](const ProcessUsage &from, const ProcessUsage &to) {
        return QString::number(double(to.bytesWritten - from.bytesWritten) / wallSeconds / 1024.0, 'f', 1);
    };
    report("window bytes written KiB/s", written(windowBefore, windowAfter));
    // Measured as the other processes are, from outside, so both sides count alike.
    const double windowCpu = windowAfter.cpuSeconds - windowBefore.cpuSeconds;
    const double windowServerCpu = after.windowServer.cpuSeconds - before.windowServer.cpuSeconds;
    if (options.x11) {
        report("window's X server CPU % of one core", pct(windowServerCpu));
        report("window + X server CPU % of one core", pct(windowCpu + windowServerCpu));
    }
    if (terminalPid) {
        const double terminalCpu = terminalAfter.cpuSeconds - terminalBefore.cpuSeconds;
        const double terminalServerCpu = after.terminalServer.cpuSeconds - before.terminalServer.cpuSeconds;
        report("CuteCom process CPU % of one core", pct(terminalCpu));
        report("CuteCom's X server CPU % of one core", pct(terminalServerCpu));
        report("CuteCom + X server CPU % of one core", pct(terminalCpu + terminalServerCpu));
        report("CuteCom bytes written KiB/s", written(terminalBefore, terminalAfter));
        report("CuteCom voluntary context switches/s",
               QString::number(double(terminalAfter.voluntarySwitches - terminalBefore.voluntarySwitches) /
                                   wallSeconds,
                               'f', 1));
        report("window CPU / CuteCom CPU",
               terminalCpu > 0 ? QString::number(processCpu / terminalCpu, 'f', 2) : QStringLiteral("n/a"));
        if (options.x11) {
            const double both = terminalCpu + terminalServerCpu;
            report("(window + X) / (CuteCom + X)",
                   both > 0 ? QString::number((windowCpu + windowServerCpu) / both, 'f', 2)
                            : QStringLiteral("n/a"));
        }
    }
    report("window peak RSS MB", QString::number(double(usageAfter.ru_maxrss) / 1024.0, 'f', 1));
    for (const auto &[latency, where] :
         {std::pair{&readoutLatency, "screen"}, std::pair{&canvasLatency, "canvas"}}) {
        std::vector<double> &ms = latency->latenciesMs;
        std::sort(ms.begin(), ms.end());
        const auto quantile = [&ms](double q) {
            if (ms.empty())
                return QStringLiteral("n/a");
            return QString::number(ms[size_t(q * double(ms.size() - 1))], 'f', 1);
        };
        const std::string name = std::string("latency to ") + where;
        report((name + ", lines measured").c_str(), QString::number(ms.size()));
        report((name + " median ms").c_str(), quantile(0.5));
        report((name + " p99 ms").c_str(), quantile(0.99));
        report((name + " max ms").c_str(), quantile(1.0));
    }
    report("error boxes", QString::number(errorBoxes));
    const long long taken = form.intake().LevelSamples.size();
    report("readings held by the series", QString::number(taken));
    if (const auto local = localFigures.find("window process CPU s"); local != localFigures.end()) {
        const double localCpu = std::atof(local->second.c_str());
        if (localCpu > 0)
            report("window CPU through ser2net / local",
                   QStringLiteral("%1 %").arg(100.0 * processCpu / localCpu, 0, 'f', 1));
    }
    if (options.record) {
        report("rows recorded", QString::number(rows));
        report("recording size MB", QString::number(double(QFileInfo(recording).size()) / 1e6, 'f', 1));
    }
    const bool allReceived =
        result.linesSent == linesToSend && received == result.linesSent && intact == received &&
        taken == std::min(options.history + received, (long long)SampleBuffer::Capacity) &&
        (!options.record || rows == received);
    report("result",
           allReceived ? QStringLiteral("PASS (no line lost)") : QStringLiteral("FAIL (lines lost)"));
    return allReceived ? 0 : 1;
}
