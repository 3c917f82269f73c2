#pragma once

#include "support/spawn.h"

#include <QString>

/// A real ser2net serving one device on free loopback ports: raw TCP on
/// rawPort(), telnet with RFC 2217 on telnetPort().
class Ser2net
{
public:
    /// The configuration goes into folder.
    Ser2net(const QString &device, const QString &folder);
    ~Ser2net();

    /// Starts ser2net, on the same ports again after a stop; false with
    /// error() when it does not listen within a generous time. A first start
    /// whose ports were taken meanwhile tries others.
    bool start();
    /// Kills it at once, as a crashed or powered-off server would go.
    void kill();
    const QString &error() const { return m_error; }
    /// The running server's process id, 0 when none runs.
    qint64 pid() const { return m_process.pid(); }

    int rawPort() const { return m_rawPort; }
    int telnetPort() const { return m_telnetPort; }
    QString rawName() const { return QStringLiteral("socket://127.0.0.1:%1").arg(m_rawPort); }
    QString telnetName() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_telnetPort); }

    /// A loopback port nothing listens on at the moment.
    static int freePort();

private:
    bool startOnce();

    QString m_device;
    /// It has listened once: its ports are the ones the tests use.
    bool m_started = false;
    QString m_config;
    int m_rawPort;
    int m_telnetPort;
    Spawned m_process;
    QString m_log;
    QString m_error;
};
