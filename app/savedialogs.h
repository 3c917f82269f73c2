#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QWidget;

/// corvanerf-YYYYMMDD-HHMMSS.<suffix> in the user's documents folder.
QString defaultSavePath(const QString &suffix, const QDateTime &now);

/// Where to record: the file and whether a file that is not a recording of
/// ours may be replaced.
struct RecordingTarget {
    QString path;
    bool replaceForeign = false;
};

/// Qt's own save dialog for a recording. A file of ours is appended to
/// without asking; any other existing file only after the user agrees.
std::optional<RecordingTarget> askRecordingTarget(QWidget *parent);

/// Qt's own save dialog for a PNG picture, which asks before replacing a file.
std::optional<QString> askPngPath(QWidget *parent);

/// Qt's own open dialog for a correction table (CSV or Touchstone .s2p),
/// starting in the folder of the table last loaded.
std::optional<QString> askCorrectionTable(QWidget *parent);
