#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <set>

/// Telnet as an RFC 2217 client speaks it, without any socket: bytes from the
/// server go in, data bytes and the answers owed to the server come out;
/// data for the server goes in and comes out escaped. Options other than
/// BINARY and COM-PORT-OPTION are refused, so the server never waits on us.
///
/// A request is answered only when it changes the option's state (RFC 1143's
/// Q method, with a refusal remembered until the server withdraws): a server
/// that repeats a request gets one answer, however often it asks.
class TelnetCodec
{
public:
    enum Byte : std::uint8_t {
        Se = 240,
        Sb = 250,
        Will = 251,
        Wont = 252,
        Do = 253,
        Dont = 254,
        Iac = 255,
    };
    enum Option : std::uint8_t { Binary = 0, ComPort = 44 };
    /// COM-PORT-OPTION commands as the client sends them; the server answers
    /// with the same number plus ServerOffset.
    enum Command : std::uint8_t {
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
    };
    static constexpr int ServerOffset = 100;
    /// Of a sub-negotiation, this much is kept; the rest is skipped up to its end.
    static constexpr int MaxSubnegotiation = 64;
    /// A sub-negotiation that runs longer than this many bytes without its
    /// end is a broken server: nothing after it would ever be data again.
    static constexpr int MaxSubnegotiationBytes = 4096;

    /// What the client asks for at the start: to speak COM-PORT-OPTION, and
    /// binary both ways.
    QByteArray start();
    /// Takes bytes from the server; returns the data bytes among them. The
    /// answers it owes the server wait in takeReplies().
    QByteArray decode(const QByteArray &bytes);
    QByteArray takeReplies();

    /// Data for the server, each IAC doubled.
    static QByteArray escape(const QByteArray &data);
    /// One COM-PORT-OPTION command with its value, escaped.
    static QByteArray command(Command command, const QByteArray &value);

    /// The server agreed to COM-PORT-OPTION.
    bool comPortAgreed() const { return m_local[ComPort] == State::Yes; }
    /// The server refused COM-PORT-OPTION.
    bool comPortRefused() const { return m_comPortRefused; }
    /// The server broke the protocol (see MaxSubnegotiationBytes); from then
    /// on decode takes nothing more.
    bool broken() const { return m_broken; }
    /// Commands the server has answered since the start.
    const std::set<int> &confirmed() const { return m_confirmed; }

private:
    /// Refused: we said no to a request and wait for the server to withdraw it.
    enum class State : std::uint8_t { No, WantYes, Yes, Refused };
    enum class Phase : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

    void negotiate(std::uint8_t verb, std::uint8_t option);
    void subnegotiation();
    void reply(std::uint8_t verb, std::uint8_t option);
    static bool wanted(std::uint8_t option) { return option == Binary || option == ComPort; }

    Phase m_phase = Phase::Data;
    std::uint8_t m_verb = 0;
    QByteArray m_sub;
    int m_subLength = 0;
    bool m_broken = false;
    QByteArray m_replies;
    std::array<State, 256> m_local{};  ///< options we perform (WILL/WONT)
    std::array<State, 256> m_remote{}; ///< options the server performs (DO/DONT)
    std::set<int> m_confirmed;
    bool m_comPortRefused = false;
};
