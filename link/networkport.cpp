#include "link/networkport.h"

#include <QDeadlineTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

std::optional<NetworkPort> networkPort(const QString &name)
{
    NetworkPort address;
    QString rest;
    for (const auto &[prefix, kind] : {std::pair{QLatin1String("socket://"), NetworkPort::Kind::Raw},
                                       std::pair{QLatin1String("rfc2217://"), NetworkPort::Kind::Rfc2217}}) {
        if (name.startsWith(prefix, Qt::CaseInsensitive)) {
            address.kind = kind;
            rest = name.mid(prefix.size());
            break;
        }
    }
    if (rest.isNull())
        return std::nullopt;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || rest.mid(close + 1, 1) != QLatin1String(":"))
            return address;
        address.host = rest.mid(1, close - 1);
        portText = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 || rest.left(colon).contains(QLatin1Char(':')))
            return address;
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (ok && port > 0 && port <= 65535 && !portText.startsWith(QLatin1Char('+')))
        address.port = port;
    return address;
}

#ifdef Q_OS_UNIX

namespace
{

void keepAlive(int fd)
{
    // Idle 20 s, then six probes 5 s apart: a dead peer is noticed within
    // about a minute; data that stays unacknowledged as long ends it too.
    const int on = 1, idle = 20, interval = 5, count = 6;
    const unsigned int unacknowledgedMs = 60000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#ifdef TCP_USER_TIMEOUT
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
#endif
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/// Connects one address; the descriptor, or -1 with errno set.
int connectOne(const addrinfo &info, QDeadlineTimer deadline)
{
    const int fd =
        ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&pfd, 1, int(deadline.remainingTime()));
            } while (ready < 0 && errno == EINTR);
            socklen_t length = sizeof error;
            if (ready == 0)
                error = ETIMEDOUT;
            else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    keepAlive(fd);
    return fd;
}

} // namespace

NetworkConnection connectTo(const NetworkPort &address, int timeoutMs)
{
    NetworkConnection result;
    if (!address.valid()) {
        result.error = EINVAL;
        return result;
    }
    const QDeadlineTimer deadline(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray service = QByteArray::number(address.port);
    const int lookup = ::getaddrinfo(host.constData(), service.constData(), &hints, &found);
    if (lookup != 0) {
        result.error = lookup == EAI_SYSTEM ? errno : lookup;
        result.detail = QStringLiteral("The host %1 could not be found.").arg(address.host);
        return result;
    }
    result.error = ETIMEDOUT;
    for (const addrinfo *info = found; info && !deadline.hasExpired(); info = info->ai_next) {
        result.descriptor = connectOne(*info, deadline);
        if (result.descriptor >= 0) {
            result.error = 0;
            break;
        }
        result.error = errno;
    }
    ::freeaddrinfo(found);
    return result;
}

#else

NetworkConnection connectTo(const NetworkPort &, int)
{
    NetworkConnection result;
    result.error = ENOSYS;
    return result;
}

#endif
