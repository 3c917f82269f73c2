#pragma once

#include "common/apperror.h"

#include <QByteArray>
#include <QString>

/// Replaces a file's content; false when it cannot be written.
bool writeFile(const QString &path, const QByteArray &content);

/// A file's bytes, or "<unreadable>" when it cannot be read.
QByteArray readFile(const QString &path);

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
