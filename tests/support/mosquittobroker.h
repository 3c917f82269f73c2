#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

/// A real mosquitto on a free loopback port, its configuration, persistence,
/// certificates and password file in folder; on the same port again after a
/// stop.
class MosquittoBroker
{
public:
    explicit MosquittoBroker(const QString &folder);
    ~MosquittoBroker();

    /// TLS with a certificate for serverName (a DNS name or an address),
    /// signed by a test authority made here; caFile() is that authority.
    /// False with error() when openssl fails.
    bool useTls(const QString &serverName);
    QString caFile() const { return m_folder + QStringLiteral("/ca.crt"); }
    /// Only these users, with these passwords; each may use the topics
    /// under its acl prefix (user -> "site/meter1").
    bool usePasswords(const QMap<QString, QString> &passwords, const QMap<QString, QString> &acl);

    /// Starts the broker; false with error() when it does not listen.
    bool start();
    /// Ends it as an administrator would (SIGTERM; it saves its sessions).
    void stop();
    const QString &error() const { return m_error; }
    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString log() const;

    /// Runs a program to its end; false with error() when it fails.
    bool run(const QString &program, const QStringList &arguments);

private:
    QString m_folder;
    int m_port;
    bool m_tls = false;
    bool m_passwords = false;
    QProcess m_process;
    QString m_error;
};
