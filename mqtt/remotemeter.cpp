/*
 * Turns the JSON another program publishes through a broker into meter lines, and sends commands
 * back the same way. open() takes the topics from the target and subscribes; after that message()
 * sorts payloads by topic. Readings are parsed and queued until takeLines() fetches them, while
 * statuses drive the online and lost signals. Apart from the resets in open() and close(), the
 * online state follows the status topic alone.
 */
#include "mqtt/remotemeter.h"

#include "common/monotonic.h"
#include "link/scansequence.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

std::optional<RemoteLine> remoteLine(const QJsonValue &value, qint64 arrivedMs)
{
    const QJsonObject object = value.toObject();
    const QJsonValue line = object.value(QLatin1String("line"));
    if (!line.isString())
        return std::nullopt;
    RemoteLine out;
    out.line.text = line.toString();
    out.line.monotonicMs = arrivedMs;
    // A missing or unreadable time falls back to this computer's clock, so wallMs is set for every
    // line that is kept.
    const QDateTime time =
        QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    out.line.wallMs = time.isValid() ? time.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    const QJsonValue frequency = object.value(QLatin1String("frequency_mhz"));
    if (frequency.isDouble())
        out.frequencyMhz = frequency.toInt();
    return out;
}

} // namespace

QList<RemoteLine> remoteLines(const QByteArray &payload, qint64 arrivedMs)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    QList<RemoteLine> out;
    // A payload that is no array is wrapped as an array of one. Text that is not JSON yields an
    // empty object here, which has no line and drops out in remoteLine().
    const QJsonArray items = document.isArray() ? document.array() : QJsonArray{document.object()};
    for (const QJsonValue &item : items)
        if (const std::optional<RemoteLine> line = remoteLine(item, arrivedMs))
            out.append(*line);
    return out;
}

MqttRemoteMeter::MqttRemoteMeter(QObject *parent, Clock clock)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock(&monotonicMs))
{
    connect(&m_client, &MqttClient::messageReceived, this, &MqttRemoteMeter::message);
    connect(&m_client, &MqttClient::errorOccurred, this, &MqttRemoteMeter::errorOccurred);
}

void MqttRemoteMeter::open(const MqttConnectOptions &options)
{
    MqttConnectOptions viewer = options;
    // A viewer wants what the meter sends now, not what it missed.
    viewer.persistentSession = false;
    viewer.willTopic.clear();
    m_target = options.target;
    m_readingTopic = m_target.readingTopic();
    m_statusTopic = m_target.statusTopic();
    m_online = false;
    m_lostTold = false;
    m_pending.clear();
    m_client.subscribe(m_statusTopic.toUtf8(), 1);
    m_client.subscribe(m_readingTopic.toUtf8(), 1);
    m_client.open(viewer);
}

void MqttRemoteMeter::close()
{
    m_client.close();
    m_online = false;
}

QList<RemoteLine> MqttRemoteMeter::takeLines(qsizetype count)
{
    QList<RemoteLine> out;
    while (!m_pending.empty() && out.size() < count) {
        out.append(std::move(m_pending.front()));
        m_pending.pop_front();
    }
    return out;
}

bool MqttRemoteMeter::sendFrequency(int mhz)
{
    ScanSequence command;
    command.start(mhz);
    return sendCommand(command.command());
}

bool MqttRemoteMeter::sendCommand(const QByteArray &command)
{
    return m_client.publish(m_target.commandTopic().toUtf8(), command, 1, false) >= 0;
}

void MqttRemoteMeter::message(const QString &topic, const QByteArray &payload)
{
    if (topic == m_statusTopic) {
        statusArrived(payload);
        return;
    }
    if (topic != m_readingTopic)
        return;
    // The clock is read once a payload, so the lines of a batch share one arrival time.
    const QList<RemoteLine> lines = remoteLines(payload, m_clock());
    if (lines.isEmpty())
        return;
    for (const RemoteLine &line : lines)
        m_pending.push_back(line);
    // Trimming after the whole batch is queued keeps the newest lines: 9999 waiting plus a batch
    // of 3 drops the 2 oldest.
    while (qsizetype(m_pending.size()) > MaxPending) {
        m_pending.pop_front();
        ++m_dropped;
    }
    emit linesArrived();
}

void MqttRemoteMeter::statusArrived(const QByteArray &payload)
{
    m_status = payload;
    const QString state = QJsonDocument::fromJson(payload).object().value(QLatin1String("status")).toString();
    if (state == QLatin1String("online")) {
        const bool was = m_online;
        m_online = true;
        m_lostTold = false;
        if (!was)
            emit online();
        return;
    }
    // Whatever does not say "online" ends up here, an unreadable payload included.
    m_online = false;
    // Repeated offline statuses stay quiet until an online one, or a new open(), clears the flag.
    if (m_lostTold)
        return;
    m_lostTold = true;
    emit lost(QStringLiteral("The remote meter %1 is offline").arg(m_target.text()));
}
