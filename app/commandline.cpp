/*
 * Turns the program's arguments into a plain CommandLine value, then applies that value to the
 * window. Parsing touches no window and never ends the program: help, version and errors come back
 * as text with run set to false, so it works both before the application object exists and again
 * after. Applying follows a fixed order: port, correction table and recording are handled at once,
 * while history windows and connecting are queued for the event loop. In between, an empty string
 * stands for an option that was not given.
 */
#include "app/commandline.h"

#include "app/main.h"
#include "link/comport.h"
#include "link/replugwatch.h"
#include "views/historyview.h"
#include "widgets/guard.h"
#include "widgets/setupdialog.h"

#include <QAction>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>

#include <algorithm>

namespace
{

const QString ProgramName = QStringLiteral("corvanerf");

/// The options QApplication takes from the command line.
// clang-format off
const QStringList QtOptions{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
    "geometry", "qwindowicon", "icon", "qwindowtitle", "title", "reverse", "session", "style", "stylesheet",
    "widgetcount", "display", "name", "nograb", "dograb", "visual", "ncols", "cmap", "im", "inputstyle", "sync"};
// clang-format on

CommandLine usageError(const QString &message)
{
    // Starts from a fresh result, so values read before the error are dropped. An empty --port,
    // for instance, gives exit code 2 and "corvanerf: The port name is empty. Try --help."
    CommandLine result;
    result.run = false;
    result.exitCode = UsageExitCode;
    result.standardError = ProgramName + QStringLiteral(": ") + message + QStringLiteral(" Try --help.\n");
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Monitor for the Corvane RF power meter on a serial port."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Use this port, as if chosen under \"COM\": a serial device (for example "
                       "/dev/ttyUSB0), socket://HOST:PORT for a raw TCP stream, or rfc2217://HOST:PORT for "
                       "telnet with RFC 2217 (ser2net)."),
        QStringLiteral("name"));
    const QCommandLineOption connectOption(QStringLiteral("connect"),
                                           QStringLiteral("Connect as soon as the window is shown."));
    const QCommandLineOption recordOption(
        QStringLiteral("record"), QStringLiteral("Record every reading to <file> (CSV) from the start."),
        QStringLiteral("file"));
    const QCommandLineOption correctionOption(
        QStringLiteral("correction"),
        QStringLiteral("Correct levels by the loss table in <file> (CSV or Touchstone .s2p) for this run."),
        QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(connectOption);
    parser.addOption(recordOption);
    parser.addOption(correctionOption);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A recording (CSV) to open in a history window."),
                                 QStringLiteral("[file...]"));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // parse() only reports a failure, where process() would print it and end the program.
    if (!parser.parse(arguments)) {
        CommandLine result = usageError(parser.errorText());
        const QStringList unknown = parser.unknownOptionNames();
        // One of Qt's names is enough. With -style and a misspelt option together, the second
        // parse, after QApplication has removed -style, still reports the misspelt one.
        result.mayBeQtOption = std::any_of(unknown.begin(), unknown.end(),
                                           [](const QString &name) { return QtOptions.contains(name); });
        return result;
    }
    CommandLine result;
    result.recordings = parser.positionalArguments();
    // addHelpOption also adds help-all, which helpOption does not cover, so it is asked for by
    // name. Help comes first and wins over --version and over an empty value elsewhere.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.run = false;
        // Before the application object exists Qt cannot name the program.
        result.standardOutput = parser.helpText().replace(QStringLiteral("<executable_name>"), ProgramName);
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.run = false;
        result.standardOutput = QCoreApplication::applicationName() + QLatin1Char(' ') +
                                QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    // An empty value, as in --port=, is refused because applyCommandLine would take it for no
    // option at all; the two file names below follow the same rule. For a repeated option, value()
    // gives the last one.
    if (parser.isSet(portOption)) {
        result.port = parser.value(portOption);
        if (result.port.isEmpty())
            return usageError(QStringLiteral("The port name is empty."));
    }
    result.connect = parser.isSet(connectOption);
    if (parser.isSet(recordOption)) {
        result.record = parser.value(recordOption);
        if (result.record.isEmpty())
            return usageError(QStringLiteral("The recording's file name is empty."));
    }
    if (parser.isSet(correctionOption)) {
        result.correction = parser.value(correctionOption);
        if (result.correction.isEmpty())
            return usageError(QStringLiteral("The correction table's file name is empty."));
    }
    return result;
}

void applyCommandLine(TForm1 &window, const CommandLine &options)
{
    if (!options.port.isEmpty())
        guarded([&] { chooseSetupPort(*window.ComPort, options.port); });
    if (!options.correction.isEmpty()) {
        // This run's table, or none when it cannot be loaded: never the
        // stored one behind the user's back.
        window.session()->setCorrection(std::nullopt);
        // With false the path is not remembered, so the next start does not load this table
        // because of the option.
        guarded([&] { window.loadCorrection(options.correction, false); });
    }
    if (!options.record.isEmpty())
        guarded([&] { window.startRecording(options.record); });
    // The path is captured by value because the call runs after this loop has ended.
    for (const QString &path : options.recordings)
        QMetaObject::invokeMethod(
            &window, [&window, path] { HistoryView::openRecording(path, &window); }, Qt::QueuedConnection);
    if (!options.connect)
        return;
    // Queued after the recordings on the same thread, so their calls run before the port is
    // opened.
    QMetaObject::invokeMethod(
        window.Button_Open,
        [&window] {
            // click() runs the button's handler before it returns, so the connection can be
            // checked right after it.
            window.Button_Open->click();
            // With reconnecting on, a meter that is not there yet is waited for
            // as one that went away would be.
            if (!window.session()->connected() && window.ReconnectAction->isChecked())
                window.replugWatch()->watch(window.ComPort->Port());
        },
        Qt::QueuedConnection);
}
