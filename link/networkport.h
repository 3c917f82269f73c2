#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

/// A port name that is a network address: "socket://HOST:PORT" for a raw TCP
/// stream, "rfc2217://HOST:PORT" for telnet with the COM-PORT option. HOST is
/// a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkPort {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    QString host;
    int port = 0; ///< 0 when the name holds no valid port number

    bool valid() const { return !host.isEmpty() && port > 0; }
    /// HOST:PORT as a box names the peer, an IPv6 address in brackets.
    QString where() const;
};

/// The address of a network port name; none for a device name.
std::optional<NetworkPort> networkPort(const QString &name);

/// The outcome of connecting: a connected, non-blocking socket descriptor, or
/// the system's error number (0 when the resolver failed for a reason of its
/// own) and, for a name that could not be looked up, a sentence naming it
/// with the resolver's words.
struct NetworkConnection {
    int descriptor = -1;
    int error = 0;
    QString detail;
};

/// Connects to a network port without ever blocking its thread: the name is
/// looked up on a thread of its own, and the connection is waited for by the
/// event loop. Each address the name has is tried in turn, all within one
/// time limit. The socket has TCP keepalive on, so a dead peer is noticed
/// within about a minute.
class NetworkConnector : public QObject
{
    Q_OBJECT
public:
    explicit NetworkConnector(QObject *parent = nullptr);
    ~NetworkConnector() override;

    /// Starts connecting, dropping an attempt still running; finished comes
    /// later, never from within this call.
    void start(const NetworkPort &address, int timeoutMs);
    /// Drops a running attempt; it reports nothing.
    void abort();

signals:
    /// Once for each attempt that was not dropped. The receiver owns a
    /// descriptor it is given.
    void finished(const NetworkConnection &result);

private:
    struct Lookup;
    struct Address;

    void onLookedUp();
    void tryNext();
    void onConnectDone();
    void finish(NetworkConnection result);
    void dropSocket();
    void failLater(int error);

    QTimer *m_deadline;
    std::shared_ptr<Lookup> m_lookup;
    QSocketNotifier *m_lookupDone = nullptr;
    NetworkPort m_address;
    std::vector<Address> m_addresses;
    std::size_t m_next = 0;
    int m_fd = -1;
    int m_lastError = 0;
    QSocketNotifier *m_writable = nullptr;
    /// Changes whenever an attempt ends or is dropped, so a late report of it is dropped too.
    int m_attempt = 0;
};
