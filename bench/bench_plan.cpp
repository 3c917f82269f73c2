// A plan's own cost. Two figures, each beside its target:
//
//  1. Step overhead: a 48-step plan with settle 0 and dwell 100 ms on a session without a window, the meter
//     played on a pseudo-terminal at 1000 lines/s. The time from one step's command to the next, less the
//     100 ms of the dwell, is what the plan adds (target: at most 20 ms).
//  2. Responsiveness: the whole window with the plan window open and a plan running at 1000 lines/s; a
//     thread of its own posts a click on a button every 100 ms and times its answer (target: 50 ms median).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_plan [--seconds N]

#include "app/main.h"
#include "link/comport.h"
#include "plan/planrunner.h"
#include "session/metersession.h"
#include "views/planview.h"
#include "widgets/errorbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int LinesPerSecond = 1000;
constexpr int Steps = 48;
constexpr int DwellMs = 100;

/// The meter's side of a pty: reading lines at a steady rate, commands read and dropped.
class PlayedMeter
{
public:
    PlayedMeter()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, &raw, nullptr) == 0)
            m_path = QString::fromLocal8Bit(name);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~PlayedMeter()
    {
        m_stop = true;
        m_thread.join();
        close(m_master);
        close(m_slave);
    }
    const QString &path() const { return m_path; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now();
        char drain[1024];
        long long n = 0;
        while (!m_stop) {
            while (read(m_master, drain, sizeof drain) > 0) {
            }
            due += std::chrono::microseconds(1000000 / LinesPerSecond);
            std::this_thread::sleep_until(due);
            char line[32];
            const int size =
                std::snprintf(line, sizeof line, " -%d.%d  dBm 123\r\n", 20 + int(n % 7), int(n % 10));
            ++n;
            if (write(m_master, line, size_t(size)) < 0)
                continue;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

Plan benchPlan()
{
    Plan plan;
    plan.name = QStringLiteral("bench");
    for (int i = 0; i < Steps; ++i) {
        PlanStep step;
        step.name = QString::number(i + 1);
        step.frequencyMhz = 5000 + i;
        step.settleMs = 0;
        step.dwellMs = DwellMs;
        plan.steps << step;
    }
    return plan;
}

/// Notes when each command goes out.
class CommandTimes : public ReadingSink
{
public:
    std::vector<qint64> sentMs;
    void take(const Reading &) override {}
    void frequencyChanged(int, qint64 sent) override { sentMs.push_back(sent); }
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1))];
}

void report(const char *name, double value, const char *target)
{
    std::printf("%-44s %10.2f   %s\n", name, value, target);
}

bool stepOverhead()
{
    PlayedMeter meter;
    MeterSession session;
    session.port()->setPort(meter.path());
    session.port()->Open();
    if (!session.port()->Connected())
        return false;
    CommandTimes times;
    session.addSink(&times);
    PlanRunner runner(&session);
    QEventLoop loop;
    QObject::connect(&runner, &PlanRunner::finished, &loop, &QEventLoop::quit);
    QElapsedTimer total;
    total.start();
    runner.start(benchPlan());
    loop.exec();
    const double runMs = double(total.elapsed());
    std::vector<double> overhead;
    for (size_t i = 1; i < times.sentMs.size(); ++i)
        overhead.push_back(double(times.sentMs[i] - times.sentMs[i - 1] - DwellMs));
    qint64 readings = 0;
    for (const StepResult &step : runner.results().passes[0].steps)
        readings += step.count;
    std::printf("%d steps, settle 0 ms, dwell %d ms, meter at %d lines/s: %lld readings in the steps\n",
                Steps, DwellMs, LinesPerSecond, static_cast<long long>(readings));
    report("step overhead, median ms", quantile(overhead, 0.5), "target <= 20");
    report("step overhead, 95th percentile ms", quantile(overhead, 0.95), "target <= 20");
    report("step overhead, max ms", quantile(overhead, 1.0), "target <= 20");
    report("whole plan less its dwells, per step ms", (runMs - Steps * DwellMs) / Steps,
           "(includes the last step's wait for a later line)");
    return true;
}

bool responsiveness(int seconds)
{
    PlayedMeter meter;
    QTemporaryDir dir;
    TForm1 form(
        FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
    form.show();
    form.ComPort->setPort(meter.path());
    form.Button_Open->click();
    if (!form.ComPort->Connected())
        return false;
    form.PlanAction->trigger();
    PlanView *view = form.planView();
    PlanRunner::Options endless;
    endless.passes = 0;
    // Started through the view, as the user does, but on the bench's plan, without end.
    view->runner().start(benchPlan(), endless);

    // Copy is there all through a run; its press is the answer timed.
    QPushButton *button = view->PlanCopy;
    std::mutex mutex;
    std::vector<qint64> postedNs;
    std::vector<double> answeredMs;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(button, &QPushButton::pressed, button, [&] {
        std::lock_guard lock(mutex);
        if (answeredMs.size() < postedNs.size())
            answeredMs.push_back(double(clock.nsecsElapsed() - postedNs[answeredMs.size()]) / 1e6);
    });
    std::atomic<bool> stop{false};
    std::thread clicker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const QPointF centre(button->width() / 2.0, button->height() / 2.0);
            {
                std::lock_guard lock(mutex);
                if (answeredMs.size() < postedNs.size())
                    continue; // the last click is not answered yet
                postedNs.push_back(clock.nsecsElapsed());
            }
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, centre,
                                                                button->mapToGlobal(centre), Qt::LeftButton,
                                                                Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, centre,
                                                                button->mapToGlobal(centre), Qt::LeftButton,
                                                                Qt::NoButton, Qt::NoModifier));
        }
    });
    QTimer::singleShot(seconds * 1000, [&] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    stop = true;
    clicker.join();
    const qint64 lines = form.ComPort->linesRead();
    view->runner().stop();
    std::printf("window and plan window, %d s at %d lines/s: %lld lines read, %zu clicks, %d passes\n",
                seconds, LinesPerSecond, static_cast<long long>(lines), answeredMs.size(),
                int(view->runner().results().passes.size()));
    report("click answered, median ms", quantile(answeredMs, 0.5), "target <= 50");
    report("click answered, 95th percentile ms", quantile(answeredMs, 0.95), "");
    report("click answered, max ms", quantile(answeredMs, 1.0), "");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int seconds = 20;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype i = arguments.indexOf(QStringLiteral("--seconds")); i > 0 && i + 1 < arguments.size())
        seconds = std::max(1, arguments[i + 1].toInt());
    ErrorBox::setPresenter(
        [](const QString &text) { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); });
    if (!stepOverhead()) {
        std::fprintf(stderr, "the session did not connect to the pty\n");
        return 2;
    }
    if (!responsiveness(seconds)) {
        std::fprintf(stderr, "the window did not connect to the pty\n");
        return 2;
    }
    return 0;
}
