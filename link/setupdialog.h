#pragma once

#include "link/linksettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class TComPort;

/// The six choices of the setup dialog.
struct SetupChoice {
    QString port;
    TBaudRate baudRate = TBaudRate::brCustom;
    TDataBits dataBits = TDataBits::dbEight;
    TStopBits stopBits = TStopBits::sbOneStopBit;
    TParityBits parity = TParityBits::prNone;
    TFlowControl flowControl = TFlowControl::fcNone;
};

/// The port setup dialog: six drop-down lists that open on the port's
/// current values. It only reads the port; applySetupChoice applies.
class SetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SetupDialog(const TComPort &port, QWidget *parent = nullptr);

    /// The lists' values. With no port selected (the current port is not
    /// among those the system reports), the current port name.
    SetupChoice choice() const;

    /// The serial ports the system reports, sorted without regard to case.
    static QStringList availablePortNames();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_currentPort;
    QComboBox *m_port;
    QComboBox *m_baudRate;
    QComboBox *m_dataBits;
    QComboBox *m_stopBits;
    QComboBox *m_parity;
    QComboBox *m_flowControl;
};

/// Applies all six choices together: a new port name while connected closes
/// and reopens the port; "Hardware", "Software" and "None" set RTS, CTS
/// waiting and XON/XOFF and leave DTR and DSR alone, "Custom" keeps every
/// flow setting; the line settings reach an open line in one step.
void applySetupChoice(TComPort &port, const SetupChoice &choice);

/// The rule after the dialog, whichever button closed it: a "Custom" rate
/// becomes 230400 bit/s, at once on an open line.
void applyCustomRateRule(TComPort &port);

inline constexpr int DialogCustomBaudRate = 230400;

/// Shows the dialog modally and applies the choices when "OK" closes it.
/// Returns whether "OK" was pressed.
bool ShowSetupDialog(TComPort &port, QWidget *parent = nullptr);
