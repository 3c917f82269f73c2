#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct SimOptions {
    QString linkPath = QStringLiteral("/tmp/corvanerf-meter");
    double linesPerSecond = 10.0;
    QByteArray lineEnding = "\r\n";
    QString replayFile;
    bool loop = false;
    std::optional<std::int64_t> count;
    std::optional<std::uint32_t> seed;
    /// After a frequency command the old frequency's level goes on this long.
    int latencyMs = 0;
    /// The simulated generator's TCP port on 127.0.0.1; none without a generator.
    std::optional<int> scpiPort;
};

/// Fills options from the command line. Returns the exit code when the program should end at once (0
/// after --help, 2 for a usage error, with its message on stderr), otherwise nothing.
std::optional<int> parseOptions(const QStringList &arguments, SimOptions &options);
