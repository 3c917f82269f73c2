/*
 * Turns rows of frequency and loss into a table and looks up the loss at a given frequency. load
 * reads the file under a size limit and picks one of two parsers by the name's ending. Both cut
 * comments line by line and pass each data row through a PointList, which accepts only rising
 * frequencies. Lookup depends on that order, for its binary search and for a divisor that is never
 * zero. Bad input leaves by an AppError, so a table is returned only once all its rows have
 * passed.
 */
#include "measure/correctiontable.h"

#include "common/apperror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The two-value arg fills both places in one pass, so a "%2" inside the path stays as it stands.
// Because this never returns, callers may use a checked value straight after the call.
[[noreturn]] void failFile(const QString &path, const QString &what)
{
    throw AppError(QStringLiteral("Cannot load correction table %1: %2").arg(shownPath(path), what));
}

[[noreturn]] void failLine(const QString &path, int line, const QString &what)
{
    failFile(path, QStringLiteral("line %1: %2").arg(line).arg(what));
}

// QByteArray converts by the C locale: the decimal sign is a point whatever the system's language.
std::optional<double> number(QByteArrayView field)
{
    bool ok = false;
    const double value = field.trimmed().toByteArray().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString quoted(QByteArrayView field)
{
    return QLatin1Char('"') + QString::fromUtf8(field.trimmed()) + QLatin1Char('"');
}

/// Lines without their breaks, numbered from 1; CR LF, LF and CR all end one.
template <class Each> void forEachLine(QByteArrayView text, Each each)
{
    int number = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++number;
        // The pass after a final line break finds nothing and is skipped, so "a" with a line break
        // is one line. An empty line further up still reaches each, as an empty view.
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
        if (mhz < 0)
            failLine(m_path, line, QStringLiteral("the frequency is below 0"));
        if (std::abs(lossDb) > CorrectionTable::MaxLossDb)
            failLine(m_path, line,
                     QStringLiteral("a loss of %1 dB is out of range (at most %2 dB either way)")
                         .arg(lossDb)
                         .arg(CorrectionTable::MaxLossDb));
        if (!m_points.isEmpty()) {
            if (mhz == m_points.last().mhz)
                failLine(m_path, line, QStringLiteral("frequency %1 MHz appears twice").arg(mhz));
            if (mhz < m_points.last().mhz)
                failLine(m_path, line, QStringLiteral("the frequencies do not increase"));
        }
        // Tested before the append, so exactly MaxPoints points are accepted.
        if (m_points.size() == CorrectionTable::MaxPoints)
            failLine(m_path, line, QStringLiteral("more than %1 points").arg(CorrectionTable::MaxPoints));
        m_points.append({mhz, lossDb});
    }

    // Moves the list out, so it is called once, after the last add. Refusing an empty list means
    // that no parser returns a table without points.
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

QList<QByteArrayView> splitFields(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        // The end of the line closes the last field as a separator does. Each separator counts,
        // unlike the blanks in splitWords: "2400;3,42" gives three fields, so a decimal comma is
        // refused by the column count, not misread.
        if (i == line.size() || line[i] == ',' || line[i] == ';' || line[i] == '\t') {
            fields.append(line.sliced(start, i - start).trimmed());
            start = i + 1;
        }
    }
    // A separator at the end of a row adds nothing.
    while (fields.size() > 2 && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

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

struct TouchstoneOptions {
    double toMhz = 1000; // GHz
    enum Format { DB, MA, RI } format = MA;
};

// The line must begin with "#", which is skipped. Words may come in any order and case, and a
// later unit or format replaces an earlier one: "# MHz S DB R 50" gives toMhz 1 and format DB.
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

// a and b are the pair as the file holds it: dB and angle, magnitude and angle, or real and
// imaginary part. A magnitude of 0.5, or 0.3 and 0.4 as RI, gives about 6.02 dB; a gain comes out
// as a negative loss.
double lossFromS21(double a, double b, TouchstoneOptions::Format format, const QString &path, int line)
{
    if (format == TouchstoneOptions::DB)
        return -a;
    const double magnitude = format == TouchstoneOptions::MA ? a : std::hypot(a, b);
    if (format == TouchstoneOptions::MA && magnitude < 0)
        failLine(path, line, QStringLiteral("the magnitude of S21 is negative"));
    if (magnitude == 0)
        failLine(path, line, QStringLiteral("S21 is zero: the loss would be infinite"));
    return -20 * std::log10(magnitude);
}

} // namespace

CorrectionTable CorrectionTable::load(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir())
        failFile(path, QStringLiteral("it is a folder"));
    if (!file.open(QIODevice::ReadOnly))
        failFile(path, file.errorString());
    if (file.size() > MaxFileBytes)
        failFile(path, QStringLiteral("the file is larger than %1 MB").arg(MaxFileBytes / (1024 * 1024)));
    // The file may have grown since its size was checked. Asking for one byte past the limit shows
    // that without reading the rest.
    const QByteArray text = file.read(MaxFileBytes + 1);
    // read returns an empty array on failure too; only error() tells that from an empty file.
    if (file.error() != QFileDevice::NoError)
        failFile(path, file.errorString());
    if (text.size() > MaxFileBytes)
        failFile(path, QStringLiteral("the file is larger than %1 MB").arg(MaxFileBytes / (1024 * 1024)));
    if (path.endsWith(QLatin1String(".s2p"), Qt::CaseInsensitive))
        return fromTouchstone(text, path);
    return fromCsv(text, path);
}

CorrectionTable CorrectionTable::fromCsv(QByteArrayView text, const QString &path)
{
    PointList points(path);
    bool seenContent = false;
    forEachLine(text, [&](int line, QByteArrayView row) {
        if (const qsizetype hash = row.indexOf('#'); hash >= 0)
            row = row.first(hash);
        if (row.trimmed().isEmpty())
            return;
        const QList<QByteArrayView> fields = splitFields(row);
        const bool first = !seenContent;
        // Set before the checks below, so only the first row with content can be the header, and
        // it too needs two columns.
        seenContent = true;
        if (fields.size() != 2)
            failLine(path, line,
                     QStringLiteral("expected two columns (frequency in MHz, loss in dB), found %1")
                         .arg(fields.size()));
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

CorrectionTable CorrectionTable::fromTouchstone(QByteArrayView text, const QString &path)
{
    PointList points(path);
    std::optional<TouchstoneOptions> options;
    forEachLine(text, [&](int line, QByteArrayView row) {
        if (const qsizetype bang = row.indexOf('!'); bang >= 0)
            row = row.first(bang);
        row = row.trimmed();
        if (row.isEmpty())
            return;
        if (row.startsWith('[')) {
            failLine(path, line,
                     QStringLiteral("Touchstone 2 keywords are not read; save the file as Touchstone 1"));
        }
        if (row.startsWith('#')) {
            // Only the first option line counts.
            if (!options)
                options = readOptions(row, path, line);
            return;
        }
        // A data row before any option line fixes the defaults, GHz and MA, for the whole file. An
        // option line further down is then ignored, so the unit cannot change midway.
        if (!options)
            options = TouchstoneOptions{};
        const QList<QByteArrayView> words = splitWords(row);
        if (words.size() != 9)
            failLine(path, line,
                     QStringLiteral("expected 9 numbers (frequency and four S-parameters), found %1")
                         .arg(words.size()));
        double values[9];
        for (int i = 0; i < 9; ++i) {
            const std::optional<double> value = number(words[i]);
            if (!value)
                failLine(path, line, QStringLiteral("%1 is not a number").arg(quoted(words[i])));
            values[i] = *value;
        }
        // The pairs come in the order S11, S21, S12, S22 after the frequency, which puts S21 at 3
        // and 4. In GHz, 2.4 becomes 2400 MHz.
        points.add(line, values[0] * options->toMhz,
                   lossFromS21(values[3], values[4], options->format, path, line));
    });
    CorrectionTable table;
    table.m_points = points.take();
    table.m_path = path;
    return table;
}

CorrectionTable::Loss CorrectionTable::lossAt(double mhz) const
{
    // A default-constructed table has no points: it gives 0 dB, not marked as outside.
    if (m_points.isEmpty())
        return {};
    if (mhz < m_points.first().mhz)
        return {m_points.first().lossDb, true};
    if (mhz > m_points.last().mhz)
        return {m_points.last().lossDb, true};
    // Finds the first point at or above mhz. Between the table's ends there is one, and unless it
    // matches exactly, a point lies before it to interpolate from.
    const auto after = std::lower_bound(m_points.cbegin(), m_points.cend(), mhz,
                                        [](const Point &p, double f) { return p.mhz < f; });
    if (after->mhz == mhz)
        return {after->lossDb, false};
    const Point &before = *(after - 1);
    // With 3 dB at 2000 MHz and 4 dB at 3000 MHz, 2400 MHz gives t = 0.4 and a loss of 3.4 dB.
    const double t = (mhz - before.mhz) / (after->mhz - before.mhz);
    return {before.lossDb + t * (after->lossDb - before.lossDb), false};
}

QString CorrectionTable::fileName() const
{
    // Works on the path's text alone, so the file need not exist any more.
    return QFileInfo(m_path).fileName();
}
