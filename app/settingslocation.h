#pragma once

#include <QString>

/// The folders that decide where link.ini and monitor.ini live.
struct SettingsFolders {
    QString program; ///< the folder of the program file
    QString current; ///< the current directory
    QString config;  ///< the user's configuration folder for this program
};

/// Paths of the window's two files.
struct SettingsFiles {
    QString linkIni;
    QString monitorIni;
};

/// link.ini beside the program file and monitor.ini in the current directory
/// (as the relative name "monitor.ini"), as long as a file can be made in that
/// folder; otherwise, as for an installed copy, in the configuration folder,
/// which is then made. Same names and content wherever they are.
SettingsFiles settingsLocation(const SettingsFolders &folders);

/// The program's folders: its own, the current one and
/// QStandardPaths::AppConfigLocation (the application name must be set).
SettingsFolders standardSettingsFolders();

/// Whether a file can be made in the folder: a probe file is created and
/// removed, so read-only mounts and access rules count, not only permission bits.
bool canCreateFilesIn(const QString &folder);
