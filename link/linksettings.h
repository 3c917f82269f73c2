#pragma once

#include <QString>
#include <QStringList>

class IniFile;

/// The line settings of the port object and their texts, as the setup dialog
/// lists them and link.ini stores them.

enum class TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };

/// The individual flow settings. The combined choice is derived from them and
/// ignores DTR, DSR waiting and the XON/XOFF characters.
struct TComFlowControl {
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrEnable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    bool XonXoffOut = false;
    bool XonXoffIn = false;

    TFlowControl FlowControl() const;
    /// "Hardware", "Software" and "None" set RTS, CTS waiting and XON/XOFF;
    /// "Custom" changes nothing.
    void SetFlowControl(TFlowControl value);

    bool operator==(const TComFlowControl &) const = default;
};

/// Every line setting in one place: the port object holds one, the setup
/// dialog edits a copy of it, link.ini stores it and the serial line is
/// opened with it.
struct LineSettings {
    QString port;
    TBaudRate baudRate = TBaudRate::brCustom;
    /// Bits per second when baudRate is brCustom.
    int customBaudRate = 9600;
    TDataBits dataBits = TDataBits::dbEight;
    TStopBits stopBits = TStopBits::sbOneStopBit;
    TParityBits parity = TParityBits::prNone;
    TComFlowControl flowControl;

    /// Bits per second in force: the standard rate, or customBaudRate.
    int effectiveBaudRate() const;
    /// The same settings, port aside.
    bool sameLine(const LineSettings &other) const;

    bool operator==(const LineSettings &) const = default;
};

/// The settings as link.ini keeps them under section: "Port", "BaudRate",
/// "CustomBaudRate" (for a custom rate only), "StopBits", "DataBits", "Parity"
/// and "FlowControl".
void writeLineSettings(IniFile &ini, const QString &section, const LineSettings &settings);
/// The settings read from section over the given ones: a missing key keeps
/// its setting, a custom rate without a valid "CustomBaudRate" is 9600, and
/// "FlowControl" sets the flow choices it covers.
LineSettings readLineSettings(const IniFile &ini, const QString &section, LineSettings settings);

namespace LinkTexts
{

/// The texts in the order the dialog lists them ("Custom" first for rates).
const QStringList &baudRates();
const QStringList &dataBits();
const QStringList &stopBits();
const QStringList &parities();
const QStringList &flowControls();

QString toText(TBaudRate value);
QString toText(TDataBits value);
QString toText(TStopBits value);
QString toText(TParityBits value);
QString toText(TFlowControl value);

/// Matches without regard to case; a text that matches none gives the
/// settings file's fallback: "9600", "8", "1", "None" and "Custom".
TBaudRate baudRateFromText(const QString &text);
TDataBits dataBitsFromText(const QString &text);
TStopBits stopBitsFromText(const QString &text);
TParityBits parityFromText(const QString &text);
TFlowControl flowControlFromText(const QString &text);

/// Bits per second of a standard rate; 0 for brCustom.
int standardRate(TBaudRate value);

} // namespace LinkTexts
