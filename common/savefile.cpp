#include "common/savefile.h"

#include "common/ioerror.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

namespace
{

/// The file's mode bits. Qt's "User" bits say what this process may do, so
/// for root a read-only file reads as writable; they are left out.
QFileDevice::Permissions modeOf(const QString &path)
{
    constexpr QFileDevice::Permissions Mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    return QFileInfo(path).permissions() & Mode;
}

} // namespace

int saveFile(const QString &path, const QByteArray &bytes, DirectWrite fallback)
{
    const QFileInfo before(path);
    const bool existed = before.exists() && !before.isDir();
    const QFileDevice::Permissions permissions = existed ? modeOf(path) : QFileDevice::Permissions();

    QSaveFile file(path);
    file.setDirectWriteFallback(fallback == DirectWrite::WhenFolderIsReadOnly);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return fileErrorNumber(file, errno);
    errno = 0;
    // Flushed here: commit() would take a write cut short by a full disk for
    // success and put the cut file in the old one's place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int error = fileErrorNumber(file, errno);
        file.cancelWriting();
        return error;
    }
    errno = 0;
    if (!file.commit())
        return fileErrorNumber(file, errno);
    // The new file takes the old one's mode; Qt makes it writable by its owner.
    if (existed && modeOf(path) != permissions && !QFile::setPermissions(path, permissions))
        return EACCES;
    return 0;
}
