/*
 * Sets up and runs a mosquitto process for a test, with each file it needs in one folder. useTls()
 * and usePasswords() prepare files there and set a flag; start() turns the flags into
 * configuration lines, so they take effect at the next start. The port is chosen once, in the
 * constructor, so stop() followed by start() brings the broker back where its clients expect it.
 * Failures of the helper programs and of the start leave their text in m_error.
 */
#include "support/mosquittobroker.h"

#include "support/ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

MosquittoBroker::MosquittoBroker(const QString &folder) : m_folder(folder), m_port(Ser2net::freePort()) {}

MosquittoBroker::~MosquittoBroker()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(20000);
    }
}

// The program works inside the folder, so callers can pass bare file names such as ca.crt. Both
// output channels are merged, because tools such as openssl explain a failure on standard error. A
// program that cannot start, runs past 60 seconds, crashes or exits with a code other than 0
// counts as failed.
bool MosquittoBroker::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool MosquittoBroker::useTls(const QString &serverName)
{
    const bool address = serverName.front().isDigit();
    const QString san = (address ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + serverName;
    QFile ext(m_folder + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write(QStringLiteral("subjectAltName=%1\n").arg(san).toUtf8());
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    // The order matters: the authority's key and certificate first, then the server's key and
    // request, then the authority signs that request. The first failure skips the rest and leaves
    // m_tls false, so start() writes no TLS lines. -nodes leaves the keys without a passphrase,
    // which nobody could type for the broker. The alternative name comes in by -extfile at the
    // signing step.
    m_tls = run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=Test authority", "-keyout", "ca.key", "-out", "ca.crt"}) &&
            run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + serverName, "-keyout",
                          "server.key", "-out", "server.csr"}) &&
            run(openssl, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"});
    return m_tls;
}

// Call it before start(). Users come in the map's key order, and the first one that
// mosquitto_passwd refuses ends the work with m_passwords unchanged.
bool MosquittoBroker::usePasswords(const QMap<QString, QString> &passwords, const QMap<QString, QString> &acl)
{
    const QString file = m_folder + QStringLiteral("/passwords");
    QFile::remove(file);
    bool first = true;
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it) {
        QStringList arguments{"-b", file, it.key(), it.value()};
        // -c creates the password file and would overwrite an existing one, so it goes with the
        // first user alone; later users are added to the file.
        if (first)
            arguments.prepend(QStringLiteral("-c"));
        first = false;
        if (!run(QStringLiteral("mosquitto_passwd"), arguments))
            return false;
    }
    QFile aclFile(m_folder + QStringLiteral("/acl"));
    if (!aclFile.open(QIODevice::WriteOnly))
        return false;
    // A topic line belongs to the user line above it. The prefix site/meter1 becomes
    // site/meter1/#, which covers that topic and all below it.
    for (auto it = acl.cbegin(); it != acl.cend(); ++it)
        aclFile.write(QStringLiteral("user %1\ntopic readwrite %2/#\n\n").arg(it.key(), it.value()).toUtf8());
    aclFile.close();
    m_passwords = true;
    return true;
}

// Writes the configuration afresh at each call, starts the process and returns once a TCP
// connection succeeds. A started process is not enough, as it may still be reading its files or
// fail to bind the port.
bool MosquittoBroker::start()
{
    QFile config(m_folder + QStringLiteral("/mosquitto.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = config.errorString();
        return false;
    }
    // The first arg() fills %1 with the port, the second fills both places of %2 with the folder.
    QString text = QStringLiteral("per_listener_settings false\n"
                                  "listener %1 127.0.0.1\n"
                                  "persistence true\n"
                                  "persistence_location %2/\n"
                                  "autosave_interval 1\n"
                                  "max_queued_messages 1000000\n"
                                  "max_inflight_messages 100\n"
                                  "log_dest file %2/mosquitto.log\n"
                                  "log_type error\nlog_type warning\nlog_type notice\n"
                                  // Started as root it would switch to a user
                                  // who cannot read this folder.
                                  "user root\n")
                       .arg(m_port)
                       .arg(m_folder);
    if (m_tls)
        text +=
            QStringLiteral("cafile %1/ca.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n").arg(m_folder);
    if (m_passwords)
        text += QStringLiteral("allow_anonymous false\npassword_file %1/passwords\nacl_file %1/acl\n")
                    .arg(m_folder);
    else
        text += QStringLiteral("allow_anonymous true\n");
    config.write(text.toUtf8());
    config.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
    if (!m_process.waitForStarted(20000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    // Each round uses a new socket and tries to connect before it looks at the deadline, so there
    // is at least one attempt. A broker that has ended stops the loop at once instead of using up
    // the 30 seconds.
    for (;;) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        if (probe.waitForConnected(2000))
            return true;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            // The log file is added because the configuration sends mosquitto's messages there and
            // the process output may be empty.
            m_error = QStringLiteral("mosquitto does not listen: ") +
                      QString::fromLocal8Bit(m_process.readAll()) + log();
            return false;
        }
        QThread::msleep(50);
    }
}

// Returns after the process has ended, or after the second wait, so that a following start() can
// bind the port again. SIGKILL comes in when 20 seconds of SIGTERM were not enough.
void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(20000);
    }
}

QString MosquittoBroker::log() const
{
    QFile file(m_folder + QStringLiteral("/mosquitto.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
