/*
 * Interprets SCPI text as settings and queries on one small set of state: frequency in Hz, power
 * in dBm, and the output and filter switches. A line is split into commands, and each is reduced
 * to an upper-case name and argument, then changes a member or yields a reply. The level at the
 * meter is computed from those members on demand, so a change shows at the next call that asks for
 * it.
 */
#include "generator.h"

#include <cmath>

namespace
{

/// Drops an optional "SOUR:"/"SOURCE:" root and a leading colon, upper case.
QByteArray header(QByteArray text)
{
    text = text.trimmed().toUpper();
    if (text.startsWith(':'))
        text.remove(0, 1);
    for (const QByteArray &root : {QByteArray("SOURCE:"), QByteArray("SOUR:")}) {
        if (text.startsWith(root))
            text.remove(0, root.size());
    }
    return text;
}

bool oneOf(const QByteArray &word, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (word == name)
            return true;
    }
    return false;
}

/// A number with an optional unit, scaled to the unit's base.
std::optional<double> value(QByteArray text, std::initializer_list<std::pair<const char *, double>> units)
{
    text = text.trimmed().toUpper();
    double scale = 1;
    // The first matching suffix wins, so longer units must precede those they end with: were HZ
    // tried before GHZ, 2.4GHZ would leave 2.4G, which is no number. Without a unit the scale
    // stays 1.
    for (const auto &[unit, factor] : units) {
        if (text.endsWith(unit)) {
            text.chop(qsizetype(std::char_traits<char>::length(unit)));
            scale = factor;
            break;
        }
    }
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number * scale;
}

} // namespace

double Generator::filterLossDb(double mhz)
{
    const double offset = (mhz - FilterCentreMhz) / (FilterWidthMhz / 2);
    // The offset counts half-widths from the centre: 2450 MHz gives 1, so 2 + 10 log10(2), about 5
    // dB; 2500 MHz gives 2, so 2 + 10 log10(1 + 4^3), about 20 dB.
    return FilterPassLossDb + 10 * std::log10(1 + std::pow(offset * offset, FilterOrder));
}

double Generator::levelAtMeterDbm() const
{
    return m_powerDbm - (m_filterIn ? filterLossDb(m_frequencyHz / 1e6) : 0.0);
}

QList<QByteArray> Generator::handle(QByteArrayView line)
{
    QList<QByteArray> replies;
    // Commands run in order, so in FREQ 2.45GHZ;FREQ? the query already answers 2450000000.
    for (const QByteArray &part : line.toByteArray().split(';')) {
        if (part.trimmed().isEmpty())
            continue;
        if (std::optional<QByteArray> reply = command(part))
            replies << *reply;
    }
    return replies;
}

std::optional<QByteArray> Generator::command(QByteArray text)
{
    const QByteArray full = header(text);
    const qsizetype space = full.indexOf(' ');
    QByteArray name = space < 0 ? full : full.left(space);
    const QByteArray argument = space < 0 ? QByteArray() : full.mid(space + 1).trimmed();
    const bool query = name.endsWith('?');
    if (query)
        name.chop(1);

    if (name == "*IDN")
        return QByteArray("CorvaneRF,simulated generator,0,1");
    if (oneOf(name, {"FREQ", "FREQUENCY", "FREQ:CW", "FREQUENCY:CW"})) {
        if (query)
            return QByteArray::number(m_frequencyHz, 'f', 0);
        if (const std::optional<double> hz =
                value(argument, {{"GHZ", 1e9}, {"MHZ", 1e6}, {"KHZ", 1e3}, {"HZ", 1}}))
            m_frequencyHz = *hz;
    } else if (oneOf(name, {"POW", "POWER", "POW:LEV", "POWER:LEVEL"})) {
        if (query)
            return QByteArray::number(m_powerDbm, 'f', 2);
        if (const std::optional<double> dbm = value(argument, {{"DBM", 1}}))
            m_powerDbm = *dbm;
    } else if (oneOf(name, {"OUTP", "OUTPUT", "OUTP:STAT", "OUTPUT:STATE"})) {
        if (query)
            return QByteArray(m_output ? "1" : "0");
        const QByteArray state = argument.toUpper();
        if (state == "ON" || state == "1")
            m_output = true;
        else if (state == "OFF" || state == "0")
            m_output = false;
    } else if (oneOf(name, {"SIM:FILT", "SIMULATE:FILTER"})) {
        if (query)
            return QByteArray(m_filterIn ? "1" : "0");
        const QByteArray state = argument.toUpper();
        if (state == "ON" || state == "1")
            m_filterIn = true;
        else if (state == "OFF" || state == "0")
            m_filterIn = false;
    }
    // Settings end here without a reply, as do unknown names and arguments that do not parse; the
    // latter two leave the state as it was.
    return std::nullopt;
}
