#pragma once

#include "intake/csvtext.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

struct Reading;

/// Records readings to a CSV file, one row a reading: time, frequency_mhz,
/// level_dbm, power_mw, amplitude_uvpp, line, correction_db (the correction
/// table's loss in level_dbm and power_mw, empty without one). Rows are gathered in memory and
/// written at least once a second, at stop and when the recorder goes.
///
/// Each write opens the file anew and appends, so a file that was removed or
/// replaced meanwhile is noticed instead of written into the void. A failed
/// write takes back its part rows, so the file keeps whole rows only, and ends
/// the recording.
class CsvRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 1000;
    /// Rows beyond this many bytes are written at once, not at the next tick.
    static constexpr qsizetype FlushBytes = 1 << 20;

    /// The header row, without its line break.
    static QString header();
    /// The header of recordings made before correction_db; never appended to.
    static QString sixColumnHeader();
    /// A reading's numbers as its row has them, for every output that must
    /// show the same; an empty text where the row's field is empty.
    struct Numbers {
        QString frequencyMhz;
        QString levelDbm;
        QString powerMw;
        QString amplitudeUvpp;
        QString correctionDb;
    };
    static Numbers numbers(const Reading &reading);
    /// One row for a reading, with its line break.
    static QString row(const Reading &reading, LocalTimeText &time);

    /// What a file holds before a recording to it starts.
    enum class FileState {
        Empty,      ///< missing or empty: a new recording
        Ours,       ///< starts with our header: rows are appended
        SixColumns, ///< ours without correction_db: refused, kept as it is
        Foreign,    ///< anything else: only replaced when the user says so
    };
    static FileState fileState(const QString &path);

    explicit CsvRecorder(QObject *parent = nullptr);
    ~CsvRecorder() override;

    bool isRecording() const { return !m_path.isEmpty(); }
    /// The last recording was ended by a failure, not by the user, and no
    /// recording has started since; the user has not dismissed it either.
    bool stoppedByFailure() const { return m_stoppedByFailure; }
    /// The user has seen that the last recording failed.
    void dismissFailure();
    const QString &path() const { return m_path; }

    /// Starts recording to path, stopping a recording in progress first.
    /// A file of ours is appended to; a foreign one is replaced only when
    /// replaceForeign is set, and refused otherwise. Throws AppError when the
    /// file cannot be written or is refused; nothing is recording then.
    void start(const QString &path, bool replaceForeign = false);
    /// Writes the rows gathered so far and ends the recording. Throws
    /// AppError when they cannot be written; the recording has ended anyway.
    void stop();
    /// Writes the rows gathered so far. On failure the recording ends and
    /// AppError is thrown.
    void flush();

    /// Gathers one reading's row when recording; never fails.
    void add(const Reading &reading);

signals:
    void recordingChanged(bool recording);
    /// A write between the calls above failed; the recording has ended.
    void failed(const QString &message);

private:
    [[noreturn]] void fail(const QString &reason);
    void end();

    QString m_path;
    bool m_stoppedByFailure = false;
    QByteArray m_rows;
    LocalTimeText m_time;
    QTimer m_flushTimer;
};
