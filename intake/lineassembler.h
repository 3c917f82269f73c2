#pragma once

#include <QString>

/// Puts reading lines back together when the port delivers them split across
/// chunks. A line ends at CR LF, LF or a lone CR; a CR that ends one chunk and
/// an LF that starts the next make one line end. Empty lines are dropped.
class LineAssembler
{
public:
    /// The longest line held back; a longer one is handed out in pieces of
    /// this size, so a meter that never ends its lines cannot grow memory.
    static constexpr qsizetype MaxLineLength = 4096;

    /// Takes the next received text and returns the lines it completes,
    /// joined by CR LF without a final one; a null text when none completed.
    QString feed(const QString &received);

    /// A partial line is waiting for its line end.
    bool hasPending() const { return !m_pending.isEmpty(); }
    /// Hands out the partial line as it stands, for meters that send no line
    /// end: the caller flushes it after a quiet gap.
    QString takePending();
    /// Forgets the partial line, e.g. when the port closes.
    void clear();

private:
    QString m_pending;
    bool m_lastWasCr = false;
};
