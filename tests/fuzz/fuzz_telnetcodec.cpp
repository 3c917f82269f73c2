// The telnet decoder against a plain model of telnet's framing: the bytes
// cut into reads anywhere give the same data as the model reading the whole
// stream at once, every answer is a whole WILL/WONT/DO/DONT triple, and no
// request that repeats the one before it for its option is ever answered.
#include "fuzzinput.h"
#include "link/telnetcodec.h"

#include <string>

namespace
{

/// What the stream holds, as the model reads it.
struct Model {
    std::string data;
    /// Per side (0: the server's DO/DONT, 1: its WILL/WONT) and option, how
    /// many of its requests differed from the one before them.
    int changes[2][256] = {};
};

/// Data outside commands; IAC IAC is one 0xFF; IAC and a verb take one more
/// byte; IAC SB runs to IAC SE, whatever it holds; any other IAC pair is a
/// command without data. An unterminated sub-negotiation swallows the rest,
/// and one longer than the limit ends the stream.
Model model(const std::string &stream)
{
    Model result;
    std::string &data = result.data;
    int last[2][256] = {};
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return std::uint8_t(stream[k]); };
    while (i < stream.size()) {
        if (at(i) != TelnetCodec::Iac) {
            data.push_back(stream[i++]);
            continue;
        }
        if (i + 1 >= stream.size())
            break;
        const std::uint8_t command = at(i + 1);
        if (command == TelnetCodec::Iac) {
            data.push_back(stream[i]);
            i += 2;
        } else if (command >= TelnetCodec::Will && command <= TelnetCodec::Dont) {
            if (i + 2 < stream.size()) {
                const int side = command == TelnetCodec::Do || command == TelnetCodec::Dont ? 0 : 1;
                const std::uint8_t option = at(i + 2);
                if (last[side][option] != command)
                    ++result.changes[side][option];
                last[side][option] = command;
            }
            i += 3;
        } else if (command == TelnetCodec::Sb) {
            i += 2;
            int length = 0;
            bool afterIac = false;
            for (; i < stream.size(); ++i) {
                ++length;
                if (afterIac && at(i) == TelnetCodec::Se)
                    break;
                if (length > TelnetCodec::MaxSubnegotiationBytes)
                    return result;
                afterIac = !afterIac && at(i) == TelnetCodec::Iac;
            }
            ++i;
        } else {
            i += 2;
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    TelnetCodec codec;
    const QByteArray opening = codec.start();
    FUZZ_CHECK(opening.size() == 9);
    std::string stream;
    std::string decoded;
    QByteArray replies;
    while (!input.empty()) {
        // A read of any length, often short so commands are split across reads.
        const int length = int(input.byte() % 12);
        QByteArray read;
        for (int n = 0; n < length && !input.empty(); ++n) {
            // Telnet's command bytes far more often than chance would give.
            const std::uint8_t b = input.byte();
            const std::uint8_t value = (b & 0x80) ? std::uint8_t(240 + (b & 0x0f)) : b;
            read.append(char(value));
        }
        stream.append(read.constData(), std::size_t(read.size()));
        const QByteArray out = codec.decode(read);
        decoded.append(out.constData(), std::size_t(out.size()));
        replies += codec.takeReplies();
    }
    const Model expected = model(stream);
    FUZZ_CHECK(decoded == expected.data);
    FUZZ_CHECK(replies.size() % 3 == 0);
    int answers[2][256] = {};
    for (qsizetype i = 0; i < replies.size(); i += 3) {
        FUZZ_CHECK(std::uint8_t(replies.at(i)) == TelnetCodec::Iac);
        const auto verb = std::uint8_t(replies.at(i + 1));
        FUZZ_CHECK(verb >= TelnetCodec::Will && verb <= TelnetCodec::Dont);
        // Our WILL/WONT answer the server's DO/DONT, and the other way round.
        ++answers[verb == TelnetCodec::Will || verb == TelnetCodec::Wont ? 0 : 1]
                 [std::uint8_t(replies.at(i + 2))];
    }
    // At most one answer for each request that changed something.
    for (int side = 0; side < 2; ++side) {
        for (int option = 0; option < 256; ++option)
            FUZZ_CHECK(answers[side][option] <= expected.changes[side][option]);
    }
    // Escaped data decodes to itself.
    const QByteArray sample(reinterpret_cast<const char *>(data), qsizetype(std::min<std::size_t>(size, 64)));
    TelnetCodec again;
    FUZZ_CHECK(again.decode(TelnetCodec::escape(sample)) == sample);
    return 0;
}
