// The history store against a plain list of what went in: runs of readings
// at any pace (the clock going back among them), levels anywhere in the
// meter's range, and at the least budget enough of them to fold the oldest
// into the summary. Each envelope asked for equals a walk over the list; the
// budget holds; every reading is either held, as it went in, or counted in
// the summary before the place the store says the held ones begin.
#include "fuzzinput.h"
#include "intake/decibels.h"
#include "measure/historystore.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

/// The reading as the store keeps it: levels to four decimals, the
/// amplitude as a float.
HistoryReading kept(HistoryReading r)
{
    r.levelDbm = std::round(r.levelDbm * 10000) / 10000;
    r.amplitude = float(r.amplitude);
    if (r.correctionDb)
        r.correctionDb = std::round(*r.correctionDb * 10000) / 10000;
    return r;
}

void checkRange(const HistoryStore &store, const std::vector<HistoryReading> &all, qint64 from, qint64 to)
{
    const HistoryEnvelope got = store.envelope(from, to);
    from = std::max(from, store.firstIndex());
    to = std::min(to, store.endIndex());
    FUZZ_CHECK(got.count == std::max<qint64>(0, to - from));
    if (got.count == 0)
        return;
    double levelMin = 1e300, levelMax = -1e300, ampMin = 1e300, ampMax = -1e300, power = 0, sum = 0;
    std::optional<int> fMin, fMax;
    for (qint64 i = from; i < to; ++i) {
        const HistoryReading &r = all[std::size_t(i)];
        levelMin = std::min(levelMin, r.levelDbm);
        levelMax = std::max(levelMax, r.levelDbm);
        ampMin = std::min(ampMin, r.amplitude);
        ampMax = std::max(ampMax, r.amplitude);
        if (r.frequencyMhz) {
            fMin = fMin ? std::min(*fMin, *r.frequencyMhz) : *r.frequencyMhz;
            fMax = fMax ? std::max(*fMax, *r.frequencyMhz) : *r.frequencyMhz;
        }
        power += powerMilliwatt(r.levelDbm);
        sum += r.levelDbm;
    }
    FUZZ_CHECK(got.levelMin == levelMin && got.levelMax == levelMax);
    FUZZ_CHECK(got.amplitudeMin == ampMin && got.amplitudeMax == ampMax);
    FUZZ_CHECK(got.frequencyMin == fMin && got.frequencyMax == fMax);
    FUZZ_CHECK(near(got.powerSumMilliwatt, power));
    FUZZ_CHECK(std::abs(got.levelSum - sum) <= 1e-9 * double(got.count) * 300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    HistoryStore store(in.flag() ? HistoryStore::MinimumBudgetBytes : HistoryStore::DefaultBudgetBytes);
    std::vector<HistoryReading> all;
    qint64 clock = 1'600'000'000'000 + in.inRange(-1'000'000, 1'000'000);
    qint64 latest = 0;
    while (!in.empty()) {
        const int op = int(in.inRange(0, 7));
        if (op < 5) {
            // A run of readings: a step of time each, a level, a frequency.
            const qint64 run = op == 0 ? in.inRange(1, 300000) : in.inRange(1, 64);
            const qint64 step = in.inRange(-5, 1000);
            HistoryReading r;
            r.levelDbm = double(in.inRange(-2000000, 400000)) / 10000;
            r.amplitude = double(in.inRange(0, 10000000)) / 100;
            if (in.flag())
                r.frequencyMhz = int(in.inRange(0, 8000));
            if (in.flag())
                r.correctionDb = double(in.inRange(-500000, 500000)) / 10000;
            const double slope = double(in.inRange(-100, 100)) / 1000;
            for (qint64 i = 0; i < run; ++i) {
                clock += step;
                r.timeMs = clock;
                r.levelDbm = std::clamp(r.levelDbm + slope, -200.0, 40.0);
                store.append(r);
                HistoryReading k = kept(r);
                k.timeMs = all.empty() ? clock : std::max(clock, latest);
                latest = k.timeMs;
                all.push_back(k);
            }
            FUZZ_CHECK(store.memoryBytes() <= store.budgetBytes());
        } else if (!all.empty()) {
            const qint64 n = qint64(all.size());
            const qint64 from = in.inRange(-2, n + 2);
            const qint64 to = in.inRange(-2, n + 2);
            checkRange(store, all, from, to);
            if (from >= store.firstIndex() && from < store.endIndex()) {
                FUZZ_CHECK(store.at(from) == all[std::size_t(from)]);
                FUZZ_CHECK(store.lowerBound(all[std::size_t(from)].timeMs) <= from);
            }
        }
    }
    FUZZ_CHECK(store.totalCount() == qint64(all.size()));
    qint64 summarised = 0;
    for (const HistorySlice &slice : store.summary()) {
        summarised += slice.envelope.count;
        FUZZ_CHECK(slice.endMs <= *store.summaryEndMs());
    }
    FUZZ_CHECK(summarised == store.firstIndex());
    if (store.firstIndex() > 0 && store.size() > 0)
        FUZZ_CHECK(*store.summaryEndMs() == all[std::size_t(store.firstIndex())].timeMs);
    if (!all.empty())
        checkRange(store, all, 0, qint64(all.size()));
    return 0;
}
