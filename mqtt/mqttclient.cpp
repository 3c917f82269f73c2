#include "mqtt/mqttclient.h"

#include "common/ioerror.h"

#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>

namespace
{

/// libmosquitto wants its init once a process before any client.
void initLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}

QByteArray utf8OrNull(const QString &text)
{
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

const char *orNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

} // namespace

/// What the connecting thread leaves for the owner's thread.
/// What the connecting thread leaves for the owner's thread. Whoever is last
/// of the two frees a client that was given up while it was connecting.
struct MqttClient::ConnectResult {
    QMutex mutex;
    bool done = false;
    bool abandoned = false;
    mosquitto *mosq = nullptr;
    int rc = MOSQ_ERR_SUCCESS;
    int osError = 0;
};

MqttClient::MqttClient(QObject *parent) : QObject(parent)
{
    initLibrary();
    m_misc.setInterval(1000);
    connect(&m_misc, &QTimer::timeout, this, &MqttClient::tick);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::attempt);
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(ConnectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, [this] {
        lost(QStringLiteral("Cannot connect to the broker %1: it did not answer")
                 .arg(m_options.target.broker()),
             true);
    });
}

MqttClient::~MqttClient()
{
    m_state = State::Closed;
    // A connecting thread must not outlive the program's libraries.
    tearDown();
    // It frees its client when it ends; the library must still be there then.
    if (m_abandoned)
        m_abandoned->wait();
}

void MqttClient::open(const MqttConnectOptions &options)
{
    close();
    m_options = options;
    m_attempts = 0;
    m_retryMs = FirstRetryMs;
    m_reported = false;
    attempt();
}

void MqttClient::close()
{
    m_retry.stop();
    if (m_mosq && m_state == State::Connected && !m_connector) {
        // A clean DISCONNECT: the broker sends no last will.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_write(m_mosq, 1);
    }
    m_state = State::Closed;
    tearDown();
}

void MqttClient::attempt()
{
    tearDown();
    ++m_attempts;
    m_state = State::Connecting;
    m_pendingFailure.clear();
    m_pendingRetry = true;
    m_credentialsRefused = false;
    m_mosq = mosquitto_new(orNull(m_options.clientId), !m_options.persistentSession, this);
    if (!m_mosq) {
        lost(QStringLiteral("Cannot connect to the broker %1: %2")
                 .arg(m_options.target.broker(), systemErrorText(errno)),
             true);
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_with_flags_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLog);
    const QByteArray user = utf8OrNull(m_options.target.user);
    const QByteArray password = utf8OrNull(m_options.password);
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.constData(), orNull(password));
    if (!m_options.willTopic.isEmpty())
        mosquitto_will_set(m_mosq, m_options.willTopic.constData(), int(m_options.willPayload.size()),
                           m_options.willPayload.constData(), 1, m_options.willRetain);
    if (m_options.target.tls) {
        const QByteArray caFile = m_options.caFile.toLocal8Bit();
        const int rc =
            caFile.isEmpty()
                ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                : mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_reported = false;
            lost(QStringLiteral("Cannot connect to the broker %1: the certificate authority %2 cannot be "
                                "read (%3)")
                     .arg(m_options.target.broker(), m_options.caFile,
                          QString::fromUtf8(mosquitto_strerror(rc))),
                 false);
            return;
        }
        if (m_options.insecure) {
            mosquitto_tls_insecure_set(m_mosq, true);
            mosquitto_tls_opts_set(m_mosq, 0, nullptr, nullptr);
        }
    }

    // The library resolves the host and starts the connection by blocking
    // calls; they run on a thread of their own, which alone touches the
    // client until it ends.
    {
        QMutexLocker lock(&m_logMutex);
        m_lastLog.clear();
        m_lastVerify = X509_V_OK;
    }
    auto result = std::make_shared<ConnectResult>();
    result->mosq = m_mosq;
    m_connectResult = result;
    const QByteArray host = m_options.target.host.toUtf8();
    const int port = m_options.target.port;
    const int keepAlive = m_options.keepAliveSeconds;
    m_connector = QThread::create([=] {
        errno = 0;
        const int rc = mosquitto_connect_async(result->mosq, host.constData(), port, keepAlive);
        const int osError = errno;
        QMutexLocker lock(&result->mutex);
        result->rc = rc;
        result->osError = osError;
        result->done = true;
        if (result->abandoned)
            mosquitto_destroy(result->mosq);
    });
    connect(m_connector, &QThread::finished, this, &MqttClient::attemptStarted);
    m_connectTimeout.start();
    m_connector->start();
}

void MqttClient::attemptStarted()
{
    if (sender() != m_connector)
        return;
    m_connector->wait();
    delete m_connector;
    m_connector = nullptr;
    int rc = 0;
    int osError = 0;
    {
        QMutexLocker lock(&m_connectResult->mutex);
        rc = m_connectResult->rc;
        osError = m_connectResult->osError;
    }
    m_connectResult.reset();
    if (m_state != State::Connecting) {
        tearDown();
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // A certificate refused is refused however early the handshake ended.
        lost(failureText(rc, osError), rc != MOSQ_ERR_TLS);
        return;
    }
    const int fd = mosquitto_socket(m_mosq);
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::readable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::writable);
    m_unaccounted = 0;
    m_misc.start();
    updateWriteNotifier();
}

template <typename Step> void MqttClient::step(Step &&loop)
{
    if (!m_mosq || m_connector)
        return;
    m_inLoop = true;
    errno = 0;
    const int rc = loop();
    const int osError = errno;
    m_inLoop = false;
    if (!m_pendingFailure.isEmpty()) {
        const QString failure = m_pendingFailure;
        m_pendingFailure.clear();
        lost(failure, m_pendingRetry);
        return;
    }
    if (m_state == State::Closed) {
        tearDown();
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(failureText(rc, osError), rc != MOSQ_ERR_TLS);
        return;
    }
    updateWriteNotifier();
}

void MqttClient::readable()
{
    if (!m_mosq)
        return;
    int waiting = 0;
    if (::ioctl(mosquitto_socket(m_mosq), FIONREAD, &waiting) == 0)
        m_unaccounted += waiting;
    step([this] { return mosquitto_loop_read(m_mosq, 1); });
    // Nothing the broker sent that large has ended in a packet: the library
    // would hold it all before looking at it.
    if (m_mosq && m_unaccounted > MaxIncomingPacket)
        lost(QStringLiteral("The broker %1 sent a packet of more than %2 KiB; the connection was closed")
                 .arg(m_options.target.broker())
                 .arg(MaxIncomingPacket / 1024),
             true);
}

void MqttClient::writable()
{
    step([this] { return mosquitto_loop_write(m_mosq, 1); });
}

void MqttClient::tick()
{
    step([this] { return mosquitto_loop_misc(m_mosq); });
}

void MqttClient::updateWriteNotifier()
{
    if (m_writeNotifier && m_mosq)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

int MqttClient::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (m_state != State::Connected || !m_mosq)
        return -1;
    int mid = -1;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    // Sent at once where the socket takes it; the rest when it is writable.
    if (!m_inLoop)
        updateWriteNotifier();
    return mid;
}

void MqttClient::subscribe(const QByteArray &topic, int qos)
{
    m_subscriptions.append({topic, qos});
    if (m_state == State::Connected && m_mosq) {
        mosquitto_subscribe(m_mosq, nullptr, topic.constData(), qos);
        if (!m_inLoop)
            updateWriteNotifier();
    }
}

void MqttClient::onConnect(mosquitto *mosq, void *self, int rc, int flags)
{
    auto *client = static_cast<MqttClient *>(self);
    client->m_unaccounted = 0;
    if (rc != 0) {
        // The broker refused this user or client: asking again the same way
        // is refused the same way.
        client->m_pendingRetry = !(rc == 2 || rc == 4 || rc == 5);
        client->m_credentialsRefused = rc == 4 || rc == 5;
        client->m_pendingFailure =
            QStringLiteral("The broker %1 refused the connection: %2")
                .arg(client->m_options.target.broker(), QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    client->m_connectTimeout.stop();
    client->m_state = State::Connected;
    client->m_connectedAt.start();
    for (const Subscription &s : std::as_const(client->m_subscriptions))
        mosquitto_subscribe(mosq, nullptr, s.topic.constData(), s.qos);
    emit client->connected((flags & 1) != 0);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<MqttClient *>(self);
    if (client->m_state == State::Closed || !client->m_pendingFailure.isEmpty())
        return;
    client->m_pendingFailure = client->failureText(rc == 0 ? MOSQ_ERR_CONN_LOST : rc, errno);
    client->m_pendingRetry = rc != MOSQ_ERR_TLS;
}

void MqttClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *client = static_cast<MqttClient *>(self);
    client->m_unaccounted = 0;
    emit client->published(mid);
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttClient *>(self);
    client->m_unaccounted = 0;
    emit client->messageReceived(
        QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

void MqttClient::onLog(mosquitto *mosq, void *self, int level, const char *text)
{
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
        return;
    auto *client = static_cast<MqttClient *>(self);
    // Also called from the connecting thread.
    QMutexLocker lock(&client->m_logMutex);
    client->m_lastLog = QString::fromUtf8(text);
    // A handshake that ends in the loop rather than in the connect has freed
    // its TLS state by the time the failure is told: its verdict is kept now.
    if (auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq)))
        client->m_lastVerify = SSL_get_verify_result(ssl);
}

QString MqttClient::tlsFailure() const
{
    auto *ssl = static_cast<SSL *>(m_mosq ? mosquitto_ssl_get(m_mosq) : nullptr);
    long verify = X509_V_OK;
    QString log;
    {
        QMutexLocker lock(&m_logMutex);
        verify = ssl ? SSL_get_verify_result(ssl) : m_lastVerify;
        log = m_lastLog;
    }
    // The library's own check of the name fails without saying why.
    if (verify == X509_V_ERR_UNSPECIFIED)
        return QStringLiteral("the certificate was issued for another name than %1 (hostname mismatch)")
            .arg(m_options.target.host);
    if (verify != X509_V_OK)
        return QString::fromUtf8(X509_verify_cert_error_string(verify));
    if (log.startsWith(QLatin1String("OpenSSL Error")))
        log = log.section(QLatin1Char(':'), -1).trimmed();
    return log.isEmpty() ? QStringLiteral("the secure connection failed") : log;
}

QString MqttClient::failureText(int rc, int osError) const
{
    const QString broker = m_options.target.broker();
    QString reason;
    switch (rc) {
    case MOSQ_ERR_TLS:
        return QStringLiteral("The certificate of the broker %1 was refused: %2").arg(broker, tlsFailure());
    case MOSQ_ERR_ERRNO:
        reason = osError ? systemErrorText(osError) : QStringLiteral("the connection failed");
        break;
    case MOSQ_ERR_EAI:
        reason = QStringLiteral("the host name is not known");
        break;
    default:
        reason = QString::fromUtf8(mosquitto_strerror(rc));
        break;
    }
    return QStringLiteral("Cannot connect to the broker %1: %2").arg(broker, reason);
}

void MqttClient::lost(const QString &reason, bool retry)
{
    const bool wasConnected = m_state == State::Connected;
    // Only a connection that held counts as a mended outage: a broker that
    // takes each one and then breaks it is one outage, told once, and is
    // tried ever more slowly.
    if (wasConnected && m_connectedAt.isValid() && m_connectedAt.elapsed() >= StableMs) {
        m_reported = false;
        m_retryMs = FirstRetryMs;
    }
    m_connectedAt.invalidate();
    tearDown();
    m_state = retry ? State::Waiting : State::Refused;
    if (wasConnected)
        emit disconnected();
    report(reason);
    if (retry && m_state == State::Waiting) {
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, MaxRetryMs);
    }
}

void MqttClient::report(const QString &message)
{
    if (m_reported)
        return;
    m_reported = true;
    emit errorOccurred(message);
}

void MqttClient::tearDown()
{
    m_misc.stop();
    m_connectTimeout.stop();
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_connector) {
        // The connecting thread still has the client: whichever of the two
        // comes last frees it, and nobody waits for a name lookup.
        QThread *connector = m_connector;
        m_connector = nullptr;
        disconnect(connector, &QThread::finished, this, &MqttClient::attemptStarted);
        QMutexLocker lock(&m_connectResult->mutex);
        const bool done = m_connectResult->done;
        if (!done) {
            m_connectResult->abandoned = true;
            connect(connector, &QThread::finished, connector, &QObject::deleteLater);
            m_abandoned = connector;
            m_mosq = nullptr;
        }
        lock.unlock();
        m_connectResult.reset();
        if (!done) {
            return;
        }
        connector->wait();
        delete connector;
    }
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}
