/*
 * Keeps recent readings one by one in chunks and older ones as summaries over slices of time,
 * within a byte budget. append() fills the last chunk, and each LeafSize readings become a leaf in
 * a tree of aggregates, from which envelope() answers for long ranges without visiting each
 * reading. Over budget, holdBudget() folds the oldest chunk into the slices and widens these when
 * they take too much. Indices run on from the last clear(): dropping a chunk raises m_first and
 * renumbers nothing. Stored times do not fall, which the searches by time depend on.
 */
#include "measure/historystore.h"

#include "intake/decibels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

/// Levels and corrections are kept in ten-thousandths of a dB: the
/// recording's four decimals, exactly.
constexpr double LevelScale = 10000;
// scaledLevel() stops one above this value, so no real correction can be mistaken for a missing
// one.
constexpr std::int32_t NoCorrection = std::numeric_limits<std::int32_t>::min();
// append() limits frequencies to 65534, which leaves this value free as the mark for none.
constexpr std::uint16_t NoFrequency = 0xFFFF;
constexpr qint64 MaxOffsetMs = std::numeric_limits<std::uint32_t>::max();
/// The summary may take this share of the budget before its slices double.
constexpr qint64 SummaryShare = 16;
/// 10^(dB/10) as exp(dB * ln(10)/10): the same power, at a third of pow's cost.
constexpr double DbToNatural = 0.23025850929940456840;

// A level that is not finite becomes 0, as converting it to an integer would be undefined.
// -47.1234 dB is kept as -471234, and the limits lie near 214748 dB either way.
std::int32_t scaledLevel(double db)
{
    if (!std::isfinite(db))
        return 0;
    const double scaled = std::round(db * LevelScale);
    return std::int32_t(std::clamp(scaled, -2147483647.0, 2147483647.0));
}

} // namespace

// One array per field, so the two-byte frequency needs no padding after it: 18 bytes a reading.
struct HistoryStore::Chunk {
    std::uint32_t time[ChunkSize];
    std::int32_t level[ChunkSize];
    float amplitude[ChunkSize];
    std::int32_t correction[ChunkSize];
    std::uint16_t frequency[ChunkSize];
};

void HistoryEnvelope::add(const HistoryEnvelope &other)
{
    // The extremes of an empty envelope come from no reading, so they must not enter the
    // comparison, on either side.
    if (other.count == 0)
        return;
    if (count == 0) {
        *this = other;
        return;
    }
    count += other.count;
    levelMin = std::min(levelMin, other.levelMin);
    levelMax = std::max(levelMax, other.levelMax);
    amplitudeMin = std::min(amplitudeMin, other.amplitudeMin);
    amplitudeMax = std::max(amplitudeMax, other.amplitudeMax);
    if (other.frequencyMin)
        frequencyMin = frequencyMin ? std::min(*frequencyMin, *other.frequencyMin) : *other.frequencyMin;
    if (other.frequencyMax)
        frequencyMax = frequencyMax ? std::max(*frequencyMax, *other.frequencyMax) : *other.frequencyMax;
    powerSumMilliwatt += other.powerSumMilliwatt;
    levelSum += other.levelSum;
    levelSquares += other.levelSquares;
}

std::optional<double> HistoryEnvelope::meanDbm() const
{
    if (count == 0)
        return std::nullopt;
    // Averages power and not decibels: 0 dBm and 10 dBm are 1 and 10 mW, whose mean of 5.5 mW is
    // about 7.4 dBm.
    return dbmOf(powerSumMilliwatt / double(count));
}

std::optional<double> HistoryEnvelope::sigmaDb() const
{
    if (count < 2)
        return std::nullopt;
    const double n = double(count);
    // The sum of squared deviations, worked out from running sums so that envelopes can be merged
    // by adding. Levels 1 and 3 give 10 - 16 / 2 = 2, and over n - 1 = 1 a sigma of about 1.41.
    // For nearly equal levels rounding can take it just below zero, hence the max() below.
    const double squares = levelSquares - levelSum * levelSum / n;
    return std::sqrt(std::max(0.0, squares) / (n - 1));
}

HistoryStore::HistoryStore(qint64 budgetBytes) : m_budget(std::max(budgetBytes, MinimumBudgetBytes)) {}

HistoryStore::~HistoryStore() = default;

void HistoryStore::setBudgetBytes(qint64 bytes)
{
    m_budget = std::max(bytes, MinimumBudgetBytes);
    // A smaller budget folds readings at once. A larger one does not bring folded readings back.
    holdBudget();
    ++m_revision;
}

void HistoryStore::clear()
{
    m_chunks.clear();
    m_first = m_end = 0;
    m_lastTimeMs = 0;
    m_bases.clear();
    m_levels.clear();
    m_levelStart.clear();
    m_slices.clear();
    m_sliceMs = FirstSliceMs;
    m_summaryCount = 0;
    // Counts on instead of starting again, so a revision seen before the clearing does not come
    // round again.
    ++m_revision;
}

void HistoryStore::take(const Reading &reading)
{
    append({reading.line.wallMs, reading.frequencyMhz, reading.levelDbm, reading.amplitude,
            reading.correctionDb});
}

void HistoryStore::append(const HistoryReading &reading)
{
    // A clock set back does not take the history with it: after 1000, a reading at 900 is stored
    // as 1000. The first reading after clear() is taken as it comes.
    const qint64 time =
        (m_end > 0 || !m_slices.empty()) ? std::max(reading.timeMs, m_lastTimeMs) : reading.timeMs;
    // Times are kept as 32-bit offsets from a base, which reach about 49.7 days. A later reading
    // starts a new base at its own index, with offset 0.
    if (m_bases.empty() || time - m_bases.back().baseMs > MaxOffsetMs)
        m_bases.push_back({m_end, time});
    const qint64 at = m_end - m_first;
    // The last chunk is full, or there is none yet. The new arrays start out unset, so slots from
    // m_end on hold nothing to read.
    if (at % ChunkSize == 0)
        m_chunks.push_back(std::unique_ptr<Chunk>(new Chunk));
    Chunk &chunk = *m_chunks.back();
    const int i = int(at % ChunkSize);
    chunk.time[i] = std::uint32_t(time - m_bases.back().baseMs);
    chunk.level[i] = scaledLevel(reading.levelDbm);
    chunk.amplitude[i] = float(reading.amplitude);
    chunk.correction[i] = reading.correctionDb ? scaledLevel(*reading.correctionDb) : NoCorrection;
    chunk.frequency[i] = reading.frequencyMhz
                             ? std::uint16_t(std::clamp(*reading.frequencyMhz, 0, NoFrequency - 1))
                             : NoFrequency;
    m_lastTimeMs = time;
    // Raised before addLeaf(), whose leaf then ends exactly at m_end.
    ++m_end;
    // Memory grows only by a chunk, at its first reading, or by a leaf.
    if (m_end % LeafSize == 0)
        addLeaf(m_end / LeafSize - 1);
    if (m_end % LeafSize == 0 || at % ChunkSize == 0)
        holdBudget();
    ++m_revision;
}

// The index must lie from m_first up to but not including m_end; it is not checked. Levels come
// back rounded to four decimals and frequencies within the stored limits.
HistoryReading HistoryStore::at(qint64 index) const
{
    const qint64 at = index - m_first;
    const Chunk &chunk = *m_chunks[std::size_t(at / ChunkSize)];
    const int i = int(at % ChunkSize);
    HistoryReading reading;
    reading.timeMs = timeAt(index);
    if (chunk.frequency[i] != NoFrequency)
        reading.frequencyMhz = chunk.frequency[i];
    reading.levelDbm = chunk.level[i] / LevelScale;
    reading.amplitude = chunk.amplitude[i];
    if (chunk.correction[i] != NoCorrection)
        reading.correctionDb = chunk.correction[i] / LevelScale;
    return reading;
}

qint64 HistoryStore::timeAt(qint64 index) const
{
    const qint64 at = index - m_first;
    const std::uint32_t offset = m_chunks[std::size_t(at / ChunkSize)]->time[at % ChunkSize];
    if (m_bases.size() == 1)
        return m_bases.front().baseMs + offset;
    // Finds the first base after the index; the one before it is in force. With bases at 0 and
    // 5000, index 4999 uses the first and 5000 the second. foldOldestChunk() keeps a base at or
    // before m_first, so there is one to step back to.
    const auto base = std::upper_bound(m_bases.begin(), m_bases.end(), index,
                                       [](qint64 i, const TimeBase &b) { return i < b.index; });
    return std::prev(base)->baseMs + offset;
}

// The first held reading at or after timeMs, or m_end if there is none. Among equal times it gives
// the earliest.
qint64 HistoryStore::lowerBound(qint64 timeMs) const
{
    qint64 low = m_first;
    qint64 high = m_end;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (timeAt(middle) < timeMs)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

HistoryStore::Node HistoryStore::leafOf(const Chunk &chunk, int from, int to)
{
    // Each extreme starts at the far end, so the first reading replaces it. If no reading has a
    // frequency, the minimum stays at 65535 above a maximum of 0, and that reversed pair means
    // none.
    Node node{std::numeric_limits<std::int32_t>::max(),
              std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(),
              NoFrequency,
              0,
              0,
              0,
              0};
    for (int i = from; i < to; ++i) {
        node.levelMin = std::min(node.levelMin, chunk.level[i]);
        node.levelMax = std::max(node.levelMax, chunk.level[i]);
        node.amplitudeMin = std::min(node.amplitudeMin, chunk.amplitude[i]);
        node.amplitudeMax = std::max(node.amplitudeMax, chunk.amplitude[i]);
        if (chunk.frequency[i] != NoFrequency) {
            node.frequencyMin = std::min(node.frequencyMin, chunk.frequency[i]);
            node.frequencyMax = std::max(node.frequencyMax, chunk.frequency[i]);
        }
        const double db = chunk.level[i] / LevelScale;
        node.powerSum += std::exp(db * DbToNatural);
        node.levelSum += db;
        node.levelSquares += db * db;
    }
    return node;
}

// The reversed pair for no frequency needs no special case: any real frequency wins against both
// halves, and two such pairs give another.
HistoryStore::Node HistoryStore::combine(const Node &a, const Node &b)
{
    return {std::min(a.levelMin, b.levelMin),
            std::max(a.levelMax, b.levelMax),
            std::min(a.amplitudeMin, b.amplitudeMin),
            std::max(a.amplitudeMax, b.amplitudeMax),
            std::min(a.frequencyMin, b.frequencyMin),
            std::max(a.frequencyMax, b.frequencyMax),
            a.powerSum + b.powerSum,
            a.levelSum + b.levelSum,
            a.levelSquares + b.levelSquares};
}

// A node does not store how many readings it covers, so the caller must pass the count that
// belongs to it.
void HistoryStore::addNode(HistoryEnvelope &out, const Node &node, qint64 count)
{
    HistoryEnvelope part;
    part.count = count;
    part.levelMin = node.levelMin / LevelScale;
    part.levelMax = node.levelMax / LevelScale;
    part.amplitudeMin = node.amplitudeMin;
    part.amplitudeMax = node.amplitudeMax;
    if (node.frequencyMin <= node.frequencyMax) {
        part.frequencyMin = node.frequencyMin;
        part.frequencyMax = node.frequencyMax;
    }
    part.powerSumMilliwatt = node.powerSum;
    part.levelSum = node.levelSum;
    part.levelSquares = node.levelSquares;
    out.add(part);
}

void HistoryStore::addLeaf(qint64 leaf)
{
    // The leaf number is counted from index 0 and not from m_first, so it stays the same when
    // chunks are dropped.
    const qint64 at = leaf * LeafSize - m_first;
    const Chunk &chunk = *m_chunks[std::size_t(at / ChunkSize)];
    const int from = int(at % ChunkSize);
    Node node = leafOf(chunk, from, from + LeafSize);
    qint64 m = leaf;
    // Climbs like a carry in binary counting. Leaf 3 is odd and joins leaf 2 into node 1 of the
    // next level, which joins node 0 into node 0 of the level above; that number is even, so the
    // climb ends.
    for (std::size_t k = 0;; ++k) {
        if (m_levels.size() <= k) {
            m_levels.emplace_back();
            m_levelStart.push_back(m);
        }
        std::deque<Node> &level = m_levels[k];
        // A level emptied by folding starts again at the present number, because positions in the
        // deque are counted from m_levelStart.
        if (level.empty())
            m_levelStart[k] = m;
        level.push_back(node);
        // A parent is made when its second child is, if the first is still held.
        if ((m & 1) == 0 || m - 1 < m_levelStart[k])
            return;
        node = combine(level[std::size_t(m - 1 - m_levelStart[k])], node);
        m >>= 1;
    }
}

void HistoryStore::scanInto(HistoryEnvelope &out, qint64 from, qint64 to) const
{
    if (from >= to)
        return;
    qint64 index = from;
    while (index < to) {
        const qint64 at = index - m_first;
        const Chunk &chunk = *m_chunks[std::size_t(at / ChunkSize)];
        const int begin = int(at % ChunkSize);
        // Stops at the end of the chunk or of the range, whichever is first, as leafOf() reads
        // within one chunk.
        const int end = int(std::min<qint64>(ChunkSize, begin + (to - index)));
        addNode(out, leafOf(chunk, begin, end), end - begin);
        index += end - begin;
    }
}

HistoryEnvelope HistoryStore::envelope(qint64 from, qint64 to) const
{
    from = std::max(from, m_first);
    to = std::min(to, m_end);
    HistoryEnvelope out;
    if (from >= to)
        return out;
    // Rounded up at the start and down at the end, so lo to hi - 1 are the leaves wholly inside.
    // If LeafSize were 256, 300 to 1000 would give lo 2 and hi 3: leaf 2 comes from the tree, and
    // 300 to 511 and 768 to 999 are scanned.
    qint64 lo = (from + LeafSize - 1) / LeafSize;
    qint64 hi = to / LeafSize;
    if (lo >= hi) {
        scanInto(out, from, to);
        return out;
    }
    scanInto(out, from, lo * LeafSize);
    scanInto(out, hi * LeafSize, to);
    // The nodes that tile the whole leaves in between, as in a segment tree.
    for (std::size_t k = 0; lo < hi; ++k, lo >>= 1, hi >>= 1) {
        // An odd lo is a second child whose parent would reach too far left, so it is added by
        // itself; an odd hi likewise on the right. For leaves 1 to 3, level 0 adds node 1 and
        // level 1 adds node 1, which covers leaves 2 and 3.
        const std::deque<Node> &level = m_levels[k];
        const qint64 count = qint64(LeafSize) << k;
        if (lo & 1)
            addNode(out, level[std::size_t(lo++ - m_levelStart[k])], count);
        if (hi & 1)
            addNode(out, level[std::size_t(--hi - m_levelStart[k])], count);
    }
    return out;
}

HistoryEnvelope HistoryStore::envelopeOfTime(qint64 fromMs, qint64 toMs) const
{
    HistoryEnvelope out;
    if (fromMs >= toMs)
        return out;
    // A slice cannot be divided, so one that overlaps the range counts in full, along with its
    // readings just outside. Its endMs is the time of its last reading, so a slice ending exactly
    // at fromMs belongs.
    auto slice = std::lower_bound(m_slices.begin(), m_slices.end(), fromMs,
                                  [](const HistorySlice &s, qint64 t) { return s.endMs < t; });
    for (; slice != m_slices.end() && slice->startMs < toMs; ++slice)
        out.add(slice->envelope);
    // Folded readings have left the chunks, so nothing is counted twice.
    out.add(envelope(lowerBound(fromMs), lowerBound(toMs)));
    return out;
}

std::optional<qint64> HistoryStore::summaryEndMs() const
{
    if (m_slices.empty())
        return std::nullopt;
    // The time at which single readings take over from the summary.
    return size() > 0 ? timeAt(m_first) : m_slices.back().endMs;
}

std::optional<qint64> HistoryStore::firstTimeMs() const
{
    // This is the slice's aligned start, which can be earlier than the first reading in it.
    if (!m_slices.empty())
        return m_slices.front().startMs;
    if (size() > 0)
        return timeAt(m_first);
    return std::nullopt;
}

std::optional<qint64> HistoryStore::lastTimeMs() const
{
    if (size() > 0)
        return m_lastTimeMs;
    if (!m_slices.empty())
        return m_slices.back().endMs;
    return std::nullopt;
}

qint64 HistoryStore::summaryBytes() const
{
    return qint64(m_slices.size()) * qint64(sizeof(HistorySlice));
}

qint64 HistoryStore::memoryBytes() const
{
    qint64 nodes = 0;
    for (const std::deque<Node> &level : m_levels)
        nodes += qint64(level.size());
    // A chunk counts in full from its first reading on, as its arrays are allocated whole.
    return qint64(m_chunks.size()) * qint64(sizeof(Chunk)) + nodes * qint64(sizeof(Node)) + summaryBytes() +
           qint64(m_bases.size() * sizeof(TimeBase));
}

void HistoryStore::holdBudget()
{
    // The newest chunk stays even if the budget is still exceeded, so the reading just appended is
    // not folded away. Any chunk before it is full, as foldOldestChunk() requires.
    while (m_chunks.size() > 1 && memoryBytes() > m_budget)
        foldOldestChunk();
    coarsenSummary();
}

void HistoryStore::foldOldestChunk()
{
    for (qint64 index = m_first; index < m_first + ChunkSize; ++index) {
        const qint64 time = timeAt(index);
        // Rounds down to a multiple of the slice width, also for times before 1970, where % gives
        // a negative rest. With a width of 1000, -1500 gives -2000.
        const qint64 start = time - ((time % m_sliceMs) + m_sliceMs) % m_sliceMs;
        // Times do not fall, so a reading belongs to the last slice or to a new one after it, and
        // the slices stay in order.
        if (m_slices.empty() || m_slices.back().startMs != start)
            m_slices.push_back({start, time, {}});
        HistorySlice &slice = m_slices.back();
        slice.endMs = time;
        HistoryEnvelope one;
        scanInto(one, index, index + 1);
        slice.envelope.add(one);
    }
    m_summaryCount += ChunkSize;
    m_chunks.pop_front();
    // Moves together with the removal of the chunk, because positions are found as index minus
    // m_first. The loop above still needed the old value.
    m_first += ChunkSize;
    // Bases before the one in force at the new first reading are gone.
    while (m_bases.size() > 1 && m_bases[1].index <= m_first)
        m_bases.erase(m_bases.begin());
    const qint64 firstLeaf = m_first / LeafSize;
    for (std::size_t k = 0; k < m_levels.size(); ++k) {
        std::deque<Node> &level = m_levels[k];
        // The shift gives the first leaf a node covers. A node goes as soon as that leaf is gone,
        // even if later ones are held: node 0 of level 2 covers leaves 0 to 3 and goes with leaf
        // 0, while the lower levels still serve the rest.
        while (!level.empty() && (m_levelStart[k] << k) < firstLeaf) {
            level.pop_front();
            ++m_levelStart[k];
        }
    }
}

void HistoryStore::coarsenSummary()
{
    while (summaryBytes() > m_budget / SummaryShare) {
        // Doubling makes each new slice out of whole old ones. From 1000 to 2000, slices starting
        // at 2000 and 3000 merge, and one at 5000 moves its start to 4000. Later folding uses the
        // new width too.
        m_sliceMs *= 2;
        std::deque<HistorySlice> merged;
        for (const HistorySlice &slice : m_slices) {
            const qint64 start = slice.startMs - ((slice.startMs % m_sliceMs) + m_sliceMs) % m_sliceMs;
            if (merged.empty() || merged.back().startMs != start) {
                merged.push_back(slice);
                merged.back().startMs = start;
            } else {
                merged.back().endMs = slice.endMs;
                merged.back().envelope.add(slice.envelope);
            }
        }
        m_slices = std::move(merged);
    }
}
