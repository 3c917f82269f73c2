/*
 * Carries text commands from TCP clients to the generator and its replies back, without blocking
 * and without a thread of its own. The caller's poll loop drives it: addPollFds lists the sockets,
 * and after the wait serve reads those with events and then takes new connections. The client list
 * must not change between these two calls, because results are matched to clients by position.
 */
#include "scpiserver.h"

#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr qsizetype MaxLineBytes = 4096;
}

ScpiServer::ScpiServer(int port, Generator &generator) : m_generator(generator)
{
    // Non-blocking so that accept() can drain the queue and stop; a blocking socket would stall
    // the whole poll loop.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor that throws gets no destructor call, so the socket is closed by hand, after
    // the error text is taken, since close() may change errno.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(m_listen, 4) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (m_listen >= 0)
            close(m_listen);
        throw std::runtime_error(
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(reason).toStdString());
    }
}

ScpiServer::~ScpiServer()
{
    for (const Client &client : m_clients)
        close(client.fd);
    close(m_listen);
}

void ScpiServer::addPollFds(std::vector<pollfd> &fds) const
{
    fds.push_back({m_listen, POLLIN, 0});
    for (const Client &client : m_clients)
        fds.push_back({client.fd, POLLIN, 0});
}

void ScpiServer::serve(const std::vector<pollfd> &fds, std::size_t first)
{
    // New connections wait until the clients are served: adding them first would shift the list
    // against the polled entries.
    const bool incoming = fds[first].revents & POLLIN;
    // Clients in the order they were polled; one that has gone is closed here.
    std::vector<Client> kept;
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        const short events = first + 1 + i < fds.size() ? fds[first + 1 + i].revents : 0;
        // Any event leads to a read, including a hang-up or error without POLLIN, since the read
        // is what reveals that the client has gone.
        if (events && !receive(m_clients[i])) {
            close(m_clients[i].fd);
            continue;
        }
        kept.push_back(std::move(m_clients[i]));
    }
    m_clients = std::move(kept);
    if (incoming)
        accept();
}

void ScpiServer::accept()
{
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_clients.push_back({fd, {}});
    }
}

// Reads until the socket is empty and handles each complete line on the way. False tells serve to
// close the client; an unfinished line is then dropped.
bool ScpiServer::receive(Client &client)
{
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(client.fd, buffer, sizeof buffer);
        if (n == 0)
            return false;
        // Nothing more to read for now, or interrupted by a signal: the client stays, and poll
        // reports any waiting data again.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        client.partial.append(buffer, n);
        qsizetype end;
        // One read may hold several commands or half of one. "A\nB" handles "A" now and keeps "B"
        // until its line feed arrives.
        while ((end = client.partial.indexOf('\n')) >= 0) {
            const QByteArray line = client.partial.left(end);
            client.partial.remove(0, end + 1);
            for (const QByteArray &reply : m_generator.handle(line)) {
                const QByteArray out = reply + '\n';
                if (write(client.fd, out.constData(), out.size()) < 0)
                    return false;
            }
        }
        // Checked after the complete lines are taken out, so only an unfinished line counts
        // towards the limit, not a burst of short ones.
        if (client.partial.size() > MaxLineBytes)
            client.partial.clear();
    }
}
