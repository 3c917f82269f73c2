/*
 * Starts one child process at a time and keeps track of it by its pid. m_pid is nonzero from a
 * successful start() until running(), wait() or kill() has collected the child with waitpid(). It
 * must be cleared then, because the system may give the number to another process.
 */
#include "support/spawn.h"

#include <QDeadlineTimer>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

Spawned::~Spawned()
{
    kill();
}

// A child still running from an earlier start is killed first.
bool Spawned::start(const QString &program, const QStringList &arguments, const QString &outputPath)
{
    kill();
    // argv holds pointers into these byte arrays, so owned must live until posix_spawnp() has
    // returned.
    std::vector<QByteArray> owned{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        owned.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray output = outputPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: descriptor 1 becomes the file, then 2 becomes a copy of it. The two share
    // one file position, so output and errors do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return false;
    m_pid = pid;
    return true;
}

// Collecting an ended child discards its exit code, so a wait() after a false here returns -1.
bool Spawned::running()
{
    if (m_pid == 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return false;
    }
    return true;
}

void Spawned::kill()
{
    // With pid 0, ::kill() would signal the test's own process group.
    if (m_pid == 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}

// A child that exits with 3 gives 3, one ended by a signal gives -1. After a timeout the child
// runs on and m_pid stays set.
int Spawned::wait(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_pid != 0) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (deadline.hasExpired())
            return -1;
        QThread::msleep(10);
    }
    return -1;
}
