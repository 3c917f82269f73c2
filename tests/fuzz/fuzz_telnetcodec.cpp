// The telnet decoder against a plain model of telnet's framing: the bytes
// cut into reads anywhere give the same data as the model reading the whole
// stream at once, and every answer is a whole WILL/WONT/DO/DONT triple.
#include "fuzzinput.h"
#include "link/telnetcodec.h"

#include <string>

namespace
{

/// Data outside commands; IAC IAC is one 0xFF; IAC and a verb take one more
/// byte; IAC SB runs to IAC SE, whatever it holds; any other IAC pair is a
/// command without data. An unterminated sub-negotiation swallows the rest.
std::string model(const std::string &stream)
{
    std::string data;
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
            i += 3;
        } else if (command == TelnetCodec::Sb) {
            i += 2;
            while (i < stream.size()) {
                if (at(i) == TelnetCodec::Iac && i + 1 < stream.size()) {
                    if (at(i + 1) == TelnetCodec::Se) {
                        i += 2;
                        break;
                    }
                    i += 2;
                } else {
                    ++i;
                }
            }
        } else {
            i += 2;
        }
    }
    return data;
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
    FUZZ_CHECK(decoded == model(stream));
    FUZZ_CHECK(replies.size() % 3 == 0);
    for (qsizetype i = 0; i < replies.size(); i += 3) {
        FUZZ_CHECK(std::uint8_t(replies.at(i)) == TelnetCodec::Iac);
        const auto verb = std::uint8_t(replies.at(i + 1));
        FUZZ_CHECK(verb >= TelnetCodec::Will && verb <= TelnetCodec::Dont);
    }
    // Escaped data decodes to itself.
    const QByteArray sample(reinterpret_cast<const char *>(data), qsizetype(std::min<std::size_t>(size, 64)));
    TelnetCodec again;
    FUZZ_CHECK(again.decode(TelnetCodec::escape(sample)) == sample);
    return 0;
}
