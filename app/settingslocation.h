#pragma once

#include <QString>

/// The folders that decide where link.ini and monitor.ini live.
struct SettingsFolders {
    QString program; ///< the folder of the program file
    QString current; ///< the current directory
    QString config;  ///< the user's configuration folder for this program
    /// The program is an installed copy, whose folder is no place for a
    /// user's files even where it can be written, as by root.
    bool installed = false;
};

/// Paths of the window's two files, absolute once located.
struct SettingsFiles {
    QString linkIni;
    QString monitorIni;
    /// A link.ini beside a program whose folder takes no files: read as long
    /// as linkIni does not exist; empty when there is none.
    QString linkIniBesideProgram = {};
};

/// link.ini beside the program file and monitor.ini in the current directory,
/// as long as a file can be made in that folder; otherwise, and always for an
/// installed copy, in the configuration folder, which is then made. Same
/// names and content wherever they are. The paths are absolute, so a later
/// change of the current directory moves nothing.
SettingsFiles settingsLocation(const SettingsFolders &folders);

/// The link.ini to load: linkIni once it exists, else an existing
/// linkIniBesideProgram.
QString linkIniToRead(const SettingsFiles &files);

/// The program's folders: its own, the current one and
/// QStandardPaths::AppConfigLocation (the application name must be set).
/// desktopId names the menu entry that an installed copy has beside it.
SettingsFolders standardSettingsFolders(const QString &desktopId);

/// Whether the program in this folder is an installed copy: the menu entry
/// desktopId.desktop lies beside it under ../share/applications.
bool isInstalledCopy(const QString &programFolder, const QString &desktopId);

/// Whether a file can be made in the folder: a probe file is created and
/// removed, so read-only mounts and access rules count, not only permission bits.
bool canCreateFilesIn(const QString &folder);
