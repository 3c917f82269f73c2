#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

/// Puts reading lines back together from the bytes the port delivers, which
/// end anywhere. A line ends at CR LF, LF or a lone CR; a CR that ends one
/// chunk and an LF that starts the next make one line end. NUL bytes and empty
/// lines are dropped; bytes are taken as Latin-1.
class LineAssembler
{
public:
    /// The longest line held back; a longer one is handed out in pieces of
    /// this size, so a meter that never ends its lines cannot grow memory.
    static constexpr qsizetype MaxLineLength = 4096;

    /// Takes the next received bytes and appends the lines they complete to lines.
    void feed(QByteArrayView received, QStringList &lines);

    /// A partial line is waiting for its line end.
    bool hasPending() const { return !m_pending.isEmpty(); }
    /// Hands out the partial line as it stands, for meters that send no line
    /// end: the caller flushes it after a quiet gap.
    QString takePending();
    /// Forgets the partial line, e.g. when the port closes.
    void clear();

private:
    QByteArray m_pending;
    bool m_lastWasCr = false;
};
