#include "mqtt/commandreceiver.h"

#include "link/scansequence.h"
#include "mqtt/mqttclient.h"

namespace
{

/// Longer than any command of the grammar: not looked at further.
constexpr qsizetype MaxCommand = 32;

} // namespace

MqttCommandReceiver::MqttCommandReceiver(MqttClient &client, const MqttTarget &target, QObject *parent)
    : QObject(parent), m_topic(target.commandTopic())
{
    connect(&client, &MqttClient::messageReceived, this, &MqttCommandReceiver::message);
    client.subscribe(m_topic.toUtf8(), 1);
}

void MqttCommandReceiver::message(const QString &topic, const QByteArray &payload)
{
    if (topic != m_topic)
        return;
    // The grammar is ASCII: Latin-1 keeps every byte, so nothing odd slips
    // through a decoding.
    const std::optional<int> mhz =
        payload.size() <= MaxCommand ? commandFrequency(QString::fromLatin1(payload)) : std::nullopt;
    if (!mhz) {
        ++m_refused;
        emit commandRefused(m_refused);
        return;
    }
    ++m_accepted;
    emit commandAccepted(payload, *mhz);
}
