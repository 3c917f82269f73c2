#include "link/networkport.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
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

QString NetworkPort::where() const
{
    const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(name).arg(port);
}

#ifdef Q_OS_UNIX

namespace
{

void keepAlive(int fd)
{
    // Idle 20 s, then six probes 5 s apart: a dead peer is noticed within
    // about a minute; data that stays unacknowledged as long ends it too.
    const int on = 1, idle = 20, interval = 5, count = 6;
    // A silent peer is given up after 20 + 6 × 5 = 50 s. Keepalive does not probe while sent data
    // awaits its acknowledgement, so that case has its own limit of 60 s.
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

/// The threads that look names up. A resolver can take many seconds on a bad
/// network, and no connector waits for one; but none may outlive the
/// program: those still running at its end are cancelled (getaddrinfo waits
/// in cancellation points) and every one is joined.
class LookupThreads
{
public:
    static LookupThreads &instance()
    {
        static LookupThreads threads;
        return threads;
    }
    /// Throws std::system_error when no thread can be had.
    void start(std::function<void()> work)
    {
        const std::lock_guard lock(m_mutex);
        // Those that have finished are joined as new ones start.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load(std::memory_order_acquire)) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::move(work), done] {
            work();
            done->store(true, std::memory_order_release);
        });
        m_threads.push_back({std::move(thread), std::move(done)});
    }
    ~LookupThreads()
    {
        const std::lock_guard lock(m_mutex);
        for (Running &running : m_threads) {
            if (!running.done->load(std::memory_order_acquire))
                ::pthread_cancel(running.thread.native_handle());
            running.thread.join();
        }
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::list<Running> m_threads;
};

} // namespace

/// One name lookup, shared by the connector and the thread that runs it, so
/// a connector that gives up never waits for the resolver: the last owner
/// frees it. The thread signals the event descriptor when it is done.
struct NetworkConnector::Lookup {
    // Closed only with the last owner. If the connector closed it on giving up, the thread could
    // later write to an unrelated file that had been given the same number.
    int event = -1;
    QByteArray host;
    QByteArray service;
    addrinfo *found = nullptr;
    int status = 0;
    int systemError = 0;
    // Set last by the thread, with release order, so a reader that sees true through an acquire
    // load also sees found, status and systemError.
    std::atomic<bool> done{false};

    ~Lookup()
    {
        if (found)
            ::freeaddrinfo(found);
        if (event >= 0)
            ::close(event);
    }
};

struct NetworkConnector::Address {
    sockaddr_storage address;
    socklen_t length;
    int family;
    int type;
    int protocol;
};

NetworkConnector::NetworkConnector(QObject *parent) : QObject(parent), m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        NetworkConnection result;
        result.error = ETIMEDOUT;
        finish(result);
    });
}

NetworkConnector::~NetworkConnector()
{
    abort();
}

void NetworkConnector::start(const NetworkPort &address, int timeoutMs)
{
    abort();
    m_address = address;
    m_lastError = ETIMEDOUT;
    m_deadline->start(timeoutMs);
    if (!address.valid()) {
        failLater(EINVAL);
        return;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->event < 0) {
        failLater(errno);
        return;
    }
    lookup->host = address.host.toUtf8();
    lookup->service = QByteArray::number(address.port);
    m_lookup = lookup;
    m_lookupDone = new QSocketNotifier(lookup->event, QSocketNotifier::Read, this);
    connect(m_lookupDone, &QSocketNotifier::activated, this, &NetworkConnector::onLookedUp);
    // A resolver can take many seconds on a bad network; it must not hold up
    // this thread, so it runs on one of its own.
    try {
        LookupThreads::instance().start([lookup] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            lookup->status =
                ::getaddrinfo(lookup->host.constData(), lookup->service.constData(), &hints, &lookup->found);
            lookup->systemError = errno;
            lookup->done.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(lookup->event, &one, sizeof one);
        });
    } catch (const std::system_error &e) {
        // No thread to be had: the system is out of them, which is the error.
        delete std::exchange(m_lookupDone, nullptr);
        m_lookup.reset();
        failLater(e.code().value());
    }
}

void NetworkConnector::abort()
{
    // Makes a report still queued by failLater() stale. A lookup thread is not stopped; it merely
    // loses this owner, and its result is freed when it ends.
    ++m_attempt;
    delete m_lookupDone;
    m_lookupDone = nullptr;
    m_lookup.reset();
    // The notifier goes before the descriptor it watches is closed.
    dropSocket();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_addresses.clear();
    m_next = 0;
    m_deadline->stop();
}

// Removes only the notifier. m_fd stays open for the caller to close or hand over.
void NetworkConnector::dropSocket()
{
    delete m_writable;
    m_writable = nullptr;
}

void NetworkConnector::onLookedUp()
{
    const std::shared_ptr<Lookup> lookup = std::exchange(m_lookup, {});
    delete std::exchange(m_lookupDone, nullptr);
    if (!lookup || !lookup->done.load(std::memory_order_acquire))
        return;
    if (lookup->status != 0) {
        // The resolver's codes are its own, not the system's error numbers:
        // only EAI_SYSTEM has one, and the resolver's words say the rest.
        NetworkConnection result;
        const int status = lookup->status;
        result.error = status == EAI_SYSTEM ? lookup->systemError : 0;
        const QString why = status == EAI_SYSTEM ? QString::fromLocal8Bit(std::strerror(lookup->systemError))
                                                 : QString::fromLocal8Bit(::gai_strerror(status));
        if (status == EAI_AGAIN)
            result.detail =
                QStringLiteral("The name server did not answer for %1 (%2).").arg(m_address.host, why);
        else if (status == EAI_NONAME || status == EAI_FAIL
#ifdef EAI_NODATA
                 || status == EAI_NODATA
#endif
        )
            result.detail = QStringLiteral("The host %1 could not be found (%2).").arg(m_address.host, why);
        else
            result.detail =
                QStringLiteral("The host %1 could not be looked up (%2).").arg(m_address.host, why);
        finish(result);
        return;
    }
    for (const addrinfo *info = lookup->found; info; info = info->ai_next) {
        if (info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address{};
        std::memcpy(&address.address, info->ai_addr, info->ai_addrlen);
        address.length = info->ai_addrlen;
        address.family = info->ai_family;
        address.type = info->ai_socktype;
        address.protocol = info->ai_protocol;
        m_addresses.push_back(address);
    }
    tryNext();
}

void NetworkConnector::tryNext()
{
    while (m_next < m_addresses.size()) {
        // m_next moves on before the attempt, so a later call from onConnectDone() goes on with
        // the following address.
        const Address &address = m_addresses[m_next++];
        m_fd = ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
        if (m_fd < 0) {
            m_lastError = errno;
            continue;
        }
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address.address), address.length) == 0) {
            onConnectDone();
            return;
        }
        if (errno == EINPROGRESS) {
            m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
            connect(m_writable, &QSocketNotifier::activated, this, &NetworkConnector::onConnectDone);
            return;
        }
        m_lastError = errno;
        ::close(m_fd);
        m_fd = -1;
    }
    NetworkConnection result;
    result.error = m_lastError;
    finish(result);
}

void NetworkConnector::onConnectDone()
{
    dropSocket();
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket may also be one whose connection failed; SO_ERROR tells which.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        m_lastError = error;
        ::close(m_fd);
        m_fd = -1;
        tryNext();
        return;
    }
    keepAlive(m_fd);
    NetworkConnection result;
    // Taken out of m_fd, or the abort() in finish() would close the socket being handed over.
    result.descriptor = std::exchange(m_fd, -1);
    finish(result);
}

void NetworkConnector::finish(NetworkConnection result)
{
    // Clearing the attempt before the signal lets a receiver call start() from its slot without
    // the new attempt being wiped afterwards.
    abort();
    emit finished(result);
}

#else

NetworkConnector::NetworkConnector(QObject *parent) : QObject(parent), m_deadline(new QTimer(this)) {}

NetworkConnector::~NetworkConnector() = default;

void NetworkConnector::start(const NetworkPort &, int)
{
    abort();
    failLater(ENOSYS);
}

// No socket, lookup or running timer exists here, so a queued report is all there is to drop.
void NetworkConnector::abort()
{
    ++m_attempt;
}

void NetworkConnector::finish(NetworkConnection result)
{
    abort();
    emit finished(result);
}

#endif

void NetworkConnector::failLater(int error)
{
    // Reported from the event loop all the same, as every outcome is, unless
    // the attempt is dropped first.
    QTimer::singleShot(0, this, [this, error, attempt = m_attempt] {
        // If start() fails as attempt 5 and is called again, m_attempt is 6 and the report of 5 is
        // dropped. The same holds when the deadline fires first.
        if (attempt != m_attempt)
            return;
        NetworkConnection result;
        result.error = error;
        finish(result);
    });
}
