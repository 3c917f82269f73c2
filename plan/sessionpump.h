#pragma once

#include <QObject>
#include <functional>

class MeterSession;

/// Hands the lines the session's port receives to the session as readings
/// from the meter, with the attenuator of the moment: the window's intake,
/// without the window, for a session that runs on its own.
class SessionPump : public QObject
{
    Q_OBJECT
public:
    using Attenuator = std::function<int()>;

    explicit SessionPump(MeterSession *session, Attenuator attenuatorDb = {}, QObject *parent = nullptr);

    /// Lines whose numbers could not be read (overflow), which gave no reading.
    qint64 refused() const { return m_refused; }

private:
    void takeLines(int count);

    MeterSession *m_session;
    Attenuator m_attenuatorDb;
    qint64 m_refused = 0;
};
