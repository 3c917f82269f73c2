#pragma once

#include <QtGlobal>
#include <deque>
#include <optional>

struct Reading;

/// What the series do not hold of a reading: when it came, its level as the
/// readouts show it and the frequency it was measured at.
struct SampleNote {
    qint64 monotonicMs = 0;
    double levelDbm = 0;
    std::optional<int> frequencyMhz;
};

/// One note per sample, kept beside the two series and as long as they keep
/// their samples, so the plot can tell about a sample it shows.
class SampleNotes
{
public:
    void append(const Reading &reading);
    void clear() { m_notes.clear(); }
    qsizetype size() const { return qsizetype(m_notes.size()); }
    /// Note i, 0 <= i < size(), oldest first.
    const SampleNote &at(qsizetype i) const { return m_notes[size_t(i)]; }

private:
    std::deque<SampleNote> m_notes;
};
