#include "intake/receivelog.h"

#include <algorithm>

ReceiveLog::ReceiveLog(QObject *parent) : QObject(parent) {}

void ReceiveLog::append(const QString &chunk)
{
    static const QLatin1String LineBreak("\r\n");

    m_kept.clear();
    // The log always ends with a line break, so the chunk starts a new line
    // and can be split on its own.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = chunk.indexOf(LineBreak, start);
        const qsizetype length = (end < 0 ? chunk.size() : end) - start;
        if (length > 0)
            m_kept.push_back({m_lineCount, chunk.mid(start, std::min(length, MaxLineLength))});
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
    m_kept.clear();
    m_lineCount = 0;
    emit changed();
}

QString ReceiveLog::line(qint64 i) const
{
    const auto it =
        std::lower_bound(m_kept.begin(), m_kept.end(), i,
                         [](const KeptLine &kept, qint64 number) { return kept.number < number; });
    return it != m_kept.end() && it->number == i ? it->text : QString();
}

QStringList ReceiveLog::keptLines() const
{
    QStringList lines;
    lines.reserve(qsizetype(m_kept.size()));
    for (const KeptLine &kept : m_kept)
        lines.append(kept.text);
    return lines;
}

QStringList handOffLines(const ReceiveLog &log)
{
    return log.isEmpty() ? QStringList{QString()} : log.keptLines();
}
