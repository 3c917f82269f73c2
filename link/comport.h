#pragma once

#include "link/linksettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>

class QTimer;

/// The one serial port of the program. It hides QSerialPort behind the few
/// operations the window needs; every failure raises EComPort with a fixed
/// message and, where the system gave a cause, " (Error: N)".
class TComPort : public QObject
{
    Q_OBJECT
public:
    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override;

    static QString DefaultPort();

    /// Configures the line (queue sizes, line settings, time-outs), raises DTR
    /// and lowers RTS, then runs AfterOpen. On failure the device is released
    /// and EComPort raised. Opening an open port does nothing.
    void Open();
    /// Releases the device, then runs AfterClose. Closing a closed port does nothing.
    void Close();
    bool Connected() const;

    /// Sends the bytes as they are; an empty text sends nothing. Waits until
    /// written, at most 100 ms per byte plus 1000 ms; what is still unsent
    /// then is dropped. A closed port sends nothing.
    void WriteStr(const QByteArray &text);
    /// Returns at once with at most count of the bytes received (possibly
    /// none). Received NUL bytes never come out.
    QByteArray ReadStr(int count);

    /// Stores the basic settings under [ComPort] of an INI file.
    void StoreSettings(const QString &iniPath);
    /// Loads the basic settings; a missing file or key keeps the setting.
    void LoadSettings(const QString &iniPath);

    /// While updates are open, line setting changes are only recorded; the
    /// last EndUpdate applies them to an open line in one step.
    void BeginUpdate();
    void EndUpdate();

    const QString &Port() const { return m_port; }
    TBaudRate BaudRate() const { return m_baudRate; }
    int CustomBaudRate() const { return m_customBaudRate; }
    TDataBits DataBits() const { return m_dataBits; }
    TStopBits StopBits() const { return m_stopBits; }
    TParityBits Parity() const { return m_parity; }
    const TComFlowControl &FlowControl() const { return m_flowControl; }

    /// A new name while connected closes the port and opens it under the new name.
    void setPort(const QString &port);
    void setBaudRate(TBaudRate rate);
    void setCustomBaudRate(int rate);
    void setDataBits(TDataBits bits);
    void setStopBits(TStopBits bits);
    void setParity(TParityBits parity);
    void setFlowControl(const TComFlowControl &flow);

    /// Bits per second in force: the standard rate, or CustomBaudRate.
    int effectiveBaudRate() const;

signals:
    void AfterOpen();
    void AfterClose();
    /// Bytes have arrived; count is the number waiting for ReadStr, never 0.
    void RxChar(int count);
    /// The device went away while connected: the port has already been
    /// closed (AfterClose has run). Raised once per loss.
    void failed(const QString &message);

private:
    void lineSettingsChanged();
    void applyLineSettings();
    void applyModemLines();
    void onReadyRead();
    void announceReceived();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void handleLostDevice();
    [[noreturn]] void throwOpenError();

    /// The shortest time between two received-characters events under a
    /// stream of bytes.
    static constexpr qint64 RxBatchMs = 20;

    QSerialPort *m_serial;
    QTimer *m_rxBatch;
    QPointer<QSocketNotifier> m_readNotifier; // the port's own, while open
    QElapsedTimer m_sinceAnnounce;
    QByteArray m_received;
    int m_updateDepth = 0;
    bool m_updatePending = false;
    bool m_lossPending = false;
    bool m_writing = false;

    QString m_port;
    TBaudRate m_baudRate = TBaudRate::brCustom;
    int m_customBaudRate = 9600;
    TDataBits m_dataBits = TDataBits::dbEight;
    TStopBits m_stopBits = TStopBits::sbOneStopBit;
    TParityBits m_parity = TParityBits::prNone;
    TComFlowControl m_flowControl;
};
