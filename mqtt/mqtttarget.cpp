/*
 * Reads a broker address into a MqttTarget and writes it out again. parse() checks the text step
 * by step and throws an AppError built by badTarget() at the first thing it cannot use, so a
 * target it returns has a host, a port above zero and a topic. text() and broker() go the other
 * way.
 */
#include "mqtt/mqtttarget.h"

#include "common/apperror.h"

#include <QUrl>

namespace
{

AppError badTarget(const QString &text, const QString &reason)
{
    // A password typed into the address is not repeated in the message.
    const QUrl url(text);
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemovePassword) : text;
    return AppError(QStringLiteral("Cannot use the broker %1: %2").arg(shown, reason));
}

} // namespace

bool MqttTarget::isTarget(const QString &text)
{
    return text.startsWith(QLatin1String("mqtt://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("mqtts://"), Qt::CaseInsensitive);
}

MqttTarget MqttTarget::parse(const QString &text)
{
    if (!isTarget(text))
        throw badTarget(text, QStringLiteral("it does not start with mqtt:// or mqtts://"));
    // A URL would take "#" for the start of a fragment.
    if (text.section(QLatin1Char('/'), 3).contains(QLatin1Char('#')) ||
        text.section(QLatin1Char('/'), 3).contains(QLatin1Char('+')))
        throw badTarget(text, QStringLiteral("the topic holds a wildcard"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw badTarget(text, url.errorString());
    MqttTarget target;
    target.tls = url.scheme().compare(QLatin1String("mqtts"), Qt::CaseInsensitive) == 0;
    if (!url.password().isEmpty())
        throw badTarget(text, QStringLiteral("a password does not belong in the address"));
    target.user = url.userName();
    target.host = url.host();
    if (target.host.isEmpty())
        throw badTarget(text, QStringLiteral("it names no host"));
    // The default follows the scheme. An explicit port 0 is refused here, and QUrl already takes a
    // port above 65535 as invalid, so the cast to quint16 loses nothing.
    const int port = url.port(target.tls ? TlsPort : PlainPort);
    if (port <= 0)
        throw badTarget(text, QStringLiteral("the port is not one"));
    target.port = quint16(port);
    QString topic = url.path();
    // Outer slashes go, so /lab/meter/ becomes lab/meter and appending /reading makes no empty
    // level. A path of slashes alone ends up empty and is refused.
    while (topic.startsWith(QLatin1Char('/')))
        topic.remove(0, 1);
    while (topic.endsWith(QLatin1Char('/')))
        topic.chop(1);
    if (topic.isEmpty())
        throw badTarget(text, QStringLiteral("it names no topic"));
    if (url.hasQuery() || url.hasFragment())
        throw badTarget(text, QStringLiteral("it has more after the topic"));
    target.topic = topic;
    return target;
}

QString MqttTarget::text() const
{
    QString out = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!user.isEmpty())
        out += user + QLatin1Char('@');
    // QUrl gives an IPv6 host without its brackets; ::1 needs them back, or its colons would run
    // into the port's.
    out += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // The port is left out only when it is the scheme's own: 1883 with TLS is still written.
    if (port != (tls ? TlsPort : PlainPort))
        out += QLatin1Char(':') + QString::number(port);
    return out + QLatin1Char('/') + topic;
}

QString MqttTarget::broker() const
{
    const QString name = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return name + QLatin1Char(':') + QString::number(port);
}
