/*
 * Cuts a byte stream that arrives in arbitrary pieces into Latin-1 lines ended by CR, LF or CRLF,
 * dropping NULs and empty lines; a part line waits in m_pending for the next feed().
 */
#include "intake/lineassembler.h"

void LineAssembler::feed(QByteArrayView received, QStringList &lines)
{
    const auto endLine = [&] {
        if (m_pending.isEmpty())
            return;
        lines.append(QString::fromLatin1(m_pending));
        m_pending.clear();
    };

    for (const char c : received) {
        if (c == '\0')
            continue;
        const bool afterCr = m_lastWasCr;
        m_lastWasCr = c == '\r';
        if (c == '\r') {
            endLine();
        } else if (c == '\n') {
            if (!afterCr)
                endLine();
        } else {
            // A run without a break is cut into lines of MaxLineLength, so m_pending cannot grow
            // without end.
            if (m_pending.size() >= MaxLineLength)
                endLine();
            m_pending += c;
        }
    }
}

QString LineAssembler::takePending()
{
    const QString line = QString::fromLatin1(m_pending);
    m_pending.clear();
    return line;
}

void LineAssembler::clear()
{
    m_pending.clear();
    m_lastWasCr = false;
}
