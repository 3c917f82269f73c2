#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

/// A simulated signal generator that takes SCPI text, wired to the meter's input through a known filter:
/// a band-pass at 2400 MHz, 100 MHz wide at -3 dB, with 2 dB of loss in its pass band. While its output is
/// on, the meter reads the generator's power less the filter's loss at the generator's frequency; the filter
/// can be taken out (":SIM:FILT OFF") for a reference through a straight connection.
class Generator
{
public:
    static constexpr double FilterCentreMhz = 2400.0;
    static constexpr double FilterWidthMhz = 100.0;
    static constexpr double FilterPassLossDb = 2.0;
    /// Butterworth order: the response falls 3 dB at the band's edges and steeply beyond.
    static constexpr int FilterOrder = 3;
    static constexpr double DefaultPowerDbm = -10.0;

    /// The filter's loss at a frequency, in dB (positive).
    static double filterLossDb(double mhz);

    /// Takes one line of commands separated by ";" and returns the replies to its queries, one line each.
    QList<QByteArray> handle(QByteArrayView line);

    bool outputOn() const { return m_output; }
    double frequencyHz() const { return m_frequencyHz; }
    double powerDbm() const { return m_powerDbm; }
    bool filterIn() const { return m_filterIn; }
    /// What reaches the meter while the output is on.
    double levelAtMeterDbm() const;

private:
    std::optional<QByteArray> command(QByteArray text);

    double m_frequencyHz = 2400e6;
    double m_powerDbm = DefaultPowerDbm;
    bool m_output = false;
    bool m_filterIn = true;
};
