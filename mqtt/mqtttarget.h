#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

/// Where readings go or come from: mqtt://[USER@]HOST[:PORT]/TOPIC, or
/// mqtts:// for TLS. The topic is the prefix of the meter's topics
/// (TOPIC/reading, TOPIC/status, TOPIC/command).
struct MqttTarget {
    static constexpr quint16 PlainPort = 1883;
    static constexpr quint16 TlsPort = 8883;

    bool tls = false;
    QString user;
    QString host;
    quint16 port = PlainPort;
    QString topic;

    /// Whether the text names a broker rather than a port.
    static bool isTarget(const QString &text);
    /// Throws AppError naming what is wrong with the text.
    static MqttTarget parse(const QString &text);
    /// The target as it is written, without a password.
    QString text() const;
    /// host:port, for messages.
    QString broker() const;
    QString readingTopic() const { return topic + QStringLiteral("/reading"); }
    QString statusTopic() const { return topic + QStringLiteral("/status"); }
    QString commandTopic() const { return topic + QStringLiteral("/command"); }
};

/// What proves who we are to a broker, and how its certificate is checked:
/// what a target's address does not say.
struct MqttAccess {
    QString password; ///< none when empty
    QString caFile;   ///< the system's authorities when empty
    /// Takes any certificate for any name: only for a logger that says so.
    bool insecure = false;
};
