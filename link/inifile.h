#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

/// An INI file read and changed the way Windows' profile functions do it:
/// section and key names match without regard to case, the first section and
/// key of a name count, and a write replaces only the one line of its key.
/// Every other byte of the file (comments, other sections, line endings,
/// unknown keys) is written back as it was read.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    /// Reads the file. A missing file reads as empty; false when the file
    /// exists but cannot be read.
    [[nodiscard]] bool read();

    /// Takes the bytes as the file's content, as read() would.
    void setText(const QByteArray &bytes);

    /// The value of a key, without the blanks around it; nullopt when the
    /// section or the key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;

    /// Replaces the key's line in place, or adds the key at the end of its
    /// section, or adds the section at the end of the file.
    void setValue(const QString &section, const QString &key, const QString &value);

    /// Writes the text to the file (a new file when missing), through a
    /// symlink to its target; false on failure, with its error number in
    /// osError when given.
    [[nodiscard]] bool write(int *osError = nullptr) const;

    /// The text as it would be written.
    QByteArray text() const;

private:
    struct Line {
        QByteArray content; // without the line ending
        QByteArray ending;  // "\r\n", "\n" or empty for a last line without one
    };

    struct SectionRange {
        qsizetype header = -1; // index of the "[name]" line, -1 when missing
        qsizetype end = 0;     // one past the last line of the section
    };

    SectionRange findSection(const QString &section) const;
    qsizetype findKey(const SectionRange &range, const QString &key) const;
    QByteArray newLineEnding() const;

    QString m_path;
    QList<Line> m_lines;
};
