/*
 * Converts the line settings between their enums, their display texts and the keys of an INI
 * section. Each enum value is the index of its text in the matching list, so the order of a list
 * and of its enum must change together. Writing turns values into texts and sets them as keys;
 * reading looks the texts up again, with a fixed fallback for unknown ones. Flow control is stored
 * as one combined choice, derived from the separate RTS, CTS and XON/XOFF settings.
 */
#include "link/linksettings.h"

#include "link/inifile.h"

// Only exact combinations have a name. RTS handshake without CTS waiting, XON/XOFF in one
// direction only, or RTS merely enabled all give fcCustom.
TFlowControl TComFlowControl::FlowControl() const
{
    const bool noXonXoff = !XonXoffOut && !XonXoffIn;
    if (ControlRTS == TRTSFlowControl::rtsHandshake && OutCTSFlow && noXonXoff)
        return TFlowControl::fcHardware;
    if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && XonXoffOut && XonXoffIn)
        return TFlowControl::fcSoftware;
    if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && noXonXoff)
        return TFlowControl::fcNone;
    return TFlowControl::fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl value)
{
    switch (value) {
    case TFlowControl::fcHardware:
        ControlRTS = TRTSFlowControl::rtsHandshake;
        OutCTSFlow = true;
        XonXoffOut = XonXoffIn = false;
        break;
    case TFlowControl::fcSoftware:
        ControlRTS = TRTSFlowControl::rtsDisable;
        OutCTSFlow = false;
        XonXoffOut = XonXoffIn = true;
        break;
    case TFlowControl::fcNone:
        ControlRTS = TRTSFlowControl::rtsDisable;
        OutCTSFlow = false;
        XonXoffOut = XonXoffIn = false;
        break;
    // Custom stands for many combinations, so there is no single one to set; the current settings
    // stay.
    case TFlowControl::fcCustom:
        break;
    }
}

int LineSettings::effectiveBaudRate() const
{
    if (baudRate == TBaudRate::brCustom)
        return customBaudRate;
    return LinkTexts::standardRate(baudRate);
}

// Compares a copy of other that has been given this port, so a field added to the struct is
// compared without a change here. customBaudRate counts even when both rates are standard.
bool LineSettings::sameLine(const LineSettings &other) const
{
    LineSettings line = other;
    line.port = port;
    return line == *this;
}

void writeLineSettings(IniFile &ini, const QString &section, const LineSettings &settings)
{
    ini.setValue(section, QStringLiteral("Port"), settings.port);
    ini.setValue(section, QStringLiteral("BaudRate"), LinkTexts::toText(settings.baudRate));
    // A standard rate leaves an older "CustomBaudRate" line in the file; reading looks at it only
    // when the rate is custom.
    if (settings.baudRate == TBaudRate::brCustom)
        ini.setValue(section, QStringLiteral("CustomBaudRate"), QString::number(settings.customBaudRate));
    ini.setValue(section, QStringLiteral("StopBits"), LinkTexts::toText(settings.stopBits));
    ini.setValue(section, QStringLiteral("DataBits"), LinkTexts::toText(settings.dataBits));
    ini.setValue(section, QStringLiteral("Parity"), LinkTexts::toText(settings.parity));
    // Only the combined choice is stored. The separate settings behind "Custom", and DTR and DSR,
    // are not written.
    ini.setValue(section, QStringLiteral("FlowControl"),
                 LinkTexts::toText(settings.flowControl.FlowControl()));
}

LineSettings readLineSettings(const IniFile &ini, const QString &section, LineSettings settings)
{
    if (const auto port = ini.value(section, QStringLiteral("Port")))
        settings.port = *port;
    if (const auto rate = ini.value(section, QStringLiteral("BaudRate")))
        settings.baudRate = LinkTexts::baudRateFromText(*rate);
    // Tests the rate in force after the "BaudRate" key, so a custom rate passed in by the caller
    // is also reset to 9600 when the section has no number for it.
    if (settings.baudRate == TBaudRate::brCustom) {
        settings.customBaudRate = 9600;
        if (const auto text = ini.value(section, QStringLiteral("CustomBaudRate"))) {
            bool isNumber = false;
            const int value = text->toInt(&isNumber);
            if (isNumber)
                settings.customBaudRate = value;
        }
    }
    if (const auto bits = ini.value(section, QStringLiteral("StopBits")))
        settings.stopBits = LinkTexts::stopBitsFromText(*bits);
    if (const auto bits = ini.value(section, QStringLiteral("DataBits")))
        settings.dataBits = LinkTexts::dataBitsFromText(*bits);
    if (const auto parity = ini.value(section, QStringLiteral("Parity")))
        settings.parity = LinkTexts::parityFromText(*parity);
    // "Custom" or an unknown text leaves the caller's flow settings as they were.
    if (const auto flow = ini.value(section, QStringLiteral("FlowControl")))
        settings.flowControl.SetFlowControl(LinkTexts::flowControlFromText(*flow));
    return settings;
}

namespace LinkTexts
{

namespace
{

// The value must lie within the list, since at() does not accept an index outside it.
template <class Enum> QString textOf(const QStringList &texts, Enum value)
{
    return texts.at(static_cast<int>(value));
}

// Turns the position of the match back into the enum: "even" is at index 2 of parities(), which is
// prEven. The comparison takes the text as it is, without trimming.
template <class Enum> Enum valueOf(const QStringList &texts, const QString &text, Enum fallback)
{
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return static_cast<Enum>(i);
    }
    return fallback;
}

} // namespace

const QStringList &baudRates()
{
    // Besides being shown and stored, these texts are the source of the numbers in standardRate(),
    // so all but "Custom" must stay plain integers.
    static const QStringList texts{"Custom", "110",    "300",    "600",   "1200",  "2400",
                                   "4800",   "9600",   "14400",  "19200", "38400", "56000",
                                   "57600",  "115200", "128000", "256000"};
    return texts;
}

const QStringList &dataBits()
{
    static const QStringList texts{"5", "6", "7", "8"};
    return texts;
}

const QStringList &stopBits()
{
    static const QStringList texts{"1", "1.5", "2"};
    return texts;
}

const QStringList &parities()
{
    static const QStringList texts{"None", "Odd", "Even", "Mark", "Space"};
    return texts;
}

const QStringList &flowControls()
{
    static const QStringList texts{"Hardware", "Software", "None", "Custom"};
    return texts;
}

QString toText(TBaudRate value)
{
    return textOf(baudRates(), value);
}
QString toText(TDataBits value)
{
    return textOf(dataBits(), value);
}
QString toText(TStopBits value)
{
    return textOf(stopBits(), value);
}
QString toText(TParityBits value)
{
    return textOf(parities(), value);
}
QString toText(TFlowControl value)
{
    return textOf(flowControls(), value);
}

TBaudRate baudRateFromText(const QString &text)
{
    // An unknown rate becomes 9600 rather than custom, so no custom number is needed for it.
    return valueOf(baudRates(), text, TBaudRate::br9600);
}
TDataBits dataBitsFromText(const QString &text)
{
    return valueOf(dataBits(), text, TDataBits::dbEight);
}
TStopBits stopBitsFromText(const QString &text)
{
    return valueOf(stopBits(), text, TStopBits::sbOneStopBit);
}
TParityBits parityFromText(const QString &text)
{
    return valueOf(parities(), text, TParityBits::prNone);
}
TFlowControl flowControlFromText(const QString &text)
{
    return valueOf(flowControls(), text, TFlowControl::fcCustom);
}

int standardRate(TBaudRate value)
{
    if (value == TBaudRate::brCustom)
        return 0;
    // The rate is parsed from its own text: br19200 is index 9, "19200", which gives 19200.
    return textOf(baudRates(), value).toInt();
}

} // namespace LinkTexts
