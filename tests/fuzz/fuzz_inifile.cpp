// The INI file: read and written back unchanged it gives the same bytes; a
// value set reads back as set, other keys keep their values, and every line
// but the key's own (and a final line ending added where one was missing)
// keeps its bytes. What is written to disk reads back the same.
#include "fuzzinput.h"
#include "link/inifile.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace
{

/// The file's lines, each with its line ending.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf('\n', start);
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

/// A name as the program could use one: no line break, "=", brackets or
/// blanks at its ends, and not empty.
QString nameFrom(FuzzInput &in, const QStringList &known)
{
    const std::size_t pick = std::size_t(in.byte());
    if (pick < std::size_t(known.size()) * 16)
        return known.at(qsizetype(pick % std::size_t(known.size())));
    QString name = QString::fromUtf8(QByteArray::fromStdString(in.text(12)));
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('='));
    name.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QLatin1Char(';'));
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("K") : name;
}

const QStringList Sections{QStringLiteral("ComPort"), QStringLiteral("comport"), QStringLiteral("Other")};
const QStringList Keys{QStringLiteral("Port"),           QStringLiteral("BaudRate"),
                       QStringLiteral("CustomBaudRate"), QStringLiteral("StopBits"),
                       QStringLiteral("DataBits"),       QStringLiteral("Parity"),
                       QStringLiteral("FlowControl"),    QStringLiteral("port")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const int changes = int(in.inRange(0, 3));
    struct Change {
        QString section, key, value;
    };
    QList<Change> planned;
    for (int i = 0; i < changes; ++i) {
        const QString section = nameFrom(in, Sections);
        const QString key = nameFrom(in, Keys);
        QString value = QString::fromUtf8(QByteArray::fromStdString(in.text(40)));
        value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        planned.append({section, key, value.trimmed()});
    }
    const QByteArray original = QByteArray::fromStdString(in.rest());

    IniFile ini(QString{});
    ini.setText(original);
    FUZZ_CHECK(ini.text() == original);

    for (const Change &change : planned) {
        const QByteArray before = ini.text();
        // Every key of the file's known names, as it stands before the change.
        QList<std::pair<Change, std::optional<QString>>> others;
        for (const QString &section : Sections) {
            for (const QString &key : Keys) {
                if (section.compare(change.section, Qt::CaseInsensitive) == 0 &&
                    key.compare(change.key, Qt::CaseInsensitive) == 0)
                    continue;
                others.append({Change{section, key, {}}, ini.value(section, key)});
            }
        }

        ini.setValue(change.section, change.key, change.value);
        FUZZ_CHECK(ini.value(change.section, change.key) == std::optional<QString>(change.value));
        for (const auto &[other, value] : others)
            FUZZ_CHECK(ini.value(other.section, other.key) == value);

        // Lines before and after the change are the old ones, byte for byte.
        const QList<QByteArray> oldLines = linesOf(before);
        const QList<QByteArray> newLines = linesOf(ini.text());
        qsizetype head = 0;
        while (head < oldLines.size() && head < newLines.size() && oldLines[head] == newLines[head])
            ++head;
        qsizetype tail = 0;
        while (tail < oldLines.size() - head && tail < newLines.size() - head &&
               oldLines[oldLines.size() - 1 - tail] == newLines[newLines.size() - 1 - tail])
            ++tail;
        const qsizetype oldChanged = oldLines.size() - head - tail;
        const qsizetype newChanged = newLines.size() - head - tail;
        FUZZ_CHECK(oldChanged <= 1);
        FUZZ_CHECK(newChanged >= oldChanged && newChanged <= 3);
        if (oldChanged == 1 && newChanged > 1) {
            // A last line without a line ending gets one before what is added.
            FUZZ_CHECK(!oldLines[head].endsWith('\n'));
            const QByteArray added = newLines[head].mid(oldLines[head].size());
            FUZZ_CHECK(newLines[head].startsWith(oldLines[head]));
            FUZZ_CHECK(added == "\n" || added == "\r\n");
        }
    }

    // On disk: written and read again, the same text. A write waits for the
    // disk, so only every thousandth input takes this road.
    static unsigned inputs = 0;
    if (inputs++ % 1000 != 0)
        return 0;
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    IniFile onDisk(dir.filePath(QStringLiteral("link.ini")));
    onDisk.setText(ini.text());
    FUZZ_CHECK(onDisk.write());
    IniFile again(onDisk.path());
    FUZZ_CHECK(again.read());
    FUZZ_CHECK(again.text() == ini.text());
    return 0;
}
