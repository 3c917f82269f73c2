/*
 * Chooses where the two settings files live, each judged on its own. standardSettingsFolders()
 * gathers the folders, settingsLocation() turns them into paths by trying to create a file, and
 * linkIniToRead() then picks the link.ini to load. Nothing is cached, so each call looks at the
 * disk again.
 */
#include "app/settingslocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace
{

const QString LinkIniName = QStringLiteral("link.ini");
const QString MonitorIniName = QStringLiteral("monitor.ini");

} // namespace

bool canCreateFilesIn(const QString &folder)
{
    // QDir takes an empty path as the current directory, so an empty name must not reach the
    // probe.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // The X's become a unique name, so no existing file is touched; the destructor removes the
    // probe on return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".corvanerf-probe-XXXXXX")));
    return probe.open();
}

SettingsFiles settingsLocation(const SettingsFolders &folders)
{
    const QDir config(folders.config);
    SettingsFiles files;
    bool needConfig = false;
    const QString besideProgram = QDir(folders.program).absoluteFilePath(LinkIniName);
    if (!folders.installed && canCreateFilesIn(folders.program)) {
        files.linkIni = besideProgram;
    } else {
        files.linkIni = config.filePath(LinkIniName);
        needConfig = true;
        // Settings put beside a read-only copy are still the settings to start from.
        if (QFileInfo(besideProgram).isFile() && QFileInfo(besideProgram).isReadable())
            files.linkIniBesideProgram = besideProgram;
    }
    if (!folders.installed && canCreateFilesIn(folders.current)) {
        files.monitorIni = QDir(folders.current).absoluteFilePath(MonitorIniName);
    } else {
        files.monitorIni = config.filePath(MonitorIniName);
        needConfig = true;
    }
    // A folder that cannot be made shows later, as a failed store at closing.
    if (needConfig)
        QDir().mkpath(folders.config);
    return files;
}

QString linkIniToRead(const SettingsFiles &files)
{
    // Tested at the time of the call: once linkIni has been stored, it wins over the copy beside
    // the program.
    if (files.linkIniBesideProgram.isEmpty() || QFileInfo::exists(files.linkIni))
        return files.linkIni;
    return files.linkIniBesideProgram;
}

bool isInstalledCopy(const QString &programFolder, const QString &desktopId)
{
    // A program in /usr/bin is looked up as /usr/share/applications/<desktopId>.desktop.
    const QString entry = QStringLiteral("../share/applications/%1.desktop").arg(desktopId);
    return QFileInfo(QDir(programFolder).filePath(entry)).isFile();
}

SettingsFolders standardSettingsFolders(const QString &desktopId)
{
    // Needs an existing QCoreApplication object.
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir::currentPath(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
            isInstalledCopy(program, desktopId)};
}
