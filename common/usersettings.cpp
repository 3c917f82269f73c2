/*
 * Locates the settings file and opens a new QSettings on it for each caller.
 */
#include "common/usersettings.h"

#include <QDir>
#include <QStandardPaths>

namespace UserSettings
{

QString path()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("settings.conf"));
}

std::unique_ptr<QSettings> open()
{
    // INI on every platform, not the native format.
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

} // namespace UserSettings
