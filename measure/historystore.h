#pragma once

#include "session/readingsink.h"

#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

/// One reading as the history keeps it: levels to the recording's four
/// decimals, the amplitude to a float's seven digits.
struct HistoryReading {
    /// Milliseconds since the epoch.
    qint64 timeMs = 0;
    std::optional<int> frequencyMhz;
    /// The shown level, attenuator and correction applied.
    double levelDbm = 0;
    double amplitude = 0;
    std::optional<double> correctionDb;

    bool operator==(const HistoryReading &) const = default;
};

/// What a stretch of readings spans: the extremes the plot draws and the sums
/// the statistics come from, so two stretches combine without their readings.
struct HistoryEnvelope {
    qint64 count = 0;
    double levelMin = 0;
    double levelMax = 0;
    double amplitudeMin = 0;
    double amplitudeMax = 0;
    /// Frequencies in MHz; none when no reading in the stretch had one.
    std::optional<int> frequencyMin;
    std::optional<int> frequencyMax;
    /// Of the levels as powers, for the mean in dBm.
    double powerSumMilliwatt = 0;
    /// Of the levels in dB, for sigma.
    double levelSum = 0;
    double levelSquares = 0;

    void add(const HistoryEnvelope &other);
    /// The mean of power in dBm, as the bench shows it.
    std::optional<double> meanDbm() const;
    /// The standard deviation of the dB values; none below two readings.
    std::optional<double> sigmaDb() const;
};

/// A stretch of time the history no longer holds reading by reading.
struct HistorySlice {
    qint64 startMs = 0;
    /// The last reading's time in the slice.
    qint64 endMs = 0;
    HistoryEnvelope envelope;
};

/// Every reading of a session, compactly: about 21 bytes a reading with the
/// pyramid. Readings are numbered from 0 in arrival order; past the budget
/// the oldest are folded into min/max slices of time and their numbers are
/// gone (firstIndex() moves on). Times never go back: a reading stamped
/// before the one before it takes that one's time, so a search by time holds.
///
/// Not thread-safe; a store filled on another thread is handed over whole.
class HistoryStore : public ReadingSink
{
public:
    static constexpr qint64 DefaultBudgetBytes = qint64(256) << 20;
    /// The least budget: one chunk of readings and its pyramid.
    static constexpr qint64 MinimumBudgetBytes = qint64(4) << 20;
    /// Readings in one leaf of the pyramid; a query scans at most two leaves.
    static constexpr int LeafSize = 32;
    /// Readings in one block of storage; the oldest leave a block at a time.
    static constexpr int ChunkSize = 1 << 16;
    /// The first summary slices are this long; they double as needed.
    static constexpr qint64 FirstSliceMs = 1000;

    explicit HistoryStore(qint64 budgetBytes = DefaultBudgetBytes);
    ~HistoryStore() override;
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    /// Held from the next reading on; a smaller one folds the oldest now.
    void setBudgetBytes(qint64 bytes);
    qint64 budgetBytes() const { return m_budget; }

    void append(const HistoryReading &reading);
    void take(const Reading &reading) override;
    void clear();

    /// The readings held one by one are numbered firstIndex()..endIndex()-1.
    qint64 firstIndex() const { return m_first; }
    qint64 endIndex() const { return m_end; }
    qint64 size() const { return m_end - m_first; }
    bool empty() const { return m_end == m_first && m_slices.empty(); }
    /// Every reading taken, those in the summary too.
    qint64 totalCount() const { return m_summaryCount + size(); }
    /// Grows with every change, so a view can tell it has something new.
    quint64 revision() const { return m_revision; }

    HistoryReading at(qint64 index) const;
    qint64 timeAt(qint64 index) const;
    /// The first held reading at or after timeMs; endIndex() when none.
    qint64 lowerBound(qint64 timeMs) const;

    /// The readings from..to-1 (clamped to those held), in O(log n).
    HistoryEnvelope envelope(qint64 from, qint64 to) const;
    /// Every reading stamped in fromMs..toMs-1, summary slices that overlap
    /// it included whole.
    HistoryEnvelope envelopeOfTime(qint64 fromMs, qint64 toMs) const;

    /// The summary, oldest first; empty while everything is held.
    const std::deque<HistorySlice> &summary() const { return m_slices; }
    qint64 sliceMs() const { return m_sliceMs; }
    /// Where the readings held one by one begin: the summary lies before.
    std::optional<qint64> summaryEndMs() const;
    /// The earliest and latest time held, summary included.
    std::optional<qint64> firstTimeMs() const;
    std::optional<qint64> lastTimeMs() const;

    /// Bytes held for the readings, the pyramid and the summary.
    qint64 memoryBytes() const;

private:
    struct Chunk;
    struct Node {
        std::int32_t levelMin, levelMax;
        float amplitudeMin, amplitudeMax;
        std::uint16_t frequencyMin, frequencyMax;
        double powerSum, levelSum, levelSquares;
    };
    /// The readings of a time base: offsets are 32 bits from it.
    struct TimeBase {
        qint64 index;
        qint64 baseMs;
    };

    static Node leafOf(const Chunk &chunk, int from, int to);
    static Node combine(const Node &a, const Node &b);
    static void addNode(HistoryEnvelope &out, const Node &node, qint64 count);
    void addLeaf(qint64 leaf);
    void scanInto(HistoryEnvelope &out, qint64 from, qint64 to) const;
    void foldOldestChunk();
    void coarsenSummary();
    void holdBudget();
    qint64 summaryBytes() const;

    qint64 m_budget;
    std::deque<std::unique_ptr<Chunk>> m_chunks;
    /// Readings numbered below this have been folded away.
    qint64 m_first = 0;
    qint64 m_end = 0;
    qint64 m_lastTimeMs = 0;
    std::vector<TimeBase> m_bases;
    /// Level k holds nodes of LeafSize << k readings; node m of it covers
    /// leaves m << k .. (m + 1) << k, and its deque begins at m_levelStart[k].
    std::vector<std::deque<Node>> m_levels;
    std::vector<qint64> m_levelStart;
    std::deque<HistorySlice> m_slices;
    qint64 m_sliceMs = FirstSliceMs;
    qint64 m_summaryCount = 0;
    quint64 m_revision = 0;
};
