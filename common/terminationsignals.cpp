/*
 * Carries a signal from its handler to the event loop through a socket pair. The constructor makes
 * the pair and its notifier before it installs the handlers; the handler writes the signal number,
 * and onSignal() reads it back and emits it. The destructor takes this down in reverse order.
 */
#include "common/terminationsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace
{

// The socket pair's ends; the handler may touch nothing but these.
int s_writeEnd = -1;
int s_readEnd = -1;

void setDisposition(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

void onTerminationSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    // A second signal ends the program even when the window cannot close.
    setDisposition(SIGTERM, SIG_DFL);
    setDisposition(SIGINT, SIG_DFL);
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace
#endif

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (s_writeEnd >= 0)
        return; // one per process: the handlers are process-wide
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return;
    // Non-blocking, so that a full socket cannot stall the handler and the read loop in onSignal()
    // ends once the socket is empty.
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    s_writeEnd = ends[0];
    s_readEnd = ends[1];
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignal);
    setDisposition(SIGTERM, onTerminationSignal);
    setDisposition(SIGINT, onTerminationSignal);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    // The handlers go first: one that ran after the close would write to a closed descriptor.
    setDisposition(SIGTERM, SIG_DFL);
    setDisposition(SIGINT, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_writeEnd);
    ::close(s_readEnd);
    s_writeEnd = -1;
    s_readEnd = -1;
#endif
}

void TerminationSignals::onSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    int signalNumber = 0;
    // Drains the socket, as the notifier fires while bytes remain; of several numbers the last is
    // kept.
    while (::read(s_readEnd, &byte, 1) == 1)
        signalNumber = byte;
    if (signalNumber == 0)
        return;
    emit arrived(signalNumber);
#endif
}
