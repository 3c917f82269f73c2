#include "common/savefile.h"

#include "common/ioerror.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

QString fileErrorText(const QFileDevice &file)
{
    // Qt reports most failures as a kind without the system's cause; the
    // file's state tells the causes the program names apart.
    const int osError = errno;
    const QFileInfo info(file.fileName());
    switch (file.error()) {
    case QFileDevice::NoError:
        return QString();
    case QFileDevice::ResourceError:
        return file.isOpen() ? ioErrorText(ENOSPC) : ioErrorText(EMFILE);
    case QFileDevice::PermissionsError:
        return ioErrorText(EACCES);
    default:
        break;
    }
    if (info.isDir())
        return ioErrorText(EISDIR);
    if (!info.exists() && !info.dir().exists())
        return ioErrorText(ENOENT);
    if (info.exists() ? !info.isWritable() || !info.isReadable() : !QFileInfo(info.path()).isWritable())
        return ioErrorText(EACCES);
    return ioErrorText(osError != 0 ? osError : EIO);
}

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

QString saveFile(const QString &path, const QByteArray &bytes, DirectWrite fallback)
{
    const QFileInfo before(path);
    const bool existed = before.exists() && !before.isDir();
    const QFileDevice::Permissions permissions = existed ? modeOf(path) : QFileDevice::Permissions();

    QSaveFile file(path);
    file.setDirectWriteFallback(fallback == DirectWrite::WhenFolderIsReadOnly);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return fileErrorText(file);
    if (file.write(bytes) != bytes.size()) {
        const QString text = fileErrorText(file);
        file.cancelWriting();
        return text;
    }
    if (!file.commit())
        return fileErrorText(file);
    // The new file takes the old one's mode; Qt makes it writable by its owner.
    if (existed && modeOf(path) != permissions && !QFile::setPermissions(path, permissions))
        return ioErrorText(EACCES);
    return QString();
}
