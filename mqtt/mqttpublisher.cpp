/*
 * Turns readings into JSON, stores them in a disk queue and sends them from there to the broker.
 * take() queues a reading alone or adds it to a batch that flushBatch() queues later; enqueue()
 * stores the message and pump() hands messages to the client, up to Window at a time. published()
 * frees the acknowledged ones and pumps again, while connected() and disconnected() rewind the
 * queue so the rest are sent again. Status messages bypass the queue. start() has to come first,
 * since enqueue() discards messages until then.
 */
#include "mqtt/mqttpublisher.h"

#include "common/apperror.h"
#include "intake/reading.h"
#include "mqtt/readingjson.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <utility>

QString MqttPublisher::queueFolderFor(const MqttTarget &target)
{
    // One queue a broker and topic, so two publishers never share one.
    QString name =
        target.host + QLatin1Char('_') + QString::number(target.port) + QLatin1Char('_') + target.topic;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/mqtt-queue/") + name;
}

MqttPublisher::Settings MqttPublisher::settingsFor(const MqttTarget &target, qint64 queueLimitBytes)
{
    Settings settings;
    settings.connection.target = target;
    settings.queueFolder = queueFolderFor(target);
    settings.queueLimitBytes = queueLimitBytes > 0 ? queueLimitBytes : DefaultQueueLimitBytes;
    return settings;
}

MqttPublisher::MqttPublisher(const Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_queue(settings.queueFolder, settings.queueLimitBytes)
{
    const MqttTarget &target = m_settings.connection.target;
    m_readingTopic = target.readingTopic().toUtf8();
    m_statusTopic = target.statusTopic().toUtf8();
    MqttConnectOptions &connection = m_settings.connection;
    // The broker finds a persistent session by its client id, so the id is derived from the topic
    // and stays the same on every run; for lab/meter it ends in lab-meter.
    if (connection.clientId.isEmpty())
        connection.clientId = QByteArrayLiteral("corvanerf-") + target.topic.toUtf8().replace('/', '-');
    connection.persistentSession = true;
    connection.willTopic = m_statusTopic;
    connection.willPayload = statusJson(false);
    connection.willRetain = true;

    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &MqttPublisher::flushBatch);
    m_statusTimer.setSingleShot(true);
    connect(&m_statusTimer, &QTimer::timeout, this, &MqttPublisher::publishStatus);
    m_headTimer.setInterval(1000);
    connect(&m_headTimer, &QTimer::timeout, this, [this] { m_queue.saveHead(); });
    connect(&m_client, &MqttClient::connected, this, &MqttPublisher::connected);
    connect(&m_client, &MqttClient::disconnected, this, &MqttPublisher::disconnected);
    connect(&m_client, &MqttClient::published, this, &MqttPublisher::published);
    connect(&m_client, &MqttClient::errorOccurred, this, &MqttPublisher::errorOccurred);
}

// An open batch is queued before stop(), because enqueue() discards messages once m_started is
// false. No exception may leave a destructor, hence the catch-all around the flush.
MqttPublisher::~MqttPublisher()
{
    if (!m_batch.isEmpty()) {
        try {
            flushBatch();
        } catch (...) {
        }
    }
    stop();
}

void MqttPublisher::start()
{
    m_queue.open();
    m_started = true;
    m_headTimer.start();
    m_client.open(m_settings.connection);
}

void MqttPublisher::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_headTimer.stop();
    // A clean disconnect makes the broker discard the will, so the offline status is published
    // explicitly before close().
    if (m_client.isConnected())
        m_client.publish(m_statusTopic, statusJson(false), 1, true);
    m_client.close();
    m_sent.clear();
    m_queue.rewind();
    m_queue.saveHead();
}

QByteArray MqttPublisher::statusJson(bool online) const
{
    QByteArray out =
        online ? QByteArrayLiteral("{\"status\":\"online\"") : QByteArrayLiteral("{\"status\":\"offline\"");
    out += ",\"port\":" + jsonString(m_port);
    out += ",\"connected\":";
    // This reads as (m_linkUp && online): an offline status tells connected as false even while
    // the link is up.
    out += m_linkUp && online ? "true" : "false";
    out += ",\"frequency_mhz\":";
    out += m_frequencyMhz ? QByteArray::number(*m_frequencyMhz) : QByteArrayLiteral("null");
    out += ",\"correction_table\":";
    out += m_correctionTable.isEmpty() ? QByteArrayLiteral("null") : jsonString(m_correctionTable);
    out += ",\"recording\":";
    out += m_recording ? "true" : "false";
    out += ",\"queued\":" + QByteArray::number(m_queue.count());
    out += ",\"dropped\":" + QByteArray::number(m_queue.dropped());
    out += ",\"refused_commands\":" + QByteArray::number(m_refusedCommands);
    out += '}';
    return out;
}

void MqttPublisher::begin()
{
    m_linkUp = true;
    statusChanged();
}

void MqttPublisher::end()
{
    flushBatch();
    m_linkUp = false;
    statusChanged();
}

void MqttPublisher::frequencyChanged(int mhz, qint64 sentMs)
{
    Q_UNUSED(sentMs);
    m_frequencyMhz = mhz;
    statusChanged();
}

void MqttPublisher::setPortName(const QString &port)
{
    m_port = port;
    statusChanged();
}

void MqttPublisher::setCorrectionTable(const QString &name)
{
    m_correctionTable = name;
    statusChanged();
}

void MqttPublisher::setRecording(bool recording)
{
    m_recording = recording;
    statusChanged();
}

void MqttPublisher::setRefusedCommands(qint64 refused)
{
    m_refusedCommands = refused;
    statusChanged();
}

void MqttPublisher::take(const Reading &reading)
{
    const qint64 now = reading.line.monotonicMs;
    // Holds the arrivals of the last second, this one included, so its size is the current rate.
    // At 5000 an arrival at 4000 is removed and one at 4001 stays.
    m_arrivals.push_back(now);
    while (!m_arrivals.empty() && m_arrivals.front() <= now - 1000)
        m_arrivals.pop_front();
    // The timer fires late when the thread is busy, so the age is checked here too: a batch begun
    // at 5000 takes a reading at 5099 but is closed before one at 5100.
    if (!m_batch.isEmpty() && now - m_batchStartMs >= BatchMs)
        flushBatch();
    // The 20th reading within a second still goes alone, the 21st opens a batch. Readings join an
    // open batch even if the rate has fallen, or they would overtake those waiting in it.
    if (m_batch.isEmpty() && qsizetype(m_arrivals.size()) <= BatchAboveRate) {
        enqueue(readingJson(reading, m_time));
        return;
    }
    if (m_batch.isEmpty()) {
        m_batchStartMs = now;
        m_batchTimer.start(BatchMs);
        m_batch.reserve(BatchReserveBytes);
        m_batch += '[';
    } else {
        m_batch += ',';
    }
    appendReadingJson(m_batch, reading, m_time);
}

void MqttPublisher::flushBatch()
{
    m_batchTimer.stop();
    if (m_batch.isEmpty())
        return;
    m_batch += ']';
    // The member is emptied before enqueue(), which can emit signals: a slot that leads back here
    // finds no open batch.
    const QByteArray array = std::exchange(m_batch, QByteArray());
    enqueue(array);
}

void MqttPublisher::enqueue(const QByteArray &message)
{
    if (!m_started)
        return;
    const qint64 droppedBefore = m_queue.dropped();
    try {
        m_queue.push(message);
    } catch (const AppError &e) {
        fail(e.message());
        return;
    }
    m_failed = false;
    if (m_queue.dropped() != droppedBefore)
        statusChanged();
    pump();
}

void MqttPublisher::pump()
{
    if (!m_client.isConnected())
        return;
    try {
        while (m_queue.inFlight() < Window) {
            const std::optional<QByteArray> message = m_queue.next();
            if (!message)
                break;
            const int id = m_client.publish(m_readingTopic, *message, m_settings.qos, false);
            if (id < 0) {
                // The connection is going; its loss sends it again.
                break;
            }
            // Entries are in the order the messages left the queue, so the front of m_sent is the
            // oldest one still unacknowledged.
            m_sent.push_back({id, false});
        }
    } catch (const AppError &e) {
        fail(e.message());
    }
}

void MqttPublisher::published(int messageId)
{
    // A status is not in the queue, so its acknowledgement must not remove a reading. One for an
    // older status matches nothing in m_sent and is ignored below.
    if (messageId == m_statusId) {
        m_statusId = -1;
        return;
    }
    const auto it = std::find_if(m_sent.begin(), m_sent.end(), [messageId](const Sent &s) {
        return s.messageId == messageId && !s.acknowledged;
    });
    if (it == m_sent.end())
        return;
    // With 7, 8 and 9 sent, an acknowledgement of 8 only marks it; that of 7 then removes both,
    // and pump() can send two more.
    it->acknowledged = true;
    // The queue leaves in order: an acknowledgement ahead of an older one waits.
    while (!m_sent.empty() && m_sent.front().acknowledged) {
        m_sent.pop_front();
        m_queue.acknowledge();
    }
    pump();
}

void MqttPublisher::connected()
{
    m_sent.clear();
    m_queue.rewind();
    publishStatus();
    pump();
}

void MqttPublisher::disconnected()
{
    // Each connection is a new client of the library's: what it had in
    // flight is sent again from the queue.
    m_sent.clear();
    // An id from the old connection could otherwise match a message of the next one.
    m_statusId = -1;
    m_queue.rewind();
}

// The zero timeout fires once control is back in the event loop, so several changes in a row give
// one status.
void MqttPublisher::statusChanged()
{
    if (!m_statusTimer.isActive())
        m_statusTimer.start(0);
}

void MqttPublisher::publishStatus()
{
    m_statusTimer.stop();
    if (!m_client.isConnected())
        return;
    m_statusId = m_client.publish(m_statusTopic, statusJson(true), 1, true);
}

// Told once: further failures stay silent until a push to the queue succeeds again.
void MqttPublisher::fail(const QString &message)
{
    if (m_failed)
        return;
    m_failed = true;
    emit errorOccurred(message);
}
