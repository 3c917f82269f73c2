#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

/// Whether a file in a folder that takes no new files may be written in place.
enum class DirectWrite { Never, WhenFolderIsReadOnly };

/// Replaces a file's content in one step: the bytes go to a new file beside it,
/// which then takes the old one's place, so a failure leaves the old file
/// whole. An existing file keeps its permissions. Returns the I/O error text,
/// empty on success.
[[nodiscard]] QString saveFile(const QString &path, const QByteArray &bytes,
                               DirectWrite fallback = DirectWrite::Never);

/// The program's I/O error text for a file device whose last operation failed.
QString fileErrorText(const QFileDevice &file);
