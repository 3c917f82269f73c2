#pragma once

#include "intake/reading.h"

#include <QObject>
#include <QString>

/// The receive log: the whole lines received from the meter. It is a buffer
/// between the port and the reading road, so it keeps only what the hand-off
/// can still read: the non-empty lines of the last append, each cut to its
/// first 4096 characters. The line count runs on over every line since the
/// last clear.
class ReceiveLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineLength = 4096;

    explicit ReceiveLog(QObject *parent = nullptr);

    /// Adds the lines: one change.
    void append(const ReceivedLines &lines);
    /// Empties the log; a change only when it held text.
    void clear();

    bool isEmpty() const { return m_lineCount == 0; }
    qint64 lineCount() const { return m_lineCount; }
    /// Line i from 0. Lines before the last append are no longer kept and
    /// read as empty, as do lines out of range.
    QString line(qint64 i) const;
    /// All the log holds in memory: the non-empty lines of the last append.
    const ReceivedLines &keptLines() const { return m_keptLines; }

signals:
    void changed();

private:
    ReceivedLines m_keptLines;
    qint64 m_firstKept = 0;
    qint64 m_lineCount = 0;
};

/// What the log hands on after its last change: every non-empty line of the
/// last append, in order, or one empty line after the log was emptied.
ReceivedLines handOffLines(const ReceiveLog &log);
