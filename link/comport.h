#pragma once

#include "common/monotonic.h"
#include "intake/reading.h"
#include "link/linksettings.h"
#include "link/portidentity.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class PortWorker;
class QThread;
struct LineInbox;

/// The one serial port of the program. It hides QSerialPort behind the few
/// operations the window needs; every failure raises EComPort with a fixed
/// message and, where the system gave a cause, " (Error: N)".
///
/// The line itself is served on a thread of its own, which joins the received
/// bytes into whole lines. Opening, closing and settings wait for that thread;
/// writes never wait.
class TComPort : public QObject
{
    Q_OBJECT
public:
    /// Lines are stamped, and commands timed, by clock (the system's by default).
    explicit TComPort(QObject *parent = nullptr, Clock clock = {});
    ~TComPort() override;

    static QString DefaultPort();

    /// Configures the line (line settings), raises DTR and lowers RTS, then
    /// runs AfterOpen. On failure the device is released and EComPort raised.
    /// Opening an open port, or one still connecting, does nothing.
    ///
    /// A network port (see networkport.h) is only started here: the window
    /// never waits on the network. status() says it is connecting; then
    /// AfterOpen and openFinished() with no error, or openFinished() with the
    /// error text that a serial port would raise.
    ///
    /// After the device was lost, the name is opened again only for the same
    /// device: one that tells who it is (see PortIdentity) and is someone else
    /// is refused with ENODEV, and status() says the port waits for the same
    /// adapter. A close by the user, or choosing the port again, ends that.
    void Open();
    /// Hands on the lines received so far, releases the device, then runs
    /// AfterClose. Closing a closed port does nothing.
    /// Closing a network port that is still connecting gives the attempt up.
    void Close();
    bool Connected() const { return m_connected; }
    /// A network port is connecting: Open was called and has not ended.
    bool Opening() const { return m_opening; }

    /// Queues the bytes as they are and returns at once; an empty text sends
    /// nothing, and so does a closed port. Each write must reach the line
    /// within 100 ms per byte plus 1000 ms; otherwise what is unsent is dropped
    /// and failed() reports it.
    void WriteStr(const QByteArray &text);
    /// Takes at most count of the whole lines received (possibly none), oldest
    /// first. Received NUL bytes and empty lines never come out. At most
    /// LineInbox::MaxLines lines wait here; a network peer is held back
    /// meanwhile, and a serial line's surplus is dropped and reported.
    ReceivedLines ReadLines(int count);

    /// Stores the basic settings under [ComPort] of an INI file.
    void StoreSettings(const QString &iniPath);
    /// Loads the basic settings; a missing file or key keeps the setting.
    void LoadSettings(const QString &iniPath);

    /// While updates are open, line setting changes are only recorded; the
    /// last EndUpdate applies them to an open line in one step.
    void BeginUpdate();
    void EndUpdate();

    const LineSettings &Settings() const { return m_settings; }
    const QString &Port() const { return m_settings.port; }
    TBaudRate BaudRate() const { return m_settings.baudRate; }
    int CustomBaudRate() const { return m_settings.customBaudRate; }
    TDataBits DataBits() const { return m_settings.dataBits; }
    TStopBits StopBits() const { return m_settings.stopBits; }
    TParityBits Parity() const { return m_settings.parity; }
    const TComFlowControl &FlowControl() const { return m_settings.flowControl; }

    /// Takes all the settings together: the line settings reach an open line
    /// in one step, then a new name closes the port and opens it under that
    /// name with every new setting.
    void setSettings(const LineSettings &settings);

    /// A new name while connected closes the port and opens it under the new name.
    void setPort(const QString &port);
    void setBaudRate(TBaudRate rate);
    void setCustomBaudRate(int rate);
    void setDataBits(TDataBits bits);
    void setStopBits(TStopBits bits);
    void setParity(TParityBits parity);
    void setFlowControl(const TComFlowControl &flow);

    /// Bits per second in force: the standard rate, or CustomBaudRate.
    int effectiveBaudRate() const { return m_settings.effectiveBaudRate(); }
    /// Bytes written and not yet on the line.
    qint64 pendingWriteBytes() const;
    /// Whole lines read from the line since it was last opened, handed on or not.
    qint64 linesRead() const;
    /// Whole lines the reader has handed on since the port was made, kept or
    /// lost; the rest of those read wait for their frame.
    qint64 linesHandedOn() const;

    /// Replaces where device identities come from (the system by default).
    void setPortInfo(std::shared_ptr<const PortInfoSource> source);

signals:
    void AfterOpen();
    void AfterClose();
    /// The connecting of a network port ended: error is empty when it came
    /// up (AfterOpen has run), else the reason, as EComPort would carry it.
    void openFinished(const QString &error);
    /// Whole lines have arrived; count is the number waiting for ReadLines, never 0.
    void RxChar(int count);
    /// The line took a WriteStr's bytes at monotonicMs, by the port's clock;
    /// once per WriteStr that wrote, in order, and before any RxChar for a
    /// line stamped later.
    void commandWritten(qint64 monotonicMs);
    /// A failure found after the call that caused it returned: the device
    /// went away (the port has already been closed, AfterClose has run), or a
    /// write failed or ran out of time. Raised once per failure.
    void failed(const QString &message);
    /// Something the user should know about the open line that is no
    /// failure, such as a telnet server that takes no line settings.
    void status(const QString &message);

private:
    void setConnected();
    /// Takes the line settings, port aside, and applies them when they changed.
    void setLine(const LineSettings &line);
    void lineSettingsChanged();
    void applyLineSettings();
    /// Takes what the worker handed over and announces it.
    void deliver();
    /// Has the worker close the line, and waits for it.
    void closeWorker();
    void onOpened(int session, const QString &error);
    void onLost(int session, const QString &message);
    void onWriteFailed(int session, const QString &message);

    void checkSameDevice();

    QThread *m_thread;
    std::shared_ptr<const PortInfoSource> m_portInfo;
    /// The device a lost line must come back as; none when any will do.
    std::optional<PortIdentity> m_expected;
    PortWorker *m_worker;
    std::shared_ptr<LineInbox> m_inbox;
    ReceivedLines m_received;
    qsizetype m_receivedBytes = 0;
    /// Lines wait in the inbox for room here.
    bool m_backlog = false;
    /// The line is closing: lines lost are told even while drops go on.
    bool m_closing = false;
    bool m_connected = false;
    bool m_opening = false;
    /// The line settings a network port is connecting with.
    LineSettings m_openingWith;
    int m_session = 0;
    int m_updateDepth = 0;
    bool m_updatePending = false;

    LineSettings m_settings;
};
