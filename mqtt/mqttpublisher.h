#pragma once

#include "intake/csvtext.h"
#include "mqtt/diskqueue.h"
#include "mqtt/mqttclient.h"
#include "session/readingsink.h"

#include <QByteArrayList>
#include <QObject>
#include <QTimer>
#include <deque>
#include <optional>

/// Publishes the meter's readings to a broker: TOPIC/reading gets one JSON
/// object a reading, or while more than BatchAboveRate a second arrive, one
/// JSON array for each BatchMs of them; TOPIC/status is retained and tells
/// the meter's state, with "offline" as the broker's last will.
///
/// Every message goes through a queue on disk first and leaves it only when
/// the broker acknowledged it, so an outage of the broker or a restart of
/// the program loses nothing: the queue is sent in order when the broker is
/// back. A full queue drops its oldest messages, and the status counts them.
class MqttPublisher : public QObject, public ReadingSink
{
    Q_OBJECT
public:
    static constexpr int BatchMs = 100;
    static constexpr int BatchAboveRate = 20;
    /// Room for a batch at 1 000 readings a second, so it grows without copies.
    static constexpr qsizetype BatchReserveBytes = 32 * 1024;
    /// Messages handed to the broker and not yet acknowledged.
    static constexpr int Window = 20;
    static constexpr qint64 DefaultQueueLimitBytes = 100LL * 1024 * 1024;
    /// The key of the queue's bound, in bytes, in the program's settings.
    static constexpr const char *QueueLimitKey = "Publish/QueueLimitBytes";

    struct Settings {
        MqttConnectOptions connection;
        int qos = 1;
        QString queueFolder;
        qint64 queueLimitBytes = DefaultQueueLimitBytes;
    };

    /// The settings for a target, with the queue in the user's data folder;
    /// a bound of 0 or less is the default one.
    static Settings settingsFor(const MqttTarget &target, qint64 queueLimitBytes = DefaultQueueLimitBytes);
    /// The folder of a target's queue in the user's data folder.
    static QString queueFolderFor(const MqttTarget &target);

    explicit MqttPublisher(const Settings &settings, QObject *parent = nullptr);
    ~MqttPublisher() override;

    /// Opens the queue and starts connecting; returns at once. Throws
    /// AppError when the queue cannot be opened.
    void start();
    /// Tells the broker "offline" and disconnects; what is queued stays.
    void stop();

    void begin() override;
    void take(const Reading &reading) override;
    void frequencyChanged(int mhz, qint64 sentMs) override;
    void end() override;

    /// The rest of the state the status tells.
    void setPortName(const QString &port);
    void setCorrectionTable(const QString &name);
    void setRecording(bool recording);
    void setRefusedCommands(qint64 refused);

    /// The status as it is published now.
    QByteArray statusJson(bool online) const;
    const DiskQueue &queue() const { return m_queue; }
    MqttClient &client() { return m_client; }
    const Settings &settings() const { return m_settings; }

signals:
    /// A failure of the connection (told once an outage) or of the queue.
    void errorOccurred(const QString &message);

private:
    void connected();
    void disconnected();
    void published(int messageId);
    void enqueue(const QByteArray &message);
    void flushBatch();
    void pump();
    void statusChanged();
    void publishStatus();
    void fail(const QString &message);

    Settings m_settings;
    MqttClient m_client;
    DiskQueue m_queue;
    LocalTimeText m_time;
    std::deque<qint64> m_arrivals;
    /// The open batch: "[" and its readings so far, without the closing bracket.
    QByteArray m_batch;
    qint64 m_batchStartMs = 0;
    QTimer m_batchTimer;
    QTimer m_statusTimer;
    QTimer m_headTimer;
    struct Sent {
        int messageId;
        bool acknowledged;
    };
    std::deque<Sent> m_sent;
    int m_statusId = -1;
    QByteArray m_readingTopic;
    QByteArray m_statusTopic;
    bool m_started = false;
    bool m_failed = false;

    QString m_port;
    bool m_linkUp = false;
    std::optional<int> m_frequencyMhz;
    QString m_correctionTable;
    bool m_recording = false;
    qint64 m_refusedCommands = 0;
};
