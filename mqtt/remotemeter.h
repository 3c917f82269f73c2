#pragma once

#include "intake/reading.h"
#include "mqtt/mqttclient.h"

#include <QList>
#include <QObject>
#include <deque>
#include <functional>
#include <optional>

/// A line of a meter at the far end of a broker, with the far end's time
/// (wallMs) and the frequency it was measured at there; monotonicMs is when
/// it arrived here.
struct RemoteLine {
    ReceivedLine line;
    std::optional<int> frequencyMhz;
};

/// The readings of a JSON payload from a publisher's TOPIC/reading: one
/// object or an array of them. Objects without a line are left out; none
/// for a payload that is not JSON.
QList<RemoteLine> remoteLines(const QByteArray &payload, qint64 arrivedMs);

/// A meter published by another program, as the session deals with a port:
/// its lines in order, its frequency commands sent to TOPIC/command, and its
/// going offline (the broker's last will, or its own "offline") a lost
/// device. Lines wait in a bounded queue until taken; beyond MaxPending the
/// oldest are dropped and counted.
class MqttRemoteMeter : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    static constexpr qsizetype MaxPending = 10000;

    explicit MqttRemoteMeter(QObject *parent = nullptr, Clock clock = {});

    /// Connects and subscribes; returns at once.
    void open(const MqttConnectOptions &options);
    void close();
    /// The far end says it is online.
    bool isOnline() const { return m_online; }
    bool isConnected() const { return m_client.isConnected(); }

    /// At most count lines, oldest first.
    QList<RemoteLine> takeLines(qsizetype count);
    qsizetype pendingLines() const { return qsizetype(m_pending.size()); }
    qint64 droppedLines() const { return m_dropped; }
    /// The far end's status as it published it last.
    const QByteArray &status() const { return m_status; }

    /// Publishes a frequency command in the meter's grammar; false when the
    /// broker is not connected.
    bool sendFrequency(int mhz);
    /// Publishes the command as it is; the far end passes on only those of
    /// the meter's frequency grammar.
    bool sendCommand(const QByteArray &command);

    MqttClient &client() { return m_client; }

signals:
    void linesArrived();
    void online();
    /// The far end went offline: the device is lost, told once a loss.
    void lost(const QString &message);
    void errorOccurred(const QString &message);

private:
    void message(const QString &topic, const QByteArray &payload);
    void statusArrived(const QByteArray &payload);

    Clock m_clock;
    MqttClient m_client;
    MqttTarget m_target;
    QString m_readingTopic;
    QString m_statusTopic;
    std::deque<RemoteLine> m_pending;
    qint64 m_dropped = 0;
    bool m_online = false;
    bool m_lostTold = false;
    QByteArray m_status;
};
