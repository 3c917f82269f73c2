/*
 * Asks for the publishing settings in a form and builds one target address from them. The
 * constructor fills the fields from a PublishChoice, choice() reads them back into a new one, and
 * url() joins scheme, user, broker and topic. QoS and password stay out of the address, and the CA
 * file affects its scheme alone.
 */
#include "widgets/publishdialog.h"

#include "mqtt/mqtttarget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

QString PublishChoice::url() const
{
    QString base = broker.trimmed();
    // Slashes go from the end here and from the start of the topic below, so exactly one stands
    // between them.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const bool tls = !caFile.isEmpty() || base.startsWith(QLatin1String("mqtts://"), Qt::CaseInsensitive);
    if (!MqttTarget::isTarget(base))
        base = (tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + base;
    else if (tls && base.startsWith(QLatin1String("mqtt://"), Qt::CaseInsensitive))
        base = QStringLiteral("mqtts://") + base.mid(7);
    if (!user.isEmpty()) {
        const qsizetype hostAt = base.indexOf(QLatin1String("://")) + 3;
        if (!base.mid(hostAt).contains(QLatin1Char('@')))
            base.insert(hostAt, user + QLatin1Char('@'));
    }
    QString path = topic.trimmed();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QString url = base + QLatin1Char('/') + path;
    // The result is not needed; the call is here for the AppError it throws on a bad address.
    MqttTarget::parse(url);
    return url;
}

PublishDialog::PublishDialog(const PublishChoice &initial, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PublishDialog"));
    setWindowTitle(QStringLiteral("Publish"));
    auto *form = new QFormLayout(this);
    m_broker = new QLineEdit(initial.broker, this);
    m_broker->setObjectName(QStringLiteral("BrokerEdit"));
    m_broker->setPlaceholderText(QStringLiteral("broker.lan:1883"));
    m_broker->setMinimumWidth(m_broker->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 36);
    m_topic = new QLineEdit(initial.topic, this);
    m_topic->setObjectName(QStringLiteral("TopicEdit"));
    m_topic->setPlaceholderText(QStringLiteral("site/meter1"));
    m_qos = new QComboBox(this);
    m_qos->setObjectName(QStringLiteral("QosCombo"));
    m_qos->addItems({QStringLiteral("0"), QStringLiteral("1")});
    // Any QoS other than 0 opens as "1".
    m_qos->setCurrentIndex(initial.qos == 0 ? 0 : 1);
    m_caFile = new QLineEdit(initial.caFile, this);
    m_caFile->setObjectName(QStringLiteral("CaFileEdit"));
    m_caFile->setPlaceholderText(QStringLiteral("none"));
    m_caFile->setToolTip(QStringLiteral("With a CA file the connection uses TLS. A broker typed as mqtts:// "
                                        "without one is checked against the system's authorities."));
    auto *browse = new QPushButton(QStringLiteral("..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("TLS CA file"), m_caFile->text(),
                                         QStringLiteral("Certificates (*.crt *.pem);;All files (*)"));
        // Empty after a cancelled file dialog; the old path stays.
        if (!path.isEmpty())
            m_caFile->setText(path);
    });
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(m_caFile);
    caRow->addWidget(browse);
    m_user = new QLineEdit(initial.user, this);
    m_user->setObjectName(QStringLiteral("UserEdit"));
    m_password = new QLineEdit(initial.password, this);
    m_password->setObjectName(QStringLiteral("PasswordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Broker:"), m_broker);
    form->addRow(QStringLiteral("Topic:"), m_topic);
    form->addRow(QStringLiteral("QoS:"), m_qos);
    form->addRow(QStringLiteral("TLS CA file:"), caRow);
    form->addRow(QStringLiteral("User:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the caption changes. The button keeps its accept role, so accepted still fires.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Publish"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

PublishChoice PublishDialog::choice() const
{
    PublishChoice c;
    c.broker = m_broker->text().trimmed();
    c.topic = m_topic->text().trimmed();
    // The index is the QoS itself, because the items are "0" and "1" in that order.
    c.qos = m_qos->currentIndex();
    c.caFile = m_caFile->text().trimmed();
    c.user = m_user->text().trimmed();
    // Not trimmed like the others: spaces may belong to a password.
    c.password = m_password->text();
    return c;
}
