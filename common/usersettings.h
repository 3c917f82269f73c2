#pragma once

#include <QSettings>
#include <QString>
#include <memory>

/// Settings of the features beyond the program's two files, kept by QSettings
/// in the user's configuration folder; link.ini and monitor.ini never see them.
namespace UserSettings
{

/// Whether the link reconnects on its own when its vanished device comes back.
inline constexpr const char *ReconnectAutomatically = "Link/ReconnectAutomatically";
/// The correction table loaded at start, an absolute path.
inline constexpr const char *CorrectionTable = "Corrections/Table";

/// The settings file: settings.conf in QStandardPaths::AppConfigLocation.
QString path();
/// The settings, read from and written to path().
std::unique_ptr<QSettings> open();

} // namespace UserSettings
