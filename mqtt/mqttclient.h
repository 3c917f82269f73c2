#pragma once

#include "mqtt/mqtttarget.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;
class QThread;

/// What a connection to a broker is opened with.
struct MqttConnectOptions {
    MqttTarget target;
    QString password; ///< none when empty
    QString caFile;   ///< the system's authorities when empty
    /// Takes any certificate for any name: only for a logger that says so.
    bool insecure = false;
    QByteArray clientId;
    /// The broker keeps the session (subscriptions, QoS 1 messages not yet
    /// handed on) across connections.
    bool persistentSession = true;
    int keepAliveSeconds = 30;
    QByteArray willTopic; ///< no last will when empty
    QByteArray willPayload;
    bool willRetain = true;
};

/// The glue between libmosquitto and Qt: the library's external loop
/// (mosquitto_loop_read/write/misc) driven by socket notifiers and a timer on
/// the thread that owns the client, so every callback arrives on that thread
/// and no thread of the library's own runs. The name lookup and the start of
/// the connection run on a short-lived thread of their own, since the library
/// resolves the host by a blocking call: opening never blocks the caller.
///
/// A lost connection is tried again, waiting longer each time up to
/// MaxRetryMs; a broker that refuses the user or a certificate that fails
/// verification is not, since trying again cannot mend either. Each outage
/// is told once by errorOccurred, however many tries it takes.
class MqttClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstRetryMs = 500;
    static constexpr int MaxRetryMs = 5000;
    /// A broker that accepts the connection but says nothing in this time is
    /// given up on and tried again.
    static constexpr int ConnectTimeoutMs = 10000;
    /// A packet from the broker larger than this ends the connection: it is
    /// no reading or command of ours, and a broker sending it is not trusted.
    static constexpr int MaxIncomingPacket = 256 * 1024;

    /// A connection that stayed up this long ends an outage: the next
    /// failure is told anew and tried again soon.
    static constexpr int StableMs = 30000;

    enum class State { Closed, Connecting, Connected, Waiting, Refused };

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    /// Starts connecting and returns at once; connected or errorOccurred follow.
    void open(const MqttConnectOptions &options);
    /// Disconnects cleanly (the broker sends no last will) and stops trying.
    void close();
    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    /// The broker refused the last attempt's user or password.
    bool credentialsRefused() const { return m_credentialsRefused; }
    const MqttConnectOptions &options() const { return m_options; }

    /// Hands a message to the library; returns its message id, or -1 when not
    /// connected. QoS 1 messages are told by published once the broker has them.
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    /// Subscribes now when connected and again on every connection.
    void subscribe(const QByteArray &topic, int qos);

    /// Connection attempts since open, for tests that a refusal is not retried.
    int attempts() const { return m_attempts; }

signals:
    void connected(bool sessionPresent);
    /// The connection went; a retry follows unless the state is Refused.
    void disconnected();
    void published(int messageId);
    void messageReceived(const QString &topic, const QByteArray &payload);
    void errorOccurred(const QString &message);

private:
    struct ConnectResult;
    static void onConnect(mosquitto *, void *self, int rc, int flags);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    void attempt();
    void attemptStarted();
    void readable();
    void writable();
    void tick();
    /// Calls one of the library's loop functions and deals with its failure.
    template <typename Step> void step(Step &&loop);
    void updateWriteNotifier();
    void lost(const QString &reason, bool retry);
    void tearDown();
    void report(const QString &message);
    QString failureText(int rc, int osError) const;
    QString tlsFailure() const;

    MqttConnectOptions m_options;
    State m_state = State::Closed;
    mosquitto *m_mosq = nullptr;
    QThread *m_connector = nullptr;
    /// The last connecting thread left to end by itself.
    QPointer<QThread> m_abandoned;
    std::shared_ptr<ConnectResult> m_connectResult;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_misc;
    QTimer m_retry;
    QTimer m_connectTimeout;
    int m_retryMs = FirstRetryMs;
    QElapsedTimer m_connectedAt;
    int m_attempts = 0;
    bool m_reported = false;
    bool m_inLoop = false;
    /// A failure told by a callback, dealt with once the library's call returned.
    QString m_pendingFailure;
    bool m_pendingRetry = true;
    bool m_credentialsRefused = false;
    /// Bytes read since the broker's last whole packet that told us something.
    qint64 m_unaccounted = 0;
    struct Subscription {
        QByteArray topic;
        int qos;
    };
    QList<Subscription> m_subscriptions;
    mutable QMutex m_logMutex;
    QString m_lastLog;
    /// The handshake's verdict on the certificate when the library last told
    /// of an error (X509_V_OK, 0, when there was none).
    long m_lastVerify = 0;
};
