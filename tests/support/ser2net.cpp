#include "support/ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>

namespace
{

bool listening(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address and field 3 the state, where 0A means listening;
        // established connections on the same port carry another state and do not count.
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

} // namespace

int Ser2net::freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose; the socket closes on return, which leaves the port free for
    // ser2net to bind.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

Ser2net::Ser2net(const QString &device, const QString &folder)
    : m_device(device), m_config(folder + QStringLiteral("/ser2net.yaml")), m_rawPort(freePort()),
      m_telnetPort(freePort())
{
    // Each call has closed its socket before the next one asks, so the system may hand out the
    // same number twice.
    while (m_telnetPort == m_rawPort)
        m_telnetPort = freePort();
}

Ser2net::~Ser2net()
{
    kill();
}

bool Ser2net::start()
{
    // A free port is free only when it was looked at: another process can
    // take it before ser2net binds it. Then ser2net ends, and the first
    // start tries other ports; a restart must keep its ports.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (startOnce())
            return true;
        if (m_started)
            return false;
        kill();
        m_rawPort = freePort();
        do
            m_telnetPort = freePort();
        while (m_telnetPort == m_rawPort);
    }
    return false;
}

bool Ser2net::startOnce()
{
    // "local": a pty has no modem lines to wait for.
    const QString connection = QStringLiteral("connection: &%1\n"
                                              "  accepter: %2\n"
                                              "  connector: serialdev,%3,9600n81,local\n"
                                              "  options:\n"
                                              "    kickolduser: true\n");
    QFile file(m_config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = file.errorString();
        return false;
    }
    file.write(
        connection.arg(QStringLiteral("raw"), QStringLiteral("tcp,127.0.0.1,%1").arg(m_rawPort), m_device)
            .toUtf8());
    file.write(connection
                   .arg(QStringLiteral("rfc2217"),
                        QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(m_telnetPort), m_device)
                   .toUtf8());
    file.close();
    m_log = m_config + QStringLiteral(".log");
    if (!m_process.start(QStringLiteral("ser2net"),
                         {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), m_config},
                         m_log)) {
        m_error = QStringLiteral("ser2net could not be started");
        return false;
    }
    // Listening, as the system's socket table shows: a probing connection
    // would make ser2net open the device, and hold it for a moment after.
    const QDeadlineTimer deadline(20000);
    while (!listening(m_rawPort) || !listening(m_telnetPort)) {
        if (deadline.hasExpired() || !m_process.running()) {
            QFile log(m_log);
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("ser2net does not listen: ") + QString::fromLocal8Bit(log.readAll());
            return false;
        }
        QThread::msleep(50);
    }
    m_started = true;
    return true;
}

void Ser2net::kill()
{
    m_process.kill();
}
