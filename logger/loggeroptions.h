#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/// What corvanerf-logger was asked to do.
struct LoggerOptions {
    QString port;
    QString record;
    QString correction;
    int attenuatorDb = 0;
    /// Sent on every connect; none sends nothing.
    std::optional<int> frequencyMhz;
    int baudRate = 230400;
    bool reconnect = false;

    /// A plan run once instead of a recording, and where its results go.
    QString plan;
    QString results;
    /// A plan's second device, such as a signal generator.
    QString source;

    /// The broker the readings are published to, as mqtt://[USER@]HOST[:PORT]/TOPIC.
    QString publish;
    QString passwordFile;
    QString caFile;
    bool insecure = false;
    bool acceptCommands = false;
};

/// The outcome of reading the command line: options to run with, or a text
/// to print and an exit code (0 for --help and --version, 2 for a bad option).
struct LoggerCommandLine {
    std::optional<LoggerOptions> options;
    QString standardOutput;
    QString standardError;
    int exitCode = 0;
};

LoggerCommandLine parseLoggerCommandLine(const QStringList &arguments);
