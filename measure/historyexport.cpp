/*
 * Writes a range of stored readings as CSV through CsvRecorder's own header and row functions.
 * Rows collect in a buffer that goes out about once per WriteBytes, so neither the whole text nor
 * a write per row is needed. QSaveFile writes to a temporary file until commit(), so an error
 * thrown earlier leaves an existing file as it was.
 */
#include "measure/historyexport.h"

#include "common/apperror.h"
#include "common/ioerror.h"
#include "intake/csvrecorder.h"
#include "intake/csvtext.h"
#include "intake/decibels.h"
#include "intake/reading.h"
#include "measure/historystore.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>

namespace
{

/// Rows are written this many bytes at a time.
constexpr qsizetype WriteBytes = 1 << 20;

[[noreturn]] void cannotWrite(const QString &path, const QSaveFile &file, int osError)
{
    throw AppError(QStringLiteral("Cannot write %1: %2")
                       .arg(QDir::toNativeSeparators(path), systemErrorText(fileErrorNumber(file, osError))));
}

} // namespace

void exportHistoryCsv(const HistoryStore &store, qint64 from, qint64 to, const QString &path)
{
    // A range reaching past what is held is narrowed to it. If nothing remains the loop does not
    // run, and the final write puts out the header alone.
    from = std::max(from, store.firstIndex());
    to = std::min(to, store.endIndex());
    QSaveFile file(path);
    // Cleared before each operation, so that a number left by some earlier call is not reported as
    // the reason.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        cannotWrite(path, file, errno);
    QByteArray rows = (CsvRecorder::header() + QStringLiteral("\r\n")).toUtf8();
    LocalTimeText time;
    // One object serves all rows; the loop sets the same fields each time, so no value carries
    // over from the row before.
    Reading reading;
    for (qint64 i = from; i < to; ++i) {
        const HistoryReading r = store.at(i);
        reading.line.wallMs = r.timeMs;
        reading.frequencyMhz = r.frequencyMhz;
        reading.levelDbm = r.levelDbm;
        reading.powerMilliwatt = powerMilliwatt(r.levelDbm);
        reading.amplitude = r.amplitude;
        reading.correctionDb = r.correctionDb;
        rows += CsvRecorder::row(reading, time).toUtf8();
        if (rows.size() >= WriteBytes || i + 1 == to) {
            errno = 0;
            if (file.write(rows) != rows.size())
                cannotWrite(path, file, errno);
            rows.clear();
        }
    }
    errno = 0;
    if ((!rows.isEmpty() && file.write(rows) != rows.size()) || !file.commit())
        cannotWrite(path, file, errno);
}
