/*
 * Turns a file into a list of points with strictly rising frequencies and looks losses up in it.
 * load() opens the file, limits its size, refuses what is not text and picks a parser by the
 * name's suffix. Both parsers walk the text with forEachLine() and pass each point to a PointList,
 * which checks it against the one before. Refusals leave as an AppError through failFile() or
 * failLine(), before a table is returned. lossAt() depends on the order PointList enforces.
 */
#include "measure/correctiontable.h"

#include "common/apperror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void failFile(const QString &path, const QString &what)
{
    throw AppError(QStringLiteral("Cannot load correction table %1: %2").arg(shownPath(path), what));
}

[[noreturn]] void failLine(const QString &path, int line, const QString &what)
{
    failFile(path, QStringLiteral("line %1: %2").arg(line).arg(what));
}

// The conversion uses the C locale, so "0.5" reads the same under any user settings. It also
// accepts "inf" and "nan" as numbers, which is why a finite value is asked for separately.
std::optional<double> number(QByteArrayView field)
{
    bool ok = false;
    const double value = field.trimmed().toByteArray().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/// Whether a character would show as nothing, or as something else than
/// itself, in a message: controls, zero-width and direction marks, the
/// byte-order mark, unassigned and private code points.
bool invisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        // A plain space is shown as it is. Other spaces, such as the no-break space U+00A0, look
        // just like it and so are shown by their code.
        return c != U' ' && QChar::isSpace(c);
    }
}

} // namespace

QString CorrectionTable::quotedField(QByteArrayView field)
{
    field = field.trimmed();
    // Only the start is decoded (a UTF-8 character takes at most four bytes):
    // a field of megabytes costs no more than a short one.
    const qsizetype head = std::min<qsizetype>(field.size(), 4 * (MaxQuotedCharacters + 1));
    // A mark at the start is shown, not dropped as a decoder would.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // Counted in code points, so a character outside the basic plane is one and is not cut in
    // half. With 40 characters quoted, a long field is decoded from its first 164 bytes, which
    // give at least 41 characters: one split by the cut lies past those shown, and the 41st is
    // what brings the ellipsis.
    const QList<uint> characters = QString(decode(field.first(head))).toUcs4();
    QString shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(characters.size(), MaxQuotedCharacters); ++i) {
        const char32_t c = characters[i];
        if (invisible(c))
            shown += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += QString::fromUcs4(&c, 1);
    }
    if (characters.size() > MaxQuotedCharacters)
        shown += QChar(0x2026);
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

namespace
{

QString quoted(QByteArrayView field)
{
    return CorrectionTable::quotedField(field);
}

/// Lines without their breaks, numbered from 1; CR LF, LF and CR all end one.
/// A UTF-8 byte-order mark before the first is no part of it.
template <class Each>
void forEachLine(QByteArrayView text, const QString &path, const std::atomic_bool *cancelled, Each each)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    // Counts blank and comment lines too, so the number in a message matches what a text editor
    // shows.
    int number = 0;
    qsizetype start = 0;
    // A text ending in a break makes one more pass with start equal to the size. That empty rest
    // is not handed on, while blank lines further up are.
    while (start <= text.size()) {
        // Asked once a line. Relaxed order is enough, as the flag announces no other data.
        // Cancelling leaves by the same exception as a bad file, so no partial table can come
        // back.
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            failFile(path, QStringLiteral("loading was cancelled"));
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++number;
        if (start < text.size() || end > start)
            each(number, text.sliced(start, end - start));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

/// Collects points in file order and checks each against the one before.
class PointList
{
public:
    explicit PointList(const QString &path) : m_path(path) {}

    void add(int line, double mhz, double lossDb)
    {
        // Tested ahead of the range so that it gets its own message: two very large RI parts can
        // overflow to an infinite magnitude, and the loss is then infinite as well.
        if (!std::isfinite(lossDb))
            failLine(m_path, line, QStringLiteral("the loss is beyond any number"));
        if (mhz < 0)
            failLine(m_path, line, QStringLiteral("the frequency is below 0"));
        if (std::abs(lossDb) > CorrectionTable::MaxLossDb)
            failLine(m_path, line,
                     QStringLiteral("a loss of %1 dB is out of range (at most %2 dB either way)")
                         .arg(lossDb)
                         .arg(CorrectionTable::MaxLossDb));
        // lossAt() searches by halves and divides by the distance between neighbours. Falling
        // frequencies would break the search, and two equal ones would make that distance zero.
        if (!m_points.isEmpty()) {
            if (mhz == m_points.last().mhz)
                failLine(m_path, line, QStringLiteral("frequency %1 MHz appears twice").arg(mhz));
            if (mhz < m_points.last().mhz)
                failLine(m_path, line, QStringLiteral("the frequencies do not increase"));
        }
        // Checked before appending, so exactly MaxPoints points are accepted and the next one is
        // refused.
        if (m_points.size() == CorrectionTable::MaxPoints)
            failLine(m_path, line, QStringLiteral("more than %1 points").arg(CorrectionTable::MaxPoints));
        m_points.append({mhz, lossDb});
    }

    bool isEmpty() const { return m_points.isEmpty(); }
    // Needs at least one point; the noise test in fromTouchstone() asks isEmpty() first.
    double lastMhz() const { return m_points.last().mhz; }

    // Moves the points out, so it is the last call on a list. A file of nothing but comments, or
    // of a header alone, is refused here.
    QList<CorrectionTable::Point> take()
    {
        if (m_points.isEmpty())
            failFile(m_path, QStringLiteral("it holds no points"));
        return std::move(m_points);
    }

private:
    QString m_path;
    QList<CorrectionTable::Point> m_points;
};

// The fields are views into the caller's text and live no longer than it does. Each comma
// separates, so a row with decimal commas such as "100,5;0,2" gives four fields and fromCsv()
// refuses it.
QList<QByteArrayView> splitFields(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        // The end of the line counts as a last separator, so the final field needs no code of its
        // own.
        if (i == line.size() || line[i] == ',' || line[i] == ';' || line[i] == '\t') {
            fields.append(line.sliced(start, i - start).trimmed());
            start = i + 1;
        }
    }
    // A separator at the end of a row adds nothing.
    while (fields.size() > 2 && fields.last().isEmpty())
        fields.removeLast();
    // "100;0.5;;" comes out as two fields. Since two are kept in any case, "100;" still has an
    // empty second field and is reported as a bad number, not as a wrong count of columns.
    return fields;
}

// Runs of blanks and tabs count as one gap, so this gives no empty words, unlike splitFields(),
// where two separators in a row enclose an empty field.
QList<QByteArrayView> splitWords(QByteArrayView line)
{
    QList<QByteArrayView> words;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.append(line.sliced(start, i - start));
    }
    return words;
}

// The initial values stand for whatever an option line leaves out, and for a file that has no
// option line.
struct TouchstoneOptions {
    double toMhz = 1000; // GHz
    enum Format { DB, MA, RI } format = MA;
};

// The line must still start with its "#", which is skipped unseen. Words may come in any order and
// in either case, and a later one overrides an earlier one of its kind. "# MHz S DB R 50" gives a
// factor of 1 and the DB format, with 50 consumed together with the R.
TouchstoneOptions readOptions(QByteArrayView line, const QString &path, int lineNumber)
{
    TouchstoneOptions options;
    const QList<QByteArrayView> words = splitWords(line.sliced(1));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray word = words[i].toByteArray().toUpper();
        if (word == "HZ")
            options.toMhz = 1e-6;
        else if (word == "KHZ")
            options.toMhz = 1e-3;
        else if (word == "MHZ")
            options.toMhz = 1;
        else if (word == "GHZ")
            options.toMhz = 1000;
        else if (word == "DB")
            options.format = TouchstoneOptions::DB;
        else if (word == "MA")
            options.format = TouchstoneOptions::MA;
        else if (word == "RI")
            options.format = TouchstoneOptions::RI;
        else if (word == "S")
            continue;
        else if (word == "Y" || word == "Z" || word == "H" || word == "G")
            failLine(path, lineNumber,
                     QStringLiteral("only S-parameters can be read, not %1").arg(quoted(word)));
        else if (word == "R" && i + 1 < words.size() && number(words[i + 1]))
            ++i; // the reference impedance does not change |S21|
        else
            failLine(path, lineNumber, QStringLiteral("unknown option %1").arg(quoted(words[i])));
    }
    return options;
}

// Here a and b are the S21 pair as the file gives it. In DB form a is already 20 log10 |S21|, so
// its sign is turned; in MA form b is the angle and plays no part. An MA magnitude of 0.1 gives 20
// dB, and so do the RI parts 0.06 and 0.08. A magnitude above 1 is a gain and gives a negative
// loss.
double lossFromS21(double a, double b, TouchstoneOptions::Format format, const QString &path, int line)
{
    if (format == TouchstoneOptions::DB)
        return -a;
    const double magnitude = format == TouchstoneOptions::MA ? a : std::hypot(a, b);
    if (format == TouchstoneOptions::MA && magnitude < 0)
        failLine(path, line, QStringLiteral("the magnitude of S21 is negative"));
    // The logarithm of zero is minus infinity, so this is caught here, where the message can still
    // name the cause.
    if (magnitude == 0)
        failLine(path, line, QStringLiteral("S21 is zero: the loss would be infinite"));
    return -20 * std::log10(magnitude);
}

/// Opens a loss table only when it is a regular file: a FIFO would block the
/// open or the read for good, a device could read for ever or act on being
/// opened (a serial port's DTR). Checked before the open and again on what
/// was opened, which is opened without waiting.
void openRegularFile(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Returns for a regular file and throws for any other kind, so the code after a call with the
    // named file's mode can count on a regular file.
    const auto refuseKind = [&](mode_t mode) {
        if (S_ISREG(mode))
            return;
        if (S_ISDIR(mode))
            failFile(path, QStringLiteral("it is a folder"));
        if (S_ISFIFO(mode))
            failFile(path, QStringLiteral("it is a named pipe (FIFO), not a file"));
        if (S_ISCHR(mode) || S_ISBLK(mode))
            failFile(path, QStringLiteral("it is a device, not a file"));
        if (S_ISSOCK(mode))
            failFile(path, QStringLiteral("it is a socket, not a file"));
        failFile(path, QStringLiteral("it is not a regular file"));
    };
    struct stat status {
    };
    // stat() follows symbolic links, so a link to a regular file is accepted. A missing file ends
    // here with the system's own reason.
    if (::stat(native.constData(), &status) != 0)
        failFile(path, QString::fromLocal8Bit(std::strerror(errno)));
    refuseKind(status.st_mode);
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the stat().
    // O_NOCTTY stops a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        failFile(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const mode_t mode = status.st_mode;
        ::close(fd);
        refuseKind(mode);
    }
    // With AutoCloseHandle the QFile owns the descriptor once it is open; until then closing it is
    // up to this function. A QFile opened this way knows no name, so messages use path.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        failFile(path, file.errorString());
    }
#else
    const QFileInfo info(path);
    if (info.isDir())
        failFile(path, QStringLiteral("it is a folder"));
    // A path that does not exist passes this test, and the open below then reports the reason.
    if (info.exists() && !info.isFile())
        failFile(path, QStringLiteral("it is not a regular file"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        failFile(path, file.errorString());
#endif
}

/// What a file is when it cannot be a table at all, for the message; empty
/// when it is text that may be one.
QString notATable(QByteArrayView text)
{
    // The start is enough to tell, and it keeps the cost the same for a file of any size.
    const QByteArrayView start = text.first(std::min<qsizetype>(text.size(), 4096));
    // Comes before the UTF-16 test, because the little-endian UTF-32 mark begins with the UTF-16
    // one. The lengths are given because the marks contain zero bytes, which would end a plain
    // string.
    if (start.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)) ||
        start.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
        return QStringLiteral("it is UTF-32 text; save it as UTF-8");
    if (start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF"))
        return QStringLiteral("it is UTF-16 text; save it as UTF-8");
    // A magic number says for certain what a file is.
    if (start.startsWith("PK\x03\x04"))
        return QStringLiteral(
            "it is a ZIP archive (as a spreadsheet saves its own files), neither a CSV table "
            "nor a Touchstone file; save the sheet as CSV");
    // Zeros are counted by even and odd offset, since their position tells UTF-16 from binary
    // data. "100;0.5" in little-endian UTF-16 has 14 bytes with 7 zeros, all at odd offsets: more
    // than a quarter of the text and all on one side, so it is named as UTF-16.
    qsizetype evenZeros = 0;
    qsizetype oddZeros = 0;
    qsizetype controls = 0;
    for (qsizetype i = 0; i < start.size(); ++i) {
        const auto byte = static_cast<unsigned char>(start[i]);
        if (byte == 0)
            ++(i % 2 ? oddZeros : evenZeros);
        else if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') ||
                 byte == 0x7F)
            ++controls;
    }
    // Text in UTF-16 without its mark: every other byte of a Latin text is zero.
    if (start.size() >= 4 && (evenZeros + oddZeros) * 4 >= start.size() &&
        std::max(evenZeros, oddZeros) >= 10 * std::min(evenZeros, oddZeros))
        return QStringLiteral("it is UTF-16 text; save it as UTF-8");
    // One zero byte is enough, but other control bytes must number at least 8 and exceed one in a
    // hundred: 40 in a full 4096 bytes still pass, 41 do not. Bytes from 0x80 up are not counted,
    // so a comment in an older 8-bit encoding does no harm.
    if (evenZeros + oddZeros > 0 || (controls >= 8 && controls * 100 > start.size()))
        return QStringLiteral("it is neither a CSV table nor a Touchstone file, but binary data");
    return {};
}

/// The number of ports a Touchstone name gives (".s2p": 2), none for another name.
std::optional<int> touchstonePorts(const QString &suffix)
{
    // The suffix must already be in lower case, as load() makes it.
    if (suffix.size() < 3 || !suffix.startsWith(QLatin1Char('s')) || !suffix.endsWith(QLatin1Char('p')))
        return std::nullopt;
    bool ok = false;
    const int ports = suffix.mid(1, suffix.size() - 2).toInt(&ok);
    // toInt() would also take a sign, so the first character must be a digit: "s+2p" is not a
    // Touchstone name. "s0p" is not one either, and load() then reads such a file as CSV.
    if (!ok || ports < 1 || !suffix.at(1).isDigit())
        return std::nullopt;
    return ports;
}

} // namespace

CorrectionTable CorrectionTable::load(const QString &path, const std::atomic_bool *cancelled)
{
    QFile file;
    openRegularFile(file, path);
    // Refuses a large file before any of it is read into memory.
    if (file.size() > MaxFileBytes)
        failFile(path, QStringLiteral("the file is larger than %1 MB").arg(MaxFileBytes / (1024 * 1024)));
    // One byte more than allowed is asked for, so a file that has grown since its size was taken
    // shows up as too large instead of being cut off without a word.
    const QByteArray text = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        failFile(path, file.errorString());
    if (text.size() > MaxFileBytes)
        failFile(path, QStringLiteral("the file is larger than %1 MB").arg(MaxFileBytes / (1024 * 1024)));
    // Judged by content ahead of the name, so a spreadsheet file renamed to .csv is reported as a
    // ZIP archive and not as a bad first line.
    if (const QString what = notATable(text); !what.isEmpty())
        failFile(path, what);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (const std::optional<int> ports = touchstonePorts(suffix)) {
        if (*ports != 2)
            failFile(path, QStringLiteral("it is a Touchstone file of %1 (.%2); only two-port files (.s2p) "
                                          "can be read")
                               .arg(*ports == 1 ? QStringLiteral("one port")
                                                : QStringLiteral("%1 ports").arg(*ports),
                                    suffix));
        return fromTouchstone(text, path, cancelled);
    }
    // Touchstone 2's own name: read far enough to say what it is.
    if (suffix == QLatin1String("ts"))
        return fromTouchstone(text, path, cancelled);
    return fromCsv(text, path, cancelled);
}

CorrectionTable CorrectionTable::fromCsv(QByteArrayView text, const QString &path,
                                         const std::atomic_bool *cancelled)
{
    PointList points(path);
    bool seenContent = false;
    forEachLine(text, path, cancelled, [&](int line, QByteArrayView row) {
        // Cut before the test for a blank row, so a row holding just a comment counts as blank and
        // does not use up the one chance for a header.
        if (const qsizetype hash = row.indexOf('#'); hash >= 0)
            row = row.first(hash);
        if (row.trimmed().isEmpty())
            return;
        const QList<QByteArrayView> fields = splitFields(row);
        // True for the first row with content, wherever it stands. The flag is set before any
        // return, so a second row of words is refused.
        const bool first = !seenContent;
        seenContent = true;
        if (fields.size() != 2)
            failLine(path, line,
                     QStringLiteral("expected two columns (frequency in MHz, loss in dB), found %1")
                         .arg(fields.size()));
        // Both fields are read before judging the row. "Frequency;Loss" in first place has no
        // number and is skipped as the header, but "100;x" there is an error, as one half is a
        // number. The column count was checked earlier, so a header needs two fields as well.
        const std::optional<double> mhz = number(fields[0]);
        const std::optional<double> loss = number(fields[1]);
        if (!mhz || !loss) {
            // Only the first row may be words: the header.
            if (first && !mhz && !loss)
                return;
            failLine(path, line,
                     QStringLiteral("%1 is not a number").arg(quoted(mhz ? fields[1] : fields[0])));
        }
        points.add(line, *mhz, *loss);
    });
    CorrectionTable table;
    table.m_points = points.take();
    table.m_path = path;
    return table;
}

CorrectionTable CorrectionTable::fromTouchstone(QByteArrayView text, const QString &path,
                                                const std::atomic_bool *cancelled)
{
    PointList points(path);
    std::optional<TouchstoneOptions> options;
    bool seenOptions = false;
    bool inNoiseBlock = false;
    forEachLine(text, path, cancelled, [&](int line, QByteArrayView row) {
        // Once noise data begins, the rest of the file is passed over unchecked.
        if (inNoiseBlock)
            return;
        if (const qsizetype bang = row.indexOf('!'); bang >= 0)
            row = row.first(bang);
        row = row.trimmed();
        if (row.isEmpty())
            return;
        if (row.startsWith('[')) {
            failLine(path, line,
                     QStringLiteral("Touchstone 2 keywords are not read; save the file as Touchstone 1"));
        }
        // A second option line ahead of the data is ignored without being parsed, so even unknown
        // words in it raise no error.
        if (row.startsWith('#')) {
            // Data read before it took the default units: it would change
            // their meaning after the fact.
            if (!points.isEmpty())
                failLine(path, line, QStringLiteral("an option line after the data; it must come first"));
            // Only the first option line counts.
            if (!seenOptions)
                options = readOptions(row, path, line);
            seenOptions = true;
            return;
        }
        // The first data row settles the units for the whole file if no option line came before
        // it.
        if (!options)
            options = TouchstoneOptions{};
        const QList<QByteArrayView> words = splitWords(row);
        // A two-port file may end with noise parameters, five numbers a line,
        // whose frequencies start again at or below the last S-parameters'.
        if (words.size() == 5 && !points.isEmpty()) {
            // After S-parameters up to 6 GHz, a five-number row starting with 4 gives 4000 MHz,
            // which is not above 6000, so the noise data starts there. A five-number row with a
            // higher frequency falls through and is refused for not having nine.
            const std::optional<double> frequency = number(words[0]);
            if (frequency && *frequency * options->toMhz <= points.lastMhz()) {
                inNoiseBlock = true;
                return;
            }
        }
        if (words.size() != 9)
            failLine(path, line,
                     QStringLiteral("expected 9 numbers (frequency and four S-parameters), found %1")
                         .arg(words.size()));
        // A two-port row holds the frequency, then pairs for S11, S21, S12 and S22 in that order,
        // so S21 is at 3 and 4. The other pairs must still be numbers, though they are not used.
        double values[9];
        for (int i = 0; i < 9; ++i) {
            const std::optional<double> value = number(words[i]);
            if (!value)
                failLine(path, line, QStringLiteral("%1 is not a number").arg(quoted(words[i])));
            values[i] = *value;
        }
        const double mhz = values[0] * options->toMhz;
        // A finite field can still overflow when scaled: 1e308 in GHz times 1000 is infinite.
        // PointList tests the loss for this but not the frequency.
        if (!std::isfinite(mhz))
            failLine(path, line,
                     QStringLiteral("the frequency %1 is beyond any number").arg(quoted(words[0])));
        points.add(line, mhz, lossFromS21(values[3], values[4], options->format, path, line));
    });
    CorrectionTable table;
    table.m_points = points.take();
    table.m_path = path;
    return table;
}

CorrectionTable::Loss CorrectionTable::lossAt(double mhz) const
{
    // Without points the loss is 0 dB and not marked as outside.
    if (m_points.isEmpty())
        return {};
    if (mhz < m_points.first().mhz)
        return {m_points.first().lossDb, true};
    if (mhz > m_points.last().mhz)
        return {m_points.last().lossDb, true};
    // The two returns above leave a frequency within the table, so a point at or above it exists.
    const auto after = std::lower_bound(m_points.cbegin(), m_points.cend(), mhz,
                                        [](const Point &p, double f) { return p.mhz < f; });
    // The first point can be found only by an exact match, which returns here, so there is a point
    // before any other result.
    if (after->mhz == mhz)
        return {after->lossDb, false};
    const Point &before = *(after - 1);
    // The share of the way from one point to the next. With 1 dB at 100 MHz and 3 dB at 200 MHz,
    // 150 MHz gives t = 0.5 and a loss of 2 dB.
    const double t = (mhz - before.mhz) / (after->mhz - before.mhz);
    return {before.lossDb + t * (after->lossDb - before.lossDb), false};
}

QString CorrectionTable::fileName() const
{
    return QFileInfo(m_path).fileName();
}
