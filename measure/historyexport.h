#pragma once

#include <QString>
#include <QtGlobal>

class HistoryStore;

/// Writes the held readings from..to-1 as a recording: CsvRecorder's header
/// and rows, power_mw worked out from level_dbm; the meter's line is not
/// kept, so its column is empty. The file is replaced whole or not at all.
/// Throws AppError with the system's reason when it cannot be written.
void exportHistoryCsv(const HistoryStore &store, qint64 from, qint64 to, const QString &path);
