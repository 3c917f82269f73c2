#include "intake/receivelog.h"

#include <algorithm>

ReceiveLog::ReceiveLog(QObject *parent) : QObject(parent) {}

void ReceiveLog::append(const QString &chunk)
{
    static constexpr QStringView LineBreak = u"\r\n";

    m_keptLines.clear();
    m_keptNumbers.clear();
    // The log always ends with a line break, so the chunk starts a new line
    // and can be split on its own.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = chunk.indexOf(LineBreak, start);
        const qsizetype length = (end < 0 ? chunk.size() : end) - start;
        if (length > 0) {
            m_keptLines.append(chunk.mid(start, std::min(length, MaxLineLength)));
            m_keptNumbers.push_back(m_lineCount);
        }
        ++m_lineCount;
        if (end < 0)
            break;
        start = end + LineBreak.size();
    }
    emit changed();
}

void ReceiveLog::clear()
{
    if (isEmpty())
        return;
    m_keptLines.clear();
    m_keptNumbers.clear();
    m_lineCount = 0;
    emit changed();
}

QString ReceiveLog::line(qint64 i) const
{
    const auto it = std::lower_bound(m_keptNumbers.begin(), m_keptNumbers.end(), i);
    return it != m_keptNumbers.end() && *it == i ? m_keptLines.at(it - m_keptNumbers.begin()) : QString();
}

QStringList ReceiveLog::keptLines() const
{
    return m_keptLines;
}

const QStringList handOffLines(const ReceiveLog &log)
{
    return log.isEmpty() ? QStringList{QString()} : log.keptLines();
}
