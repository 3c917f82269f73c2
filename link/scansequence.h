#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

/// What a scan covers, in MHz: the start it began with, the stop and the step
/// in force at a step.
struct ScanRange {
    int startMhz = 0;
    int stopMhz = 0;
    int stepMhz = 0;
    bool operator==(const ScanRange &) const = default;
};

/// The frequency scanner's sequence, without timer or window: start at the
/// start frequency, send, advance by the step, stop once the next frequency
/// lies above the stop frequency. Frequencies in MHz.
class ScanSequence
{
public:
    void start(int startMhz)
    {
        m_startFrequency = startMhz;
        m_scanFrequency = startMhz;
    }
    /// "$" + ScanFrequency without leading zeros + "+00.0#".
    QByteArray command() const;
    void advance(int stepMhz) { m_scanFrequency += stepMhz; }
    /// The test follows the advance: true once the frequency to send next
    /// lies above the stop frequency.
    bool shouldStop(int stopMhz) const { return stopMhz < m_scanFrequency; }
    int ScanFrequency() const { return m_scanFrequency; }
    /// The start frequency of the scan that runs or ran last.
    int startFrequency() const { return m_startFrequency; }

private:
    int m_startFrequency = 0;
    int m_scanFrequency = 0;
};

/// The frequency command built from the frequency field by "Set".
struct FrequencyCommand {
    QString field;   ///< the field's text with leading zeros, to write back
    QString command; ///< "$" + field + "+00.0#"
};

/// Pads the field's text with "0" in front up to four characters (a longer
/// text stays as it is) and builds the command from it. Nothing checks that
/// the text is a number.
FrequencyCommand setCommandText(const QString &field);

/// A quick-set button's fixed command and the readout it leaves.
struct QuickSetCommand {
    const char *command;
    const char *readout;
};

inline constexpr QuickSetCommand QuickSet5800{"$5800+00.0#", "5800 MHz"};
inline constexpr QuickSetCommand QuickSet2400{"$2400+00.0#", "2400 MHz"};
/// The button captioned "430" sets 433 MHz.
inline constexpr QuickSetCommand QuickSet433{"$0433+00.0#", "433 MHz"};

/// The frequency in MHz a frequency command tells the meter; none for any
/// other text.
std::optional<int> commandFrequency(const QString &command);

/// The value of one to nine decimal digits and nothing else; none otherwise.
std::optional<int> digitsValue(QStringView digits);

/// The bytes the send step writes for the transmit text: 8-bit characters,
/// with CR LF added only when asked for.
QByteArray transmitBytes(const QString &text, bool addNewLine);
