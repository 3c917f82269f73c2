#include "common/ioerror.h"

#include <cerrno>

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
        return QStringLiteral("Disk full");
    default:
        return QStringLiteral("I/O error %1").arg(osError);
    }
}
