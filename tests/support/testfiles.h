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
