#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

/// A child process started by posix_spawn, its output and errors to a file.
/// QProcess starts its children by a clone() of its own, which
/// ThreadSanitizer cannot follow; a test that runs under it starts them so.
class Spawned
{
public:
    Spawned() = default;
    ~Spawned();
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    /// Starts program (looked up on PATH) with arguments; false when it could not be.
    bool start(const QString &program, const QStringList &arguments, const QString &outputPath);
    /// 0 when none runs.
    pid_t pid() const { return m_pid; }
    bool running();
    /// Kills it and waits for it.
    void kill();
    /// Waits up to timeoutMs for it to end; its exit code, -1 when it did not end normally in time.
    int wait(int timeoutMs);

private:
    pid_t m_pid = 0;
};
