#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

/// The receive log: received chunks as lines, each chunk followed by CR LF.
/// Only the pair CR LF breaks a line. It is a line buffer between the port and
/// the reading field, so it keeps only what the hand-off can still read: the
/// non-empty lines of the last append, each cut to its first 4096 characters.
/// Line numbers and the line count run on over the whole text since the last
/// clear.
class ReceiveLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineLength = 4096;

    explicit ReceiveLog(QObject *parent = nullptr);

    /// Adds the chunk and a line break: one change.
    void append(const QString &chunk);
    /// Empties the log; a change only when it held text.
    void clear();

    bool isEmpty() const { return m_lineCount == 0; }
    /// Lines of the text, the empty one after the final line break not counted.
    qint64 lineCount() const { return m_lineCount; }
    /// Line i from 0, at most its first 4096 characters. Lines before the last
    /// append are no longer kept and read as empty, as do lines out of range.
    QString line(qint64 i) const;
    /// All the log holds in memory: the non-empty lines of the last append,
    /// in order, each cut to its first 4096 characters.
    QStringList keptLines() const;

signals:
    void changed();

private:
    // Kept apart so keptLines() hands out a shared list instead of a copy,
    // and an append reuses both allocations when no one holds the list.
    QStringList m_keptLines;
    std::vector<qint64> m_keptNumbers;
    qint64 m_lineCount = 0;
};

/// What the log hands to the reading field after its last change: every
/// non-empty line that the last append added, in order, or one empty text
/// after the log was emptied. Const, so that a range-for over it reads the
/// log's own list rather than detaching a copy.
const QStringList handOffLines(const ReceiveLog &log);
