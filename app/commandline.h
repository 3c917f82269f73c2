#pragma once

#include <QString>
#include <QStringList>

/// What the command line asks for.
struct CommandLine {
    /// Run the window, or end at once with exitCode after printing the texts.
    bool run = true;
    int exitCode = 0;
    QString standardOutput; ///< --help, --version
    QString standardError;  ///< a one-line error
    /// --port NAME: the port for this run, as if chosen in the setup dialog.
    QString port;
    /// --connect: connect once the window is shown.
    bool connect = false;
    /// --record FILE: record every reading to this CSV file from the start.
    QString record;
    /// --correction FILE: the correction table for this run.
    QString correction;
    /// FILE arguments: recordings to open, each in a history window.
    QStringList recordings;
    /// The error may come from an option of Qt's own (-platform, -style, ...),
    /// which the application object takes away: parse its arguments again.
    bool mayBeQtOption = false;
};

/// Exit code of a command line that cannot be used.
inline constexpr int UsageExitCode = 2;

/// Reads the arguments, the program's name first. Unknown options and
/// arguments give a one-line error and UsageExitCode. The version is the
/// application's. Options with one dash are words, as Qt's own are.
CommandLine parseCommandLine(const QStringList &arguments);

class TForm1;

/// Applies the window's part of the command line: --port at once, --record
/// before the port opens (so the first reading is in the file), --connect as
/// a click on "Connect to..." queued for the event loop, so it comes once the
/// window is shown; each recording opens in a history window then too. With "Reconnect automatically" on, a
/// meter that is not there then is waited for until it appears.
void applyCommandLine(TForm1 &window, const CommandLine &options);
