#pragma once

#include "link/linksettings.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class TComPort;

/// A serial port as the system reports it.
struct ReportedPort {
    QString name;           ///< "ttyUSB0"
    QString systemLocation; ///< "/dev/ttyUSB0"
    QString description;
    QString manufacturer;
};

/// One row of the dialog's "Port" list.
struct PortEntry {
    QString name; ///< as the port takes it: "ttyUSB0", or a path such as a /dev/serial/by-id name
    QString description;
    QString manufacturer;

    friend bool operator==(const PortEntry &, const PortEntry &) = default;
};

/// The "Port" list: each reported port by its name, each link in byIdFolder
/// by its full path (a name that stays with the adapter whichever port it is
/// plugged into) with the description and manufacturer of the port it points
/// to, and the current port, which is always there. Sorted without regard to
/// case, so the by-id paths come first.
QList<PortEntry> portEntries(const QList<ReportedPort> &reported, const QString &byIdFolder,
                             const QString &current);

/// The ports QSerialPortInfo reports.
QList<ReportedPort> reportedPorts();

/// Where udev keeps the stable names of serial adapters.
inline const QString SerialByIdFolder = QStringLiteral("/dev/serial/by-id");

/// The port setup dialog: six lists that open on the port's current values;
/// the rates are listed in bit/s, the custom rate as 230400.
/// The "Port" list is editable, so a port that no list shows (a pty,
/// /dev/rfcomm0, a udev link) can be typed. It only reads the port;
/// applySetupChoice applies. Its choice is the port's settings with the six
/// lists' values.
class SetupDialog : public QDialog
{
    Q_OBJECT
public:
    /// The "Port" list is made from the ports the system reports now.
    explicit SetupDialog(const TComPort &port, QWidget *parent = nullptr);
    SetupDialog(const TComPort &port, const QList<PortEntry> &ports, QWidget *parent = nullptr);

    /// The port's settings with the lists' values; the port is the text of
    /// the "Port" field, without the blanks around it, or the current port
    /// when that text is empty. "Hardware", "Software" and "None" set RTS,
    /// CTS waiting and XON/XOFF and leave DTR and DSR alone; "Custom" keeps
    /// every flow setting.
    LineSettings choice() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    LineSettings m_current;
    QComboBox *m_port;
    QComboBox *m_baudRate;
    QComboBox *m_dataBits;
    QComboBox *m_stopBits;
    QComboBox *m_parity;
    QComboBox *m_flowControl;
    QLabel *m_rawNote;
};

/// Applies all the choices together: the line settings reach an open line in
/// one step, and a new port name while connected closes and reopens the port.
void applySetupChoice(TComPort &port, const LineSettings &choice);

/// A port chosen without the dialog (from the command line), as if picked in
/// it and confirmed with "OK": the other choices stay, then the custom rate
/// rule runs.
void chooseSetupPort(TComPort &port, const QString &name);

/// The rule after the dialog, whichever button closed it: a "Custom" rate
/// becomes 230400 bit/s, at once on an open line.
void applyCustomRateRule(TComPort &port);

inline constexpr int DialogCustomBaudRate = 230400;

/// Shows the dialog modally and applies the choices when "OK" closes it.
/// Returns whether "OK" was pressed.
bool ShowSetupDialog(TComPort &port, QWidget *parent = nullptr);
