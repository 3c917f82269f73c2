#pragma once

#include <QByteArray>
#include <QString>

/// Whether a file in a folder that takes no new files may be written in place.
enum class DirectWrite { Never, WhenFolderIsReadOnly };

/// Replaces a file's content in one step: the bytes go to a new file beside it,
/// which then takes the old one's place, so a failure leaves the old file
/// whole. An existing file keeps its permissions. A symlink is written
/// through: its target gets the content, and is made when it is missing.
/// Returns the error number (errno) of the failure, 0 on success; ioerror.h
/// has its texts.
[[nodiscard]] int saveFile(const QString &path, const QByteArray &bytes,
                           DirectWrite fallback = DirectWrite::Never);
