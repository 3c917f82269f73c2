#pragma once

#include "common/apperror.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/// Replaces a file's content; false when it cannot be written.
bool writeFile(const QString &path, const QByteArray &content);

/// A file's bytes, or "<unreadable>" when it cannot be read.
QByteArray readFile(const QString &path);

/// A file's mode bits as an int (Qt's owner, group and other permissions);
/// the "User" bits, which say what this process may do, are left out.
int modeOf(const QString &path);

/// A file by name in a temporary folder of the test's own. Call reset() from
/// init(), so that every test starts without the file.
class TestFile
{
public:
    explicit TestFile(const QString &name) : m_name(name) {}

    /// Removes the file; false when the folder could not be made.
    bool reset() const;
    QString path() const { return m_dir.filePath(m_name); }
    bool put(const QByteArray &content) const { return writeFile(path(), content); }
    QByteArray bytes() const { return readFile(path()); }

private:
    QTemporaryDir m_dir;
    QString m_name;
};

/// Files may grow to this many bytes while it lives, as on a disk that is
/// nearly full; writes beyond fail with EFBIG instead of a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_set; }

private:
    qint64 m_old = -1;
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

/// A disk that really fills up: a tmpfs of a few pages, mounted in a
/// temporary folder of its own. Only root may mount one; elsewhere
/// isMounted() is false and the test skips.
class TinyDisk
{
public:
    explicit TinyDisk(int kilobytes);
    ~TinyDisk();
    TinyDisk(const TinyDisk &) = delete;
    TinyDisk &operator=(const TinyDisk &) = delete;
    bool isMounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    /// Takes every free page with a file of its own; false when the disk did
    /// not fill.
    bool fill() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

/// The message of the error an action raises; empty when it raises none.
template <class Error = AppError, class Action> QString errorOf(Action &&action)
{
    try {
        action();
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}
