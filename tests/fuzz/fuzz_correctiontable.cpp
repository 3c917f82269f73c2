// Correction tables from any bytes: the first byte picks CSV or Touchstone.
// A table is either refused with the one error type, or every point is
// finite, the frequencies rise strictly, there are at most MaxPoints, and the
// loss anywhere lies between the smallest and largest loss of the table and
// equals the end values beyond it. A refusal's message shows nothing
// invisible and stays short, whatever the bytes.
#include "common/apperror.h"
#include "fuzzinput.h"
#include "measure/correctiontable.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool touchstone = input.flag();
    const double probe = input.anyDouble();
    const std::string text = input.rest();
    const QByteArrayView bytes(text.data(), qsizetype(text.size()));
    try {
        const CorrectionTable table = touchstone
                                          ? CorrectionTable::fromTouchstone(bytes, QStringLiteral("f.s2p"))
                                          : CorrectionTable::fromCsv(bytes, QStringLiteral("f.csv"));
        const QList<CorrectionTable::Point> &points = table.points();
        FUZZ_CHECK(!points.isEmpty() && points.size() <= CorrectionTable::MaxPoints);
        double low = points.first().lossDb;
        double high = low;
        for (qsizetype i = 0; i < points.size(); ++i) {
            FUZZ_CHECK(std::isfinite(points[i].mhz) && std::isfinite(points[i].lossDb));
            FUZZ_CHECK(std::abs(points[i].lossDb) <= CorrectionTable::MaxLossDb);
            FUZZ_CHECK(i == 0 || points[i].mhz > points[i - 1].mhz);
            low = std::min(low, points[i].lossDb);
            high = std::max(high, points[i].lossDb);
        }
        if (std::isfinite(probe)) {
            const CorrectionTable::Loss loss = table.lossAt(probe);
            FUZZ_CHECK(loss.db >= low - 1e-9 && loss.db <= high + 1e-9);
            FUZZ_CHECK(loss.outside == (probe < points.first().mhz || probe > points.last().mhz));
            if (probe < points.first().mhz)
                FUZZ_CHECK(loss.db == points.first().lossDb);
            if (probe > points.last().mhz)
                FUZZ_CHECK(loss.db == points.last().lossDb);
        }
    } catch (const AppError &e) {
        FUZZ_CHECK(e.message().startsWith(QStringLiteral("Cannot load correction table ")));
        // Nothing in a message is invisible, and a field is quoted short.
        for (const QChar c : e.message())
            FUZZ_CHECK(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
        FUZZ_CHECK(e.message().size() < 600);
    }
    return 0;
}
