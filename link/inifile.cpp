/*
 * Keeps an INI file as a list of lines, each split into content and line ending, so joining the
 * list gives back the bytes it was read from. read() or setText() fills the list, value() and
 * setValue() work on it in memory, and the file changes only with write(). A lookup first finds
 * the section's range of lines, then the key inside it. No index is kept between calls, so
 * inserting a line cannot leave a stale one behind.
 */
#include "link/inifile.h"

#include "common/savefile.h"

#include <QFile>
#include <QFileInfo>

namespace
{

/// The name inside "[name]", or nullopt when the line is no section header.
std::optional<QString> sectionName(const QByteArray &content)
{
    const QByteArray trimmed = content.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    // Text after the bracket is ignored: "[ COM ] ; note" gives "COM".
    return QString::fromUtf8(trimmed.mid(1, close - 1)).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::read()
{
    // Cleared before the checks, so a failed read leaves no lines from an earlier one.
    m_lines.clear();
    // A symlink to a missing file reads as a missing file.
    if (!QFileInfo::exists(m_path))
        return true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    setText(bytes);
    return true;
}

void IniFile::setText(const QByteArray &bytes)
{
    m_lines.clear();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            m_lines.append(Line{bytes.mid(start), QByteArray()});
            break;
        }
        // For "a\r\nb" the LF is at 2 and contentEnd is 1, giving "a" with "\r\n", then "b" with
        // no ending. The test lf > start keeps an empty line from looking at the byte before it,
        // which belongs to the previous line or lies before the buffer.
        const bool crlf = lf > start && bytes.at(lf - 1) == '\r';
        const qsizetype contentEnd = crlf ? lf - 1 : lf;
        m_lines.append(
            Line{bytes.mid(start, contentEnd - start), bytes.mid(contentEnd, lf + 1 - contentEnd)});
        start = lf + 1;
    }
}

// The range ends at the next header of any name, even a repeat of the same one. Callers must check
// header first: with -1, findKey() would search the file from its first line.
IniFile::SectionRange IniFile::findSection(const QString &section) const
{
    SectionRange range;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const std::optional<QString> name = sectionName(m_lines.at(i).content);
        if (!name)
            continue;
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (sameName(*name, section))
            range.header = i;
    }
    range.end = m_lines.size();
    return range;
}

qsizetype IniFile::findKey(const SectionRange &range, const QString &key) const
{
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const QByteArray &content = m_lines.at(i).content;
        const qsizetype eq = content.indexOf('=');
        if (eq >= 0 && sameName(QString::fromUtf8(content.left(eq)).trimmed(), key))
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const SectionRange range = findSection(section);
    if (range.header < 0)
        return std::nullopt;
    const qsizetype line = findKey(range, key);
    if (line < 0)
        return std::nullopt;
    const QByteArray &content = m_lines.at(line).content;
    // Split at the first '=', so "a=b=c" gives "b=c"; nothing after it gives an empty string, not
    // nullopt.
    return QString::fromUtf8(content.mid(content.indexOf('=') + 1)).trimmed();
}

QByteArray IniFile::newLineEnding() const
{
    for (const Line &line : m_lines) {
        if (!line.ending.isEmpty())
            return line.ending;
    }
    return QByteArrayLiteral("\r\n");
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QByteArray content = key.toUtf8() + '=' + value.toUtf8();
    const QByteArray ending = newLineEnding();
    const SectionRange range = findSection(section);

    if (range.header >= 0) {
        const qsizetype line = findKey(range, key);
        if (line >= 0) {
            // Only the content changes; the line keeps its own ending.
            m_lines[line].content = content;
            return;
        }
        // After the section's last non-blank line, so blank lines that part
        // it from the next section stay where they are.
        qsizetype after = range.end - 1;
        // With "[A]", "k=1", a blank line and "[B]", after goes from 2 to 1 and the key is
        // inserted at 2. An empty section stops at its header.
        while (after > range.header && m_lines.at(after).content.trimmed().isEmpty())
            --after;
        // Without an ending here, the new key would run on from the file's last line.
        if (m_lines.at(after).ending.isEmpty())
            m_lines[after].ending = ending;
        m_lines.insert(after + 1, Line{content, ending});
        return;
    }

    if (!m_lines.isEmpty() && m_lines.last().ending.isEmpty())
        m_lines.last().ending = ending;
    m_lines.append(Line{'[' + section.toUtf8() + ']', ending});
    m_lines.append(Line{content, ending});
}

QByteArray IniFile::text() const
{
    QByteArray bytes;
    for (const Line &line : m_lines)
        bytes += line.content + line.ending;
    return bytes;
}

bool IniFile::write(int *osError) const
{
    // A file in a folder we may not create files in can still be rewritten.
    const int error = saveFile(m_path, text(), DirectWrite::WhenFolderIsReadOnly);
    if (osError)
        *osError = error;
    return error == 0;
}
