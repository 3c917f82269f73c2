// The line assembler against a plain model of its rules: the bytes cut into
// chunks anywhere give the same lines as the whole stream with its NUL bytes
// removed, split at CR LF, LF or CR, without empty lines, and long lines in
// pieces of 4096; what is left over is the pending line. A flush after a quiet
// gap ends the pending line there.
#include "fuzzinput.h"
#include "intake/lineassembler.h"

#include <QString>
#include <QStringList>

namespace
{

constexpr char Flush = '\x01'; // where the model takes a flush

QStringList model(const std::string &stream, QString &pending)
{
    QStringList lines;
    std::string current;
    const auto end = [&] {
        if (!current.empty())
            lines.append(QString::fromLatin1(current.data(), qsizetype(current.size())));
        current.clear();
    };
    std::string bytes;
    for (const char c : stream) {
        if (c != '\0')
            bytes.push_back(c);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == Flush) {
            end();
        } else if (c == '\r' || c == '\n') {
            end();
            // A line end is CR LF, LF or CR; a flush between CR and LF keeps
            // the LF from ending an empty line, which is dropped anyway.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            if (current.size() == std::size_t(LineAssembler::MaxLineLength))
                end();
            current.push_back(c);
        }
    }
    pending = QString::fromLatin1(current.data(), qsizetype(current.size()));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    LineAssembler assembler;
    QStringList lines;
    std::string stream;
    // A few longest lines are enough; more only slow each run down.
    constexpr std::size_t MaxStream = 4 * 9000;
    while (!input.empty() && stream.size() < MaxStream) {
        const int kind = input.byte() % 8;
        if (kind == 0) {
            const QString line = assembler.takePending();
            if (!line.isEmpty())
                lines.append(line);
            stream.push_back(Flush);
            continue;
        }
        // A long run of one byte now and then, to reach the longest line.
        std::string chunk;
        if (kind == 1) {
            chunk.assign(std::size_t(input.inRange(0, 9000)), 'x');
        } else {
            // Any bytes, NUL among them.
            for (int n = input.byte() % 65; n > 0 && !input.empty(); --n)
                chunk.push_back(char(input.byte()));
        }
        for (char &c : chunk) {
            if (c == Flush)
                c = 'y';
        }
        assembler.feed(QByteArrayView(chunk.data(), qsizetype(chunk.size())), lines);
        stream += chunk;
    }
    QString expectedPending;
    const QStringList expected = model(stream, expectedPending);
    FUZZ_CHECK(lines == expected);
    FUZZ_CHECK(assembler.hasPending() == !expectedPending.isEmpty());
    FUZZ_CHECK(assembler.takePending() == expectedPending);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.isEmpty() && line.size() <= LineAssembler::MaxLineLength);
    return 0;
}
