#include "logger/loggeroptions.h"

#include "session/meter.h"

namespace
{

const QString Usage =
    QStringLiteral("Usage: corvanerf-logger --port NAME --record FILE [--correction FILE] [--attenuator DB]\n"
                   "                        [--frequency MHZ] [--baud RATE] [--reconnect]\n"
                   "\n"
                   "Records every reading of a CorvaneRF power meter to a CSV file, without a window.\n"
                   "\n"
                   "  --port NAME        the meter's port: a serial device such as /dev/ttyUSB0,\n"
                   "                     socket://HOST:PORT or rfc2217://HOST:PORT\n"
                   "  --record FILE      the recording; rows are appended to a recording of ours,\n"
                   "                     and any other file is refused\n"
                   "  --correction FILE  a loss table (CSV or Touchstone .s2p) applied to every reading\n"
                   "  --attenuator DB    the attenuator in front of the meter, in whole dB (default 0)\n"
                   "  --frequency MHZ    the frequency sent to the meter on every connect, 1 to 8000\n"
                   "  --baud RATE        bits per second of a serial port (default 230400)\n"
                   "  --reconnect        after a loss, wait for the port and connect again\n"
                   "  --help             show this and exit\n"
                   "  --version          show the version and exit\n"
                   "\n"
                   "One status line goes to standard error on each change: connected, lost, waiting,\n"
                   "recording stopped. SIGTERM or SIGINT ends the recording with every line read.\n"
                   "Exit status: 0 when stopped by a signal, 1 when the port or the recording fails\n"
                   "(or the port is lost without --reconnect), 2 for a bad option.\n");

LoggerCommandLine usageError(const QString &message)
{
    LoggerCommandLine result;
    result.standardError =
        QStringLiteral("corvanerf-logger: %1\nTry 'corvanerf-logger --help'.\n").arg(message);
    result.exitCode = 2;
    return result;
}

std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

LoggerCommandLine parseLoggerCommandLine(const QStringList &arguments)
{
    LoggerOptions options;
    bool havePort = false;
    bool haveRecord = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        if (name == QLatin1String("--help")) {
            LoggerCommandLine result;
            result.standardOutput = Usage;
            return result;
        }
        if (name == QLatin1String("--version")) {
            LoggerCommandLine result;
            result.standardOutput = QStringLiteral("corvanerf-logger " CORVANERF_VERSION "\n");
            return result;
        }
        if (name == QLatin1String("--reconnect")) {
            options.reconnect = true;
            continue;
        }
        static const QStringList WithValue = {QStringLiteral("--port"),       QStringLiteral("--record"),
                                              QStringLiteral("--correction"), QStringLiteral("--attenuator"),
                                              QStringLiteral("--frequency"),  QStringLiteral("--baud")};
        if (!WithValue.contains(name))
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        if (i + 1 >= arguments.size())
            return usageError(QStringLiteral("%1 needs a value").arg(name));
        const QString value = arguments.at(++i);
        if (name == QLatin1String("--port")) {
            options.port = value;
            havePort = !value.isEmpty();
        } else if (name == QLatin1String("--record")) {
            options.record = value;
            haveRecord = !value.isEmpty();
        } else if (name == QLatin1String("--correction")) {
            options.correction = value;
        } else if (name == QLatin1String("--attenuator")) {
            const std::optional<int> db = wholeNumber(value);
            if (!db || *db < 0 || *db > 100)
                return usageError(
                    QStringLiteral("--attenuator takes whole dB from 0 to 100, not '%1'").arg(value));
            options.attenuatorDb = *db;
        } else if (name == QLatin1String("--frequency")) {
            options.frequencyMhz = Meter::frequencyOf(value);
            if (!options.frequencyMhz)
                return usageError(Meter::frequencyRangeMessage() + QStringLiteral(" Not '%1'.").arg(value));
        } else if (name == QLatin1String("--baud")) {
            const std::optional<int> rate = wholeNumber(value);
            if (!rate || *rate <= 0)
                return usageError(QStringLiteral("--baud takes bits per second, not '%1'").arg(value));
            options.baudRate = *rate;
        }
    }
    if (!havePort)
        return usageError(QStringLiteral("--port is needed"));
    if (!haveRecord)
        return usageError(QStringLiteral("--record is needed"));
    LoggerCommandLine result;
    result.options = options;
    return result;
}
