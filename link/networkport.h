#pragma once

#include <QString>
#include <optional>

/// A port name that is a network address: "socket://HOST:PORT" for a raw TCP
/// stream, "rfc2217://HOST:PORT" for telnet with the COM-PORT option. HOST is
/// a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkPort {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    QString host;
    int port = 0; ///< 0 when the name holds no valid port number

    bool valid() const { return !host.isEmpty() && port > 0; }
};

/// The address of a network port name; none for a device name.
std::optional<NetworkPort> networkPort(const QString &name);

/// The outcome of connecting: a connected, non-blocking socket descriptor, or
/// the system's error number (the resolver's for a name it could not look up)
/// and, for a host that was not found, a sentence naming it.
struct NetworkConnection {
    int descriptor = -1;
    int error = 0;
    QString detail;
};

/// Resolves the host and connects, waiting at most timeoutMs for the
/// connection. The socket has TCP keepalive on, so a dead peer is noticed
/// within about a minute.
NetworkConnection connectTo(const NetworkPort &address, int timeoutMs);
