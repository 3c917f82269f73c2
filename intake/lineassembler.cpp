#include "intake/lineassembler.h"

QString LineAssembler::feed(const QString &received)
{
    QString complete;
    const auto endLine = [&] {
        if (m_pending.isEmpty())
            return;
        if (!complete.isNull())
            complete += QLatin1String("\r\n");
        complete += m_pending;
        m_pending.clear();
    };

    for (const QChar c : received) {
        const bool afterCr = m_lastWasCr;
        m_lastWasCr = c == QLatin1Char('\r');
        if (c == QLatin1Char('\r')) {
            endLine();
        } else if (c == QLatin1Char('\n')) {
            if (!afterCr)
                endLine();
        } else {
            if (m_pending.size() >= MaxLineLength)
                endLine();
            m_pending += c;
        }
    }
    return complete;
}

QString LineAssembler::takePending()
{
    QString line = m_pending;
    m_pending.clear();
    return line;
}

void LineAssembler::clear()
{
    m_pending.clear();
    m_lastWasCr = false;
}
