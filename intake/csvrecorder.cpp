#include "intake/csvrecorder.h"

#include "common/apperror.h"
#include "common/ioerror.h"
#include "intake/reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

namespace
{

const QLatin1String LineBreak("\r\n");
/// Time, numbers, commas and the line break of a row: room enough for them all.
constexpr qsizetype RowBytesBesideTheLine = 96;
/// Levels are tenths of a dB from the meter; four decimals keep every sum
/// with a correction exact and drop the binary noise.
constexpr int LevelDecimals = 4;
/// Powers and amplitudes span decades; six significant digits are more
/// than the meter resolves.
constexpr int SignificantDigits = 6;

QString cannotRecord(const QString &path, const QString &reason)
{
    // Both values go in with one arg() call, so a "%2" inside the path is not taken for a place
    // marker.
    return QStringLiteral("Cannot record to %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

/// Why the file's last operation failed, in the system's words; osError is
/// errno right after it.
QString reasonOf(const QFile &file, int osError)
{
    return systemErrorText(fileErrorNumber(file, osError));
}

} // namespace

QString CsvRecorder::header()
{
    return QStringLiteral("time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line,correction_db");
}

QString CsvRecorder::sixColumnHeader()
{
    return QStringLiteral("time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line");
}

CsvRecorder::Numbers CsvRecorder::numbers(const Reading &reading)
{
    // A thousand readings a second, for the recorder and the publisher alike,
    // and the meter's values recur: each text is made once.
    thread_local RecurringNumberTexts levels(decimalNumber, LevelDecimals);
    thread_local RecurringNumberTexts powers(significantNumber, SignificantDigits);
    thread_local RecurringNumberTexts amplitudes(significantNumber, SignificantDigits);
    thread_local std::optional<int> frequency;
    thread_local QString frequencyText;
    Numbers n;
    if (reading.frequencyMhz) {
        if (frequency != reading.frequencyMhz) {
            frequency = reading.frequencyMhz;
            frequencyText = QString::number(*frequency);
        }
        n.frequencyMhz = frequencyText;
    }
    n.levelDbm = levels.text(reading.levelDbm);
    n.powerMw = powers.text(reading.powerMilliwatt);
    n.amplitudeUvpp = amplitudes.text(reading.amplitude);
    if (reading.correctionDb)
        n.correctionDb = levels.text(*reading.correctionDb);
    return n;
}

QString CsvRecorder::row(const Reading &reading, LocalTimeText &time)
{
    const Numbers n = numbers(reading);
    const QString line = csvTextField(reading.line.text);
    // One buffer for the whole row: a row a reading, a thousand a second.
    QString text;
    text.reserve(RowBytesBesideTheLine + line.size());
    time.appendTo(text, reading.line.wallMs);
    for (const QString *field :
         {&n.frequencyMhz, &n.levelDbm, &n.powerMw, &n.amplitudeUvpp, &line, &n.correctionDb}) {
        text += QLatin1Char(',');
        text += *field;
    }
    text += LineBreak;
    return text;
}

CsvRecorder::FileState CsvRecorder::fileState(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return FileState::Empty;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Foreign;
    if (file.size() == 0)
        return FileState::Empty;
    // The cap keeps a large file without line breaks from being read whole; a first line with no
    // break becomes empty below and matches neither header.
    const QByteArray first = file.readLine(4096);
    const QByteArray line = first.endsWith("\r\n") ? first.chopped(2)
                            : first.endsWith('\n') ? first.chopped(1)
                                                   : QByteArray();
    if (line == header().toUtf8())
        return FileState::Ours;
    if (line == sixColumnHeader().toUtf8())
        return FileState::SixColumns;
    return FileState::Foreign;
}

CsvRecorder::CsvRecorder(QObject *parent) : QObject(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        try {
            flush();
        } catch (const AppError &e) {
            emit failed(e.message());
        }
    });
}

CsvRecorder::~CsvRecorder()
{
    // Nobody is left to tell of a failure; the rows are written if they can be.
    blockSignals(true);
    // An exception that leaves a destructor ends the program.
    try {
        flush();
    } catch (...) {
    }
}

void CsvRecorder::start(const QString &path, bool replaceForeign)
{
    // Before the file is judged, so a restart on the same path finds the last rows already
    // written.
    if (isRecording())
        stop();
    const FileState state = fileState(path);
    if (state == FileState::SixColumns)
        throw AppError(cannotRecord(
            path, QStringLiteral("it was recorded without the correction_db column and is kept as it "
                                 "is; record to a new file")));
    if (state == FileState::Foreign && !replaceForeign)
        throw AppError(
            cannotRecord(path, QStringLiteral("the file is not a recording and is kept as it is")));

    QFile file(path);
    const bool append = state == FileState::Ours;
    errno = 0;
    if (!file.open(append ? QIODevice::ReadWrite | QIODevice::Append
                          : QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(cannotRecord(path, reasonOf(file, errno)));
    QByteArray lead;
    if (append) {
        // Rows go on after the last whole line, whatever ended the file.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            lead = LineBreak.latin1();
    } else {
        lead = (header() + LineBreak).toUtf8();
    }
    errno = 0;
    // QFile buffers, so without flush() a full disk would show only at close(), whose outcome is
    // not looked at.
    if (!lead.isEmpty() && (file.write(lead) != lead.size() || !file.flush()))
        throw AppError(cannotRecord(path, reasonOf(file, errno)));
    file.close();

    // Set only now: each throw above leaves isRecording() false.
    m_path = path;
    m_rows.clear();
    m_stoppedByFailure = false;
    emit recordingChanged(true);
}

void CsvRecorder::stop()
{
    if (!isRecording())
        return;
    // When this throws, fail() has already called end(), so the recording is over either way.
    flush();
    end();
}

void CsvRecorder::add(const Reading &reading)
{
    if (!isRecording())
        return;
    m_rows += row(reading, m_time).toUtf8();
    // A full buffer is written from the event loop, not here, so a write error does not reach the
    // caller of add(). Below that size a running timer is left alone; restarting it at each
    // reading would put the write off for as long as readings keep coming.
    if (m_rows.size() >= FlushBytes)
        m_flushTimer.start(0);
    else if (!m_flushTimer.isActive())
        m_flushTimer.start(FlushIntervalMs);
}

void CsvRecorder::flush()
{
    m_flushTimer.stop();
    if (!isRecording() || m_rows.isEmpty())
        return;
    QFile file(m_path);
    errno = 0;
    // Not created anew: a file removed or replaced meanwhile is a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                   QIODevice::Unbuffered))
        fail(reasonOf(file, errno));
    const qint64 wholeRows = file.size();
    errno = 0;
    if (file.write(m_rows) != m_rows.size()) {
        const QString reason = reasonOf(file, errno);
        // A full disk can take part of the rows: those it took whole stay,
        // the cut one goes, so the file keeps whole rows only.
        const qint64 taken = std::clamp<qint64>(QFileInfo(m_path).size() - wholeRows, 0, m_rows.size());
        const qsizetype lastBreak = taken > 0 ? m_rows.lastIndexOf('\n', taken - 1) : -1;
        const qint64 keep = wholeRows + (lastBreak < 0 ? 0 : lastBreak + 1);
        errno = 0;
        if (!file.resize(keep))
            fail(QStringLiteral("%1; its last row is cut (%2)").arg(reason, reasonOf(file, errno)));
        fail(reason);
    }
    m_rows.clear();
}

void CsvRecorder::dismissFailure()
{
    if (!m_stoppedByFailure)
        return;
    m_stoppedByFailure = false;
    emit recordingChanged(isRecording());
}

void CsvRecorder::fail(const QString &reason)
{
    // Copied because end() clears m_path; the flag is set before end() so that slots of
    // recordingChanged(false) already see stoppedByFailure().
    const QString path = m_path;
    m_stoppedByFailure = true;
    end();
    throw AppError(QStringLiteral("Recording stopped: %1 could not be written (%2)")
                       .arg(QDir::toNativeSeparators(path), reason));
}

void CsvRecorder::end()
{
    m_flushTimer.stop();
    m_rows.clear();
    m_path.clear();
    emit recordingChanged(false);
}
