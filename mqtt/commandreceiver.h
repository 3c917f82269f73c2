#pragma once

#include "mqtt/mqtttarget.h"

#include <QByteArray>
#include <QObject>

class MqttClient;

/// Takes frequency commands for the meter from TOPIC/command on a
/// publisher's connection and passes on only those of the meter's frequency
/// grammar ("$" + MHz + "+00.0#"); anything else is refused and counted.
class MqttCommandReceiver : public QObject
{
    Q_OBJECT
public:
    MqttCommandReceiver(MqttClient &client, const MqttTarget &target, QObject *parent = nullptr);

    qint64 accepted() const { return m_accepted; }
    qint64 refused() const { return m_refused; }

signals:
    /// A command to write to the meter as it is, telling mhz.
    void commandAccepted(const QByteArray &command, int mhz);
    void commandRefused(qint64 refusedSoFar);

private:
    void message(const QString &topic, const QByteArray &payload);

    QString m_topic;
    qint64 m_accepted = 0;
    qint64 m_refused = 0;
};
