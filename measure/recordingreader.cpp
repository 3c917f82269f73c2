/*
 * Turns a CSV recording into readings in a HistoryStore, taking the device block by block.
 * columnsOf() peeks at the header to choose the layout; read() then cuts the bytes into records at
 * line breaks outside quotes and hands each to Parser, which splits, checks and appends it. A row
 * that fails is counted and skipped, while a wrong header or a file that can't be opened refuses
 * the whole load. Fields point into the current block or the pending buffer, so a record must be
 * parsed before either changes.
 */
#include "measure/recordingreader.h"

#include "common/ioerror.h"
#include "intake/csvrecorder.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

// Older standard libraries have from_chars for integers only.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define CORVANERF_FLOAT_FROM_CHARS 1
#endif

namespace
{

/// Read this much at a time; cancel and progress are looked at between blocks.
constexpr qint64 BlockBytes = 1 << 20;
/// A first line longer than this is no header of ours.
constexpr qsizetype HeaderLimit = 4096;
constexpr int SevenColumns = 7;
constexpr int SixColumns = 6;

// A half-open byte range inside the record being split; it owns nothing and has no terminating
// zero.
struct Field {
    const char *begin;
    const char *end;
    bool empty() const { return begin == end; }
};

// Reads exactly count digits and leaves p behind them, so calls can be chained. On failure p stays
// at the offending byte and value holds a partial number.
bool digits(const char *&p, const char *end, int count, int &value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (p == end || *p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    // The year is counted from March, which puts a leap day at its very end. 1970-01-01 becomes
    // year 1969 with day 306, era 4, day 135080 of that era; 584388 + 135080 - 719468 gives 0.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted first: January of year 0
    // becomes year -1 and must land in era -1.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = int(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The month indexes the table unchecked and must be 1 to 12; parseTime() tests it earlier in the
// same condition.
int daysInMonth(int year, int month)
{
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[month - 1];
}

std::optional<double> number(Field f)
{
    if (f.empty())
        return std::nullopt;
    double value = 0;
#ifdef CORVANERF_FLOAT_FROM_CHARS
    const auto [at, error] = std::from_chars(f.begin, f.end, value);
    // The number must fill the field: "1.5x" stops at the x and is refused.
    if (error != std::errc() || at != f.end)
        return std::nullopt;
#else
    const std::string text(f.begin, f.end);
    bool ok = false;
    value = QByteArray::fromRawData(text.data(), qsizetype(text.size())).toDouble(&ok);
    if (!ok)
        return std::nullopt;
#endif
    // Texts such as "inf" and "nan" parse without error, but one of them would spoil every sum and
    // extreme it entered.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

/// Splits one record into fields; quoted fields keep their text between the
/// quotes (doubled quotes are left doubled: no field read here needs them).
/// False when a quote is left open or stray text follows a closing quote.
int splitFields(const char *begin, const char *end, Field *fields, int capacity, bool &ok)
{
    ok = true;
    int count = 0;
    const char *p = begin;
    while (true) {
        Field f{p, p};
        if (p != end && *p == '"') {
            ++p;
            f.begin = p;
            while (true) {
                if (p == end) {
                    ok = false;
                    return count;
                }
                if (*p == '"') {
                    // A doubled quote is content, so both characters are stepped over and the
                    // field goes on.
                    if (p + 1 != end && p[1] == '"') {
                        p += 2;
                        continue;
                    }
                    break;
                }
                ++p;
            }
            // The field ends before the closing quote and p moves behind it, where only a comma or
            // the record's end may follow.
            f.end = p++;
            if (p != end && *p != ',') {
                ok = false;
                return count;
            }
        } else {
            while (p != end && *p != ',')
                ++p;
            f.end = p;
        }
        // Fields beyond capacity are still counted, so an overlong row shows its true count and
        // can't pass for a fitting one.
        if (count < capacity)
            fields[count] = f;
        ++count;
        // The end is tested before the comma is skipped, so "a," yields two fields, the second
        // empty, and an empty record yields one empty field.
        if (p == end)
            return count;
        ++p; // the comma
    }
}

// Checks records and files them in the RecordingLoad it refers to, which must outlive it and
// already have its store. Each record raises either rows or badRows by one.
class Parser
{
public:
    Parser(RecordingLoad &load, int columns) : m_load(load), m_columns(columns) {}

    /// One record, its line break taken off; line is where it began.
    void record(const char *begin, const char *end, qint64 line)
    {
        if (end != begin && end[-1] == '\r')
            --end;
        if (take(begin, end))
            ++m_load.rows;
        else
            bad(line);
    }

    void bad(qint64 line)
    {
        if (m_load.badRows++ == 0)
            m_load.firstBadLine = line;
    }

private:
    bool take(const char *begin, const char *end)
    {
        Field f[SevenColumns + 1];
        bool ok = false;
        // Only an exact count guarantees that the fields read below were filled in; the rest of
        // the array is uninitialized.
        if (splitFields(begin, end, f, SevenColumns + 1, ok) != m_columns || !ok)
            return false;
        HistoryReading r;
        const std::optional<qint64> time = timeOf(f[0]);
        if (!time)
            return false;
        r.timeMs = *time;
        // An empty frequency is valid and means none was known, whereas level, power and amplitude
        // are required.
        if (!f[1].empty()) {
            int mhz = 0;
            const auto [at, error] = std::from_chars(f[1].begin, f[1].end, mhz);
            if (error != std::errc() || at != f[1].end || mhz < 0)
                return false;
            r.frequencyMhz = mhz;
        }
        const std::optional<double> level = number(f[2]);
        const std::optional<double> power = number(f[3]);
        const std::optional<double> amplitude = number(f[4]);
        // The power has to parse for the row to be accepted, but it is not kept, since
        // HistoryReading has no member for it.
        if (!level || !power || !amplitude)
            return false;
        r.levelDbm = *level;
        r.amplitude = *amplitude;
        if (m_columns == SevenColumns && !f[6].empty()) {
            r.correctionDb = number(f[6]);
            if (!r.correctionDb)
                return false;
        }
        // Appending comes last, so a row refused at any field leaves nothing in the store.
        m_load.store->append(r);
        return true;
    }

    /// The rows of one second share the date, the time to the second and
    /// the offset: only the milliseconds are read again.
    std::optional<qint64> timeOf(Field f)
    {
        constexpr int Fraction = 19; // "yyyy-MM-ddTHH:mm:ss" before ".zzz"
        const std::size_t length = std::size_t(f.end - f.begin);
        const auto millisAt = [](const char *p) {
            int millis = 0;
            return digits(p, p + 3, 3, millis) ? millis : -1;
        };
        // At least one byte must follow the three millisecond digits, so a time without an offset
        // goes through parseTime() each time.
        const bool cacheable =
            length > Fraction + 4 && length <= sizeof m_cachedText && f.begin[Fraction] == '.';
        const int millis = cacheable ? millisAt(f.begin + Fraction + 1) : -1;
        // Everything but the three millisecond digits must match, offset included. After
        // "2024-05-01T12:00:00.250+02:00", the same text with .750 is answered as the cached
        // second plus 750.
        if (millis >= 0 && length == m_cachedLength && std::memcmp(f.begin, m_cachedText, Fraction) == 0 &&
            std::memcmp(f.begin + Fraction + 4, m_cachedText + Fraction + 4, length - Fraction - 4) == 0)
            return m_cachedSecondMs + millis;
        const std::optional<qint64> time = RecordingReader::parseTime(f.begin, f.end);
        // Emptied before the checks, so a time that fails or can't be cached leaves no stale
        // match; a cacheable text is never 0 long.
        m_cachedLength = 0;
        if (time && millis >= 0 &&
            (f.begin + Fraction + 4 == f.end || f.begin[Fraction + 4] == '+' ||
             f.begin[Fraction + 4] == '-' || f.begin[Fraction + 4] == 'Z')) {
            std::memcpy(m_cachedText, f.begin, length);
            m_cachedLength = length;
            // Stored without its milliseconds, so that any row of the same second can add its own.
            m_cachedSecondMs = *time - millis;
        }
        return time;
    }

    RecordingLoad &m_load;
    int m_columns;
    char m_cachedText[40] = {};
    std::size_t m_cachedLength = 0;
    qint64 m_cachedSecondMs = 0;
};

/// The columns the device's header names, or 0 with the reason it is no
/// recording; the header is only peeked at.
int columnsOf(QIODevice &device, QString &reason)
{
    // Peeking leaves the device's position alone, so read() meets the header again and has to skip
    // it as the first record.
    QByteArray head = device.peek(HeaderLimit);
    if (head.isEmpty()) {
        reason = QStringLiteral("the file is empty");
        return 0;
    }
    const qsizetype firstBreak = head.indexOf('\n');
    QByteArray header = firstBreak < 0 ? head : head.left(firstBreak);
    if (header.endsWith('\r'))
        header.chop(1);
    // A UTF-8 byte order mark may precede the header; its three bytes are not part of the column
    // names.
    if (header.startsWith("\xEF\xBB\xBF"))
        header.remove(0, 3);
    if (header == CsvRecorder::header().toUtf8())
        return SevenColumns;
    if (header == CsvRecorder::sixColumnHeader().toUtf8())
        return SixColumns;
    reason = QStringLiteral("it is not a recording of this program (its first line is not \"%1\")")
                 .arg(CsvRecorder::header());
    return 0;
}

RecordingLoad refused(const QString &reason)
{
    RecordingLoad load;
    load.outcome = RecordingLoad::Outcome::Refused;
    load.reason = reason;
    return load;
}

} // namespace

// Walks p over the text once and returns milliseconds since the epoch. The date and time may be
// joined by T or a space, the fraction is optional, and the offset may be Z, +hh:mm, +hhmm or
// absent. Anything left over makes the whole text invalid.
std::optional<qint64> RecordingReader::parseTime(const char *begin, const char *end)
{
    const char *p = begin;
    int year, month, day, hour, minute, second;
    const auto expect = [&](char c) { return p != end && *p++ == c; };
    if (!digits(p, end, 4, year) || !expect('-') || !digits(p, end, 2, month) || !expect('-') ||
        !digits(p, end, 2, day) || !(p != end && (*p == 'T' || *p == ' ')) || !(++p, true) ||
        !digits(p, end, 2, hour) || !expect(':') || !digits(p, end, 2, minute) || !expect(':') ||
        !digits(p, end, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds; with an offset given, the sum below carries it
    // into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    int millis = 0;
    if (p != end && (*p == '.' || *p == ',')) {
        ++p;
        int scale = 100;
        const char *from = p;
        // The scale falls 100, 10, 1, 0, so ".5" gives 500 and ".1239" gives 123: digits past the
        // third are consumed but add nothing.
        for (; p != end && *p >= '0' && *p <= '9'; ++p, scale /= 10)
            millis += (*p - '0') * scale;
        if (p == from)
            return std::nullopt;
    }
    const qint64 local =
        (daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millis;
    if (p == end) {
        // No offset: the clock of this computer.
        const QDateTime at(QDate(year, month, day), QTime(hour, minute, std::min(second, 59)));
        return at.isValid() ? std::optional<qint64>(at.toMSecsSinceEpoch() + millis) : std::nullopt;
    }
    if (*p == 'Z')
        return ++p == end ? std::optional<qint64>(local) : std::nullopt;
    if (*p != '+' && *p != '-')
        return std::nullopt;
    const int sign = *p++ == '-' ? -1 : 1;
    int offsetHours, offsetMinutes;
    if (!digits(p, end, 2, offsetHours))
        return std::nullopt;
    if (p != end && *p == ':')
        ++p;
    if (!digits(p, end, 2, offsetMinutes) || p != end || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    // Local time is ahead of UTC by a positive offset, so it is subtracted: 12:00+02:00 is 10:00
    // UTC.
    return local - sign * qint64(offsetHours * 60 + offsetMinutes) * 60000;
}

RecordingLoad RecordingReader::read(QIODevice &device, const std::atomic<bool> *cancel,
                                    const Progress &progress, qint64 budgetBytes)
{
    const qint64 total = device.size();
    QString reason;
    const int columns = columnsOf(device, reason);
    if (columns == 0)
        return refused(reason);

    RecordingLoad load;
    load.outcome = RecordingLoad::Outcome::Loaded;
    load.store = std::make_unique<HistoryStore>(budgetBytes);
    Parser parser(load, columns);

    QByteArray pending; // the record not yet ended
    qint64 line = 1;    // where the pending record begins
    qint64 lineNow = 1; // the line being read
    qint64 done = 0;
    bool inQuotes = false;
    bool headerSkipped = false;
    while (true) {
        // Relaxed order is enough because the flag guards no other data. The partly filled store
        // is dropped, so a cancelled load carries no readings.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            load = RecordingLoad();
            load.outcome = RecordingLoad::Outcome::Cancelled;
            return load;
        }
        const QByteArray block = device.read(BlockBytes);
        if (block.isEmpty())
            break;
        done += block.size();
        const char *data = block.constData();
        const char *end = data + block.size();
        const char *start = data;
        const char *p = data;
        while (p != end) {
            if (!inQuotes) {
                // Most rows hold no quote: the line break is found at memchr's pace.
                const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
                const char *scanEnd = lineEnd ? lineEnd : end;
                // The search stops at the line break; looking through the whole block for a quote
                // would repeat that scan for every row.
                const char *quote = static_cast<const char *>(std::memchr(p, '"', std::size_t(scanEnd - p)));
                if (quote) {
                    // A doubled quote closes and reopens the quoted state at once, so it needs no
                    // case of its own here.
                    inQuotes = true;
                    p = quote + 1;
                    continue;
                }
                if (!lineEnd) {
                    p = end;
                    break;
                }
                p = lineEnd;
            } else {
                const char *quote = static_cast<const char *>(std::memchr(p, '"', std::size_t(end - p)));
                const char *to = quote ? quote : end;
                // Line breaks inside quotes don't end the record but still count, so a bad row is
                // reported at its real line in the file.
                for (; p != to; ++p)
                    lineNow += *p == '\n';
                if (quote) {
                    inQuotes = false;
                    ++p;
                }
                continue;
            }
            // p is at a line break outside quotes.
            ++lineNow;
            if (!headerSkipped) {
                headerSkipped = true;
            } else if (pending.isEmpty()) {
                // A record lying wholly in this block is parsed in place; only one that began in
                // an earlier block is joined in pending first.
                parser.record(start, p, line);
            } else {
                pending.append(start, p - start);
                parser.record(pending.constData(), pending.constData() + pending.size(), line);
            }
            pending.clear();
            start = ++p;
            line = lineNow;
        }
        // The block is gone after this pass, so its unfinished tail is copied. A block ending
        // right at a line break adds nothing.
        pending.append(start, end - start);
        if (progress)
            progress(done, total);
    }
    // Our rows always end in a line break: what comes after the last is cut short.
    if (!pending.isEmpty() && headerSkipped)
        parser.bad(line);
    // Still Loaded when rows were bad or there were none; rows, badRows and firstBadLine tell how
    // it went.
    return load;
}

RecordingLoad RecordingReader::readFile(const QString &path, const std::atomic<bool> *cancel,
                                        const Progress &progress, qint64 budgetBytes)
{
    QFile file(path);
    // Cleared so that an earlier call's error can't be taken for the reason this open failed.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return refused(systemErrorText(fileErrorNumber(file, errno)));
    return read(file, cancel, progress, budgetBytes);
}

// Tests only that the file opens and its header fits; nullopt therefore doesn't promise that its
// rows are good.
std::optional<QString> RecordingReader::refusalOf(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return systemErrorText(fileErrorNumber(file, errno));
    QString reason;
    if (columnsOf(file, reason) == 0)
        return reason;
    return std::nullopt;
}
