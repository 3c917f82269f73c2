/*
 * Each append replaces the kept lines while the line count runs on, so m_firstKept turns a running
 * line number into an index of m_keptLines. changed() is emitted last, when all three members
 * agree again.
 */
#include "intake/receivelog.h"

#include <algorithm>

ReceiveLog::ReceiveLog(QObject *parent) : QObject(parent) {}

void ReceiveLog::append(const ReceivedLines &lines)
{
    // With 5 lines counted so far, an append of 3 keeps numbers 5 to 7; line(6) then reads index
    // 1.
    m_firstKept = m_lineCount;
    // The port's lines are whole and non-empty already: kept as they are,
    // the list is shared, not copied.
    const bool asTheyAre = std::all_of(lines.cbegin(), lines.cend(), [](const ReceivedLine &line) {
        return !line.text.isEmpty() && line.text.size() <= MaxLineLength;
    });
    if (asTheyAre) {
        m_keptLines = lines;
        m_lineCount += m_keptLines.size();
        emit changed();
        return;
    }
    m_keptLines.clear();
    m_keptLines.reserve(lines.size());
    for (const ReceivedLine &line : lines) {
        if (line.text.isEmpty())
            continue;
        m_keptLines.append(line);
        if (line.text.size() > MaxLineLength)
            m_keptLines.last().text.truncate(MaxLineLength);
    }
    m_lineCount += m_keptLines.size();
    emit changed();
}

void ReceiveLog::clear()
{
    if (isEmpty())
        return;
    m_keptLines.clear();
    m_firstKept = 0;
    m_lineCount = 0;
    emit changed();
}

QString ReceiveLog::line(qint64 i) const
{
    const qint64 k = i - m_firstKept;
    return i >= m_firstKept && k < m_keptLines.size() ? m_keptLines.at(k).text : QString();
}

ReceivedLines handOffLines(const ReceiveLog &log)
{
    // A last append without any text gives an empty list here, since the count still stands.
    return log.isEmpty() ? ReceivedLines{ReceivedLine{}} : log.keptLines();
}
