/*
 * Turns the program's arguments into either a filled LoggerOptions or a text with an exit code.
 * One pass over the arguments fills the options and checks each value by itself. The checks on how
 * options combine follow that pass, so the order in which options are given does not matter to
 * them. The first problem met ends the parsing through usageError, so one message is shown at a
 * time. A caller tells the outcomes apart by whether the result's options are set.
 */
#include "logger/loggeroptions.h"

#include "mqtt/mqtttarget.h"
#include "session/meter.h"

namespace
{

// The defaults named here, 0 dB and 230400 bits per second, are set in LoggerOptions, and the
// option names are matched again in the parser; a change to one of them has to be made in both
// places.
const QString Usage =
    QStringLiteral("Usage: corvanerf-logger --port NAME --record FILE [--correction FILE] [--attenuator DB]\n"
                   "                        [--frequency MHZ] [--baud RATE] [--reconnect]\n"
                   "                        [--publish URL [--password-file FILE] [--ca-file FILE]\n"
                   "                         [--insecure] [--accept-commands]]\n"
                   "       corvanerf-logger --port NAME --plan PLAN.csv --results OUT.csv [--source PORT]\n"
                   "                        [--correction FILE] [--attenuator DB]\n"
                   "\n"
                   "Records every reading of a CorvaneRF power meter to a CSV file, publishes them to an\n"
                   "MQTT broker, or runs a measurement plan, without a window.\n"
                   "\n"
                   "  --port NAME        the meter's port: a serial device such as /dev/ttyUSB0,\n"
                   "                     socket://HOST:PORT or rfc2217://HOST:PORT, or a meter that\n"
                   "                     another logger publishes, mqtt://[USER@]HOST[:PORT]/TOPIC\n"
                   "  --record FILE      the recording; rows are appended to a recording of ours,\n"
                   "                     and any other file is refused\n"
                   "  --correction FILE  a loss table (CSV or Touchstone .s2p) applied to every reading\n"
                   "  --attenuator DB    the attenuator in front of the meter, in whole dB (default 0)\n"
                   "  --frequency MHZ    the frequency sent to the meter on every connect, 1 to 8000\n"
                   "  --baud RATE        bits per second of a serial port (default 230400)\n"
                   "  --reconnect        after a loss, wait for the port and connect again\n"
                   "  --publish URL      publish every reading to mqtt://[USER@]HOST[:PORT]/TOPIC, or\n"
                   "                     mqtts:// for TLS; --record may then be left out\n"
                   "  --password-file F  the broker's password, in a file only its owner can read;\n"
                   "                     it and the two below serve --publish and an mqtt:// port\n"
                   "  --ca-file FILE     the authority that signed the broker's certificate\n"
                   "  --insecure         do not check the broker's certificate (said on every start)\n"
                   "  --accept-commands  pass frequency commands from TOPIC/command to the meter\n"
                   "  --plan PLAN.csv    run the plan's steps once and write the results to --results;\n"
                   "                     exit 0 when every step passed, 3 when any did not\n"
                   "  --results OUT.csv  the plan's results, as the plan window's Save CSV writes them\n"
                   "  --source PORT      a second device for the plan's commands (a signal generator)\n"
                   "  --help             show this and exit\n"
                   "  --version          show the version and exit\n"
                   "\n"
                   "One status line goes to standard error on each change: connected, lost, waiting,\n"
                   "recording stopped. SIGTERM or SIGINT ends the recording with every line read.\n"
                   "Exit status: 0 when stopped by a signal, 1 when the port or the recording fails\n"
                   "(or the port is lost without --reconnect), 2 for a bad option or a plan with a manual\n"
                   "step, 3 for a plan with a step that did not pass.\n");

// Leaves options unset, which tells the caller not to run, and standardOutput empty, so a mistake
// in the command line prints nothing where a script may read output.
LoggerCommandLine usageError(const QString &message)
{
    LoggerCommandLine result;
    result.standardError =
        QStringLiteral("corvanerf-logger: %1\nTry 'corvanerf-logger --help'.\n").arg(message);
    result.exitCode = 2;
    return result;
}

// None means the text is not a decimal integer that fits an int: "3.5", "10dB" and an empty text
// all give none, while "0" gives 0. The range is left to the caller, since each option has its
// own.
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
    // These follow the last value given: an empty value for --port or --record counts as the
    // option missing, even after an earlier one that was not empty.
    bool havePort = false;
    bool haveRecord = false;
    // Starts at 1 because argument 0 is the program's name. An option with a value moves i a
    // second time inside the loop.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        // Answered at once, so --help works without --port and whatever follows it is not looked
        // at. A bad option before it is still reported first.
        if (name == QLatin1String("--help")) {
            LoggerCommandLine result;
            result.standardOutput = Usage;
            return result;
        }
        // CORVANERF_VERSION has to be a string literal, since it is joined to its neighbours when
        // compiled.
        if (name == QLatin1String("--version")) {
            LoggerCommandLine result;
            result.standardOutput = QStringLiteral("corvanerf-logger " CORVANERF_VERSION "\n");
            return result;
        }
        if (name == QLatin1String("--reconnect")) {
            options.reconnect = true;
            continue;
        }
        if (name == QLatin1String("--insecure")) {
            options.insecure = true;
            continue;
        }
        if (name == QLatin1String("--accept-commands")) {
            options.acceptCommands = true;
            continue;
        }
        // Must hold the same names as the chain of comparisons below. A name missing here is
        // refused as unknown before its branch is reached; a name here without a branch would have
        // its value dropped without a word.
        static const QStringList WithValue = {
            QStringLiteral("--port"),       QStringLiteral("--record"),        QStringLiteral("--correction"),
            QStringLiteral("--attenuator"), QStringLiteral("--frequency"),     QStringLiteral("--baud"),
            QStringLiteral("--plan"),       QStringLiteral("--results"),       QStringLiteral("--source"),
            QStringLiteral("--publish"),    QStringLiteral("--password-file"), QStringLiteral("--ca-file")};
        // Asked before the value is looked for, so an unknown option at the very end is called
        // unknown and not short of a value.
        if (!WithValue.contains(name))
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        if (i + 1 >= arguments.size())
            return usageError(QStringLiteral("%1 needs a value").arg(name));
        // Steps past the value, or the next round would read it as an option's name. The value is
        // taken as it stands, even when it begins with dashes.
        const QString value = arguments.at(++i);
        if (name == QLatin1String("--port")) {
            options.port = value;
            havePort = !value.isEmpty();
        } else if (name == QLatin1String("--record")) {
            options.record = value;
            haveRecord = !value.isEmpty();
        } else if (name == QLatin1String("--correction")) {
            options.correction = value;
        } else if (name == QLatin1String("--plan")) {
            options.plan = value;
        } else if (name == QLatin1String("--results")) {
            options.results = value;
        } else if (name == QLatin1String("--source")) {
            options.source = value;
        } else if (name == QLatin1String("--publish")) {
            options.publish = value;
        } else if (name == QLatin1String("--password-file")) {
            options.passwordFile = value;
        } else if (name == QLatin1String("--ca-file")) {
            options.caFile = value;
        } else if (name == QLatin1String("--attenuator")) {
            const std::optional<int> db = wholeNumber(value);
            // Both ends are accepted: 0 and 100 pass, while -1, 101 and "3.5" are refused. The
            // test for none comes first, because the two after it read the number.
            if (!db || *db < 0 || *db > 100)
                return usageError(
                    QStringLiteral("--attenuator takes whole dB from 0 to 100, not '%1'").arg(value));
            options.attenuatorDb = *db;
        } else if (name == QLatin1String("--frequency")) {
            // None from frequencyOf is an error here, but none left by the absence of --frequency
            // is valid and means that nothing is sent on connect.
            options.frequencyMhz = Meter::frequencyOf(value);
            if (!options.frequencyMhz)
                return usageError(Meter::frequencyRangeMessage() + QStringLiteral(" Not '%1'.").arg(value));
        } else if (name == QLatin1String("--baud")) {
            // Any positive int is accepted; no list of usual rates is consulted.
            const std::optional<int> rate = wholeNumber(value);
            if (!rate || *rate <= 0)
                return usageError(QStringLiteral("--baud takes bits per second, not '%1'").arg(value));
            options.baudRate = *rate;
        }
    }
    if (!havePort)
        return usageError(QStringLiteral("--port is needed"));
    // Two ways to run that exclude each other: a plan with its results file, or a recording, a
    // publication or both. An empty --plan value counts as no plan and falls to the second.
    if (!options.plan.isEmpty()) {
        if (options.results.isEmpty())
            return usageError(QStringLiteral("--plan needs --results"));
        if (haveRecord || !options.publish.isEmpty())
            return usageError(QStringLiteral("--plan runs on its own, without --record or --publish"));
    } else {
        if (!haveRecord && options.publish.isEmpty())
            return usageError(QStringLiteral("--record or --publish is needed"));
        // Refused and not ignored, so that nobody waits for a results file that a recording would
        // not write.
        if (!options.results.isEmpty() || !options.source.isEmpty())
            return usageError(QStringLiteral("--results and --source go with --plan"));
    }
    // A meter behind a broker is reached with the same password and checks.
    const bool brokerInUse = !options.publish.isEmpty() || MqttTarget::isTarget(options.port);
    // With --port /dev/ttyUSB0 --record a.csv --insecure there is no broker for the option to act
    // on, so it is an error and not silently dropped.
    if (!brokerInUse && (!options.passwordFile.isEmpty() || !options.caFile.isEmpty() || options.insecure))
        return usageError(QStringLiteral("the broker's options go with --publish or an mqtt:// port"));
    if (options.publish.isEmpty() && options.acceptCommands)
        return usageError(QStringLiteral("--accept-commands goes with --publish"));
    // The one path that sets options; the exit code keeps its default of 0.
    LoggerCommandLine result;
    result.options = options;
    return result;
}
