/*
 * Gets a password from a file's first line, checking that the file exists and who may read it
 * before opening it, and throws AppError at whichever step fails rather than return an empty
 * password.
 */
#include "mqtt/passwordfile.h"

#include "common/apperror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString readPasswordFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError(QStringLiteral("The password file %1 does not exist").arg(shown));
    // A password others can read is no secret: refuse it before reading it.
    if (info.permissions() & (QFile::ReadGroup | QFile::ReadOther))
        throw AppError(QStringLiteral("The password file %1 can be read by others; make it readable by "
                                      "its owner only (chmod 600)")
                           .arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(
            QStringLiteral("The password file %1 cannot be read: %2").arg(shown, file.errorString()));
    QByteArray line = file.readLine(4096);
    // Strips both Unix and Windows line ends but keeps spaces, which count as part of the
    // password. A blank first line is refused even when text follows it.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw AppError(QStringLiteral("The password file %1 holds no password").arg(shown));
    return QString::fromUtf8(line);
}
