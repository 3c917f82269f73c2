#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;

/// What the "Publish..." dialog hands back.
struct PublishChoice {
    QString broker; ///< HOST[:PORT], or an mqtt:// or mqtts:// address without the topic
    QString topic;
    int qos = 1;
    QString caFile; ///< TLS when set, or when the broker says mqtts://
    QString user;
    QString password;

    /// The target it names. Throws AppError for a broker or topic that is not one.
    QString url() const;
};

/// The broker, topic, QoS, TLS certificate authority, user and password to
/// publish the readings with.
class PublishDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PublishDialog(const PublishChoice &initial, QWidget *parent = nullptr);
    PublishChoice choice() const;

private:
    QLineEdit *m_broker;
    QLineEdit *m_topic;
    QComboBox *m_qos;
    QLineEdit *m_caFile;
    QLineEdit *m_user;
    QLineEdit *m_password;
};
