#pragma once

#include <QString>

/// A pseudo-terminal whose slave side stands in for the meter's serial port, reachable through a symbolic
/// link. The slave is left closed, so the master reports a hang-up until a reader opens the link.
class PtyLink
{
public:
    /// Opens the pseudo-terminal and points linkPath at its slave. An existing symbolic link is replaced;
    /// any other file there is refused. Throws std::runtime_error with the reason.
    explicit PtyLink(const QString &linkPath);
    /// Closes the master and removes the link, unless it has been pointed elsewhere meanwhile.
    ~PtyLink();

    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    /// Non-blocking master side: what is written here, the reader of the link receives.
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    QString linkPath() const { return m_linkPath; }

private:
    int m_master = -1;
    QString m_slavePath;
    QString m_linkPath;
};
