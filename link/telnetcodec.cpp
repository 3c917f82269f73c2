/*
 * Separates the server's byte stream into data and Telnet control sequences and produces the bytes
 * that go back. decode() runs a state machine whose phase lives in members, so a sequence may be
 * split across calls at any byte. Option requests go through negotiate(), whose answers collect in
 * a queue until takeReplies() empties it, so the caller should fetch them after each decode().
 * Outgoing data passes through escape().
 */
#include "link/telnetcodec.h"

// Each request is sent only from state No, so a second call does not repeat one that is pending or
// agreed. A fresh codec returns nine bytes: WILL 44, WILL 0 and DO 0, each led by IAC.
QByteArray TelnetCodec::start()
{
    for (const std::uint8_t option : {ComPort, Binary}) {
        if (m_local[option] == State::No) {
            m_local[option] = State::WantYes;
            reply(Will, option);
        }
    }
    if (m_remote[Binary] == State::No) {
        m_remote[Binary] = State::WantYes;
        reply(Do, Binary);
    }
    return takeReplies();
}

QByteArray TelnetCodec::decode(const QByteArray &bytes)
{
    QByteArray data;
    if (m_broken)
        return data;
    data.reserve(bytes.size());
    for (const char c : bytes) {
        if (m_phase == Phase::Sub || m_phase == Phase::SubIac) {
            ++m_subLength;
            // The closing SE is exempt from the limit, so a sub-negotiation may end on byte 4097,
            // but a different byte there breaks the stream. Data decoded earlier in the same call
            // is still returned.
            const bool ends = m_phase == Phase::SubIac && std::uint8_t(c) == Se;
            if (!ends && m_subLength > MaxSubnegotiationBytes) {
                m_broken = true;
                break;
            }
        }
        const auto b = std::uint8_t(c);
        switch (m_phase) {
        case Phase::Data:
            if (b == Iac)
                m_phase = Phase::Iac;
            else
                data.append(c);
            break;
        case Phase::Iac:
            // Set first, so that a command without a branch below is dropped and the next byte
            // counts as data again.
            m_phase = Phase::Data;
            if (b == Iac) {
                data.append(c);
            } else if (b >= Will && b <= Dont) {
                m_verb = b;
                m_phase = Phase::Verb;
            } else if (b == Sb) {
                m_sub.clear();
                m_subLength = 0;
                m_phase = Phase::Sub;
            }
            // Any other command (NOP, GA, a stray SE) carries nothing for us.
            break;
        case Phase::Verb:
            negotiate(m_verb, b);
            m_phase = Phase::Data;
            break;
        case Phase::Sub:
            if (b == Iac)
                m_phase = Phase::SubIac;
            else if (m_sub.size() < MaxSubnegotiation)
                m_sub.append(c);
            break;
        case Phase::SubIac:
            // An IAC followed by neither SE nor IAC is dropped with its follower, and the
            // sub-negotiation goes on.
            m_phase = Phase::Sub;
            if (b == Se) {
                subnegotiation();
                m_phase = Phase::Data;
            } else if (b == Iac && m_sub.size() < MaxSubnegotiation) {
                m_sub.append(c);
            }
            break;
        }
    }
    return data;
}

QByteArray TelnetCodec::takeReplies()
{
    return std::exchange(m_replies, {});
}

QByteArray TelnetCodec::escape(const QByteArray &data)
{
    if (!data.contains(char(Iac)))
        return data;
    QByteArray out;
    out.reserve(data.size() + 16);
    for (const char c : data) {
        out.append(c);
        if (std::uint8_t(c) == Iac)
            out.append(c);
    }
    return out;
}

// The value's bytes must already be in wire order; only they are escaped, as the framing needs its
// single IACs. SetBaudRate with 00 03 84 00 (230400) gives FF FA 2C 01 00 03 84 00 FF F0.
QByteArray TelnetCodec::command(Command command, const QByteArray &value)
{
    QByteArray out;
    out.append(char(Iac)).append(char(Sb)).append(char(ComPort)).append(char(command));
    out.append(escape(value));
    out.append(char(Iac)).append(char(Se));
    return out;
}

// DO and DONT concern our side of an option, WILL and WONT the server's. For example, DO 1 moves
// option 1 from No to Refused and sends WONT 1; a repeated DO 1 is met with silence, until DONT 1
// resets it to No.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option)
{
    // Each side's state per option, as RFC 1143 keeps it: an answer only
    // where the state changes. A refusal is remembered, so a request repeated
    // before the server withdraws it is not refused again.
    const bool mine = verb == Do || verb == Dont;
    State &state = mine ? m_local[option] : m_remote[option];
    const bool agreeable = mine ? wanted(option) : option == Binary;
    const std::uint8_t yes = mine ? Will : Do;
    const std::uint8_t no = mine ? Wont : Dont;
    if (verb == Do || verb == Will) {
        switch (state) {
        case State::No:
            state = agreeable ? State::Yes : State::Refused;
            reply(agreeable ? yes : no, option);
            break;
        // This is the server's consent to our own request; answering it could start an endless
        // exchange.
        case State::WantYes:
            state = State::Yes;
            break;
        case State::Yes:
        case State::Refused:
            break;
        }
        return;
    }
    // Must look at the state before it is reset below. The flag stays set from then on, also when
    // the server withdraws an earlier consent.
    if (mine && option == ComPort && (state == State::WantYes || state == State::Yes))
        m_comPortRefused = true;
    if (state == State::Yes)
        reply(no, option);
    state = State::No;
}

void TelnetCodec::subnegotiation()
{
    // Answers to our settings count; notifications of line and modem state
    // and every other option's sub-negotiation are taken and ignored.
    if (m_sub.size() < 2 || std::uint8_t(m_sub.at(0)) != ComPort)
        return;
    // Answer 101 confirms command 1, SetBaudRate; the value that follows it is not examined.
    const int code = std::uint8_t(m_sub.at(1));
    if (code > ServerOffset)
        m_confirmed.insert(code - ServerOffset);
}

void TelnetCodec::reply(std::uint8_t verb, std::uint8_t option)
{
    m_replies.append(char(Iac)).append(char(verb)).append(char(option));
}
