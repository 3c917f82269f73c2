#pragma once

#include "measure/historystore.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

/// What reading a recording came to.
struct RecordingLoad {
    enum class Outcome {
        Loaded,    ///< store holds every whole row
        Refused,   ///< not a recording; reason says why
        Cancelled, ///< stopped on request; store is empty
    };
    Outcome outcome = Outcome::Refused;
    QString reason;
    std::unique_ptr<HistoryStore> store;
    /// The rows taken into the store.
    qint64 rows = 0;
    /// Rows skipped as not whole or with a field that is not a number.
    qint64 badRows = 0;
    /// The first skipped row's line in the file, from 1 (the header); 0 when none.
    qint64 firstBadLine = 0;
};

/// Reads a CSV file that CsvRecorder wrote, in its seven columns or the older
/// six, into a history store. Times are read with their UTC offset (a time
/// without one is taken as local). A row that is not whole, such as the last
/// row of a file cut short, or with a field that is not what its column
/// holds, is skipped and counted; power_mw is checked but the store works it
/// out from level_dbm, and the meter's line is not kept.
namespace RecordingReader
{

/// Called now and then with the bytes read so far and the device's size.
using Progress = std::function<void(qint64 done, qint64 total)>;

/// Reads the device to its end. cancel, when given, is looked at between
/// blocks; progress is called after each block. Never throws.
RecordingLoad read(QIODevice &device, const std::atomic<bool> *cancel = nullptr,
                   const Progress &progress = {}, qint64 budgetBytes = HistoryStore::DefaultBudgetBytes);
/// The same for a file; one that cannot be opened is refused with the system's reason.
RecordingLoad readFile(const QString &path, const std::atomic<bool> *cancel = nullptr,
                       const Progress &progress = {}, qint64 budgetBytes = HistoryStore::DefaultBudgetBytes);

/// Why the file is not a recording this reader takes; none when it is one
/// (its rows are not looked at). Reads only the file's start.
std::optional<QString> refusalOf(const QString &path);

/// Milliseconds since the epoch of an ISO 8601 time as the recorder writes
/// it ("2024-05-01T14:51:30.123+02:00"; "Z", no fraction or no offset also
/// read); none when it is not one.
std::optional<qint64> parseTime(const char *begin, const char *end);

} // namespace RecordingReader
