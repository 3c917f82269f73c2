/*
 * Asks the user for files to write or read and returns the chosen path, or no value on Cancel.
 * Both save questions share one helper and start from a time-stamped name in the documents folder.
 * They differ in who asks about replacing a file: Qt does for a picture, while a recording is
 * first examined here, because readings may be added to an existing recording. Nothing is written
 * to the chosen file here.
 */
#include "app/savedialogs.h"

#include "common/usersettings.h"
#include "intake/csvrecorder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace
{

/// Qt's dialog rather than the platform's, the same everywhere.
std::optional<QString> askSavePath(QWidget *parent, const QString &objectName, const QString &caption,
                                   const QString &path, const QString &filter, const QString &suffix,
                                   bool confirmOverwrite)
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The option is the negative of the parameter: false here means that the caller deals with
    // existing files itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added only to a name typed without a suffix: with "csv", run1 becomes run1.csv.
    dialog.setDefaultSuffix(suffix);
    // A new account may have no documents folder yet; it is where files go.
    QDir().mkpath(QFileInfo(path).absolutePath());
    dialog.setDirectory(QFileInfo(path).absolutePath());
    dialog.selectFile(QFileInfo(path).fileName());
    // The second test protects constFirst(), which needs a list that is not empty.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

QString defaultSavePath(const QString &suffix, const QDateTime &now)
{
    // With "csv" at 14:07:09 the name ends in -140709.csv, so names made in different seconds
    // differ.
    const QString name =
        QStringLiteral("corvanerf-%1.%2").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
}

std::optional<RecordingTarget> askRecordingTarget(QWidget *parent)
{
    QString path = defaultSavePath(QStringLiteral("csv"), QDateTime::currentDateTime());
    for (;;) {
        const std::optional<QString> chosen = askSavePath(
            parent, QStringLiteral("RecordFileDialog"), QStringLiteral("Record readings to CSV"), path,
            QStringLiteral("CSV files (*.csv);;All files (*)"), QStringLiteral("csv"), false);
        if (!chosen)
            return std::nullopt;
        path = *chosen;
        // Only a foreign file needs a question; every other state returns with replaceForeign
        // false.
        if (CsvRecorder::fileState(path) != CsvRecorder::FileState::Foreign)
            return RecordingTarget{path, false};
        const QMessageBox::StandardButton answer = QMessageBox::question(
            parent, QStringLiteral("Record readings to CSV"),
            QStringLiteral(
                "%1 already exists and is not a recording of readings.\nDo you want to replace it?")
                .arg(QFileInfo(path).fileName()));
        // Any other answer goes round again with the dialog opened on the path just chosen. Only
        // cancelling the file dialog itself ends the loop without a target.
        if (answer == QMessageBox::Yes)
            return RecordingTarget{path, true};
    }
}

std::optional<QString> askPngPath(QWidget *parent)
{
    return askSavePath(parent, QStringLiteral("PlotFileDialog"), QStringLiteral("Save plot as PNG"),
                       defaultSavePath(QStringLiteral("png"), QDateTime::currentDateTime()),
                       QStringLiteral("PNG images (*.png);;All files (*)"), QStringLiteral("png"), true);
}

std::optional<QString> askCorrectionTable(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("Correction table"), QString(),
                       QStringLiteral("Correction tables (*.csv *.s2p);;All files (*)"));
    dialog.setObjectName(QStringLiteral("CorrectionFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString last = UserSettings::open()->value(QLatin1String(UserSettings::CorrectionTable)).toString();
    // Before any table has been remembered, the dialog starts in the documents folder.
    dialog.setDirectory(last.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                       : QFileInfo(last).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
