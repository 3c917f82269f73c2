/*
 * Turns a failed file operation into an error number and a text. fileErrorNumber() weighs Qt's
 * kind of error first, then errno, then the state of the file, and fileErrorText() words the
 * result through ioErrorText().
 */
#include "common/ioerror.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

QString ioErrorText(int osError)
{
    switch (osError) {
    case ENOENT:
        return QStringLiteral("File not found");
    case ENAMETOOLONG:
    case ENOTDIR:
    case EINVAL:
        return QStringLiteral("Invalid filename");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("Disk full");
    default:
        return QStringLiteral("I/O error %1").arg(osError);
    }
}

QString systemErrorText(int osError)
{
    return QString::fromLocal8Bit(std::strerror(osError));
}

int fileErrorNumber(const QFileDevice &file, int osError)
{
    switch (file.error()) {
    case QFileDevice::NoError:
        // A short write can leave Qt without an error: ENOSPC in errno is then returned as it is,
        // and EIO replaces 0.
        return osError != 0 ? osError : EIO;
    case QFileDevice::PermissionsError:
        return EACCES;
    default:
        break;
    }
    const QFileInfo info(file.fileName());
    // Tested ahead of errno, so a directory reads as access denied whatever the call left there.
    if (info.isDir())
        return EISDIR;
    if (osError != 0)
        return osError;
    if (!info.exists() && !info.dir().exists())
        return ENOENT;
    // An existing file must be both readable and writable; for a new one the folder must be
    // writable.
    if (info.exists() ? !info.isWritable() || !info.isReadable() : !QFileInfo(info.path()).isWritable())
        return EACCES;
    return file.error() == QFileDevice::ResourceError ? ENOSPC : EIO;
}

QString fileErrorText(const QFileDevice &file, int osError)
{
    return ioErrorText(fileErrorNumber(file, osError));
}
