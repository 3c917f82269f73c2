/*
 * Passes each line the port receives to the session, counting those refused with an AppError; the
 * catch sits inside the loop so that one bad line doesn't lose the rest.
 */
#include "plan/sessionpump.h"

#include "common/apperror.h"
#include "link/comport.h"
#include "session/metersession.h"

SessionPump::SessionPump(MeterSession *session, Attenuator attenuatorDb, QObject *parent)
    : QObject(parent), m_session(session), m_attenuatorDb(std::move(attenuatorDb))
{
    connect(session->port(), &TComPort::RxChar, this, &SessionPump::takeLines);
}

void SessionPump::takeLines(int count)
{
    // Asked once per batch; without a callback it is 0 dB.
    const int attenuator = m_attenuatorDb ? m_attenuatorDb() : 0;
    for (const ReceivedLine &line : m_session->port()->ReadLines(count)) {
        try {
            m_session->take(line, attenuator, true);
        } catch (const AppError &) {
            ++m_refused;
        }
    }
}
