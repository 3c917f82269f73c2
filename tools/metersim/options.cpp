/*
 * Turns the simulator's command line into a filled SimOptions or an exit code. One pass declares
 * the options, parses the arguments, then checks the values one after another and stops at the
 * first bad one, which usageError reports on stderr. Results are written into the caller's struct
 * as they are accepted, so after an error it may be partly filled and the caller should go by the
 * returned code.
 */
#include "options.h"

#include <QCommandLineParser>

#include <cstdio>

namespace
{
// One line every ten seconds at the slowest, one every ten microseconds at the fastest. The
// numbers are repeated in the help text and the error message of --rate, so change all three
// together.
constexpr double MinLinesPerSecond = 0.1;
constexpr double MaxLinesPerSecond = 100000.0;

// Returns the exit code as well as printing, so that a check can report and leave parseOptions in
// a single return statement.
int usageError(const QString &message)
{
    std::fprintf(stderr, "corvanerf-metersim: %s\nTry --help.\n", qPrintable(message));
    return 2;
}
} // namespace

// An empty result means carry on, which is why success cannot be 0: that code already means that
// help was printed and the program should end.
std::optional<int> parseOptions(const QStringList &arguments, SimOptions &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated RF power meter on a pseudo-terminal. It sends reading lines and takes frequency "
        "commands\n"
        "(\"$\" MHz \"+00.0#\"), printing each command it receives on standard output, one a line. Without "
        "a\n"
        "reader on the line nothing is sent. Stop it with Ctrl+C; the link is removed on exit."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    // The default is whatever linkPath holds on entry, so the path comes from SimOptions, while
    // the help text spells it out separately.
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Symbolic link to the serial line (default /tmp/corvanerf-meter). "
                       "An existing symbolic link is replaced, any other file refused."),
        QStringLiteral("path"), options.linkPath);
    // The default given here is what value() returns when the option is absent, so the check below
    // runs on "10" and needs no isSet() test. The same goes for --eol and --latency.
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Reading lines a second, 0.1 to 100000 (default 10)."),
                                  QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption eol(QStringLiteral("eol"),
                                 QStringLiteral("Line ending: crlf (default), lf, cr or none."),
                                 QStringLiteral("ending"), QStringLiteral("crlf"));
    const QCommandLineOption replay(
        QStringLiteral("replay"),
        QStringLiteral("Send the lines of a recorded file instead of measuring, one "
                       "line per file line, each with the --eol ending."),
        QStringLiteral("file"));
    const QCommandLineOption loop(
        QStringLiteral("loop"),
        QStringLiteral("With --replay: start the file again at its end (default: once)."));
    const QCommandLineOption count(
        QStringLiteral("count"),
        QStringLiteral("Stop sending after n lines; exit once the reader closes the line."),
        QStringLiteral("n"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the measurement noise, for repeatable lines."),
                                  QStringLiteral("n"));
    const QCommandLineOption latency(
        QStringLiteral("latency"),
        QStringLiteral("After a frequency command, go on reporting the old frequency's level for ms "
                       "milliseconds, as a meter still measuring does (default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption scpiPort(
        QStringLiteral("scpi-port"),
        QStringLiteral("Run a simulated signal generator taking SCPI text (:FREQ, :POW, :OUTP) on this TCP "
                       "port of 127.0.0.1; while its output is on, the meter reads it through a band-pass "
                       "filter at 2400 MHz (:SIM:FILT OFF takes the filter out)."),
        QStringLiteral("n"));
    parser.addOptions({help, link, rate, eol, replay, loop, count, seed, latency, scpiPort});

    // Unlike process(), parse() neither prints nor exits by itself, which leaves the messages and
    // exit codes to this function. An unknown option or a missing value ends here, even when
    // --help is also given.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Tested before the values are, so "--help --rate abc" still prints the help and returns 0.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    options.linkPath = parser.value(link);
    // Reached by "--link=", which parses well but gives an empty value.
    if (options.linkPath.isEmpty())
        return usageError(QStringLiteral("--link needs a path"));

    bool ok = false;
    options.linesPerSecond = parser.value(rate).toDouble(&ok);
    // The ok flag catches text that is no number, and the bounds are inclusive: 0.1 passes, 0.05
    // is refused.
    if (!ok || options.linesPerSecond < MinLinesPerSecond || options.linesPerSecond > MaxLinesPerSecond)
        return usageError(
            QStringLiteral("--rate takes a number from 0.1 to 100000, not '%1'").arg(parser.value(rate)));

    const QString ending = parser.value(eol);
    if (ending == QLatin1String("crlf"))
        options.lineEnding = "\r\n";
    else if (ending == QLatin1String("lf"))
        options.lineEnding = "\n";
    else if (ending == QLatin1String("cr"))
        options.lineEnding = "\r";
    else if (ending == QLatin1String("none"))
        options.lineEnding.clear();
    else
        return usageError(QStringLiteral("--eol takes crlf, lf, cr or none, not '%1'").arg(ending));

    // Empty when --replay is absent or given an empty name; both count as no replay in the check
    // on --loop.
    options.replayFile = parser.value(replay);
    options.loop = parser.isSet(loop);
    if (options.loop && options.replayFile.isEmpty())
        return usageError(QStringLiteral("--loop goes with --replay"));

    // Without the option, count stays unset, which keeps "no limit given" apart from any number.
    if (parser.isSet(count)) {
        // A number too large for 64 bits also clears ok, so it is refused instead of wrapping
        // round.
        const qint64 lines = parser.value(count).toLongLong(&ok);
        if (!ok || lines < 1)
            return usageError(QStringLiteral("--count takes a whole number of 1 or more, not '%1'")
                                  .arg(parser.value(count)));
        options.count = lines;
    }
    if (parser.isSet(seed)) {
        // toUInt() refuses a minus sign and anything above 32 bits, so "-1" is an error and not
        // 4294967295.
        const uint value = parser.value(seed).toUInt(&ok);
        if (!ok)
            return usageError(QStringLiteral("--seed takes a whole number from 0 to 4294967295, not '%1'")
                                  .arg(parser.value(seed)));
        options.seed = value;
    }
    options.latencyMs = parser.value(latency).toInt(&ok);
    if (!ok || options.latencyMs < 0 || options.latencyMs > 60000)
        return usageError(QStringLiteral("--latency takes a whole number of ms from 0 to 60000, not '%1'")
                              .arg(parser.value(latency)));
    if (parser.isSet(scpiPort)) {
        // Parsed as int so that 70000 reaches the range check as itself; port 0, which would let
        // the system pick a port, is refused.
        const int port = parser.value(scpiPort).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return usageError(QStringLiteral("--scpi-port takes a port from 1 to 65535, not '%1'")
                                  .arg(parser.value(scpiPort)));
        options.scpiPort = port;
    }
    return std::nullopt;
}
