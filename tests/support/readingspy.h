#pragma once

#include "session/metersession.h"
#include "session/readingsink.h"

#include <QList>
#include <QPointer>

/// A sink that keeps every reading a session hands on, for as long as it lives.
class ReadingSpy : public ReadingSink
{
public:
    explicit ReadingSpy(MeterSession *session) : m_session(session) { m_session->addSink(this); }
    ~ReadingSpy() override
    {
        if (m_session)
            m_session->removeSink(this);
    }
    ReadingSpy(const ReadingSpy &) = delete;
    ReadingSpy &operator=(const ReadingSpy &) = delete;

    void take(const Reading &reading) override { readings.append(reading); }
    qsizetype count() const { return readings.size(); }
    const Reading &at(qsizetype i) const { return readings.at(i); }

    QList<Reading> readings;

private:
    /// A test may let the session's window go first.
    QPointer<MeterSession> m_session;
};
