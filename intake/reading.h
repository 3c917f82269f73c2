#pragma once

#include <QList>
#include <QString>
#include <optional>

/// One whole line as it came from the meter, stamped when its end was read.
struct ReceivedLine {
    QString text;
    /// Monotonic milliseconds (monotonicMs), for ages and latency.
    qint64 monotonicMs = 0;
    /// Milliseconds since the epoch, for recording.
    qint64 wallMs = 0;

    /// A line stamped with the clocks of this moment.
    static ReceivedLine now(QString text);
};

using ReceivedLines = QList<ReceivedLine>;

/// One reading: the line, what the parser made of it, and where and when it
/// was measured. Every consumer (readouts, plot, recorders) takes this value.
struct Reading {
    ReceivedLine line;
    /// As parsed, before the attenuator.
    double levelDb = 0;
    /// In uVpp, already divided for "uVpp" lines.
    double amplitude = 0;
    /// What the readouts show, with the attenuator in force at the reading
    /// and the correction table's loss at its frequency.
    int attenuatorDb = 0;
    double levelDbm = 0;
    double powerMilliwatt = 0;
    double peakPowerMilliwatt = 0;
    /// The frequency commanded last before the line arrived, in MHz; none
    /// before the first command.
    std::optional<int> frequencyMhz;
    /// The correction table's loss at frequencyMhz, already in levelDbm and
    /// the powers; none without a table or a frequency.
    std::optional<double> correctionDb;
    /// frequencyMhz lies beyond the table, whose end value was taken.
    bool correctionOutside = false;
};
