#pragma once

#include "generator.h"

#include <QByteArray>

#include <poll.h>
#include <vector>

/// The generator's text port: TCP on 127.0.0.1, any number of clients, one command line at a time ending
/// in a line feed. Polled together with the meter's line.
class ScpiServer
{
public:
    /// Listens on the port; throws std::runtime_error when it cannot.
    ScpiServer(int port, Generator &generator);
    ~ScpiServer();
    ScpiServer(const ScpiServer &) = delete;
    ScpiServer &operator=(const ScpiServer &) = delete;

    /// Appends the descriptors to wait on.
    void addPollFds(std::vector<pollfd> &fds) const;
    /// Serves what the wait found, from fds[first] on, in addPollFds's order.
    void serve(const std::vector<pollfd> &fds, std::size_t first);

private:
    struct Client {
        int fd = -1;
        QByteArray partial;
    };
    void accept();
    bool receive(Client &client);

    Generator &m_generator;
    int m_listen = -1;
    std::vector<Client> m_clients;
};
